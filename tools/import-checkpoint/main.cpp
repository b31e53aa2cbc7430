// import-checkpoint: turns a published checkpoint folder (config.json, model.safetensors,
// generation_config.json, preprocessor_config.json, tokenizer files) into the three model folders
// the engine loads, plus the tokenizer files, so a downloaded checkpoint can be used directly.

#include "platform/ml/CheckpointImport.hpp"
#include "platform/system/BrokenPipe.hpp"
#include "tools/arguments/ArgumentParser.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using murmurquill::ArgumentParser;

ArgumentParser makeParser() {
  ArgumentParser parser("import-checkpoint", {"import-checkpoint SRC DST"},
                        "Turns a published checkpoint into the three model folders the engine\n"
                        "loads, plus the tokenizer files.");
  parser.positional("SRC", "a checkpoint folder with config.json and model.safetensors");
  parser.positional("DST", "where MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc,\n"
                           "TextDecoder.mlmodelc and the tokenizer files are written");
  parser.note("Exit status: 0 imported; 1 the checkpoint could not be imported, or what was\n"
              "written could not be reported on standard output; 2 wrong command line.");
  return parser;
}

// Why `source` is no checkpoint to import, in words; nothing when it is one.
std::optional<std::string> sourceProblem(const std::string &source) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  if (status.type() == fs::file_type::not_found) {
    return "no such folder";
  }
  if (error) {
    return error.message();
  }
  if (status.type() != fs::file_type::directory) {
    return "not a folder";
  }
  if (!platform::isCheckpointFolder(source)) {
    return "holds no checkpoint (config.json and model.safetensors)";
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that stops early (`| head`) makes writes fail, said or ended quietly, not a kill.
  platform::ignoreBrokenPipes();
  const ArgumentParser parser = makeParser();
  std::vector<std::string> folders;
  const auto outcome = parser.parse(argc, argv, folders, std::cout, std::cerr);
  if (outcome != ArgumentParser::Outcome::run) {
    return murmurquill::exitStatus(outcome);
  }
  if (folders.size() != 2) {
    parser.refuse("SRC and DST are both needed", std::cerr);
    return 2;
  }
  const std::string &source = folders[0];
  const std::string &destination = folders[1];
  if (const auto problem = sourceProblem(source)) {
    std::cerr << "import-checkpoint: " << source << ": " << *problem << "\n";
    return 1;
  }
  const std::vector<std::string> tokenizerFiles = platform::checkpointTokenizerFiles(source);
  try {
    platform::ImportWait wait;
    wait.waiting = [&destination] {
      std::cerr << "import-checkpoint: another import into " << destination
                << " is under way; waiting for it to finish" << std::endl;
    };
    platform::importCheckpoint(source, destination, wait);
  } catch (const std::bad_alloc &) {
    std::cerr << "import-checkpoint: not enough memory to import the checkpoint\n";
    return 1;
  } catch (const std::exception &error) {
    std::cerr << "import-checkpoint: " << error.what() << "\n";
    return 1;
  }
  std::vector<std::string> wrote = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                    "TextDecoder.mlmodelc"};
  wrote.insert(wrote.end(), tokenizerFiles.begin(), tokenizerFiles.end());
  std::string list;
  for (std::size_t i = 0; i < wrote.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == wrote.size() ? " and " : ", ") + wrote[i];
  }
  std::cout << "Wrote " << list << " to " << destination << "\n";
  // Flushed before anything goes to standard error, which flushes standard output first.
  const bool reported = murmurquill::flushOutput(std::cout, "import-checkpoint",
                                                 "the list of files written", std::cerr);
  if (tokenizerFiles.empty()) {
    // The models work without them, but whoever loads them must find the tokenizer elsewhere.
    std::cerr << "import-checkpoint: " << source
              << " holds no tokenizer files (tokenizer.json and its companions), so none were "
                 "written; the engine downloads the tokenizer when it loads these models\n";
  }
  return reported ? 0 : 1;
}
