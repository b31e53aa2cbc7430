/*
 * Returns the available field of std::filesystem::space, or nothing when the error-code overload
 * reports any failure.
 */
#include "platform/system/DiskSpace.hpp"

#include <system_error>

namespace platform {

std::optional<std::uint64_t> availableDiskSpace(const std::filesystem::path &path) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(path, error);
  if (error) {
    return std::nullopt;
  }
  return space.available;
}

} // namespace platform
