/*
 * Times the words of a window's segments from its alignment weights. addWordTimestamps gathers the
 * segments' tokens and log-probabilities and cuts the weights to the columns that hold audio. It
 * then finds a monotone path through the weights by dynamic time warping and splits the tokens
 * into words with the tokenizer. findAlignment gives each word the span of its tokens on the path,
 * the later steps bound overlong words, fold punctuation into neighbours, and reconcile word and
 * segment bounds. Times run in column units of secondsPerColumn from the window start until
 * updateSegmentsWithWordTimings adds the seek offset.
 */
#include "DivuvovIze/Decoding/Timing/WordTimestamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "DeduveCore/Support/StringUtilities.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/text/Ascii.hpp"

namespace divuvovize {
namespace {

// An empty text is never inside a set.
bool isContained(std::string_view text, std::string_view set) {
  // This is a substring test, so "," is found in ",.?" and so is ".?".
  return !text.empty() && set.find(text) != std::string_view::npos;
}

// Rounds to two decimals.
float round2(float value) { return deduve::rounded(value, 2); }

// The float16 and float32 paths index the raw buffer by the flat offset directly; other types go
// through value(offset).
float elementAsFloat(const platform::MLMultiArray &array, int offset) {
  switch (array.dataType()) {
  case platform::MLMultiArrayDataType::float16:
    return static_cast<float>(array.data<platform::Float16>()[offset]);
  case platform::MLMultiArrayDataType::float32:
    return array.data<float>()[offset];
  default:
    return static_cast<float>(array.value(offset));
  }
}

} // namespace

const std::vector<std::string> &WordTimestamps::sentenceEndMarks() {
  // The ASCII and full-width forms of full stop, exclamation mark and question mark, plus the
  // ideographic full stop.
  static const std::vector<std::string> marks = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
  return marks;
}

// Costs add up the negated weights, so the cheapest path collects the most weight. A diagonal step
// moves to the next token and the next column, an up step to the next token in the same column,
// and a left step to the next column for the same token. For weights [5, 1] in one row, the path
// is text [0, 0] and time [0, 1].
AlignmentPath WordTimestamps::dynamicTimeWarping(std::span<const float> matrix, int rows,
                                                 int columns) {
  AlignmentPath path;
  // Gives an empty path for non-positive sizes or a matrix smaller than rows × columns.
  if (rows <= 0 || columns <= 0 ||
      matrix.size() < static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {
    return path;
  }
  const auto width = static_cast<std::size_t>(columns) + 1;
  constexpr double infinity = std::numeric_limits<double>::infinity();
  // trace: 0 diagonal, 1 up, 2 left. Row 0 moves left, column 0 moves up.
  std::vector<std::int8_t> trace((static_cast<std::size_t>(rows) + 1) * width, 2);
  // Only two cost rows are kept, while the trace holds every cell so the path can be walked back.
  std::vector<double> previous(width, infinity);
  std::vector<double> current(width, infinity);
  // Only the origin is reachable at the start; every other border cell stays infinite.
  previous[0] = 0;
  for (int i = 1; i <= rows; ++i) {
    current[0] = infinity;
    trace[static_cast<std::size_t>(i) * width] = 1;
    const float *weights = matrix.data() + static_cast<std::size_t>(i - 1) * columns;
    std::int8_t *traceRow = trace.data() + static_cast<std::size_t>(i) * width;
    for (std::size_t j = 1; j < width; ++j) {
      const double x = weights[j - 1];
      const double c0 = previous[j - 1] - x;
      const double c1 = previous[j] - x;
      const double c2 = current[j - 1] - x;
      if (c0 < c1 && c0 < c2) {
        current[j] = c0;
        traceRow[j] = 0;
      } else if (c1 < c0 && c1 < c2) {
        current[j] = c1;
        traceRow[j] = 1;
      } else {
        current[j] = c2;
        traceRow[j] = 2;
      }
    }
    // After the swap, previous holds the row just finished. The other row is overwritten on the
    // next pass, apart from index 0, which is reset.
    std::swap(previous, current);
  }

  std::size_t i = static_cast<std::size_t>(rows);
  std::size_t j = static_cast<std::size_t>(columns);
  path.textIndices.reserve(i + j);
  path.timeIndices.reserve(i + j);
  // Walks back from the bottom-right cell to the origin, recording each cell's zero-based text and
  // time indices, then reverses them into forward order.
  while (i > 0 || j > 0) {
    path.textIndices.push_back(static_cast<int>(i) - 1);
    path.timeIndices.push_back(static_cast<int>(j) - 1);
    const std::int8_t step = trace[i * width + j];
    if (step == 0) {
      --i;
      --j;
    } else if (step == 1) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(path.textIndices.begin(), path.textIndices.end());
  std::reverse(path.timeIndices.begin(), path.timeIndices.end());
  return path;
}

AlignmentPath WordTimestamps::dynamicTimeWarping(const platform::MLMultiArray &matrix) {
  // Only two-dimensional weights are accepted. Rows and columns are read through the strides, so
  // non-contiguous layouts copy correctly.
  if (matrix.shape().size() != 2) {
    throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
  }
  const int rows = matrix.shape()[0];
  const int columns = matrix.shape()[1];
  std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  const auto &strides = matrix.strides();
  for (int r = 0; r < rows; ++r) {
    float *row = values.data() + static_cast<std::size_t>(r) * columns;
    const std::size_t base = static_cast<std::size_t>(r) * static_cast<std::size_t>(strides[0]);
    const auto column = [&](int c) {
      return base + static_cast<std::size_t>(c) * static_cast<std::size_t>(strides[1]);
    };
    switch (matrix.dataType()) {
    case platform::MLMultiArrayDataType::float32: {
      const float *data = matrix.data<float>();
      for (int c = 0; c < columns; ++c) {
        row[c] = data[column(c)];
      }
      break;
    }
    case platform::MLMultiArrayDataType::float16: {
      const platform::Float16 *data = matrix.data<platform::Float16>();
      for (int c = 0; c < columns; ++c) {
        row[c] = static_cast<float>(data[column(c)]);
      }
      break;
    }
    default:
      for (int c = 0; c < columns; ++c) {
        row[c] = static_cast<float>(matrix.value(std::vector<int>{r, c}));
      }
      break;
    }
  }
  return dynamicTimeWarping(values, rows, columns);
}

std::vector<WordTiming>
WordTimestamps::findAlignment(const std::vector<std::string> &words,
                              const std::vector<std::vector<int>> &wordTokens,
                              const std::vector<float> &logProbs, const AlignmentPath &path) {
  // Fewer than two words, or word lists of unequal length, give no timings at all.
  if (words.size() < 2 || wordTokens.size() != words.size()) {
    return {};
  }
  // startTimes[t] / endTimes[t]: where the path enters text row t and row t + 1.
  std::vector<float> startTimes{0.0f};
  std::vector<float> endTimes;
  for (std::size_t k = 1; k < path.textIndices.size(); ++k) {
    if (path.textIndices[k] != path.textIndices[k - 1]) {
      const float time = static_cast<float>(path.timeIndices[k]) * secondsPerColumn;
      startTimes.push_back(time);
      endTimes.push_back(time);
    }
  }
  const int lastColumn = path.timeIndices.empty() ? 1500 : path.timeIndices.back();
  endTimes.push_back(static_cast<float>(lastColumn) * secondsPerColumn);

  std::vector<WordTiming> timings;
  timings.reserve(words.size());
  std::size_t position = 0;
  // Words use up consecutive token rows. A word starts where its first token starts and ends where
  // its last token ends.
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::vector<int> &tokens = wordTokens[w];
    const std::size_t count = tokens.size();
    // A word with no tokens is skipped and uses up no rows.
    if (count == 0) {
      continue;
    }
    const std::size_t last = position + count - 1;
    // Throws when a word's tokens reach beyond the rows the path covers or beyond the
    // log-probabilities gathered.
    if (last >= startTimes.size() || last >= endTimes.size() || last >= logProbs.size()) {
      throw WhisperError::segmentingFailed("Word alignment needs " + std::to_string(last + 1) +
                                           " tokens but the path covers " +
                                           std::to_string(endTimes.size()) + " and there are " +
                                           std::to_string(logProbs.size()) + " log-probabilities");
    }
    float sum = 0;
    for (std::size_t t = position; t <= last; ++t) {
      sum += logProbs[t];
    }
    timings.push_back(WordTiming{words[w], tokens, startTimes[position], endTimes[last],
                                 std::exp(sum / static_cast<float>(count))});
    position += count;
  }
  return timings;
}

std::pair<float, float>
WordTimestamps::calculateWordDurationConstraints(const std::vector<WordTiming> &alignment) {
  std::vector<float> durations;
  durations.reserve(alignment.size());
  for (const auto &word : alignment) {
    const float duration = word.end - word.start;
    if (duration > 0) {
      durations.push_back(duration);
    }
  }
  float median = 0;
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    median = durations[durations.size() / 2];
  }
  median = std::min(median, 0.7f);
  return {median, 2 * median};
}

std::vector<WordTiming>
WordTimestamps::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                      float maxDuration) {
  const auto &marks = sentenceEndMarks();
  const auto isMark = [&](const std::string &text) {
    return std::find(marks.begin(), marks.end(), text) != marks.end();
  };
  for (std::size_t i = 1; i < alignment.size(); ++i) {
    auto &word = alignment[i];
    if (word.end - word.start <= maxDuration) {
      continue;
    }
    if (isMark(word.word)) {
      word.end = word.start + maxDuration;
    } else if (isMark(alignment[i - 1].word)) {
      word.start = word.end - maxDuration;
    }
  }
  return alignment;
}

