#pragma once

#include "platform/ui/Window.hpp"
#include "platform/ui/dbus/StatusNotifierItem.hpp"

#include <functional>

namespace murmurquill {

// Where the menu window shows on the desktop, which holds it in place of a panel's menu.

// Centres `menuWindow` on the main screen, beside the setup window or any other window of the
// app it would cover, and brings it and the app to the front.
void showMenuWindowCentred(platform::ui::Window &menuWindow);

// Places `menuWindow` above the pointer, as a panel's menu drops from its icon, kept on the
// pointer's screen, and brings it and the app to the front.
void showMenuWindowUnderPointer(platform::ui::Window &menuWindow);

// Keeps the menu reachable in a session without a status area: when `item` hears that no
// watcher shows it (at start, or when the watcher goes away) and `menuWindow` is not on
// screen, the window is shown, centred. `onRegistration`, when given, hears each answer first.
void showMenuWindowWithoutStatusArea(platform::ui::StatusNotifierItem &item,
                                     platform::ui::Window &menuWindow,
                                     std::function<void(bool)> onRegistration = {});

} // namespace murmurquill
