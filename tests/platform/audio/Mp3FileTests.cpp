// MP3 files as encoders write them (lame, at the rates people use, with and without the tag that
// declares a length) and as damage leaves them: read to their real end, past damage, quietly.

#include "platform/audio/AudioFile.hpp"

#include "tests/platform/audio/ReadAll.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mp3filetests {

using platform::AudioFile;
using platform::AudioFileError;
using platform::AudioFileType;
using platform::AudioFormat;
using platform::PcmBuffer;

// A tone that swells and fades under a little noise, so that a VBR encoder's frames differ in
// size along the file (as speech makes them), `seconds` long.
std::shared_ptr<PcmBuffer> speechLike(double rate, std::uint32_t channels, double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  auto buffer = PcmBuffer::make(*AudioFormat::standard(rate, channels), frames);
  std::uint32_t noise = 777;
  for (std::uint32_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = i / rate;
    const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.3 * t);
    const double value =
        mqtest::sineValue(330, rate, i, 0.4 * swell) + ((noise >> 8) / 16777216.0 - 0.5) * 0.05;
    for (std::uint32_t c = 0; c < channels; ++c) {
      buffer->floatChannelData(c)[i] = static_cast<float>(value / (c + 1));
    }
  }
  buffer->setFrameLength(frames);
  return buffer;
}

// Encodes `seconds` of the tone with lame and `options`; the MP3's path.
std::filesystem::path encode(const mqtest::TempDir &dir, const std::string &name, double rate,
                             std::uint32_t channels, double seconds, const std::string &options) {
  const auto wav = dir / (name + ".wav");
  {
    auto file = AudioFile::createForWriting(wav, {AudioFileType::wav, rate, channels});
    file->write(*speechLike(rate, channels, seconds));
    file->close();
  }
  const auto mp3 = dir / (name + ".mp3");
  const std::string command =
      "lame --quiet " + options + " '" + wav.string() + "' '" + mp3.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return mp3;
}

using mqtest::readAll;

struct CleanMp3Case {
  const char *name;
  double rate;
  std::uint32_t channels;
  const char *options;
  bool tagged;             // lame's Info/Xing tag declares the length (and the encoder's priming)
  std::size_t padding = 0; // zero bytes after the last frame, as some tools leave
};

void PrintTo(const CleanMp3Case &c, std::ostream *out) { *out << c.name; }

class CleanMp3Test : public ::testing::TestWithParam<CleanMp3Case> {};

