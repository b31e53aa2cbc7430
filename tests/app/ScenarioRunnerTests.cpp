/*
 * Tests the scenario runner, which drives the dictation application from a text script of timed
 * statements, and the ScenarioScript parser that reads such a script. The fixture writes a small
 * test model and the speech tokenizer into a temp folder, points the runner's environment there,
 * and records its log lines. Tests then check the order of log lines, the HUD lines, the typed
 * text and the final field contents. The parsing tests require each refusal to be a ScenarioError
 * whose message names the file and line. They also check that scenarios and audio must be regular
 * files, that sample rates stay in bounds and that repeated audio files share one read. One test
 * runs the built program with standard output sent to /dev/full.
 */
#include "app/ScenarioRunner.hpp"

#include "tests/DivuvovIze/Audio/AudioTestSupport.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHello = 18435; // " Hello" in the speech vocabulary
constexpr std::size_t kEndOfText = 50256;

class ScenarioRunnerTest : public ::testing::Test {
protected:
  // Set before each test with overwrite 1, so any value inherited from the shell is replaced and
  // every run sees "1".
  void SetUp() override { setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1); }

  // A small English-only model whose decoder always prefers " Hello", with the speech
  // tokenizer beside it.
  fs::path writeModelFolder() const {
    platform::runner::TestModelOptions options;
    // End of text gets 20, below the 30 given to kHello, which is why the dictation test expects
    // the typed text to start with "Hello".
    options.scriptedLogits = {{kHello, 30.0f}, {kEndOfText, 20.0f}};
    const fs::path folder = temp / "model";
    platform::runner::writeTestModels(folder, options);
    // Call at most once per test: copy_file with default options throws when the target file
    // already exists.
    for (const char *file : {"tokenizer.json", "tokenizer_config.json"}) {
      fs::copy_file(mqtest::fixturePath(std::string("tokenizers/speech-en/") + file),
                    folder / file);
    }
    return folder;
  }

  fs::path writeScenario(const std::string &text) const {
    const fs::path path = temp / "scenario.txt";
    // The temporary stream flushes and closes at the end of the statement; every call rewrites the
    // same scenario.txt, which is the name the error messages are checked for.
    std::ofstream(path) << text;
    return path;
  }

  ScenarioRunner::Options optionsFor(const fs::path &scenario) {
    ScenarioRunner::Options options;
    options.scenario = scenario;
    options.modelFolder = writeModelFolder();
    // XDG_DATA_HOME and the home folder both sit under the test's temp folder, so the runner reads
    // and writes nothing outside it.
    options.environment =
        platform::Environment({{"XDG_DATA_HOME", (temp / "data").string()}}, temp.path() / "home");
    // Routes the runner's log into the recorder that log.lines() reads back.
    options.log = log.sink();
    return options;
  }

  mqtest::TempDir temp;
  testing::LogRecorder log;
};

