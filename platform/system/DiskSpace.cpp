#include "platform/system/DiskSpace.hpp"

#include <cerrno>
#include <limits>

#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> availableDiskSpace(const std::filesystem::path &path) {
  struct statvfs info {};
  int result = 0;
  do {
    result = ::statvfs(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return std::nullopt;
  }
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * blockSize;
}

} // namespace platform
