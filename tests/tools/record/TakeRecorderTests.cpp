// The take recorder through the in-memory input: a real audio thread plays scripted takes.
// Tests wait for deliveries, never on wall time; a deadline already passed stands for a device
// that went quiet.

#include "tools/record/TakeRecorder.hpp"

#include "platform/audio/AudioFile.hpp"
#include "tests/support/HangingStopAudioInput.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/record/TakeInterrupts.hpp"
#include "tools/record/TakeWriter.hpp"

#include "platform/audio/InMemoryAudioInput.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using murmurquill::TakeEnding;
using murmurquill::TakeInterrupts;
using murmurquill::TakeRecorder;
using platform::InMemoryAudioInput;

constexpr std::uint32_t kMic = 4;
const auto kNever = std::chrono::steady_clock::time_point::max();

// A 16 kHz microphone playing `samples` ramp samples, in buffers of 100 frames.
std::shared_ptr<InMemoryAudioInput> microphone(std::size_t samples) {
  auto input = std::make_shared<InMemoryAudioInput>();
  input->setDevices({{kMic, "Microphone", 1, 16000}});
  std::vector<float> take(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    take[i] = static_cast<float>(i % 1000) / 1000.0f;
  }
  input->setTake(kMic, {take});
  return input;
}

TEST(TakeRecorderTest, ATakeEndsAtItsLength) {
  auto input = microphone(16000);
  TakeRecorder recorder(input, 4000);
  std::size_t levels = 0;
  recorder.start(std::nullopt, [&](const std::vector<float> &) { ++levels; });
  EXPECT_EQ(recorder.waitForEnd(kNever), TakeEnding::complete);
  ASSERT_TRUE(recorder.stop(std::chrono::hours(1)));
  const auto take = recorder.samples();
  ASSERT_EQ(take.size(), 4000u);
  EXPECT_FLOAT_EQ(take[1999], 0.999f);
  EXPECT_GE(levels, 1u);
}

// Control-C: the wait ends at once and what arrived until then is the take.
TEST(TakeRecorderTest, AnInterruptKeepsWhatWasRecorded) {
  auto input = microphone(16000);
  input->setDeliveryLimit(5);
  TakeRecorder recorder(input, 16000);
  recorder.start(std::nullopt, nullptr);
  ASSERT_TRUE(input->waitForBuffers(5));
  recorder.interrupt();
  EXPECT_EQ(recorder.waitForEnd(kNever), TakeEnding::interrupted);
  ASSERT_TRUE(recorder.stop(std::chrono::hours(1)));
  const auto take = recorder.samples();
  EXPECT_GT(take.size(), 0u);
  EXPECT_LT(take.size(), 16000u);
  EXPECT_FLOAT_EQ(take[999], 0.999f);
}

TEST(TakeRecorderTest, ADeviceThatGoesQuietEndsTheTakeAsStalled) {
  auto input = microphone(3000);
  TakeRecorder recorder(input, 16000);
  recorder.start(std::nullopt, nullptr);
  ASSERT_FALSE(input->waitForBuffers(1000)) << "the take is played out";
  EXPECT_EQ(recorder.waitForEnd(std::chrono::steady_clock::now()), TakeEnding::stalled);
  ASSERT_TRUE(recorder.stop(std::chrono::hours(1)));
  EXPECT_EQ(recorder.samples().size(), 3000u);
}

// The stop gives up on a device that does not answer, and the take is still there to keep.
TEST(TakeRecorderTest, AStopThatHangsIsBoundedAndTheTakeStaysReadable) {
  auto inner = microphone(3000);
  auto input = std::make_shared<mqtest::HangingStopAudioInput>(inner);
  {
    TakeRecorder recorder(input, 16000);
    recorder.start(std::nullopt, nullptr);
    ASSERT_FALSE(inner->waitForBuffers(1000));
    EXPECT_EQ(recorder.waitForEnd(std::chrono::steady_clock::now()), TakeEnding::stalled);
    EXPECT_FALSE(recorder.stop(std::chrono::seconds(0)));
    input->waitForStops(1);
    EXPECT_EQ(recorder.samples().size(), 3000u);
    // The server answers at last; the recorder waits for that stop before it goes.
    input->releaseAndWait();
  }
}

// Control-C at each point of a take, as the signal thread hands it over: before the program sets
// out to record and once the take is written it quits; while the device is awaited it ends the
// program as a stop before any audio; during a take the first stops it and any later one never
// costs it.
struct InterruptCase {
  std::string name;
  std::string events; // A: a take is awaited, S: it starts, C: Control-C, W: it is written
  std::vector<TakeInterrupts::Response> responses;
};
void PrintTo(const InterruptCase &c, std::ostream *out) { *out << c.name; }

class TakeInterruptsTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(TakeInterruptsTest, AnswerControlCAsThePointOfTheTakeAllows) {
  using R = TakeInterrupts::Response;
  const InterruptCase &c = GetParam();
  TakeInterrupts interrupts;
  std::shared_ptr<TakeRecorder> recorder;
  std::vector<R> responses;
  for (const char event : c.events) {
    if (event == 'A') {
      interrupts.takeAwaited();
    } else if (event == 'S') {
      recorder = std::make_shared<TakeRecorder>(microphone(1600), 1600);
      interrupts.takeStarted(recorder);
    } else if (event == 'W') {
      interrupts.takeWritten();
    } else {
      responses.push_back(interrupts.interrupt());
    }
  }
  EXPECT_EQ(responses, c.responses);
  if (recorder) {
    EXPECT_EQ(recorder->waitForEnd(std::chrono::steady_clock::time_point::min()),
              c.responses.empty() || c.responses.front() != R::stopTake ? TakeEnding::stalled
                                                                        : TakeEnding::interrupted);
  }
}

