#include "platform/audio/InputEngineMicrophone.hpp"

#include "platform/audio/InMemoryAudioInput.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::shared_ptr<InMemoryAudioInput> oneMicrophone(std::size_t frames) {
  auto input = std::make_shared<InMemoryAudioInput>();
  input->setDevices({{7, "Microphone", 1, 16000}});
  std::vector<float> take(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    take[i] = static_cast<float>(i % 100) / 100.0f;
  }
  input->setTake(7, {take});
  return input;
}

TEST(InputEngineMicrophone, TheTapGetsEveryCapturedFrameInTheInputFormat) {
  auto input = oneMicrophone(16000);
  InputEngineMicrophone microphone(input);
  const auto format = microphone.inputFormat();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->sampleRate(), 16000);
  EXPECT_EQ(format->channelCount(), 1u);

  std::mutex mutex;
  std::vector<float> received;
  microphone.prepare();
  microphone.installTap(1600, *format, [&](const PcmBuffer &buffer) {
    std::lock_guard lock(mutex);
    received.insert(received.end(), buffer.floatChannelData(0),
                    buffer.floatChannelData(0) + buffer.frameLength());
  });
  EXPECT_FALSE(microphone.isRunning());
  microphone.start();
  microphone.start(); // harmless when running
  EXPECT_TRUE(microphone.isRunning());
  input->waitForBuffers(10);
  microphone.removeTap();
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 16000u);
  EXPECT_FLOAT_EQ(received[1601], 0.01f);
  EXPECT_EQ(input->enginesMade(), 2u); // one to read the format, one to capture
}

TEST(InputEngineMicrophone, ADeviceThatCannotOpenFailsToStartWithItsReason) {
  auto input = oneMicrophone(10);
  input->failOpening(7);
  InputEngineMicrophone microphone(input);
  EXPECT_THROW(microphone.start(), MicrophoneEngineError);
  EXPECT_FALSE(microphone.isRunning());
}

// The in-memory input with engines whose stop never returns until the test lets it, as at
// logout, when the sound server ends with the app and ALSA's pulse plug-in waits for an
// answer that never comes.
class HangingStopInput : public AudioInputSystem {
public:
  explicit HangingStopInput(std::shared_ptr<InMemoryAudioInput> inner) : inner_(std::move(inner)) {}

  // The server answers at last; returns once every stop begun has finished.
  void releaseAndWait() {
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ == 0; });
  }
  // Blocks until `count` stops have begun.
  void waitForStops(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }

  std::vector<AudioDeviceDescription> devices() override { return inner_->devices(); }
  bool requestRecordPermission() override { return true; }
  std::unique_ptr<AudioInputEngine> makeEngine() override {
    return std::make_unique<Engine>(inner_->makeEngine(), *this);
  }

private:
  class Engine : public AudioInputEngine {
  public:
    Engine(std::unique_ptr<AudioInputEngine> inner, HangingStopInput &owner)
        : inner_(std::move(inner)), owner_(owner) {}
    int selectInputDevice(std::uint32_t id) override { return inner_->selectInputDevice(id); }
    std::optional<AudioFormat> inputFormat() override { return inner_->inputFormat(); }
    void installTap(std::uint32_t size, AudioTapBlock block) override {
      inner_->installTap(size, std::move(block));
    }
    void removeTap() override { inner_->removeTap(); }
    void start() override {
      inner_->start();
      started_ = true;
    }
    void pause() override { inner_->pause(); }
    void stop() override {
      if (!started_) {
        return;
      }
      started_ = false;
      inner_->stop();
      std::unique_lock lock(owner_.mutex_);
      ++owner_.begun_;
      ++owner_.stopping_;
      owner_.changed_.notify_all();
      owner_.changed_.wait(lock, [&] { return owner_.released_; });
      --owner_.stopping_;
      owner_.changed_.notify_all();
    }

  private:
    std::unique_ptr<AudioInputEngine> inner_;
    HangingStopInput &owner_;
    bool started_ = false;
  };

  std::shared_ptr<InMemoryAudioInput> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t stopping_ = 0;
  bool released_ = false;
};

// Quitting must not wait for a stop that never returns: the microphone is let go of within its
// bound, and the stop ends on its own once the server answers.
TEST(InputEngineMicrophone, AStopThatNeverReturnsIsLeftBehindWhenTheMicrophoneGoes) {
  auto input = std::make_shared<HangingStopInput>(oneMicrophone(16000));
  auto microphone = std::make_unique<InputEngineMicrophone>(input, std::chrono::milliseconds(0));
  microphone->start();
  std::promise<void> ended;
  std::future<void> destroyed = ended.get_future();
  std::thread quitting([&] {
    microphone.reset();
    ended.set_value();
  });
  // A safety deadline only: the end does not wait for the stop at all.
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the microphone's end waited for its stop";
  input->waitForStops(1);
  input->releaseAndWait();
  quitting.join();
}

// A microphone whose stream ended is let go of the same way, and the next start opens the
// default input afresh.
TEST(InputEngineMicrophone, AResetLetsGoOfAHangingDeviceAndTheNextStartOpensANewOne) {
  auto inner = oneMicrophone(16000);
  auto input = std::make_shared<HangingStopInput>(inner);
  InputEngineMicrophone microphone(input, std::chrono::milliseconds(0));
  microphone.start();
  EXPECT_FALSE(microphone.streamEnded());
  const std::size_t made = inner->enginesMade();
  microphone.reset();
  EXPECT_FALSE(microphone.isRunning());
  microphone.start();
  EXPECT_TRUE(microphone.isRunning());
  EXPECT_EQ(inner->enginesMade(), made + 1);
  input->waitForStops(1);
  input->releaseAndWait();
}

TEST(AudioInputAuthorization, AsksTheSystemOnceAndRemembers) {
  auto input = oneMicrophone(10);
  input->setPermission(false);
  AudioInputAuthorization authorization(input);
  EXPECT_EQ(input->permissionRequests(), 0u);
  std::vector<bool> answers;
  authorization.requestAccess([&](bool granted) { answers.push_back(granted); });
  authorization.requestAccess([&](bool granted) { answers.push_back(granted); });
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(authorization.status(), AuthorizationStatus::denied);
  EXPECT_EQ(input->permissionRequests(), 1u);

  // Linux's answer: granted, already when the status is first read.
  auto permitted = oneMicrophone(10);
  EXPECT_EQ(AudioInputAuthorization(permitted).status(), AuthorizationStatus::authorized);
}

} // namespace
} // namespace platform
