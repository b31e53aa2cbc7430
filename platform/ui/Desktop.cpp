/*
 * Keeps the in-memory desktop state: the screen list with its main index, the visible windows in
 * the order they came forward, the key and dragged window, activation, and the single open pop-up
 * menu. Windows report changes through the window* methods, which keep order_, keyWindow_ and
 * dragged_ clear of windows no longer shown. Every screen query falls back to mainScreen() when a
 * point lies on no screen.
 */
#include "platform/ui/Desktop.hpp"

#include "platform/ui/Window.hpp"

#include <algorithm>

namespace platform::ui {

void Desktop::setScreens(std::vector<Screen> screens) {
  screens_ = std::move(screens);
  // Keeps mainIndex_ within the new list. An index past the end falls back to the first screen, or
  // to none for an empty list, and an absent index becomes 0 once there are screens.
  if (mainIndex_ && *mainIndex_ >= screens_.size()) {
    mainIndex_ = screens_.empty() ? std::nullopt : std::optional<std::size_t>(0);
  } else if (!mainIndex_ && !screens_.empty()) {
    mainIndex_ = 0;
  }
}

std::optional<Screen> Desktop::mainScreen() const {
  if (!mainIndex_ || *mainIndex_ >= screens_.size()) {
    return std::nullopt;
  }
  return screens_[*mainIndex_];
}

std::optional<Screen> Desktop::screenContaining(Point point) const {
  for (const Screen &screen : screens_) {
    // Screens are tried in list order. Rect::contains is half-open, so a point on a shared edge
    // belongs to one screen only.
    if (screen.frame.contains(point)) {
      return screen;
    }
  }
  return mainScreen();
}

std::optional<Screen> Desktop::screenShowing(const Rect &rect) const {
  return screenContaining(Point{rect.midX(), rect.midY()});
}

std::optional<Screen> Desktop::screenWithPointer() const {
  return screenContaining(mouseLocation());
}

Desktop::Desktop() = default;

// Reset in the body so the pop-up windows go while every member still exists. As members they
// would otherwise be destroyed after order_ and keyWindow_, which are declared after them.
Desktop::~Desktop() {
  popUp_.reset();
  closedPopUp_.reset();
}

void Desktop::showPopUpMenu(PopUpMenu menu) {
  // Dismissing parks the open menu in closedPopUp_, and this reset then frees it. So a parked menu
  // lives on only until the next menu opens.
  dismissPopUpMenu();
  closedPopUp_.reset();
  auto view =
      std::make_unique<HostingView>(popUpMenuComponent(menu, [this] { dismissPopUpMenu(); }));
  // At least as wide as the control, with the selected row (or the first) over it.
  const Size ideal = view->idealSize();
  Rect frame{{}, {std::max(ideal.width, menu.anchor.width()), ideal.height}};
  const double rows = static_cast<double>(std::max<std::size_t>(1, menu.options.size()));
  // Rows count down from the top while desktop y grows upwards, so the frame's bottom is set so
  // that the selected row's middle lies on the anchor's middle. With 3 options, ideal height 80
  // and an inset of 4, rowHeight is 24; selected row 1 gives rowMiddle 40, so the top lands 40
  // above the anchor's middle.
  const double rowHeight = (ideal.height - 2 * kPopUpMenuInset) / rows;
  const double row = menu.selected >= 0 ? menu.selected : 0;
  const double rowMiddle = kPopUpMenuInset + rowHeight * (row + 0.5);
  frame.origin.x = menu.anchor.minX();
  frame.origin.y = menu.anchor.midY() + rowMiddle - frame.height();
  if (const auto screen = screenShowing(menu.anchor)) {
    const Rect &v = screen->visibleFrame;
    // The upper bound is raised to the lower one when the menu is wider or taller than the visible
    // frame. This keeps std::clamp's bounds ordered and pins the menu to the left or bottom edge.
    frame.origin.x =
        std::clamp(frame.minX(), v.minX(), std::max(v.minX(), v.maxX() - frame.width()));
    frame.origin.y =
        std::clamp(frame.minY(), v.minY(), std::max(v.minY(), v.maxY() - frame.height()));
  }
  auto window = std::make_unique<Panel>(*this, frame, kBorderless | kNonactivatingPanel);
  window->setLevel(kPopUpMenuLevel);
  window->setOpaque(false);
  window->setBackgroundColor(Color::clear());
  window->setHasShadow(true);
  window->setReleasedWhenClosed(false);
  window->setContentView(std::move(view));
  popUp_ = std::move(window);
  popUp_->orderFrontRegardless();
}

Window *Desktop::popUpMenu() const {
  return popUp_ && popUp_->isVisible() ? popUp_.get() : nullptr;
}

void Desktop::dismissPopUpMenu() {
  if (!popUp_) {
    return;
  }
  popUp_->orderOut();
  closedPopUp_ = std::move(popUp_);
}

void Desktop::beginWindowDrag(Window &window, Point pointer) {
  dragged_ = &window;
  dragPointer_ = pointer;
}

void Desktop::windowDragMoved(Point pointer) {
  if (dragged_ == nullptr) {
    return;
  }
  Rect frame = dragged_->frame();
  // Moves by the change since the last report, then takes the new pointer as the reference. A move
  // from (100, 200) to (110, 195) shifts the frame by +10, -5.
  frame.origin.x += pointer.x - dragPointer_.x;
  frame.origin.y += pointer.y - dragPointer_.y;
  dragPointer_ = pointer;
  dragged_->setFrame(frame, true);
}

void Desktop::activate() {
  // Counts every call, even when the application is already active. The handler runs only on the
  // change from inactive.
  ++activations_;
  becameActive();
}

void Desktop::becameActive() {
  if (active_) {
    return;
  }
  active_ = true;
  if (didBecomeActive_) {
    didBecomeActive_();
  }
}

std::vector<Window *> Desktop::orderedWindows() const {
  std::vector<Window *> windows = order_;
  // The sort is stable, so windows of one level keep order_'s sequence. The window brought forward
  // last comes last and so is frontmost.
  std::stable_sort(windows.begin(), windows.end(),
                   [](Window *a, Window *b) { return a->level() < b->level(); });
  return windows;
}

void Desktop::windowOrderedFront(Window *window) {
  // Erasing first keeps each window in order_ only once and moves a repeated window to the front.
  std::erase(order_, window);
  order_.push_back(window);
}

void Desktop::windowOrderedOut(Window *window) {
  std::erase(order_, window);
  // Also clears the key and dragged pointers, so neither names a window that is no longer shown.
  if (keyWindow_ == window) {
    keyWindow_ = nullptr;
  }
  if (dragged_ == window) {
    dragged_ = nullptr;
  }
}

void Desktop::windowMadeKey(Window *window) { keyWindow_ = window; }

void Desktop::windowDestroyed(Window *window) { windowOrderedOut(window); }

} // namespace platform::ui
