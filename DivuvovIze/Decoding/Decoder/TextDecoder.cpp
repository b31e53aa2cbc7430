/*
 * Wraps a text-decoder ML model together with its tokenizer, logits filters and multilingual flag,
 * all read and set under one mutex. Shape queries read dimensions from the model's declared
 * features. predictLogitsReusing runs one prediction step; it keeps output backings and the input
 * provider in caller-owned buffers, so repeated steps over the same arrays reuse them.
 * prefillDecoderInputs builds a window's starting prompt (earlier text, task tokens, prefix) cut
 * to fit the KV cache. detectLanguage runs one step limited to language tokens and maps the
 * sampled token to a supported language code.
 */
#include "DivuvovIze/Decoding/Decoder/TextDecoder.hpp"

#include "DeduveCore/Support/ModelUtilities.hpp"
#include "DivuvovIze/Decoding/Decoder/TokenDecodingLoop.hpp"
#include "DivuvovIze/Decoding/Model/ModelOutputArrays.hpp"
#include "DivuvovIze/Decoding/Model/TextDecoderInput.hpp"
#include "DivuvovIze/Decoding/Sampling/TokenSampling.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/TextUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/AsyncPrediction.hpp"
#include "platform/system/CancellationScope.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>

namespace divuvovize {
namespace {

using platform::MLMultiArray;

// Elapsed wall time in seconds on the steady clock, used for the decoding timings.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A prompt tail kept from the options: the last `count` entries, then only text tokens.
std::vector<int> textTail(const std::optional<std::vector<int>> &tokens, std::size_t count,
                          int specialTokenBegin) {
  // Example: 200 given tokens with count 111 keep tokens 89 to 199, then drop any at or above
  // specialTokenBegin, so the result can be shorter than count.
  std::vector<int> tail;
  if (!tokens) {
    return tail;
  }
  // When there are no more tokens than count, all of them are kept.
  const std::size_t first = tokens->size() > count ? tokens->size() - count : 0;
  std::copy_if(tokens->begin() + static_cast<std::ptrdiff_t>(first), tokens->end(),
               std::back_inserter(tail), [&](int token) { return token < specialTokenBegin; });
  return tail;
}

// Keeps the last `count` entries at most.
void keepLast(std::vector<int> &tokens, std::size_t count) {
  // Drops from the front, keeping the newest tokens.
  if (tokens.size() > count) {
    tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(count));
  }
}

// Upper limits on the earlier-text and prefix tokens taken from the options, applied before the
// fit to the window.
constexpr std::size_t kPromptTokensKept = 111;
constexpr std::size_t kPrefixTokensKept = 112;

// The most tokens a window's prompt may hold and still leave the window one token to sample. A
// window of these inputs and options holds its loop bound plus one tokens (the last step's
// prediction included), and never more than the token loop's cap.
std::size_t promptCapacity(DecodingInputs &inputs, const DecodingOptions &options) {
  // Example: a 224-position mask with sampleLength 224 gives a loop bound of 223. If
  // TokenDecodingLoop::maxSampleLength is at least 224, 224 tokens are held, leaving 223 for the
  // prompt. An empty mask gives bound 0 and capacity 0.
  const int cachePositions = inputs.kvCacheUpdateMask().count();
  const int loopBound = std::min(
      {options.sampleLength, TokenDecodingLoop::maxSampleLength, std::max(cachePositions - 1, 0)});
  // Worked in long so the sum with one cannot overflow int.
  const long held = std::min<long>(std::max(loopBound, 0) + 1L, TokenDecodingLoop::maxSampleLength);
  return static_cast<std::size_t>(std::max(held - 1, 0L));
}

// Output and input names as strings made once: a name longer than the short-string buffer
// would otherwise be allocated at every call.
const std::string kLogits = "logits";
// Output names read after every prediction step.
const std::string kKeyCacheUpdates = "key_cache_updates";
const std::string kValueCacheUpdates = "value_cache_updates";
const std::string kAlignmentHeadsWeights = "alignment_heads_weights";
const std::string kKeyCache = TextDecoderInput::kKeyCacheName;
const std::string kEncoderOutputEmbeds = TextDecoderInput::kEncoderOutputEmbedsName;

// The named output array; read without copying the result's storage where it holds its
// values. A missing required output throws MLModelError.
std::optional<MLMultiArray> outputArray(const platform::MLFeatureProvider &provider,
                                        const std::string &name) {
  // Reads the value straight from the provider when it is stored as a multiarray; other storage
  // goes through optionalOutputArray.
  if (const platform::MLFeatureValue *value = provider.storedFeatureValue(name)) {
    if (const MLMultiArray *array = value->multiArrayPointer()) {
      return *array;
    }
  }
  return optionalOutputArray(provider, name);
}

// When the direct read finds nothing, requiredOutputArray decides, so a missing output is reported
// there rather than returned empty.
MLMultiArray requiredArray(const platform::MLFeatureProvider &provider, const std::string &name) {
  auto array = outputArray(provider, name);
  if (!array) {
    return requiredOutputArray(provider, name);
  }
  return std::move(*array);
}

} // namespace

