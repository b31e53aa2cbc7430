#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The most bytes of a document read whole: downloaded JSON (tokenizer.json, configurations),
// metadata sidecars, chat templates, the token file, and the tokenizer files an import copies
// for the loader to read. The largest published tokenizer.json files are about 35 MB; 64 MiB
// leaves room for them to grow while a hostile file cannot make a reader hold gigabytes (the
// parsed document of a JSON file takes several times its size).
inline constexpr std::uintmax_t kMaxWholeFileBytes = std::uintmax_t{64} << 20;

// What reading a file of outside data found, reading no more than the caller's bound.
struct FileContents {
  bool opened = false;   // false: missing or not readable; only `openError` is set
  int openError = 0;     // why the file could not be opened (an errno value: ENOENT, EACCES)
  bool tooLarge = false; // the file holds more than the bound; `bytes` holds only a part of it
  bool failed = false;   // a read failed part way, or the file is not a regular one
  // The path names a folder, a FIFO, a device or a socket: nothing was read (`failed` is set).
  bool notRegular = false;
  std::string bytes;

  // Reads `file` up to `maxBytes`, in pieces, so a huge file costs no more than the bound and a
  // small one no more than its size. Only regular files are read: opening never waits (a FIFO
  // with no writer), and a device that never ends (/dev/zero) is not read at all. Blocking.
  static FileContents read(const std::filesystem::path &file, std::uintmax_t maxBytes);
};

// Why a reader of whole documents bounded by `maxBytes` would refuse the entry at `file`, in
// words that finish a sentence such as "it is a FIFO", "it is a link to a device", "it is a link
// that leads nowhere", "it is too large (70 MB; at most 64 MiB)" or "it cannot be opened
// (Permission denied)". Absent when nothing is at that path (not even a link) or the file would
// be read. Opens the file only without waiting (a FIFO with no writer) and reads none of it.
std::optional<std::string> wholeFileRefusal(const std::filesystem::path &file,
                                            std::uintmax_t maxBytes);

} // namespace platform
