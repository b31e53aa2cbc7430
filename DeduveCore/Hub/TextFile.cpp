#include "DeduveCore/Hub/TextFile.hpp"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "platform/system/FileContents.hpp"

namespace deduve {

namespace {

// "a folder", "a FIFO", ...: what an entry that is not a regular file is.
std::string kindOf(mode_t mode) {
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

std::optional<std::string> wholeFileRefusal(const std::filesystem::path &file) {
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
    const std::string kind = kindOf(target.st_mode);
    return link ? "it is a link to " + kind : "it is " + kind;
  }
  const auto size = static_cast<std::uintmax_t>(target.st_size);
  if (size > kMaxWholeFileBytes) {
    const std::uintmax_t megabytes = (size + 500000) / 1000000;
    return "it is too large (" + std::to_string(megabytes) + " MB; at most " +
           std::to_string(kMaxWholeFileBytes >> 20) + " MiB)";
  }
  // Reads at most one byte: only whether it opens is asked.
  const platform::FileContents contents = platform::FileContents::read(file, 0);
  if (!contents.opened) {
    return "it cannot be opened (" + std::generic_category().message(contents.openError) + ")";
  }
  if (contents.notRegular) {
    return "it is something other than a file";
  }
  return std::nullopt;
}

std::string readWholeFile(const std::filesystem::path &file) {
  platform::FileContents contents = platform::FileContents::read(file, kMaxWholeFileBytes);
  const std::string name = file.filename().string();
  if (!contents.opened || contents.notRegular) {
    throw std::runtime_error("The file \"" + name + "\" couldn't be opened.");
  }
  if (contents.tooLarge) {
    throw std::runtime_error("The file \"" + name + "\" couldn't be read: it is larger than " +
                             std::to_string(kMaxWholeFileBytes) + " bytes.");
  }
  if (contents.failed) {
    throw std::runtime_error("The file \"" + name + "\" couldn't be read.");
  }
  return std::move(contents.bytes);
}

} // namespace deduve
