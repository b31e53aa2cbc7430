// The facade's transcription entry points: buffers, batches, files and language detection.
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Audio/EnergyVAD.hpp"
#include "DivuvovIze/Audio/VADAudioChunker.hpp"
#include "DivuvovIze/Decoding/Encoder/AudioEncoding.hpp"
#include "DivuvovIze/Decoding/Encoder/FeatureExtracting.hpp"
#include "DivuvovIze/Decoding/Sampling/GreedyTokenSampler.hpp"
#include "DivuvovIze/Decoding/Task/SegmentSeeking.hpp"
#include "DivuvovIze/Decoding/Task/TranscribeTask.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/system/CancellationError.hpp"
#include "platform/system/CancellationScope.hpp"
#include "platform/system/RunInBackground.hpp"
#include "platform/system/ThreadPool.hpp"

namespace divuvovize {

using deduve::ModelState;

namespace {

// A feature extractor that reports no window size uses the project's default window.
int windowOf(const FeatureExtracting &featureExtractor) {
  return featureExtractor.windowSamples().value_or(Constants::defaultWindowSamples);
}

} // namespace

DivuvovIze::Results DivuvovIze::transcribe(std::span<const float> audioArray,
                                           const std::optional<DecodingOptions> &decodeOptions,
                                           const TranscriptionCallback &callback,
                                           const SegmentDiscoveryCallback &segmentCallback) {
  // The VAD road is taken only when VAD chunking is asked for and the buffer is longer than one
  // window; a buffer of exactly one window, or any buffer without options, goes straight to a
  // single task.
  const int window = windowOf(*featureExtractor);
  Results results;
  if (decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
      static_cast<std::ptrdiff_t>(audioArray.size()) > window) {
    results = transcribeChunked(audioArray, *decodeOptions, callback);
  } else {
    // A per-call segment callback takes precedence over the facade's own callback.
    const SegmentDiscoveryCallback segments =
        segmentCallback ? segmentCallback : segmentDiscoveryCallback;
    results = runTranscribeTask(audioArray, decodeOptions, callback, segments);
  }
  // Verbose logging runs after either road, so chunked results are logged once as a whole.
  if (decodeOptions && decodeOptions->verbose) {
    enginelog::info("Total Transcription Results: " + std::to_string(results.size()));
    for (std::size_t i = 0; i < results.size(); ++i) {
      enginelog::debug("[Result " + std::to_string(i) + "]");
      results[i]->logSegments();
    }
  }
  return results;
}

DivuvovIze::Results DivuvovIze::transcribeChunked(std::span<const float> audioArray,
                                                  const DecodingOptions &decodeOptions,
                                                  const TranscriptionCallback &callback) {
  // A configured detector is used as is; otherwise an energy-based detector is built for this call
  // only, leaving the member unset.
  std::shared_ptr<const VoiceActivityDetector> detector = voiceActivityDetector;
  if (!detector) {
    detector = std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
  }
  // The chunker works at the same 16 kHz rate as the facade's sampleRate constant.
  VADAudioChunker chunker(16000, detector);
  // Clip ranges in decodeOptions are applied here by the chunker, and each chunk records its
  // offset into the original buffer.
  const std::vector<AudioChunk> chunks =
      chunker.chunkAll(audioArray, windowOf(*featureExtractor), decodeOptions);
  enginelog::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
  if (chunks.empty()) {
    // No window starts in any clip range (a clip that opens at or past the end of the audio):
    // the whole buffer gives its one empty result, which a caller reading the first result
    // expects whichever road it took.
    return runTranscribeTask(audioArray, decodeOptions, callback, segmentDiscoveryCallback);
  }
  // The shared progress total grows to the number of chunks, so each chunk's task can report one
  // unit of it.
  raiseProgressTotal(static_cast<int64_t>(chunks.size()));
  DecodingOptions chunkOptions = decodeOptions;
  // The clip ranges refer to positions in the whole buffer and have already been used to cut
  // chunks, so applying them again to chunk-local audio would select the wrong samples.
  chunkOptions.clipTimestamps.clear();
  // A chunk is transcribed whole: the last one may pass the window by up to the padding, and
  // chunking it again would cut it the same way without end.
  chunkOptions.chunkingStrategy = ChunkingStrategy::none;
  // The chunk samples are copied into owned buffers because transcribeWithOptions takes vectors.
  std::vector<std::vector<float>> audioArrays;
  std::vector<int> seekOffsets;
  for (const auto &chunk : chunks) {
    audioArrays.push_back(chunk.audioSamples);
    seekOffsets.push_back(chunk.seekOffsetIndex);
  }
  // The chunks run as a batch: options and offsets are aligned with the chunk list, so the
  // outcomes come back in chunk order.
  const std::vector<Outcome> outcomes = transcribeWithOptions(
      audioArrays, std::vector<std::optional<DecodingOptions>>(chunks.size(), chunkOptions),
      seekOffsets, callback);
  std::vector<ChunkTranscriptionResult> chunked;
  // Each outcome keeps its place, failed chunks included, so the results still line up with the
  // chunks when the seek offsets are mapped.
  for (const auto &outcome : outcomes) {
    if (const auto *values = std::get_if<Results>(&outcome)) {
      chunked.push_back({*values});
    } else {
      chunked.push_back({std::get<std::exception_ptr>(outcome)});
    }
  }
  // The chunker moves each chunk's segments by its seek offset and merges them into the returned
  // results.
  return chunker.updateSeekOffsetsForResults(chunked, chunks);
}

std::shared_ptr<deduve::Progress> DivuvovIze::progress() const {
  // Copied under the lock because batch items may replace the pointer at the same time.
  std::lock_guard lock(progressMutex_);
  return progress_;
}

void DivuvovIze::raiseProgressTotal(int64_t count) {
  std::lock_guard lock(progressMutex_);
  // Only raises the total, never lowers it, so a smaller later request cannot shrink the count of
  // a batch already running.
  if (progress_->totalUnitCount() < count) {
    progress_->setTotalUnitCount(count);
  }
}

void DivuvovIze::renewProgress(bool onlyWhenFinished) {
  std::lock_guard lock(progressMutex_);
  // After success the progress is replaced only once it reports finished, so batch items keep
  // sharing one count until the last of them completes; after cancellation it is always replaced.
  if (!onlyWhenFinished || progress_->isFinished()) {
    progress_ = deduve::Progress::make(0);
  }
}

DivuvovIze::Results DivuvovIze::runTranscribeTask(
    std::span<const float> audioArray, const std::optional<DecodingOptions> &decodeOptions,
    const TranscriptionCallback &callback, const SegmentDiscoveryCallback &segmentCallback) {
  // A call before set-up or after an unload loads the models on demand; load errors propagate.
  if (modelState_ != ModelState::loaded) {
    loadModels(/*prewarmMode=*/false);
  }
  // The tokenizer is copied once, so a concurrent setTokenizer cannot change it midway through
  // this task.
  const std::shared_ptr<WhisperTokenizer> tokenizer = tokenizer_;
  if (!tokenizer) {
    throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  }
  try {
    // A cancellation requested before the task starts is raised here, before any progress is
    // attached.
    platform::Task::checkCancellation();
    std::shared_ptr<deduve::Progress> child;
    {
      // The total is raised and the child is made under one lock, so no other item can renew the
      // shared progress between the two steps.
      std::lock_guard lock(progressMutex_);
      if (progress_->totalUnitCount() < 1) {
        progress_->setTotalUnitCount(1);
      }
      child = deduve::Progress::make(0, progress_, 1);
    }
    std::unique_ptr<TranscribeTask> task =
        setupTranscribeTask(currentTimings_, child, audioProcessor, audioEncoder, featureExtractor,
                            segmentSeeker, textDecoder, tokenizer);
    // Each task gets its own segment callback, which for batch items already applies that item's
    // seek offset.
    task->setSegmentDiscoveryCallback(segmentCallback);
    std::shared_ptr<TranscriptionResult> result = task->run(audioArray, decodeOptions, callback);
    if (decodeOptions && decodeOptions->verbose) {
      result->logTimings();
    }
    renewProgress(/*onlyWhenFinished=*/true);
    return {result};
  } catch (const platform::CancellationError &) {
    renewProgress(/*onlyWhenFinished=*/false);
    throw;
  }
}

// Virtual, so a subclass can supply a differently built task; the default passes every component
// through unchanged.
std::unique_ptr<TranscribeTask> DivuvovIze::setupTranscribeTask(
    const TranscriptionTimings &timings, std::shared_ptr<deduve::Progress> progress,
    std::shared_ptr<AudioProcessing> processor, std::shared_ptr<AudioEncoding> encoder,
    std::shared_ptr<FeatureExtracting> extractor, std::shared_ptr<SegmentSeeking> seeker,
    std::shared_ptr<TextDecoding> decoder, std::shared_ptr<WhisperTokenizer> tokenizer) {
  return std::make_unique<TranscribeTask>(
      timings, std::move(progress), std::move(processor), std::move(encoder), std::move(extractor),
      std::move(seeker), std::move(decoder), std::move(tokenizer));
}

DivuvovIze::Results DivuvovIze::transcribe(const std::string &audioPath,
                                           const std::optional<DecodingOptions> &decodeOptions,
                                           const TranscriptionCallback &callback) {
  // The state callback is told about conversion before the file is opened.
  if (transcriptionStateCallback) {
    transcriptionStateCallback(TranscriptionState::convertingAudio);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<float> samples;
  std::exception_ptr loadError;
  // A load error is held until the loading time has been recorded and logged, then rethrown.
  try {
    samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig.channelMode,
                                                    std::nullopt, std::nullopt);
  } catch (...) {
    loadError = std::current_exception();
  }
  currentTimings_.audioLoading =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  enginelog::debug("Audio loading and convert time: " +
                   std::to_string(currentTimings_.audioLoading));
  enginelog::memoryUsage("Audio Loading and Convert");
  if (loadError) {
    std::rethrow_exception(loadError);
  }
  if (transcriptionStateCallback) {
    transcriptionStateCallback(TranscriptionState::transcribing);
  }
  try {
    // A null segment callback makes the buffer overload fall back to the facade's own
    // segmentDiscoveryCallback.
    Results results = transcribe(samples, decodeOptions, callback, nullptr);
    if (transcriptionStateCallback) {
      transcriptionStateCallback(TranscriptionState::finished);
    }
    return results;
  } catch (...) {
    // The finished state is reported on failure too, so listeners never stay in the transcribing
    // state.
    if (transcriptionStateCallback) {
      transcriptionStateCallback(TranscriptionState::finished);
    }
    throw;
  }
}

std::vector<DivuvovIze::Outcome> DivuvovIze::transcribeWithOptions(
    const std::vector<std::vector<float>> &audioArrays,
    const std::vector<std::optional<DecodingOptions>> &decodeOptionsArray,
    const std::optional<std::vector<int>> &seekOffsets, const TranscriptionCallback &callback) {
  const std::size_t count = audioArrays.size();
  // Unbalanced inputs give a single outcome holding the error, not one outcome per buffer.
  if (decodeOptionsArray.size() != count) {
    return {Outcome{std::make_exception_ptr(WhisperError::transcriptionFailed(
        "The number of audio arrays and decoding options must be balanced."))}};
  }
  if (seekOffsets && seekOffsets->size() != count) {
    return {Outcome{std::make_exception_ptr(WhisperError::transcriptionFailed(
        "The number of audio arrays and seek offset indexes must be balanced."))}};
  }
  std::vector<Outcome> outcomes;
  // An empty list returns before any model load is tried.
  if (count == 0) {
    return outcomes;
  }
  // Several items must not each start a load of their own.
  if (modelState_ != ModelState::loaded) {
    // A load failure becomes the outcome of every item, so the result still has one entry per
    // buffer.
    try {
      loadModels(/*prewarmMode=*/false);
    } catch (...) {
      return std::vector<Outcome>(count, Outcome{std::current_exception()});
    }
  }
  // Example: five buffers whose largest concurrentWorkerCount is 2 run as batches {0,1}, {2,3} and
  // {4}; if every value is 0 or the options are absent, all five run at once.
  int batchSize = 0;
  for (const auto &options : decodeOptionsArray) {
    batchSize = std::max(batchSize, options ? options->concurrentWorkerCount : 0);
  }
  const std::size_t batch = batchSize > 0 ? static_cast<std::size_t>(batchSize) : count;
  // The caller's cancellation token is captured here and installed on each worker thread, so
  // cancelling the caller also cancels every item.
  const std::optional<platform::CancellationToken> token = platform::Task::currentToken();

  for (std::size_t first = 0; first < count; first += batch) {
    // Each batch copies the callback once, so the items of that batch share a stable copy even if
    // the member changes.
    const SegmentDiscoveryCallback discovered = segmentDiscoveryCallback;
    // The items borrow the facade and the inputs: however this batch is left, none of them
    // starts or runs on after the scope closes.
    platform::BackgroundScope items;
    std::vector<std::future<Outcome>> running;
    for (std::size_t index = first; index < std::min(count, first + batch); ++index) {
      const std::optional<int> offset =
          seekOffsets ? std::optional<int>((*seekOffsets)[index]) : std::nullopt;
      running.push_back(
          items.run(platform::ThreadPool::shared(), [=, this, &audioArrays, &decodeOptionsArray] {
            std::optional<platform::CancellationScope> scope;
            if (token) {
              scope.emplace(*token);
            }
            return transcribeItem(audioArrays[index], decodeOptionsArray[index],
                                  static_cast<int>(index), offset, discovered, callback);
          }));
    }
    // Futures are collected in launch order, so the outcomes follow the input order whatever order
    // the items finish in.
    for (auto &item : running) {
      outcomes.push_back(item.get());
    }
  }
  return outcomes;
}

DivuvovIze::Outcome DivuvovIze::transcribeItem(std::span<const float> audioArray,
                                               const std::optional<DecodingOptions> &decodeOptions,
                                               int position, std::optional<int> seekOffset,
                                               const SegmentDiscoveryCallback &discovered,
                                               const TranscriptionCallback &callback) {
  TranscriptionCallback itemCallback;
  if (callback) {
    // Each item's progress reports carry its list position as the window id, so a caller can tell
    // the items of a batch apart.
    itemCallback = [callback, position](const TranscriptionProgress &progress) {
      TranscriptionProgress renumbered = progress;
      renumbered.windowId = position;
      return callback(renumbered);
    };
  }
  SegmentDiscoveryCallback itemSegments = discovered;
  if (seekOffset) {
    // Segments are shifted by the chunk's start before reaching the caller; e.g. with offset
    // 48000, a segment seeking 100 is reported at 48100.
    itemSegments = [discovered, offset = *seekOffset](const std::vector<TranscriptionSegment> &s) {
      std::vector<TranscriptionSegment> moved = s;
      for (auto &segment : moved) {
        segment.seek += offset;
      }
      if (discovered) {
        discovered(moved);
      }
    };
  }
  // Any error, cancellation included, is returned as this item's outcome instead of ending the
  // batch.
  try {
    return transcribe(audioArray, decodeOptions, itemCallback, itemSegments);
  } catch (...) {
    return std::current_exception();
  }
}

std::vector<DivuvovIze::Outcome>
DivuvovIze::transcribeWithResults(const std::vector<std::vector<float>> &audioArrays,
                                  const std::optional<DecodingOptions> &decodeOptions,
                                  const TranscriptionCallback &callback) {
  return transcribeWithOptions(
      audioArrays, std::vector<std::optional<DecodingOptions>>(audioArrays.size(), decodeOptions),
      std::nullopt, callback);
}

std::vector<DivuvovIze::Outcome>
DivuvovIze::transcribeWithResults(const std::vector<std::string> &audioPaths,
                                  const std::optional<DecodingOptions> &decodeOptions,
                                  const TranscriptionCallback &callback) {
  if (transcriptionStateCallback) {
    transcriptionStateCallback(TranscriptionState::convertingAudio);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto loaded = AudioProcessor::loadAudio(audioPaths, audioInputConfig.channelMode);
  std::vector<std::vector<float>> buffers;
  std::vector<std::size_t> positions;
  // Every entry starts as an empty result and is overwritten by either its load error or its
  // transcription outcome.
  std::vector<Outcome> outcomes(audioPaths.size(), Outcome{Results{}});
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    // Only the files that loaded are transcribed, and positions remembers where each of them goes
    // in the full list.
    if (const auto *samples = std::get_if<std::vector<float>>(&loaded[i].value)) {
      buffers.push_back(*samples);
      positions.push_back(i);
    } else {
      outcomes[i] = std::get<std::exception_ptr>(loaded[i].value);
    }
  }
  currentTimings_.audioLoading =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  enginelog::debug("Total Audio Loading and Converting Time: " +
                   std::to_string(currentTimings_.audioLoading));
  if (transcriptionStateCallback) {
    transcriptionStateCallback(TranscriptionState::transcribing);
  }
  // The loaded buffers are transcribed as one list with the same options for each.
  const std::vector<Outcome> transcribed = transcribeWithResults(buffers, decodeOptions, callback);
  // Each outcome is written back to its file's original index, so failed files keep their load
  // errors.
  for (std::size_t j = 0; j < positions.size() && j < transcribed.size(); ++j) {
    outcomes[positions[j]] = transcribed[j];
  }
  if (transcriptionStateCallback) {
    transcriptionStateCallback(TranscriptionState::finished);
  }
  return outcomes;
}

namespace {

std::vector<std::optional<DivuvovIze::Results>>
resultsOrAbsent(const std::vector<DivuvovIze::Outcome> &outcomes) {
  std::vector<std::optional<DivuvovIze::Results>> answers;
  for (const auto &outcome : outcomes) {
    const auto *results = std::get_if<DivuvovIze::Results>(&outcome);
    // The error of a failed entry is dropped; only its position stays, as an absent value.
    answers.push_back(results ? std::optional(*results) : std::nullopt);
  }
  return answers;
}

} // namespace

std::vector<std::optional<DivuvovIze::Results>>
DivuvovIze::transcribe(const std::vector<std::vector<float>> &audioArrays,
                       const std::optional<DecodingOptions> &decodeOptions,
                       const TranscriptionCallback &callback) {
  return resultsOrAbsent(transcribeWithResults(audioArrays, decodeOptions, callback));
}

std::vector<std::optional<DivuvovIze::Results>>
DivuvovIze::transcribe(const std::vector<std::string> &audioPaths,
                       const std::optional<DecodingOptions> &decodeOptions,
                       const TranscriptionCallback &callback) {
  return resultsOrAbsent(transcribeWithResults(audioPaths, decodeOptions, callback));
}

DivuvovIze::LanguageDetection DivuvovIze::detectLanguage(const std::string &audioPath) {
  // A missing path is reported as a load failure before the decoder is opened.
  if (!std::filesystem::exists(audioPath)) {
    throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
  }
  // Only the first 30 seconds are loaded, with channels summed to mono.
  const auto buffer = AudioProcessor::loadAudio(
      audioPath, AudioInputConfig::ChannelMode::sumChannels(), 0.0, 30.0, std::nullopt);
  return detectLangauge(AudioProcessor::convertBufferToArray(*buffer, 1024));
}

DivuvovIze::LanguageDetection DivuvovIze::detectLangauge(std::span<const float> audioArray) {
  // Like transcription, models are loaded on demand; English-only models are refused before any
  // audio work.
  if (modelState_ != ModelState::loaded) {
    loadModels(/*prewarmMode=*/false);
  }
  if (!textDecoder->isModelMultilingual()) {
    throw WhisperError::decodingFailed("Language detection not supported for this model");
  }
  if (!tokenizer_) {
    throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  }
  DecodingOptions options;
  options.verbose = enginelog::enabled();
  const auto inputs =
      textDecoder->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
  // The audio is padded or cut to exactly one window starting at sample 0, so shorter clips still
  // give a full encoder input.
  const auto audio = audioProcessor->padOrTrim(audioArray, 0, windowOf(*featureExtractor));
  if (!audio) {
    throw WhisperError::transcriptionFailed("Audio samples are nil");
  }
  const auto mel = featureExtractor->logMelSpectrogram(*audio);
  // An empty shape marks a failed stage; each stage is checked before the next one uses its
  // output.
  if (mel.shape().empty()) {
    throw WhisperError::transcriptionFailed("Mel output is nil");
  }
  const auto encoded = audioEncoder->encodeFeatures(mel);
  if (encoded.shape().empty()) {
    throw WhisperError::transcriptionFailed("Encoder output is nil");
  }
  // The sampler runs at temperature 0, so it always takes the most likely token.
  GreedyTokenSampler sampler(0.0f, tokenizer_->specialTokens().endToken, options);
  try {
    const DecodingResult result =
        textDecoder->detectLanguage(encoded, *inputs, sampler, options, 0.0f);
    return {result.language, result.languageProbs};
  } catch (...) {
    throw WhisperError::decodingFailed("Language detection failed");
  }
}

} // namespace divuvovize
