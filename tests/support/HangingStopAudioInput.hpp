#pragma once

#include "platform/audio/InMemoryAudioInput.hpp"
#include "tests/support/ForwardingAudioEngine.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mqtest {

// The in-memory input with engines whose stop never returns until the test lets it, as at
// logout, when the sound server ends with the app and ALSA's pulse plug-in waits for an
// answer that never comes.
class HangingStopAudioInput : public platform::AudioInputSystem {
public:
  explicit HangingStopAudioInput(std::shared_ptr<platform::InMemoryAudioInput> inner)
      : inner_(std::move(inner)) {}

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

  std::vector<platform::AudioDeviceDescription> devices() override { return inner_->devices(); }
  bool requestRecordPermission() override { return true; }
  std::unique_ptr<platform::AudioInputEngine> makeEngine() override {
    return std::make_unique<Engine>(inner_->makeEngine(), *this);
  }

private:
  class Engine : public ForwardingAudioEngine {
  public:
    Engine(std::unique_ptr<platform::AudioInputEngine> inner, HangingStopAudioInput &owner)
        : ForwardingAudioEngine(std::move(inner)), owner_(owner) {}
    void start() override {
      inner().start();
      started_ = true;
    }
    void stop() override {
      if (!started_) {
        return;
      }
      started_ = false;
      inner().stop();
      std::unique_lock lock(owner_.mutex_);
      ++owner_.begun_;
      ++owner_.stopping_;
      owner_.changed_.notify_all();
      owner_.changed_.wait(lock, [&] { return owner_.released_; });
      --owner_.stopping_;
      owner_.changed_.notify_all();
    }

  private:
    HangingStopAudioInput &owner_;
    bool started_ = false;
  };

  std::shared_ptr<platform::InMemoryAudioInput> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t stopping_ = 0;
  bool released_ = false;
};

} // namespace mqtest
