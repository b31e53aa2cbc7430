#pragma once

#include "tools/transcribe/OutputFormat.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmurquill {

// The transcribe tool's command line, checked.
struct TranscribeArguments {
  std::vector<std::string> files;
  std::optional<std::string> modelFolder;
  std::optional<std::string> model;
  std::optional<std::string> modelRepo;
  std::optional<std::string> endpoint;
  std::optional<std::string> language;
  bool wordTimestamps = false;
  // An entry of outputFormats(), never null: a name --format refused has no entry to point at.
  const OutputFormat *format = &outputFormats().front();
  std::optional<std::string> outputDir;
};

// Parses argv[1...]: the arguments to run with, or the status to exit with once the help
// (on `out`) or the usage error (on `err`) is said.
std::variant<TranscribeArguments, int>
parseTranscribeArguments(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

} // namespace murmurquill
