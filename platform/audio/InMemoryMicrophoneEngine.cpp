/*
 * A test microphone whose every method takes the one mutex, so buffers pushed from another thread
 * reach the tap in step with control calls. start() counts each attempt before it may throw, then
 * marks the engine running. push() delivers only while a tap is installed, the engine runs and the
 * stream has not ended. reset() clears the tap, running and ended together, so pushes fail until
 * installTap() and start() are called again.
 */
#include "platform/audio/InMemoryMicrophoneEngine.hpp"

namespace platform {

InMemoryMicrophoneEngine::InMemoryMicrophoneEngine(std::optional<AudioFormat> format)
    : format_(std::move(format)) {}

std::optional<AudioFormat> InMemoryMicrophoneEngine::inputFormat() const {
  std::lock_guard lock(mutex_);
  return format_;
}

void InMemoryMicrophoneEngine::setInputFormat(std::optional<AudioFormat> format) {
  std::lock_guard lock(mutex_);
  format_ = std::move(format);
}

void InMemoryMicrophoneEngine::prepare() {}

void InMemoryMicrophoneEngine::start() {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so attempts that throw are counted too.
  ++starts_;
  // A set start error wins over a missing device.
  if (startError_) {
    throw MicrophoneEngineError(*startError_);
  }
  if (!format_) {
    throw MicrophoneEngineError("no audio input device");
  }
  running_ = true;
}

bool InMemoryMicrophoneEngine::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool InMemoryMicrophoneEngine::streamEnded() const {
  std::lock_guard lock(mutex_);
  // An end only counts while running: endStream() before start(), or after reset(), leaves this
  // false.
  return running_ && ended_;
}

void InMemoryMicrophoneEngine::reset() {
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
  running_ = false;
  ended_ = false;
  ++resets_;
}

void InMemoryMicrophoneEngine::endStream() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void InMemoryMicrophoneEngine::installTap(std::uint32_t bufferSize, const AudioFormat &,
                                          TapBlock block) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(block);
  tapBufferSize_ = bufferSize;
  ++tapInstalls_;
}

void InMemoryMicrophoneEngine::removeTap() {
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
}

bool InMemoryMicrophoneEngine::push(const PcmBuffer &buffer) {
  std::lock_guard lock(mutex_);
  if (!tap_ || !running_ || ended_) {
    return false;
  }
  // The tap runs with the mutex held, so it must not call back into this engine.
  tap_(buffer);
  return true;
}

void InMemoryMicrophoneEngine::setStartError(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(text);
}

bool InMemoryMicrophoneEngine::hasTap() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(tap_);
}

std::size_t InMemoryMicrophoneEngine::startCount() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::size_t InMemoryMicrophoneEngine::tapInstallCount() const {
  std::lock_guard lock(mutex_);
  return tapInstalls_;
}

std::uint32_t InMemoryMicrophoneEngine::tapBufferSize() const {
  std::lock_guard lock(mutex_);
  return tapBufferSize_;
}

std::size_t InMemoryMicrophoneEngine::resetCount() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

} // namespace platform
