// make-test-model: writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc
// with seeded random weights into a folder, for tests, benchmarks and trying the engine without
// a downloaded model.

#include "platform/system/BrokenPipe.hpp"
#include "tools/arguments/ArgumentParser.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using murmurquill::ArgumentParser;
using platform::runner::TestModelOptions;

// "TOKEN=LOGIT": a scripted decoder gives TOKEN about this logit at every step.
std::optional<std::pair<std::size_t, float>> scriptedLogit(const std::string &value) {
  // Splits at the first '='. In "5=2.5" the id is "5" and the logit "2.5"; a second '=' stays in
  // the logit text, where strtof stops before it and the end check refuses it.
  const auto equals = value.find('=');
  if (equals == std::string::npos) {
    return std::nullopt;
  }
  // The id must fit std::size_t, so the cast on return cannot truncate it.
  const auto id = murmurquill::parseWholeNumber(value.substr(0, equals), 0,
                                                std::numeric_limits<std::size_t>::max());
  const std::string logitText = value.substr(equals + 1);
  char *end = nullptr;
  const float logit = std::strtof(logitText.c_str(), &end);
  // An empty logit text is tested on its own, because strtof then leaves end on its terminating
  // '\0'. strtof accepts "inf" and "nan" and gives infinity on overflow, and isfinite refuses all
  // of these.
  if (!id || logitText.empty() || *end != '\0' || !std::isfinite(logit)) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<std::size_t>(*id), logit);
}

// Accepts `value` when it is one of `choices`, handing it to `set`.
ArgumentParser::Setter oneOf(std::vector<std::string> choices,
                             std::function<void(const std::string &)> set) {
  // The setter owns moved copies of choices and set. A refused value lists every choice, e.g. "not
  // one of 80, 128".
  return [choices = std::move(choices),
          set = std::move(set)](const std::string &value) -> std::optional<std::string> {
    if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
      std::string known;
      for (const auto &choice : choices) {
        known += (known.empty() ? "" : ", ") + choice;
      }
      return "not one of " + known;
    }
    set(value);
    return std::nullopt;
  };
}

struct Arguments {
  TestModelOptions options;
  std::size_t melCount = 80; // applied after the shape, whatever the options' order
  // Set by --layout; main then writes a checkpoint instead of the three model folders.
  bool checkpoint = false;
  // Filled by parse with the positional arguments; main accepts exactly one.
  std::vector<std::string> folders;
};

// The setters capture `arguments` or its options by reference, so `arguments` must outlive the
// parser's use. Values are stored as each option is met, so a repeated option keeps its last
// value; --script-logit is the exception and accumulates.
ArgumentParser makeParser(Arguments &arguments) {
  ArgumentParser parser(
      "make-test-model",
      {"make-test-model FOLDER [--shape small|tiny|base] [--seed N]",
       "                [--weights float16|float32|bfloat16] [--mels 80|128]",
       "                [--layout models|checkpoint] [--script-logit TOKEN=LOGIT]..."},
      "Writes a speech model with seeded random weights, for tests, benchmarks and trying\n"
      "the engine without a downloaded model.");
  parser.positional("FOLDER", "where the model goes (created when missing)");
  auto &options = arguments.options;
  parser.option("--shape", "S",
                "the network's size: small (the default: width 64, 2 layers), tiny or\n"
                "base (the published models' dimensions)",
                oneOf({"small", "tiny", "base"}, [&options](const std::string &value) {
                  // Assigns a whole dimensions set, melCount included, so a mel count stored here
                  // before --shape would be overwritten.
                  options.dimensions = value == "tiny"   ? TestModelOptions::tinyDimensions()
                                       : value == "base" ? TestModelOptions::baseDimensions()
                                                         : TestModelOptions::smallDimensions();
                }));
  parser.option("--seed", "N", "the random weights' seed, a whole number (default 1)",
                [&options](const std::string &value) -> std::optional<std::string> {
                  // A seed that is not a plain decimal number would silently become another.
                  const auto seed = murmurquill::parseWholeNumber(
                      value, 0, std::numeric_limits<unsigned long long>::max());
                  if (!seed) {
                    return "not a whole number";
                  }
                  options.seed = *seed;
                  return std::nullopt;
                });
  parser.option("--weights", "T",
                "the weights' type: float16 (the default), float32 or bfloat16 (which the\n"
                "runner reads widened to float32)",
                oneOf({"float16", "float32", "bfloat16"}, [&options](const std::string &value) {
                  using Type = platform::runner::SafeTensorsFile::ElementType;
                  options.weightType = value == "float16"   ? Type::float16
                                       : value == "float32" ? Type::float32
                                                            : Type::bfloat16;
                }));
  parser.option("--mels", "M", "mel bins of the front end: 80 (the default) or 128",
                oneOf({"80", "128"}, [&arguments](const std::string &value) {
                  // stoul cannot fail here, since oneOf lets through only "80" and "128".
                  arguments.melCount = std::stoul(value);
                }));
  parser.option("--layout", "L",
                "models (the three .mlmodelc folders, the default) or checkpoint (a\n"
                "published checkpoint's files, for the importer)",
                oneOf({"models", "checkpoint"}, [&arguments](const std::string &value) {
                  arguments.checkpoint = value == "checkpoint";
                }));
  parser.option("--script-logit", "TOKEN=LOGIT",
                "make the decoder give TOKEN about LOGIT at every step, so it emits\n"
                "known text; may be repeated",
                [&options](const std::string &value) -> std::optional<std::string> {
                  const auto scripted = scriptedLogit(value);
                  if (!scripted) {
                    return "not TOKEN=LOGIT (a token id and a finite number)";
                  }
                  // Entries are appended in command-line order, and repeats of the same token are
                  // kept.
                  options.scriptedLogits.push_back(*scripted);
                  return std::nullopt;
                });
  return parser;
}

