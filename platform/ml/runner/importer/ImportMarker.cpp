/*
 * Reads and writes the marker file that lets the importer recognise a folder it made and may
 * replace. A current marker is a heading line followed by "source" lines and "wrote" lines. Each
 * source line holds the name, size and modification time of a checkpoint file that decides the
 * import, and each wrote line names a file the import wrote. readMarker also accepts an older form
 * made only of bare stamp lines. writeStamp flushes the written files and their folders before
 * writeMarker swaps in the marker atomically, so the marker is always written last. markerState
 * classifies a folder from what readMarker makes of it.
 */
#include "platform/ml/runner/importer/ImportMarker.hpp"

#include "platform/system/AtomicFileWriter.hpp"
#include "platform/system/FileContents.hpp"
#include "platform/system/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform::runner::importer {

namespace fs = std::filesystem;

namespace {

// The first line of the marker, saying what wrote the folder.
constexpr std::string_view kMarkerHeading = "Murmurquill checkpoint import";
// Markers are a few hundred bytes; a larger file is not one.
constexpr std::uintmax_t kMaxMarkerBytes = 64 * 1024;

// A last line without a newline is kept, and a trailing newline adds no empty line.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

// These four names match the ones sourceStamp treats as decisive.
bool isSourceFileName(std::string_view name) {
  for (const char *known :
       {"config.json", "model.safetensors", "generation_config.json", "preprocessor_config.json"}) {
    if (name == known) {
      return true;
    }
  }
  return std::find(std::begin(kTokenizerFiles), std::end(kTokenizerFiles), name) !=
         std::end(kTokenizerFiles);
}

// A line of a source stamp: a source file's name, its size and its time, and nothing else.
std::optional<std::string> stampedName(const std::string &line) {
  std::istringstream in(line);
  std::string name;
  std::uintmax_t size = 0;
  long long time = 0;
  std::string rest;
  // For example, "config.json 512 42" yields "config.json"; "config.json 512" fails the read, and
  // "config.json 512 42 x" fails because of the leftover word.
  if (!(in >> name >> size >> time) || (in >> rest) || !isSourceFileName(name)) {
    return std::nullopt;
  }
  return name;
}

// A file the marker says the import wrote: one of the names an import writes, nothing else.
bool isImportFileName(std::string_view name) {
  // The checkpoint's own files, such as config.json, are not among them; only the model files and
  // the tokenizer files are.
  return std::find(std::begin(kModelFiles), std::end(kModelFiles), name) != std::end(kModelFiles) ||
         std::find(std::begin(kTokenizerFiles), std::end(kTokenizerFiles), name) !=
             std::end(kTokenizerFiles);
}

// Flushes the file or folder `path` to the disk.
void sync(const fs::path &path, int flags) {
  // flags is 0 for a file and O_DIRECTORY for a folder; a failed open also throws, with open's
  // errno.
  const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd.isOpen() || ::fsync(fd.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
}

} // namespace

MarkerState markerState(const fs::path &folder) {
  std::error_code error;
  const fs::path real = fs::is_symlink(folder, error) ? fs::canonical(folder, error) : folder;
  const fs::file_status status = fs::symlink_status(real / kStampName, error);
  if (status.type() == fs::file_type::not_found) {
    return MarkerState::absent;
  }
  // Any error met while looking, including a failed canonical, gives damaged rather than absent.
  const std::optional<Marker> marker = error ? std::nullopt : readMarker(real);
  if (!marker) {
    return MarkerState::damaged;
  }
  // A current marker with no source lines is the one ImportReplacement writes during a swap. An
  // old-form marker always has a stamp, since readMarker requires a config.json line.
  return marker->current && marker->sourceStamp.empty() ? MarkerState::unfinished
                                                        : MarkerState::finished;
}

// Missing files are skipped. The four decisive files come first, then the tokenizer files, so
// config.json, when present, heads the stamp.
std::string sourceStamp(const fs::path &source) {
  std::string stamp;
  const char *const decisive[] = {"config.json", "model.safetensors", "generation_config.json",
                                  "preprocessor_config.json"};
  auto addFile = [&](const char *name) {
    std::error_code error;
    const fs::path file = source / name;
    if (!fs::exists(file, error)) {
      return;
    }
    const auto size = fs::file_size(file, error);
    const auto time = fs::last_write_time(file, error).time_since_epoch().count();
    stamp += std::string(name) + " " + std::to_string(size) + " " + std::to_string(time) + "\n";
  };
  for (const char *name : decisive) {
    addFile(name);
  }
  for (const char *name : kTokenizerFiles) {
    addFile(name);
  }
  return stamp;
}

std::optional<Marker> readMarker(const fs::path &folder) {
  std::error_code error;
  const fs::path file = folder / kStampName;
  // A folder or marker that is a link is not an import's.
  if (!fs::is_directory(fs::symlink_status(folder, error)) ||
      !fs::is_regular_file(fs::symlink_status(file, error))) {
    return std::nullopt;
  }
  const FileContents contents = FileContents::read(file, kMaxMarkerBytes);
  if (!contents.opened || contents.failed || contents.tooLarge) {
    return std::nullopt;
  }
  const std::vector<std::string> text = lines(contents.bytes);
  Marker marker;
  // In the current form, every line after the heading must be a valid source or wrote line; any
  // other line makes the whole marker foreign.
  if (!text.empty() && text.front() == kMarkerHeading) {
    marker.current = true;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const std::string &line = text[i];
      if (line.starts_with("source ") && stampedName(line.substr(7))) {
        marker.sourceStamp += line.substr(7) + "\n";
      } else if (line.starts_with("wrote ") && isImportFileName(line.substr(6))) {
        marker.wrote.push_back(line.substr(6));
      } else {
        return std::nullopt;
      }
    }
    return marker;
  }
  // An earlier version's marker: stamp lines only, and at least the two required files.
  marker.wrote.assign(std::begin(kModelFiles), std::end(kModelFiles));
  for (const std::string &line : text) {
    const auto name = stampedName(line);
    if (!name) {
      return std::nullopt;
    }
    marker.sourceStamp += line + "\n";
    if (isImportFileName(*name)) {
      marker.wrote.push_back(*name);
    }
  }
  // sourceStamp writes config.json first, so an old-form stamp must begin with it. An empty file
  // gives an empty stamp and is refused here.
  if (marker.sourceStamp.find("config.json ") != 0) {
    return std::nullopt;
  }
  return marker;
}

