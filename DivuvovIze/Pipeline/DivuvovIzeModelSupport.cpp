// Model support, model search and model download: the facade's static operations.
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Support/CollectionUtilities.hpp"
#include "DeduveCore/Support/ProcessInfo.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/ModelUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"

namespace divuvovize {

namespace fs = std::filesystem;
using deduve::HubApiWrapper;

namespace {

// A model-support document is a few KB; anything near this bound is not one.
constexpr std::uintmax_t kMaxSupportDocumentBytes = 16 * 1024 * 1024;

// Builds the repository's text form used only in log messages, e.g. Repo(id: "owner/name", type:
// <raw type value>).
std::string describe(const HubApiWrapper::Repo &repo) {
  return "Repo(id: \"" + repo.id + "\", type: " + std::string(HubApiWrapper::rawValue(repo.type)) +
         ")";
}

std::string inQuotes(const std::string &text) { return "\"" + text + "\""; }

// ["a", "b"]
std::string describeList(const std::vector<std::string> &names) {
  // Example: {"a", "b"} gives ["a", "b"]; an empty list gives [].
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i ? ", " : "") + inQuotes(names[i]);
  }
  return text + "]";
}

ModelSupportConfig readSupportDocument(const fs::path &file, const std::string &name) {
  // The size is checked before the file is read, so an oversized download is refused without
  // loading it into memory; a missing file makes file_size throw, which the caller's catch turns
  // into the fallback.
  const std::uintmax_t size = fs::file_size(file);
  if (size > kMaxSupportDocumentBytes) {
    throw std::runtime_error(file.string() + ": model-support document of " + std::to_string(size) +
                             " bytes exceeds the limit of " +
                             std::to_string(kMaxSupportDocumentBytes));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error(file.string() + ": cannot be read");
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The whole file is read as bytes and parsed under its repository-relative name.
  return ModelSupportConfig::parse(bytes.str(), name);
}

// Distinct text before the first "/" of every name.
std::set<std::string> folderNames(const std::vector<std::string> &files) {
  // Example: "m_tiny/config.json" and "m_tiny/weights/x.bin" both give "m_tiny". A name without
  // "/" is kept whole, because find returns npos and substr then takes the full string.
  std::set<std::string> names;
  for (const auto &file : files) {
    names.insert(file.substr(0, file.find('/')));
  }
  return names;
}

} // namespace

// The same identifier keys both the built-in table and the downloaded document.
std::string DivuvovIze::deviceName() { return deduve::ProcessInfo::hwModel(); }

ModelSupport DivuvovIze::recommendedModels() {
  const std::string device = deviceName();
  enginelog::debug("Running on " + device);
  // Uses only the built-in table, so it needs no network and cannot fail on a download.
  return Constants::fallbackModelSupportConfig().modelSupport(device);
}

ModelSupport DivuvovIze::recommendedRemoteModels(const std::string &repo,
                                                 const std::optional<fs::path> &downloadBase,
                                                 const std::optional<std::string> &token,
                                                 const std::string &remoteConfigName,
                                                 const std::string &endpoint) {
  const std::string device = deviceName();
  return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
      .modelSupport(device);
}

ModelSupportConfig DivuvovIze::fetchModelSupportConfig(const std::string &repo,
                                                       const std::optional<fs::path> &downloadBase,
                                                       const std::optional<std::string> &token,
                                                       const std::string &remoteConfigName,
                                                       const std::string &endpoint) {
  // The support document is small, so it is always fetched in the foreground, whatever the
  // engine's own download setting.
  const HubApiWrapper hub(downloadBase, token, endpoint, /*useBackgroundSession=*/false);
  const HubApiWrapper::Repo repository(repo, HubApiWrapper::RepoType::models);
  // Built first so that every failure path below can return it.
  ModelSupportConfig fallback = Constants::fallbackModelSupportConfig();
  enginelog::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " +
                   repo);

  std::vector<std::string> files;
  try {
    // A listing failure (network, token, unknown repository) is logged and answered with the
    // built-in table instead of being thrown.
    files = hub.getFilenames(repository, "main", {remoteConfigName});
  } catch (const std::exception &error) {
    enginelog::error(std::string("Fetch model support config failed with error: ") + error.what());
    return fallback;
  }
  if (files.empty()) {
    enginelog::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + repo +
                    ", using fallback");
    return fallback;
  }
  // When several files match the name, the first one listed is used and the rest are only logged.
  if (files.size() > 1) {
    enginelog::info("Multiple config files found (" + std::to_string(files.size()) +
                    "): " + describeList(files) + ". Using first matching file: " + files.front());
  }
  try {
    // Downloads only the chosen file; its progress is ignored.
    const fs::path folder = hub.snapshot(repository, "main", {files.front()},
                                         [](const std::shared_ptr<deduve::Progress> &) {});
    // The snapshot folder mirrors the repository layout, so the listed relative name locates the
    // file inside it.
    return readSupportDocument(folder / files.front(), files.front());
  } catch (const std::exception &error) {
    enginelog::error(std::string("Fetch model support config failed with error: ") + error.what());
    return fallback;
  }
}

