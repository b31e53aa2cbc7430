/*
 * Records live microphone audio through an audio processor and transcribes the whole growing
 * buffer again on each pass. Each result is split into confirmed segments (all but the last few)
 * and unconfirmed ones. Every state change goes through write, which queues a before/after pair
 * under the mutex; reportPending then hands the pairs to the callback outside the lock, with one
 * thread reporting at a time. startStreamTranscription blocks its caller and loops until
 * isRecording turns false through stopStreamTranscription. Progress from the transcriber updates
 * the current text while a pass decodes.
 */
#include "DivuvovIze/Audio/AudioStreamTranscriber.hpp"

#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/TextUtilities.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace divuvovize {

namespace {

// The buffer is taken as 16 kHz samples, so sample counts divided by this give seconds.
constexpr float kSampleRate = 16000;
// The pause between passes when too little new audio or no voice has arrived; a stop ends the
// default wait early.
constexpr auto kPassWait = std::chrono::milliseconds(100);
// Put into currentText only when it is empty, so text already shown stays in place.
const char *const kWaiting = "Waiting for speech...";

// Characters (code points) of UTF-8 text.
std::size_t characterCount(const std::string &text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "héllo" (6 bytes) gives
  // 5.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Whether `run` occurs in `segments` as one contiguous stretch.
bool containsRun(const std::vector<TranscriptionSegment> &segments,
                 const std::vector<TranscriptionSegment> &run) {
  // An empty run matches at the start, so it always counts as contained.
  return std::search(segments.begin(), segments.end(), run.begin(), run.end()) != segments.end();
}

} // namespace

// Builds the object owned by a shared_ptr, which the weak_from_this calls in
// startStreamTranscription and transcribeAudioSamples need.
std::shared_ptr<AudioStreamTranscriber>
AudioStreamTranscriber::make(std::shared_ptr<StreamTranscribing> transcriber,
                             std::shared_ptr<AudioProcessing> audioProcessor,
                             DecodingOptions decodingOptions, Options options,
                             StateChangeCallback stateChangeCallback) {
  return std::shared_ptr<AudioStreamTranscriber>(new AudioStreamTranscriber(
      std::move(transcriber), std::move(audioProcessor), std::move(decodingOptions),
      std::move(options), std::move(stateChangeCallback)));
}

AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<StreamTranscribing> transcriber,
                                               std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions, Options options,
                                               StateChangeCallback stateChangeCallback)
    : transcriber_(std::move(transcriber)), audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)), options_(std::move(options)),
      stateChangeCallback_(std::move(stateChangeCallback)) {}

// A copy taken under the lock, so callers get one consistent snapshot of all fields.
AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AudioStreamTranscriber::isRecording() const {
  std::lock_guard lock(mutex_);
  return state_.isRecording;
}

// Queues a change only when a callback is set and the state really differs. The lock is released
// before the callback runs, so the callback may call state() or stopStreamTranscription on this
// object.
void AudioStreamTranscriber::write(const std::function<void(State &)> &change) {
  {
    std::lock_guard lock(mutex_);
    State before = state_;
    change(state_);
    if (stateChangeCallback_ && !(before == state_)) {
      pendingChanges_.emplace_back(std::move(before), state_);
    }
  }
  // Wakes the default waitBeforeNextPass so a cleared isRecording ends its pause at once.
  stopped_.notify_all();
  reportPending();
}

// One thread drains the queue at a time. A thread that finds another one reporting leaves its
// change queued for that thread, so the callback sees changes in the order they were made.
void AudioStreamTranscriber::reportPending() {
  {
    std::lock_guard lock(mutex_);
    if (reporting_) {
      return; // the reporting thread takes this change in its turn
    }
    reporting_ = true;
    reporter_ = std::this_thread::get_id();
  }
  while (true) {
    std::pair<State, State> change;
    {
      std::lock_guard lock(mutex_);
      // Emptiness and the end of reporting are one step, so no change is left behind.
      if (pendingChanges_.empty()) {
        reporting_ = false;
        reported_.notify_all();
        return;
      }
      change = std::move(pendingChanges_.front());
      pendingChanges_.pop_front();
    }
    // On a throwing callback the reporting flag is released and waiters are woken before
    // rethrowing; changes still queued wait for the next write to drain them.
    try {
      stateChangeCallback_(change.first, change.second);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        reporting_ = false;
      }
      reported_.notify_all();
      throw;
    }
  }
}

