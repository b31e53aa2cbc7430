/*
 * Holds one transcription's text, segments, language, timings and optional seek time. Each is kept
 * in a wrapper that is read with get, replaced with set or edited in place with modify, and every
 * getter returns its own value. From these it derives a flat word list, a debug log of segments, a
 * timings report and JSON. There are two JSON shapes: TranscriptionResult always writes seekTime,
 * as null when absent, and refuses a document without that key. TranscriptionResultStruct omits
 * the key when absent and accepts a document missing it.
 */
#include "DivuvovIze/Models/TranscriptionResult.hpp"

#include <algorithm>

#include "DivuvovIze/Formatting/NumberFormatting.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"

namespace divuvovize {

// Arguments are taken by value and moved into the wrappers, so callers can move large segment
// lists in without copying.
TranscriptionResult::TranscriptionResult(std::string text,
                                         std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)), segments_(std::move(segments)), language_(std::move(language)),
      timings_(timings), seekTime_(seekTime) {}

TranscriptionResult::~TranscriptionResult() = default;

std::string TranscriptionResult::text() const { return text_.get(); }
void TranscriptionResult::setText(std::string text) { text_.set(std::move(text)); }
// change receives the stored string itself through the wrapper's modify, so its edits stay without
// a set call. The same holds for the other modify methods.
void TranscriptionResult::modifyText(const std::function<void(std::string &)> &change) {
  text_.modify([&](std::string &value) { change(value); });
}

std::vector<TranscriptionSegment> TranscriptionResult::segments() const { return segments_.get(); }
void TranscriptionResult::setSegments(std::vector<TranscriptionSegment> segments) {
  segments_.set(std::move(segments));
}
void TranscriptionResult::modifySegments(
    const std::function<void(std::vector<TranscriptionSegment> &)> &change) {
  segments_.modify([&](std::vector<TranscriptionSegment> &value) { change(value); });
}

std::string TranscriptionResult::language() const { return language_.get(); }
void TranscriptionResult::setLanguage(std::string language) { language_.set(std::move(language)); }
void TranscriptionResult::modifyLanguage(const std::function<void(std::string &)> &change) {
  language_.modify([&](std::string &value) { change(value); });
}

TranscriptionTimings TranscriptionResult::timings() const { return timings_.get(); }
void TranscriptionResult::setTimings(TranscriptionTimings timings) { timings_.set(timings); }
void TranscriptionResult::modifyTimings(const std::function<void(TranscriptionTimings &)> &change) {
  timings_.modify([&](TranscriptionTimings &value) { change(value); });
}

std::optional<float> TranscriptionResult::seekTime() const { return seekTime_.get(); }
void TranscriptionResult::setSeekTime(std::optional<float> seekTime) { seekTime_.set(seekTime); }
void TranscriptionResult::modifySeekTime(
    const std::function<void(std::optional<float> &)> &change) {
  seekTime_.modify([&](std::optional<float> &value) { change(value); });
}

// Concatenates word timings in segment order from one copy of the segment list; segments with no
// words are skipped.
std::vector<WordTiming> TranscriptionResult::allWords() const {
  std::vector<WordTiming> words;
  for (const auto &segment : segments()) {
    if (segment.words) {
      words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
  }
  return words;
}

void TranscriptionResult::logSegments() const {
  // One copy of the list is taken, so each logged index refers to that snapshot.
  const auto list = segments();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto &s = list[i];
    enginelog::debug("[Segment " + std::to_string(i) + "] [" + numbers::fixed(s.start, 2) +
                     " --> " + numbers::fixed(s.end, 2) + "] " + s.text);
  }
}