// Why `folder` cannot take the model, in words; nothing when it is a folder or can be made one
// (its nearest existing ancestor is a folder).
std::optional<std::string> folderProblem(const std::string &folder) {
  namespace fs = std::filesystem;
  // Walks from the folder up through its parents to the nearest path that exists. E.g. with only
  // "out" existing, "out/a/b" and "out/a" are skipped and the directory "out" accepts the folder.
  for (fs::path path = folder; !path.empty(); path = path.parent_path()) {
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    // A missing path is skipped toward its parent. For a relative path that is missing throughout,
    // the walk reaches the empty path and the loop ends, accepting it.
    if (type == fs::file_type::not_found && path.has_relative_path() &&
        path.parent_path() != path) {
      continue;
    }
    if (type == fs::file_type::directory || type == fs::file_type::not_found) {
      return std::nullopt;
    }
    // fs::status reports missing paths as not_found and other failures, such as denied permission,
    // as an error with no usable type.
    if (error) {
      return error.message();
    }
    // E.g. when "f.txt" is a regular file, "f.txt/m" is refused with "f.txt is not a folder", and
    // "f.txt" itself with "not a folder".
    return path == fs::path(folder) ? "not a folder" : path.string() + " is not a folder";
  }
  return std::nullopt;
}

// The exit status once the "Wrote" line is printed: 1 when standard output did not take it.
int reported() {
  // Called once the "Wrote" line is in std::cout, so a standard output that fails to take it turns
  // a finished write into status 1.
  return murmurquill::flushOutput(std::cout, "make-test-model", "the list of files written",
                                  std::cerr)
             ? 0
             : 1;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that stops early (`| head`) makes writes fail, said or ended quietly, not a kill.
  platform::ignoreBrokenPipes();
  Arguments arguments;
  const ArgumentParser parser = makeParser(arguments);
  const auto outcome = parser.parse(argc, argv, arguments.folders, std::cout, std::cerr);
  if (outcome != ArgumentParser::Outcome::run) {
    return murmurquill::exitStatus(outcome);
  }
  // Checked after parse, so the count problem is reported with the usage, like parse's own errors.
  if (arguments.folders.size() != 1) {
    parser.refuse(arguments.folders.empty() ? "no folder given" : "more than one folder given",
                  std::cerr);
    return 2;
  }
  const std::string folder = arguments.folders.front();
  if (folder.empty()) {
    // An empty path would put the models in the working folder.
    parser.refuse("the folder is an empty path", std::cerr);
    return 2;
  }
  const bool checkpoint = arguments.checkpoint;
  auto &options = arguments.options;
  const std::size_t melCount = arguments.melCount;
  // Applied only after every option has run, so "--mels 128 --shape base" still gives 128 bins.
  options.dimensions.melCount = melCount;
  // Checked before anything is written, so a file in the way is reported plainly instead of
  // through a thrown error.
  if (const auto problem = folderProblem(folder)) {
    std::cerr << "make-test-model: " << folder << ": " << *problem << "\n";
    return 1;
  }
  try {
    // The checkpoint layout prints its own line and returns, so the models' line below is printed
    // only for the models layout.
    if (checkpoint) {
      platform::runner::writeCheckpoint(folder, options);
      std::cout << "Wrote a checkpoint (config.json, model.safetensors, generation_config.json, "
                   "preprocessor_config.json) to "
                << folder << "\n";
      return reported();
    }
    platform::runner::writeTestModels(folder, options);
  } catch (const std::filesystem::filesystem_error &error) {
    // Its own text is the library's ("filesystem error: cannot create directories: ...").
    std::cerr << "make-test-model: " << error.path1().string() << ": " << error.code().message()
              << "\n";
    return 1;
  } catch (const std::bad_alloc &) {
    std::cerr << "make-test-model: not enough memory to write the "
              << (checkpoint ? "checkpoint" : "test models") << "\n";
    return 1;
  } catch (const std::exception &error) {
    std::cerr << "make-test-model: " << error.what() << "\n";
    return 1;
  }
  std::cout << "Wrote MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc to "
            << folder << "\n";
  return reported();
}
