// Damaged FLAC files read as a user meets them: a file damaged in every frame costs about one
// pass over its bytes, and one damaged in many places is read whole around the damage.
#include "platform/audio/AudioFile.hpp"

#include "bench/support/FlacFrames.hpp"
#include "tests/platform/audio/ReadAll.hpp"
#include "tests/support/TempDir.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

namespace {
// Its own scope: the folder's tests are built as one unit.
namespace flacdamage {

using mqbench::flacframes::damageFrames;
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

// A FLAC file of `frames` frames in blocks of `blockSize`, written by libFLAC itself: blocks far
// smaller than the ones the writer of AudioFile makes, so that a short file has many.
std::filesystem::path writeSmallBlockFlac(const mqtest::TempDir &dir, std::uint32_t blockSize,
                                          std::int64_t frames) {
  const auto path = dir / "small-blocks.flac";
  FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 1);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, static_cast<std::uint32_t>(kRate));
  FLAC__stream_encoder_set_blocksize(encoder, blockSize);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, static_cast<FLAC__uint64>(frames));
  EXPECT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> samples(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    samples[static_cast<std::size_t>(i)] = static_cast<FLAC__int32>(noisySample(i) * 32768);
  }
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                       static_cast<std::uint32_t>(frames)));
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  return path;
}

// The bytes read so far; a kernel that does not count them fails the test rather than pass it.
std::uint64_t bytesReadSoFar() {
  const std::uint64_t bytes = mqbench::flacframes::bytesReadSoFar();
  EXPECT_GT(bytes, 0u) << "/proc/self/io gives no rchar";
  return bytes;
}

using mqtest::readAll;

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

  // A fresh reader positioned far in, between damaged frames it has not met, reads what was
  // written there, at about the cost of a pass over the file.
  const std::uint64_t before = bytesReadSoFar();
  const auto again = AudioFile::openForReading(path);
  constexpr std::int64_t kAt = 200 * 4096 + 100; // blocks 200 to 202 are whole
  again->setFramePosition(kAt);
  auto buffer = PcmBuffer::make(again->processingFormat(), 8000);
  again->read(*buffer, 8000);
  ASSERT_EQ(buffer->frameLength(), 8000u);
  for (std::uint32_t i = 0; i < 8000; ++i) {
    ASSERT_NEAR(buffer->floatChannelData(0)[i], noisySample(kAt + i), 2.0 / 32768) << i;
  }
  EXPECT_LE(bytesReadSoFar() - before, 2 * std::filesystem::file_size(path));
}

// Damage in more places than are listed one by one: the first thousand are listed, the rest
// counted, and every frame between them is read, the reads costing about a pass over the file.
TEST(AudioFileFlacDamageTest, DamageInMoreThanAThousandPlacesIsCountedAndReadAround) {
  mqtest::TempDir dir;
  constexpr std::int64_t kBlock = 32;
  constexpr std::int64_t kFrames = 2101 * kBlock;
  const auto path = writeSmallBlockFlac(dir, kBlock, kFrames);
  const auto damaged = damageFrames(path, 1, 2); // every other block, the last one whole
  ASSERT_EQ(damaged.size(), 1050u);
  const auto size = std::filesystem::file_size(path);

  const std::uint64_t before = bytesReadSoFar();
  const auto file = AudioFile::openForReading(path);
  const auto read = readAll(*file);
  EXPECT_LE(bytesReadSoFar() - before, 3 * size);
  EXPECT_FALSE(file->readStop().has_value());
  const auto &gaps = file->readGaps();
  ASSERT_EQ(gaps.size(), 1000u);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    ASSERT_EQ(gaps[i].frame, static_cast<std::int64_t>(2 * i + 1) * kBlock) << i;
    ASSERT_EQ(gaps[i].frameCount, kBlock) << i;
  }
  EXPECT_EQ(file->unlistedReadGaps().count, 50);
  EXPECT_EQ(file->unlistedReadGaps().frameCount, 50 * kBlock);
  EXPECT_EQ(static_cast<std::int64_t>(read.size()), kFrames - 1050 * kBlock);
}

} // namespace flacdamage
} // namespace
