#include "platform/audio/Mp3FileStart.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace platform::mp3filestart {

namespace {

// A file starts with a few ID3v2 tags at most; more are not worth walking.
constexpr int kMaxId3Tags = 8;
// How far past its tags the first frame header (and its Xing, Info or VBRI tag) is looked for.
constexpr std::size_t kFirstFrameWindow = 4096;
constexpr std::size_t kTagFrameBytes = 64;
bool readAt(std::istream &in, std::uint64_t offset, unsigned char *into, std::size_t size,
            std::size_t *got = nullptr) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(into), static_cast<std::streamsize>(size));
  const auto count = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
  if (got != nullptr) {
    *got = count;
  }
  return count == size;
}

std::uint32_t bigEndian32(const unsigned char *bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Where the audio starts: past the ID3v2 tags at the file's start.
std::uint64_t afterId3v2Tags(std::istream &in) {
  std::uint64_t offset = 0;
  for (int i = 0; i < kMaxId3Tags; ++i) {
    std::array<unsigned char, 10> tag{};
    if (!readAt(in, offset, tag.data(), tag.size()) || std::memcmp(tag.data(), "ID3", 3) != 0 ||
        ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0) {
      break;
    }
    const std::uint64_t size = (std::uint64_t{tag[6]} << 21) | (std::uint64_t{tag[7]} << 14) |
                               (std::uint64_t{tag[8]} << 7) | tag[9];
    const bool footer = (tag[5] & 0x10) != 0;
    offset += 10 + size + (footer ? 10 : 0);
  }
  return offset;
}

struct FrameHeader {
  bool mpeg1 = false;
  bool layer3 = false;
  bool mono = false;
};

// The four bytes at `bytes` as an MPEG audio frame header, if they are one.
std::optional<FrameHeader> frameHeader(const unsigned char *bytes) {
  const int version = (bytes[1] >> 3) & 3;
  const int layer = (bytes[1] >> 1) & 3;
  const int bitrate = bytes[2] >> 4;
  const int rate = (bytes[2] >> 2) & 3;
  if (bytes[0] != 0xff || (bytes[1] & 0xe0) != 0xe0 || version == 1 || layer == 0 ||
      bitrate == 15 || rate == 3) {
    return std::nullopt;
  }
  return FrameHeader{version == 3, layer == 1, (bytes[3] >> 6) == 3};
}

// Whether the layer III frame at `frame` (`size` bytes from there are at hand) is a Xing, Info
// or VBRI tag that gives the stream's frame count: the only length an MP3 declares.
bool tagCountsFrames(const unsigned char *frame, std::size_t size, const FrameHeader &header) {
  const std::size_t sideInfo = header.mpeg1 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
  const std::size_t xing = 4 + sideInfo;
  if (xing + 12 <= size &&
      (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
    return (bigEndian32(frame + xing + 4) & 1) != 0 && bigEndian32(frame + xing + 8) != 0;
  }
  constexpr std::size_t vbri = 4 + 32;
  return vbri + 18 <= size && std::memcmp(frame + vbri, "VBRI", 4) == 0 &&
         bigEndian32(frame + vbri + 14) != 0;
}

} // namespace

Kind kindOf(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 4> head{};
  if (!in || !readAt(in, 0, head.data(), head.size())) {
    return Kind::other;
  }
  const auto starts = [](const std::array<unsigned char, 4> &bytes, const char *magic) {
    return std::memcmp(bytes.data(), magic, std::strlen(magic)) == 0;
  };
  const auto otherContainer = [&](const std::array<unsigned char, 4> &bytes) {
    static constexpr std::array<const char *, 8> kMagic = {"RIFF", "RIFX", "RF64", "FORM",
                                                           "fLaC", "OggS", "riff", "caff"};
    return std::any_of(kMagic.begin(), kMagic.end(),
                       [&](const char *magic) { return starts(bytes, magic); });
  };
  if (frameHeader(head.data())) {
    return Kind::mpeg;
  }
  if (starts(head, "ID3")) {
    // Other containers carry their own tags: one before them is rare, an MP3's is common.
    std::array<unsigned char, 4> first{};
    const bool whole = readAt(in, afterId3v2Tags(in), first.data(), first.size());
    return whole && otherContainer(first) ? Kind::other : Kind::mpeg;
  }
  return otherContainer(head) ? Kind::other : Kind::unknown;
}

bool declaresLength(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  const std::uint64_t start = afterId3v2Tags(in);
  std::vector<unsigned char> window(kFirstFrameWindow + kTagFrameBytes);
  std::size_t got = 0;
  readAt(in, start, window.data(), window.size(), &got);
  for (std::size_t at = 0; at + 4 <= got && at < kFirstFrameWindow; ++at) {
    if (const auto header = frameHeader(window.data() + at)) {
      return header->layer3 && tagCountsFrames(window.data() + at, got - at, *header);
    }
  }
  return false;
}

} // namespace platform::mp3filestart
