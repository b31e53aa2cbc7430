// A whole take of the record program through the in-memory input: what it shows while it runs,
// and what Control-C before any audio leaves behind.

#include "tools/record/TakeSession.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/InMemoryAudioInput.hpp"
#include "tests/support/ForwardingAudioEngine.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/record/TakeInterrupts.hpp"
#include "tools/record/TakeProgress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using murmurquill::TakeInterrupts;
using platform::InMemoryAudioInput;

constexpr std::uint32_t kSessionMic = 7;

// The in-memory input with engines that call `onStart` as they start, and `started` once the
// device runs but before the start returns: what happens while the device is being opened.
class StartHookInput : public platform::AudioInputSystem {
public:
  StartHookInput(std::shared_ptr<InMemoryAudioInput> inner, std::function<void()> onStart,
                 std::function<void()> started = nullptr)
      : inner_(std::move(inner)), onStart_(std::move(onStart)), started_(std::move(started)) {}

  std::vector<platform::AudioDeviceDescription> devices() override { return inner_->devices(); }
  bool requestRecordPermission() override { return true; }
  std::unique_ptr<platform::AudioInputEngine> makeEngine() override {
    return std::make_unique<Engine>(inner_->makeEngine(), onStart_, started_);
  }

private:
  class Engine : public mqtest::ForwardingAudioEngine {
  public:
    Engine(std::unique_ptr<platform::AudioInputEngine> inner, std::function<void()> onStart,
           std::function<void()> started)
        : ForwardingAudioEngine(std::move(inner)), onStart_(std::move(onStart)),
          started_(std::move(started)) {}
    void start() override {
      onStart_();
      inner().start();
      if (started_) {
        started_();
      }
    }

  private:
    std::function<void()> onStart_;
    std::function<void()> started_;
  };

  std::shared_ptr<InMemoryAudioInput> inner_;
  std::function<void()> onStart_;
  std::function<void()> started_;
};

// A 16 kHz microphone playing `samples` samples of a steady level (none: it plays nothing).
std::shared_ptr<InMemoryAudioInput> sessionMicrophone(std::size_t samples) {
  auto input = std::make_shared<InMemoryAudioInput>();
  input->setDevices({{kSessionMic, "Microphone", 1, 16000}});
  if (samples > 0) {
    input->setTake(kSessionMic, {std::vector<float>(samples, 0.25f)});
  }
  return input;
}

struct Streams {
  std::ostringstream out;
  std::ostringstream err;
  std::ostringstream status;
  std::ostringstream levels;
};

// Control-C while the device is still opening: nothing was recorded, so nothing is written and
// the file already there stays as it was; the program ends as a stop, with status 0. Also when
// the device, slow to open, delivers its first buffer after Control-C was taken: that buffer
// came too late to be part of a take the user stopped before it began.
struct EarlyStopCase {
  std::string name;
  std::size_t microphoneSamples;   // what the device would play
  std::size_t buffersAfterStopped; // buffers awaited after Control-C, before the start returns
};
void PrintTo(const EarlyStopCase &c, std::ostream *out) { *out << c.name; }

class TakeSessionEarlyStopTest : public testing::TestWithParam<EarlyStopCase> {};

TEST_P(TakeSessionEarlyStopTest, ControlCBeforeAnyAudioWritesNothing) {
  const EarlyStopCase &c = GetParam();
  mqtest::TempDir folder;
  const fs::path output = folder.write("take.wav", "an earlier take");
  TakeInterrupts interrupts;
  interrupts.takeAwaited();
  murmurquill::TakeRequest request;
  request.output = output;
  request.seconds = 1;
  request.fallbackFolder = folder.path();
  const auto microphone = sessionMicrophone(c.microphoneSamples);
  microphone->setDeliveryLimit(c.buffersAfterStopped);
  request.input = std::make_shared<StartHookInput>(
      microphone,
      [&interrupts] { EXPECT_EQ(interrupts.interrupt(), TakeInterrupts::Response::stopTake); },
      [&c, &microphone] {
        if (c.buffersAfterStopped > 0) {
          EXPECT_TRUE(microphone->waitForBuffers(c.buffersAfterStopped));
        }
      });
  Streams streams;
  murmurquill::TakeProgress progress(streams.status, &streams.levels);
  progress.waiting();
  EXPECT_EQ(murmurquill::recordTake(interrupts, request, progress, streams.out, streams.err), 0);
  EXPECT_EQ(streams.out.str(),
            "Stopped by Control-C before any audio arrived; nothing was written.\n");
  EXPECT_EQ(streams.err.str(), "");
  EXPECT_EQ(streams.status.str(), "Waiting for the microphone\u2026\n");
  EXPECT_EQ(streams.levels.str(), "");
  EXPECT_EQ(mqtest::TempDir::read(output), "an earlier take");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  // The take is over: Control-C quits again.
  EXPECT_EQ(interrupts.interrupt(), TakeInterrupts::Response::quit);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TakeSessionEarlyStopTest,
    testing::Values(EarlyStopCase{"NoAudioArrives", 0, 0},
                    EarlyStopCase{"TheFirstBufferLandsAfterControlC", 16000, 1}),
    [](const testing::TestParamInfo<EarlyStopCase> &info) { return info.param.name; });

// "Recording…" comes with the first audio, not before; the level bar is drawn only where a
// terminal shows it, and standard output otherwise holds nothing but the lines that report.
struct ShowCase {
  std::string name;
  bool terminal;
};
void PrintTo(const ShowCase &c, std::ostream *out) { *out << c.name; }

class TakeSessionShowTest : public testing::TestWithParam<ShowCase> {};

TEST_P(TakeSessionShowTest, SaysWhenItRecordsAndDrawsTheBarOnlyOnATerminal) {
  mqtest::TempDir folder;
  auto microphone = sessionMicrophone(16000);
  Streams streams;
  murmurquill::TakeProgress progress(streams.status,
                                     GetParam().terminal ? &streams.levels : nullptr);
  progress.waiting();
  murmurquill::TakeRequest request;
  request.output = folder / "take.wav";
  request.seconds = 0.5;
  // Nothing has arrived while the device starts.
  request.input = std::make_shared<StartHookInput>(microphone, [&streams] {
    EXPECT_EQ(streams.status.str(), "Waiting for the microphone\u2026\n");
  });
  TakeInterrupts interrupts;
  EXPECT_EQ(murmurquill::recordTake(interrupts, request, progress, streams.out, streams.err), 0)
      << streams.err.str();
  EXPECT_EQ(streams.status.str(),
            "Waiting for the microphone\u2026\nRecording\u2026 (Control-C stops)\n");
  EXPECT_EQ(streams.out.str(),
            "Wrote 8000 samples (0.5 s) to " + (folder / "take.wav").string() + "\n");
  const std::string levels = streams.levels.str();
  if (GetParam().terminal) {
    EXPECT_EQ(levels.rfind("\r[", 0), 0u) << levels;
    EXPECT_EQ(levels.back(), '\n');
  } else {
    EXPECT_EQ(levels, "");
  }
  EXPECT_EQ(platform::AudioFile::openForReading(folder / "take.wav")->length(), 8000);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TakeSessionShowTest,
                         testing::Values(ShowCase{"ATerminal", true}, ShowCase{"AFile", false}),
                         [](const testing::TestParamInfo<ShowCase> &info) {
                           return info.param.name;
                         });

} // namespace
