#include "platform/audio/AudioFile.hpp"

#include "tests/platform/audio/ReadAll.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::AudioFile;
using platform::AudioFileError;
using platform::AudioFileSettings;
using platform::AudioFileType;
using platform::AudioFormat;
using platform::AudioReadGap;
using platform::AudioReadStop;
using platform::PcmBuffer;

// Channel c holds 0.5 sin(2 pi 440 t) / (c + 1); `frames` frames at `rate`.
std::shared_ptr<PcmBuffer> tone(double rate, std::uint32_t channels, std::uint32_t frames) {
  return mqtest::sineBuffer(440, rate, channels, frames);
}

double channelRms(const PcmBuffer &buffer, std::uint32_t channel, std::uint32_t begin,
                  std::uint32_t end) {
  double sum = 0;
  for (std::uint32_t i = begin; i < end; ++i) {
    const double v = buffer.floatChannelData(channel)[i];
    sum += v * v;
  }
  return std::sqrt(sum / (end - begin));
}

struct FileCase {
  const char *name;
  AudioFileType type;
  double rate;
  bool lossless;
};

class AudioFileRoundTripTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(AudioFileRoundTripTest, ReadsBackWhatWasWritten) {
  const FileCase c = GetParam();
  mqtest::TempDir dir;
  const auto path = dir / (std::string("tone.") + c.name);
  const auto rate = static_cast<std::uint32_t>(c.rate);
  const auto written = tone(c.rate, 2, rate); // 1 s of stereo
  {
    auto file = AudioFile::createForWriting(path, {c.type, c.rate, 2});
    file->write(*written);
    file->close();
  }
  auto file = AudioFile::openForReading(path);
  EXPECT_EQ(file->processingFormat(), *AudioFormat::standard(c.rate, 2));
  EXPECT_EQ(file->fileFormat().sampleRate(), c.rate);
  EXPECT_EQ(file->fileFormat().channelCount(), 2u);
  auto read = PcmBuffer::make(file->processingFormat(), 2 * rate);
  file->read(*read, 2 * rate);
  EXPECT_EQ(file->framePosition(), read->frameLength());
  if (c.lossless) {
    EXPECT_EQ(file->length(), rate);
    ASSERT_EQ(read->frameLength(), rate);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      for (std::uint32_t i = 0; i < rate; ++i) {
        ASSERT_NEAR(read->floatChannelData(ch)[i], written->floatChannelData(ch)[i], 1.0 / 32768)
            << "channel " << ch << " frame " << i;
      }
    }
    // Positioning lands on the exact frame.
    file->setFramePosition(rate / 2);
    auto part = PcmBuffer::make(file->processingFormat(), 10);
    file->read(*part, 10);
    ASSERT_EQ(part->frameLength(), 10u);
    EXPECT_NEAR(part->floatChannelData(1)[3], written->floatChannelData(1)[rate / 2 + 3],
                1.0 / 32768);
  } else {
    // Lossy codecs may add priming or padding frames; the tone keeps its level.
    EXPECT_NEAR(static_cast<double>(read->frameLength()), rate, rate * 0.1);
    const std::uint32_t end = std::min(read->frameLength(), rate) - rate / 10;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      const double expected = 0.5 / std::sqrt(2.0) / (ch + 1);
      EXPECT_NEAR(channelRms(*read, ch, rate / 10, end), expected, expected * 0.12)
          << "channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, AudioFileRoundTripTest,
                         ::testing::Values(FileCase{"wav", AudioFileType::wav, 44100, true},
                                           FileCase{"aiff", AudioFileType::aiff, 22050, true},
                                           FileCase{"flac", AudioFileType::flac, 48000, true},
                                           FileCase{"ogg", AudioFileType::oggVorbis, 44100, false},
                                           FileCase{"opus", AudioFileType::oggOpus, 48000, false},
                                           FileCase{"mp3", AudioFileType::mp3, 44100, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AudioFileTest, MissingCorruptAndUnsupportedFilesAreClearErrors) {
  mqtest::TempDir dir;
  const auto garbage = dir.write("noise.wav", std::string(4096, '\x5a'));
  const auto text = dir.write("notes.mp3", "these are not audio frames\n");
  const auto truncated = dir / "cut.flac";
  {
    auto file = AudioFile::createForWriting(truncated, {AudioFileType::flac, 16000, 1});
    file->write(*tone(16000, 1, 16000));
  }
  std::filesystem::resize_file(truncated, 40);
  for (const auto &path : {dir / "missing.wav", garbage, text, truncated}) {
    SCOPED_TRACE(path.string());
    try {
      AudioFile::openForReading(path);
      ADD_FAILURE() << "opened";
    } catch (const AudioFileError &error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("Failed to open audio file " + path.string() + ": ", 0), 0u)
          << message;
    }
  }
}

// An Ogg file holding FLAC is refused naming the file and saying what is not supported, not
// with the library's "unknown error in flac decoder".
TEST(AudioFileTest, FlacInAnOggContainerIsNamedAsUnsupported) {
  const auto path = mqtest::fixturePath("audio/flac-in-ogg.oga");
  try {
    AudioFile::openForReading(path);
    ADD_FAILURE() << "opened";
  } catch (const AudioFileError &error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to open audio file " + path.string() +
                  ": FLAC in an Ogg container is not supported (a plain .flac file is)");
  }
}

