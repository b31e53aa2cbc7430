/*
 * Keeps the table of output formats and answers lookups on it: the whole table, a search by exact
 * name, and a joined list of names filtered by kind. Each entry pairs a name with a function that
 * builds a result writer for a folder, or with null, as for text.
 */
#include "tools/transcribe/OutputFormat.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace murmurquill {

namespace {

// Instantiated once per writer type, this gives each table entry a plain function pointer that
// builds that writer for the folder.
template <typename Writer>
std::unique_ptr<divuvovize::ResultWriting> makeResultWriter(const std::string &folder) {
  return std::make_unique<Writer>(folder);
}

// Adding a format is adding its line here: the usage text, the --format check and the writing
// follow.
constexpr std::array kOutputFormats{
    OutputFormat{"text", nullptr},
    OutputFormat{"json", &makeResultWriter<divuvovize::WriteJSON>},
    OutputFormat{"srt", &makeResultWriter<divuvovize::WriteSRT>},
    OutputFormat{"vtt", &makeResultWriter<divuvovize::WriteVTT>},
};

bool isOfKind(const OutputFormat &format, FormatKind kind) {
  switch (kind) {
  case FormatKind::printed:
    return format.printed();
  case FormatKind::written:
    return !format.printed();
  case FormatKind::all:
    break;
  }
  // FormatKind::all breaks out of the switch and so accepts every format.
  return true;
}

} // namespace

std::span<const OutputFormat> outputFormats() { return kOutputFormats; }

const OutputFormat *findOutputFormat(std::string_view name) {
  const auto found =
      std::find_if(kOutputFormats.begin(), kOutputFormats.end(),
                   [name](const OutputFormat &format) { return format.name == name; });
  // Returns a pointer into the static table, valid for the whole program; an unknown name gives
  // null.
  return found == kOutputFormats.end() ? nullptr : &*found;
}

std::string formatNames(FormatKind kind, std::string_view separator,
                        std::string_view lastSeparator) {
  std::vector<std::string_view> names;
  for (const auto &format : kOutputFormats) {
    if (isOfKind(format, kind)) {
      names.push_back(format.name);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // The last joint uses lastSeparator, so names a, b and c joined with ", " and " or " give
      // "a, b or c". A single name gets no separator.
      joined += i + 1 == names.size() ? lastSeparator : separator;
    }
    joined += names[i];
  }
  return joined;
}

} // namespace murmurquill
