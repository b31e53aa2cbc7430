#pragma once

#include <functional>

namespace platform {

// Gives what this process serves as the clipboard to the desktop's clipboard manager before the
// process ends: after a paste the process holds the user's copied contents, which would
// otherwise end with it. Used on the main thread.
class ClipboardHandover {
public:
  enum class Outcome {
    notOwned,  // another program holds the clipboard (or nobody): nothing to hand over
    noManager, // the desktop runs no clipboard manager: the contents end with the process
    saved,     // the manager took the contents
    refused,   // the manager answered that it did not take them
    timedOut,  // the manager did not answer in time
    failed,    // the display could not be reached
  };
  using Done = std::function<void(Outcome)>;

  virtual ~ClipboardHandover() = default;

  // Hands the clipboard over, and tells `done` how that ended: exactly once, on the main
  // executor (possibly before returning), within the implementation's bounded wait.
  virtual void handOver(Done done) = 0;
};

} // namespace platform
