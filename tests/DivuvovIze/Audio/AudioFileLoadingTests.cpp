/*
 * Tests how AudioProcessor loads audio files into 16 kHz mono floats. The tests cover channel
 * choice, resampling in pieces, time ranges clamped to the file, missing and corrupt files,
 * concurrent loads returned in path order, headers that misstate the length, and files cut off or
 * damaged partway. Each test writes its input into a TempDir with audiotest::writeFile, usually
 * the two-tone signal from twoTones, then loads it through loadAudio, loadAudioAsFloatArray or the
 * batch overload. Results are checked by sample count, by fitting a sine with audiotest::fitSine,
 * and by the log lines a LogCapture collects.
 */
#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "bench/support/FlacFrames.hpp"
#include "platform/system/RunInBackground.hpp"
#include "platform/system/ThreadPool.hpp"
#include "tests/DivuvovIze/Audio/AudioTestSupport.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using divuvovize::AudioProcessor;
using divuvovize::WhisperError;
using platform::AudioFileSettings;
using platform::AudioFileType;
using ChannelMode = divuvovize::AudioInputConfig::ChannelMode;

// Left: 1 kHz at 0.5; right: 3 kHz at 0.25; any other channel silent.
float twoTones(double rate, std::uint32_t channel, std::int64_t frame) {
  if (channel == 0) {
    return static_cast<float>(mqtest::sineValue(1000, rate, frame, 0.5));
  }
  if (channel == 1) {
    return static_cast<float>(mqtest::sineValue(3000, rate, frame, 0.25));
  }
  return 0.0f;
}

// Writes seconds times the settings' rate frames of twoTones, truncated to a whole frame, with the
// settings' channel count.
std::filesystem::path writeTones(const mqtest::TempDir &dir, const std::string &name,
                                 AudioFileSettings settings, double seconds) {
  const auto path = dir / name;
  const double rate = settings.sampleRate;
  audiotest::writeFile(path, settings, static_cast<std::int64_t>(seconds * rate),
                       [rate](std::uint32_t c, std::int64_t f) { return twoTones(rate, c, f); });
  return path;
}

struct LoadCase {
  const char *name;
  AudioFileSettings settings;
  ChannelMode mode;
  double frequency; // the tone that must come out
  double amplitude; // at this level
  bool lossless;    // exact length and -60 dB residual
};

class LoadAudioTest : public ::testing::TestWithParam<LoadCase> {};

// Ten seconds at any source rate must come out as 160000 samples at 16 kHz. The lossy Ogg case may
// be off by 1600 samples (1%) and is held only to a 1 dB amplitude bound, with no phase or
// residual check.
TEST_P(LoadAudioTest, GivesSixteenKilohertzMonoOfTheChosenChannels) {
  const LoadCase c = GetParam();
  mqtest::TempDir dir;
  const auto path = writeTones(dir, c.name, c.settings, 10);
  const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string(), c.mode);
  if (c.lossless) {
    EXPECT_EQ(samples.size(), 160000u);
  } else {
    EXPECT_NEAR(static_cast<double>(samples.size()), 160000, 1600);
  }
  // Stops the case before the sine fit can run over a short signal.
  ASSERT_GT(samples.size(), 150000u);
  const auto fit = audiotest::fitSine(samples, 16000, c.frequency, 1600, 148000);
  // Compares the fitted amplitude in dB against the expected level: within 0.1 dB for lossless
  // files and 1 dB for lossy ones.
  EXPECT_NEAR(20 * std::log10(fit.amplitude / c.amplitude), 0.0, c.lossless ? 0.1 : 1.0);
  if (c.lossless) {
    EXPECT_LT(std::abs(fit.phaseError), 2e-3);
    EXPECT_LT(fit.residualDb, -60);
  }
}