// A whole MP3 reads to its end, whatever its rate and bitrate mode: all of it, with no word of a
// stop or damage. An untagged file declares no length, so its end is where its frames end; a
// tagged one gives exactly what was encoded.
TEST_P(CleanMp3Test, ReadsToItsEndWithNothingToSay) {
  const CleanMp3Case c = GetParam();
  mqtest::TempDir dir;
  constexpr double kSeconds = 12;
  const auto path = encode(dir, c.name, c.rate, c.channels, kSeconds, c.options);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(c.padding, '\0');
  const auto encoded = static_cast<std::int64_t>(c.rate * kSeconds);

  const auto file = AudioFile::openForReading(path);
  EXPECT_EQ(file->fileFormat().sampleRate(), c.rate);
  EXPECT_EQ(file->fileFormat().channelCount(), c.channels);
  EXPECT_FALSE(file->cutOff());
  const std::int64_t length = file->length();
  const auto read = static_cast<std::int64_t>(readAll(*file).size());
  EXPECT_FALSE(file->readStop().has_value())
      << file->readStop()->reason << " at " << file->readStop()->frame;
  EXPECT_TRUE(file->readGaps().empty());
  EXPECT_EQ(read, length); // known exactly at opening, not guessed
  EXPECT_EQ(file->framePosition(), read);
  if (c.tagged) {
    EXPECT_EQ(read, encoded);
  } else {
    // The encoder's priming and the last frame's padding come with it: under two frames.
    EXPECT_GE(read, encoded);
    EXPECT_LT(read, encoded + 2 * 1152);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, CleanMp3Test,
                         ::testing::Values(CleanMp3Case{"cbr44k", 44100, 2, "-t -b 128", false},
                                           CleanMp3Case{"cbr22k", 22050, 1, "-t -b 64", false},
                                           CleanMp3Case{"cbr11k", 11025, 1, "-t -b 32", false},
                                           CleanMp3Case{"cbr48k", 48000, 1, "-t -b 96", false},
                                           CleanMp3Case{"vbr44k", 44100, 2, "-t -V 2", false},
                                           CleanMp3Case{"vbr16k", 16000, 1, "-t -V 5", false},
                                           CleanMp3Case{"taggedCbr22k", 22050, 1, "-b 64", true},
                                           CleanMp3Case{"taggedVbr44k", 44100, 2, "-V 2", true},
                                           CleanMp3Case{"paddedCbr44k", 44100, 2, "-t -b 128",
                                                        false, 3000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Offsets of the frames of a CBR MPEG-1 layer III file at 44.1 kHz with no tags, from its start.
std::vector<std::size_t> frameOffsets(const std::string &bytes, int kbps) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    if (static_cast<unsigned char>(bytes[at]) != 0xff || (b1 & 0xe0) != 0xe0) {
      break;
    }
    offsets.push_back(at);
    const bool padded = (static_cast<unsigned char>(bytes[at + 2]) & 0x02) != 0;
    at += 144000 * static_cast<std::size_t>(kbps) / 44100 + (padded ? 1 : 0);
  }
  return offsets;
}

std::string readBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Damages the frame header at each of `seconds` into the file's bytes.
using Damage = std::function<void(std::string &bytes, std::size_t header)>;

struct Mp3DamageCase {
  const char *name;
  std::vector<double> seconds;
  Damage damage;
  int mostFramesLost; // MPEG frames of 1152 frames each, at one place
};

// An MPEG-2 layer III header (22.05 kHz, mono) where the stream's next MPEG-1 header was: a
// header of another stream, as a bad splice or a mangled download leaves one.
void foreignHeader(std::string &bytes, std::size_t header) {
  bytes.replace(header, 4, "\xff\xf3\x90\xc4", 4);
}

// Thirty bytes of noise over the header, starting a few bytes before it.
void noiseOverHeader(std::string &bytes, std::size_t header) {
  std::uint32_t noise = static_cast<std::uint32_t>(header) * 2654435761u;
  for (std::size_t i = header - 7; i < header + 23; ++i) {
    noise = noise * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(noise >> 24);
  }
}

// Five kilobytes of noise from the header on: more than a player looks through for the next
// frame before it gives up.
void longNoiseOverHeader(std::string &bytes, std::size_t header) {
  std::uint32_t noise = 99;
  for (std::size_t i = header; i < header + 5000; ++i) {
    noise = noise * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(noise >> 24);
  }
}

void PrintTo(const Mp3DamageCase &c, std::ostream *out) { *out << c.name; }

class DamagedMp3Test : public ::testing::TestWithParam<Mp3DamageCase> {};

// Damaged frame headers are read past as players read them: every damaged place is said once,
// where it is and about how much it cost, the rest of the file comes through, times after the
// damage stay where they are in the recording, and the decoder says nothing on the terminal.
TEST_P(DamagedMp3Test, ReadsPastEachDamagedHeaderAndSaysWhere) {
  const Mp3DamageCase c = GetParam();
  mqtest::TempDir dir;
  constexpr double kRate = 44100;
  constexpr double kSeconds = 12;
  const auto path = encode(dir, c.name, kRate, 2, kSeconds, "-t -b 128");
  const std::int64_t clean = AudioFile::openForReading(path)->length();
  std::string bytes = readBytes(path);
  const auto frames = frameOffsets(bytes, 128);
  ASSERT_GT(frames.size(), 450u);
  for (const double second : c.seconds) {
    c.damage(bytes, frames.at(static_cast<std::size_t>(second * kRate / 1152)));
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  testing::internal::CaptureStderr();
  const auto file = AudioFile::openForReading(path);
  const std::int64_t length = file->length();
  const auto read = readAll(*file);
  const std::string chatter = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chatter, "");

  EXPECT_FALSE(file->readStop().has_value())
      << file->readStop()->reason << " at " << file->readStop()->frame;
  const auto &gaps = file->readGaps();
  ASSERT_EQ(gaps.size(), c.seconds.size());
  std::int64_t lost = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(gaps[i].frame) / kRate, c.seconds[i], 0.1) << i;
    EXPECT_GT(gaps[i].frameCount, 0) << i;
    EXPECT_LE(gaps[i].frameCount, c.mostFramesLost * 1152) << i;
    EXPECT_FALSE(gaps[i].reason.empty());
    lost += gaps[i].frameCount;
  }
  // Every frame of the file is read or said to be lost, and the file keeps its length.
  EXPECT_EQ(static_cast<std::int64_t>(read.size()) + lost, length);
  EXPECT_EQ(file->framePosition(), length);
  EXPECT_NEAR(static_cast<double>(length), static_cast<double>(clean), 4 * 1152);

  // Positioning lands where the sequential read had that frame, behind and ahead.
  for (const double second : {kSeconds - 1.5, 2.5}) {
    const auto frame = static_cast<std::int64_t>(second * kRate);
    std::int64_t before = 0; // frames lost before `frame`
    for (const auto &gap : gaps) {
      before += gap.frame < frame ? gap.frameCount : 0;
    }
    file->setFramePosition(frame);
    auto buffer = PcmBuffer::make(file->processingFormat(), 1000);
    file->read(*buffer, 1000);
    ASSERT_EQ(buffer->frameLength(), 1000u) << second;
    EXPECT_EQ(file->framePosition(), frame + 1000);
    for (std::uint32_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(buffer->floatChannelData(0)[i], read[static_cast<std::size_t>(frame - before + i)])
          << second << " s, frame " << i;
    }
  }
  EXPECT_EQ(file->readGaps().size(), c.seconds.size());
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedMp3Test,
    ::testing::Values(
        Mp3DamageCase{"foreignHeaders", {4, 8}, foreignHeader, 10},
        Mp3DamageCase{"noiseEverySecond", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, noiseOverHeader, 10},
        Mp3DamageCase{"fiveKilobytesOfNoise", {6}, longNoiseOverHeader, 16}),
    [](const auto &info) { return std::string(info.param.name); });

