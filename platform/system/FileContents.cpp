#include "platform/system/FileContents.hpp"

#include "platform/system/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// "a folder", "a FIFO", ...: what an entry that is not a regular file is.
std::string kindOfEntry(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "something other than a file";
}

} // namespace

FileContents FileContents::read(const std::filesystem::path &file, std::uintmax_t maxBytes) {
  FileContents contents;
  // Non-blocking only for the open, which would otherwise wait for a FIFO's writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    contents.openError = errno;
    return contents;
  }
  contents.opened = true;
  // Closed on every way out, a buffer that cannot be had (bad_alloc) among them.
  const FileDescriptor owned(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    contents.notRegular = true;
    contents.failed = true;
    return contents;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Sized once for what the file holds now (within the bound), so reading a large file does
  // not grow the buffer by doubling to twice its size.
  if (status.st_size > 0) {
    contents.bytes.reserve(static_cast<std::size_t>(
        std::min<std::uintmax_t>(static_cast<std::uintmax_t>(status.st_size), maxBytes) + 1));
  }
  constexpr std::size_t kPiece = 64 * 1024;
  char piece[kPiece];
  for (;;) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uintmax_t>(kPiece, maxBytes + 1 - contents.bytes.size()));
    const ssize_t got = ::read(fd, piece, wanted);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      contents.failed = true;
      break;
    }
    if (got == 0) {
      break;
    }
    contents.bytes.append(piece, static_cast<std::size_t>(got));
    if (contents.bytes.size() > maxBytes) {
      contents.tooLarge = true;
      break;
    }
  }
  return contents;
}

std::optional<std::string> wholeFileRefusal(const std::filesystem::path &file,
                                            std::uintmax_t maxBytes) {
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0) {
    return std::nullopt;
  }
  const bool link = S_ISLNK(entry.st_mode);
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) {
    if (link) {
      return "it is a link that leads nowhere";
    }
    return "it cannot be opened (" + std::generic_category().message(errno) + ")";
  }
  if (!S_ISREG(target.st_mode)) {
    const std::string kind = kindOfEntry(target.st_mode);
    return link ? "it is a link to " + kind : "it is " + kind;
  }
  const auto size = static_cast<std::uintmax_t>(target.st_size);
  if (size > maxBytes) {
    const std::uintmax_t megabytes = (size + 500000) / 1000000;
    return "it is too large (" + std::to_string(megabytes) + " MB; at most " +
           std::to_string(maxBytes >> 20) + " MiB)";
  }
  // Reads at most one byte: only whether it opens is asked.
  const FileContents contents = FileContents::read(file, 0);
  if (!contents.opened) {
    return "it cannot be opened (" + std::generic_category().message(contents.openError) + ")";
  }
  if (contents.notRegular) {
    return "it is something other than a file";
  }
  return std::nullopt;
}

} // namespace platform
