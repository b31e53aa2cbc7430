#pragma once

#include "app/views/MenuBarView.hpp"

#include "platform/ui/dbus/StatusNotifierItem.hpp"

#include <functional>
#include <vector>

namespace murmurquill {

// The status icon's menu: the menu window's actions, the refine and login rows with their
// checkmarks, and Quit. `openWindow` opens the about and setup windows, `openMenu` shows the
// menu window.
std::vector<platform::ui::StatusMenuItem> statusMenuItems(const MenuBarView::Model &model,
                                                          MenuBarView::OpenWindow openWindow,
                                                          std::function<void()> openMenu);

} // namespace murmurquill
