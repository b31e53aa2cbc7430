#pragma once

#include <iosfwd>
#include <mutex>
#include <vector>

namespace murmurquill {

// What a take shows while it runs. On the status stream (standard error): "Waiting for the
// microphone…" while the device is looked up and opened, which can take a second or two, then
// "Recording… (Control-C stops)" once the first samples arrive, so the user knows when speaking
// counts. On the level stream, only when it is a terminal: a bar of each buffer's level, redrawn
// in place; written into a file it would be line after line of carriage returns.
class TakeProgress {
public:
  // `levels`: where the bar is drawn; null for none.
  TakeProgress(std::ostream &status, std::ostream *levels);

  void waiting();
  // Called on the audio thread with every buffer.
  void buffer(const std::vector<float> &samples);
  // Ends the bar's line. Buffers still coming (a device slow to stop) show nothing more.
  void finish();

private:
  std::mutex mutex_;
  std::ostream &status_;
  std::ostream *levels_;
  bool recording_ = false;
  bool finished_ = false;
};

} // namespace murmurquill
