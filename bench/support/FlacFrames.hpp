#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Finding the audio frames of a FLAC file and damaging some of them, as a bad medium or a
// mangled download leaves them: for tests and benchmarks of reading damaged files.
namespace mqbench::flacframes {

inline std::uint8_t crc8(const std::string &bytes, std::size_t from, std::size_t to) {
  std::uint8_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

// Where the file's audio frames start: a sync code whose header passes its checksum.
inline std::vector<std::size_t> frameStarts(const std::string &bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 4; i + 16 < bytes.size(); ++i) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[i + k]); };
    if (at(0) != 0xff || (at(1) & 0xfe) != 0xf8) {
      continue;
    }
    std::size_t end = i + 5; // the frame number: UTF-8 coded, one to seven bytes
    for (auto lead = at(4); (lead & 0xc0) == 0xc0; lead = static_cast<std::uint8_t>(lead << 1)) {
      ++end;
    }
    const int sizeCode = at(2) >> 4;
    const int rateCode = at(2) & 15;
    end += sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    end += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (crc8(bytes, i, end) == static_cast<std::uint8_t>(bytes[end])) {
      starts.push_back(i);
      i = end;
    }
  }
  return starts;
}

// Overwrites 16 bytes in the middle of every `every`-th frame from frame `first` on; the
// indexes of the frames damaged.
inline std::vector<std::size_t> damageFrames(const std::filesystem::path &path, std::size_t first,
                                             std::size_t every) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto starts = frameStarts(bytes);
  starts.push_back(bytes.size());
  std::vector<std::size_t> damaged;
  std::uint32_t noise = 99;
  for (std::size_t k = first; k + 1 < starts.size(); k += every) {
    const std::size_t middle = (starts[k] + starts[k + 1]) / 2;
    for (std::size_t i = 0; i < 16; ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[middle + i] = static_cast<char>(noise >> 24);
    }
    damaged.push_back(k);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return damaged;
}

// The bytes this process has read from files so far, as the kernel counts them; 0 where it
// does not say.
inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

} // namespace mqbench::flacframes
