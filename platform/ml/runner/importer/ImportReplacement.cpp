#include "platform/ml/runner/importer/ImportReplacement.hpp"

#include "platform/ml/runner/importer/ImportMarker.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace platform::runner::importer {

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Removes `file` and then the folders above it inside `root` that it leaves empty.
void removeWithEmptyFolders(const fs::path &root, const fs::path &relative) {
  std::error_code error;
  fs::remove(root / relative, error);
  for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (!fs::remove(root / folder, error)) { // only an empty folder goes
      break;
    }
  }
}

} // namespace

ImportReplacement::ImportReplacement(fs::path staging, fs::path destination)
    : staging_(std::move(staging)), destination_(std::move(destination)),
      kept_(staging_ / ".earlier") {}

void ImportReplacement::replace(const std::vector<std::string> &wrote,
                                const std::vector<std::string> &earlierWrote) {
  std::vector<std::string> all = earlierWrote;
  for (const std::string &name : wrote) {
    if (!contains(all, name)) {
      all.push_back(name);
    }
  }
  std::vector<std::string> keep = all;
  keep.push_back(kStampName);
  keepEarlier(keep);
  try {
    // From here until the new marker is in, the folder is the import of no checkpoint.
    fs::create_directories(staging_ / ".unfinished");
    writeMarker(staging_ / ".unfinished", "", all);
    fs::rename(staging_ / ".unfinished" / kStampName, destination_ / kStampName);
    // On the disk before any file moves, and the moves before the finished marker, so a power
    // cut leaves a folder marked as what it holds.
    syncFolder(destination_);
    swap(wrote, earlierWrote);
    syncFoldersOf(destination_, all);
    fs::rename(staging_ / kStampName, destination_ / kStampName);
    syncFolder(destination_);
  } catch (...) {
    if (putBack()) {
      std::error_code error;
      fs::rename(kept_ / kStampName, destination_ / kStampName, error);
    }
    throw;
  }
}

void ImportReplacement::keepEarlier(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    const fs::path file = destination_ / name;
    const fs::file_status status = fs::symlink_status(file);
    // A folder in a file's place is no file of the import: the swap fails on it, before it is
    // changed.
    if (!fs::exists(status) || fs::is_directory(status)) {
      continue;
    }
    fs::create_directories((kept_ / name).parent_path());
    std::error_code error;
    fs::create_hard_link(file, kept_ / name, error);
    if (error) {
      // A file system without hard links: a copy keeps the bytes as well.
      fs::copy(file, kept_ / name, fs::copy_options::copy_symlinks);
    }
    keptNames_.push_back(name);
  }
}

void ImportReplacement::swap(const std::vector<std::string> &wrote,
                             const std::vector<std::string> &earlierWrote) {
  for (const std::string &name : wrote) {
    fs::create_directories((destination_ / name).parent_path());
    fs::rename(staging_ / name, destination_ / name);
    placed_.push_back(name);
  }
  for (const std::string &name : earlierWrote) {
    if (!contains(wrote, name)) {
      removed_.push_back(name);
      removeWithEmptyFolders(destination_, name);
    }
  }
}

bool ImportReplacement::putBack() noexcept {
  bool whole = true;
  std::error_code error;
  const auto restore = [&](const std::string &name) {
    if (!contains(keptNames_, name)) {
      return;
    }
    fs::create_directories((destination_ / name).parent_path(), error);
    fs::rename(kept_ / name, destination_ / name, error);
    whole = whole && !error;
  };
  for (auto name = placed_.rbegin(); name != placed_.rend(); ++name) {
    if (contains(keptNames_, *name)) {
      restore(*name);
    } else {
      removeWithEmptyFolders(destination_, *name);
    }
  }
  for (const std::string &name : removed_) {
    restore(name);
  }
  return whole;
}

} // namespace platform::runner::importer