// Builds a fixed-layout text report from one read of timings and segments. It has rows of time,
// run count and share, then load times and throughput figures.
std::string TranscriptionResult::timingsReport() const {
  const TranscriptionTimings t = timings();
  const auto list = segments();
  // Each row's percentage is taken against the larger of the decoding-loop and full-pipeline
  // times, multiplied by 1000.
  const double base = std::max(t.decodingLoop, t.fullPipeline) * 1000.0;
  long long totalTokens = 0;
  for (const auto &segment : list) {
    // Summed across every segment, this feeds only the Total Tokens line.
    totalTokens += static_cast<long long>(segment.tokens.size());
  }
  const double timeToFirstToken = t.firstTokenTime - t.pipelineStart;
  // Tokens per second divides the decoding loop count, not totalTokens, by the full pipeline time.
  const double tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
  // The real time factor is processing time over audio length. For example, 2 s for 10 s of audio
  // gives 0.2, and the speed factor is then 5.0.
  const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
  const double speedFactor = 1.0 / realTimeFactor;
  // The per-window average divides loop time by audio processing runs, the same count printed as
  // Audio Windows.
  const double averageLoop = t.decodingLoop / t.totalAudioProcessingRuns;

  const auto row = [base](const char *label, double time, double runs) {
    return std::string(label) + numbers::timeWithPercentage(time, runs, base);
  };
  std::string report;
  report += row("---- Transcription Timings ----\nAudio Load:          ", t.audioLoading, 1);
  report += row("\nAudio Processing:    ", t.audioProcessing, t.totalAudioProcessingRuns);
  report += row("\nMels:                ", t.logmels, t.totalLogmelRuns);
  report += row("\nEncoding:            ", t.encoding, t.totalEncodingRuns);
  report += row("\nMatrices Init:       ", t.decodingInit, 1);
  report += row("\nDecoding:            ", t.decodingPredictions, t.totalDecodingLoops);
  report += row("\nNon-inference:       ", t.decodingNonPrediction, t.totalDecodingLoops);
  report += row("\n- Logit Filtering:   ", t.decodingFiltering, t.totalDecodingLoops);
  report += row("\n- Sampling:          ", t.decodingSampling, t.totalDecodingLoops);
  report += row("\n- Kv Caching:        ", t.decodingKvCaching, t.totalKVUpdateRuns);
  report += row("\n- Word Timestamps:   ", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
  // Word timestamp time is taken out of windowing, so the two rows do not count it twice.
  report += row("\n- Windowing:         ", t.decodingWindowing - t.decodingWordTimestamps,
                t.totalDecodingWindows);
  report += row("\nFallbacks:           ", t.decodingFallback, t.totalDecodingFallbacks);
  report += row("\nDecoding Full Loop:  ", t.decodingLoop, t.totalDecodingLoops);

  const auto f2 = [](double v) { return numbers::fixed(v, 2); };
  report +=
      "\n-------------------------------\nModel Load Time:               " + f2(t.modelLoading) +
      " seconds\n- Prewarm:                     " + f2(t.prewarmLoadTime) +
      " seconds\n- Encoder:                     " + f2(t.encoderLoadTime) +
      " seconds\n- Decoder:                     " + f2(t.decoderLoadTime) +
      " seconds\n- Tokenizer:                   " + f2(t.tokenizerLoadTime) +
      " seconds\nInference Duration (Global):   " + f2(t.fullPipeline) +
      " seconds\n- Decoding Loop (Avg/window):  " + f2(averageLoop) +
      " seconds\n- Audio Windows:               " + f2(t.totalAudioProcessingRuns) +
      "\nTime to first token:           " + f2(timeToFirstToken) +
      " seconds\nTotal Tokens:                  " + std::to_string(totalTokens) +
      "\nTokens per Second:             " + f2(tokensPerSecond) +
      " tok/s\nReal Time Factor:              " + numbers::fixed(realTimeFactor, 3) +
      "\nSpeed Factor:                  " + numbers::fixed(speedFactor, 3) +
      "\nFallbacks:                     " + numbers::describe(t.totalDecodingFallbacks);
  return report;
}

// The whole report goes out as one info-level message.
void TranscriptionResult::logTimings() const { enginelog::info(timingsReport()); }

namespace {

// Each segment is serialized with a path naming its index under "segments".
Json segmentsToJson(const std::vector<TranscriptionSegment> &segments) {
  Json list = Json::array();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    list.push_back(segments[i].toJson(json::indexPath("segments", i)));
  }
  return list;
}

} // namespace

Json TranscriptionResult::toJson() const {
  Json d = Json::object();
  d["text"] = text();
  d["segments"] = segmentsToJson(segments());
  d["language"] = language();
  d["timings"] = timings().toJson("timings");
  const auto seek = seekTime();
  // The key is always written; an absent seek time becomes JSON null.
  d["seekTime"] = seek ? json::writeFloat(*seek, "seekTime") : Json(nullptr);
  return d;
}

// Reads the four required fields, then seekTime, which must be present as a key even when its
// value is null.
std::shared_ptr<TranscriptionResult> TranscriptionResult::fromJson(const Json &document,
                                                                   const std::string &path) {
  const json::ObjectReader r(document, path);
  auto text = r.required<std::string>("text");
  auto segments = r.required<std::vector<TranscriptionSegment>>("segments");
  auto language = r.required<std::string>("language");
  auto timings = r.required<TranscriptionTimings>("timings");
  // Only the key's presence is demanded here; its value is then read by optional.
  if (r.find("seekTime") == nullptr) {
    r.requiredValue("seekTime"); // throws keyNotFound
  }
  auto seekTime = r.optional<float>("seekTime");
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments),
                                               std::move(language), timings, seekTime);
}

// Unlike the class, this leaves seekTime out entirely when absent.
Json TranscriptionResultStruct::toJson() const {
  Json d = Json::object();
  d["text"] = text;
  d["segments"] = segmentsToJson(segments);
  d["language"] = language;
  d["timings"] = timings.toJson("timings");
  if (seekTime) {
    d["seekTime"] = json::writeFloat(*seekTime, "seekTime");
  }
  return d;
}

// Accepts a document with no seekTime key; the other four fields are required, as in the class.
TranscriptionResultStruct TranscriptionResultStruct::fromJson(const Json &document,
                                                              const std::string &path) {
  const json::ObjectReader r(document, path);
  TranscriptionResultStruct result;
  result.text = r.required<std::string>("text");
  result.segments = r.required<std::vector<TranscriptionSegment>>("segments");
  result.language = r.required<std::string>("language");
  result.timings = r.required<TranscriptionTimings>("timings");
  result.seekTime = r.optional<float>("seekTime");
  return result;
}

} // namespace divuvovize
