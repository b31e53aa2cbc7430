/*
 * Holds the push-to-talk key choice. The constructor loads the stored value, falling back to
 * rightOption, publishes it and gives it to the key monitor. setHotkeyKey publishes the new key,
 * saves its raw value and applies it to the monitor, restarting the monitor if it was running. The
 * index methods map the views' list positions onto offeredHotkeyKeys.
 */
#include "app/controller/HotkeySetting.hpp"

namespace murmurquill {
namespace {

constexpr const char *kSelectedHotkeyKey = "selectedHotkeyKey";

} // namespace

HotkeySetting::HotkeySetting(std::shared_ptr<platform::Settings> settings,
                             std::shared_ptr<ChangeNotices> notices,
                             std::shared_ptr<HotkeyMonitor> hotkey)
    : settings_(std::move(settings)), hotkey_(std::move(hotkey)),
      hotkeyKey_(std::move(notices), AppChange::hotkeyKey, loadSavedHotkeyKey(*settings_)) {
  hotkey_->setKey(hotkeyKey_.peek());
}

std::set<std::string> HotkeySetting::settingsKeys() { return {kSelectedHotkeyKey}; }

HotkeyKey HotkeySetting::loadSavedHotkeyKey(const platform::Settings &settings) {
  const auto raw = settings.stringValue(kSelectedHotkeyKey);
  if (!raw) {
    return HotkeyKey::rightOption;
  }
  // A stored value that matches none of the offered keys falls back to rightOption, the same as an
  // absent one.
  const auto key = hotkeyKeyFromRawValue(*raw);
  for (const auto offered : offeredHotkeyKeys) {
    if (key == offered) {
      return offered;
    }
  }
  return HotkeyKey::rightOption;
}

void HotkeySetting::setHotkeyKey(HotkeyKey key) {
  hotkeyKey_.set(key);
  settings_->setString(kSelectedHotkeyKey, std::string(rawValue(key)));
  // The key is swapped only while the monitor is stopped. A monitor that was not running is left
  // stopped.
  if (hotkey_->isRunning()) {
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

std::string HotkeySetting::hotkeyLabel() const { return std::string(displayName(hotkeyKey())); }

std::string HotkeySetting::hotkeySpokenLabel() const { return spokenLabel(hotkeyKey()); }

std::vector<std::string> HotkeySetting::hotkeyKeyCaps() const { return keyCaps(hotkeyKey()); }

std::vector<std::string> HotkeySetting::offeredHotkeyLabels() const {
  std::vector<std::string> labels;
  for (const HotkeyKey key : offeredHotkeyKeys) {
    labels.emplace_back(displayName(key));
  }
  return labels;
}

int HotkeySetting::selectedHotkeyIndex() const {
  const HotkeyKey current = hotkeyKey();
  for (std::size_t index = 0; index < offeredHotkeyKeys.size(); ++index) {
    if (offeredHotkeyKeys[index] == current) {
      return static_cast<int>(index);
    }
  }
  // This can happen only if setHotkeyKey was given a key that is not in offeredHotkeyKeys; the
  // loader never returns one.
  return -1;
}

void HotkeySetting::selectHotkey(int index) {
  // Out-of-range indices, including the -1 from selectedHotkeyIndex, are ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= offeredHotkeyKeys.size()) {
    return;
  }
  setHotkeyKey(offeredHotkeyKeys[static_cast<std::size_t>(index)]);
}

} // namespace murmurquill
