/*
 * Transcribes a whole audio buffer. run splits the audio into seek clips, and decodeClip walks
 * each clip one window at a time. Each window is padded or trimmed, turned into a log-mel
 * spectrogram, encoded, and decoded at rising temperatures until an attempt needs no fallback. The
 * segment seeker then cuts the window into segments and may time their words. RunState carries the
 * tokens, segments, decoder inputs and detected language from window to window; the decoder cache
 * is reset after every window and every failed attempt. Stage durations build up in timings_
 * through StageTimer.
 */
#include "DivuvovIze/Decoding/Task/TranscribeTask.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "DeduveCore/Support/Description.hpp"
#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Decoding/Decoder/TokenDecodingLoop.hpp"
#include "DivuvovIze/Decoding/Sampling/GreedyTokenSampler.hpp"
#include "DivuvovIze/Decoding/Task/SegmentSeeker.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Formatting/NumberFormatting.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Logging/Signposts.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/TextUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/system/CancellationScope.hpp"
#include "platform/text/Ascii.hpp"

namespace divuvovize {
namespace {

// Samples per second for every sample-to-second conversion here: seek 480000 is 30.00 s.
constexpr int kSampleRate = 16000;

// Ends a signpost interval on every way out of a scope.
class SignpostScope {
public:
  explicit SignpostScope(std::string_view name)
      : name_(name), state_(beginSignpostInterval(name, Signposter::transcribeTask())) {}
  ~SignpostScope() { endSignpostInterval(name_, state_); }
  SignpostScope(const SignpostScope &) = delete;
  SignpostScope &operator=(const SignpostScope &) = delete;

private:
  // A view, not a copy: the name passed in must outlive the scope, as the string literals used
  // here do.
  std::string_view name_;
  SignpostIntervalState state_;
};

// Formats seconds with two decimals for log lines.
std::string seconds2(float value) { return numbers::fixed(value, 2); }

// The cache positions a window bounded by `sampleLength` can have written: its last step opens
// the position after its own, so a bound of n steps touches positions 0 to n.
int positionsTouched(int sampleLength) {
  // With sampleLength 224 this gives 225. Negative lengths clamp to 0 and give 1, and lengths
  // above maxSampleLength give maxSampleLength + 1.
  return std::clamp(sampleLength, 0, TokenDecodingLoop::maxSampleLength) + 1;
}

} // namespace

// A null progress, audio processor, clock or wall clock is replaced by a default. The encoder,
// feature extractor, segment seeker, text decoder and tokenizer are stored as given and are later
// dereferenced without a check, so they must be non-null.
TranscribeTask::TranscribeTask(
    TranscriptionTimings currentTimings, std::shared_ptr<deduve::Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<platform::SteadyClock> clock,
    std::shared_ptr<platform::WallClock> wallClock)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : deduve::Progress::make(0)),
      audioEncoder_(std::move(audioEncoder)), featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)), textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor)
                                     : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)),
      clock_(clock ? std::move(clock) : platform::SteadyClock::system()),
      wallClock_(wallClock ? std::move(wallClock) : platform::WallClock::system()) {}

TranscribeTask::~TranscribeTask() = default;

