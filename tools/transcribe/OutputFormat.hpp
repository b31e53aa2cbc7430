#pragma once

#include "DivuvovIze/Writing/ResultWriting.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace murmurquill {

// A format the transcribe tool gives its results in: the one table behind the usage text, the
// --format check and the writing, so a format is named in one place only.
struct OutputFormat {
  using MakeWriter = std::unique_ptr<divuvovize::ResultWriting> (*)(const std::string &folder);

  // As given to --format; also the extension of the files written in it.
  std::string_view name;
  // The writer of one file per result into `folder`; none for the format printed to standard
  // output.
  MakeWriter makeWriter;

  bool printed() const { return makeWriter == nullptr; }
};

// Every format, the default first. The default is the one format printed to standard output (the
// usage text calls it "the default" and says "the <name> format prints").
std::span<const OutputFormat> outputFormats();

// The format named `name` exactly; none for a name not in the table.
const OutputFormat *findOutputFormat(std::string_view name);

// Which formats formatNames() lists.
enum class FormatKind { all, printed, written };

// The names of the formats of that kind in table order, joined by `separator`, with
// `lastSeparator` before the last: "json, srt or vtt".
std::string formatNames(FormatKind kind, std::string_view separator,
                        std::string_view lastSeparator);

} // namespace murmurquill
