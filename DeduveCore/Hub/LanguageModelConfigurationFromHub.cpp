/*
 * Loads a model's configuration documents on the shared thread pool, either from a hub snapshot
 * limited to five file names or from a local folder, and keeps the result in a shared future.
 * Every accessor blocks on that future and rethrows whatever the load threw, and the destructor
 * waits for it. The chat template is merged into the tokenizer configuration, and tokenizerConfig
 * adds a tokenizer class from the model type when none is named.
 */
#include "DeduveCore/Hub/LanguageModelConfigurationFromHub.hpp"

#include "DeduveCore/Hub/HubClientError.hpp"
#include "DeduveCore/Hub/TextFile.hpp"
#include "DeduveCore/Text/Unicode.hpp"
#include "platform/net/UrlError.hpp"
#include "platform/system/RunInBackground.hpp"
#include "platform/system/ThreadPool.hpp"
#include "platform/text/Excerpt.hpp"

#include <new>
#include <vector>

namespace deduve {

namespace fs = std::filesystem;
using Hub::HubClientError;

namespace {

// The three main documents: client errors and memory running out as they are, anything else as
// a file-system error.
Config readDocument(const fs::path &file) {
  try {
    return HubApi::configuration(file);
  } catch (const HubClientError &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw; // memory ran out, not the file system
  } catch (const nlohmann::json::exception &error) {
    // JSON syntax or type errors become parse errors carrying a bounded copy of the decoder's
    // message; any other std::exception counts as a file-system failure.
    throw HubClientError::parseError("Invalid JSON format: " +
                                     platform::boundedMessage(error.what()));
  } catch (const std::exception &error) {
    throw HubClientError::fileSystemError(error.what());
  }
}

bool isRegularFile(const fs::path &file) {
  std::error_code error;
  return fs::is_regular_file(file, error);
}

// An unreadable or malformed template file means no template.
std::optional<std::string> chatTemplate(const fs::path &folder) {
  const fs::path jinja = folder / "chat_template.jinja";
  std::error_code error;
  // The .jinja file wins whenever it exists: if it cannot be read or is not valid UTF-8 there is
  // no template, and the JSON file is not tried. A failed existence check reads as no file.
  if (fs::exists(jinja, error)) {
    try {
      std::string text = readWholeFile(jinja);
      if (!isValidUtf8(text)) {
        return std::nullopt;
      }
      return text;
    } catch (const std::exception &) {
      return std::nullopt;
    }
  }
  const fs::path json = folder / "chat_template.json";
  if (!fs::exists(json, error)) {
    return std::nullopt;
  }
  try {
    const Config document = Config::parse(readWholeFile(json));
    return document["chatTemplate"].stringValue();
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<std::string> modelTypeOf(const std::optional<Config> &modelConfig) {
  if (!modelConfig) {
    return std::nullopt;
  }
  return (*modelConfig)["modelType"].stringValue();
}

// The dictionary's entries with `key` set to `value` (replacing an entry of that name in place).
Config withEntry(const Config &config, const std::string &key, const Config &value) {
  // A config that is not a dictionary contributes no entries, so the result then holds only the
  // new one.
  std::vector<Config::Dictionary::Entry> entries;
  if (const auto *dictionary = config.dictionaryValue()) {
    entries = dictionary->entries();
  }
  const BinaryDistinctString binaryKey(key);
  bool replaced = false;
  // Every entry equal to the key is overwritten in its place; with none, the new entry goes last,
  // so {a, chat_template} keeps two entries and {a} becomes {a, chat_template}.
  for (auto &entry : entries) {
    if (entry.first == binaryKey) {
      entry.second = value;
      replaced = true;
    }
  }
  if (!replaced) {
    entries.emplace_back(binaryKey, value);
  }
  return Config(Config::Dictionary(std::move(entries)));
}

} // namespace

// The task captures name, revision and wrapper by value, so it needs nothing of the caller's
// afterwards; share() lets every accessor read the same result.
LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const std::string &modelName,
                                                                     const std::string &revision,
                                                                     HubApiWrapper hubApi)
    : configPromise_(
          platform::runOnPool(platform::ThreadPool::shared(), [modelName, revision,
                                                               hubApi = std::move(hubApi)] {
            return loadConfig(modelName, revision, hubApi);
          }).share()) {}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const fs::path &modelFolder,
                                                                     HubApiWrapper hubApi)
    : configPromise_(
          platform::runOnPool(platform::ThreadPool::shared(), [modelFolder,
                                                               hubApi = std::move(hubApi)] {
            return loadConfig(modelFolder, hubApi);
          }).share()) {}

// Waits for the background load so the object never goes away while its task runs; a future
// holding no state is skipped.
LanguageModelConfigurationFromHub::~LanguageModelConfigurationFromHub() {
  if (configPromise_.valid()) {
    configPromise_.wait();
  }
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(
    const std::string &modelName, const std::string &revision, const HubApiWrapper &hubApi) {
  try {
    // Only these five names are asked for, with a progress handler that does nothing; the folder
    // then goes through the same loading as the folder constructor.
    const auto folder =
        hubApi.snapshot(HubApiWrapper::Repo(modelName, HubApiWrapper::RepoType::models), revision,
                        {"config.json", "tokenizer_config.json", "chat_template.jinja",
                         "chat_template.json", "tokenizer.json"},
                        [](const auto &) {});
    return loadConfig(folder, hubApi);
  } catch (const platform::UrlError &error) {
    // Only network errors are translated; errors from the folder load pass unchanged.
    throw networkFailure(error, modelName);
  }
}

HubClientError LanguageModelConfigurationFromHub::networkFailure(const platform::UrlError &error,
                                                                 const std::string &modelName) {
  // A resource reported unavailable is told as the model not being found, under its name; every
  // other code wraps the network error.
  if (error.code() == platform::UrlError::Code::resourceUnavailable) {
    return HubClientError::resourceNotFound(modelName);
  }
  return HubClientError::networkError(error);
}

LanguageModelConfigurationFromHub::Configurations
LanguageModelConfigurationFromHub::loadConfig(const fs::path &modelFolder, const HubApiWrapper &) {
  Configurations configurations;

  const fs::path modelConfigFile = modelFolder / "config.json";
  // config.json and tokenizer_config.json are optional and tokenizer.json is required; config.json
  // is read first, so its parse error is reported before a missing tokenizer.json.
  if (isRegularFile(modelConfigFile)) {
    configurations.modelConfig = readDocument(modelConfigFile);
  }
  const fs::path tokenizerDataFile = modelFolder / "tokenizer.json";
  if (!isRegularFile(tokenizerDataFile)) {
    throw HubClientError::configurationMissing("tokenizer.json");
  }
  configurations.tokenizerData = readDocument(tokenizerDataFile);
  const fs::path tokenizerConfigFile = modelFolder / "tokenizer_config.json";
  if (isRegularFile(tokenizerConfigFile)) {
    configurations.tokenizerConfig = readDocument(tokenizerConfigFile);
  }

  if (const auto chat = chatTemplate(modelFolder)) {
    // With a template but no tokenizer configuration an empty dictionary is started, so the result
    // then holds only "chat_template".
    const Config base = configurations.tokenizerConfig ? *configurations.tokenizerConfig
                                                       : Config(Config::Dictionary());
    configurations.tokenizerConfig = withEntry(base, "chat_template", Config(*chat));
  }
  return configurations;
}

std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
  const Configurations &loaded = configPromise_.get();
  if (!loaded.tokenizerConfig) {
    return std::nullopt;
  }
  const Config &config = *loaded.tokenizerConfig;
  // A dictionary already naming a tokenizer class, or a model without a type, comes back
  // unchanged; otherwise "tokenizer_class" is added as the capitalized model type followed by
  // "Tokenizer".
  if (config.dictionaryValue() != nullptr && config["tokenizerClass"].stringValue()) {
    return config;
  }
  const auto type = modelTypeOf(loaded.modelConfig);
  if (!type) {
    return config;
  }
  return withEntry(config, "tokenizer_class", Config(capitalized(*type) + "Tokenizer"));
}

// These accessors each block until loading ends and rethrow its error on every call.
std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
  return modelTypeOf(configPromise_.get().modelConfig);
}

std::optional<Config> LanguageModelConfigurationFromHub::modelConfig() const {
  return configPromise_.get().modelConfig;
}

Config LanguageModelConfigurationFromHub::tokenizerData() const {
  return configPromise_.get().tokenizerData;
}

LanguageModelConfigurationFromHub::Configurations
LanguageModelConfigurationFromHub::configurations() const {
  return configPromise_.get();
}

std::string LanguageModelConfigurationFromHub::capitalized(const std::string &text) {
  return capitalizeWords(text);
}

} // namespace deduve