// Summing both tones rescales to the louder channel's peak (0.5): the sum of 0.5 and 0.25
// tones peaks near 0.75, so the 1 kHz part comes out at about 0.5 x 0.5 / 0.75.
INSTANTIATE_TEST_SUITE_P(Files, LoadAudioTest,
                         ::testing::Values(LoadCase{"wav44k_left.wav",
                                                    {AudioFileType::wav, 44100, 2},
                                                    ChannelMode::specificChannel(0),
                                                    1000,
                                                    0.5,
                                                    true},
                                           LoadCase{"wav44k_right.wav",
                                                    {AudioFileType::wav, 44100, 2},
                                                    ChannelMode::specificChannel(1),
                                                    3000,
                                                    0.25,
                                                    true},
                                           LoadCase{"flac48k_right.flac",
                                                    {AudioFileType::flac, 48000, 2},
                                                    ChannelMode::sumChannels(std::vector<int>{1}),
                                                    3000,
                                                    0.25,
                                                    true},
                                           LoadCase{"wav16k_mono.wav",
                                                    {AudioFileType::wav, 16000, 1},
                                                    ChannelMode::sumChannels(),
                                                    1000,
                                                    0.5,
                                                    true},
                                           LoadCase{"ogg44k_left.ogg",
                                                    {AudioFileType::oggVorbis, 44100, 2},
                                                    ChannelMode::specificChannel(0),
                                                    1000,
                                                    0.5,
                                                    false}),
                         [](const auto &info) {
                           // Uses the file name up to its dot as the test name, so
                           // "wav44k_left.wav" becomes wav44k_left.
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

// 441000 frames of stereo at 44.1 kHz become 160000 mono frames at 16 kHz. With the default read
// limit they are resampled as a single range, 0.00s to 10.00s.
TEST(LoadAudioFileTest, TenSecondsOfStereoAreReadInOneChunk) {
  mqtest::TempDir dir;
  const auto path = writeTones(dir, "stereo.wav", {AudioFileType::wav, 44100, 2}, 10);
  audiotest::LogCapture logs;
  const auto buffer = AudioProcessor::loadAudio(path.string());
  // frameCapacity must equal frameLength, so the returned buffer holds no unused room.
  EXPECT_EQ(buffer->format(), *platform::AudioFormat::standard(16000, 1));
  EXPECT_EQ(buffer->frameCapacity(), 160000u);
  EXPECT_EQ(buffer->frameLength(), 160000u);
  EXPECT_EQ(
      logs.startingWith("Resampling "),
      (std::vector<std::string>{"Resampling 10.00 seconds of audio", "Resampling 0.00s - 10.00s"}));
  EXPECT_EQ(logs.startingWith("Audio "),
            (std::vector<std::string>{"Audio source details - Sample Rate: 44100.0 Hz, Channel "
                                      "Count: 2, Frame Length: 441000, Duration: 10.0s",
                                      "Audio buffer details - Sample Rate: 16000.0 Hz, Channel "
                                      "Count: 1, Frame Length: 160000, Duration: 10.0s"}));
  EXPECT_EQ(logs.startingWith("After loadAudio function - Memory usage: ").size(), 1u);

  // A smaller read limit reads more pieces into one seamless signal.
  logs.lines();
  // The last argument caps each read at 100000 source frames, so the second piece runs from 100000
  // / 44100 = 2.27 s to 200000 / 44100 = 4.54 s.
  const auto pieces = AudioProcessor::loadAudio(path.string(), ChannelMode::specificChannel(0), 0.0,
                                                std::nullopt, 100000);
  ASSERT_EQ(pieces->frameLength(), 160000u);
  const auto samples = AudioProcessor::convertBufferToArray(*pieces);
  // A residual below -60 dB over nearly the whole output shows that the pieces join without a step
  // or a gap.
  const auto fit = audiotest::fitSine(samples, 16000, 1000, 1600, 158400);
  EXPECT_LT(fit.residualDb, -60);
  EXPECT_EQ(logs.startingWith("Resampling 2.27s - 4.54s").size(), 1u);
}

// A 16 kHz mono float file needs no resampling. The range 0.5 s to 1.25 s selects frames 8000
// through 19999, 12000 frames in all. Because each sample equals its frame index times 1e-5, exact
// equality proves that samples are copied unchanged.
TEST(LoadAudioFileTest, SixteenKilohertzMonoIsReadWithoutConversion) {
  mqtest::TempDir dir;
  const auto path = dir / "mono.wav";
  audiotest::writeFile(path,
                       {AudioFileType::wav, 16000, 1, platform::AudioFileSampleFormat::float32},
                       32000, [](std::uint32_t, std::int64_t f) { return f * 1e-5f; });
  audiotest::LogCapture logs;
  const auto buffer =
      AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 0.5, 1.25);
  EXPECT_TRUE(logs.startingWith("Resampling ").empty());
  ASSERT_EQ(buffer->frameLength(), 12000u);
  EXPECT_EQ(buffer->floatChannelData(0)[0], 8000 * 1e-5f);
  EXPECT_EQ(buffer->floatChannelData(0)[11999], 19999 * 1e-5f);
}

// Two seconds at 48 kHz give 32000 samples at 16 kHz. A start before zero clamps to zero, an end
// past the file clamps to its end, a start at or after the end gives an empty buffer, and 1e300 s
// must not overflow.
TEST(LoadAudioFileTest, TimeRangesAreClampedToTheFile) {
  mqtest::TempDir dir;
  const auto path = writeTones(dir, "range.wav", {AudioFileType::wav, 48000, 2}, 2);
  struct Case {
    const char *name;
    std::optional<double> start;
    std::optional<double> end;
    std::size_t samples;
  };
  const Case cases[] = {
      {"whole", 0.0, std::nullopt, 32000},
      {"no start", std::nullopt, std::nullopt, 32000},
      {"middle", 0.5, 1.5, 16000},
      {"end past the file", 1.0, 60.0, 16000},
      {"start before the file", -3.0, 0.5, 8000},
      {"start after the end of the file", 5.0, std::nullopt, 0},
      {"start after the end time", 1.5, 0.5, 0},
      {"empty range", 1.0, 1.0, 0},
      {"end at 1e300 s", 1.0, 1e300, 16000},
      {"start at 1e300 s", 1e300, std::nullopt, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffer =
        AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), c.start, c.end);
    EXPECT_EQ(buffer->frameLength(), c.samples);
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels(),
                                                    c.start, c.end)
                  .size(),
              c.samples);
  }
  // A NaN start is refused with a WhisperError rather than clamped.
  EXPECT_THROW(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(),
                                         std::numeric_limits<double>::quiet_NaN()),
               WhisperError);
}

