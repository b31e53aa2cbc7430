#pragma once

#include <vector>

struct _XDisplay;

namespace mqtest {

// Splits the root window of `display`'s default screen into a left and a right RandR monitor
// of equal width, the left one primary, for as long as the object lives: a desktop that reads
// its screens sees two side by side. `active()` is false when the server cannot define
// monitors, and then nothing changed.
class SplitMonitors {
public:
  explicit SplitMonitors(_XDisplay *display);
  ~SplitMonitors();
  SplitMonitors(const SplitMonitors &) = delete;
  SplitMonitors &operator=(const SplitMonitors &) = delete;

  bool active() const { return !names_.empty(); }
  // The width of each monitor, in pixels.
  int monitorWidth() const { return monitorWidth_; }

private:
  _XDisplay *display_;
  std::vector<unsigned long> names_;
  int monitorWidth_ = 0;
};

} // namespace mqtest
