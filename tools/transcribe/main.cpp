// transcribe: transcribes audio files with the speech engine and prints or writes the results
// as text, JSON, SRT or WebVTT.

#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"
#include "DivuvovIze/Writing/ResultWriting.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/ml/LoadMLModel.hpp"
#include "platform/system/BrokenPipe.hpp"
#include "tools/transcribe/TranscribeArguments.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using divuvovize::DecodingOptions;
using divuvovize::DivuvovIze;
using divuvovize::DivuvovIzeConfig;
using murmurquill::OutputFormat;
using murmurquill::TranscribeArguments;

// Exit codes. 2: the command line is wrong (nothing is read). 3: an input is not a readable
// file (missing, a folder, or a path that cannot be inspected), or the output folder cannot be
// made or written; checked for every input and the folder before the model is loaded. 4: the model
// folder cannot be inspected, or the model cannot be had or loaded. 5: an input's audio cannot be
// decoded or transcribed, or its output not written or printed; the other inputs are still
// transcribed.
constexpr int kBadFile = 3;
constexpr int kBadModel = 4;
constexpr int kFailed = 5;

// Why `path` cannot be used as a `wanted` entry (a regular file or a folder), in words; nothing
// when it can.
std::optional<std::string> pathProblem(const std::string &path, fs::file_type wanted,
                                       const std::string &missing) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return missing;
  }
  if (error) {
    return error.message();
  }
  if (wanted == fs::file_type::regular && status.type() == fs::file_type::directory) {
    return "is a directory, not an audio file";
  }
  if (status.type() != wanted) {
    return wanted == fs::file_type::directory ? "not a folder" : "not a regular file";
  }
  if (::access(path.c_str(), wanted == fs::file_type::directory ? R_OK | X_OK : R_OK) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

// The name each input's outputs take: its stem, its whole file name when another input has
// the same stem, and a number after that when the whole names meet too.
std::vector<std::string> outputNames(const std::vector<std::string> &files) {
  std::map<std::string, int> stems;
  for (const auto &file : files) {
    ++stems[fs::path(file).stem().string()];
  }
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const auto &file : files) {
    const fs::path path(file);
    const std::string base =
        stems[path.stem().string()] > 1 ? path.filename().string() : path.stem().string();
    std::string name = base;
    for (int n = 2; taken.count(name) > 0; ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

// Set once standard output's reader went away: the run then ends quietly, as it would have been
// ended by SIGPIPE.
bool readerWentAway = false;

// Prints one transcript line and flushes it, so a full disk or a closed pipe is seen here and
// not lost at exit; false (errno set) when standard output did not take it.
bool printText(const std::string &text) {
  errno = 0;
  std::cout << text << "\n" << std::flush;
  if (std::cout) {
    return true;
  }
  if (errno == 0) {
    errno = EIO;
  }
  return false;
}

// Why the output folder cannot take the outputs, in words; nothing once it exists (made when
// missing) and is writable.
std::optional<std::string> outputDirProblem(const std::string &folder) {
  if (folder.empty()) {
    return "an empty path is not a folder";
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (const auto problem = pathProblem(folder, fs::file_type::directory, "")) {
    // A folder still missing could not be made: the reason is the making's.
    return problem->empty() ? "cannot be made: " + error.message() : *problem;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

// A one-line bar on standard error, redrawn as windows finish.
class ProgressBar {
public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void show(const std::string &name, double fraction) {
    if (!enabled_) {
      return;
    }
    const int width = 30;
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", name.c_str(), std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), static_cast<int>(fraction * 100 + 0.5));
    std::fflush(stderr);
  }
  void finish() {
    if (enabled_) {
      std::fputc('\n', stderr);
    }
  }

private:
  bool enabled_;
};

// Decodes the rest of `audio`; the frames decoded. A file cut off part way ends at the cut, and
// damaged stretches the decoder finds its way past are skipped.
std::int64_t decodeToTheEnd(platform::AudioFile &audio) {
  constexpr std::uint32_t kChunk = 1 << 16;
  auto buffer = platform::PcmBuffer::make(audio.processingFormat(), kChunk);
  std::int64_t frames = 0;
  for (std::int64_t at = audio.framePosition();; at = audio.framePosition()) {
    audio.read(*buffer, kChunk);
    frames += buffer->frameLength();
    if (audio.framePosition() < at + kChunk) {
      return frames;
    }
  }
}

// "1.28 s" for a count of `audio`'s frames.
std::string secondsOf(const platform::AudioFile &audio, std::int64_t frames) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s",
                static_cast<double>(frames) / audio.fileFormat().sampleRate());
  return text;
}

// What of `audio`, read to its end, did not come through, for standard error: "skipped 0.26 s of
// damaged data at 9.69 s (flac decoder lost sync); transcribed the rest" for each damaged
// stretch the decoder found its way past, and "reading stopped at 1.28 s (flac decoder lost
// sync), 1.72 s short of its declared length; transcribed what was read" when the data stopped
// decoding for good (an interrupted recording or download): the engine transcribes the rest, and
// the user is told what the transcript lacks.
std::vector<std::string> readNotes(const platform::AudioFile &audio) {
  // A file damaged in many places gets its first stretches said one by one, the rest in a sum.
  constexpr std::size_t kGapsSaid = 10;
  std::vector<std::string> notes;
  const auto &gaps = audio.readGaps();
  for (std::size_t i = 0; i < gaps.size() && i < kGapsSaid; ++i) {
    notes.push_back("skipped " + secondsOf(audio, gaps[i].frameCount) + " of damaged data at " +
                    secondsOf(audio, gaps[i].frame) + " (" + gaps[i].reason +
                    "); transcribed the rest");
  }
  platform::AudioReadGapTally rest = audio.unlistedReadGaps();
  for (std::size_t i = kGapsSaid; i < gaps.size(); ++i) {
    ++rest.count;
    rest.frameCount += gaps[i].frameCount;
  }
  if (rest.count > 0) {
    notes.push_back("skipped " + std::to_string(rest.count) + " more stretches of damaged data, " +
                    secondsOf(audio, rest.frameCount) + " in all; transcribed the rest");
  }
  if (const auto &stop = audio.readStop()) {
    const std::string missing =
        stop->missingFrames
            ? ", " + secondsOf(audio, *stop->missingFrames) + " short of its declared length"
            : std::string();
    notes.push_back("reading stopped at " + secondsOf(audio, stop->frame) + " (" + stop->reason +
                    ")" + missing + "; transcribed what was read");
  }
  return notes;
}

// The audio's length in seconds, from the header when it gives one. A header written by a stream
// that could not seek back to it gives none (the library's "unknown" count), so the frames are
// counted as they are read (and `notes` set when the data stops decoding part way); a bar
// against an unknown length would stay at 0% to the end. `cutOff` tells whether the header
// itself shows the file was cut off.
double secondsOf(const std::string &file, std::vector<std::string> &notes, bool &cutOff) {
  const auto audio = platform::AudioFile::openForReading(file);
  std::int64_t frames = audio->length();
  cutOff = audio->cutOff();
  if (frames == std::numeric_limits<std::int64_t>::max()) {
    frames = decodeToTheEnd(*audio);
    notes = readNotes(*audio);
  }
  return static_cast<double>(frames) / audio->fileFormat().sampleRate();
}

// What a file lost to damage or a cut, read again only for a file that gave less audio than its
// header announced or whose header shows it was cut off.
std::vector<std::string> readNotes(const std::string &file) {
  try {
    const auto audio = platform::AudioFile::openForReading(file);
    decodeToTheEnd(*audio);
    return readNotes(*audio);
  } catch (const std::exception &) {
    return {};
  }
}

std::unique_ptr<DivuvovIze> makeEngine(const TranscribeArguments &arguments) {
  DivuvovIzeConfig config;
  config.modelFolder = arguments.modelFolder;
  config.model = arguments.model;
  config.modelRepo = arguments.modelRepo;
  config.modelEndpoint = arguments.endpoint;
  config.download = !arguments.modelFolder;
  config.load = true;
  config.importWaiting = [](const fs::path &imported) {
    std::cerr << "transcribe: another import into " << imported.string()
              << " is under way; waiting for it to finish" << std::endl;
  };
  return std::make_unique<DivuvovIze>(config);
}

DecodingOptions optionsFor(const TranscribeArguments &arguments) {
  DecodingOptions options;
  options.language = arguments.language;
  options.detectLanguage = !arguments.language;
  options.wordTimestamps = arguments.wordTimestamps;
  options.skipSpecialTokens = true;
  // Every format decodes with timestamps, so the text printed is the text of the segments the
  // other formats write, and a long file moves on at its windows' last closed timestamps.
  options.withoutTimestamps = false;
  return options;
}

// Prints one input's results; false (said on standard error) when standard output did not take
// them.
bool printResults(const DivuvovIze::Results &results, const std::string &file) {
  for (const auto &result : results) {
    if (!printText(result->text())) {
      if (errno == EPIPE) {
        // The reader stopped reading (`| head`): it has what it wanted, nothing to say.
        readerWentAway = true;
        return false;
      }
      std::cerr << "transcribe: " << file
                << ": cannot write the text to standard output: " << std::strerror(errno) << "\n";
      return false;
    }
  }
  return true;
}

// Writes one input's results in `format` into `folder`, a file each; returns 0 or kFailed.
int writeResults(const DivuvovIze::Results &results, const OutputFormat &format,
                 const std::string &folder, const std::string &file,
                 const std::string &outputName) {
  int status = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string stem = i == 0 ? outputName : outputName + "-" + std::to_string(i + 1);
    const auto written = format.makeWriter(folder)->write(*results[i], stem);
    if (!written.isSuccess()) {
      std::cerr << "transcribe: " << file << ": " << written.errorMessage() << "\n";
      status = kFailed;
    } else {
      // The writer answers with a URL; the user named a folder, so the path is what helps.
      std::cerr << "Wrote " << (fs::path(folder) / (stem + "." + std::string(format.name))).string()
                << " from " << file << "\n";
    }
  }
  return status;
}

// Set once an allocation failed or the model could not be loaded: see endAfterAFailure.
bool mayWaitAtExit = false;

// Ends the program with `status` once memory ran out or the model failed to load, every output
// written and said: without the exit handlers, since a library's may wait for threads of its own
// that still wait for memory (the BLAS library joins its threads, and one that never got its
// buffer keeps asking; whatever stopped the load may have left one so).
int endAfterAFailure(int status) {
  if (mayWaitAtExit) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

// Transcribes one input and prints or writes its results; returns 0 or kFailed. Sets
// `outputFailed` when standard output refused the text.
int transcribeOne(DivuvovIze &engine, const TranscribeArguments &arguments,
                  const DecodingOptions &options, const std::string &file,
                  const std::string &outputName, bool &outputFailed) {
  ProgressBar bar(isatty(STDERR_FILENO) != 0);
  const std::string name = fs::path(file).filename().string();
  double duration = 0;
  engine.transcriptionStateCallback = [&](divuvovize::TranscriptionState state) {
    if (state == divuvovize::TranscriptionState::transcribing) {
      bar.show(name, 0.0);
    }
  };
  engine.segmentDiscoveryCallback = [&](const std::vector<divuvovize::TranscriptionSegment> &s) {
    if (!s.empty() && duration > 0) {
      bar.show(name, std::min(1.0, static_cast<double>(s.back().end) / duration));
    }
  };
  try {
    // For the bar (and, when the header gives no length, the notes on a cut-off file's end);
    // reading the audio for the transcription is the engine's.
    std::vector<std::string> notes;
    bool cutOff = false;
    duration = secondsOf(file, notes, cutOff);
    const auto results = engine.transcribe(file, options);
    bar.show(name, 1.0);
    bar.finish();
    if (notes.empty() && (cutOff || (!results.empty() &&
                                     results[0]->timings().inputAudioSeconds + 0.01 < duration))) {
      notes = readNotes(file);
    }
    for (const auto &note : notes) {
      std::cerr << "transcribe: " << file << ": " << note << "\n";
    }
    if (!arguments.format->printed()) {
      return writeResults(results, *arguments.format, arguments.outputDir.value_or("."), file,
                          outputName);
    }
    if (!printResults(results, file)) {
      outputFailed = true;
      return kFailed;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    bar.finish();
    std::cerr << "transcribe: " << file << ": not enough memory to transcribe it\n";
    mayWaitAtExit = true;
    return kFailed;
  } catch (const std::exception &error) {
    bar.finish();
    std::string message = error.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::cerr << "transcribe: " << file << ": " << message << "\n";
    return kFailed;
  }
}

// Checks every input, the output folder (made when missing) and the model folder before the
// model is loaded: the status to exit with, said on standard error, or 0 when all can be used.
int checkPaths(const TranscribeArguments &arguments) {
  for (const auto &file : arguments.files) {
    if (const auto problem = pathProblem(file, fs::file_type::regular, "no such file")) {
      std::cerr << "transcribe: " << file << ": " << *problem << "\n";
      return kBadFile;
    }
  }
  if (arguments.format->printed() && arguments.outputDir) {
    std::cerr << "transcribe: --output-dir " << *arguments.outputDir << ": not used: the "
              << arguments.format->name << " format prints to standard output (only "
              << murmurquill::formatNames(murmurquill::FormatKind::written, ", ", " and ")
              << " are written to files)\n";
  } else if (!arguments.format->printed()) {
    const std::string folder = arguments.outputDir.value_or(".");
    if (const auto problem = outputDirProblem(folder)) {
      std::cerr << "transcribe: --output-dir " << folder << ": " << *problem << "\n";
      return kBadFile;
    }
  }
  if (arguments.modelFolder) {
    if (const auto problem =
            pathProblem(*arguments.modelFolder, fs::file_type::directory, "no such model folder")) {
      std::cerr << "transcribe: " << *arguments.modelFolder << ": " << *problem << "\n";
      return kBadModel;
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that stops early (`| head`) makes writes fail, said or ended quietly, not a kill.
  platform::ignoreBrokenPipes();
  // The model runner picks its matrix kernels while this is the only thread. A BLAS library
  // that cannot be loaded fails again where the first model loads, which reports it.
  try {
    platform::startMLRunner();
  } catch (const std::exception &) {
  }
  const auto parsed = murmurquill::parseTranscribeArguments(argc, argv, std::cout, std::cerr);
  if (const int *status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const TranscribeArguments &arguments = std::get<TranscribeArguments>(parsed);
  if (const int status = checkPaths(arguments); status != 0) {
    return status;
  }

  std::unique_ptr<DivuvovIze> engine;
  try {
    engine = makeEngine(arguments);
  } catch (const std::bad_alloc &) {
    std::cerr << "transcribe: not enough memory to load the model\n";
    mayWaitAtExit = true;
    return endAfterAFailure(kBadModel);
  } catch (const std::exception &error) {
    std::string message = error.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::cerr << "transcribe: cannot load the model: " << message << "\n";
    mayWaitAtExit = true;
    return endAfterAFailure(kBadModel);
  }

  const DecodingOptions options = optionsFor(arguments);
  const std::vector<std::string> names = outputNames(arguments.files);
  int status = 0;
  bool outputFailed = false;
  for (std::size_t i = 0; i < arguments.files.size(); ++i) {
    if (outputFailed && readerWentAway) {
      break;
    }
    if (outputFailed) {
      // A stream that failed tries nothing more: its reason was said once, where it happened.
      std::cerr << "transcribe: " << arguments.files[i]
                << ": not transcribed: standard output takes nothing more\n";
      continue;
    }
    status = std::max(status, transcribeOne(*engine, arguments, options, arguments.files[i],
                                            names[i], outputFailed));
  }
  engine.reset();
  return endAfterAFailure(status);
}
