#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::runner::importer {

// Replaces an earlier import with a finished one, all of it or none. The earlier files are kept
// in the staging folder (as links to them) until every new file is in place, and put back when
// one cannot be: a failed re-import leaves the earlier import whole, its marker true. While the
// files are swapped the marker names no source, so a replacement cut short (a kill, or a file
// that cannot be put back) leaves a folder that is no checkpoint's import, which the loader
// refuses (importState) and the next import replaces.
class ImportReplacement {
public:
  // `staging` holds the finished import and its marker; `destination` the earlier import.
  ImportReplacement(std::filesystem::path staging, std::filesystem::path destination);

  // Puts the files `wrote` names in place of those `earlierWrote` names, anything else in the
  // destination left as it is. Throws what failed, the earlier import put back.
  void replace(const std::vector<std::string> &wrote, const std::vector<std::string> &earlierWrote);

private:
  void keepEarlier(const std::vector<std::string> &names);
  void swap(const std::vector<std::string> &wrote, const std::vector<std::string> &earlierWrote);
  // Puts back what `swap` changed; false when something could not be.
  bool putBack() noexcept;

  std::filesystem::path staging_;
  std::filesystem::path destination_;
  std::filesystem::path kept_; // inside the staging folder
  std::vector<std::string> keptNames_;
  std::vector<std::string> placed_;  // new files put in place, in order
  std::vector<std::string> removed_; // earlier files the new import does not write
};

} // namespace platform::runner::importer
