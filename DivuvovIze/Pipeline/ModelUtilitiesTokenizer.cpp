// The tokenizer loader of ModelUtilities: it builds the pipeline's tokenizer wrapper, so it lives
// with the pipeline rather than with the model tables.
#include "DivuvovIze/Models/ModelUtilities.hpp"

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Hub/TextFile.hpp"
#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Tokenizers/AutoTokenizerWrapper.hpp"
#include "DeduveCore/Tokenizers/TokenizerError.hpp"
#include "DivuvovIze/Decoding/Tokenizer/VocabularyFault.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizerWrapper.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "DivuvovIze/Pipeline/RepeatedKey.hpp"
#include "platform/system/CancellationError.hpp"
#include "platform/text/Excerpt.hpp"

#include <new>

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

// The parser's own words, without the library's "[json.exception.parse_error.101] " tag.
std::string parserWords(const std::string &what) {
  if (what.rfind("[json.exception.", 0) == 0) {
    if (const auto end = what.find("] "); end != std::string::npos) {
      return what.substr(end + 2);
    }
  }
  return what;
}

// What keeps the JSON document `file` from being read as one, in words that finish "was
// refused: "; absent when it is missing or reads as a JSON object.
std::optional<std::string> documentFault(const std::filesystem::path &file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    return std::nullopt;
  }
  try {
    const std::string bytes = deduve::readWholeFile(file);
    if (bytes.empty()) {
      return "it is empty";
    }
    if (deduve::Config::parse(bytes).kind() != deduve::Config::Kind::dictionary) {
      return "it is not a JSON object";
    }
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &parseError) {
    return "it is not valid JSON (" + parserWords(parseError.what()) + ")";
  }
  return std::nullopt;
}

// The string under `key` in the JSON object `file`; absent when there is none.
std::optional<std::string> stringIn(const std::filesystem::path &file, const char *key) {
  try {
    return deduve::Config::parse(deduve::readWholeFile(file))[key].stringValue();
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// Names the document whose tokenizer class is not one this program has: tokenizer_config.json
// when it gives the class, else config.json, whose model type gives it.
std::string unsupportedClassMessage(const std::filesystem::path &folder,
                                    const deduve::TokenizerError &error) {
  const std::filesystem::path config = folder / "tokenizer_config.json";
  if (const auto name = stringIn(config, "tokenizer_class")) {
    return "The tokenizer file " + config.string() + " was refused: its \"tokenizer_class\", \"" +
           platform::excerpt(*name) + "\", names no tokenizer this program has";
  }
  const std::filesystem::path model = folder / "config.json";
  return "The model configuration " + model.string() +
         ", which the tokenizer reads, was refused: its \"model_type\", \"" +
         platform::excerpt(stringIn(model, "model_type").value_or("")) +
         "\", names no tokenizer this program has (" + error.detail() + ")";
}

// The words after "was refused: " for tokenizer.json in `folder`, whose model came out as `why`:
// a key the document gives twice is said first, as it is what made the reader see `why` in a
// document that may look whole.
std::string tokenizerDataFault(const std::filesystem::path &folder, const std::string &why) {
  try {
    if (const auto repeated = repeatedKey(deduve::readWholeFile(folder / "tokenizer.json"))) {
      return *repeated + ", of which only the last is read, and " + why;
    }
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &) {
  }
  return why;
}

std::string refusedDataMessage(const std::filesystem::path &folder, const std::string &why) {
  return "The tokenizer file " + (folder / "tokenizer.json").string() +
         " was refused: " + tokenizerDataFault(folder, why);
}

// Why the tokenizer documents of `folder`, which read, made no tokenizer (`error`), naming the
// document at fault: the first that does not parse, else the one that names an unknown
// tokenizer class, else tokenizer.json, which holds the model.
std::string unusableTokenizerMessage(const std::filesystem::path &folder,
                                     const std::exception &error) {
  for (const char *name : {"tokenizer.json", "tokenizer_config.json"}) {
    if (const auto fault = documentFault(folder / name)) {
      return "The tokenizer file " + (folder / name).string() + " was refused: " + *fault;
    }
  }
  if (const auto fault = documentFault(folder / "config.json")) {
    return "The model configuration " + (folder / "config.json").string() +
           ", which the tokenizer reads, was refused: " + *fault;
  }
  const auto *tokenizerError = dynamic_cast<const deduve::TokenizerError *>(&error);
  if (tokenizerError != nullptr &&
      tokenizerError->kind() == deduve::TokenizerError::Kind::unsupportedTokenizer) {
    return unsupportedClassMessage(folder, *tokenizerError);
  }
  return refusedDataMessage(folder,
                            std::string("it does not make a tokenizer (") + error.what() + ")");
}

// The tokenizer of `folder`, refused when its vocabulary cannot write what the model gives.
std::shared_ptr<WhisperTokenizer> usable(std::shared_ptr<WhisperTokenizerWrapper> tokenizer,
                                         const std::filesystem::path &folder) {
  if (const auto fault = vocabularyFault(*tokenizer)) {
    throw WhisperError::tokenizerUnavailable(
        platform::boundedMessage(refusedDataMessage(folder, *fault)));
  }
  return tokenizer;
}

// A folder with tokenizer.json but no tokenizer configuration holds no whole local tokenizer:
// it gives way to the hub's. Any other failure is the local tokenizer's own fault.
bool givesWayToTheHub(const std::exception &error) {
  const auto *tokenizerError = dynamic_cast<const deduve::TokenizerError *>(&error);
  return tokenizerError != nullptr &&
         tokenizerError->kind() == deduve::TokenizerError::Kind::missingConfig;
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
    std::shared_ptr<WhisperTokenizerWrapper> tokenizer;
    try {
      tokenizer = std::make_shared<WhisperTokenizerWrapper>(
          deduve::AutoTokenizerWrapper::fromModelFolder(*found, hub, /*strict=*/true), *found);
    } catch (const platform::CancellationError &) {
      throw;
    } catch (const std::bad_alloc &) {
      // Memory, not the files, failed: no fault of theirs to name.
      throw;
    } catch (const std::exception &error) {
      if (const auto refused = refusedTokenizerFile(*found)) {
        throw WhisperError::tokenizerUnavailable(platform::boundedMessage(*refused));
      }
      // The user's tokenizer, damaged: named with its fault, never quietly swapped for the hub's.
      if (!givesWayToTheHub(error)) {
        throw WhisperError::tokenizerUnavailable(
            platform::boundedMessage(unusableTokenizerMessage(*found, error)));
      }
      enginelog::debug(std::string("Error loading local tokenizer: ") +
                       platform::boundedMessage(error.what()));
    }
    if (tokenizer) {
      return usable(std::move(tokenizer), *found);
    }
  }
  enginelog::debug("Downloading tokenizer from Hub at " + hubLocation.string());
  std::shared_ptr<WhisperTokenizerWrapper> tokenizer;
  try {
    tokenizer = std::make_shared<WhisperTokenizerWrapper>(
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
  return usable(std::move(tokenizer), hubLocation);
}

} // namespace divuvovize
