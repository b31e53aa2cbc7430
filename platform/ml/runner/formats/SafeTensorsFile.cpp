/*
 * Maps a safetensors file into memory and reads its tensors out as floats. The constructor maps
 * the whole file read-only, then parses the header. The header is an 8-byte little-endian length
 * followed by that many bytes of JSON giving each tensor's dtype, shape and byte range, measured
 * from the data section that follows the header. readEntry checks each entry against the data
 * size, and readHeader refuses tensors whose ranges overlap. checkedTensor, readFloats and
 * readFloatsInto find a tensor by name and exact shape and widen F16 or BF16 to float32.
 */
#include "platform/ml/runner/formats/SafeTensorsFile.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/formats/BoundedJson.hpp"
#include "platform/ml/runner/formats/TensorRanges.hpp"
#include "platform/ml/runner/kernels/Half.hpp"
#include "platform/system/FileDescriptor.hpp"
#include "platform/text/Excerpt.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::runner {
namespace {

// Headers are small JSON documents; a larger length is a corrupt or hostile file.
constexpr std::uint64_t kMaxHeaderBytes = 100u * 1024u * 1024u;

// Content errors default to invalidModel; open, stat and map failures pass io.
[[noreturn]] void fail(const std::filesystem::path &path, const std::string &what,
                       MLModelError::Code code = MLModelError::Code::invalidModel) {
  throw MLModelError(code, path.string() + ": " + what);
}

// Tests the product against max / a before multiplying, so a * b is formed only when it fits; a
// zero factor always fits. out is written only on success.
bool multiplyChecked(std::size_t a, std::size_t b, std::size_t &out) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    return false;
  }
  out = a * b;
  return true;
}

} // namespace

// {1, 80, 1, 3000} becomes "[1, 80, 1, 3000]", and an empty shape becomes "[]".
std::string formatShape(const std::vector<std::size_t> &shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  }
  return text + "]";
}

// Multiplies unchecked; readEntry already proved with multiplyChecked that the product fits. An
// empty shape counts as one element.
std::size_t SafeTensorsFile::Tensor::elementCount() const {
  std::size_t count = 1;
  for (auto d : shape) {
    count *= d;
  }
  return count;
}

SafeTensorsFile::SafeTensorsFile(const std::filesystem::path &path) : path_(path) {
  map();
  // map must run first: readHeader reads the length prefix and the JSON from mapping_.
  readHeader(); // an error unmaps the file with the half-built object
}

// The descriptor closes when it goes out of scope; the mapping stays valid without it.
void SafeTensorsFile::map() {
  const platform::FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) {
    fail(path_, std::string("cannot open: ") + std::strerror(errno), MLModelError::Code::io);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    fail(path_, "not a regular file", MLModelError::Code::io);
  }
  const auto fileSize = static_cast<std::size_t>(info.st_size);
  // Eight bytes are the least a file can hold, the length prefix alone; this also keeps mmap from
  // being asked for zero bytes and lets readHeader subtract 8 without wrapping.
  if (fileSize < 8) {
    fail(path_,
         "file is " + std::to_string(fileSize) + " bytes, too short for a safetensors header");
  }
  void *mapped = ::mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) {
    if (errno == ENOMEM) {
      // No address space left for it (a limit such as ulimit -v): memory, not the file, failed.
      throw std::bad_alloc();
    }
    fail(path_, std::string("cannot map: ") + std::strerror(errno), MLModelError::Code::io);
  }
  mapping_ = std::make_shared<const platform::MemoryMapping>(mapped, fileSize);
  // Float16 weights are read in place, so the first prediction would otherwise fault the file in
  // page by page; reading ahead now starts that while the model loads. Only a hint.
  ::madvise(mapped, fileSize, MADV_WILLNEED);
}

