// The transcribe program end to end: a WAV file and a model folder written by make-test-model,
// the tool run as a child process, its outputs in the four formats and its exit codes read back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/support/FlacFrames.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/DivuvovIze/Decoding/SpeechTokenizerFixture.hpp"
#include "tests/support/FirstLine.hpp"
#include "tests/support/RefusingPort.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path &path) { return "'" + path.string() + "'"; }

// Runs `command` in `folder` with HOME pointing inside it (so no user cache is read or written)
// and returns the exit status; standard output and error go to files in the folder.
// `output` is where standard output goes.
int run(const fs::path &folder, const std::string &command,
        const std::string &output = "stdout.txt") {
  const std::string line = "cd " + quoted(folder) + " && env HOME=" + quoted(folder / "home") +
                           " XDG_DATA_HOME=" + quoted(folder / "home/data") +
                           " XDG_DOCUMENTS_DIR=" + quoted(folder / "home/Documents") + " " +
                           command + " >" + output + " 2>stderr.txt";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 16-bit mono PCM at 16 kHz: a 440 Hz tone of `seconds`.
void writeWav(const fs::path &path, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * 16000);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(mqtest::sineValue(440.0, 16000.0, i, 8000))));
  }
}

// Ids of the English-only speech vocabulary of the small fixture tokenizer (its " Hello" follows
// the 256 byte tokens and the four merges before it).
constexpr int kHello = 260;
constexpr int kEndOfText = 50256;
constexpr int kTimeBegin = 50363; // "<|0.00|>"

// Every step of the scripted decoder sees the same logits; the timestamp rules turn them into
// one window of known tokens: "<|0.00|>" wins outright (and so is predicted for, and kept at, the
// prompt's timestamp position and then sampled once more, closing an empty pair), text follows a
// closed pair (" Hello" above end of text), then the five timestamps just below "<|2.00|>" make
// the timestamps together more probable than text, "<|2.00|>" is the best of them, and once a
// timestamp follows text, end of text beats every timestamp still allowed.
std::string scriptedModelArguments() {
  std::string arguments = " --script-logit " + std::to_string(kTimeBegin) + "=40" +
                          " --script-logit " + std::to_string(kHello) + "=31" + " --script-logit " +
                          std::to_string(kEndOfText) + "=30.5" + " --script-logit " +
                          std::to_string(kTimeBegin + 100) + "=30";
  for (int step = 95; step < 100; ++step) {
    arguments += " --script-logit " + std::to_string(kTimeBegin + step) + "=29.5";
  }
  return arguments;
}

class TranscribeTool : public testing::Test {
protected:
  // The audio and an empty home; the model only for the tests that transcribe (ctest runs each
  // test in a process of its own, and making a model costs seconds).
  static void SetUpTestSuite() {
    folder_ = new mqtest::TempDir;
    writeWav(folder_->path() / "take.wav", 2.0);
    fs::create_directories(folder_->path() / "home");
  }
  static void makeModel() {
    const fs::path model = folder_->path() / "model";
    if (fs::exists(model / "TextDecoder.mlmodelc")) {
      return;
    }
    ASSERT_EQ(run(folder_->path(),
                  quoted(MQ_MAKE_TEST_MODEL_TOOL) + " " + quoted(model) + scriptedModelArguments()),
              0);
    mqtest::writeSpeechTokenizer(model, mqtest::SpeechVocabulary::englishOnly);
  }
  static void TearDownTestSuite() { delete folder_; }

  static const fs::path &folder() { return folder_->path(); }
  static int transcribe(const std::string &arguments, const std::string &output = "stdout.txt") {
    return run(folder(), quoted(MQ_TRANSCRIBE_TOOL) + " " + arguments, output);
  }
  static std::string read(const std::string &name) {
    return mqtest::TempDir::read(folder() / name);
  }

  static mqtest::TempDir *folder_;
};
mqtest::TempDir *TranscribeTool::folder_ = nullptr;

