/*
 * Supplies the default word timing for segment seekers. addWordTimestamps passes the segments and
 * weights to WordTimestamps, and its list always comes back wrapped in an optional, so this
 * default never returns none.
 */
#include "DivuvovIze/Decoding/Task/SegmentSeeking.hpp"

#include "DivuvovIze/Decoding/Timing/WordTimestamps.hpp"

namespace divuvovize {

std::optional<std::vector<TranscriptionSegment>> SegmentSeeking::addWordTimestamps(
    std::vector<TranscriptionSegment> segments, const platform::MLMultiArray &alignmentWeights,
    const WhisperTokenizer &tokenizer, int seek, int segmentSize,
    std::string_view prependPunctuations, std::string_view appendPunctuations,
    float lastSpeechTimestamp, const DecodingOptions & /*options*/,
    const TranscriptionTimings & /*timings*/) const {
  // The options and timings are dropped. segmentSize arrives as the count of real audio samples,
  // which limits the columns the alignment may use.
  return WordTimestamps::addWordTimestamps(std::move(segments), alignmentWeights, tokenizer, seek,
                                           segmentSize, prependPunctuations, appendPunctuations,
                                           lastSpeechTimestamp);
}

} // namespace divuvovize
