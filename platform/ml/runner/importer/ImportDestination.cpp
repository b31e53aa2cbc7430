/*
 * Decides whether an import may go into a destination folder and puts the finished staging folder
 * there. checkDestination refuses a destination that overlaps the checkpoint folder, is a link, or
 * exists without a marker that readMarker accepts. moveIntoPlace repeats that check just before
 * acting. When nothing stands at the destination, it renames the whole staging folder into place.
 * Otherwise it checks that every file it would replace was listed by the earlier import, then
 * hands the file-by-file swap to ImportReplacement.
 */
#include "platform/ml/runner/importer/ImportDestination.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/importer/ImportMarker.hpp"
#include "platform/ml/runner/importer/ImportReplacement.hpp"
#include "platform/ml/runner/importer/StagingFolder.hpp"
#include "platform/text/Excerpt.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace platform::runner::importer {

namespace fs = std::filesystem;

namespace {

// True when `inner` is `outer` or lies inside it.
bool isWithin(const fs::path &inner, const fs::path &outer) {
  // For example, inner /a/b/c under outer /a/b gives "c", and /a/b under itself gives ".", so both
  // count as within; /a/x gives "../x", which does not. An empty result (no relative path can be
  // formed) also counts as not within.
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

} // namespace

fs::path plainPath(const fs::path &path) {
  fs::path plain = fs::absolute(path).lexically_normal();
  // lexically_normal keeps a trailing separator, so "/m/out/" has no filename; its parent_path
  // "/m/out" names the folder itself.
  return plain.has_filename() ? plain : plain.parent_path();
}

void checkDestination(const fs::path &source, const fs::path &destination) {
  // weakly_canonical resolves links only in the part that exists, so a destination not yet made
  // still compares correctly with the real checkpoint path.
  const fs::path from = fs::weakly_canonical(source);
  const fs::path to = fs::weakly_canonical(destination);
  if (isWithin(to, from)) {
    throw MLModelError(MLModelError::Code::io,
                       destination.string() + ": is the checkpoint folder or lies inside it");
  }
  if (isWithin(from, to)) {
    throw MLModelError(MLModelError::Code::io,
                       destination.string() + ": holds the checkpoint folder " + source.string());
  }
  const fs::file_status status = fs::symlink_status(destination);
  if (fs::is_symlink(status)) {
    // Whatever it leads to: replacing files through a link writes where the user did not say.
    throw MLModelError(MLModelError::Code::io,
                       destination.string() + ": is a link (to " +
                           platform::excerpt(fs::read_symlink(destination).string()) +
                           "), not a folder, so it is left as it is; import into the folder "
                           "it leads to");
  }
  // Only a folder holding an import's marker may be replaced, so a user's existing folder is never
  // written into.
  if (fs::exists(status) && !readMarker(destination)) {
    throw MLModelError(MLModelError::Code::io,
                       destination.string() +
                           ": exists and is not an earlier import (it holds no " + kStampName +
                           " written by an import), so it is left as it is");
  }
}

void moveIntoPlace(const fs::path &source, const fs::path &staging, const fs::path &destination,
                   const std::vector<std::string> &wrote) {
  checkDestination(source, destination); // again: the folder may have appeared meanwhile
  if (!fs::exists(fs::symlink_status(destination))) {
    // The lock goes with the folder and is dropped there: a staging folder never lacks it.
    fs::rename(staging, destination);
    // The error is dropped because the folder is already in place; a leftover lock file does not
    // undo the import.
    std::error_code error;
    fs::remove(destination / kLockName, error);
    // Flushes the parent so the rename survives a power cut.
    syncFolder(destination.parent_path());
    return;
  }
  // This has a value, because checkDestination just refused an existing destination whose marker
  // readMarker rejects.
  const std::optional<Marker> earlier = readMarker(destination);
  const auto wroteEarlier = [&](const std::string &name) {
    return std::find(earlier->wrote.begin(), earlier->wrote.end(), name) != earlier->wrote.end();
  };
  for (const std::string &name : wrote) {
    // A file at a name this import writes that the earlier marker does not list is the user's; it
    // is refused before anything moves.
    if (fs::exists(fs::symlink_status(destination / name)) && !wroteEarlier(name)) {
      throw MLModelError(MLModelError::Code::io,
                         (destination / name).string() +
                             ": was not written by an earlier import, so it is left as it is");
    }
  }
  // A model folder replaced by a link would have the import write or delete where it points.
  for (const auto *names : {&wrote, &earlier->wrote}) {
    for (const std::string &name : *names) {
      // For "AudioEncoder.mlmodelc/model.json" this is destination/AudioEncoder.mlmodelc; a
      // top-level name yields the destination itself, which was already checked.
      const fs::path folder = (destination / name).parent_path();
      if (folder != destination && fs::is_symlink(fs::symlink_status(folder))) {
        throw MLModelError(MLModelError::Code::io,
                           folder.string() + ": is a link, not a folder an import wrote, so it "
                                             "is left as it is");
      }
    }
  }
  // Both lists go in so files only the earlier import wrote are removed. Staging is cleared
  // afterwards with errors ignored, because the import already stands.
  ImportReplacement(staging, destination).replace(wrote, earlier->wrote);
  std::error_code error;
  fs::remove_all(staging, error);
}

} // namespace platform::runner::importer
