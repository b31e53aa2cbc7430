#include "platform/system/InstanceLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// What stands where the lock file should be, in words, when it is not a regular file.
std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  return "something else";
}

// Creates the missing folders of `folder` as the user's own (0700): the lock's folder is
// usually $XDG_RUNTIME_DIR, which nobody else may read. Folders already there are left as they
// are. 0 when done, else the errno.
int createPrivateFolders(const std::filesystem::path &folder) {
  std::filesystem::path path;
  for (const auto &part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) == 0) {
      continue;
    }
    // A folder already there may still answer EROFS or EACCES (a read-only parent).
    const int error = errno;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      return error;
    }
    if (!S_ISDIR(status.st_mode)) {
      return ENOTDIR;
    }
  }
  return 0;
}

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::filesystem::path &file) {
  const auto fail = [&file](const char *what, int error) {
    return InstanceLockError("cannot " + std::string(what) + " the instance lock " + file.string() +
                             ": " + std::strerror(error));
  };
  if (file.has_parent_path()) {
    if (const int error = createPrivateFolders(file.parent_path()); error != 0) {
      throw fail("create the folder of", error);
    }
  }
  // O_NOFOLLOW: a link put in the file's place is refused, not followed.
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.isOpen()) {
    throw fail("open", errno);
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    throw fail("inspect", errno);
  }
  if (!S_ISREG(status.st_mode)) {
    throw InstanceLockError("cannot use the instance lock " + file.string() + ": " +
                            kindOf(status.st_mode) + " is in its place, not a regular file");
  }
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return nullptr;
    }
    if (errno != EINTR) {
      throw fail("lock", errno);
    }
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
}

} // namespace platform