std::vector<std::string>
DivuvovIze::fetchAvailableModels(const std::string &repo, const std::vector<std::string> &patterns,
                                 const std::optional<fs::path> &downloadBase,
                                 const std::optional<std::string> &token,
                                 const std::string &remoteConfigName, const std::string &endpoint) {
  const ModelSupport support =
      fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
          .modelSupport(deviceName());
  // A set drops names matched by more than one pattern; the final order comes from the size sort,
  // not from the set.
  std::set<std::string> kept;
  for (const auto &pattern : patterns) {
    for (auto &name : deduve::matching(support.supported, pattern)) {
      kept.insert(std::move(name));
    }
  }
  // Example: patterns "*tiny*" and "*tiny.en*" can both match "tiny.en", which still appears once.
  return sortModelsBySizeOrder(std::vector<std::string>(kept.begin(), kept.end()));
}

fs::path DivuvovIze::download(const std::string &variant,
                              const std::optional<fs::path> &downloadBase,
                              bool useBackgroundSession, const std::string &repo,
                              const std::optional<std::string> &token, const std::string &endpoint,
                              const ProgressCallback &progressCallback) {
  const HubApiWrapper hub(downloadBase, token, endpoint, useBackgroundSession);
  const HubApiWrapper::Repo repository(repo, HubApiWrapper::RepoType::models);
  try {
    std::string searchPath = "*" + variant + "/*";
    enginelog::debug("Searching for models matching " + inQuotes(searchPath) + " in " +
                     describe(repository));
    // Listing errors from the hub propagate to the catch below and are rethrown unchanged.
    std::set<std::string> folders = folderNames(hub.getFilenames(repository, "main", {searchPath}));
    // The narrower "*openai*" search runs when the first one finds no folder as well as when it
    // finds several; in the example, only "openai_tiny" remains.
    if (folders.size() != 1) {
      enginelog::debug("Multiple models found matching " + inQuotes(searchPath));
      searchPath = "*openai*" + variant + "/*";
      enginelog::debug("Searching for models matching " + inQuotes(searchPath) + " in " +
                       describe(repository));
      folders = folderNames(hub.getFilenames(repository, "main", {searchPath}));
      if (folders.size() != 1) {
        throw WhisperError::modelsUnavailable(std::string(folders.empty() ? "No" : "Multiple") +
                                              " models found matching " + inQuotes(searchPath) +
                                              " in " + describe(repository));
      }
    }
    const std::string folder = *folders.begin();
    enginelog::debug("Downloading model " + folder + "...");
    // The snapshot uses the pattern that matched exactly one folder, so only that folder's files
    // are fetched.
    const fs::path local = hub.snapshot(
        repository, "main", {searchPath}, [&](const std::shared_ptr<deduve::Progress> &progress) {
          enginelog::debug("Progress: " + std::to_string(progress->completedUnitCount()) + "/" +
                           std::to_string(progress->totalUnitCount()));
          if (progressCallback) {
            progressCallback(progress);
          }
        });
    // The hub returns the local repository folder, so the matched folder name is appended to reach
    // the model files.
    return local / folder;
  } catch (const std::exception &error) {
    // Every error is only logged here and leaves the function as it came, including
    // modelsUnavailable.
    enginelog::debug(error.what());
    throw;
  }
}

} // namespace divuvovize
