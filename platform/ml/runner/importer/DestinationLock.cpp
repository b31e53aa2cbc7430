#include "platform/ml/runner/importer/DestinationLock.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/system/CancellationScope.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::runner::importer {

namespace fs = std::filesystem;

namespace {

// How often a waiting import asks for the lock again: imports take seconds to minutes.
constexpr std::chrono::milliseconds kRetryInterval{50};

// Readable by everyone whatever the creator's umask: an exclusive flock needs only a read-only
// descriptor, so every user who shares the folder takes part in its lock, and nobody but the
// creator can write into it.
constexpr mode_t kLockMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

[[noreturn]] void throwErrno(int code, const fs::path &file) {
  throw std::system_error(code, std::generic_category(), "cannot lock " + file.string());
}

bool isSameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What stands at the lock's name, in words, when it is not an import lock; empty when it is one.
// Only an empty regular file is: anything else there is the user's, and is neither opened for
// writing nor removed (a FIFO is not even opened, which could block).
std::string whyNotALock(const struct stat &status) {
  if (S_ISLNK(status.st_mode)) {
    return "is a link";
  }
  if (S_ISDIR(status.st_mode)) {
    return "is a folder";
  }
  if (S_ISFIFO(status.st_mode)) {
    return "is a FIFO";
  }
  if (S_ISSOCK(status.st_mode)) {
    return "is a socket";
  }
  if (!S_ISREG(status.st_mode)) {
    return "is a device";
  }
  if (status.st_size != 0) {
    return "holds data";
  }
  return {};
}

[[noreturn]] void refuse(const fs::path &file, const std::string &why) {
  throw MLModelError(MLModelError::Code::io,
                     file.string() + ": " + why +
                         ", not an import lock, so it is left as it is; move it away and "
                         "import again");
}

// The lock file at `file` opened for locking, made when there is none. Nothing open when what
// was there went away or was replaced meanwhile: the caller looks again.
FileDescriptor openLock(const fs::path &file) {
  FileDescriptor made(
      ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, kLockMode));
  if (made.isOpen()) {
    ::fchmod(made.get(), kLockMode);
    return made;
  }
  if (errno != EEXIST) {
    throwErrno(errno, file);
  }
  struct stat named {};
  if (::lstat(file.c_str(), &named) != 0) {
    if (errno == ENOENT) {
      return FileDescriptor();
    }
    throwErrno(errno, file);
  }
  if (const std::string why = whyNotALock(named); !why.empty()) {
    refuse(file, why);
  }
  // Opened without O_CREAT: another user's file in a sticky folder (/tmp) may not be opened
  // with it.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.isOpen()) {
    if (errno == ENOENT || errno == ELOOP) {
      return FileDescriptor();
    }
    if (errno == EACCES) {
      throw MLModelError(MLModelError::Code::io,
                         file.string() + ": is the import lock of user " +
                             std::to_string(named.st_uid) +
                             ", who alone may read it, so whether an import is under way "
                             "cannot be told; that user can remove it");
    }
    throwErrno(errno, file);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    throwErrno(errno, file);
  }
  return isSameFile(opened, named) ? std::move(fd) : FileDescriptor();
}

// True when `fd` is still the lock at `file`: one removed by the holder before it let go of
// the lock guards nothing.
bool isStillThere(int fd, const fs::path &file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
         isSameFile(opened, named);
}

// Takes the lock on `fd` without waiting; false when another holds it.
bool tryLock(const FileDescriptor &fd, const fs::path &file) {
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      throwErrno(errno, file);
    }
  }
  return true;
}

} // namespace

fs::path DestinationLock::fileOf(const fs::path &destination) {
  return destination.parent_path() / (destination.filename().string() + kDestinationLockSuffix);
}

DestinationLock::DestinationLock(const fs::path &destination, std::chrono::milliseconds bound,
                                 const std::function<void()> &waiting)
    : file_(fileOf(destination)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool waited = false;
  while (true) {
    FileDescriptor fd = openLock(file_);
    if (!fd.isOpen()) {
      continue; // replaced meanwhile: the one there now is the lock
    }
    if (tryLock(fd, file_)) {
      if (isStillThere(fd.get(), file_)) {
        fd_ = std::move(fd);
        return;
      }
      continue; // locked a file its holder removed: the next one is the lock
    }
    fd.reset();
    if (std::chrono::steady_clock::now() >= deadline) {
      throw MLModelError(MLModelError::Code::io,
                         destination.string() + ": another import into it is under way (it holds " +
                             file_.string() + "); import again once it has finished");
    }
    if (!waited && waiting) {
      waiting();
    }
    waited = true;
    Task::checkCancellation();
    std::this_thread::sleep_for(kRetryInterval);
  }
}

DestinationLock::~DestinationLock() {
  // Removed while still held, so no import takes a lock on a file about to go; only while it is
  // still ours. In a sticky folder another user's lock file cannot be removed: it stays, free.
  if (isStillThere(fd_.get(), file_)) {
    ::unlink(file_.c_str());
  }
}

} // namespace platform::runner::importer