// A file of nothing but noise after its first frame header (or after its tag, which still
// declares a length) is refused, saying so once.
TEST(Mp3FileTest, AFileWithNoFrameThatDecodesIsRefusedOnce) {
  mqtest::TempDir dir;
  // At 16 kHz and 64 kbit/s a frame takes 288 bytes.
  for (const auto &[options, kept] : {std::pair{"-t -b 64", 4}, std::pair{"-b 64", 288 + 4}}) {
    SCOPED_TRACE(options);
    const auto path = encode(dir, "noise", 16000, 1, 3, options);
    ASSERT_EQ(readBytes(path).find("Info") != std::string::npos, kept > 4);
    std::string bytes = readBytes(path);
    std::uint32_t noise = 5;
    for (auto i = static_cast<std::size_t>(kept); i < bytes.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[i] = static_cast<char>(noise >> 24);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    try {
      const auto file = AudioFile::openForReading(path);
      readAll(*file);
      ADD_FAILURE() << "read";
    } catch (const AudioFileError &error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.rfind("Failed to open audio file " + path.string() + ": ", 0) == 0 ||
                  message.rfind("Failed to read audio file " + path.string() + ": ", 0) == 0)
          << message;
      EXPECT_EQ(message.find("audio file", 20), std::string::npos) << message;
    }
  }
}

struct TailCase {
  const char *name;
  bool cut; // else noise from the middle on
  const char *reason;
};

void PrintTo(const TailCase &c, std::ostream *out) { *out << c.name; }

class TaggedMp3TailTest : public ::testing::TestWithParam<TailCase> {};

// A tagged MP3 whose second half is missing or does not decode: what comes before is read, and
// the stop says which of the two it was and how much of the declared length is missing.
TEST_P(TaggedMp3TailTest, SaysWhetherTheFileWasCutOrItsDataStoppedDecoding) {
  const TailCase c = GetParam();
  mqtest::TempDir dir;
  constexpr double kRate = 44100;
  const auto path = encode(dir, c.name, kRate, 2, 12, "-b 128");
  const auto size = std::filesystem::file_size(path);
  if (c.cut) {
    std::filesystem::resize_file(path, size / 2);
  } else {
    std::string bytes = readBytes(path);
    std::uint32_t noise = 3;
    for (std::size_t i = size / 2; i < size; ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[i] = static_cast<char>(noise >> 24);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  const auto file = AudioFile::openForReading(path);
  EXPECT_EQ(file->length(), static_cast<std::int64_t>(12 * kRate)); // as the tag declares
  const auto read = static_cast<std::int64_t>(readAll(*file).size());
  ASSERT_TRUE(file->readStop().has_value());
  const auto stop = *file->readStop();
  EXPECT_EQ(stop.reason, c.reason);
  EXPECT_NEAR(static_cast<double>(stop.frame) / kRate, 6, 0.5);
  EXPECT_EQ(stop.missingFrames, file->length() - stop.frame);
  EXPECT_EQ(file->framePosition(), stop.frame);
  std::int64_t lost = 0;
  for (const auto &gap : file->readGaps()) {
    lost += gap.frameCount;
  }
  EXPECT_EQ(read + lost, stop.frame);
}

INSTANTIATE_TEST_SUITE_P(Tails, TaggedMp3TailTest,
                         ::testing::Values(TailCase{"cut", true,
                                                    "the file ends before the length it declares"},
                                           TailCase{"noise", false, "the data does not decode"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace mp3filetests