TEST(LoadAudioFileTest, MissingAndBrokenFilesFailClearly) {
  mqtest::TempDir dir;
  const std::string missing = (dir / "nowhere.wav").string();
  // loadAudioAsync is included and must throw during the call itself, since a return without
  // throwing is counted as a failure.
  for (const auto &load : std::vector<std::function<void()>>{
           [&] { AudioProcessor::loadAudio(missing); },
           [&] { AudioProcessor::loadAudioAsFloatArray(missing); },
           [&] { divuvovize::AudioProcessing::loadAudioAsync(missing); }}) {
    try {
      load();
      ADD_FAILURE() << "loaded";
    } catch (const WhisperError &error) {
      EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
      EXPECT_EQ(error.message(), "Resource path does not exist " + missing);
    }
  }
  // A header that breaks off early is refused by the platform reader with an AudioFileError, not a
  // WhisperError, and its message names the file.
  const auto corrupt = dir.write("corrupt.wav", "RIFF\x10\0\0\0WAVEfmt garbage that ends early");
  try {
    AudioProcessor::loadAudioAsFloatArray(corrupt.string());
    ADD_FAILURE() << "loaded";
  } catch (const platform::AudioFileError &error) {
    EXPECT_NE(std::string(error.what()).find(corrupt.string()), std::string::npos);
  }
}