struct FormatCase {
  std::string format;
  std::string file;     // written to the output folder; empty for standard output
  std::string expected; // the whole output
};
void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.format; }

class TranscribeToolFormats : public TranscribeTool,
                              public testing::WithParamInterface<FormatCase> {};

TEST_P(TranscribeToolFormats, WritesTheKnownTranscription) {
  const FormatCase &c = GetParam();
  makeModel();
  const std::string outputs = "out-" + c.format;
  ASSERT_EQ(
      transcribe("take.wav --model-folder model --format " + c.format + " --output-dir " + outputs),
      0)
      << read("stderr.txt");
  if (c.file.empty()) {
    EXPECT_EQ(read("stdout.txt"), c.expected);
    EXPECT_FALSE(fs::exists(folder() / outputs)) << "text goes to standard output only";
    return;
  }
  EXPECT_EQ(read(outputs + "/" + c.file), c.expected);
  // The path, as the folder was given: not a URL.
  EXPECT_EQ(read("stderr.txt"), "Wrote " + outputs + "/" + c.file + " from take.wav\n");
}

INSTANTIATE_TEST_SUITE_P(AllFour, TranscribeToolFormats,
                         testing::Values(FormatCase{"text", "", "Hello\n"},
                                         FormatCase{"srt", "take.srt",
                                                    "1\n00:00:00,000 --> 00:00:00,000\n\n\n"
                                                    "2\n00:00:00,000 --> 00:00:02,000\n Hello\n\n"},
                                         FormatCase{"vtt", "take.vtt",
                                                    "WEBVTT\n\n00:00.000 --> 00:00.000\n\n\n"
                                                    "00:00.000 --> 00:02.000\n Hello\n\n"}),
                         [](const testing::TestParamInfo<FormatCase> &info) {
                           return info.param.format;
                         });

TEST_F(TranscribeTool, JsonHoldsTheSegmentsTokensAndLanguage) {
  makeModel();
  ASSERT_EQ(transcribe("take.wav --model-folder model --format json --output-dir out-json"), 0)
      << read("stderr.txt");
  const auto json = nlohmann::json::parse(read("out-json/take.json"));
  EXPECT_EQ(json.at("text"), "Hello");
  EXPECT_EQ(json.at("language"), "en");
  const auto &segments = json.at("segments");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].at("text"), " Hello");
  EXPECT_EQ(segments[1].at("start"), 0.0);
  EXPECT_EQ(segments[1].at("end"), 2.0);
  EXPECT_EQ(segments[1].at("tokens"), nlohmann::json({kTimeBegin, kHello, kTimeBegin + 100}));
  EXPECT_GT(json.at("timings").at("inputAudioSeconds"), 1.99);
}

struct FailureCase {
  std::string name;
  std::string arguments;
  int status;
  std::string message; // the start of the one line on standard error
};
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class TranscribeToolFailures : public TranscribeTool,
                               public testing::WithParamInterface<FailureCase> {};