// The prefix is little-endian: the loop starts at byte 7 so that byte ends most significant, and
// bytes 10 00 00 00 00 00 00 00 (hex) give 16.
void SafeTensorsFile::readHeader() {
  std::uint64_t headerLength = 0;
  for (int i = 7; i >= 0; --i) {
    headerLength = headerLength << 8 | mapping_->data()[i];
  }
  // mapping_->size() is at least 8, so the subtraction cannot wrap. Passing this check keeps
  // dataStart_ within the file.
  if (headerLength > kMaxHeaderBytes || headerLength > mapping_->size() - 8) {
    fail(path_, "header length " + std::to_string(headerLength) + " exceeds the file size " +
                    std::to_string(mapping_->size()));
  }
  dataStart_ = 8 + static_cast<std::size_t>(headerLength);
  nlohmann::json header;
  try {
    // One member beyond the tensors for "__metadata__".
    header = parseBoundedJson(
        std::string_view(reinterpret_cast<const char *>(mapping_->data() + 8), headerLength),
        JsonLimits{.maxMembers = kMaxTensors + 1});
  } catch (const nlohmann::json::exception &error) {
    fail(path_, "malformed header: " + boundedMessage(error.what()));
  } catch (const std::length_error &error) {
    fail(path_, "malformed header: " + boundedMessage(error.what()));
  }
  if (!header.is_object()) {
    fail(path_, "malformed header: not a JSON object");
  }
  // The metadata member is not a tensor, so it is left out of the count and of the loop below.
  const std::size_t tensorCount = header.size() - (header.contains("__metadata__") ? 1 : 0);
  if (tensorCount > kMaxTensors) {
    fail(path_, "header lists " + std::to_string(tensorCount) + " tensors, above the bound " +
                    std::to_string(kMaxTensors));
  }
  for (const auto &[name, entry] : header.items()) {
    if (name != "__metadata__") {
      // dataSize is the data section alone, since each entry's offsets are relative to dataStart_.
      tensors_.emplace(name, readEntry(name, entry, mapping_->size() - dataStart_));
    }
  }
  if (const auto overlap = findOverlappingTensors(tensors_)) {
    const Tensor &first = tensors_.find(overlap->first)->second;
    const Tensor &second = tensors_.find(overlap->second)->second;
    // Prints each range as offset and offset + byteCount, the end one past its last byte.
    const auto range = [](const Tensor &tensor) {
      return "[" + std::to_string(tensor.offset) + ", " +
             std::to_string(tensor.offset + tensor.byteCount) + "]";
    };
    fail(path_, "tensors " + excerpt(overlap->first) + " " + range(first) + " and " +
                    excerpt(overlap->second) + " " + range(second) + " share bytes");
  }
}