// Returns at once if already recording or if permission is refused; otherwise it blocks until the
// session ends. An injected permission hook takes the place of the processor's request.
void AudioStreamTranscriber::startStreamTranscription() {
  if (isRecording()) {
    return;
  }
  const bool granted = options_.requestRecordPermission ? options_.requestRecordPermission()
                                                        : AudioProcessor::requestRecordPermission();
  if (!granted) {
    enginelog::error("Microphone access was not granted.");
    return;
  }
  // Set before recording starts so the loop below runs.
  write([](State &s) { s.isRecording = true; });
  std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
  // The buffer callback holds only a weak pointer, so recording does not keep this object alive;
  // it stores the processor's relative energy in the state.
  audioProcessor_->startRecordingLive(std::nullopt, [weak](const std::vector<float> &) {
    if (const auto self = weak.lock()) {
      auto energy = self->audioProcessor_->relativeEnergy();
      self->write([&](State &s) { s.bufferEnergy = std::move(energy); });
    }
  });
  enginelog::info("Realtime transcription has started");
  while (isRecording()) {
    try {
      transcribeCurrentBuffer();
    } catch (const std::exception &error) {
      enginelog::error(std::string("Error: ") + error.what());
      break;
    }
  }
  // Returns only once queued changes have reached the callback, unless this thread is the one
  // reporting.
  waitUntilReported();
}

void AudioStreamTranscriber::waitUntilReported() {
  // A stop asked from the recording's thread is applied later, so that thread may still be
  // reporting the last changes; the caller may free what the callback uses once this returns.
  std::unique_lock lock(mutex_);
  // reporter_ names this thread only while it reports; waiting here would block on a predicate
  // that only this thread can satisfy.
  if (reporting_ && reporter_ == std::this_thread::get_id()) {
    return; // started from inside a callback: the wait would be on this very thread
  }
  reported_.wait(lock, [&] { return !reporting_ && pendingChanges_.empty(); });
}

void AudioStreamTranscriber::stopStreamTranscription() {
  // Cleared through write, so the pause wakes; the loop ends after its current pass.
  write([](State &s) { s.isRecording = false; });
  audioProcessor_->stopRecording();
  enginelog::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::waitBeforeNextPass() {
  if (options_.waitBeforeNextPass) {
    options_.waitBeforeNextPass(kPassWait);
    return;
  }
  std::unique_lock lock(mutex_);
  stopped_.wait_for(lock, kPassWait, [&] { return !state_.isRecording; });
}

// lastBufferSize only measures how much audio arrived since the last transcribed pass. Example:
// 48000 samples with lastBufferSize 32000 give 1.0 s, which is not above 1.0, so the pass only
// waits.
void AudioStreamTranscriber::transcribeCurrentBuffer() {
  const std::vector<float> samples = audioProcessor_->audioSamples();
  const int lastBufferSize = state().lastBufferSize;
  const float newSeconds =
      static_cast<float>(static_cast<long long>(samples.size()) - lastBufferSize) / kSampleRate;
  const auto waitForSpeech = [&] {
    write([](State &s) {
      if (s.currentText.empty()) {
        s.currentText = kWaiting;
      }
    });
    waitBeforeNextPass();
  };
  if (newSeconds <= 1.0f) {
    waitForSpeech();
    return;
  }
  // On silence lastBufferSize is left as is, so the same audio is measured again with more added
  // on the next pass.
  if (options_.useVAD && !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(),
                                                          newSeconds, options_.silenceThreshold)) {
    enginelog::debug("No voice detected, skipping transcribe");
    waitForSpeech();
    return;
  }
  // Recorded before decoding so the next pass measures new audio from this buffer.
  write([&](State &s) { s.lastBufferSize = static_cast<int>(samples.size()); });

  const auto result = transcribeAudioSamples(samples);

  write([](State &s) { s.currentText.clear(); });
  write([](State &s) { s.unconfirmedText.clear(); });
  const std::vector<TranscriptionSegment> segments =
      result ? result->segments() : std::vector<TranscriptionSegment>{};
  // A negative setting counts as 0.
  const auto required =
      static_cast<std::size_t>(std::max(options_.requiredSegmentsForConfirmation, 0));
  // Example: 5 segments with 2 required give 3 confirmation candidates and 2 unconfirmed ones.
  // With no more segments than required, all stay unconfirmed.
  if (segments.size() > required) {
    const auto split = segments.end() - static_cast<std::ptrdiff_t>(required);
    const std::vector<TranscriptionSegment> candidates(segments.begin(), split);
    const std::vector<TranscriptionSegment> remainder(split, segments.end());
    // Confirmation only moves forward in time. This end also becomes the clip start of the next
    // decode.
    if (candidates.back().end > state().lastConfirmedSegmentEndSeconds) {
      write([&](State &s) { s.lastConfirmedSegmentEndSeconds = candidates.back().end; });
      // Skips a run already appended word for word.
      if (!containsRun(state().confirmedSegments, candidates)) {
        write([&](State &s) {
          s.confirmedSegments.insert(s.confirmedSegments.end(), candidates.begin(),
                                     candidates.end());
        });
      }
    }
    write([&](State &s) { s.unconfirmedSegments = remainder; });
  } else {
    write([&](State &s) { s.unconfirmedSegments = segments; });
  }
}