TEST_P(TranscribeToolFailures, ExitWithTheirCodeAndOneLine) {
  const FailureCase &c = GetParam();
  EXPECT_EQ(transcribe(c.arguments), c.status);
  const std::string error = read("stderr.txt");
  EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  EXPECT_EQ(read("stdout.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, TranscribeToolFailures,
    testing::Values(
        FailureCase{"NoFile", "--model-folder model", 2, "usage: transcribe FILE..."},
        FailureCase{"UnknownFormat", "take.wav --model-folder model --format doc", 2,
                    "usage: transcribe FILE..."},
        FailureCase{"FolderAndName", "take.wav --model-folder model --model tiny", 2,
                    "usage: transcribe FILE..."},
        FailureCase{"MissingFile", "missing.wav --model-folder model", 3,
                    "transcribe: missing.wav: no such file\n"},
        FailureCase{"MissingModelFolder", "take.wav --model-folder nowhere", 4,
                    "transcribe: nowhere: no such model folder\n"},
        FailureCase{"FolderWithoutModels", "take.wav --model-folder home", 4,
                    "transcribe: cannot load the model: Model file not found at "},
        FailureCase{"FolderAsInput", "home --model-folder model", 3,
                    "transcribe: home: is a directory, not an audio file\n"},
        // Paths the system cannot even inspect: one line, not an abort.
        FailureCase{"InputNameTooLong", std::string(300, 'n') + ".wav --model-folder model", 3,
                    "transcribe: " + std::string(300, 'n') + ".wav: File name too long\n"},
        FailureCase{"ModelFolderNameTooLong", "take.wav --model-folder " + std::string(300, 'm'), 4,
                    "transcribe: " + std::string(300, 'm') + ": File name too long\n"},
        // An output folder that cannot take the outputs is found before the model is even
        // looked for (there is none here), not after each file is transcribed.
        FailureCase{"OutputDirIsAFile",
                    "take.wav --model-folder model --format json --output-dir take.wav", 3,
                    "transcribe: --output-dir take.wav: not a folder\n"},
        FailureCase{"OutputDirUnderAFile",
                    "take.wav --model-folder model --format srt --output-dir take.wav/out", 3,
                    "transcribe: --output-dir take.wav/out: cannot be made: Not a directory\n"},
        FailureCase{"OutputDirEmpty", "take.wav --model-folder model --format vtt --output-dir ''",
                    3, "transcribe: --output-dir : an empty path is not a folder\n"},
        FailureCase{"UnknownLanguage", "take.wav --model-folder model --language xx", 2,
                    "usage: transcribe FILE..."},
        FailureCase{"UnknownOption", "take.wav --model-folder model --modle x", 2,
                    "usage: transcribe FILE..."}),
    [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(TranscribeTool, AnUnknownLanguageNamesTheKnownCodes) {
  EXPECT_EQ(transcribe("take.wav --model-folder model --language english"), 2);
  const std::string error = read("stderr.txt");
  EXPECT_NE(error.find("transcribe: --language english: not a known language code; known codes: "),
            std::string::npos)
      << error;
  for (const char *code : {"de", "en", "fr", "yue"}) {
    EXPECT_NE(error.find(std::string(" ") + code + ","), std::string::npos) << code;
  }
}

// Inputs whose names meet, in the extension or in a folder: each gets its own output, named in
// the message, and none overwrites another.
TEST_F(TranscribeTool, InputsWithTheSameNameGetOutputsOfTheirOwn) {
  makeModel();
  fs::create_directories(folder() / "d");
  for (const char *copy : {"x.wav", "x.audio", "d/x.wav"}) {
    fs::copy_file(folder() / "take.wav", folder() / copy, fs::copy_options::overwrite_existing);
  }
  ASSERT_EQ(transcribe("x.wav x.audio d/x.wav --model-folder model --format json --output-dir "
                       "same-names"),
            0)
      << read("stderr.txt");
  for (const char *output : {"x.wav.json", "x.audio.json", "x.wav-2.json"}) {
    EXPECT_EQ(nlohmann::json::parse(read(std::string("same-names/") + output)).at("text"), "Hello")
        << output;
  }
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder() / "same-names"), fs::directory_iterator()), 3);
  const std::string error = read("stderr.txt");
  for (const char *line :
       {"x.wav.json from x.wav\n", "x.audio.json from x.audio\n", "x.wav-2.json from d/x.wav\n"}) {
    EXPECT_NE(error.find(line), std::string::npos) << error;
  }
}

// The help's example of numbered outputs names the files the tool writes for them.
TEST_F(TranscribeTool, HelpNamesTheOutputsOfInputsOfTheSameName) {
  makeModel();
  fs::create_directories(folder() / "e");
  fs::copy_file(folder() / "take.wav", folder() / "x.wav", fs::copy_options::overwrite_existing);
  fs::copy_file(folder() / "take.wav", folder() / "e/x.wav", fs::copy_options::overwrite_existing);
  ASSERT_EQ(transcribe("x.wav e/x.wav --model-folder model --format json --output-dir numbered"), 0)
      << read("stderr.txt");
  std::vector<std::string> written;
  for (const auto &entry : fs::directory_iterator(folder() / "numbered")) {
    written.push_back(entry.path().filename().string());
  }
  // The first input's output, then the numbered one.
  std::sort(written.begin(), written.end(),
            [](const auto &a, const auto &b) { return a.size() < b.size(); });
  ASSERT_EQ(written.size(), 2u);
  ASSERT_EQ(transcribe("--help"), 0);
  const std::string help = read("stdout.txt");
  EXPECT_NE(help.find("(" + written[0] + ", " + written[1] + ")"), std::string::npos) << help;
}

// Makes a FLAC's header say nothing of its length, as a stream that could not seek back to its
// header writes it: the total sample count of STREAMINFO (the low 36 bits of the eight bytes
// from its 18th) of 0 means unknown.
void forgetFlacLength(const fs::path &path) {
  std::fstream flac(path, std::ios::in | std::ios::out | std::ios::binary);
  char count[8];
  flac.seekg(18);
  flac.read(count, 8);
  count[3] = static_cast<char>(count[3] & 0xF0);
  std::fill(count + 4, count + 8, '\0');
  flac.seekp(18);
  flac.write(count, 8);
}

// A FLAC file written by a stream that could not seek back to its header says nothing of its
// length; the bar (drawn only on a terminal) still moves with the segments found, against the
// frames counted: the segment ending at 2 s of 3 is 67%.
TEST_F(TranscribeTool, TheBarMovesForAFileWhoseHeaderGivesNoLength) {
  makeModel();
  {
    auto file = platform::AudioFile::createForWriting(folder() / "stream.flac",
                                                      {platform::AudioFileType::flac, 16000, 1});
    auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), 48000);
    for (std::uint32_t i = 0; i < 48000; ++i) {
      buffer->floatChannelData(0)[i] = static_cast<float>(mqtest::sineValue(440.0, 16000.0, i));
    }
    buffer->setFrameLength(48000);
    file->write(*buffer);
    file->close();
  }
  forgetFlacLength(folder() / "stream.flac");

  // `script` gives the tool a terminal, where the bar is drawn.
  ASSERT_EQ(run(folder(),
                "script -qec \"" + std::string(MQ_TRANSCRIBE_TOOL) +
                    " stream.flac --model-folder model\" /dev/null",
                "terminal.txt"),
            0)
      << read("terminal.txt");
  const std::string terminal = read("terminal.txt");
  EXPECT_NE(terminal.find("stream.flac [" + std::string(20, '#') + std::string(10, ' ') + "]  67%"),
            std::string::npos)
      << terminal;
  EXPECT_NE(terminal.find("Hello"), std::string::npos) << terminal;
}

