// The facade's state, construction and model life cycle.
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include "platform/system/CancellationScope.hpp"

#include <chrono>
#include <cstdio>

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Support/Logging.hpp"
#include "DeduveCore/Support/ModelUtilities.hpp"
#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Audio/VoiceActivityDetector.hpp"
#include "DivuvovIze/Decoding/Decoder/TextDecoder.hpp"
#include "DivuvovIze/Decoding/Encoder/AudioEncoder.hpp"
#include "DivuvovIze/Decoding/Encoder/FeatureExtractor.hpp"
#include "DivuvovIze/Decoding/Model/WhisperMLModel.hpp"
#include "DivuvovIze/Decoding/Task/SegmentSeeker.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/ModelUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/CheckpointImport.hpp"
#include "platform/text/Excerpt.hpp"

namespace divuvovize {

namespace fs = std::filesystem;
using deduve::Logging;
using deduve::ModelState;

namespace {

// Seconds on the steady clock. Only differences between two readings mean anything, and wall-clock
// changes do not affect them.
double absoluteNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two decimals and an "s": 1.234 becomes "1.23s".
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return std::string(text) + "s";
}

// The component's model interface, when it has one; components a configuration supplies may not.
WhisperMLModel *modelOf(const std::shared_ptr<void> &) = delete;
// dynamic_cast gives null when the component is not a WhisperMLModel, and callers then skip it.
// The deleted overload rejects calls made with a shared_ptr<void>.
template <class Component> WhisperMLModel *modelOf(const std::shared_ptr<Component> &component) {
  return dynamic_cast<WhisperMLModel *>(component.get());
}

// "MODEL/" and "MODEL" name one folder; only the second has a name to put a sibling beside.
fs::path withoutTrailingSeparator(const fs::path &folder) {
  // Purely lexical, with no disk access: "a/./tiny/" normalizes to "a/tiny/" and then drops to
  // "a/tiny". A root such as "/" has no relative part and is returned as is.
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// A published checkpoint in the model folder is imported once into a folder beside it.
fs::path loadableFolder(const fs::path &given,
                        const std::function<void(const fs::path &)> &importWaiting) {
  const fs::path folder = withoutTrailingSeparator(given);
  // A folder that is not a checkpoint, or that already holds a MelSpectrogram model, is loaded
  // where it is, with no import.
  if (!platform::isCheckpointFolder(folder) ||
      fs::exists(deduve::ModelUtilities::detectModelURL(folder, "MelSpectrogram"))) {
    return folder;
  }
  // The import goes to a sibling folder: "/m/tiny" imports into "/m/tiny.imported". Without the
  // trimmed separator, "/m/tiny/" would give "/m/tiny/.imported" inside the folder.
  const fs::path imported = folder.parent_path() / (folder.filename().string() + ".imported");
  enginelog::info("Importing checkpoint " + folder.string() + " into " + imported.string());
  try {
    platform::ImportWait wait;
    // Runs when another import into the same target is in progress; it logs, then passes the
    // target to the caller's hook if one was given.
    wait.waiting = [&imported, &importWaiting] {
      enginelog::info("Waiting for another import into " + imported.string() + " to finish");
      if (importWaiting) {
        importWaiting(imported);
      }
    };
    return platform::importCheckpointIfNeeded(folder, imported, wait);
  } catch (const platform::CheckpointWriteError &error) {
    // The folder beside a checkpoint is not the user's choice: say where it was and how to
    // choose another.
    throw platform::MLModelError(platform::MLModelError::Code::io,
                                 "cannot import the checkpoint " + folder.string() + " into " +
                                     imported.string() + " beside it (" + error.reason() +
                                     "); import it into a folder that can be written "
                                     "with: import-checkpoint " +
                                     folder.string() +
                                     " DST, and give DST as the model "
                                     "folder");
  }
}

// Refuses a folder whose import marker does not say the import finished: its files may be of
// two checkpoints, and loaded they would run and write nonsense.
void checkImportIsWhole(const fs::path &folder) {
  // Plain folders and finished imports pass; the other two states throw modelsUnavailable naming
  // the step that recovers.
  switch (platform::importState(folder)) {
  case platform::ImportState::notAnImport:
  case platform::ImportState::whole:
    return;
  case platform::ImportState::unfinished:
    throw WhisperError::modelsUnavailable(
        folder.string() +
        ": holds an import that was cut short, so its models may come from two checkpoints; "
        "import the checkpoint again");
  case platform::ImportState::damagedMarker:
    // The importer will not replace it either: it cannot tell what the import wrote.
    throw WhisperError::modelsUnavailable(
        platform::importMarkerFile(folder).string() +
        ": is not the marker of a finished import, so the models beside it may come from two "
        "checkpoints; remove " +
        folder.string() + " and import the checkpoint again");
  }
}

} // namespace

// A fresh timings value; clearState resets to it.
TranscriptionTimings DivuvovIze::initialTimings() { return TranscriptionTimings{}; }

// Each component comes from the config when given, else a default instance. The decoder's logits
// filters are set only after the decoder is chosen, so they reach the one in use. Fields that
// setupModels reads, such as the background download flag, are stored before it runs.
DivuvovIze::DivuvovIze(const DivuvovIzeConfig &config)
    : modelCompute(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputConfig(config.audioInputConfig ? *config.audioInputConfig : AudioInputConfig{}),
      progress_(deduve::Progress::make(0)) {
  audioProcessor =
      config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>();
  featureExtractor =
      config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>();
  audioEncoder = config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>();
  textDecoder = config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>();
  if (config.logitsFilters) {
    textDecoder->setLogitsFilters(config.logitsFilters);
  }
  segmentSeeker = config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>();
  voiceActivityDetector = config.voiceActivityDetector;
  // Without its own tokenizer folder the download base is used, so tokenizer lookups and downloads
  // share the models' base.
  tokenizerFolder = config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase;
  useBackgroundDownloadSession_ = config.useBackgroundDownloadSession;
  importWaiting_ = config.importWaiting;
  // Logging is off (level none) unless verbose is set, whatever logLevel says.
  Logging::updateLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);

  setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken,
              config.modelFolder, config.download, std::string(Constants::defaultRemoteConfigName),
              config.modelEndpoint.value_or(Constants::defaultRemoteEndpoint()));
  // Prewarm runs before the full load, and its time is later added into modelLoading.
  if (config.prewarm.value_or(false)) {
    enginelog::info("Prewarming models...");
    prewarmModels();
  }
  // Loading defaults to on exactly when a model folder was given; after a download it runs only
  // when load is set explicitly.
  if (config.load.value_or(config.modelFolder.has_value())) {
    enginelog::info("Loading models...");
    loadModels(/*prewarmMode=*/false);
  }
}