// Comparing dtype with a string literal is false for a non-string value, which therefore falls
// through to the last branch and is described by type. For F16 of shape [2, 3], the offsets must
// span exactly 12 bytes, such as [0, 12], and end within the data section.
SafeTensorsFile::Tensor SafeTensorsFile::readEntry(const std::string &name,
                                                   const nlohmann::json &entry,
                                                   std::size_t dataSize) const {
  auto bad = [&](const std::string &why) { fail(path_, "tensor " + name + ": " + why); };
  if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
      !entry.contains("data_offsets")) {
    bad("entry needs dtype, shape and data_offsets");
  }
  Tensor tensor;
  const auto &dtype = entry.at("dtype");
  std::size_t elementBytes = 0;
  if (dtype == "F16") {
    tensor.type = ElementType::float16;
    elementBytes = 2;
  } else if (dtype == "F32") {
    tensor.type = ElementType::float32;
    elementBytes = 4;
  } else if (dtype == "BF16") {
    tensor.type = ElementType::bfloat16;
    elementBytes = 2;
  } else if (dtype.is_string()) {
    bad("element type \"" + platform::excerpt(dtype.get_ref<const std::string &>()) +
        "\" is not supported (F16, BF16 or F32 expected)");
  } else {
    bad("the element type is " + describeJson(dtype) + ", not F16, BF16 or F32");
  }
  const auto &shape = entry.at("shape");
  const auto &offsets = entry.at("data_offsets");
  if (!shape.is_array() || !offsets.is_array() || offsets.size() != 2) {
    bad("malformed shape or data_offsets");
  }
  std::size_t count = 1;
  for (const auto &d : shape) {
    // Accepts a dimension stored as a signed integer too, provided it is not negative.
    if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<std::int64_t>() >= 0)) {
      bad("malformed shape: a dimension is " + describeJson(d));
    }
    const auto dimension = d.get<std::uint64_t>();
    tensor.shape.push_back(static_cast<std::size_t>(dimension));
    // count is updated in place, so every prefix of the shape is checked for overflow and the
    // message shows the shape read so far.
    if (!multiplyChecked(count, static_cast<std::size_t>(dimension), count)) {
      bad("shape " + formatShape(tensor.shape) + "... is too large");
    }
  }
  if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
    bad("malformed data_offsets: " + describeJson(offsets[0]) + " and " + describeJson(offsets[1]));
  }
  const auto begin = offsets[0].get<std::uint64_t>();
  const auto end = offsets[1].get<std::uint64_t>();
  std::size_t expectedBytes = 0;
  // end < begin is tested before end - begin, so the subtraction never wraps.
  if (!multiplyChecked(count, elementBytes, expectedBytes) || end < begin ||
      end - begin != expectedBytes) {
    bad("data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
        "] do not hold shape " + formatShape(tensor.shape));
  }
  if (end > dataSize) {
    bad("data ends at byte " + std::to_string(end) + " but the file holds only " +
        std::to_string(dataSize) + " bytes of data (truncated file?)");
  }
  // end is at most dataSize, a size_t, so begin fits too.
  tensor.offset = static_cast<std::size_t>(begin);
  tensor.byteCount = expectedBytes;
  return tensor;
}

SafeTensorsFile::~SafeTensorsFile() = default;

// The caller's shape must match the stored one exactly, so [80, 3000] and [1, 80, 3000] do not
// match.
const SafeTensorsFile::Tensor &
SafeTensorsFile::checkedTensor(std::string_view name,
                               const std::vector<std::size_t> &expectedShape) const {
  const auto found = tensors_.find(name);
  if (found == tensors_.end()) {
    fail(path_, "missing tensor " + std::string(name));
  }
  if (found->second.shape != expectedShape) {
    fail(path_, "tensor " + std::string(name) + " has shape " + formatShape(found->second.shape) +
                    ", expected " + formatShape(expectedShape));
  }
  return found->second;
}

// The tensor is checked here to size the vector and again inside readFloatsInto.
std::vector<float>
SafeTensorsFile::readFloats(std::string_view name,
                            const std::vector<std::size_t> &expectedShape) const {
  const Tensor &tensor = checkedTensor(name, expectedShape);
  std::vector<float> values(tensor.elementCount());
  readFloatsInto(name, expectedShape, values.data());
  return values;
}

// destination must hold elementCount() floats for the checked shape.
void SafeTensorsFile::readFloatsInto(std::string_view name,
                                     const std::vector<std::size_t> &expectedShape,
                                     float *destination) const {
  const Tensor &tensor = checkedTensor(name, expectedShape);
  const std::uint8_t *source = bytes(tensor);
  const std::size_t count = tensor.elementCount();
  // The data section need not be aligned for the element type, so elements are copied bytewise.
  // An empty tensor's destination may be null, which memcpy may not be given even for no bytes.
  if (count == 0) {
    return;
  }
  if (tensor.type == ElementType::float32) {
    std::memcpy(destination, source, count * sizeof(float));
  } else if (tensor.type == ElementType::bfloat16) {
    widenBfloat16Bytes(source, destination, count);
  } else {
    // float16 values are looked up in a table indexed by all 16 bits, assembled low byte first
    // from the little-endian file.
    const float *table = halfToFloatTable();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t bits =
          static_cast<std::uint16_t>(source[2 * i] | (source[2 * i + 1] << 8));
      destination[i] = table[bits];
    }
  }
}

} // namespace platform::runner