// Three seconds of 16 kHz FLAC, a tone under noise (so the file is not mostly header).
void writeNoisyFlac(const fs::path &path, std::uint32_t frames = 48000) {
  auto file =
      platform::AudioFile::createForWriting(path, {platform::AudioFileType::flac, 16000, 1});
  auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), frames);
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    buffer->floatChannelData(0)[i] = static_cast<float>(mqtest::sineValue(440.0, 16000.0, i, 0.4) +
                                                        (noise >> 8) / 16777216.0 * 0.4 - 0.2);
  }
  buffer->setFrameLength(frames);
  file->write(*buffer);
  file->close();
}

// Reads `path` to its end with the tool's own reader, which finds its damage as the tool does.
std::unique_ptr<platform::AudioFile> readThrough(const fs::path &path) {
  auto file = platform::AudioFile::openForReading(path);
  auto buffer = platform::PcmBuffer::make(file->processingFormat(), 4096);
  for (std::int64_t at = 0; file->framePosition() == at; at += 4096) {
    file->read(*buffer, 4096);
  }
  return file;
}

std::string seconds(std::int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / 16000);
  return text;
}

// An interrupted download: the first half of a FLAC of three seconds, with or without its
// header's length. Answers the note the tool gives on where its data stops decoding.
std::string writeCutFlac(const fs::path &path, bool lengthKnown) {
  writeNoisyFlac(path);
  if (!lengthKnown) {
    forgetFlacLength(path);
  }
  fs::resize_file(path, fs::file_size(path) / 2);
  const auto file = readThrough(path);
  EXPECT_TRUE(file->readStop().has_value());
  const std::string missing =
      lengthKnown ? ", " + seconds(48000 - file->framePosition()) + " short of its declared length"
                  : "";
  return "reading stopped at " + seconds(file->framePosition()) + " (flac decoder lost sync)" +
         missing + "; transcribed what was read";
}

