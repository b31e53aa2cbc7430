/*
 * Answers model questions for the engine: which models a device supports (from the given
 * configuration, else the built-in fallback table), which variant a loaded model set is from its
 * vocabulary size and encoder width, where the variant's tokenizer lives on the hub, and whether a
 * local folder already holds a tokenizer.json. It also turns a list of model file names into
 * distinct folder names ordered by variant size. sortModelsBySizeOrder keeps matching first path
 * parts in a set to drop duplicates, trimTrailingSlashes removes the slash it added, and a rank
 * taken from allModelVariants orders them; formatModelFiles is only that sort.
 */
#include "DivuvovIze/Models/ModelUtilities.hpp"

#include <algorithm>
#include <system_error>

#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/ModelVariant.hpp"

namespace divuvovize {

ModelSupport ModelUtilities::modelSupport(const std::string &deviceName,
                                          const std::optional<ModelSupportConfig> &config) {
  if (config) {
    return config->modelSupport(deviceName);
  }
  return Constants::fallbackModelSupportConfig().modelSupport(deviceName);
}

std::vector<std::string>
ModelUtilities::formatModelFiles(const std::vector<std::string> &modelFiles) {
  return sortModelsBySizeOrder(modelFiles);
}

// The vocabulary size is checked first, then the encoder width. A width not listed falls to that
// vocabulary's base entry, and 51866 ignores the width. For example, (51865, 1280) gives largev2,
// (51864, 512) gives baseEn and (51866, 384) gives largev3.
ModelVariant ModelUtilities::modelVariant(int logitsSize, int encoderEmbedSize) {
  switch (logitsSize) {
  case 51864:
    switch (encoderEmbedSize) {
    case 384:
      return ModelVariant::tinyEn;
    case 768:
      return ModelVariant::smallEn;
    case 1024:
      return ModelVariant::mediumEn;
    default:
      return ModelVariant::baseEn;
    }
  case 51865:
    switch (encoderEmbedSize) {
    case 384:
      return ModelVariant::tiny;
    case 768:
      return ModelVariant::small;
    case 1024:
      return ModelVariant::medium;
    case 1280:
      return ModelVariant::largev2;
    default:
      return ModelVariant::base;
    }
  case 51866:
    return ModelVariant::largev3;
  default:
    enginelog::error("Unrecognized vocabulary size: " + std::to_string(logitsSize) +
                     ", defaulting to base variant");
    return ModelVariant::base;
  }
}

std::string ModelUtilities::tokenizerRepositoryID(ModelVariant variant) {
  return "openai/whisper-" + std::string(description(variant));
}

std::optional<std::filesystem::path> ModelUtilities::findLocalTokenizerFolder(
    const std::filesystem::path &hubLocation,
    const std::optional<std::filesystem::path> &tokenizerFolder,
    const std::vector<std::filesystem::path> &additionalSearchPaths) {
  // The hub location is always tried first, so a tokenizer there wins over one in tokenizerFolder
  // or in the extra paths.
  std::vector<std::filesystem::path> candidates{hubLocation};
  if (tokenizerFolder) {
    candidates.push_back(*tokenizerFolder);
  }
  candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());
  for (const auto &candidate : candidates) {
    if (hasTokenizerFile(candidate)) {
      enginelog::debug("Found local tokenizer at " + candidate.string());
      return candidate;
    }
  }
  enginelog::debug("No tokenizer found in any local search paths");
  return std::nullopt;
}

bool ModelUtilities::hasTokenizerFile(const std::filesystem::path &folder) {
  const std::filesystem::path file = folder / "tokenizer.json";
  // The entry itself, not what it leads to: a link that leads nowhere is still the user's
  // tokenizer file, to be refused with a word rather than passed over for the hub's.
  std::error_code error;
  // With an error code, symlink_status does not throw, and a status it could not read counts as
  // absent. An unreadable folder therefore reads as holding no tokenizer.
  const bool found = std::filesystem::exists(std::filesystem::symlink_status(file, error));
  enginelog::debug("Checking for local tokenizer at " + file.string() + " - " +
                   (found ? "found" : "not found"));
  return found;
}

std::vector<std::string> trimTrailingSlashes(const std::set<std::string> &prefixes) {
  std::vector<std::string> trimmed;
  trimmed.reserve(prefixes.size());
  for (const auto &prefix : prefixes) {
    if (!prefix.empty() && prefix.back() == '/') {
      trimmed.push_back(prefix.substr(0, prefix.size() - 1));
    } else {
      trimmed.push_back(prefix);
    }
  }
  return trimmed;
}

std::vector<std::string> sortModelsBySizeOrder(const std::vector<std::string> &names) {
  std::vector<std::string> filters;
  for (const auto variant : allModelVariants) {
    const std::string text(description(variant));
    // Non-large names get a trailing "/", so they match only where the variant name ends the
    // folder part: filter "tiny/" matches "x-tiny/" but not "x-tiny.en/". Large names match
    // anywhere.
    filters.push_back(text.find("large") != std::string::npos ? text : text + "/");
  }
  std::set<std::string> prefixes;
  for (const auto &name : names) {
    // A name with no "/" keeps its whole text, so "x-tiny" and "x-tiny/enc.bin" both give
    // "x-tiny/" and collapse to one set entry.
    const std::string prefix = name.substr(0, name.find('/')) + "/";
    const bool kept = std::any_of(filters.begin(), filters.end(), [&prefix](const std::string &f) {
      return prefix.find(f) != std::string::npos;
    });
    if (kept) {
      prefixes.insert(prefix);
    }
  }
  std::vector<std::string> models = trimTrailingSlashes(prefixes);

  // A name's rank is the position in allModelVariants of the first variant whose description it
  // contains. A name that matches none gets the count of variants and sorts after all others.
  const auto baseIndex = [](const std::string &name) {
    std::size_t index = 0;
    for (const auto variant : allModelVariants) {
      if (name.find(description(variant)) != std::string::npos) {
        return index;
      }
      ++index;
    }
    return allModelVariants.size();
  };
  std::sort(models.begin(), models.end(), [&baseIndex](const std::string &a, const std::string &b) {
    const auto ia = baseIndex(a);
    const auto ib = baseIndex(b);
    // Equal ranks fall back to plain string order, so the result does not depend on input order.
    return ia != ib ? ia < ib : a < b;
  });
  return models;
}

} // namespace divuvovize