// Per-model state kept in the caller's TextDecoderStepBuffers, so consecutive steps skip
// rebuilding output arrays and the input provider.
struct TextDecoder::StepArrays : TextDecoderStepBuffers {
  // The model the output backings are shaped for.
  std::shared_ptr<platform::MLModel> model;
  // The arrays the input provider was built over; a step with other arrays rebuilds it.
  std::array<const void *, 7> inputStorage{};
  std::shared_ptr<platform::MLDictionaryFeatureProvider> input;
  platform::MLPredictionOptions options;
};

TextDecoder::~TextDecoder() = default;

// Accessors copy the shared_ptr under the lock, so a caller keeps the model alive even if
// unloadModel runs meanwhile.
std::shared_ptr<platform::MLModel> TextDecoder::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void TextDecoder::setModel(std::shared_ptr<platform::MLModel> model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

std::shared_ptr<WhisperTokenizer> TextDecoder::tokenizer() const {
  std::lock_guard lock(mutex_);
  return tokenizer_;
}

void TextDecoder::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
  std::lock_guard lock(mutex_);
  tokenizer_ = std::move(tokenizer);
}

bool TextDecoder::isModelMultilingual() const {
  std::lock_guard lock(mutex_);
  return isModelMultilingual_;
}

void TextDecoder::setIsModelMultilingual(bool isModelMultilingual) {
  std::lock_guard lock(mutex_);
  isModelMultilingual_ = isModelMultilingual;
}

std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> TextDecoder::logitsFilters() const {
  std::lock_guard lock(mutex_);
  return logitsFilters_;
}

void TextDecoder::setLogitsFilters(
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) {
  std::lock_guard lock(mutex_);
  logitsFilters_ = std::move(filters);
}

std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
  std::lock_guard lock(mutex_);
  return languageLogitsFilter_;
}

// Each size is read at a fixed axis of a declared feature shape: axis 2 of logits for the
// vocabulary, axes 1 and 3 of the key cache, and axes 3 and 1 of the encoder output.
std::optional<int> TextDecoder::logitsSize() const {
  return deduve::ModelUtilities::getModelOutputDimension(model(), kLogits, 2);
}

std::optional<int> TextDecoder::kvCacheEmbedDim() const {
  return deduve::ModelUtilities::getModelInputDimension(model(), kKeyCache, 1);
}

std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const {
  return deduve::ModelUtilities::getModelInputDimension(model(), kKeyCache, 3);
}

std::optional<int> TextDecoder::windowSize() const {
  return deduve::ModelUtilities::getModelInputDimension(model(), kEncoderOutputEmbeds, 3);
}

std::optional<int> TextDecoder::embedSize() const {
  return deduve::ModelUtilities::getModelInputDimension(model(), kEncoderOutputEmbeds, 1);
}

// Word timestamps count as supported exactly when the model declares the alignment-heads output.
bool TextDecoder::supportsWordTimestamps() const {
  return deduve::ModelUtilities::getModelOutputDimension(model(), kAlignmentHeadsWeights, 0)
      .has_value();
}

// The language filter goes too, since it is sized by this model's vocabulary; detectLanguage
// builds it again after the next load.
void TextDecoder::unloadModel() {
  std::lock_guard lock(mutex_);
  model_.reset();
  languageLogitsFilter_.reset();
}

