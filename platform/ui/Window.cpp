#include "platform/ui/Window.hpp"

#include "platform/ui/Desktop.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace platform::ui {

namespace {

// Between two windows placed side by side.
constexpr double kWindowSpacing = 20;

bool coversNone(const Rect &frame, const std::vector<Rect> &others) {
  return std::none_of(others.begin(), others.end(),
                      [&](const Rect &other) { return other.intersects(frame); });
}

// The x nearest `frame`'s own at which it lies beside one of `others`, covers none of them and
// fits in `visible`; absent where there is no such place.
std::optional<double> nearestFreeX(const Rect &frame, const std::vector<Rect> &others,
                                   const Rect &visible) {
  std::optional<double> nearest;
  for (const Rect &other : others) {
    for (const double x :
         {other.maxX() + kWindowSpacing, other.minX() - kWindowSpacing - frame.width()}) {
      Rect candidate = frame;
      candidate.origin.x = x;
      const bool fits = x >= visible.minX() && x + frame.width() <= visible.maxX();
      if (fits && coversNone(candidate, others) &&
          (!nearest || std::abs(x - frame.minX()) < std::abs(*nearest - frame.minX()))) {
        nearest = x;
      }
    }
  }
  return nearest;
}

// Without room beside them: the edge of `visible` on the side with more room beside the
// windows `frame` covers, so each window still shows in part.
double roomierEdgeX(const Rect &frame, const std::vector<Rect> &others, const Rect &visible) {
  Rect covered = frame;
  bool any = false;
  for (const Rect &other : others) {
    if (other.intersects(frame)) {
      covered = any ? covered.unionWith(other) : other;
      any = true;
    }
  }
  const bool rightRoomier = visible.maxX() - covered.maxX() >= covered.minX() - visible.minX();
  return rightRoomier ? std::max(visible.minX(), visible.maxX() - frame.width()) : visible.minX();
}

} // namespace

Window::Window(Desktop &desktop, Rect contentRect, unsigned styleMask, Backing, bool, bool isPanel)
    : desktop_(desktop), isPanel_(isPanel), styleMask_(styleMask) {
  frame_ = contentRect;
  frame_.size.height += titleBarHeight();
}

Window::~Window() {
  // Tear the content down before the window's fields, so handlers that run see a live window.
  content_.reset();
  desktop_.windowDestroyed(this);
}

Appearance Window::appearance() const {
  return (styleMask_ & kHUDWindow) ? Appearance::dark : Appearance::light;
}

double Window::titleBarHeight() const {
  if (!(styleMask_ & kTitled) || (styleMask_ & kFullSizeContentView)) {
    return 0;
  }
  return (styleMask_ & kUtilityWindow) ? Theme::utilityTitleBarHeight : Theme::titleBarHeight;
}

Rect Window::contentRect() const {
  Rect content = frame_;
  content.size.height -= titleBarHeight();
  return content;
}

void Window::setFrame(Rect frame, bool) {
  frame_ = frame;
  if (content_) {
    content_->setSize(contentRect().size);
  }
  desktop_.windowChanged(this);
}

void Window::setTitle(std::string title) {
  title_ = std::move(title);
  desktop_.windowChanged(this);
}

void Window::setContentSize(Size size) {
  // The top edge stays where it is: desktop y grows upwards.
  const double top = frame_.maxY();
  Rect frame = frame_;
  frame.size = Size{size.width, size.height + titleBarHeight()};
  frame.origin.y = top - frame.size.height;
  setFrame(frame, true);
  moveWithinKeptArea();
}

void Window::keepWithin(Rect visible) {
  keptWithin_ = visible;
  moveWithinKeptArea();
}

void Window::windowManagerFrameChanged() { moveWithinKeptArea(); }