std::shared_ptr<TranscriptionResult>
AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float> &samples) {
  // A copy per pass; the clip start skips audio that has already been confirmed.
  DecodingOptions options = decodingOptions_;
  options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
  const int window = options_.compressionCheckWindow;
  const std::optional<float> compressionThreshold = options.compressionRatioThreshold;
  const std::optional<float> logProbThreshold = options.logProbThreshold;
  std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
  // Returning false stops decoding early; nullopt lets it go on.
  const StreamTranscribing::ProgressCallback callback =
      [weak, window, compressionThreshold,
       logProbThreshold](const TranscriptionProgress &progress) -> std::optional<bool> {
    if (const auto self = weak.lock()) {
      self->onProgressCallback(progress);
    }
    // The early stop is decided from the progress and the options alone. Without a
    // compression-ratio threshold the test is off (comparing with 0 would stop every window).
    if (compressionThreshold && window >= 0 &&
        progress.tokens.size() > static_cast<std::size_t>(window)) {
      // Example: with window 20 and 50 tokens, the ratio is taken over the last 20 tokens only.
      const std::vector<int> recent(progress.tokens.end() - window, progress.tokens.end());
      if (TextUtilities::compressionRatio(recent) > *compressionThreshold) {
        return false;
      }
    }
    if (progress.avgLogprob && logProbThreshold && *progress.avgLogprob < *logProbThreshold) {
      return false;
    }
    return std::nullopt;
  };
  return transcriber_->run(samples, options, callback);
}

// Text shorter than the current text in characters, with the fallback count unchanged, means a new
// piece began, so the old text is kept in unconfirmedText. A changed count means a fallback
// restarted decoding, so it is only logged.
void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress &progress) {
  const int fallbacks = static_cast<int>(progress.timings.totalDecodingFallbacks);
  std::optional<int> fallbackLogged;
  write([&](State &s) {
    if (characterCount(progress.text) < characterCount(s.currentText)) {
      if (fallbacks == s.currentFallbacks) {
        s.unconfirmedText.push_back(s.currentText);
      } else {
        fallbackLogged = fallbacks;
      }
    }
  });
  if (fallbackLogged) {
    enginelog::info("Fallback occured: " + std::to_string(*fallbackLogged));
  }
  // Separate writes, so each field change reaches the callback as its own pair.
  write([&](State &s) { s.currentText = progress.text; });
  write([&](State &s) { s.currentFallbacks = fallbacks; });
}

} // namespace divuvovize