// Results come back in the order the paths were given. The missing b.wav fails only its own slot,
// and its get() rethrows the stored WhisperError. The duplicated first path yields equal samples:
// one second at 16 kHz is 16000 samples, and two seconds at 44.1 kHz become 32000.
TEST(LoadAudioFileTest, SeveralFilesLoadConcurrentlyInPathOrder) {
  mqtest::TempDir dir;
  const auto first = writeTones(dir, "a.wav", {AudioFileType::wav, 16000, 1}, 1);
  const auto third = writeTones(dir, "c.flac", {AudioFileType::flac, 44100, 2}, 2);
  const std::vector<std::string> paths{first.string(), (dir / "b.wav").string(), third.string(),
                                       first.string()};
  const auto results = AudioProcessor::loadAudio(paths);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].succeeded());
  EXPECT_EQ(results[0].get().size(), 16000u);
  ASSERT_FALSE(results[1].succeeded());
  EXPECT_THROW(results[1].get(), WhisperError);
  EXPECT_EQ(results[2].get().size(), 32000u);
  EXPECT_EQ(results[3].get(), results[0].get());
  EXPECT_TRUE(AudioProcessor::loadAudio(std::vector<std::string>{}).empty());

  // Loads run on the shared pool; a caller that is itself pool work, waiting for more files
  // than the pool has threads, still gets them all.
  const std::vector<std::string> many(2 * platform::ThreadPool::shared().threadCount() + 1,
                                      first.string());
  auto nested = platform::runOnPool(platform::ThreadPool::shared(),
                                    [&] { return AudioProcessor::loadAudio(many); });
  const auto nestedResults = nested.get();
  ASSERT_EQ(nestedResults.size(), many.size());
  for (const auto &result : nestedResults) {
    EXPECT_EQ(result.get(), results[0].get());
  }
}

// 25 minutes at 8 kHz become 24,000,000 samples at 16 kHz, read in pieces of 600 s (9,600,000
// samples each) and a last piece of 300 s (4,800,000).
TEST(LoadAudioFileTest, ALongFileIsReadInTenMinutePieces) {
  // 25 minutes of a 50 Hz tone at 8 kHz mono: small to write, yet every piece is resampled.
  mqtest::TempDir dir;
  const auto path = dir / "long.wav";
  const auto tone = audiotest::sine(50, 8000);
  audiotest::writeFile(path, {AudioFileType::wav, 8000, 1}, 25 * 60 * 8000, tone);
  audiotest::LogCapture logs;
  const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
  EXPECT_EQ(samples.size(), 24000000u);
  EXPECT_EQ(logs.startingWith("Audio buffer details"),
            (std::vector<std::string>{
                "Audio buffer details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: "
                "9600000, Duration: 600.0s",
                "Audio buffer details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: "
                "9600000, Duration: 600.0s",
                "Audio buffer details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: "
                "4800000, Duration: 300.0s"}));
  // Away from the piece edges the joined samples are the tone at its place in time.
  const auto expected = audiotest::sine(50, 16000);
  // Times on both sides of the joins at 600 s and 1200 s, checked on every seventh sample over 320
  // samples, to within 2e-3 of the ideal 16 kHz tone.
  for (double seconds : {1.0, 599.5, 600.5, 1199.5, 1200.5, 1499.0}) {
    SCOPED_TRACE(seconds);
    const auto at = static_cast<std::int64_t>(seconds * 16000);
    for (std::int64_t i = at; i < at + 320; i += 7) {
      ASSERT_NEAR(samples[static_cast<std::size_t>(i)], expected(0, i), 2e-3) << "sample " << i;
    }
  }
}

// Writes one second of a tone as FLAC, then overwrites the stream's announced length (the 36-bit
// sample count of its first metadata block) with `announced`.
std::filesystem::path writeFlacAnnouncing(const mqtest::TempDir &dir, double rate,
                                          std::uint64_t announced) {
  // Names the file after the rate and the announced count, so each patched file is separate.
  const auto path = dir.path() / (std::to_string(static_cast<int>(rate)) + "-" +
                                  std::to_string(announced) + ".flac");
  audiotest::writeFile(path, {AudioFileType::flac, rate, 1}, static_cast<std::int64_t>(rate),
                       audiotest::sine(440, rate));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  char high = 0;
  // Reads the byte first because only its low four bits belong to the count; the patch keeps its
  // high four bits.
  file.seekg(21);
  file.read(&high, 1);
  // The low four bits of the first byte take bits 32 to 35 of announced, and the next four bytes
  // take bits 31 to 0, most significant first.
  const char patched[5] = {static_cast<char>((high & 0xf0) | ((announced >> 32) & 0x0f)),
                           static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
                           static_cast<char>(announced >> 8), static_cast<char>(announced)};
  file.seekp(21);
  file.write(patched, 5);
  return path;
}

