/*
 * Reads a scenario file into a ScenarioScript. Each non-blank, non-comment line is either a field
 * line that sets the field text or an at line that becomes one timed Statement. Audio lines load
 * their WAV files while the file is being parsed. For each at line the checks run in order: the
 * time, its order against the previous statement, the statement count, then the action. Any error
 * is thrown again with the file path and the 1-based line number. One AudioFiles serves every
 * line, so a repeated path reuses its buffer, and all files share one sample budget and must match
 * the first file's rate and channel count.
 */
#include "app/scenario/ScenarioScript.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/system/FileContents.hpp"
#include "platform/text/Ascii.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <system_error>

namespace murmurquill {
namespace {

using Statement = ScenarioScript::Statement;
using Kind = Statement::Kind;

constexpr const char *kExpected = "expected: at SECONDS keydown|keyup|audio PATH|load-finishes|"
                                  "refine|permission NAME granted|denied|key NAME, or field "
                                  "\"TEXT\"";

// A script line's blanks: spaces, tabs and the carriage return of a CRLF line end.
std::string trim(std::string_view text) {
  return std::string(platform::trimmedAscii(text, " \t\r"));
}

// "44100 Hz": file rates are whole numbers of hertz.
std::string wholeHertz(double rate) {
  // Example: 44100.0 prints as "44100 Hz" and 8000.4 rounds to "8000 Hz".
  char text[48];
  std::snprintf(text, sizeof text, "%.0f Hz", rate);
  return text;
}

// The scenario's WAV files, each read once, within one bound on all their samples.
class AudioFiles {
public:
  AudioFiles(std::filesystem::path folder, std::size_t maxSamples)
      : folder_(std::move(folder)), maxSamples_(maxSamples) {}

  std::shared_ptr<const platform::PcmBuffer> read(const std::string &name) {
    // Normalising before the lookup makes "a/../x.wav" and "x.wav" share one cache entry and one
    // charge against the budget.
    const std::filesystem::path path = (folder_ / name).lexically_normal();
    if (const auto found = files_.find(path); found != files_.end()) {
      return found->second;
    }
    // Opening a FIFO waits for a writer for ever, and a device never ends: only a regular file
    // (or a link to one) is audio, as only a regular file is a scenario.
    std::error_code error;
    // The file is refused only when status succeeded; a status error falls through to
    // openForReading.
    if (std::filesystem::status(path, error).type() != std::filesystem::file_type::regular &&
        !error) {
      throw ScenarioError(path.string() + ": the audio file is not a regular file");
    }
    const auto file = platform::AudioFile::openForReading(path);
    const double rate = file->processingFormat().sampleRate();
    // The test is negated as a whole, so a NaN rate also fails it.
    if (!(rate >= ScenarioScript::kLowestSampleRate &&
          rate <= ScenarioScript::kHighestSampleRate)) {
      throw ScenarioError(path.string() + ": a sample rate of " + wholeHertz(rate) +
                          "; a microphone's lies between " +
                          wholeHertz(ScenarioScript::kLowestSampleRate) + " and " +
                          wholeHertz(ScenarioScript::kHighestSampleRate));
    }
    const std::int64_t length = file->length();
    const std::uint64_t channels = file->processingFormat().channelCount();
    // The budget test divides rather than multiplies, so length times channels cannot overflow.
    // The length is capped at UINT32_MAX because the frame count is cast to uint32. Example: a
    // budget of 1,000,000 with 400,000 already used lets a 2-channel file have at most 300,000
    // frames. maxSamples_ - samples_ never goes below zero, because samples_ only grows by amounts
    // that passed this test.
    if (length <= 0 || length > std::int64_t{UINT32_MAX} || channels == 0 ||
        static_cast<std::uint64_t>(length) > (maxSamples_ - samples_) / channels) {
      throw ScenarioError(path.string() + ": no audio frames, or more than a scenario may hold (" +
                          std::to_string(maxSamples_) + " samples in all its files)");
    }
    const auto frames = static_cast<std::uint32_t>(length);
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), frames);
    file->read(*buffer, frames);
    samples_ += static_cast<std::size_t>(length) * channels;
    // The first file read sets the rate and channel count; each later file must match them.
    if (first_ && (first_->format().sampleRate() != buffer->format().sampleRate() ||
                   first_->format().channelCount() != buffer->format().channelCount())) {
      throw ScenarioError("every audio file of a scenario must have the same rate and channel "
                          "count");
    }
    if (!first_) {
      first_ = buffer;
    }
    files_.emplace(path, buffer);
    return buffer;
  }

private:
  std::filesystem::path folder_;
  std::map<std::filesystem::path, std::shared_ptr<const platform::PcmBuffer>> files_;
  std::shared_ptr<const platform::PcmBuffer> first_;
  std::size_t maxSamples_;
  std::size_t samples_ = 0;
};

