/*
 * Adapts an audio input system's engine to the microphone interface. prepare() creates the engine
 * lazily, and start() prepares, then starts it once, turning its AudioEngineError into
 * MicrophoneEngineError. The tap block sits behind a shared pointer and mutex that the engine's
 * callback captures, so removeTap() clears it without touching the engine. letGoOfEngine() moves
 * the engine onto a detached thread that stops or abandons it, waiting at most the stop bound.
 * AudioInputAuthorization asks the system once and keeps the answer.
 */
#include "platform/audio/InputEngineMicrophone.hpp"

#include <future>
#include <thread>

namespace platform {

InputEngineMicrophone::InputEngineMicrophone(std::shared_ptr<AudioInputSystem> system,
                                             std::chrono::milliseconds stopBound)
    : system_(std::move(system)), stopBound_(stopBound) {}

InputEngineMicrophone::~InputEngineMicrophone() { letGoOfEngine(/*abandon=*/false); }

void InputEngineMicrophone::letGoOfEngine(bool abandon) {
  // Cleared first, and engine_ is moved out below, so a later start() makes a fresh engine.
  running_ = false;
  if (!engine_) {
    return;
  }
  engine_->removeTap();
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  // The thread owns what the stop needs, so nothing it touches goes away under it.
  std::thread([engine = std::move(engine_), system = system_, stopped, abandon]() mutable {
    if (abandon) {
      engine->abandon();
    } else {
      engine->stop();
    }
    engine.reset();
    stopped->set_value();
  }).detach();
  // The result is ignored: past the bound the thread keeps the engine and system alive, and the
  // shared promise lets it set its value after this returns.
  done.wait_for(stopBound_);
}

std::optional<AudioFormat> InputEngineMicrophone::inputFormat() const {
  if (!engine_) {
    // The format is the device's: ask a fresh engine without opening it for capture.
    const auto probe = system_->makeEngine();
    return probe ? probe->inputFormat() : std::nullopt;
  }
  return engine_->inputFormat();
}

void InputEngineMicrophone::prepare() {
  if (engine_) {
    return;
  }
  engine_ = system_->makeEngine();
}

void InputEngineMicrophone::start() {
  prepare();
  // A repeated start() does nothing more; prepare() above already made the engine.
  if (running_) {
    return;
  }
  try {
    engine_->start();
  } catch (const AudioEngineError &error) {
    throw MicrophoneEngineError(error.what());
  }
  // Set only after success: a throw leaves running_ false and keeps the engine for another try.
  running_ = true;
}

bool InputEngineMicrophone::isRunning() const { return running_; }

bool InputEngineMicrophone::streamEnded() const {
  return running_ && engine_ && engine_->hasEnded();
}

void InputEngineMicrophone::reset() {
  removeTap();
  // Abandons rather than stops; only the destructor asks for a stop.
  letGoOfEngine(/*abandon=*/true);
}

void InputEngineMicrophone::installTap(std::uint32_t bufferSize, const AudioFormat &,
                                       TapBlock block) {
  prepare();
  {
    // Swapped under the lock, so a delivery in progress finishes with the old block first.
    std::lock_guard lock(*tapMutex_);
    *tap_ = std::move(block);
  }
  // The engine's tap forwards to whatever block is installed at the moment of each buffer.
  const auto tap = tap_;
  const auto mutex = tapMutex_;
  // Each call installs a fresh forwarding callback; a null buffer or an empty block is skipped.
  engine_->installTap(bufferSize, [tap, mutex](std::shared_ptr<const PcmBuffer> buffer) {
    std::lock_guard lock(*mutex);
    if (*tap && buffer) {
      (*tap)(*buffer);
    }
  });
}

void InputEngineMicrophone::removeTap() {
  std::lock_guard lock(*tapMutex_);
  *tap_ = nullptr;
}

AudioInputAuthorization::AudioInputAuthorization(std::shared_ptr<AudioInputSystem> system)
    : system_(std::move(system)) {}

AuthorizationStatus AudioInputAuthorization::status() const {
  std::lock_guard lock(mutex_);
  // The first caller asks the system under the mutex, so concurrent first calls ask only once.
  if (status_ == AuthorizationStatus::notDetermined) {
    status_ = system_->requestRecordPermission() ? AuthorizationStatus::authorized
                                                 : AuthorizationStatus::denied;
  }
  return status_;
}

void AudioInputAuthorization::requestAccess(Completion completion) {
  // The completion runs at once on the caller's thread.
  const bool granted = status() == AuthorizationStatus::authorized;
  if (completion) {
    completion(granted);
  }
}

} // namespace platform
