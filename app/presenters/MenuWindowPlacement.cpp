/*
 * Places and raises the menu window that stands in for a panel's menu: centred among the app's
 * windows, or dropped at the pointer and held on that pointer's screen. A status-item hook also
 * shows it centred when no watcher registers the item. Each path ends by activating the desktop
 * and making the window key and front.
 */
#include "app/presenters/MenuWindowPlacement.hpp"

#include "platform/ui/Desktop.hpp"

namespace murmurquill {

namespace ui = platform::ui;

void showMenuWindowCentred(ui::Window &menuWindow) {
  menuWindow.centerBesideOtherWindows();
  menuWindow.desktop().activate();
  menuWindow.makeKeyAndOrderFront();
}

void showMenuWindowUnderPointer(ui::Window &menuWindow) {
  ui::Desktop &desktop = menuWindow.desktop();
  const ui::Point pointer = desktop.mouseLocation();
  if (const auto screen = desktop.screenContaining(pointer)) {
    ui::Rect frame = menuWindow.frame();
    // Example: a 200 by 300 frame with the pointer at (500, 400) gets origin (400, 100), so the
    // window's middle lines up with the pointer.
    frame.origin.x = pointer.x - frame.width() / 2;
    frame.origin.y = pointer.y - frame.height();
    menuWindow.setFrame(frame, true);
    // With the frame the window manager really adds, once it tells it.
    menuWindow.keepWithin(screen->visibleFrame);
  }
  desktop.activate();
  menuWindow.makeKeyAndOrderFront();
}

void showMenuWindowWithoutStatusArea(ui::StatusNotifierItem &item, ui::Window &menuWindow,
                                     std::function<void(bool)> onRegistration) {
  // The callback keeps this raw pointer, so menuWindow must outlive item's registration callback.
  ui::Window *window = &menuWindow;
  item.setOnRegistrationChanged([window, onRegistration](bool registered) {
    if (onRegistration) {
      onRegistration(registered);
    }
    if (!registered && !window->isVisible()) {
      showMenuWindowCentred(*window);
    }
  });
}

} // namespace murmurquill
