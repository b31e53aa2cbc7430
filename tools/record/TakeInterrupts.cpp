/*
 * Keeps the Control-C state under one mutex. A set recorder_ means a take is running, awaited_
 * alone means a take is about to start, and neither means quit. interrupt flips stopping_ under
 * the lock, so only the first interrupt of each take reaches the recorder.
 */
#include "tools/record/TakeInterrupts.hpp"

#include "tools/record/TakeRecorder.hpp"

#include <utility>

namespace murmurquill {

void TakeInterrupts::takeAwaited() {
  std::lock_guard lock(mutex_);
  awaited_ = true;
}

void TakeInterrupts::takeStarted(std::shared_ptr<TakeRecorder> recorder) {
  std::lock_guard lock(mutex_);
  recorder_ = std::move(recorder);
  stopping_ = false;
}

void TakeInterrupts::takeWritten() {
  std::lock_guard lock(mutex_);
  recorder_.reset();
  awaited_ = false;
}

TakeInterrupts::Response TakeInterrupts::interrupt() {
  std::shared_ptr<TakeRecorder> recorder;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!recorder_) {
      return awaited_ ? Response::endEarly : Response::quit;
    }
    recorder = recorder_;
    first = !std::exchange(stopping_, true);
  }
  if (!first) {
    return Response::keepTake;
  }
  // The recorder is told with no lock held.
  recorder->interrupt();
  return Response::stopTake;
}

} // namespace murmurquill
