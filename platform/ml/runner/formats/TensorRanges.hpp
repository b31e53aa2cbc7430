#pragma once

#include "platform/ml/runner/formats/SafeTensorsFile.hpp"

#include <map>
#include <optional>
#include <string>

namespace platform::runner {

// Two tensors of one file whose byte ranges share at least one byte.
struct TensorOverlap {
  std::string first; // the one that starts first (by name when both start together)
  std::string second;
};

// The first pair of tensors whose byte ranges overlap, if any. Each range is checked against
// the file on its own when it is read; this checks them against each other, which a file must
// pass too: tensors that share bytes let a small file claim any number of large tensors, and a
// reader that copies each one (an import) would grow far past the file's size. Empty tensors
// hold no bytes and overlap nothing. O(n log n) in the number of tensors.
std::optional<TensorOverlap>
findOverlappingTensors(const std::map<std::string, SafeTensorsFile::Tensor, std::less<>> &tensors);

} // namespace platform::runner
