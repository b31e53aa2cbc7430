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

[[noreturn]] void throwErrno(int code, const fs::path &file) {
  throw std::system_error(code, std::generic_category(), "cannot lock " + file.string());
}

// True when `fd` is still the file at `file`: one removed by the holder before it let go of
// the lock guards nothing.
bool isStillThere(int fd, const fs::path &file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock of `file` taken without waiting; nothing open when another holds it.
FileDescriptor tryLock(const fs::path &file) {
  FileDescriptor fd(
      ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!fd.isOpen()) {
    throwErrno(errno, file);
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return FileDescriptor();
    }
    if (errno != EINTR) {
      throwErrno(errno, file);
    }
  }
  return fd;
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
    fd_ = tryLock(file_);
    if (fd_.isOpen() && isStillThere(fd_.get(), file_)) {
      return;
    }
    if (fd_.isOpen()) {
      fd_.reset(); // locked a file its holder removed: the next one is the lock
      continue;
    }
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
  // Removed while still held, so no import takes a lock on a file about to go.
  ::unlink(file_.c_str());
}

} // namespace platform::runner::importer
