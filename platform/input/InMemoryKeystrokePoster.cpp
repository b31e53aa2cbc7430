/*
 * Test poster that counts every attempt, holds back a Command+V key-down while the user holds
 * modifiers, fails every post from a chosen attempt on, and records the rest.
 */
#include "platform/input/InMemoryKeystrokePoster.hpp"

#include "platform/input/EventTap.hpp"

namespace platform {

bool InMemoryKeystrokePoster::post(const Keystroke &keystroke, EventTapLocation location) {
  const std::size_t attempt = attempts_++;
  // Recomputed on every attempt, so lastPostHeldBack() reflects only the latest post.
  heldBack_ = userHolds_ && keystroke.keyDown && keystroke.waitsForUsersKeys &&
              keystroke.keyCode == 9 && (keystroke.flags & EventFlags::maskCommand) != 0;
  if (attempt >= failFrom_ || heldBack_) {
    return false;
  }
  posts_.push_back({keystroke, location});
  if (observer_) {
    observer_(posts_.back());
  }
  return true;
}

} // namespace platform