// The reader reports the announced 0xffffffff frames as the length, yet loading gives only the one
// second actually present, about 16000 samples, with the tone at its written level.
TEST(LoadAudioFileTest, AFileAnnouncingMoreThanItHoldsGivesWhatItHolds) {
  mqtest::TempDir dir;
  for (double rate : {16000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    // Over 74 hours announced; one second there.
    const auto path = writeFlacAnnouncing(dir, rate, 0xffffffffull);
    ASSERT_EQ(platform::AudioFile::openForReading(path)->length(), 0xffffffffll);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 1.0);
    // Leaves 800 samples out at each end of the fit.
    const auto fit = audiotest::fitSine(samples, 16000, 440, 800, samples.size() - 800);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
  }
}

// A stream header may leave the frame count at 0, "unknown": the file is read to its end, and
// times far past it (which overflow when turned into frames late) give empty ranges.
TEST(LoadAudioFileTest, AFileOfUnknownLengthIsReadToItsEnd) {
  // Each range is allowed to be off by one sample, since the file's true length is found only by
  // reading it.
  mqtest::TempDir dir;
  for (double rate : {16000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const auto path = writeFlacAnnouncing(dir, rate, 0);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 1.0);
    struct Case {
      const char *name;
      std::optional<double> start;
      std::optional<double> end;
      double samples;
    };
    const Case cases[] = {
        {"whole", std::nullopt, std::nullopt, 16000},
        {"from the middle", 0.5, std::nullopt, 8000},
        {"to the far future", 0.5, 1e300, 8000},
        {"a start past the data", 5.0, std::nullopt, 0},
        {"a start past the frame counter", 6e14, std::nullopt, 0},
        {"a start of 1e300 s", 1e300, 1e300, 0},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const auto buffer =
          AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), c.start, c.end);
      EXPECT_NEAR(static_cast<double>(buffer->frameLength()), c.samples, 1.0);
      EXPECT_NEAR(static_cast<double>(AudioProcessor::loadAudioAsFloatArray(
                                          path.string(), ChannelMode::sumChannels(), c.start, c.end)
                                          .size()),
                  c.samples, 1.0);
    }
  }
}

// 0xfffffffff sets all 36 bits of the announced count, which exceeds 32 bits, so the load is
// refused with loadAudioFailed and a message naming the path and saying "too long".
TEST(LoadAudioFileTest, AFileAnnouncingMoreThanThirtyTwoBitsOfFramesIsRefused) {
  mqtest::TempDir dir;
  const auto path = writeFlacAnnouncing(dir, 16000, 0xfffffffffull);
  try {
    AudioProcessor::loadAudioAsFloatArray(path.string());
    ADD_FAILURE() << "loaded";
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
    EXPECT_NE(error.message().find(path.string()), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("too long"), std::string::npos) << error.message();
  }
}

} // namespace

