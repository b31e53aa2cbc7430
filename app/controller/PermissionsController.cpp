/*
 * Holds the microphone, typing-at-the-cursor and key-monitor permission states as published
 * values, filling them from the platform services, the hotkey monitor and the text injector it is
 * given. refreshPermissions reads all three again. When the microphone is authorized,
 * refreshMicStatus prewarms the audio engine, and the prewarm's result sets or clears the
 * microphone-missing flag. startHotkey does nothing until permitHotkey or setHotkeyPermitted(true)
 * has run, and whether it starts decides inputMonitoringGranted. The microphone prompt's answer is
 * posted to the main executor before any state is touched.
 */
#include "app/controller/PermissionsController.hpp"

namespace murmurquill {

std::shared_ptr<PermissionsController>
PermissionsController::make(const AppServices &services, std::shared_ptr<ChangeNotices> notices,
                            std::shared_ptr<HotkeyMonitor> hotkey,
                            std::shared_ptr<AudioCapture> audio,
                            std::shared_ptr<TextInjector> injector) {
  // A plain new is used because the constructor is private and std::make_shared cannot reach it.
  // Ownership by a shared_ptr is required, or weak_from_this in requestMicrophoneAccess yields an
  // empty pointer.
  return std::shared_ptr<PermissionsController>(new PermissionsController(
      services, std::move(notices), std::move(hotkey), std::move(audio), std::move(injector)));
}

// Each published value is tied to the notices under its own AppChange tag. Until the first
// refresh, the status reads notDetermined and every flag reads false.
PermissionsController::PermissionsController(const AppServices &services,
                                             std::shared_ptr<ChangeNotices> notices,
                                             std::shared_ptr<HotkeyMonitor> hotkey,
                                             std::shared_ptr<AudioCapture> audio,
                                             std::shared_ptr<TextInjector> injector)
    : main_(services.main), microphoneAuthorization_(services.microphoneAuthorization),
      accessibility_(services.accessibility), log_(services.log), hotkey_(std::move(hotkey)),
      audio_(std::move(audio)), injector_(std::move(injector)),
      micStatus_(notices, AppChange::micStatus, platform::AuthorizationStatus::notDetermined),
      accessibilityGranted_(notices, AppChange::accessibilityGranted, false),
      inputMonitoringGranted_(notices, AppChange::inputMonitoringGranted, false),
      microphoneMissing_(notices, AppChange::isMicrophoneMissing, false),
      hotkeyPermitted_(notices, AppChange::hotkeyPermitted, false) {}

void PermissionsController::log(const std::string &line) const {
  if (log_) {
    log_(line);
  }
}

void PermissionsController::setHotkeyPermitted(bool permitted) { hotkeyPermitted_.set(permitted); }

void PermissionsController::permitHotkey() {
  // Skips the write, and any notice it would send, when the hotkey is already permitted.
  if (!hotkeyPermitted_.peek()) {
    setHotkeyPermitted(true);
  }
}

void PermissionsController::startHotkey() {
  // Prevents a second start of a running monitor, and any start before the hotkey is permitted.
  if (!hotkeyPermitted_.peek() || hotkey_->isRunning()) {
    return;
  }
  try {
    hotkey_->start();
    // The monitor starting is taken as proof that input monitoring is granted, and a throw from
    // start as proof that it is not.
    inputMonitoringGranted_.set(true);
    log("[HotkeyMonitor] Started \xE2\x80\x94 hotkey " + std::string(displayName(hotkey_->key())));
  } catch (const std::exception &error) {
    inputMonitoringGranted_.set(false);
    log(std::string("[HotkeyMonitor] Failed to start: ") + error.what());
  }
}

void PermissionsController::refreshMicStatus() {
  micStatus_.set(microphoneAuthorization_->status());
  // Only authorized prewarms: with notDetermined or denied, the engine stays cold and the missing
  // flag is left as it was.
  if (micStatus_.peek() == platform::AuthorizationStatus::authorized) {
    prewarmAudio();
  }
}

void PermissionsController::prewarmAudio() {
  // An already prewarmed engine returns here without touching the missing flag or the failure
  // record.
  if (audio_->isPrewarmed()) {
    return;
  }
  try {
    audio_->prewarm();
    // A prewarm that works resets the failure record and marks the microphone present.
    prewarmFailures_.succeeded();
    noteMicrophoneLook(nullptr);
    log("[AudioCapture] Engine prewarmed");
  } catch (const std::exception &error) {
    noteMicrophoneLook(&error);
    // Every permission refresh prewarms again: a machine without a microphone hears it once.
    if (prewarmFailures_.isNew(error.what())) {
      log(std::string("[AudioCapture] Prewarm failed: ") + error.what());
    }
  }
}

bool PermissionsController::noteMicrophoneLook(const std::exception *error) {
  if (error == nullptr) {
    microphoneMissing_.set(false);
    return false;
  }
  // Only an AudioCaptureError of kind noInputDevice or inputLost counts as missing. Any other
  // exception, such as a plain std::runtime_error, returns false and leaves the flag unchanged, so
  // an error never clears it.
  const auto *capture = dynamic_cast<const AudioCapture::AudioCaptureError *>(error);
  using Kind = AudioCapture::AudioCaptureError::Kind;
  const bool missing = capture != nullptr && (capture->kind() == Kind::noInputDevice ||
                                              capture->kind() == Kind::inputLost);
  if (missing) {
    microphoneMissing_.set(true);
  }
  return missing;
}

void PermissionsController::requestMicrophoneAccess(std::function<void()> done) {
  const std::weak_ptr<PermissionsController> weak = weak_from_this();
  const std::weak_ptr<platform::Executor> main = main_;
  // Both the controller and the executor are captured weakly, so a pending prompt keeps neither
  // alive. If the executor is gone, the answer is dropped and done never runs.
  microphoneAuthorization_->requestAccess([weak, main, done](bool granted) {
    const auto executor = main.lock();
    if (!executor) {
      return;
    }
    // done runs even when the controller has been destroyed, but in that case without a refresh.
    executor->post([weak, granted, done] {
      if (const auto self = weak.lock()) {
        self->refreshMicStatus();
        self->log(granted ? "[AudioCapture] Mic granted" : "[AudioCapture] Mic denied");
      }
      if (done) {
        done();
      }
    });
  });
}

void PermissionsController::requestAccessibility() {
  if (accessibilityGranted_.peek()) {
    return;
  }
  // The prompt's return value is ignored; a grant shows up only at the next refreshAccessibility.
  accessibility_->isProcessTrustedWithOptions(/*prompt=*/true);
}

// Read through the injector rather than the accessibility service, so it reflects whether posting
// events is allowed right now.
void PermissionsController::refreshAccessibility() { accessibilityGranted_.set(canPostEvents()); }

void PermissionsController::refreshPermissions() {
  // Mirrors whether the monitor runs now, so a monitor that has stopped clears the grant.
  inputMonitoringGranted_.set(hotkey_->isRunning());
  refreshMicStatus();
  refreshAccessibility();
}

} // namespace murmurquill