// Seconds since the steady clock's epoch. Only differences between two calls carry meaning.
double TranscribeTask::now() const {
  return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

// Does nothing here. encodeWindow calls it with each window's padded samples, first sample and
// sample count, inside the audio-processing timing.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType &, int, int) {}

// Returns the segments unchanged. keepWindow runs it on a kept window's segments before they are
// logged, reported and stored.
std::vector<TranscriptionSegment>
TranscribeTask::windowPostProcess(int, int, std::vector<TranscriptionSegment> originalSegments) {
  return originalSegments;
}

// Turns each prompt id into its token text for debug logs; ids with no token text become empty
// strings.
std::string TranscribeTask::promptDescription(const DecodingInputsType &inputs) const {
  std::vector<std::string> texts;
  auto &prompt = const_cast<DecodingInputsType &>(inputs).initialPrompt();
  texts.reserve(prompt.size());
  for (int id : prompt) {
    texts.push_back(tokenizer_->convertIdToToken(id).value_or(""));
  }
  return describeList(texts);
}

// What one run carries from window to window.
struct TranscribeTask::RunState {
  // A view of the caller's samples; they must stay valid until run returns.
  std::span<const float> audio;
  // The audio size capped at the largest int, so sample positions fit the int seek arithmetic.
  int totalSamples = 0;
  DecodingOptions options;
  // The cache positions a reset clears: every one a window of these options can have written.
  int resetContext = 0;
  // Replaced by each prefill, and reset to resetContext after every window.
  std::shared_ptr<DecodingInputsType> decoderInputs;
  // The tokens of every kept segment in order, special ones included; finalizeTranscriptionResult
  // filters them.
  std::vector<int> allTokens;
  std::vector<TranscriptionSegment> allSegments;
  // Set by the first language detection or by the first decode result. It is cleared again when a
  // later detection fails.
  std::optional<std::string> detectedLanguage;
  // Counts the windows decoded in this run and hands each one its id.
  int windowIndex = 0;
};

// Adds the seconds from its construction to the end of its scope to `total`, and one to `runs`
// when given, on the task's clock, unless the scope ends by an exception or discard() was called.
class TranscribeTask::StageTimer {
public:
  StageTimer(const TranscribeTask &task, double &total, double *runs = nullptr)
      : task_(task), total_(&total), runs_(runs), start_(task.now()),
        exceptions_(std::uncaught_exceptions()) {}
  ~StageTimer() {
    if (total_ != nullptr && std::uncaught_exceptions() == exceptions_) {
      *total_ += task_.now() - start_;
      if (runs_ != nullptr) {
        *runs_ += 1;
      }
    }
  }
  StageTimer(const StageTimer &) = delete;
  StageTimer &operator=(const StageTimer &) = delete;

  // After discard the destructor records nothing. keepWindow uses it so that windows judged silent
  // add neither time nor a window count.
  void discard() { total_ = nullptr; }

private:
  const TranscribeTask &task_;
  double *total_;
  double *runs_;
  double start_;
  int exceptions_;
};

std::shared_ptr<TranscriptionResult>
TranscribeTask::run(std::span<const float> audioArray,
                    const std::optional<DecodingOptions> &decodeOptions,
                    const TranscriptionCallback &callback) {
  // Ends the interval on normal return and on exceptions alike.
  SignpostScope signpost("TranscribeAudio");
  // pipelineStart is an absolute time (so records of separate runs merge); the durations,
  // fullPipeline among them, are measured on the monotonic clock.
  const auto startDate = wallClock_->now();
  const double runStart = now();
  // Keeps the earliest start across runs that share this timings record. If the stored start is
  // later than now, it becomes now and earlierSeconds is 0.
  timings_.pipelineStart = std::min(timings_.pipelineStart, platform::absoluteTime(startDate));
  // What an earlier run of this record had already spent, when its start is kept.
  const double earlierSeconds =
      std::max(platform::absoluteTime(startDate) - timings_.pipelineStart, 0.0);
  enginelog::debug("Starting pipeline at: " + platform::dateDescription(startDate));

  RunState run;
  run.audio = audioArray;
  run.options = decodeOptions.value_or(DecodingOptions());
  // Overrides whatever the caller set, so the segment and word logs below follow the log level.
  run.options.verbose = enginelog::enabled();
  run.resetContext = positionsTouched(run.options.sampleLength);
  // The first clip timestamp, in seconds, is subtracted so the input length counts from the clip
  // start: a 60 s buffer clipped from 10 gives 50.
  const double clipStart = decodeOptions && !decodeOptions->clipTimestamps.empty()
                               ? static_cast<double>(decodeOptions->clipTimestamps.front())
                               : 0.0;
  timings_.inputAudioSeconds = static_cast<double>(audioArray.size()) / kSampleRate - clipStart;
  // The decoder inputs must exist before any window is decoded, because decodeClip resets them
  // after each window.
  prepareDecoderInputs(run);

  run.totalSamples = static_cast<int>(std::min<std::size_t>(
      audioArray.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
  const auto seekClips = run.options.seekClipRanges(run.totalSamples);
  if (enginelog::debugEnabled()) {
    std::string clips = "[";
    for (std::size_t i = 0; i < seekClips.size(); ++i) {
      clips += (i > 0 ? ", (" : "(") + std::to_string(seekClips[i].first) + ", " +
               std::to_string(seekClips[i].second) + ")";
    }
    enginelog::debug("Decoding seek clips: " + clips + "]");
  }
  // Progress is counted in samples. Clips (0, 160000) and (320000, 480000) give 320000 units.
  std::int64_t totalUnits = 0;
  for (const auto &[clipBegin, clipEnd] : seekClips) {
    totalUnits += static_cast<std::int64_t>(clipEnd) - clipBegin;
  }
  progress_->setTotalUnitCount(totalUnits);

  const double loopStart = now();
  for (const auto &[clipBegin, clipEnd] : seekClips) {
    decodeClip(run, clipBegin, clipEnd, callback);
  }
  // Marks the whole run complete, whether or not the last windows were kept.
  progress_->setCompletedUnitCount(progress_->totalUnitCount());
  // Assigned rather than added, so it holds only this run's loop time.
  timings_.decodingLoop = now() - loopStart;
  timings_.fullPipeline = earlierSeconds + (now() - runStart);
  return finalizeTranscriptionResult(run.allTokens, std::move(run.allSegments),
                                     run.detectedLanguage, timings_);
}

void TranscribeTask::prepareDecoderInputs(RunState &run) {
  // Timed into a local so that decodingInit is replaced, not added to. The prefill below falls
  // outside this timing.
  double initSeconds = 0;
  {
    StageTimer timer(*this, initSeconds);
    run.decoderInputs =
        textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
  }
  timings_.decodingInit = initSeconds;
  enginelog::debug("Decoder init time: " + deduve::formatDouble(timings_.decodingInit));
  if (run.options.usePrefillPrompt) {
    run.decoderInputs = textDecoder_->prefillDecoderInputs(run.decoderInputs, run.options);
  }
  enginelog::debug("Prefill prompt: " + promptDescription(*run.decoderInputs));
}

void TranscribeTask::decodeClip(RunState &run, int clipBegin, int clipEnd,
                                const TranscriptionCallback &callback) {
  // A clip that starts beyond the samples has nothing to decode.
  int seek = std::clamp(clipBegin, 0, run.totalSamples);
  const int end = std::min(clipEnd, run.totalSamples);
  // The progress reached before this clip. Window progress is added to it as an offset from
  // clipBegin.
  const std::int64_t base = progress_->completedUnitCount();
  const int endMargin = run.options.windowClipSamples(run.totalSamples);
  const int windowSamples =
      featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
  // Windows stop once no more than endMargin samples remain before the clip end.
  while (seek < end - endMargin) {
    // The smallest of a full window, the audio left and the clip left. With a 480000-sample
    // window, seek 400000, clip end 600000 and 700000 samples in total, this is 200000.
    const int segmentSize = std::min({windowSamples, run.totalSamples - seek, end - seek});
    const WindowEnd window = decodeWindow(run, seek, segmentSize, windowSamples, callback);
    // Kept or not, the next window starts from an empty cache.
    run.decoderInputs->reset(run.resetContext);
    if (window.kept) {
      // Only kept windows advance progress, and never past the clip end.
      progress_->setCompletedUnitCount(base + (std::min(window.nextSeek, end) - clipBegin));
    }
    // Every window moves the seek on; the guard holds for a feature extractor that reports
    // an empty window.
    seek = std::max(window.nextSeek, seek + 1);
  }
}

// Runs the three stages of one window in order, each timed into its own total and run count, and
// checks for cancellation between them. A stage that throws records no time.
AudioEncoderOutputType TranscribeTask::encodeWindow(const RunState &run, int seek, int segmentSize,
                                                    int windowSamples) {
  std::optional<AudioProcessorOutputType> audioSamples;
  {
    StageTimer timer(*this, timings_.audioProcessing, &timings_.totalAudioProcessingRuns);
    const auto clip =
        run.audio.subspan(static_cast<std::size_t>(seek), static_cast<std::size_t>(segmentSize));
    // Pads or trims the window to the full window length, so the feature extractor always gets a
    // fixed-size input.
    audioSamples = audioProcessor_->padOrTrim(clip, 0, windowSamples);
    if (!audioSamples) {
      throw WhisperError::transcriptionFailed("Audio samples are nil");
    }
    windowPreprocess(*audioSamples, seek, segmentSize);
  }
  platform::Task::checkCancellation();

  FeatureExtractorOutputType mel;
  {
    StageTimer timer(*this, timings_.logmels, &timings_.totalLogmelRuns);
    mel = featureExtractor_->logMelSpectrogram(*audioSamples);
    if (mel.shape().empty()) {
      throw WhisperError::transcriptionFailed("Mel output is nil");
    }
  }
  platform::Task::checkCancellation();

  // This timer lives until the return, so the encoding time covers the shape check too.
  StageTimer timer(*this, timings_.encoding, &timings_.totalEncodingRuns);
  AudioEncoderOutputType encoderOutput = audioEncoder_->encodeFeatures(mel);
  if (encoderOutput.shape().empty()) {
    throw WhisperError::transcriptionFailed("Encoder output is nil");
  }
  return encoderOutput;
}

TranscribeTask::WindowEnd TranscribeTask::decodeWindow(RunState &run, int seek, int segmentSize,
                                                       int windowSamples,
                                                       const TranscriptionCallback &callback) {
  // Absolute seconds of the window, used for logs only.
  const float seekSeconds = static_cast<float>(seek) / kSampleRate;
  const float endSeconds = static_cast<float>(seek + segmentSize) / kSampleRate;
  enginelog::debug("Decoding Seek: " + std::to_string(seek) + " (" + seconds2(seekSeconds) + "s)");
  enginelog::debug("Decoding Window Size: " + std::to_string(segmentSize) + " (" +
                   seconds2(endSeconds - seekSeconds) + "s)");
  const AudioEncoderOutputType encoderOutput = encodeWindow(run, seek, segmentSize, windowSamples);
  enginelog::info("Decoding " + seconds2(seekSeconds) + "s - " + seconds2(endSeconds) + "s");
  // The window's ordinal in this run: distinct per window and never negative, however many
  // fallbacks earlier windows needed.
  const int windowId = run.windowIndex++;
  TranscriptionCallback windowCallback;
  if (callback) {
    // Stamps windowId onto each progress report before it reaches the caller's callback. With no
    // callback, windowCallback stays empty.
    windowCallback = [&callback, windowId](const TranscriptionProgress &progress) {
      TranscriptionProgress copy = progress;
      copy.windowId = windowId;
      return callback(copy);
    };
  }
  platform::Task::checkCancellation();
  const DecodingResult decodingResult = decodeWithFallback(
      encoderOutput, run.options, windowCallback, run.decoderInputs, run.detectedLanguage);
  return keepWindow(run, decodingResult, seek, segmentSize);
}

TranscribeTask::WindowEnd TranscribeTask::keepWindow(RunState &run,
                                                     const DecodingResult &decodingResult, int seek,
                                                     int segmentSize) {
  const SpecialTokens &special = tokenizer_->specialTokens();
  // This timing also covers timeWords, so decodingWindowing includes the word-timing time that
  // timeWords records separately.
  StageTimer windowing(*this, timings_.decodingWindowing, &timings_.totalDecodingWindows);
  auto [returnedSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
      decodingResult, run.options, static_cast<int>(run.allSegments.size()), seek, segmentSize,
      kSampleRate, special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
  // The seeker's point is never allowed to move the transcription backwards.
  int nextSeek = std::max(seek, returnedSeek);
  // Word timing runs only when it is requested and the decoder produced alignment weights.
  if (run.options.wordTimestamps && decodingResult.cache &&
      decodingResult.cache->alignmentWeights) {
    segments = timeWords(run.options, std::move(segments), *decodingResult.cache->alignmentWeights,
                         seek, segmentSize, nextSeek);
  }
  if (nextSeek <= seek) {
    // A window whose last closed timestamp is its own start (an empty pair at 0.00) would be
    // decoded again from the same place into the same tokens: it counts as consumed, as a
    // window without a pair does.
    nextSeek = seek + segmentSize;
  }
  // Applied last, so it also limits the full-window step above. With seek 0, nextSeek 480000 and
  // maxWindowSeek 160000, the next window starts at 160000.
  if (run.options.maxWindowSeek && *run.options.maxWindowSeek > 0) {
    nextSeek = std::min(nextSeek, seek + *run.options.maxWindowSeek);
  }
  // A silent window stores nothing and leaves progress alone, but its nextSeek still moves the
  // transcription on.
  if (!segments) {
    // Nothing kept from this window.
    windowing.discard();
    return {nextSeek, /*kept=*/false};
  }
  auto processed = windowPostProcess(seek, segmentSize, std::move(*segments));
  if (run.options.verbose) {
    enginelog::debug("Segments for window:");
    for (const auto &segment : processed) {
      enginelog::debug("[" + seconds2(segment.start) + " --> " + seconds2(segment.end) + "] " +
                       segment.text);
    }
  }
  // The callback sees the window's processed segments before they are moved into allSegments.
  if (segmentDiscoveryCallback_) {
    segmentDiscoveryCallback_(processed);
  }
  for (auto &segment : processed) {
    run.allTokens.insert(run.allTokens.end(), segment.tokens.begin(), segment.tokens.end());
    run.allSegments.push_back(std::move(segment));
  }
  return {nextSeek, /*kept=*/true};
}

std::optional<std::vector<TranscriptionSegment>> TranscribeTask::timeWords(
    const DecodingOptions &options, std::optional<std::vector<TranscriptionSegment>> segments,
    const platform::MLMultiArray &alignmentWeights, int seek, int segmentSize, int &nextSeek) {
  // A window without segments goes in as an empty list. Unless addWordTimestamps returns none, it
  // comes back as an empty list rather than none, so keepWindow counts it as kept.
  std::optional<std::vector<TranscriptionSegment>> timed;
  {
    StageTimer timer(*this, timings_.decodingWordTimestamps, &timings_.totalTimestampAlignmentRuns);
    timed = segmentSeeker_->addWordTimestamps(
        segments.value_or(std::vector<TranscriptionSegment>{}), alignmentWeights, *tokenizer_, seek,
        segmentSize, Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
        static_cast<float>(static_cast<double>(seek) / kSampleRate), options, timings_);
  }
  if (!timed) {
    return std::nullopt;
  }
  std::vector<TranscriptionSegment> kept;
  // Segments whose timed end is not after their start are dropped.
  for (auto &segment : *timed) {
    if (segment.end > segment.start) {
      kept.push_back(std::move(segment));
    }
  }
  if (!kept.empty()) {
    // Segment ends are absolute seconds here, so 12.34 s becomes sample 197440, and that replaces
    // nextSeek when it is later.
    nextSeek = std::max(nextSeek, static_cast<int>(kept.back().end * kSampleRate));
  }
  if (options.verbose) {
    enginelog::debug("Word timestamps:");
    for (const auto &segment : kept) {
      for (const auto &word : segment.words.value_or(std::vector<WordTiming>{})) {
        enginelog::debug(
            "[" + numbers::significant(word.start, 3) + " -> " + numbers::significant(word.end, 3) +
            "] prob: " + deduve::formatFloat(word.probability) + ", word: " + word.word);
      }
    }
  }
  return kept;
}

// Only tokens below specialTokenBegin are decoded, all at once into one text with spaces and tabs
// trimmed. When no language was found, the default code is used.
std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(
    const std::vector<int> &tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string> &language, const TranscriptionTimings &timings) {
  const int specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
  std::vector<int> textTokens;
  textTokens.reserve(tokens.size());
  std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
               [&](int token) { return token < specialTokenBegin; });
  return std::make_shared<TranscriptionResult>(
      std::string(platform::trimmedAscii(tokenizer_->decode(textTokens), " \t")),
      std::move(segments), language.value_or(std::string(Constants::defaultLanguageCode)), timings,
      std::nullopt);
}

DecodingResult TranscribeTask::decodeWithFallback(
    const AudioEncoderOutputType &encoderOutput, const DecodingOptions &options,
    const TranscriptionCallback &callback, std::shared_ptr<DecodingInputsType> &decoderInputs,
    std::optional<std::string> &detectedLanguage) {
  SignpostScope signpost("Decode");
  // A negative count is treated as no further attempt.
  const int attempts = std::max(options.temperatureFallbackCount, 0) + 1;
  std::vector<float> temperatures;
  temperatures.reserve(static_cast<std::size_t>(attempts));
  for (int k = 0; k < attempts; ++k) {
    temperatures.push_back(options.temperature +
                           options.temperatureIncrementOnFallback * static_cast<float>(k));
  }
  if (enginelog::debugEnabled()) {
    std::string list = "[";
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
      list += (i > 0 ? ", " : "") + deduve::formatFloat(temperatures[i]);
    }
    enginelog::debug("Decoding with temperatures " + list + "]");
  }

  std::optional<DecodingResult> result;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const float temperature = temperatures[i];
    enginelog::info("Decoding Temperature: " + deduve::formatFloat(temperature));
    const double attemptStart = now();
    // Each attempt gets a fresh sampler at its own temperature.
    GreedyTokenSampler sampler(temperature, tokenizer_->specialTokens().endToken, options);
    DecodingOptions attemptOptions = options;

    // Detection reruns on every attempt at that attempt's temperature, and the inputs are
    // prefilled again with the language it finds.
    if (textDecoder_->isModelMultilingual() && !options.language && options.detectLanguage) {
      std::optional<DecodingResult> languageResult;
      try {
        languageResult = textDecoder_->detectLanguage(encoderOutput, *decoderInputs, sampler,
                                                      options, temperature);
      } catch (const std::exception &error) {
        // A failed detection decodes without a language; the attempt's result names one.
        enginelog::error(std::string("Language detection failed, decoding without a language: ") +
                         error.what());
      }
      // A failed detection clears any language found earlier, so the check below takes the
      // language from this attempt's decode.
      detectedLanguage =
          languageResult ? std::optional<std::string>(languageResult->language) : std::nullopt;
      attemptOptions.language = detectedLanguage;
      if (options.usePrefillPrompt) {
        decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, attemptOptions);
      }
      enginelog::debug("Prefill prompt updated to: " + promptDescription(*decoderInputs));
      if (languageResult && languageResult->timings) {
        timings_.decodingPredictions += languageResult->timings->decodingPredictions;
        timings_.decodingSampling += languageResult->timings->decodingSampling;
      }
    }

    result =
        textDecoder_->decodeText(encoderOutput, *decoderInputs, sampler, attemptOptions, callback);
    if (!detectedLanguage) {
      detectedLanguage = result->language;
    }
    // Each attempt's decoder timings are added in, failed attempts included. firstTokenTime keeps
    // the earliest.
    if (result->timings) {
      const TranscriptionTimings &r = *result->timings;
      timings_.firstTokenTime = std::min(timings_.firstTokenTime, r.firstTokenTime);
      timings_.decodingNonPrediction += r.decodingNonPrediction;
      timings_.decodingPredictions += r.decodingPredictions;
      timings_.decodingFiltering += r.decodingFiltering;
      timings_.decodingSampling += r.decodingSampling;
      timings_.decodingKvCaching += r.decodingKvCaching;
      timings_.totalDecodingLoops += r.totalDecodingLoops;
      timings_.totalKVUpdateRuns += r.totalKVUpdateRuns;
    }
    // A failed attempt adds its time to decodingFallback and clears the cache before the next
    // temperature. If the last attempt also asks for a fallback, the loop ends and its result is
    // returned.
    if (result->fallback && result->fallback->needsFallback) {
      timings_.decodingFallback += now() - attemptStart;
      timings_.totalDecodingFallbacks = static_cast<double>(i);
      decoderInputs->reset(positionsTouched(options.sampleLength));
      enginelog::info("Fallback #" + std::to_string(i + 1) + " (" +
                      result->fallback->fallbackReason + ")");
      continue;
    }
    break;
  }
  if (!result) {
    throw WhisperError::decodingFailed("Decoding failed");
  }
  return *result;
}

} // namespace divuvovize
