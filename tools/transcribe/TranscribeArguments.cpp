/*
 * Builds the transcribe tool's command-line parser and checks what it yields. makeParser registers
 * each option with a setter that writes straight into a TranscribeArguments held by the caller, so
 * the parser is built and used while that object lives, inside parseTranscribeArguments. The usage
 * and help take the format names from the output format table, and the help texts built from those
 * names are rewrapped. Once parsing succeeds, two rules that no single option can check are
 * applied: at least one file, and not both --model-folder and --model.
 */
#include "tools/transcribe/TranscribeArguments.hpp"

#include "DivuvovIze/Models/Constants.hpp"
#include "tools/arguments/ArgumentParser.hpp"

#include <cstddef>

namespace murmurquill {

namespace {

// The widest line of an option's help, as the hand-broken ones are.
constexpr std::size_t kHelpWidth = 70;

// `text` broken between words into lines of at most kHelpWidth characters, for a help text
// made of names that can grow.
std::string wrapped(const std::string &text) {
  // Words are split on single spaces. A word goes on the current line unless the line already
  // holds text and one space plus the word would pass kHelpWidth. For example, a line of 65
  // characters takes "srt," (65 + 1 + 4 = 70), but a 66-character line would not. A word longer
  // than kHelpWidth still goes whole onto its own line.
  std::string lines;
  std::size_t lineStart = 0;
  std::size_t wordStart = 0;
  while (wordStart < text.size()) {
    std::size_t wordEnd = text.find(' ', wordStart);
    wordEnd = wordEnd == std::string::npos ? text.size() : wordEnd;
    const std::string word = text.substr(wordStart, wordEnd - wordStart);
    if (lines.size() > lineStart && lines.size() - lineStart + 1 + word.size() > kHelpWidth) {
      lines += '\n';
      lineStart = lines.size();
    } else if (lines.size() > lineStart) {
      lines += ' ';
    }
    lines += word;
    // Stepping past the space moves wordStart beyond the end after the last word, which ends the
    // loop.
    wordStart = wordEnd + 1;
  }
  return lines;
}

// The codes are joined by ", " in the order languageCodes() lists them, for the --language error
// message.
std::string knownLanguageCodes() {
  std::string codes;
  for (const auto &code : divuvovize::Constants::languageCodes()) {
    codes += (codes.empty() ? "" : ", ") + code;
  }
  return codes;
}

// The setter keeps a reference to `target`, so it writes into the caller's arguments. Returning no
// message means the value was taken.
ArgumentParser::Setter store(std::optional<std::string> &target) {
  return [&target](const std::string &value) -> std::optional<std::string> {
    target = value;
    return std::nullopt;
  };
}

// An unknown name leaves `target` as it was, which is the table's first entry unless an earlier
// --format set it. This keeps the field pointing at a real entry. The error message lists every
// name.
ArgumentParser::Setter storeFormat(const OutputFormat *&target) {
  return [&target](const std::string &value) -> std::optional<std::string> {
    const OutputFormat *format = findOutputFormat(value);
    if (format == nullptr) {
      return "not one of " + formatNames(FormatKind::all, ", ", ", ");
    }
    target = format;
    return std::nullopt;
  };
}

ArgumentParser makeParser(TranscribeArguments &arguments) {
  // The names of the printed formats are computed once here and used in both the --format and the
  // --output-dir help.
  const std::string printed = formatNames(FormatKind::printed, ", ", " and ");
  ArgumentParser parser(
      "transcribe",
      {"transcribe FILE... [--model-folder DIR | --model NAME] [--model-repo ID]",
       "           [--endpoint URL] [--language L] [--word-timestamps]",
       "           [--format " + formatNames(FormatKind::all, "|", "|") + "] [--output-dir DIR]"},
      "Transcribes each audio file (WAV, FLAC, OGG, MP3, ...; any rate and channel count)\n"
      "with the speech engine, printing the text or writing one file per input.");
  parser.positional("FILE...", "the audio files to transcribe, in order");
  parser.option("--model-folder", "DIR",
                "a folder holding MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and\n"
                "TextDecoder.mlmodelc, or a published checkpoint (imported once into\n"
                "DIR.imported beside it)",
                store(arguments.modelFolder));
  parser.option("--model", "NAME",
                "the model variant to download from the hub (default: this machine's\n"
                "recommended one); not with --model-folder",
                store(arguments.model));
  parser.option("--model-repo", "ID", "the hub repository of the models (owner/name)",
                store(arguments.modelRepo));
  parser.option("--endpoint", "URL", "the hub the models are downloaded from",
                store(arguments.endpoint));
  parser.option("--language", "L",
                "the spoken language's code (en, fr, ...); default: detected from the\n"
                "first 30 seconds",
                [&arguments](const std::string &value) -> std::optional<std::string> {
                  if (divuvovize::Constants::languageCodes().count(value) == 0) {
                    return "not a known language code; known codes: " + knownLanguageCodes();
                  }
                  arguments.language = value;
                  return std::nullopt;
                });
  parser.flag("--word-timestamps", "time every word (JSON words, one subtitle cue per word)",
              [&arguments] { arguments.wordTimestamps = true; });
  // Built from the table, so this help stays right as formats are added, and wrapped() keeps it
  // within the width of the hand-broken texts.
  parser.option("--format", "F",
                wrapped(printed + " (printed, the default), " +
                        formatNames(FormatKind::written, ", ", " or ") +
                        " (written to files named after the inputs)"),
                storeFormat(arguments.format));
  parser.option("--output-dir", "DIR",
                wrapped("where " + formatNames(FormatKind::written, ", ", " and ") +
                        " files go (default: .); the " + printed +
                        " format prints to standard output instead"),
                store(arguments.outputDir));
  parser.note("Each output is named after its input's name without the extension; inputs that\n"
              "share that name keep their extension (a.mp3.json, a.flac.json), and inputs\n"
              "that share the whole name are numbered after it (x.wav.json, x.wav-2.json).\n"
              "Nothing written in one run is overwritten in the same run.");
  parser.note("The tokenizer is read from the model folder when it holds one; otherwise it is\n"
              "downloaded from the public hub (or $HF_ENDPOINT), never from --endpoint.");
  parser.note("The engine runs a thread per CPU it may use: taskset -c 0-1 transcribe ...\n"
              "runs it on two; OPENBLAS_NUM_THREADS=N sets its matrix library's threads\n"
              "alone (fewer of them under an address-space limit, ulimit -v).");
  parser.note("Exit status: 0 done; 1 the help could not be printed; 2 wrong command line;\n"
              "3 an input that is not a readable file, or an output folder that cannot be\n"
              "made or written (both checked before anything is transcribed); 4 a model that\n"
              "cannot be had or loaded; 5 an input that could not be transcribed or written\n"
              "(the others are still done), or text that could not be printed (the inputs\n"
              "after it are not transcribed: standard output takes nothing more).");
  return parser;
}

} // namespace

std::variant<TranscribeArguments, int>
parseTranscribeArguments(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  TranscribeArguments arguments;
  // The parser's setters point into `arguments`, and parse() collects the positionals into
  // arguments.files.
  const ArgumentParser parser = makeParser(arguments);
  const auto outcome = parser.parse(argc, argv, arguments.files, out, err);
  // Any outcome other than run, such as help already printed or a usage error already reported,
  // becomes the exit status straight away.
  if (outcome != ArgumentParser::Outcome::run) {
    return exitStatus(outcome);
  }
  // The parser accepts zero positionals, so an empty file list is refused here with the
  // usage-error status.
  if (arguments.files.empty()) {
    parser.refuse("no audio file given", err);
    return exitStatus(ArgumentParser::Outcome::usageError);
  }
  // Each option is valid alone, so whether both were given can only be checked after the whole
  // line is parsed.
  if (arguments.modelFolder && arguments.model) {
    parser.refuse("--model-folder and --model exclude each other", err);
    return exitStatus(ArgumentParser::Outcome::usageError);
  }
  return arguments;
}

} // namespace murmurquill