namespace {

// An interrupted recording or download: the first half of a FLAC of three seconds of a tone under
// noise (noise, so the file is not mostly header), at `rate` with `channels` channels. The
// result is the path and the frame at which its data stops decoding.
std::pair<std::filesystem::path, std::int64_t> writeCutFlac(const mqtest::TempDir &dir, double rate,
                                                            std::uint32_t channels) {
  const auto path = dir / ("cut-" + std::to_string(static_cast<int>(rate)) + ".flac");
  std::uint32_t noise = 12345;
  audiotest::writeFile(path, {AudioFileType::flac, rate, channels},
                       static_cast<std::int64_t>(3 * rate), [&](std::uint32_t c, std::int64_t f) {
                         noise = noise * 1664525u + 1013904223u;
                         return twoTones(rate, c, f) * 0.6f +
                                static_cast<float>((noise >> 8) / 16777216.0 * 0.4 - 0.2);
                       });
  // Halving the file size cuts it partway through the audio data, so the decoder loses sync before
  // the declared three seconds.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  const auto file = platform::AudioFile::openForReading(path);
  auto buffer = platform::PcmBuffer::make(file->processingFormat(), 4096);
  // Reads until a read delivers no frames. After that, readStop must hold a reason and
  // framePosition gives the frame where decoding stopped.
  for (file->read(*buffer, 4096); buffer->frameLength() > 0; file->read(*buffer, 4096)) {
  }
  EXPECT_TRUE(file->readStop().has_value());
  return {path, file->framePosition()};
}

// The expected line gives the stop time and its shortfall from the declared 3.0 s, each to two
// decimals. The length is held to within two samples of the stop time converted to 16 kHz.
TEST(LoadAudioFileTest, ACutOffFileGivesWhatCameBeforeTheCutAndSaysWhereReadingStopped) {
  mqtest::TempDir dir;
  for (const auto &[rate, channels] : {std::pair{16000.0, 1u}, std::pair{44100.0, 2u}}) {
    SCOPED_TRACE(rate);
    const auto [path, stop] = writeCutFlac(dir, rate, channels);
    ASSERT_GT(stop, 0);
    const double seconds = static_cast<double>(stop) / rate;
    char at[32];
    std::snprintf(at, sizeof at, "%.2f", seconds);
    char missing[32];
    std::snprintf(missing, sizeof missing, "%.2f", 3.0 - seconds);
    const std::string line = path.string() + ": reading stopped at " + at +
                             " s (flac decoder lost sync), " + missing +
                             " s short of its declared length; using the audio before it";
    // Only error-level lines are captured, so the expected list holds nothing but the cut-off
    // reports.
    audiotest::LogCapture logs(deduve::Logging::LogLevel::error);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
    EXPECT_NEAR(static_cast<double>(samples.size()), seconds * 16000, 2.0);
    const auto buffer = AudioProcessor::loadAudio(path.string());
    EXPECT_NEAR(static_cast<double>(buffer->frameLength()), seconds * 16000, 2.0);
    // Once per load.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{line, line}));
  }
}

struct DamagedCase {
  const char *name;
  AudioFileType type;
  double rate;
  std::uint32_t channels;
};

class LoadDamagedAudioFileTest : public ::testing::TestWithParam<DamagedCase> {};

// Thirty bytes overwritten in the middle of a three-second file: the loaders give the audio on
// both sides of the damage, once, and say where it was and how much was lost.
TEST_P(LoadDamagedAudioFileTest, GivesTheAudioAroundTheDamageAndSaysWhatWasLost) {
  const DamagedCase c = GetParam();
  mqtest::TempDir dir;
  const auto path = dir / (std::string("damaged.") + c.name);
  const auto frames = static_cast<std::int64_t>(3 * c.rate);
  std::uint32_t noise = 12345;
  audiotest::writeFile(path, {c.type, c.rate, c.channels}, frames,
                       [&](std::uint32_t channel, std::int64_t f) {
                         noise = noise * 1664525u + 1013904223u;
                         return twoTones(c.rate, channel, f) * 0.6f +
                                static_cast<float>((noise >> 8) / 16777216.0 * 0.4 - 0.2);
                       });
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // Overwrites 30 bytes with 0xff at the middle of the file, which lies inside the encoded
    // audio.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    file.write(std::string(30, '\xff').data(), 30);
  }
  // Where the file's own reader finds the damage and how much it skips.
  std::int64_t read = 0;
  platform::AudioReadGap gap;
  {
    const auto file = platform::AudioFile::openForReading(path);
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), 4096);
    // Counts frames in 4096-frame reads and stops once the reader's position leaves that grid, for
    // example after a short final read.
    for (std::int64_t at = 0; file->framePosition() == at; at += 4096) {
      file->read(*buffer, 4096);
      read += buffer->frameLength();
    }
    // Exactly one gap must be recorded, and no early stop, so reading continues after the damage.
    ASSERT_EQ(file->readGaps().size(), 1u);
    gap = file->readGaps()[0];
    ASSERT_FALSE(file->readStop().has_value());
  }
  EXPECT_GT(read, frames * 9 / 10);
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: skipped %.2f s of damaged data at %.2f s (%s); using the audio around it",
                path.c_str(), static_cast<double>(gap.frameCount) / c.rate,
                static_cast<double>(gap.frame) / c.rate, gap.reason.c_str());
  // The loaders must give the frames the reader delivered, converted to 16 kHz, to within two
  // samples.
  const double expected = static_cast<double>(read) / c.rate * 16000;

  audiotest::LogCapture logs(deduve::Logging::LogLevel::error);
  const auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
  EXPECT_NEAR(static_cast<double>(samples.size()), expected, 2.0);
  const auto buffer = AudioProcessor::loadAudio(path.string());
  EXPECT_NEAR(static_cast<double>(buffer->frameLength()), expected, 2.0);
  // Once per load that met it.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{line, line}));

  // A range that starts inside the damage, in a file that has not met it yet, gives what
  // follows the damage (found again from there, to within a short step).
  const auto middle = gap.frame + gap.frameCount / 2;
  // A fresh load that starts in the middle of the gap must resume after it. The output may miss at
  // most 1024 further source frames, a short step past the gap's end, before decoding is found
  // again.
  const double from = static_cast<double>(middle) / c.rate;
  const auto after = AudioProcessor::loadAudio(
      path.string(), ChannelMode::sumChannels(std::nullopt), from, from + 0.5);
  const double gapEnd = static_cast<double>(gap.frame + gap.frameCount) / c.rate;
  EXPECT_LE(static_cast<double>(after->frameLength()), (from + 0.5 - gapEnd) * 16000 + 2);
  EXPECT_GE(static_cast<double>(after->frameLength()),
            (from + 0.5 - gapEnd - 1024 / c.rate) * 16000 - 2);
  // The third line comes from this ranged load and reports damage starting at the requested start
  // time.
  ASSERT_EQ(logs.lines().size(), 3u);
  char at[64];
  std::snprintf(at, sizeof at, " of damaged data at %.2f s (",
                static_cast<double>(middle) / c.rate);
  EXPECT_NE(logs.lines()[2].find(at), std::string::npos) << logs.lines()[2];
}

