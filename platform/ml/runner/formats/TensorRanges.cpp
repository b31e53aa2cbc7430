#include "platform/ml/runner/formats/TensorRanges.hpp"

#include <algorithm>
#include <vector>

namespace platform::runner {

std::optional<TensorOverlap>
findOverlappingTensors(const std::map<std::string, SafeTensorsFile::Tensor, std::less<>> &tensors) {
  struct Range {
    std::size_t begin;
    std::size_t end;
    const std::string *name;
  };
  std::vector<Range> ranges;
  ranges.reserve(tensors.size());
  for (const auto &[name, tensor] : tensors) {
    if (tensor.byteCount != 0) {
      ranges.push_back({tensor.offset, tensor.offset + tensor.byteCount, &name});
    }
  }
  // The map is ordered by name, and a stable sort keeps that order among equal starts.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range &a, const Range &b) { return a.begin < b.begin; });
  // Sorted by start, a range overlaps an earlier one exactly when it starts before the
  // furthest end seen so far.
  const Range *furthest = nullptr;
  for (const Range &range : ranges) {
    if (furthest != nullptr && range.begin < furthest->end) {
      return TensorOverlap{*furthest->name, *range.name};
    }
    if (furthest == nullptr || range.end > furthest->end) {
      furthest = &range;
    }
  }
  return std::nullopt;
}

} // namespace platform::runner
