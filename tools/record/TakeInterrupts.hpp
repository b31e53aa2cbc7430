#pragma once

#include <memory>
#include <mutex>

namespace murmurquill {

class TakeRecorder;

// What Control-C does at each point of a take. Before the program sets out to record and after
// the take is written it quits. From then until the take starts (the device is looked up and
// opened) it ends the program as a stop before any audio. During one the first stops the take
// early, keeping what was recorded; a later one never costs the take (the stop of the device is
// bounded, and so is the write): the program ends once the take is written. Thread-safe; the signal
// thread calls `interrupt`.
class TakeInterrupts {
public:
  enum class Response {
    quit,     // nothing recorded is at stake: end the program now
    endEarly, // the program was about to record: end it now, successfully, with nothing recorded
    stopTake, // the take was asked to stop early
    keepTake, // the take is being stopped or written; it is kept first
  };

  // The program sets out to record: Control-C now ends it as a stop before any audio.
  void takeAwaited();
  // The take `recorder` records has begun: Control-C no longer quits.
  void takeStarted(std::shared_ptr<TakeRecorder> recorder);
  // The take is written (or could not be anywhere): Control-C quits again.
  void takeWritten();
  // One Control-C: acts on the take's recorder and says what it did.
  Response interrupt();

private:
  std::mutex mutex_;
  std::shared_ptr<TakeRecorder> recorder_;
  bool awaited_ = false;
  bool stopping_ = false;
};

} // namespace murmurquill