// Stops any recording before the processor is released; a null processor is skipped.
DivuvovIze::~DivuvovIze() {
  if (audioProcessor) {
    audioProcessor->stopRecording();
  }
}

// The callback gets the old and new state even when the two are equal.
void DivuvovIze::setModelState(ModelState state) {
  const ModelState previous = modelState_;
  modelState_ = state;
  if (modelStateCallback) {
    modelStateCallback(previous, state);
  }
}

// Keeps the decoder's tokenizer in step with the facade's own.
void DivuvovIze::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
  tokenizer_ = std::move(tokenizer);
  textDecoder->setTokenizer(tokenizer_);
}

// A given folder wins and download is then ignored; with no folder and no download, modelFolder is
// left as it was. Otherwise the variant is the named model or the repository's recommended
// default, and the downloaded folder becomes the model folder.
void DivuvovIze::setupModels(const std::optional<std::string> &model,
                             const std::optional<fs::path> &downloadBase,
                             const std::optional<std::string> &modelRepo,
                             const std::optional<std::string> &modelToken,
                             const std::optional<std::string> &folder, bool download,
                             const std::string &remoteConfigName, const std::string &endpoint) {
  if (folder) {
    modelFolder = withoutTrailingSeparator(fs::path(*folder));
    return;
  }
  if (!download) {
    return;
  }
  const std::string repo = modelRepo.value_or(std::string(defaultModelRepo));
  // recommendedRemoteModels runs outside the try, so its exceptions pass through unchanged rather
  // than as modelsUnavailable.
  const std::string variant =
      model ? *model
            : recommendedRemoteModels(repo, downloadBase, modelToken, remoteConfigName, endpoint)
                  .defaultModel;
  try {
    modelFolder = DivuvovIze::download(variant, downloadBase, useBackgroundDownloadSession_, repo,
                                       modelToken, endpoint);
  } catch (const std::exception &error) {
    // The hub is named: a wrong or unreachable endpoint is not taken for a wrong model name.
    throw WhisperError::modelsUnavailable(
        std::string("Model not found. Please check the model or repo name and try again.\n"
                    "Error: ") +
        platform::boundedMessage(error.what()) + "\nHub endpoint: " + platform::excerpt(endpoint));
  }
}