// What decodes of a cut-off file is transcribed, and standard error says where reading stopped
// and, when the header gives the file's length, how much is missing.
TEST_F(TranscribeTool, ACutOffFileIsTranscribedUpToTheCut) {
  makeModel();
  for (const bool lengthKnown : {true, false}) {
    SCOPED_TRACE(lengthKnown);
    const std::string note = writeCutFlac(folder() / "cut.flac", lengthKnown);
    ASSERT_EQ(transcribe("cut.flac --model-folder model"), 0) << read("stderr.txt");
    EXPECT_EQ(read("stdout.txt"), "Hello\n");
    EXPECT_EQ(read("stderr.txt"), "transcribe: cut.flac: " + note + "\n");
  }
}

// A WAV cut off part way reads to its end without a fault; its header says how much is missing.
TEST_F(TranscribeTool, ACutOffWavSaysHowMuchOfItIsMissing) {
  makeModel();
  writeWav(folder() / "cut.wav", 2.0);
  fs::resize_file(folder() / "cut.wav", 44 + 24000 * 2); // 1.5 s of the 2 s its header declares
  ASSERT_EQ(transcribe("cut.wav --model-folder model"), 0) << read("stderr.txt");
  EXPECT_EQ(read("stderr.txt"), "transcribe: cut.wav: reading stopped at 1.50 s (the file ends "
                                "before the length it declares), 0.50 s short of its declared "
                                "length; transcribed what was read\n");
}

// Thirty bytes overwritten in the middle: the audio on both sides of the damage is transcribed,
// standard error says where the damage was and how much it cost, and the JSON counts the audio
// that was read.
TEST_F(TranscribeTool, ADamagedFileIsTranscribedAroundTheDamage) {
  makeModel();
  const auto path = folder() / "damaged.flac";
  writeNoisyFlac(path);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
    file.write(std::string(30, '\xff').data(), 30);
  }
  const auto file = readThrough(path);
  ASSERT_EQ(file->readGaps().size(), 1u);
  const auto gap = file->readGaps()[0];
  ASSERT_EQ(transcribe("damaged.flac --model-folder model --format json --output-dir out"), 0)
      << read("stderr.txt");
  EXPECT_EQ(read("stderr.txt"), "transcribe: damaged.flac: skipped " + seconds(gap.frameCount) +
                                    " of damaged data at " + seconds(gap.frame) +
                                    " (flac decoder lost sync); transcribed the rest\n"
                                    "Wrote out/damaged.json from damaged.flac\n");
  const auto json = nlohmann::json::parse(read("out/damaged.json"));
  EXPECT_NEAR(json.at("timings").at("inputAudioSeconds").get<double>(),
              static_cast<double>(48000 - gap.frameCount) / 16000, 0.001);
}