TEST_F(ScenarioRunnerTest, DictatesAWavFileIntoTheFocusedField) {
  // Two seconds at 48 kHz stereo: the capture resamples it to 16 kHz mono.
  audiotest::writeFile(temp / "take.wav", {.sampleRate = 48000, .channelCount = 2}, 96000,
                       audiotest::sine(440, 48000, 0.3));
  // The take's two seconds (96000 frames at 48 kHz) start at 0.6 and end at 2.6, before the keyup
  // at 3.0; the refine at 4.0 comes after the paste.
  const auto options = optionsFor(writeScenario("# one take\n"
                                                "field \"Dear team, \"\n"
                                                "at 0.5 keydown\n"
                                                "at 0.6 audio take.wav\n"
                                                "at 3.0 keyup\n"
                                                "at 4.0 refine\n"));
  const ScenarioRunner::Result result = ScenarioRunner::run(options);

  // The dictation road's log lines, in order (the transcript line names the text).
  const auto lines = log.lines();
  const std::vector<std::string> expectedPrefixes = {
      "[HotkeyMonitor] Started", "[TranscriptionEngine] Model loaded in",
      "[AudioCapture] Recording started", "[TranscriptionEngine] \xE2\x86\x92 \"Hello",
      "[TextInjector] Pasted"};
  // Each search starts at the previous match, so the prefixes must appear in this order;
  // rfind(prefix, 0) == 0 is a starts-with test.
  auto next = lines.begin();
  for (const std::string &prefix : expectedPrefixes) {
    next = std::find_if(next, lines.end(),
                        [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    ASSERT_NE(next, lines.end()) << prefix << " in " << ::testing::PrintToString(lines);
  }
  // Exactly one insertion is expected for the single take.
  ASSERT_EQ(result.typed.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(result.typed[0].rfind("Hello", 0), 0u) << result.typed[0];
  ASSERT_TRUE(result.field.has_value());
  // The field keeps its scripted text and gains the typed text after it.
  EXPECT_EQ(*result.field, "Dear team, " + result.typed[0]);
  // The refine chord within the refine window answers with the rules (no language model here).
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Refined: " + result.typed[0]), lines.end())
      << ::testing::PrintToString(lines);
  // Only presence is checked here; the order of HUD modes is not.
  for (const char *mode : {"HUD: recording", "HUD: transcribing", "HUD: hidden"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), mode), lines.end()) << mode;
  }
}

// The lines of `log` that `keep` accepts, in order.
std::vector<std::string> linesWhere(const std::vector<std::string> &log,
                                    const std::function<bool(const std::string &)> &keep) {
  // copy_if keeps the log's order, so callers can compare against an ordered list.
  std::vector<std::string> kept;
  std::copy_if(log.begin(), log.end(), std::back_inserter(kept), keep);
  return kept;
}

// Keeps the HUD lines plus the load, hotkey and recording lines that together trace what a key
// press did while the model was or was not ready.
bool isHudOrKeyLine(const std::string &line) {
  return line.rfind("HUD: ", 0) == 0 || line.rfind("[TranscriptionEngine] Model loaded", 0) == 0 ||
         line.rfind("[AudioCapture] Hotkey pressed", 0) == 0 ||
         line.rfind("[TranscriptionEngine] Hotkey pressed", 0) == 0 ||
         line.rfind("[AudioCapture] Recording started", 0) == 0;
}

TEST_F(ScenarioRunnerTest, AHeldLoadScriptsTheNotReadyRoad) {
  // The first press at 0.5 comes before the load finishes at 1; the second at 5 comes after it.
  ScenarioRunner::run(optionsFor(writeScenario("at 0.5 keydown\n"
                                               "at 0.6 keyup\n"
                                               "at 1 load-finishes\n"
                                               "at 5 keydown\n"
                                               "at 5.1 keyup\n")));
  std::vector<std::string> road = linesWhere(log.lines(), isHudOrKeyLine);
  for (auto &line : road) {
    // A line without " in " is kept whole, because find returns npos and substr(0, npos) takes
    // everything.
    line = line.substr(0, line.find(" in ")); // the load's time varies
  }
  // The early press yields notReady and then ready; only after the load does a press reach
  // recording.
  EXPECT_EQ(road, (std::vector<std::string>{
                      "[TranscriptionEngine] Hotkey pressed before model ready \xE2\x80\x94 "
                      "Checking for Whisper model\xE2\x80\xA6",
                      "HUD: notReady", "HUD: ready (Right Alt)",
                      "[TranscriptionEngine] Model loaded", "HUD: hidden", "HUD: recording",
                      "[AudioCapture] Recording started", "HUD: hidden"}))
      << ::testing::PrintToString(log.lines());
}

TEST_F(ScenarioRunnerTest, PermissionsAndTheChosenKeyChangeMidRun) {
  // Each press follows a permission change: microphone denied at 1, accessibility denied at 6, and
  // both granted with the key changed to leftOption at 11.
  ScenarioRunner::run(optionsFor(writeScenario("at 0.5 permission microphone denied\n"
                                               "at 1 keydown\n"
                                               "at 1.1 keyup\n"
                                               "at 5 permission microphone granted\n"
                                               "at 5 permission accessibility denied\n"
                                               "at 6 keydown\n"
                                               "at 6.1 keyup\n"
                                               "at 10 permission accessibility granted\n"
                                               "at 10 key leftOption\n"
                                               "at 11 keydown\n"
                                               "at 11.1 keyup\n")));
  const auto hud =
      linesWhere(log.lines(), [](const std::string &line) { return line.rfind("HUD: ", 0) == 0; });
  // Only the press at 11 reaches recording; the two refused presses each show their denial and
  // then hide.
  EXPECT_EQ(hud, (std::vector<std::string>{"HUD: micDenied", "HUD: hidden", "HUD: injectionDenied",
                                           "HUD: hidden", "HUD: recording", "HUD: hidden"}));
}

TEST_F(ScenarioRunnerTest, EachAudioFileIsReadOnceWithinOneBound) {
  audiotest::writeFile(temp / "a.wav", {.sampleRate = 16000, .channelCount = 1}, 800,
                       audiotest::sine(440, 16000, 0.3));
  audiotest::writeFile(temp / "b.wav", {.sampleRate = 16000, .channelCount = 1}, 800,
                       audiotest::sine(220, 16000, 0.3));
  std::string text;
  // 400 lines all name the same file, so they must share one read of 800 samples, which fits the
  // bound of 1000.
  for (int line = 0; line < 400; ++line) {
    text += "at " + std::to_string(line) + " audio a.wav\n";
  }
  const auto script = ScenarioScript::parse(writeScenario(text), /*maxAudioSamples=*/1000);
  ASSERT_EQ(script.statements.size(), 400u);
  for (const auto &statement : script.statements) {
    // Every statement's audio compares equal to the first one's, which shows that the file was
    // read once.
    EXPECT_EQ(statement.audio, script.statements.front().audio);
  }
  try {
    ScenarioScript::parse(writeScenario(text + "at 500 audio b.wav\n"), 1000);
    ADD_FAILURE() << "two files of 800 samples passed a bound of 1000";
  } catch (const ScenarioError &error) {
    EXPECT_NE(std::string(error.what()).find("scenario.txt:401: "), std::string::npos)
        << error.what();
  }
}

TEST_F(ScenarioRunnerTest, TheLanguagesNewLinesAreCheckedAndNameTheLine) {
  // Each text is refused: a huge, negative or NaN time or one past 86400; a second load-finishes;
  // words after refine; an unknown permission or state; an unknown or missing key; and an "at"
  // with no statement.
  for (const std::string text :
       {"at 1e300 keydown\n", "at 86400.5 keyup\n", "at -1 keyup\n", "at nan keyup\n",
        "at 1 load-finishes\nat 2 load-finishes\n", "at 1 refine now\n",
        "at 1 permission camera granted\n", "at 1 permission microphone maybe\n",
        "at 1 key optionSpace\n", "at 1 key\n", "at 1\n"}) {
    try {
      ScenarioScript::parse(writeScenario(text));
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ScenarioError &error) {
      EXPECT_NE(std::string(error.what()).find("scenario.txt:"), std::string::npos) << error.what();
    }
  }
  // 86400 itself is accepted, so the time bound is inclusive.
  const auto script = ScenarioScript::parse(writeScenario("at 86400 keyup\n"));
  EXPECT_EQ(script.statements.at(0).seconds, 86400.0);
}

// A scenario is a regular file within the bound: a device without an end, a folder or a FIFO
// would be read without limit, waited for or taken for an empty run.
TEST_F(ScenarioRunnerTest, OnlyARegularFileIsAScenario) {
  const fs::path fifo = temp / "fifo";
  // mkfifo returns 0 on success; 0600 lets only the owner read and write it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path &path : {fs::path("/dev/zero"), temp.path(), fifo}) {
    try {
      ScenarioScript::parse(path);
      ADD_FAILURE() << "accepted: " << path;
    } catch (const ScenarioError &error) {
      // The message has no line number, since the scenario file itself is refused before any line
      // is read.
      EXPECT_EQ(std::string(error.what()), path.string() + ": the scenario is not a regular file");
    }
  }
}

