#pragma once

#include "platform/ml/runner/formats/SafeTensorsFile.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::runner {

// Collects named tensors and writes them as one safetensors file. Tensors are written in the
// order added; the header is padded so the data section starts 8-byte aligned.
class SafeTensorsWriter {
public:
  // Stores `values` (row-major, as many as the shape holds) to be written as `type`, narrowed
  // with round-to-nearest-even for the 16-bit types.
  void add(const std::string &name, std::vector<std::size_t> shape,
           const std::vector<float> &values, SafeTensorsFile::ElementType type);

  // Stores the tensor's bytes as they are (little-endian `type` elements, as many as the shape
  // holds) without copying them: `bytes` must stay valid until the last write(). An import
  // copies a checkpoint's tensors this way straight from its mapping, so it holds no second
  // copy of the weights.
  void addBytes(const std::string &name, std::vector<std::size_t> shape,
                SafeTensorsFile::ElementType type, const std::uint8_t *bytes, std::size_t size);

  // Like addBytes for `bytes` of bfloat16 elements, which are written widened to float32 (which
  // holds each exactly), a bounded piece at a time: however large the tensor, writing it holds
  // no float32 copy of it.
  void addWidened(const std::string &name, std::vector<std::size_t> shape,
                  const std::uint8_t *bytes, std::size_t size);

  // Appends every tensor of `other`, in its order.
  void append(const SafeTensorsWriter &other);

  // Writes the file; throws std::runtime_error when it cannot be written, and CancellationError
  // between tensors once the current task is cancelled.
  void write(const std::filesystem::path &path) const;

private:
  struct Entry {
    std::string name;
    std::vector<std::size_t> shape;
    SafeTensorsFile::ElementType type;
    std::vector<unsigned char> bytes;
    const std::uint8_t *borrowed = nullptr; // when set, the data instead of `bytes`
    std::size_t borrowedSize = 0;
    bool widened = false; // `borrowed` holds bfloat16 elements, written as float32
    const unsigned char *data() const { return borrowed != nullptr ? borrowed : bytes.data(); }
    // The bytes written.
    std::size_t size() const {
      return borrowed == nullptr ? bytes.size() : widened ? 2 * borrowedSize : borrowedSize;
    }
  };
  std::vector<Entry> entries_;
};

} // namespace platform::runner
