#pragma once

#include "app/controller/LoginItemChoice.hpp"
#include "platform/services/LoginItemService.hpp"
#include "platform/ui/Observation.hpp"

#include <memory>

namespace murmurquill {

// Whether the app opens at login, as the views show and change it. The entry itself is the
// login item service's; this part keeps the status it last read so that views reading it
// redraw when a registration, a withdrawal or a refresh finds it changed. Main thread only.
class LoginItemSetting final : public LoginItemChoice {
public:
  explicit LoginItemSetting(std::shared_ptr<platform::LoginItemService> loginItems);

  // The login item's status, read from the service.
  platform::LoginItemStatus loginItemStatus() const override;
  // Failures are dropped: the status read afterwards tells what happened.
  void registerLoginItem() override;
  void unregisterLoginItem() override;
  // Reads the status again: the entry may have been written or removed outside the app.
  void refresh();

private:
  std::shared_ptr<platform::LoginItemService> loginItems_;
  // The login item's status when last read, for observers: the entry is the service's.
  platform::ui::Observable<platform::LoginItemStatus> loginItemSeen_;
};

} // namespace murmurquill
