/*
 * Does the same permission work as the controller, and also keeps the push-to-talk key, the
 * onboarding progress and the login item. The key is loaded from the settings at construction,
 * published, and handed to the hotkey monitor; setHotkeyKey saves it and restarts a running
 * monitor. The onboarding values are read and written straight through the settings service, with
 * nothing cached. The login item's status is always read live from its service, while
 * loginItemSeen_ records the last read so that views redraw after a registration, a withdrawal or
 * a permission refresh.
 */
#include "app/controller/PermissionsSettings.hpp"

namespace murmurquill {
namespace {

// The three settings names this part owns; settingsKeys hands out exactly these.
constexpr const char *kSelectedHotkeyKey = "selectedHotkeyKey";
constexpr const char *kOnboardingCompleteKey = "onboardingComplete";
constexpr const char *kOnboardingResumePageKey = "onboardingResumePage";

} // namespace

std::shared_ptr<PermissionsSettings>
PermissionsSettings::make(const AppServices &services, std::shared_ptr<ChangeNotices> notices,
                          std::shared_ptr<HotkeyMonitor> hotkey,
                          std::shared_ptr<AudioCapture> audio,
                          std::shared_ptr<TextInjector> injector) {
  return std::shared_ptr<PermissionsSettings>(new PermissionsSettings(
      services, std::move(notices), std::move(hotkey), std::move(audio), std::move(injector)));
}

PermissionsSettings::PermissionsSettings(const AppServices &services,
                                         std::shared_ptr<ChangeNotices> notices,
                                         std::shared_ptr<HotkeyMonitor> hotkey,
                                         std::shared_ptr<AudioCapture> audio,
                                         std::shared_ptr<TextInjector> injector)
    : main_(services.main), settings_(services.settings),
      microphoneAuthorization_(services.microphoneAuthorization),
      accessibility_(services.accessibility), loginItems_(services.loginItems), log_(services.log),
      hotkey_(std::move(hotkey)), audio_(std::move(audio)), injector_(std::move(injector)),
      micStatus_(notices, AppChange::micStatus, platform::AuthorizationStatus::notDetermined),
      accessibilityGranted_(notices, AppChange::accessibilityGranted, false),
      inputMonitoringGranted_(notices, AppChange::inputMonitoringGranted, false),
      microphoneMissing_(notices, AppChange::isMicrophoneMissing, false),
      hotkeyKey_(notices, AppChange::hotkeyKey, loadSavedHotkeyKey(*services.settings)),
      hotkeyPermitted_(notices, AppChange::hotkeyPermitted, false),
      loginItemSeen_(loginItems_->status()) {
  // The monitor gets the saved key before any startHotkey, so its first start listens for that
  // key.
  hotkey_->setKey(hotkeyKey_.peek());
}

void PermissionsSettings::log(const std::string &line) const {
  if (log_) {
    log_(line);
  }
}

std::set<std::string> PermissionsSettings::settingsKeys() {
  return {kSelectedHotkeyKey, kOnboardingCompleteKey, kOnboardingResumePageKey};
}

HotkeyKey PermissionsSettings::loadSavedHotkeyKey(const platform::Settings &settings) {
  const auto raw = settings.stringValue(kSelectedHotkeyKey);
  if (!raw) {
    return HotkeyKey::rightOption;
  }
  // A stored value is accepted only when it maps to one of offeredHotkeyKeys. Example: a stored
  // value naming a key that is not offered falls through the loop to rightOption, as a missing
  // value does.
  const auto key = hotkeyKeyFromRawValue(*raw);
  for (const auto offered : offeredHotkeyKeys) {
    if (key == offered) {
      return offered;
    }
  }
  return HotkeyKey::rightOption;
}

void PermissionsSettings::setHotkeyKey(HotkeyKey key) {
  // Published and saved before the monitor is touched, even when the key is unchanged.
  hotkeyKey_.set(key);
  settings_->setString(kSelectedHotkeyKey, std::string(rawValue(key)));
  if (hotkey_->isRunning()) {
    // The key is swapped between stop and start because the monitor is running. Only HotkeyError
    // is caught; any other exception from start propagates, and inputMonitoringGranted is not
    // updated here either way.
    hotkey_->stop();
    hotkey_->setKey(key);
    try {
      hotkey_->start();
    } catch (const HotkeyMonitor::HotkeyError &) {
      // Left stopped; the next startHotkey tries again.
    }
  } else {
    hotkey_->setKey(key);
  }
}

void PermissionsSettings::setHotkeyPermitted(bool permitted) { hotkeyPermitted_.set(permitted); }

void PermissionsSettings::permitHotkey() {
  if (!hotkeyPermitted_.peek()) {
    setHotkeyPermitted(true);
  }
}

void PermissionsSettings::startHotkey() {
  if (!hotkeyPermitted_.peek() || hotkey_->isRunning()) {
    return;
  }
  try {
    hotkey_->start();
    inputMonitoringGranted_.set(true);
    // The log shows the published key rather than asking the monitor.
    log("[HotkeyMonitor] Started \xE2\x80\x94 hotkey " +
        std::string(displayName(hotkeyKey_.peek())));
  } catch (const std::exception &error) {
    inputMonitoringGranted_.set(false);
    log(std::string("[HotkeyMonitor] Failed to start: ") + error.what());
  }
}

void PermissionsSettings::refreshMicStatus() {
  micStatus_.set(microphoneAuthorization_->status());
  if (micStatus_.peek() == platform::AuthorizationStatus::authorized) {
    prewarmAudio();
  }
}

void PermissionsSettings::prewarmAudio() {
  if (audio_->isPrewarmed()) {
    return;
  }
  try {
    audio_->prewarm();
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

bool PermissionsSettings::noteMicrophoneLook(const std::exception *error) {
  if (error == nullptr) {
    microphoneMissing_.set(false);
    return false;
  }
  const auto *capture = dynamic_cast<const AudioCapture::AudioCaptureError *>(error);
  // Here only noInputDevice counts as missing; any other error returns false and leaves the flag
  // as it was.
  const bool missing =
      capture != nullptr && capture->kind() == AudioCapture::AudioCaptureError::Kind::noInputDevice;
  if (missing) {
    microphoneMissing_.set(true);
  }
  return missing;
}

void PermissionsSettings::requestMicrophoneAccess(std::function<void()> done) {
  const std::weak_ptr<PermissionsSettings> weak = weak_from_this();
  const std::weak_ptr<platform::Executor> main = main_;
  microphoneAuthorization_->requestAccess([weak, main, done](bool granted) {
    const auto executor = main.lock();
    if (!executor) {
      return;
    }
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

void PermissionsSettings::requestAccessibility() {
  if (accessibilityGranted_.peek()) {
    return;
  }
  accessibility_->isProcessTrustedWithOptions(/*prompt=*/true);
}

void PermissionsSettings::refreshAccessibility() { accessibilityGranted_.set(canPostEvents()); }

void PermissionsSettings::refreshPermissions() {
  inputMonitoringGranted_.set(hotkey_->isRunning());
  refreshMicStatus();
  refreshAccessibility();
  // The entry may have been written or removed outside the app meanwhile.
  loginItemMayHaveChanged();
}

std::string PermissionsSettings::hotkeyLabel() const {
  return std::string(displayName(hotkeyKey()));
}

std::string PermissionsSettings::hotkeySpokenLabel() const { return spokenLabel(hotkeyKey()); }

std::vector<std::string> PermissionsSettings::hotkeyKeyCaps() const { return keyCaps(hotkeyKey()); }

std::vector<std::string> PermissionsSettings::offeredHotkeyLabels() const {
  std::vector<std::string> labels;
  for (const HotkeyKey key : offeredHotkeyKeys) {
    labels.emplace_back(displayName(key));
  }
  return labels;
}

// Returns -1 when the current key is not among the offered ones, which is possible since
// setHotkeyKey accepts any key.
int PermissionsSettings::selectedHotkeyIndex() const {
  const HotkeyKey current = hotkeyKey();
  for (std::size_t index = 0; index < offeredHotkeyKeys.size(); ++index) {
    if (offeredHotkeyKeys[index] == current) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

void PermissionsSettings::selectHotkey(int index) {
  // Out-of-range indexes, including the -1 that selectedHotkeyIndex can return, are ignored.
  // Example: with three offered keys, index 3 does nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= offeredHotkeyKeys.size()) {
    return;
  }
  setHotkeyKey(offeredHotkeyKeys[static_cast<std::size_t>(index)]);
}

bool PermissionsSettings::onboardingComplete() const {
  // An absent value reads as false.
  return settings_->boolOrFalse(kOnboardingCompleteKey);
}

void PermissionsSettings::setOnboardingComplete(bool complete) {
  settings_->setBool(kOnboardingCompleteKey, complete);
}

// The settings service's optional is passed through unchanged, with no default substituted.
std::optional<std::int64_t> PermissionsSettings::resumePage() const {
  return settings_->intValue(kOnboardingResumePageKey);
}

void PermissionsSettings::setResumePage(std::int64_t page) {
  settings_->setInt(kOnboardingResumePageKey, page);
}

void PermissionsSettings::removeResumePage() { settings_->remove(kOnboardingResumePageKey); }

platform::LoginItemStatus PermissionsSettings::loginItemStatus() const {
  // The value read here is discarded; reading it makes the caller depend on loginItemSeen_, while
  // the status returned comes fresh from the service.
  loginItemSeen_.get();
  return loginItems_->status();
}

// Records the status just read, so observers of loginItemSeen_ hear of a change.
void PermissionsSettings::loginItemMayHaveChanged() { loginItemSeen_.set(loginItems_->status()); }

void PermissionsSettings::registerLoginItem() {
  try {
    // Only LoginItemError is caught; the status is re-read afterwards whether the call worked or
    // not.
    loginItems_->registerItem();
  } catch (const platform::LoginItemError &) {
    // Dropped: the status read afterwards shows the item as not enabled.
  }
  loginItemMayHaveChanged();
}

void PermissionsSettings::unregisterLoginItem() {
  try {
    // Anything other than LoginItemError propagates, and then skips the status re-read.
    loginItems_->unregisterItem();
  } catch (const platform::LoginItemError &) {
    // Dropped, as a registration's failure is.
  }
  loginItemMayHaveChanged();
}

} // namespace murmurquill
