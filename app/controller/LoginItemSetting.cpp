#include "app/controller/LoginItemSetting.hpp"

namespace murmurquill {

LoginItemSetting::LoginItemSetting(std::shared_ptr<platform::LoginItemService> loginItems)
    : loginItems_(std::move(loginItems)), loginItemSeen_(loginItems_->status()) {}

platform::LoginItemStatus LoginItemSetting::loginItemStatus() const {
  loginItemSeen_.get();
  return loginItems_->status();
}

void LoginItemSetting::refresh() { loginItemSeen_.set(loginItems_->status()); }

void LoginItemSetting::registerLoginItem() {
  try {
    loginItems_->registerItem();
  } catch (const platform::LoginItemError &) {
    // Dropped: the status read afterwards shows the item as not enabled.
  }
  refresh();
}

void LoginItemSetting::unregisterLoginItem() {
  try {
    loginItems_->unregisterItem();
  } catch (const platform::LoginItemError &) {
    // Dropped, as a registration's failure is.
  }
  refresh();
}

} // namespace murmurquill
