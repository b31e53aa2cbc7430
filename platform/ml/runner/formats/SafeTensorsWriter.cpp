#include "platform/ml/runner/formats/SafeTensorsWriter.hpp"

#include "platform/ml/runner/kernels/Half.hpp"
#include "platform/system/CancellationScope.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform::runner {
namespace {

const char *dtypeName(SafeTensorsFile::ElementType type) {
  switch (type) {
  case SafeTensorsFile::ElementType::float16:
    return "F16";
  case SafeTensorsFile::ElementType::bfloat16:
    return "BF16";
  case SafeTensorsFile::ElementType::float32:
    break;
  }
  return "F32";
}

// bfloat16 elements widened a piece at a time: 64 KiB of float32, however large the tensor.
constexpr std::size_t kWidenedPieceElements = 16384;

void writeWidened(std::ofstream &out, const std::uint8_t *bfloat16, std::size_t count,
                  std::vector<float> &piece) {
  for (std::size_t start = 0; start < count && out; start += kWidenedPieceElements) {
    const std::size_t n = std::min(kWidenedPieceElements, count - start);
    widenBfloat16Bytes(bfloat16 + 2 * start, piece.data(), n);
    // In the host's byte order, as the runner reads float32 in place.
    out.write(reinterpret_cast<const char *>(piece.data()),
              static_cast<std::streamsize>(n * sizeof(float)));
  }
}

// The failure of a write to `path`, with the system's reason (a full disk, a file-size limit)
// where it gave one.
std::system_error writeError(const std::filesystem::path &path) {
  return std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                           "cannot write " + path.string());
}

} // namespace

void SafeTensorsWriter::add(const std::string &name, std::vector<std::size_t> shape,
                            const std::vector<float> &values, SafeTensorsFile::ElementType type) {
  std::size_t count = 1;
  for (auto d : shape) {
    count *= d;
  }
  if (values.size() != count) {
    throw std::invalid_argument("SafeTensorsWriter: tensor " + name + " has " +
                                std::to_string(values.size()) + " values for shape " +
                                formatShape(shape));
  }
  Entry entry{name, std::move(shape), type, {}};
  if (type == SafeTensorsFile::ElementType::float32) {
    entry.bytes.resize(count * 4);
    if (count != 0) { // an empty vector's data may be null, which memcpy may not be given
      std::memcpy(entry.bytes.data(), values.data(), count * 4);
    }
  } else {
    entry.bytes.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t bits = type == SafeTensorsFile::ElementType::bfloat16
                                     ? floatToBfloat16(values[i])
                                     : floatToHalf(values[i]);
      entry.bytes[2 * i] = static_cast<unsigned char>(bits & 0xff);
      entry.bytes[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
    }
  }
  entries_.push_back(std::move(entry));
}

void SafeTensorsWriter::addBytes(const std::string &name, std::vector<std::size_t> shape,
                                 SafeTensorsFile::ElementType type, const std::uint8_t *bytes,
                                 std::size_t size) {
  std::size_t count = 1;
  for (auto d : shape) {
    count *= d;
  }
  const std::size_t elementBytes = type == SafeTensorsFile::ElementType::float32 ? 4 : 2;
  if (size != count * elementBytes || (bytes == nullptr && size != 0)) {
    throw std::invalid_argument("SafeTensorsWriter: tensor " + name + " has " +
                                std::to_string(size) + " bytes for shape " + formatShape(shape));
  }
  Entry entry{name, std::move(shape), type, {}};
  // An empty tensor keeps an owned, empty buffer: there is nothing to borrow.
  if (size != 0) {
    entry.borrowed = bytes;
    entry.borrowedSize = size;
  }
  entries_.push_back(std::move(entry));
}

void SafeTensorsWriter::addWidened(const std::string &name, std::vector<std::size_t> shape,
                                   const std::uint8_t *bytes, std::size_t size) {
  addBytes(name, std::move(shape), SafeTensorsFile::ElementType::bfloat16, bytes, size);
  entries_.back().type = SafeTensorsFile::ElementType::float32;
  entries_.back().widened = entries_.back().borrowed != nullptr;
}

void SafeTensorsWriter::append(const SafeTensorsWriter &other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

void SafeTensorsWriter::write(const std::filesystem::path &path) const {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "pt"}};
  std::size_t offset = 0;
  for (const auto &entry : entries_) {
    header[entry.name] = {{"dtype", dtypeName(entry.type)},
                          {"shape", entry.shape},
                          {"data_offsets", {offset, offset + entry.size()}}};
    offset += entry.size();
  }
  std::string text = header.dump();
  while ((8 + text.size()) % 8 != 0) {
    text.push_back(' ');
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw writeError(path);
  }
  unsigned char length[8];
  std::uint64_t size = text.size();
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<unsigned char>(size >> (8 * i));
  }
  out.write(reinterpret_cast<const char *>(length), 8);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::vector<float> piece;
  for (const auto &entry : entries_) {
    // A large model's file takes a while: a caller that gave up stops it between tensors.
    Task::checkCancellation();
    if (entry.widened) {
      piece.resize(kWidenedPieceElements);
      writeWidened(out, entry.borrowed, entry.borrowedSize / 2, piece);
    } else {
      out.write(reinterpret_cast<const char *>(entry.data()),
                static_cast<std::streamsize>(entry.size()));
    }
  }
  // Closed before judging: the last bytes reach the disk only as the buffer is flushed.
  out.close();
  if (!out) {
    throw writeError(path);
  }
}

} // namespace platform::runner
