#pragma once

#include "platform/audio/AudioInputEngine.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace mqtest {

// An engine that hands every call to the engine it wraps; a test engine overrides only the
// calls whose behaviour it changes (a start that does something first, a stop that hangs).
class ForwardingAudioEngine : public platform::AudioInputEngine {
public:
  explicit ForwardingAudioEngine(std::unique_ptr<platform::AudioInputEngine> inner)
      : inner_(std::move(inner)) {}

  int selectInputDevice(std::uint32_t id) override { return inner_->selectInputDevice(id); }
  std::optional<platform::AudioFormat> inputFormat() override { return inner_->inputFormat(); }
  void installTap(std::uint32_t size, platform::AudioTapBlock block) override {
    inner_->installTap(size, std::move(block));
  }
  void removeTap() override { inner_->removeTap(); }
  void start() override { inner_->start(); }
  void pause() override { inner_->pause(); }
  void stop() override { inner_->stop(); }

protected:
  platform::AudioInputEngine &inner() { return *inner_; }

private:
  std::unique_ptr<platform::AudioInputEngine> inner_;
};

} // namespace mqtest