// Reuses the buffers only when they are StepArrays made for this same model. Otherwise it makes
// one array per multiarray output with the declared shape and type, and replaces what buffers
// held. The returned reference lives inside buffers and stays valid until buffers is reset.
TextDecoder::StepArrays &TextDecoder::stepArrays(const std::shared_ptr<platform::MLModel> &model,
                                                 std::unique_ptr<TextDecoderStepBuffers> &buffers) {
  if (auto *kept = dynamic_cast<StepArrays *>(buffers.get()); kept && kept->model == model) {
    return *kept;
  }
  auto arrays = std::make_unique<StepArrays>();
  arrays->model = model;
  std::map<std::string, MLMultiArray> backings;
  for (const auto &[name, description] : model->description().outputDescriptionsByName) {
    if (description.multiArrayConstraint) {
      const auto &constraint = *description.multiArrayConstraint;
      backings.emplace(name, MLMultiArray(constraint.shape, constraint.dataType));
    }
  }
  // Given as output backings in the prediction options, so each step with the same buffers gets
  // these arrays as its output storage.
  arrays->options.outputBackings =
      std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(backings));
  StepArrays &made = *arrays;
  buffers = std::move(arrays);
  return made;
}

// Fresh buffers for each call, freed on return.
std::optional<TextDecoderMLMultiArrayOutputType>
TextDecoder::predictLogits(const TextDecoderInputType &input) {
  // Output arrays of this call alone: nothing else writes into what the caller holds.
  std::unique_ptr<TextDecoderStepBuffers> once;
  return predictLogitsReusing(input, once);
}

std::optional<TextDecoderMLMultiArrayOutputType>
TextDecoder::predictLogitsReusing(const TextDecoderInputType &input,
                                  std::unique_ptr<TextDecoderStepBuffers> &buffers) {
  // Only the multiarray input form is accepted; any other input type throws.
  const auto *arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType *>(&input);
  if (arrays == nullptr) {
    throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
  }
  const auto decoder = model();
  // With no model loaded, the result is empty rather than an error.
  if (!decoder) {
    return std::nullopt;
  }
  const std::array<const MLMultiArray *, 7> given = {&arrays->inputIds,
                                                     &arrays->cacheLength,
                                                     &arrays->keyCache,
                                                     &arrays->valueCache,
                                                     &arrays->kvCacheUpdateMask,
                                                     &arrays->encoderOutputEmbeds,
                                                     &arrays->decoderKeyPaddingMask};
  StepArrays &step = stepArrays(decoder, buffers);
  // The provider is rebuilt only when one of the seven arrays has storage at a different address
  // than on the last step.
  bool sameInputs = step.input != nullptr;
  for (std::size_t i = 0; i < given.size() && sameInputs; ++i) {
    sameInputs = given[i]->dataPointer() == step.inputStorage[i];
  }
  if (!sameInputs) {
    std::map<std::string, MLMultiArray> features;
    for (std::size_t i = 0; i < given.size(); ++i) {
      // kFeatureNames must list the names in the same order as `given`.
      features.emplace(TextDecoderInput::kFeatureNames[i], *given[i]);
      step.inputStorage[i] = given[i]->dataPointer();
    }
    step.input = std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(features));
  }
  // A cancelled task stops here, before the prediction is started.
  platform::Task::checkCancellation();
  const auto result = platform::asyncPrediction(*decoder, *step.input, step.options);
  DecodingCache cache;
  // Cache updates and logits are required; alignment weights are read only when the model has
  // them.
  cache.keyCache = requiredArray(*result, kKeyCacheUpdates);
  cache.valueCache = requiredArray(*result, kValueCacheUpdates);
  cache.alignmentWeights = outputArray(*result, kAlignmentHeadsWeights);
  return TextDecoderMLMultiArrayOutputType(requiredArray(*result, kLogits), std::move(cache));
}

// Convenience form: empty when there is no model or no logits, with a missing cache replaced by an
// empty DecodingCache.
std::optional<std::pair<MLMultiArray, DecodingCache>> TextDecoder::predictLogits(
    const MLMultiArray &inputIds, const MLMultiArray &cacheLength, const MLMultiArray &keyCache,
    const MLMultiArray &valueCache, const MLMultiArray &kvCacheUpdateMask,
    const MLMultiArray &encoderOutputEmbeds, const MLMultiArray &decoderKeyPaddingMask) {
  auto output = predictLogits(TextDecoderMLMultiArrayInputType(
      inputIds, cacheLength, keyCache, valueCache, kvCacheUpdateMask, encoderOutputEmbeds,
      decoderKeyPaddingMask));
  if (!output || !output->logits) {
    return std::nullopt;
  }
  return std::make_pair(std::move(*output->logits),
                        std::move(output->cache).value_or(DecodingCache{}));
}