std::vector<WordTiming> WordTimestamps::mergePunctuations(const std::vector<WordTiming> &alignment,
                                                          std::string_view prepended,
                                                          std::string_view appended) {
  const auto join = [](WordTiming &into, const WordTiming &next) {
    into.word += next.word;
    into.tokens.insert(into.tokens.end(), next.tokens.begin(), next.tokens.end());
  };

  // Opening marks join the following word and take its times.
  std::vector<WordTiming> opened;
  opened.reserve(alignment.size());
  for (std::size_t i = 0; i < alignment.size(); ++i) {
    const WordTiming &current = alignment[i];
    // A first word that is an opening mark is dropped here. It is brought back below only when it
    // began with whitespace, and is then merged into the next word.
    if (i == 0) {
      if (!isContained(platform::trimmedAscii(current.word), prepended)) {
        opened.push_back(current);
      }
      continue;
    }
    const WordTiming &previous = alignment[i - 1];
    // Only a mark with leading whitespace opens; the word after it is appended to the mark's
    // entry.
    const bool previousOpens = !previous.word.empty() &&
                               platform::isAsciiWhitespace(previous.word.front()) &&
                               isContained(platform::trimmedAscii(previous.word), prepended);
    if (!previousOpens) {
      opened.push_back(current);
      continue;
    }
    // When the opening mark was the dropped first word, it is restored here so the merge has an
    // entry.
    if (opened.empty()) {
      opened.push_back(previous);
    }
    WordTiming &merged = opened.back();
    join(merged, current);
    merged.start = current.start;
    merged.end = current.end;
    merged.probability = current.probability;
  }

  // Closing marks join the preceding word and keep its times.
  std::vector<WordTiming> closed;
  closed.reserve(opened.size());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const WordTiming &current = opened[i];
    if (i == 0) {
      closed.push_back(current);
      continue;
    }
    const WordTiming &previous = opened[i - 1];
    const bool previousEndsWithSpace = !previous.word.empty() && previous.word.back() == ' ';
    // A closing mark joins the entry before it unless the word before it ends in a space.
    if (previousEndsWithSpace || !isContained(platform::trimmedAscii(current.word), appended)) {
      closed.push_back(current);
      continue;
    }
    join(closed.back(), current);
  }

  std::vector<WordTiming> kept;
  kept.reserve(closed.size());
  for (auto &word : closed) {
    // Marks left standalone after both passes are dropped when their whole text is found in either
    // set, along with empty words.
    if (word.word.empty() || isContained(word.word, appended) ||
        isContained(word.word, prepended)) {
      continue;
    }
    kept.push_back(std::move(word));
  }
  return kept;
}

