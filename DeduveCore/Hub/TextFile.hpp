#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "DeduveCore/Text/Utf8.hpp"
#include "platform/system/FileContents.hpp"

namespace deduve {

// The most bytes readWholeFile reads: every document the hub layer reads whole goes through it
// (downloaded JSON, configurations, metadata sidecars, chat templates, the token file). The
// checkpoint importer refuses tokenizer files over the same bound.
inline constexpr std::uintmax_t kMaxWholeFileBytes = platform::kMaxWholeFileBytes;

// The whole file as bytes, read in pieces so it costs no more than its size. Throws
// std::runtime_error with a readable description when it cannot be opened (a folder, a FIFO or
// a device included), cannot be read, or holds more than kMaxWholeFileBytes.
std::string readWholeFile(const std::filesystem::path &file);

// Why readWholeFile would refuse the entry at `file`, in words that finish a sentence such as
// "it is a FIFO", "it is a link to a device", "it is a link that leads nowhere", "it is too
// large (70 MB; at most 64 MiB)" or "it cannot be opened (Permission denied)". Absent when
// nothing is at that path (not even a link) or the file would be read.
std::optional<std::string> wholeFileRefusal(const std::filesystem::path &file);

} // namespace deduve