// Damage in many places: the first ten stretches are said one by one and the rest in one sum,
// and all the audio around them is transcribed.
TEST_F(TranscribeTool, DamageInManyPlacesIsSaidInTenNotesAndASum) {
  makeModel();
  const auto path = folder() / "damaged.flac";
  // 33 frames of 4096: every other one damaged from the second on, the last one whole.
  writeNoisyFlac(path, 32 * 4096 + 1000);
  ASSERT_GE(mqbench::flacframes::damageFrames(path, 1, 2).size(), 13u);
  const auto file = readThrough(path);
  const auto &gaps = file->readGaps();
  ASSERT_GE(gaps.size(), 13u);
  std::string expected;
  std::int64_t restFrames = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i < 10) {
      expected += "transcribe: damaged.flac: skipped " + seconds(gaps[i].frameCount) +
                  " of damaged data at " + seconds(gaps[i].frame) + " (" + gaps[i].reason +
                  "); transcribed the rest\n";
    } else {
      restFrames += gaps[i].frameCount;
    }
  }
  expected += "transcribe: damaged.flac: skipped " + std::to_string(gaps.size() - 10) +
              " more stretches of damaged data, " + seconds(restFrames) +
              " in all; transcribed the rest\n";
  ASSERT_EQ(transcribe("damaged.flac --model-folder model"), 0) << read("stderr.txt");
  EXPECT_EQ(read("stderr.txt"), expected);
}

// A transcript standard output does not take (a full disk) is a failure, not a silent loss.
TEST_F(TranscribeTool, TextThatCannotBePrintedFails) {
  makeModel();
  EXPECT_EQ(transcribe("take.wav --model-folder model", "/dev/full"), 5);
  EXPECT_EQ(read("stderr.txt"), "transcribe: take.wav: cannot write the text to standard output: "
                                "No space left on device\n");
}

