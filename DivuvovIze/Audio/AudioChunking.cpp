/*
 * Merges per-chunk transcription outcomes into one list, moving each chunk's timings by that
 * chunk's offset into the whole audio. Results and chunks are paired by index. Failed chunks are
 * logged and skipped, and so are null results. The results are shifted in place through their
 * shared pointers, so the caller's objects change as well and a second call would shift them
 * again.
 */
#include "DivuvovIze/Audio/AudioChunking.hpp"

#include "DivuvovIze/Logging/EngineLog.hpp"
#include "platform/system/ExceptionDescription.hpp"

#include <stdexcept>
#include <string>

namespace divuvovize {

using platform::describe;

AudioChunking::~AudioChunking() = default;

std::vector<std::shared_ptr<TranscriptionResult>> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<ChunkTranscriptionResult> &chunkedResults,
    const std::vector<AudioChunk> &audioChunks) const {
  // More chunks than results is allowed, and the extra chunks are ignored; fewer chunks would
  // leave a result without an offset.
  if (audioChunks.size() < chunkedResults.size()) {
    throw std::invalid_argument(
        "updateSeekOffsetsForResults: " + std::to_string(chunkedResults.size()) + " results for " +
        std::to_string(audioChunks.size()) + " chunks");
  }
  std::vector<std::shared_ptr<TranscriptionResult>> merged;
  for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
    const auto &outcome = chunkedResults[i].value;
    if (const auto *error = std::get_if<std::exception_ptr>(&outcome)) {
      enginelog::debug("Error transcribing chunk " + std::to_string(i) + ": " + describe(*error));
      continue;
    }
    const auto &results = std::get<0>(outcome);
    // Single precision on purpose: the offsets are the same numbers the chunk's own timings
    // are made of.
    const float offsetSeconds = static_cast<float>(audioChunks[i].seekOffsetIndex) / 16000.0f;
    // The sample offset comes from the float seconds, not from the index itself, so seek agrees
    // with start and end.
    const int offsetSamples = static_cast<int>(offsetSeconds * 16000.0f);
    for (const auto &result : results) {
      if (!result) {
        continue;
      }
      result->modifySegments([&](std::vector<TranscriptionSegment> &segments) {
        for (auto &segment : segments) {
          segment.seek += offsetSamples;
          segment.start += offsetSeconds;
          segment.end += offsetSeconds;
          if (segment.words) {
            for (auto &word : *segment.words) {
              word.start += offsetSeconds;
              word.end += offsetSeconds;
            }
          }
        }
      });
      result->setSeekTime(offsetSeconds);
      // The same shared result is returned, not a copy.
      merged.push_back(result);
    }
  }
  return merged;
}

} // namespace divuvovize