// A take's audio is a regular file too: opening a FIFO would wait for a writer for ever.
TEST_F(ScenarioRunnerTest, OnlyARegularFileIsATakesAudio) {
  const fs::path fifo = temp / "fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(temp / "folder.wav");
  for (const fs::path &audio : {fifo, temp / "folder.wav", fs::path("/dev/zero")}) {
    try {
      // The audio path is absolute, so it is used as written rather than relative to the scenario.
      ScenarioScript::parse(writeScenario("at 0 audio " + audio.string() + "\n"));
      ADD_FAILURE() << "accepted: " << audio;
    } catch (const ScenarioError &error) {
      // The refusal carries the scenario's ":1: " position and then the audio path.
      EXPECT_EQ(std::string(error.what()), (temp / "scenario.txt").string() +
                                               ":1: " + audio.string() +
                                               ": the audio file is not a regular file");
    }
  }
}

// What a line says must be all of it, and a WAV file must be at a microphone's rate (the
// capture's buffers grow with 16 kHz over the rate: 1 Hz cost half a gigabyte).
TEST_F(ScenarioRunnerTest, TrailingTextAndAnAbsurdSampleRateAreRefused) {
  // A 1 Hz file of 4 samples is well below the 8000 Hz lower bound given in the next test.
  audiotest::writeFile(temp / "slow.wav", {.sampleRate = 1, .channelCount = 1}, 4,
                       audiotest::sine(0.1, 1, 0.3));
  for (const std::string text : {"field \"a\" b\n", "at 1 audio slow.wav\n"}) {
    try {
      ScenarioScript::parse(writeScenario(text));
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ScenarioError &error) {
      EXPECT_NE(std::string(error.what()).find("scenario.txt:1: "), std::string::npos)
          << error.what();
    }
  }
  // The field's text runs from the first quote to the last one on the line, so inner quotes are
  // kept: say "hi".
  EXPECT_EQ(ScenarioScript::parse(writeScenario("field \"say \"hi\"\"\n")).field, "say \"hi\"");
}