// Without options the prompt is only the start-of-transcript token. The first mask positions are
// set so the first step writes cache slot 0 and that slot is not padded out.
std::shared_ptr<DecodingInputsType>
TextDecoder::prefillDecoderInputs(std::shared_ptr<DecodingInputsType> decoderInputs,
                                  const std::optional<DecodingOptions> &options) {
  const auto tokenizer = this->tokenizer();
  if (!tokenizer) {
    throw WhisperError::tokenizerUnavailable();
  }
  auto *inputs = dynamic_cast<DecodingInputs *>(decoderInputs.get());
  if (inputs == nullptr) {
    throw WhisperError::prepareDecoderInputsFailed(
        "Unable to cast decoderInputs to DecodingInputs");
  }
  inputs->initialPrompt() =
      options ? windowPrompt(*tokenizer, *inputs, *options)
              : std::vector<int>{tokenizer->specialTokens().startOfTranscriptToken};
  if (inputs->kvCacheUpdateMask().count() > 0) {
    inputs->kvCacheUpdateMask().setValue(0, 1.0);
  }
  if (inputs->decoderKeyPaddingMask().count() > 0) {
    inputs->decoderKeyPaddingMask().setValue(0, 0.0);
  }
  return decoderInputs;
}

// Layout: [startOfPrevious, earlier text…, startOfTranscript, language, task, timestamp marker,
// prefix…]. Language and task tokens are added only for multilingual models, with the English and
// transcribe tokens used when a lookup fails.
std::vector<int> TextDecoder::windowPrompt(const WhisperTokenizer &tokenizer,
                                           DecodingInputs &inputs,
                                           const DecodingOptions &options) const {
  const SpecialTokens &special = tokenizer.specialTokens();
  std::vector<int> task = {special.startOfTranscriptToken};
  if (isModelMultilingual()) {
    const std::string language =
        options.language.value_or(std::string(Constants::defaultLanguageCode));
    task.push_back(tokenizer.vocabularyId("<|" + language + "|>").value_or(special.englishToken));
    const char *name = options.task == DecodingTask::translate ? "translate" : "transcribe";
    task.push_back(
        tokenizer.vocabularyId(std::string("<|") + name + "|>").value_or(special.transcribeToken));
  }
  // With timestamps the first time token ends the task sequence; otherwise the no-timestamps token
  // does.
  task.push_back(options.withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);

  std::vector<int> previous =
      textTail(options.promptTokens, kPromptTokensKept, special.specialTokenBegin);
  std::vector<int> prefix =
      textTail(options.prefixTokens, kPrefixTokensKept, special.specialTokenBegin);
  const std::size_t previousGiven = previous.size();
  const std::size_t prefixGiven = prefix.size();
  // Only what overflows the window goes: the prefix starts the text being decoded, so the
  // earlier text gives way first, oldest tokens first, and its marker with its last token.
  std::size_t room = promptCapacity(inputs, options);
  // Example: capacity 223 and 4 task tokens leave 219. A 112-token prefix fits whole and leaves
  // 107, so the earlier text keeps its last 106 tokens plus the marker: 1 + 106 + 4 + 112 = 223.
  room = room > task.size() ? room - task.size() : 0;
  keepLast(prefix, room);
  room -= prefix.size();
  bool withPrevious = options.promptTokens && room > 0;
  keepLast(previous, withPrevious ? room - 1 : 0);
  // If room was left but every earlier token had to go, the marker goes too; prompt tokens given
  // with no text left still get the marker alone.
  withPrevious = withPrevious && (previousGiven == 0 || !previous.empty());
  // Logged only when something was actually cut.
  if (previous.size() < previousGiven || prefix.size() < prefixGiven) {
    enginelog::info("Prompt cut to fit the window: dropped " +
                    std::to_string(previousGiven - previous.size()) + " of " +
                    std::to_string(previousGiven) + " previous tokens and " +
                    std::to_string(prefixGiven - prefix.size()) + " of " +
                    std::to_string(prefixGiven) + " prefix tokens");
  }

  std::vector<int> prompt;
  // The extra slot is for the start-of-previous marker.
  prompt.reserve(previous.size() + task.size() + prefix.size() + 1);
  if (withPrevious) {
    prompt.push_back(special.startOfPreviousToken);
    prompt.insert(prompt.end(), previous.begin(), previous.end());
  }
  prompt.insert(prompt.end(), task.begin(), task.end());
  prompt.insert(prompt.end(), prefix.begin(), prefix.end());
  return prompt;
}

