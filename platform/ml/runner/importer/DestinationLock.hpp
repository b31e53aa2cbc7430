#pragma once

#include "platform/system/FileDescriptor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

namespace platform::runner::importer {

// Names the lock file beside a destination: its name followed by this.
inline constexpr const char *kDestinationLockSuffix = ".import-lock";

// One import at a time into a destination: an exclusive lock (flock) on a file beside it, which
// no rename of the destination or its files moves, held from before the staging folder is made
// until the import is in place. The kernel lets go of it when the process ends however it ends,
// so a killed import never holds it, whoever's it was. The file is empty and readable by all,
// and locked through a read-only descriptor, so every user who writes into the folder takes
// part in the lock (in a sticky folder such as /tmp too). It is removed when the lock is let
// go, where its holder may remove it; an import that got the lock on a file already removed
// takes it again on the file now there.
class DestinationLock {
public:
  // Takes the lock of `destination` (a plain path, see plainPath), waiting up to `bound` while
  // another import holds it; `waiting` (when set) is called once, before the first wait. Checks
  // the current task's cancellation while it waits. Throws MLModelError saying another import
  // into it is under way when the bound runs out, MLModelError naming the lock's name when
  // something else stands there (a link, a folder, a FIFO, a file with data: left as it is) or
  // another user's lock cannot be read, std::system_error when the file cannot be made or
  // locked.
  DestinationLock(const std::filesystem::path &destination, std::chrono::milliseconds bound,
                  const std::function<void()> &waiting);
  ~DestinationLock();
  DestinationLock(const DestinationLock &) = delete;
  DestinationLock &operator=(const DestinationLock &) = delete;

  // The lock file of `destination`.
  static std::filesystem::path fileOf(const std::filesystem::path &destination);

private:
  std::filesystem::path file_;
  FileDescriptor fd_;
};

} // namespace platform::runner::importer