// Once standard output refuses the text, the reason is said where it happened and the inputs
// after it are not transcribed: a failed stream takes nothing more, and would only give
// "Input/output error" for each of them.
TEST_F(TranscribeTool, TranscribingStopsAtTheFirstTextThatCannotBePrinted) {
  makeModel();
  fs::copy_file(folder() / "take.wav", folder() / "again.wav",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(transcribe("take.wav again.wav --model-folder model", "/dev/full"), 5);
  EXPECT_EQ(read("stderr.txt"),
            "transcribe: take.wav: cannot write the text to standard output: No space left on "
            "device\n"
            "transcribe: again.wav: not transcribed: standard output takes nothing more\n");
}

// Runs `command` in `folder` as run() does, with standard output a pipe nobody reads any more
// (`transcribe … | head -c 10` once head has what it wanted), and SIGPIPE as a shell leaves it.
// Returns the shell's exit status: 128 + 13 when the command died of the signal.
int runIntoClosedPipe(const fs::path &folder, const std::string &command) {
  int ends[2];
  if (pipe(ends) != 0) {
    return -1;
  }
  close(ends[0]);
  const std::string line = "cd " + quoted(folder) + " && env HOME=" + quoted(folder / "home") +
                           " XDG_DATA_HOME=" + quoted(folder / "home/data") + " " + command +
                           " 2>stderr.txt";
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(ends[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reader that stops early ends the run quietly, with the status of text not printed, never by
// the signal; results going to files are written whole, as standard output is not theirs.
TEST_F(TranscribeTool, AReaderThatStopsEarlyEndsTheRunQuietly) {
  makeModel();
  fs::copy_file(folder() / "take.wav", folder() / "again.wav",
                fs::copy_options::overwrite_existing);
  const std::string tool = quoted(MQ_TRANSCRIBE_TOOL) + " take.wav again.wav --model-folder model";
  EXPECT_EQ(runIntoClosedPipe(folder(), tool), 5);
  EXPECT_EQ(read("stderr.txt"), "");

  fs::remove_all(folder() / "piped");
  EXPECT_EQ(runIntoClosedPipe(folder(), tool + " --format json --output-dir piped"), 0);
  EXPECT_EQ(read("stderr.txt"), "Wrote piped/take.json from take.wav\n"
                                "Wrote piped/again.json from again.wav\n");
  EXPECT_TRUE(nlohmann::json::parse(read("piped/again.json")).contains("timings"));
}

// The text format prints; an output folder given with it is said to be unused, not ignored in
// silence, and is not made.
TEST_F(TranscribeTool, AnOutputFolderWithTheTextFormatIsSaidToBeUnused) {
  makeModel();
  ASSERT_EQ(transcribe("take.wav --model-folder model --output-dir unused"), 0)
      << read("stderr.txt");
  EXPECT_EQ(read("stdout.txt"), "Hello\n");
  EXPECT_EQ(read("stderr.txt"), "transcribe: --output-dir unused: not used: the text format "
                                "prints to standard output (only json, srt and vtt are written "
                                "to files)\n");
  EXPECT_FALSE(fs::exists(folder() / "unused"));
}

// Every status the tool can end with is in its help, 1 (the help itself not printed) too.
TEST_F(TranscribeTool, TheHelpGivesEveryExitStatus) {
  ASSERT_EQ(transcribe("--help"), 0);
  const std::string help = read("stdout.txt");
  for (const char *status : {"0 done", "1 the help could not be printed", "2 wrong command line",
                             "\n3 an input", "4 a model", "5 an input"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status << " in " << help;
  }
}

// A model asked for by name from a hub that cannot be reached: the model cannot be had.
using mqtest::firstLine;

// A checkpoint that another import is putting beside it is waited for, and the user is told so
// on standard error as import-checkpoint tells it, whatever the log level.
TEST_F(TranscribeTool, SaysItWaitsForAnotherImportOfTheCheckpoint) {
  mqtest::TempDir temp;
  ASSERT_EQ(run(temp.path(), quoted(MQ_MAKE_TEST_MODEL_TOOL) + " checkpoint --layout checkpoint" +
                                 scriptedModelArguments()),
            0);
  mqtest::writeSpeechTokenizer(temp / "checkpoint", mqtest::SpeechVocabulary::englishOnly);
  fs::copy_file(folder() / "take.wav", temp / "take.wav");
  const fs::path lock = temp / "checkpoint.imported.import-lock";
  const int held = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  const std::string command =
      "cd " + quoted(temp.path()) + " && env HOME=" + quoted(temp / "home") + " " +
      quoted(MQ_TRANSCRIBE_TOOL) + " --model-folder checkpoint take.wav 2>&1 >stdout.txt";
  FILE *said = ::popen(command.c_str(), "r");
  ASSERT_NE(said, nullptr);
  const std::string first = firstLine(said);
  char line[4096];
  EXPECT_EQ(first, "transcribe: another import into checkpoint.imported is under way; waiting for "
                   "it to finish\n");
  ::close(held);
  std::string rest;
  while (std::fgets(line, sizeof line, said) != nullptr) {
    rest += line;
  }
  const int status = ::pclose(said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first << rest;
  EXPECT_EQ(mqtest::TempDir::read(temp / "stdout.txt"), "Hello\n");
}

TEST_F(TranscribeTool, UnreachableHubIsAMissingModel) {
  const mqtest::RefusingPort hub;
  EXPECT_EQ(transcribe("take.wav --model tiny --model-repo owner/models --endpoint " + hub.url()),
            4);
  const std::string error = read("stderr.txt");
  EXPECT_EQ(error.rfind("transcribe: cannot load the model: Model not found. Please check the "
                        "model or repo name and try again. Error: ",
                        0),
            0u)
      << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  // The cause, and the hub that was asked, so a mistyped endpoint is not taken for a wrong name.
  EXPECT_NE(error.find("connect"), std::string::npos) << error;
  EXPECT_NE(error.find(" Hub endpoint: " + hub.url() + "\n"), std::string::npos) << error;
}

} // namespace
