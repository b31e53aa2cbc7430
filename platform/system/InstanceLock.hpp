#pragma once

#include "platform/system/FileDescriptor.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace platform {

// The lock file could not be made or locked (a folder that cannot be created, a link in its
// place, a file system without locks).
class InstanceLockError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One instance of a program at a time: an exclusive lock (flock) on a file, held while the
// object lives. The kernel lets go of it when the process ends however it ends, so a lock left
// by a killed instance never blocks the next one. The file's contents are never read or
// written, and a file already there is left as it is. The descriptor is closed on exec, so a
// program started from this one does not inherit the lock.
class InstanceLock {
public:
  // Takes the lock on `file` without waiting; null when another holder has it (another process,
  // or another open of the same file). Creates the file (mode 0600) and missing folders on the
  // way, as the user's own (0700); never opens the file through a link. Throws InstanceLockError
  // naming the file when it cannot be opened or locked for another reason.
  static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path &file);

  ~InstanceLock() = default;
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // Lets go of the lock before the object goes (a successor about to start). Idempotent.
  void release() { fd_.reset(); }
  bool isHeld() const { return fd_.isOpen(); }

private:
  explicit InstanceLock(FileDescriptor fd) : fd_(std::move(fd)) {}

  FileDescriptor fd_;
};

} // namespace platform