// The seconds of an `at` line, refused outside 0...kLongestSeconds.
double parseSeconds(const std::string &text) {
  double seconds = 0.0;
  // from_chars must consume the whole token, so "1.5s" or an empty token fails. "inf" and "nan"
  // parse here and are refused by the isfinite test below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw ScenarioError(kExpected);
  }
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > ScenarioScript::kLongestSeconds) {
    throw ScenarioError("time out of range: " + text + " (0 to " +
                        std::to_string(static_cast<int>(ScenarioScript::kLongestSeconds)) +
                        " seconds)");
  }
  return seconds;
}

void parsePermission(const std::string &rest, Statement &statement) {
  static const std::map<std::string, ScenarioScript::Permission> names{
      {"microphone", ScenarioScript::Permission::microphone},
      {"accessibility", ScenarioScript::Permission::accessibility},
      {"input-monitoring", ScenarioScript::Permission::inputMonitoring}};
  std::istringstream words(rest);
  std::string name, state, extra;
  // Reading a third word catches trailing text: "microphone granted now" leaves extra non-empty
  // and is refused.
  words >> name >> state >> extra;
  const auto found = names.find(name);
  if (found == names.end() || (state != "granted" && state != "denied") || !extra.empty()) {
    throw ScenarioError("expected: permission microphone|accessibility|input-monitoring "
                        "granted|denied");
  }
  statement.permission = found->second;
  statement.granted = state == "granted";
}

void parseKey(const std::string &rest, Statement &statement) {
  // The key must both parse and be one of offeredHotkeyKeys.
  const auto key = hotkeyKeyFromRawValue(rest);
  if (!key || std::find(offeredHotkeyKeys.begin(), offeredHotkeyKeys.end(), *key) ==
                  offeredHotkeyKeys.end()) {
    throw ScenarioError("expected: key rightOption|rightCommand|leftOption");
  }
  statement.key = *key;
}

// One `at` line's action and its argument text.
Statement parseAction(const std::string &verb, const std::string &rest, AudioFiles &files) {
  // These verbs take no argument, so any text after them is an error.
  static const std::map<std::string, Kind> bare{{"keydown", Kind::keyDown},
                                                {"keyup", Kind::keyUp},
                                                {"load-finishes", Kind::loadFinishes},
                                                {"refine", Kind::refine}};
  Statement statement;
  if (const auto found = bare.find(verb); found != bare.end()) {
    if (!rest.empty()) {
      throw ScenarioError("unexpected text after " + verb);
    }
    statement.kind = found->second;
  } else if (verb == "audio") {
    if (rest.empty()) {
      throw ScenarioError("audio needs a WAV file path");
    }
    statement.kind = Kind::audio;
    // The WAV file is read at parse time, so a bad file fails on its own line, before any later
    // line is parsed.
    statement.audio = files.read(rest);
  } else if (verb == "permission") {
    statement.kind = Kind::permission;
    parsePermission(rest, statement);
  } else if (verb == "key") {
    statement.kind = Kind::chooseKey;
    parseKey(rest, statement);
  } else {
    throw ScenarioError("unknown action '" + verb +
                        "' (keydown, keyup, audio, load-finishes, refine, permission or key)");
  }
  return statement;
}

