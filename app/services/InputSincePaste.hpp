#pragma once

#include "platform/input/EventTap.hpp"

#include <cstddef>
#include <deque>
#include <vector>

namespace murmurquill {

// What the user did since a paste, as far as it matters to taking that paste back: the keys and
// clicks the session's event tap saw anywhere, less those that went to this application's own
// windows (the refine panel's editor and buttons), which are no edits of the program pasted
// into. The tap cannot tell where an event went; this application's windows can, and both
// carry the display server's time of the event, so the two reports of one press are paired by
// it, whichever comes first.
//
// Main thread only.
class InputSincePaste {
public:
  // Tapped inputs left unpaired beyond this many are taken as the user's all the same; own
  // inputs are remembered this many deep for a tapped report that comes late.
  static constexpr std::size_t kRemembered = 256;

  // A new paste: what was tapped before it no longer counts.
  void restart();
  // A key pressed or a button clicked, as the event tap saw it. A tap that was switched off
  // leaves what happened meanwhile unknown.
  void tapped(const platform::KeyEvent &event);
  // A key pressed or a button clicked in one of this application's windows.
  void own(const platform::KeyEvent &event);
  // Whether nothing the user did since the paste can have changed the program pasted into: no
  // key and no click there, but for one click without a time, which is taken for the one on
  // Apply (a tap that cannot tell times cannot be paired with the panel's own click).
  bool untouched() const;

private:
  enum class Kind { key, click, other };
  static Kind kindOf(const platform::KeyEvent &event);
  static bool pairs(const platform::KeyEvent &a, const platform::KeyEvent &b);

  std::vector<platform::KeyEvent> unpaired_; // tapped, not (yet) known to be our own
  std::deque<platform::KeyEvent> own_;       // our windows' inputs not yet paired
  bool unknown_ = false;
};

} // namespace murmurquill
