#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Bytes this process may still write on the file system holding `path` (a file or folder that
// exists): the blocks available to unprivileged users, so the share kept for the superuser
// does not count. Nothing when the file system cannot be asked (a missing path, a file system
// without the call).
std::optional<std::uint64_t> availableDiskSpace(const std::filesystem::path &path);

} // namespace platform
