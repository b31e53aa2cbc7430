/*
 * Reads a file whole for the hub layer through the platform reader, bounded by kMaxWholeFileBytes,
 * and turns each failure the reader reports into a std::runtime_error that names only the file's
 * last path component.
 */
#include "DeduveCore/Hub/TextFile.hpp"

#include <stdexcept>

#include "platform/system/FileContents.hpp"

namespace deduve {

std::optional<std::string> wholeFileRefusal(const std::filesystem::path &file) {
  return platform::wholeFileRefusal(file, kMaxWholeFileBytes);
}

std::string readWholeFile(const std::filesystem::path &file) {
  platform::FileContents contents = platform::FileContents::read(file, kMaxWholeFileBytes);
  const std::string name = file.filename().string();
  // An entry that is not a regular file gets the same message as one that failed to open.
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
