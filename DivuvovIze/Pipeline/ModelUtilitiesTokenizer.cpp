// The tokenizer loader of ModelUtilities: it builds the pipeline's tokenizer wrapper, so it lives
// with the pipeline rather than with the model tables.
#include "DivuvovIze/Models/ModelUtilities.hpp"

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Hub/TextFile.hpp"
#include "DeduveCore/Tokenizers/AutoTokenizerWrapper.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizerWrapper.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/system/CancellationError.hpp"
#include "platform/text/Excerpt.hpp"

namespace divuvovize {

namespace {

// The tokenizer documents of `folder` that the reader refuses (a FIFO, a folder, a link to a
// device or to nothing, a file over the size bound), as a message; absent when both read or
// are missing. Such a folder still holds the user's tokenizer: it is named, and no other
// tokenizer is put in its place.
std::optional<std::string> refusedTokenizerFile(const std::filesystem::path &folder) {
  for (const char *name : {"tokenizer.json", "tokenizer_config.json"}) {
    const std::filesystem::path file = folder / name;
    if (const auto why = deduve::wholeFileRefusal(file)) {
      return "The tokenizer file " + file.string() + " was refused: " + *why;
    }
  }
  return std::nullopt;
}

} // namespace

std::shared_ptr<WhisperTokenizer> ModelUtilities::loadTokenizer(
    ModelVariant variant, const std::optional<std::filesystem::path> &tokenizerFolder,
    const std::vector<std::filesystem::path> &additionalSearchPaths, bool useBackgroundSession) {
  const std::string repository = tokenizerRepositoryID(variant);
  const deduve::HubApiWrapper hub(tokenizerFolder, std::nullopt, std::nullopt,
                                  useBackgroundSession);
  const std::filesystem::path hubLocation =
      hub.localRepoLocation({repository, deduve::HubApiWrapper::RepoType::models});
  if (const auto found =
          findLocalTokenizerFolder(hubLocation, tokenizerFolder, additionalSearchPaths)) {
    enginelog::debug("Loading tokenizer from " + found->string());
    try {
      return std::make_shared<WhisperTokenizerWrapper>(
          deduve::AutoTokenizerWrapper::fromModelFolder(*found, hub, /*strict=*/true), *found);
    } catch (const platform::CancellationError &) {
      throw;
    } catch (const std::exception &error) {
      if (const auto refused = refusedTokenizerFile(*found)) {
        throw WhisperError::tokenizerUnavailable(platform::boundedMessage(*refused));
      }
      enginelog::debug(std::string("Error loading local tokenizer: ") +
                       platform::boundedMessage(error.what()));
    }
  }
  enginelog::debug("Downloading tokenizer from Hub at " + hubLocation.string());
  try {
    return std::make_shared<WhisperTokenizerWrapper>(
        deduve::AutoTokenizerWrapper::fromPretrained(repository, hub, /*strict=*/true),
        hubLocation);
  } catch (const platform::CancellationError &) {
    throw;
  } catch (const std::exception &error) {
    // The tokenizer's hub is the default one (or HF_ENDPOINT), not the models' endpoint: a
    // failure says which host was asked, so a user who gave an endpoint sees why.
    throw WhisperError::tokenizerUnavailable(
        "Cannot download the tokenizer " + platform::excerpt(repository) + " from " +
        platform::excerpt(hub.impl.endpoint) + ": " + platform::boundedMessage(error.what()));
  }
}

} // namespace divuvovize