// The refusal gives the file's rate and the bounds in whole hertz, as rates are written.
TEST_F(ScenarioRunnerTest, AnAbsurdSampleRateIsSaidInWholeHertz) {
  audiotest::writeFile(temp / "slow.wav", {.sampleRate = 1, .channelCount = 1}, 4,
                       audiotest::sine(0.1, 1, 0.3));
  try {
    ScenarioScript::parse(writeScenario("at 1 audio slow.wav\n"));
    ADD_FAILURE() << "accepted";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(std::string(error.what()),
              (temp / "scenario.txt").string() + ":1: " + (temp / "slow.wav").string() +
                  ": a sample rate of 1 Hz; a microphone's lies between 8000 Hz and 384000 Hz");
  }
}

// The program's own output that standard output does not take (a full disk) is a failure said on
// standard error with its reason, as the tools say it: the help, the version and a scenario's
// lines (said once, at the first line refused).
TEST_F(ScenarioRunnerTest, TheProgramReportsAStandardOutputThatTakesNothing) {
  const fs::path model = writeModelFolder();
  const fs::path scenario = writeScenario("field \"x\"\n");
  const std::pair<std::string, std::string> cases[] = {
      {"--help", "the help"},
      {"--version", "the version"},
      {"--scenario '" + scenario.string() + "' --model-folder '" + model.string() + "'",
       "the scenario's output"}};
  for (const auto &[arguments, what] : cases) {
    SCOPED_TRACE(arguments);
    // The shell first changes to the temp folder, so stderr.txt lands there; HOME and
    // XDG_DATA_HOME keep the program inside it too.
    const std::string line = "cd '" + temp.path().string() + "' && env HOME='" +
                             (temp / "home").string() + "' XDG_DATA_HOME='" +
                             (temp / "data").string() + "' '" + MQ_MURMURQUILL_PROGRAM + "' " +
                             arguments + " >/dev/full 2>stderr.txt";
    const int status = std::system(line.c_str());
    // WIFEXITED rules out an ending by signal before the exit code is checked.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(mqtest::TempDir::read(temp / "stderr.txt"),
              "murmurquill: cannot write " + what +
                  " to standard output: No space left on device\n");
  }
}

TEST_F(ScenarioRunnerTest, MalformedScenariosNameTheLine) {
  // The cases are an unknown statement, a time that is not a number, times that go backwards, a
  // field without quotes and an audio file that does not exist.
  for (const std::string text : {"at 1 jump\n", "at x keydown\n", "at 2 keydown\nat 1 keyup\n",
                                 "field no quotes\n", "at 1 audio missing.wav\n"}) {
    // No model folder is set: each text must be refused while the script is parsed, before any
    // model is needed.
    ScenarioRunner::Options options;
    options.scenario = writeScenario(text);
    options.log = log.sink();
    try {
      ScenarioRunner::run(options);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ScenarioError &error) {
      EXPECT_NE(std::string(error.what()).find("scenario.txt:"), std::string::npos) << error.what();
    }
  }
}

} // namespace
} // namespace murmurquill