void writeStamp(const fs::path &folder, const fs::path &source,
                const std::vector<std::string> &wrote) {
  // The files are flushed first, then their folders, and the marker last, so a marker on the disk
  // only names whole files.
  for (const std::string &name : wrote) {
    sync(folder / name, 0);
  }
  syncFoldersOf(folder, wrote);
  writeMarker(folder, sourceStamp(source), wrote);
}

void syncFolder(const fs::path &folder) { sync(folder, O_DIRECTORY); }

void syncFoldersOf(const fs::path &folder, const std::vector<std::string> &names) {
  std::set<fs::path> folders;
  for (const std::string &name : names) {
    for (fs::path inner = fs::path(name).parent_path(); !inner.empty();
         inner = inner.parent_path()) {
      folders.insert(inner);
    }
  }
  for (const fs::path &inner : folders) {
    std::error_code error;
    // A link or a missing folder is skipped.
    if (fs::is_directory(fs::symlink_status(folder / inner, error))) {
      syncFolder(folder / inner);
    }
  }
}

void writeMarker(const fs::path &folder, const std::string &stamp,
                 const std::vector<std::string> &wrote) {
  std::string text = std::string(kMarkerHeading) + "\n";
  for (const std::string &line : lines(stamp)) {
    text += "source " + line + "\n";
  }
  for (const std::string &name : wrote) {
    text += "wrote " + name + "\n";
  }
  // A power cut must leave the old marker or the new one, never an empty file in its place.
  replaceFileAtomically(folder / kStampName, text);
  syncFolder(folder);
}

} // namespace platform::runner::importer