void DivuvovIze::prewarmModels() { loadModels(/*prewarmMode=*/true); }

void DivuvovIze::loadModels(bool prewarmMode) {
  // The state is announced before any check, so a throw below leaves it at loading or prewarming.
  // The mel, decoder and encoder then load in that order, and components without a model interface
  // are skipped.
  setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
  const double start = absoluteNow();
  if (!modelFolder) {
    throw WhisperError::modelsUnavailable("Model folder is not set.");
  }
  const fs::path folder = loadableFolder(*modelFolder, importWaiting_);
  checkImportIsWhole(folder);
  enginelog::debug("Loading models from " + folder.string() +
                   " with prewarmMode: " + (prewarmMode ? "true" : "false"));
  const fs::path melUrl = deduve::ModelUtilities::detectModelURL(folder, "MelSpectrogram");
  const fs::path encoderUrl = deduve::ModelUtilities::detectModelURL(folder, "AudioEncoder");
  const fs::path decoderUrl = deduve::ModelUtilities::detectModelURL(folder, "TextDecoder");
  // All three files are checked up front, so a missing encoder fails before the decoder load
  // starts.
  for (const fs::path &url : {melUrl, encoderUrl, decoderUrl}) {
    if (!fs::exists(url)) {
      throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
    }
  }

  // Each step may take long on a large model: a caller that gave up stops the load between them.
  platform::Task::checkCancellation();
  if (auto *mel = modelOf(featureExtractor)) {
    enginelog::debug("Loading feature extractor");
    mel->loadModel(melUrl, modelCompute.melCompute, prewarmMode);
    enginelog::debug("Loaded feature extractor");
  }
  platform::Task::checkCancellation();
  if (auto *decoder = modelOf(textDecoder)) {
    enginelog::debug("Loading text decoder");
    const double decoderStart = absoluteNow();
    decoder->loadModel(decoderUrl, modelCompute.textDecoderCompute, prewarmMode);
    const double elapsed = absoluteNow() - decoderStart;
    (prewarmMode ? currentTimings_.decoderSpecializationTime : currentTimings_.decoderLoadTime) =
        elapsed;
    enginelog::debug("Loaded text decoder in " + seconds(elapsed));
  }
  platform::Task::checkCancellation();
  if (auto *encoder = modelOf(audioEncoder)) {
    enginelog::debug("Loading audio encoder");
    const double encoderStart = absoluteNow();
    encoder->loadModel(encoderUrl, modelCompute.audioEncoderCompute, prewarmMode);
    const double elapsed = absoluteNow() - encoderStart;
    (prewarmMode ? currentTimings_.encoderSpecializationTime : currentTimings_.encoderLoadTime) =
        elapsed;
    enginelog::debug("Loaded audio encoder in " + seconds(elapsed));
  }

  // Prewarm stops here: it loads no tokenizer and sets no modelLoading, only prewarmLoadTime and
  // the prewarmed state.
  if (prewarmMode) {
    setModelState(ModelState::prewarmed);
    currentTimings_.prewarmLoadTime = absoluteNow() - start;
    return;
  }
  platform::Task::checkCancellation();
  loadTokenizerIfNeeded();
  platform::Task::checkCancellation();
  setModelState(ModelState::loaded);
  // Includes an earlier prewarm: 3 s of prewarm and a 2 s load report 5 s. clearState resets
  // timings and drops this sum.
  currentTimings_.modelLoading = absoluteNow() - start + currentTimings_.prewarmLoadTime;
  enginelog::info("Loaded models for whisper size: " + std::string(description(modelVariant_)) +
                  " in " + seconds(currentTimings_.modelLoading));
}

