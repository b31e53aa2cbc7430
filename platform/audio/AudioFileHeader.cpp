#include "platform/audio/AudioFileHeader.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audiofileheader {

namespace {

// A header has a handful of chunks before its data; a file with more is not worth walking.
constexpr int kMaxChunks = 64;
// The largest Ogg page: its 27-byte header, 255 lacing values and 255 segments of 255 bytes.
constexpr std::uint64_t kMaxOggPage = 27 + 255 + 255 * 255;

bool readAt(std::istream &in, std::uint64_t offset, char *into, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(into, static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

std::uint64_t number(const char *bytes, std::size_t size, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[bigEndian ? i : size - 1 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

// Sizes a stream writes before it knows the real one.
bool placeholderSize(std::uint64_t size) { return size == 0 || size >= 0xFFFFFFFFu - 1; }

std::optional<std::int64_t> framesOf(std::uint64_t dataBytes, std::uint64_t blockAlign) {
  if (blockAlign == 0 || placeholderSize(dataBytes)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(dataBytes / blockAlign);
}

// RIFF ("RIFF", little-endian) or RIFX (big-endian) WAVE: 8-byte chunk headers, even sizes.
std::optional<std::int64_t> wavFrames(std::istream &in, bool plainSamples) {
  std::array<char, 12> head{};
  if (!readAt(in, 0, head.data(), head.size()) || std::string_view(head.data() + 8, 4) != "WAVE") {
    return std::nullopt;
  }
  const std::string_view magic(head.data(), 4);
  if (magic != "RIFF" && magic != "RIFX") {
    return std::nullopt;
  }
  const bool big = magic == "RIFX";
  std::uint64_t blockAlign = 0;
  std::uint64_t offset = 12;
  for (int i = 0; i < kMaxChunks; ++i) {
    std::array<char, 8> chunk{};
    if (!readAt(in, offset, chunk.data(), chunk.size())) {
      return std::nullopt;
    }
    const std::string_view id(chunk.data(), 4);
    const std::uint64_t size = number(chunk.data() + 4, 4, big);
    if (id == "fmt ") {
      std::array<char, 14> format{};
      if (size < format.size() || !readAt(in, offset + 8, format.data(), format.size())) {
        return std::nullopt;
      }
      blockAlign = number(format.data() + 12, 2, big);
    } else if (id == "data") {
      return plainSamples ? framesOf(size, blockAlign) : std::nullopt;
    }
    offset += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// AIFF or AIFF-C: big-endian 8-byte chunk headers; the COMM chunk gives the frame count itself.
std::optional<std::int64_t> aiffFrames(std::istream &in) {
  std::array<char, 12> head{};
  if (!readAt(in, 0, head.data(), head.size()) || std::string_view(head.data(), 4) != "FORM") {
    return std::nullopt;
  }
  const std::string_view kind(head.data() + 8, 4);
  if (kind != "AIFF" && kind != "AIFC") {
    return std::nullopt;
  }
  std::uint64_t offset = 12;
  for (int i = 0; i < kMaxChunks; ++i) {
    std::array<char, 14> chunk{}; // header, channels (2 bytes), frames (4 bytes)
    if (!readAt(in, offset, chunk.data(), 8)) {
      return std::nullopt;
    }
    const std::uint64_t size = number(chunk.data() + 4, 4, true);
    if (std::string_view(chunk.data(), 4) == "COMM") {
      if (size < 6 || !readAt(in, offset, chunk.data(), chunk.size())) {
        return std::nullopt;
      }
      const std::uint64_t frames = number(chunk.data() + 10, 4, true);
      return frames == 0 ? std::nullopt : std::optional<std::int64_t>(frames);
    }
    offset += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Sony Wave64: chunks named by 16-byte GUIDs (the first four bytes spell the name), with 64-bit
// little-endian sizes that count their own 24-byte header, aligned to 8 bytes.
std::optional<std::int64_t> w64Frames(std::istream &in, bool plainSamples) {
  std::array<char, 40> head{};
  if (!readAt(in, 0, head.data(), head.size()) || std::string_view(head.data(), 4) != "riff" ||
      std::string_view(head.data() + 24, 4) != "wave") {
    return std::nullopt;
  }
  std::uint64_t blockAlign = 0;
  std::uint64_t offset = head.size();
  for (int i = 0; i < kMaxChunks; ++i) {
    std::array<char, 24 + 14> chunk{};
    if (!readAt(in, offset, chunk.data(), 24)) {
      return std::nullopt;
    }
    const std::string_view id(chunk.data(), 4);
    const std::uint64_t size = number(chunk.data() + 16, 8, false);
    if (size < 24 || size > (std::uint64_t{1} << 62)) {
      return std::nullopt;
    }
    if (id == "fmt ") {
      if (size < chunk.size() || !readAt(in, offset, chunk.data(), chunk.size())) {
        return std::nullopt;
      }
      blockAlign = number(chunk.data() + 24 + 12, 2, false);
    } else if (id == "data") {
      return plainSamples ? framesOf(size - 24, blockAlign) : std::nullopt;
    }
    offset += (size + 7) / 8 * 8;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::int64_t> declaredFrames(std::istream &in, Container container,
                                           bool plainSamples) {
  switch (container) {
  case Container::wav:
    return wavFrames(in, plainSamples);
  case Container::aiff:
    return aiffFrames(in);
  case Container::w64:
    return w64Frames(in, plainSamples);
  }
  return std::nullopt;
}

bool oggStreamEnds(std::istream &in, std::uint64_t size) {
  const std::uint64_t tailSize = std::min(size, kMaxOggPage);
  std::vector<char> tail(static_cast<std::size_t>(tailSize));
  if (!readAt(in, size - tailSize, tail.data(), tail.size())) {
    return false;
  }
  const std::string_view bytes(tail.data(), tail.size());
  // The last page that marks a stream's end and lies whole in the file; trailing bytes after it
  // (a tag some tools append) do not make the audio any shorter.
  for (std::size_t at = bytes.rfind("OggS"); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : bytes.rfind("OggS", at - 1)) {
    if (at + 27 > bytes.size()) {
      continue;
    }
    const auto flags = static_cast<unsigned char>(bytes[at + 5]);
    const auto segments = static_cast<unsigned char>(bytes[at + 26]);
    if (bytes[at + 4] != 0 || (flags & 0x04) == 0 || at + 27 + segments > bytes.size()) {
      continue;
    }
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) {
      body += static_cast<unsigned char>(bytes[at + 27 + s]);
    }
    if (at + 27 + segments + body <= bytes.size()) {
      return true;
    }
  }
  return false;
}

} // namespace platform::audiofileheader