// One decoder step from start-of-transcript at cache length 0. The logits are filtered down to
// language tokens, one token is sampled, and the last sampled token names the language. The
// options and the float argument are not used.
DecodingResult TextDecoder::detectLanguage(const AudioEncoderOutputType &encoderOutput,
                                           DecodingInputsType &decoderInputs,
                                           TokenSampling &sampler, const DecodingOptions &, float) {
  const auto tokenizer = this->tokenizer();
  if (!tokenizer) {
    throw WhisperError::tokenizerUnavailable();
  }
  const auto vocabulary = logitsSize();
  if (!vocabulary) {
    throw WhisperError::modelsUnavailable("Failed to read logits size from model");
  }
  const SpecialTokens &special = tokenizer->specialTokens();
  const std::vector<int> tokens = {special.startOfTranscriptToken};
  const std::vector<float> logProbs = {0.0f};

  std::shared_ptr<const LanguageLogitsFilter> filter;
  {
    std::lock_guard lock(mutex_);
    // Built once per loaded model under the lock; unloadModel clears it.
    if (!languageLogitsFilter_) {
      languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(
          tokenizer->allLanguageTokens(), *vocabulary, /*sampleBegin=*/0);
    }
    filter = languageLogitsFilter_;
  }

  // Writes go into the caller's decoder input arrays.
  decoderInputs.inputIds().setValue(0, static_cast<double>(special.startOfTranscriptToken));
  decoderInputs.cacheLength().setValue(0, 0.0);
  enginelog::debug("Detecting language...");
  if (encoderOutput.shape().empty()) {
    throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
  }
  auto *inputs = dynamic_cast<DecodingInputs *>(&decoderInputs);
  if (inputs == nullptr) {
    throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
  }

  TranscriptionTimings timings;
  const auto predictionStart = std::chrono::steady_clock::now();
  const auto output = predictLogits(TextDecoderMLMultiArrayInputType(
      inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
      inputs->kvCacheUpdateMask(), encoderOutput, inputs->decoderKeyPaddingMask()));
  timings.decodingPredictions = secondsSince(predictionStart);
  if (!output || !output->logits) {
    enginelog::error("Unable to decode logits");
    throw WhisperError::decodingLogitsFailed();
  }

  const auto samplingStart = std::chrono::steady_clock::now();
  MLMultiArray logits = *output->logits;
  filter->filterLogits(logits, tokens);
  const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
  timings.decodingSampling = secondsSince(samplingStart);

  DecodingResult result;
  const auto &languageTokens = tokenizer->allLanguageTokens();
  // Only language tokens are entered, keyed by their decoded text with the special-token brackets
  // trimmed.
  for (std::size_t i = 0; i < sampled.tokens.size() && i < sampled.logProbs.size(); ++i) {
    const int token = sampled.tokens[i];
    if (languageTokens.count(token) != 0) {
      result.languageProbs[trimmingSpecialTokenCharacters(tokenizer->decode({token}))] =
          sampled.logProbs[i];
    }
  }
  std::string language =
      sampled.tokens.empty()
          ? std::string()
          : trimmingSpecialTokenCharacters(tokenizer->decode({sampled.tokens.back()}));
  // An empty or unsupported code is replaced by the default language, with an error logged.
  if (Constants::languageCodes().count(language) != 0) {
    enginelog::debug("Detected language: " + language);
  } else {
    const std::string fallback(Constants::defaultLanguageCode);
    enginelog::error("Detected language " + language + " is not supported, defaulting to " +
                     fallback);
    language = fallback;
  }
  result.language = std::move(language);
  result.timings = timings;
  return result;
}

} // namespace divuvovize