void DivuvovIze::loadTokenizerIfNeeded() {
  // A tokenizer already set, by setTokenizer or an earlier load, is kept as is.
  if (tokenizer_) {
    enginelog::debug("Tokenizer already exists on DivuvovIze, skipping load");
    return;
  }
  const std::optional<int> logitsSize = textDecoder->logitsSize();
  const std::optional<int> embedSize = audioEncoder->embedSize();
  // Both sizes come from the loaded models; without either one the variant, and so the tokenizer,
  // cannot be chosen.
  if (!logitsSize || !embedSize) {
    throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  }
  // 51864 is the vocabulary size that modelVariant maps to the variants ending in En, so only that
  // size is treated as not multilingual.
  textDecoder->setIsModelMultilingual(*logitsSize != 51864);
  modelVariant_ = ModelUtilities::modelVariant(*logitsSize, *embedSize);
  enginelog::debug("Loading tokenizer for " + std::string(description(modelVariant_)));
  const double start = absoluteNow();

  std::vector<fs::path> searchPaths;
  // With a model folder, the search adds the folder itself and the hub's local folder for the
  // variant's tokenizer repository under it. loadTokenizer tries these after the tokenizer
  // folder's own locations.
  if (modelFolder) {
    const deduve::HubApiWrapper local(*modelFolder);
    searchPaths = {*modelFolder,
                   local.localRepoLocation({ModelUtilities::tokenizerRepositoryID(modelVariant_),
                                            deduve::HubApiWrapper::RepoType::models})};
  }
  std::shared_ptr<WhisperTokenizer> loaded = ModelUtilities::loadTokenizer(
      modelVariant_, tokenizerFolder, searchPaths, useBackgroundDownloadSession_);
  currentTimings_.tokenizerLoadTime = absoluteNow() - start;
  setTokenizer(std::move(loaded));
  enginelog::debug("Loaded tokenizer in " + seconds(currentTimings_.tokenizerLoadTime));
}

// Unloads in mel, encoder, decoder order, skipping components with no model interface; the state
// passes through unloading to unloaded.
void DivuvovIze::unloadModels() {
  setModelState(ModelState::unloading);
  if (auto *mel = modelOf(featureExtractor)) {
    mel->unloadModel();
  }
  if (auto *encoder = modelOf(audioEncoder)) {
    encoder->unloadModel();
  }
  if (auto *decoder = modelOf(textDecoder)) {
    decoder->unloadModel();
  }
  setModelState(ModelState::unloaded);
  enginelog::info("Unloaded all models");
}

// Stops recording and resets all timings, including the load times gathered during loading; models
// and tokenizer stay loaded.
void DivuvovIze::clearState() {
  audioProcessor->stopRecording();
  currentTimings_ = initialTimings();
}

// Hands the callback to Logging's static updateCallback, so this instance does not hold it.
void DivuvovIze::loggingCallback(std::function<void(const std::string &)> callback) {
  Logging::updateCallback(std::move(callback));
}

} // namespace divuvovize