std::vector<TranscriptionSegment> WordTimestamps::updateSegmentsWithWordTimings(
    std::vector<TranscriptionSegment> segments, const std::vector<WordTiming> &mergedAlignment,
    int seek, float lastSpeechTimestamp, float medianDuration, float maxDuration,
    int specialTokenBegin, const std::function<std::string(const std::vector<int> &)> &decode) {
  // The seek offset turns the window-relative times into absolute seconds.
  const float timeOffset = static_cast<float>(seek) / 16000.0f;
  std::size_t cursor = 0;
  std::optional<float> previousSegmentEnd;
  for (auto &segment : segments) {
    // Each segment takes whole words from the shared cursor until it has as many text tokens as it
    // holds; the next segment continues from there.
    const auto textTokenCount = static_cast<std::size_t>(
        std::count_if(segment.tokens.begin(), segment.tokens.end(),
                      [&](int token) { return token < specialTokenBegin; }));
    std::vector<WordTiming> words;
    std::size_t taken = 0;
    while (cursor < mergedAlignment.size() && taken < textTokenCount) {
      const WordTiming &timing = mergedAlignment[cursor++];
      std::vector<int> textTokens;
      textTokens.reserve(timing.tokens.size());
      for (int token : timing.tokens) {
        if (token < specialTokenBegin) {
          textTokens.push_back(token);
        }
      }
      // Words made only of special tokens give no word and count nothing.
      if (textTokens.empty()) {
        continue;
      }
      WordTiming word;
      // A word that lost special tokens is decoded again from its text tokens only.
      word.word = textTokens.size() == timing.tokens.size() ? timing.word : decode(textTokens);
      word.start = round2(timing.start + timeOffset);
      word.end = round2(timing.end + timeOffset);
      // A word shorter than a quarter of the median is moved earlier by up to half the median, but
      // not before the previous end. With median 0.4, a word at 5.00 to 5.05 after an end at 4.70
      // starts at 4.80.
      if (word.end - word.start < 0.25f * medianDuration) {
        const std::optional<float> previousEnd =
            words.empty() ? previousSegmentEnd : std::optional<float>(words.back().end);
        if (previousEnd && word.start > *previousEnd) {
          word.start =
              round2(word.start - std::min(0.5f * medianDuration, word.start - *previousEnd));
        }
      }
      word.probability = round2(timing.probability);
      taken += textTokens.size();
      word.tokens = std::move(textTokens);
      words.push_back(std::move(word));
    }

    if (!words.empty()) {
      WordTiming &first = words.front();
      // A first word that starts long after the last speech and lasts too long most likely
      // swallowed the pause before it.
      if (first.end - lastSpeechTimestamp > 4 * medianDuration &&
          (first.end - first.start > maxDuration ||
           (words.size() >= 2 && words[1].end - first.start > 2 * maxDuration))) {
        if (words.size() >= 2 && words[1].end - words[1].start > maxDuration) {
          // When the second word is also too long, both words take a shared boundary: the later of
          // its half-end and its end minus the limit.
          const float boundary = std::max(words[1].end / 2, words[1].end - maxDuration);
          first.end = boundary;
          words[1].start = boundary;
        }
        first.start = std::max(lastSpeechTimestamp, first.end - maxDuration);
        lastSpeechTimestamp = first.start;
      }
      // A segment start that falls inside the first word and more than 0.5 s after it pulls the
      // word's start in, but to no later than its end minus the median. Otherwise the segment
      // starts with its first word.
      if (segment.start < first.end && segment.start - 0.5f > first.start) {
        first.start = std::max(0.0f, std::min(segment.start, first.end - medianDuration));
      } else {
        segment.start = first.start;
      }
      WordTiming &last = words.back();
      // A segment end inside the last word and more than 0.5 s before it shortens the word, but
      // not below the median. Otherwise the segment ends with its last word.
      if (segment.end > last.start && segment.end + 0.5f < last.end) {
        last.end = std::max(last.start + medianDuration, segment.end);
        lastSpeechTimestamp = segment.end;
      } else {
        segment.end = last.end;
        lastSpeechTimestamp = last.end;
      }
    }
    // A segment that matched no words gets an empty word list.
    segment.words = std::move(words);
    previousSegmentEnd = segment.end;
  }
  return segments;
}