// Damage in many places: the first ten stretches a load meets are said one by one, the rest in
// one sum, and the audio around all of them is given.
TEST(LoadAudioFileTest, DamageInManyPlacesIsSaidInTenLinesAndASum) {
  mqtest::TempDir dir;
  const auto path = dir / "damaged.flac";
  // 33 frames of 4096: every other one damaged from the second on, the last one whole.
  const std::int64_t frames = 32 * 4096 + 1000;
  // The same added noise as the other damaged files, so the encoded frames carry real data.
  std::uint32_t noise = 12345;
  audiotest::writeFile(path, {AudioFileType::flac, 16000, 1}, frames,
                       [&](std::uint32_t channel, std::int64_t f) {
                         noise = noise * 1664525u + 1013904223u;
                         return twoTones(16000, channel, f) * 0.6f +
                                static_cast<float>((noise >> 8) / 16777216.0 * 0.4 - 0.2);
                       });
  // Damages 16 of the 33 FLAC frames, each 4096 frames long; the last frame holds only 1000.
  ASSERT_EQ(mqbench::flacframes::damageFrames(path, 1, 2).size(), 16u);

  audiotest::LogCapture logs(deduve::Logging::LogLevel::error);
  const auto buffer = AudioProcessor::loadAudio(path.string());
  // Each damaged frame removes its 4096 frames, so the output is frames - 16 * 4096 long.
  EXPECT_EQ(buffer->frameLength(), frames - 16 * 4096);
  const auto &lines = logs.lines();
  ASSERT_EQ(lines.size(), 11u);
  // Each of the first ten lines reports 4096 / 16000 = 0.26 s lost at (2i + 1) * 4096 / 16000 s,
  // the start of the i-th damaged frame.
  for (std::size_t i = 0; i < 10; ++i) {
    char start[256];
    std::snprintf(start, sizeof start, "%s: skipped 0.26 s of damaged data at %.2f s (flac ",
                  path.c_str(), static_cast<double>((2 * i + 1) * 4096) / 16000);
    EXPECT_EQ(lines[i].rfind(start, 0), 0u) << lines[i];
  }
  // The remaining 16 - 10 = 6 stretches are summed: 6 * 4096 / 16000 = 1.54 s.
  EXPECT_EQ(lines[10], path.string() + ": skipped 6 more stretches of damaged data, 1.54 s in "
                                       "all; using the audio around them");
}

INSTANTIATE_TEST_SUITE_P(Formats, LoadDamagedAudioFileTest,
                         ::testing::Values(DamagedCase{"flac", AudioFileType::flac, 16000, 1},
                                           DamagedCase{"stereo.flac", AudioFileType::flac, 44100,
                                                       2}),
                         [](const auto &info) {
                           // Test names cannot contain dots, so "stereo.flac" becomes stereo_flac.
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

} // namespace