void Window::moveWithinKeptArea() {
  if (!keptWithin_) {
    return;
  }
  const Rect &v = *keptWithin_;
  Rect outer = frame_;
  if (const auto added = desktop_.windowManagerFrame(*this)) {
    const Rect content = contentRect();
    outer = makeRect(content.minX() - added->leading, content.minY() - added->bottom,
                     content.width() + added->leading + added->trailing,
                     content.height() + added->top + added->bottom);
  }
  // The left and the top edges win where the window is wider or taller than the screen.
  double dx = std::min(0.0, v.maxX() - outer.maxX());
  dx = std::max(dx, v.minX() - outer.minX());
  double dy = std::max(0.0, v.minY() - outer.minY());
  dy = std::min(dy, v.maxY() - outer.maxY());
  if (dx == 0 && dy == 0) {
    return;
  }
  Rect frame = frame_;
  frame.origin.x += dx;
  frame.origin.y += dy;
  setFrame(frame, true);
}

void Window::center() {
  if (const auto screen = desktop_.screenWithPointer()) {
    centerOn(*screen);
  }
}

void Window::centerOn(const Screen &screen) {
  const Rect &v = screen.visibleFrame;
  Rect frame = frame_;
  frame.origin.x = v.midX() - frame.width() / 2;
  // A little above the middle, as the platform centres windows.
  frame.origin.y = v.minY() + (v.height() - frame.height()) * 2 / 3;
  setFrame(frame, true);
}

void Window::centerBesideOtherWindows() {
  // One look at the pointer: centred and kept clear of the others on the same screen.
  const auto screen = desktop_.screenWithPointer();
  if (!screen) {
    return;
  }
  centerOn(*screen);
  std::vector<Rect> others;
  for (const Window *other : desktop_.orderedWindows()) {
    if (other != this && !other->isPanel() && (other->styleMask() & kTitled)) {
      others.push_back(other->frame());
    }
  }
  if (coversNone(frame_, others)) {
    return;
  }
  Rect frame = frame_;
  frame.origin.x = nearestFreeX(frame_, others, screen->visibleFrame)
                       .value_or(roomierEdgeX(frame_, others, screen->visibleFrame));
  setFrame(frame, true);
}

void Window::setContentView(std::unique_ptr<HostingView> view, bool fitsContent) {
  content_ = std::move(view);
  fitsContent_ = fitsContent;
  if (!content_) {
    return;
  }
  content_->setAppearance(appearance());
  content_->setSize(contentRect().size);
  content_->setAnimationExecutor(desktop_.animationExecutor());
  content_->setOnRedraw([this] { desktop_.windowChanged(this); });
  content_->setOnUpdate([this] {
    if (fitsContent_) {
      fitToContent();
    }
    desktop_.windowChanged(this);
  });
  content_->layout();
  if (fitsContent_) {
    fitToContent();
  }
  desktop_.windowChanged(this);
}

void Window::fitToContent() {
  const Size ideal = content_->idealSize();
  const Rect content = contentRect();
  if (ideal.width != content.width() || ideal.height != content.height()) {
    setContentSize(ideal);
  }
}

bool Window::isKeyWindow() const { return desktop_.keyWindow() == this; }

void Window::comeOnScreen() {
  visible_ = true;
  if (viewsOffScreen_ && content_) {
    // The views left the screen when the window closed: they appear again, and their appear
    // handlers read what may have changed meanwhile.
    viewsOffScreen_ = false;
    content_->update();
  }
}

void Window::orderFrontRegardless() {
  comeOnScreen();
  desktop_.windowOrderedFront(this);
}

void Window::makeKeyAndOrderFront() {
  comeOnScreen();
  desktop_.windowOrderedFront(this);
  desktop_.windowMadeKey(this);
}

void Window::orderOut() {
  visible_ = false;
  keptWithin_.reset();
  if (content_) {
    content_->stopAnimations();
  }
  desktop_.windowOrderedOut(this);
}

void Window::close() {
  const bool wasVisible = visible_;
  orderOut();
  ++closes_;
  if (wasVisible && content_) {
    viewsOffScreen_ = true;
    content_->disappearAll();
  }
}

bool Window::closeForKey(Key key, unsigned modifiers) {
  const bool escape = key == Key::escape() && modifiers == kNoModifiers;
  const bool closeShortcut = key == Key::of('w') && modifiers == kCommand;
  if (!(styleMask_ & kClosable) || !visible_ || !(escape || closeShortcut)) {
    return false;
  }
  close();
  return true;
}

} // namespace platform::ui
