/*
 * Pairs the event tap's key and button presses with this application's own windows' reports of the
 * same press, by kind and event time, so unpaired_ keeps only the user's input elsewhere. tapped()
 * and own() each look for a partner on the other side first, so either report may arrive first.
 */
#include "app/services/InputSincePaste.hpp"

#include <algorithm>

namespace murmurquill {

void InputSincePaste::restart() {
  unpaired_.clear();
  unknown_ = false;
}

InputSincePaste::Kind InputSincePaste::kindOf(const platform::KeyEvent &event) {
  using platform::EventType;
  switch (event.type) {
  case EventType::keyDown:
    return Kind::key;
  case EventType::leftMouseDown:
  case EventType::rightMouseDown:
  case EventType::otherMouseDown:
    return Kind::click;
  default:
    return Kind::other;
  }
}

// A report with time 0 never pairs. A key at time 500 pairs only with another key at 500, not with
// a click at 500.
bool InputSincePaste::pairs(const platform::KeyEvent &a, const platform::KeyEvent &b) {
  // A button's press is one event whichever button the two reports name.
  return a.time != 0 && a.time == b.time && kindOf(a) == kindOf(b);
}

void InputSincePaste::tapped(const platform::KeyEvent &event) {
  using platform::EventType;
  if (event.type == EventType::tapDisabledByTimeout ||
      event.type == EventType::tapDisabledByUserInput) {
    unknown_ = true;
    return;
  }
  if (kindOf(event) == Kind::other) {
    return;
  }
  const auto mine = std::find_if(own_.begin(), own_.end(),
                                 [&](const platform::KeyEvent &o) { return pairs(o, event); });
  if (mine != own_.end()) {
    own_.erase(mine);
    return;
  }
  // Past 256 unpaired reports nothing more is stored and the state turns unknown, so untouched()
  // stays false until restart().
  if (unpaired_.size() >= kRemembered) {
    unknown_ = true;
    return;
  }
  unpaired_.push_back(event);
}

void InputSincePaste::own(const platform::KeyEvent &event) {
  if (kindOf(event) == Kind::other || event.time == 0) {
    return;
  }
  const auto tappedFirst =
      std::find_if(unpaired_.begin(), unpaired_.end(),
                   [&](const platform::KeyEvent &t) { return pairs(t, event); });
  if (tappedFirst != unpaired_.end()) {
    unpaired_.erase(tappedFirst);
    return;
  }
  own_.push_back(event);
  // Only the newest 256 are kept. A tapped report of a dropped one that arrives later counts as
  // the user's.
  if (own_.size() > kRemembered) {
    own_.pop_front();
  }
}

bool InputSincePaste::untouched() const {
  if (unknown_) {
    return false;
  }
  int untimedClicks = 0;
  for (const platform::KeyEvent &event : unpaired_) {
    if (kindOf(event) != Kind::click || event.time != 0) {
      return false;
    }
    ++untimedClicks;
  }
  return untimedClicks <= 1;
}

} // namespace murmurquill
