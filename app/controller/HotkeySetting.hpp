#pragma once

#include "app/controller/AppChange.hpp"
#include "app/controller/HotkeyChoice.hpp"
#include "app/services/HotkeyKey.hpp"
#include "app/services/HotkeyMonitor.hpp"
#include "platform/services/Settings.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace murmurquill {

// The push-to-talk key: the user's choice, kept in the "selectedHotkeyKey" setting and given
// to the key monitor, and the views' model of it.
//
// Main thread only.
class HotkeySetting final : public HotkeyChoice {
public:
  // Reads the stored key and hands it to the monitor.
  HotkeySetting(std::shared_ptr<platform::Settings> settings,
                std::shared_ptr<ChangeNotices> notices, std::shared_ptr<HotkeyMonitor> hotkey);

  // The stored push-to-talk key: one of the offered keys, else rightOption.
  static HotkeyKey loadSavedHotkeyKey(const platform::Settings &settings);
  // The settings keys this part reads and writes.
  static std::set<std::string> settingsKeys();

  HotkeyKey hotkeyKey() const { return hotkeyKey_.get(); }
  // Saves "selectedHotkeyKey" on every assignment and restarts a running monitor with the key
  // (a failed restart is silent and leaves it stopped).
  void setHotkeyKey(HotkeyKey key);

  // The push-to-talk key as the views show and choose it.
  std::string hotkeyLabel() const override;
  std::string hotkeySpokenLabel() const override;
  std::vector<std::string> hotkeyKeyCaps() const override;
  std::vector<std::string> offeredHotkeyLabels() const override;
  int selectedHotkeyIndex() const override;
  void selectHotkey(int index) override;

private:
  std::shared_ptr<platform::Settings> settings_;
  std::shared_ptr<HotkeyMonitor> hotkey_;
  Published<HotkeyKey> hotkeyKey_;
};

} // namespace murmurquill
