// Damaged FLAC files read as a user meets them: a file damaged in every frame costs about one
// pass over its bytes, and one damaged in many places is read whole around the damage.
#include "platform/audio/AudioFile.hpp"

#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
// Its own scope: the folder's tests are built as one unit.
namespace flacdamage {

using platform::AudioFile;
using platform::AudioFileType;
using platform::AudioFormat;
using platform::PcmBuffer;

constexpr double kRate = 8000;

// Sample i of a tone under noise: compresses poorly, so frames are many and of a size.
float noisySample(std::int64_t i) {
  const auto noise = static_cast<std::uint32_t>(i * 2654435761u) >> 8;
  return static_cast<float>(0.4 * std::sin(0.345 * static_cast<double>(i)) +
                            noise / 16777216.0 * 0.4 - 0.2);
}

std::filesystem::path writeNoisyFlac(const mqtest::TempDir &dir, std::int64_t frames) {
  const auto path = dir / "damaged.flac";
  auto file = AudioFile::createForWriting(path, {AudioFileType::flac, kRate, 1});
  auto buffer = PcmBuffer::make(*AudioFormat::standard(kRate, 1), 8192);
  for (std::int64_t first = 0; first < frames; first += 8192) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(8192, frames - first));
    for (std::uint32_t i = 0; i < n; ++i) {
      buffer->floatChannelData(0)[i] = noisySample(first + i);
    }
    buffer->setFrameLength(n);
    file->write(*buffer);
  }
  file->close();
  return path;
}

std::uint8_t crc8(const std::string &bytes, std::size_t from, std::size_t to) {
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
std::vector<std::size_t> frameStarts(const std::string &bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 4; i + 16 < bytes.size(); ++i) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[i + k]); };
    if (at(0) != 0xff || (at(1) & 0xfe) != 0xf8) {
      continue;
    }
    std::size_t end = i + 5; // the frame number: UTF-8 coded, one to seven bytes
    for (std::uint8_t lead = at(4); (lead & 0xc0) == 0xc0;
         lead = static_cast<std::uint8_t>(lead << 1)) {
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

// Overwrites 16 bytes in the middle of every `every`-th frame from frame `first` on, as a bad
// medium leaves them; the frames damaged.
std::vector<std::size_t> damageFrames(const std::filesystem::path &path, std::size_t first,
                                      std::size_t every) {
  std::string bytes = mqtest::TempDir::read(path);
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

// The bytes this process has read from files so far, as the kernel counts them.
std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  ADD_FAILURE() << "/proc/self/io gives no rchar";
  return 0;
}

// Reads the file to its end in blocks of 4096 frames; the frames read.
std::vector<float> readAll(AudioFile &file) {
  auto buffer = PcmBuffer::make(file.processingFormat(), 4096);
  std::vector<float> read;
  for (std::int64_t at = file.framePosition();; at = file.framePosition()) {
    file.read(*buffer, 4096);
    read.insert(read.end(), buffer->floatChannelData(0),
                buffer->floatChannelData(0) + buffer->frameLength());
    if (file.framePosition() < at + 4096) {
      return read;
    }
  }
}

// A minute damaged in every frame after its first second: the second is read, the stop says
// what was lost and why, and finding that out costs about a pass over the file, not a pass for
// every try at reading on. Going back into the damage costs as little.
TEST(AudioFileFlacDamageTest, AFileDamagedInEveryFrameCostsAboutOnePassOverItsBytes) {
  mqtest::TempDir dir;
  constexpr std::int64_t kFrames = 60 * 8000;
  const auto path = writeNoisyFlac(dir, kFrames);
  const auto damaged = damageFrames(path, 2, 1);
  ASSERT_GT(damaged.size(), 100u);
  const auto size = std::filesystem::file_size(path);

  const std::uint64_t before = bytesReadSoFar();
  const auto file = AudioFile::openForReading(path);
  const auto read = readAll(*file);
  EXPECT_LE(bytesReadSoFar() - before, 3 * size);
  ASSERT_TRUE(file->readStop().has_value());
  const auto stop = *file->readStop();
  EXPECT_EQ(stop.frame, static_cast<std::int64_t>(read.size()));
  EXPECT_GE(read.size(), 4096u); // the two frames before the damage
  EXPECT_LT(read.size(), 3u * 4608u);
  EXPECT_EQ(stop.missingFrames, kFrames - stop.frame);
  EXPECT_EQ(stop.reason.rfind("flac ", 0), 0u) << stop.reason;

  const std::uint64_t beforeSeek = bytesReadSoFar();
  file->setFramePosition(kFrames / 2);
  auto buffer = PcmBuffer::make(file->processingFormat(), 4096);
  file->read(*buffer, 4096);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_LE(bytesReadSoFar() - beforeSeek, 2 * size);
}

// Two and a half minutes with one damaged frame every 2 s, 75 in all: every other frame is read,
// each in its place, and each damaged one is said, however many there are.
TEST(AudioFileFlacDamageTest, AFileDamagedEveryFewSecondsIsReadWholeAroundTheDamage) {
  mqtest::TempDir dir;
  constexpr std::int64_t kFrames = 150 * 8000;
  const auto path = writeNoisyFlac(dir, kFrames);
  const auto damaged = damageFrames(path, 3, 4);
  ASSERT_GT(damaged.size(), 64u);

  const auto file = AudioFile::openForReading(path);
  const auto read = readAll(*file);
  EXPECT_FALSE(file->readStop().has_value());
  EXPECT_EQ(file->framePosition(), kFrames);
  const auto &gaps = file->readGaps();
  ASSERT_EQ(gaps.size(), damaged.size());
  std::int64_t lost = 0;
  for (const auto &gap : gaps) {
    EXPECT_GT(gap.frameCount, 0);
    EXPECT_LE(gap.frameCount, 4608) << "at " << gap.frame; // one frame, no more
    EXPECT_EQ(gap.reason.rfind("flac ", 0), 0u) << gap.reason;
    lost += gap.frameCount;
  }
  EXPECT_EQ(file->unlistedReadGaps().count, 0);
  ASSERT_EQ(static_cast<std::int64_t>(read.size()) + lost, kFrames);
  // Each frame read is the one written at its place.
  std::size_t gap = 0;
  std::int64_t skipped = 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(read.size()); ++i) {
    while (gap < gaps.size() && gaps[gap].frame <= i + skipped) {
      skipped += gaps[gap++].frameCount;
    }
    ASSERT_NEAR(read[static_cast<std::size_t>(i)], noisySample(i + skipped), 2.0 / 32768) << i;
  }
}

} // namespace flacdamage
} // namespace