TEST(AudioFileTest, ReadsStopAtTheEndAndRefuseWrongBuffers) {
  mqtest::TempDir dir;
  const auto path = dir / "short.wav";
  {
    auto file = AudioFile::createForWriting(path, {AudioFileType::wav, 16000, 1});
    file->write(*tone(16000, 1, 1000));
  }
  auto file = AudioFile::openForReading(path);
  auto buffer = PcmBuffer::make(file->processingFormat(), 4000);
  file->setFramePosition(900);
  file->read(*buffer, 4000);
  EXPECT_EQ(buffer->frameLength(), 100u);
  file->read(*buffer, 4000);
  EXPECT_EQ(buffer->frameLength(), 0u);
  file->setFramePosition(5000);
  file->read(*buffer, 10);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_THROW(file->setFramePosition(-1), AudioFileError);
  EXPECT_THROW(file->read(*buffer, 4001), AudioFileError);
  auto stereo = PcmBuffer::make(*AudioFormat::standard(16000, 2), 10);
  EXPECT_THROW(file->read(*stereo, 10), AudioFileError);
  EXPECT_THROW(AudioFile::createForWriting(dir / "bad.opus", {AudioFileType::oggOpus, 44100, 1}),
               AudioFileError);
}

// `frames` frames of 16 kHz mono, a tone under noise (so that a compressed file is not mostly
// header and its frames are all of a size).
std::shared_ptr<PcmBuffer> noisyTone(std::uint32_t frames) {
  auto buffer = PcmBuffer::make(*AudioFormat::standard(16000, 1), frames);
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    buffer->floatChannelData(0)[i] = static_cast<float>(mqtest::sineValue(440, 16000, i, 0.4) +
                                                        (noise >> 8) / 16777216.0 * 0.4 - 0.2);
  }
  buffer->setFrameLength(frames);
  return buffer;
}

std::filesystem::path writeNoisy(const mqtest::TempDir &dir, const std::string &name,
                                 AudioFileType type, std::uint32_t frames) {
  const auto path = dir / name;
  auto file = AudioFile::createForWriting(path, {type, 16000, 1});
  file->write(*noisyTone(frames));
  file->close();
  return path;
}

// Three seconds of 16 kHz mono FLAC, a tone under noise.
std::filesystem::path writeNoisyFlac(const mqtest::TempDir &dir, const std::string &name) {
  return writeNoisy(dir, name, AudioFileType::flac, 48000);
}

using mqtest::readAll;

std::int64_t readToTheEnd(AudioFile &file) {
  return static_cast<std::int64_t>(readAll(file).size());
}

// Overwrites `count` bytes from `offset` on with 0xff, as a bad sector or a mangled download
// leaves them (0xff bytes look like the start of an MPEG frame, which is what stops its decoder).
void overwrite(const std::filesystem::path &path, std::uintmax_t offset, std::size_t count) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  const std::string bytes(count, '\xff');
  file.write(bytes.data(), static_cast<std::streamsize>(count));
}