std::string parseField(const std::string &line) {
  // open is the first quote and close the last, so TEXT may itself hold quotes: field "say "hi""
  // gives say "hi". A single quote makes close equal open and is refused.
  const auto open = line.find('"');
  const auto close = line.rfind('"');
  // The text before the quote must trim to exactly "field", so "fieldx "a"" is refused even though
  // it passed the prefix test.
  if (open == std::string::npos || close == open || trim(line.substr(0, open)) != "field" ||
      close + 1 != line.size()) {
    throw ScenarioError("expected field \"TEXT\"");
  }
  return line.substr(open + 1, close - open - 1);
}

// Adds one non-empty, non-comment line to `script`.
void parseLine(const std::string &line, ScenarioScript &script, AudioFiles &files) {
  // rfind at position 0 is a prefix test. A later field line replaces an earlier one.
  if (line.rfind("field", 0) == 0) {
    script.field = parseField(line);
    return;
  }
  std::istringstream words(line);
  std::string at, time, verb, rest;
  // Only three words are read here. getline below takes the rest of the line with its inner
  // spaces, so an audio path with spaces survives after trimming.
  words >> at >> time >> verb;
  if (at != "at" || verb.empty()) {
    throw ScenarioError(kExpected);
  }
  const double seconds = parseSeconds(time);
  // Equal times are allowed; statements at the same second keep their file order.
  if (!script.statements.empty() && seconds < script.statements.back().seconds) {
    throw ScenarioError("times must not decrease");
  }
  // The count is checked before the action is parsed, so a line over the limit never reads its
  // audio.
  if (script.statements.size() >= ScenarioScript::kMaxStatements) {
    throw ScenarioError("more than " + std::to_string(ScenarioScript::kMaxStatements) +
                        " statements");
  }
  std::getline(words, rest);
  Statement statement = parseAction(verb, trim(rest), files);
  statement.seconds = seconds;
  if (statement.kind == Kind::loadFinishes) {
    // A second load-finishes is refused, whatever its time.
    if (script.holdsLoad) {
      throw ScenarioError("the load finishes once: a second load-finishes");
    }
    script.holdsLoad = true;
  }
  script.statements.push_back(std::move(statement));
}

} // namespace

ScenarioScript ScenarioScript::parse(const std::filesystem::path &path,
                                     std::size_t maxAudioSamples) {
  // The read is bounded by kMaxFileBytes.
  const platform::FileContents contents = platform::FileContents::read(path, kMaxFileBytes);
  if (contents.notRegular) {
    throw ScenarioError(path.string() + ": the scenario is not a regular file");
  }
  // A non-regular file is reported first, then a failed read, then a file too large.
  if (!contents.opened || contents.failed) {
    throw ScenarioError("Cannot read the scenario file " + path.string());
  }
  if (contents.tooLarge) {
    throw ScenarioError(path.string() + ": the scenario file is larger than " +
                        std::to_string(kMaxFileBytes) + " bytes");
  }
  std::istringstream in(contents.bytes);
  // Audio paths are resolved against the scenario's own folder.
  AudioFiles files(path.parent_path(), maxAudioSamples);
  ScenarioScript script;
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = trim(raw);
    // Trimming first makes an indented '#' line a comment too; a '#' later in a line starts no
    // comment, so "at 1 keydown # x" is refused.
    if (line.empty() || line.front() == '#') {
      continue;
    }
    try {
      parseLine(line, script, files);
    } catch (const std::exception &error) {
      // Every error, including those from AudioFiles that already name the WAV path, gets the
      // scenario path and line number in front.
      throw ScenarioError(path.string() + ":" + std::to_string(lineNumber) + ": " + error.what());
    }
  }
  return script;
}

} // namespace murmurquill