using Response = TakeInterrupts::Response;
INSTANTIATE_TEST_SUITE_P(
    Points, TakeInterruptsTest,
    testing::Values(
        InterruptCase{"BeforeATake", "C", {Response::quit}},
        InterruptCase{"WhileTheDeviceIsAwaited", "AC", {Response::endEarly}},
        InterruptCase{"AwaitedThenWritten", "ASCWC", {Response::stopTake, Response::quit}},
        InterruptCase{"OnceDuringATake", "SC", {Response::stopTake}},
        // The second comes while the take is stopped or written: it is kept all the same.
        InterruptCase{"AgainWhileTheTakeIsKept",
                      "SCCC",
                      {Response::stopTake, Response::keepTake, Response::keepTake}},
        InterruptCase{"AfterTheTakeIsWritten", "SCWC", {Response::stopTake, Response::quit}},
        InterruptCase{"DuringTheNextTake", "SCWSC", {Response::stopTake, Response::stopTake}}),
    [](const testing::TestParamInfo<InterruptCase> &info) { return info.param.name; });

// Control-C pressed again while a device slow to stop is waited for: the take is still stopped
// within the bound and written whole.
TEST(TakeInterruptsTest, ControlCWhileAHangingStopIsWaitedForStillKeepsTheTake) {
  auto inner = microphone(3000);
  auto input = std::make_shared<mqtest::HangingStopAudioInput>(inner);
  mqtest::TempDir folder;
  {
    const auto recorder = std::make_shared<TakeRecorder>(input, 16000);
    TakeInterrupts interrupts;
    interrupts.takeStarted(recorder);
    recorder->start(std::nullopt, nullptr);
    ASSERT_FALSE(inner->waitForBuffers(1000));
    EXPECT_EQ(interrupts.interrupt(), TakeInterrupts::Response::stopTake);
    EXPECT_EQ(recorder->waitForEnd(kNever), TakeEnding::interrupted);
    EXPECT_FALSE(recorder->stop(std::chrono::seconds(0)));
    input->waitForStops(1);
    EXPECT_EQ(interrupts.interrupt(), TakeInterrupts::Response::keepTake);
    const auto written = murmurquill::writeTake(folder / "take.wav", recorder->samples(), {});
    EXPECT_EQ(written.path, folder / "take.wav");
    EXPECT_EQ(platform::AudioFile::openForReading(folder / "take.wav")->length(), 3000);
    interrupts.takeWritten();
    EXPECT_EQ(interrupts.interrupt(), TakeInterrupts::Response::quit);
    input->releaseAndWait();
  }
}

// A take is written somewhere whatever became of the output during it, and every place that
// refused it is named.
struct WriteCase {
  std::string name;
  std::function<void(const fs::path &folder)> spoil; // what became of the output
  std::string writtenTo;                             // relative to the folder; empty: nowhere
  std::size_t refusals;
};
void PrintTo(const WriteCase &c, std::ostream *out) { *out << c.name; }

class TakeWriterTest : public testing::TestWithParam<WriteCase> {};

TEST_P(TakeWriterTest, WritesTheTakeSomewhereAndSaysWhere) {
  const WriteCase &c = GetParam();
  mqtest::TempDir folder;
  fs::create_directories(folder / "takes");
  fs::create_directories(folder / "spare");
  c.spoil(folder.path());
  const std::vector<float> samples(800, 0.25f);
  const auto written = murmurquill::writeTake(folder / "takes/take.wav", samples,
                                              c.writtenTo.empty() ? fs::path() : folder / "spare");
  EXPECT_EQ(written.refusals.size(), c.refusals);
  if (c.writtenTo.empty()) {
    EXPECT_TRUE(written.path.empty());
    return;
  }
  const fs::path expected =
      folder /
      (c.writtenTo == "spare" ? "spare/take-" + std::to_string(::getpid()) + ".wav" : c.writtenTo);
  EXPECT_EQ(written.path, expected);
  EXPECT_EQ(platform::AudioFile::openForReading(written.path)->length(), 800);
  for (const auto &entry : fs::recursive_directory_iterator(folder.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, TakeWriterTest,
    testing::Values(WriteCase{"AsAsked", [](const fs::path &) {}, "takes/take.wav", 0},
                    WriteCase{"OutputBecameAFolder",
                              [](const fs::path &f) {
                                fs::create_directories(f / "takes/take.wav/inside");
                              },
                              "takes/take-2.wav", 1},
                    WriteCase{"NumberedNamesAreNotOverwritten",
                              [](const fs::path &f) {
                                fs::create_directories(f / "takes/take.wav/inside");
                                std::ofstream(f / "takes/take-2.wav") << "someone's";
                              },
                              "takes/take-3.wav", 1},
                    WriteCase{"ItsFolderWent",
                              [](const fs::path &f) { fs::remove_all(f / "takes"); }, "spare", 2},
                    WriteCase{"NowhereTakesIt",
                              [](const fs::path &f) {
                                fs::remove_all(f / "takes");
                                fs::remove_all(f / "spare");
                              },
                              "", 2}),
    [](const testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

} // namespace