std::vector<TranscriptionSegment>
WordTimestamps::addWordTimestamps(std::vector<TranscriptionSegment> segments,
                                  const platform::MLMultiArray &alignmentWeights,
                                  const WhisperTokenizer &tokenizer, int seek, int audioSamples,
                                  std::string_view prependPunctuations,
                                  std::string_view appendPunctuations, float lastSpeechTimestamp) {
  std::vector<int> tokens;
  std::vector<float> logProbs;
  // Tokens are flattened in segment order. A log-probability is kept only when that position's map
  // holds the token's own id, so the list can be shorter than the tokens.
  for (const auto &segment : segments) {
    for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
      const int token = segment.tokens[i];
      tokens.push_back(token);
      if (i < segment.tokenLogProbs.size()) {
        if (const auto found = segment.tokenLogProbs[i].find(token);
            found != segment.tokenLogProbs[i].end()) {
          logProbs.push_back(found->second);
        }
      }
    }
  }
  if (alignmentWeights.shape().empty()) {
    throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
  }
  // The row width is the weights' last dimension. Columns are the audio samples divided by
  // samplesPerColumn, rounded up and clamped to between 1 and that width: 10.5 columns' worth of
  // samples gives 11.
  const int stride = alignmentWeights.shape().back();
  // The path always ends in the last column it is given: over the padding too, the last word
  // would end at the window's 30 s whatever the length of its audio.
  const int columns =
      std::clamp((std::max(audioSamples, 0) + samplesPerColumn - 1) / samplesPerColumn, 1,
                 std::max(stride, 1));
  const int rows = static_cast<int>(tokens.size());
  // Row r of the work matrix is row r of the weights, cut to the audio's columns; rows the
  // weights lack stay 0.
  std::vector<float> matrix(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  const long available = alignmentWeights.count();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns && c < stride; ++c) {
      // Rows are read from the flat offset r × stride + c, and reading stops at the array's
      // element count.
      const long offset = static_cast<long>(r) * stride + c;
      if (offset >= available) {
        break;
      }
      matrix[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
             static_cast<std::size_t>(c)] =
          elementAsFloat(alignmentWeights, static_cast<int>(offset));
    }
  }
  if (enginelog::debugEnabled()) {
    enginelog::debug("Alignment weights shape: [" + std::to_string(rows) + ", " +
                     std::to_string(columns) + "]");
  }
  const AlignmentPath path = dynamicTimeWarping(matrix, rows, columns);
  // The tokenizer groups the flat tokens into words; findAlignment consumes those words in order
  // against the path's rows.
  const WordTokens split = tokenizer.splitToWordTokens(tokens);
  std::vector<WordTiming> alignment = findAlignment(split.words, split.wordTokens, logProbs, path);
  // The median and limit from the raw alignment drive both the truncation here and the adjustments
  // in updateSegmentsWithWordTimings.
  const auto [median, maxDuration] = calculateWordDurationConstraints(alignment);
  alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), maxDuration);
  // Merging is skipped on an empty alignment, which then leaves every segment with an empty word
  // list.
  if (!alignment.empty()) {
    alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
  }
  // The decode callback is used only for words that dropped special tokens.
  segments = updateSegmentsWithWordTimings(
      std::move(segments), alignment, seek, lastSpeechTimestamp, median, maxDuration,
      tokenizer.specialTokens().specialTokenBegin,
      [&](const std::vector<int> &ids) { return tokenizer.decode(ids); });
  // The reconciling of a segment's end with its last word may lengthen that word by up to the
  // median duration: not past the audio.
  const float audioEnd =
      static_cast<float>(static_cast<double>(seek) + std::max(audioSamples, 0)) / 16000.0f;
  for (auto &segment : segments) {
    if (!segment.words || segment.words->empty()) {
      continue;
    }
    // Each start is clamped after its end, so no word or segment is left with an end before its
    // start.
    for (auto &word : *segment.words) {
      word.end = std::min(word.end, audioEnd);
      word.start = std::min(word.start, word.end);
    }
    segment.end = std::min(segment.end, audioEnd);
    segment.start = std::min(segment.start, segment.end);
  }
  return segments;
}

} // namespace divuvovize