TEST(AudioFileTest, ACutOffFileReadsUpToTheCutAndSaysWhereReadingStopped) {
  mqtest::TempDir dir;
  const auto whole = AudioFile::openForReading(writeNoisyFlac(dir, "whole.flac"));
  EXPECT_EQ(readToTheEnd(*whole), 48000);
  EXPECT_FALSE(whole->readStop().has_value());

  // The first half of the file, as an interrupted download leaves it.
  const auto path = writeNoisyFlac(dir, "cut.flac");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  auto file = AudioFile::openForReading(path);
  EXPECT_EQ(file->length(), 48000); // the header still announces the whole
  const std::int64_t read = readToTheEnd(*file);
  ASSERT_TRUE(file->readStop().has_value());
  EXPECT_EQ(file->readStop()->frame, read);
  EXPECT_EQ(file->readStop()->reason, "flac decoder lost sync");
  EXPECT_GT(read, 8000);
  EXPECT_LT(read, 40000);
  EXPECT_EQ(file->framePosition(), read);
  // Past the stop nothing more is read, also after a seek there.
  auto buffer = PcmBuffer::make(file->processingFormat(), 10);
  file->setFramePosition(read + 100);
  file->read(*buffer, 10);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_EQ(file->framePosition(), read + 100);
}

TEST(AudioFileTest, ReadsInterleavedWhenAsked) {
  mqtest::TempDir dir;
  const auto path = dir / "stereo.wav";
  const auto written = tone(8000, 2, 800);
  {
    auto file = AudioFile::createForWriting(
        path, {AudioFileType::wav, 8000, 2, platform::AudioFileSampleFormat::float32});
    file->write(*written);
  }
  auto file = AudioFile::openForReading(path, /*interleaved=*/true);
  EXPECT_TRUE(file->processingFormat().isInterleaved());
  auto buffer = PcmBuffer::make(file->processingFormat(), 800);
  file->read(*buffer, 800);
  ASSERT_EQ(buffer->frameLength(), 800u);
  EXPECT_EQ(buffer->floatChannelData(0)[2 * 123 + 1], written->floatChannelData(1)[123]);
}

struct DamageCase {
  const char *name;
  AudioFileType type;
  bool lossless;
};

class AudioFileDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Thirty bytes overwritten in the middle of a four-second file: reading goes on past them, and
// the stretch lost is said, where it is and how long; nothing is made up or read twice.
TEST_P(AudioFileDamageTest, ReadsOnPastDamageAndSaysWhereAndHowMuchWasLost) {
  const DamageCase c = GetParam();
  mqtest::TempDir dir;
  constexpr std::int64_t kFrames = 64000;
  const auto path = writeNoisy(dir, std::string("damaged.") + c.name, c.type, kFrames);
  const auto size = std::filesystem::file_size(path);
  overwrite(path, size / 2, 30);

  const auto file = AudioFile::openForReading(path);
  ASSERT_EQ(file->length(), kFrames);
  const auto read = readAll(*file);
  const auto &gaps = file->readGaps();
  ASSERT_EQ(gaps.size(), 1u);
  const AudioReadGap gap = gaps[0];
  EXPECT_GT(gap.frame, kFrames / 4);
  EXPECT_LT(gap.frame, kFrames * 3 / 4);
  EXPECT_GT(gap.frameCount, 0);
  EXPECT_LE(gap.frameCount, 8192);
  EXPECT_FALSE(gap.reason.empty());
  EXPECT_FALSE(file->readStop().has_value());
  // Every frame of the file is either read or said to be lost.
  EXPECT_EQ(static_cast<std::int64_t>(read.size()) + gap.frameCount, kFrames);
  EXPECT_EQ(file->framePosition(), kFrames);
  if (c.lossless) {
    const auto original = noisyTone(kFrames);
    const float *expected = original->floatChannelData(0);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(read.size()); ++i) {
      const std::int64_t source = i < gap.frame ? i : i + gap.frameCount;
      ASSERT_NEAR(read[static_cast<std::size_t>(i)], expected[source], 2.0 / 32768) << i;
    }
  }
  // Positioning inside the lost stretch reads on from its end.
  file->setFramePosition(gap.frame + gap.frameCount / 2);
  auto buffer = PcmBuffer::make(file->processingFormat(), 16000);
  file->read(*buffer, 16000);
  EXPECT_EQ(buffer->frameLength(), 16000 - (gap.frameCount - gap.frameCount / 2));
  EXPECT_EQ(file->framePosition(), gap.frame + gap.frameCount / 2 + 16000);
  EXPECT_EQ(file->readGaps().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFileDamageTest,
                         ::testing::Values(DamageCase{"mp3", AudioFileType::mp3, false},
                                           DamageCase{"flac", AudioFileType::flac, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage that runs to the end of the file is not read past: nothing is made of it.
TEST(AudioFileTest, DamageToTheEndStopsReadingWithinBoundedTries) {
  mqtest::TempDir dir;
  for (const auto type : {AudioFileType::flac, AudioFileType::mp3}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto path =
        writeNoisy(dir, type == AudioFileType::flac ? "a.flac" : "a.mp3", type, 48000);
    const auto size = std::filesystem::file_size(path);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size / 3));
    std::uint32_t noise = 99;
    for (auto i = size / 3; i < size; ++i) {
      noise = noise * 1664525u + 1013904223u;
      out.put(static_cast<char>(noise >> 24));
    }
    out.close();
    const auto file = AudioFile::openForReading(path);
    const std::int64_t read = readToTheEnd(*file);
    ASSERT_TRUE(file->readStop().has_value());
    EXPECT_EQ(file->readStop()->frame, file->framePosition());
    EXPECT_LT(read, 24000);
    std::int64_t lost = file->readStop()->missingFrames.value_or(0);
    for (const auto &gap : file->readGaps()) {
      lost += gap.frameCount;
    }
    EXPECT_EQ(read + lost, 48000);
  }
}

struct CutCase {
  const char *name;
  AudioFileType type;
  bool declaresLength; // an Ogg stream gives its length only on its last page
};

class AudioFileCutOffTest : public ::testing::TestWithParam<CutCase> {};

// An interrupted recording or download: the file's first 60 %. What is there is read, and the
// end says where reading stopped and, where the file declares its length, how much is missing.
TEST_P(AudioFileCutOffTest, SaysWhereReadingStoppedAndHowMuchIsMissing) {
  const CutCase c = GetParam();
  mqtest::TempDir dir;
  const auto whole =
      AudioFile::openForReading(writeNoisy(dir, std::string("whole.") + c.name, c.type, 48000));
  EXPECT_FALSE(whole->cutOff());
  EXPECT_EQ(readToTheEnd(*whole), 48000);
  EXPECT_FALSE(whole->readStop().has_value());
  EXPECT_TRUE(whole->readGaps().empty());

  const auto path = writeNoisy(dir, std::string("cut.") + c.name, c.type, 48000);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
  const auto file = AudioFile::openForReading(path);
  const std::int64_t read = readToTheEnd(*file);
  ASSERT_TRUE(file->readStop().has_value());
  const AudioReadStop stop = *file->readStop();
  EXPECT_EQ(stop.frame, read);
  EXPECT_EQ(file->framePosition(), read);
  EXPECT_GT(read, 4000);
  EXPECT_LT(read, 40000);
  EXPECT_FALSE(stop.reason.empty());
  if (c.declaresLength) {
    EXPECT_EQ(stop.missingFrames, 48000 - read);
  } else {
    EXPECT_FALSE(stop.missingFrames.has_value());
  }
  // Said once: reading again from the end adds nothing.
  auto buffer = PcmBuffer::make(file->processingFormat(), 10);
  file->read(*buffer, 10);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_EQ(file->readStop()->frame, stop.frame);
}

// A WAV written by a stream that could not go back to its header (sizes left at their
// placeholder) declares no length: read to its end, it is whole.
TEST(AudioFileTest, AStreamedWavIsNotTakenForACutOffOne) {
  mqtest::TempDir dir;
  const auto path = writeNoisy(dir, "streamed.wav", AudioFileType::wav, 16000);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string placeholder(4, '\xff');
    file.seekp(4);
    file.write(placeholder.data(), 4);
    file.seekp(40); // the data chunk's size, after the 16-byte format chunk
    file.write(placeholder.data(), 4);
  }
  const auto file = AudioFile::openForReading(path);
  EXPECT_FALSE(file->cutOff());
  EXPECT_EQ(readToTheEnd(*file), 16000);
  EXPECT_FALSE(file->readStop().has_value());
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFileCutOffTest,
                         ::testing::Values(CutCase{"wav", AudioFileType::wav, true},
                                           CutCase{"aiff", AudioFileType::aiff, true},
                                           CutCase{"w64", AudioFileType::w64, true},
                                           CutCase{"mp3", AudioFileType::mp3, true},
                                           CutCase{"ogg", AudioFileType::oggVorbis, false},
                                           CutCase{"flac", AudioFileType::flac, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
