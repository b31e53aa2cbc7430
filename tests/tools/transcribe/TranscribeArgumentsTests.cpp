// The transcribe tool's table of output formats and its command line: every format of the table
// is taken by --format, named in the help and written under its own name; nothing else is taken.

#include "tools/transcribe/TranscribeArguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace murmurquill {
namespace {

struct ParsedCommandLine {
  std::variant<TranscribeArguments, int> parsed;
  std::string out;
  std::string err;
};

ParsedCommandLine parseCommandLine(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "transcribe");
  std::vector<const char *> argv;
  for (const auto &argument : arguments) {
    argv.push_back(argument.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  auto parsed = parseTranscribeArguments(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(parsed), out.str(), err.str()};
}

TEST(TranscribeCommandLine, EveryFormatOfTheTableIsTakenByName) {
  for (const OutputFormat &format : outputFormats()) {
    SCOPED_TRACE(format.name);
    for (const std::vector<std::string> &line :
         {std::vector<std::string>{"a.wav", "--format", std::string(format.name)},
          std::vector<std::string>{"a.wav", "--format=" + std::string(format.name)}}) {
      const auto result = parseCommandLine(line);
      const auto *arguments = std::get_if<TranscribeArguments>(&result.parsed);
      ASSERT_NE(arguments, nullptr) << result.err;
      EXPECT_EQ(arguments->format, &format);
    }
  }
}

// The default prints: the help calls it "the default" and the only format that prints.
TEST(TranscribeCommandLine, TheDefaultIsTheOneFormatPrinted) {
  const auto result = parseCommandLine({"a.wav"});
  const auto *arguments = std::get_if<TranscribeArguments>(&result.parsed);
  ASSERT_NE(arguments, nullptr) << result.err;
  EXPECT_EQ(arguments->format->name, "text");
  EXPECT_EQ(arguments->format, &outputFormats().front());
  int printed = 0;
  for (const OutputFormat &format : outputFormats()) {
    printed += format.printed() ? 1 : 0;
  }
  EXPECT_EQ(printed, 1);
  EXPECT_TRUE(outputFormats().front().printed());
}

// A name not in the table is refused whatever it is near to: the usage, then the one reason.
TEST(TranscribeCommandLine, ANameNotInTheTableIsRefused) {
  for (const char *name : {"doc", "", "TEXT", "vtt ", "webvtt"}) {
    SCOPED_TRACE(name);
    const auto result = parseCommandLine({"a.wav", "--format", name});
    const int *status = std::get_if<int>(&result.parsed);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(result.err.rfind("usage: transcribe FILE...", 0), 0u) << result.err;
    const std::string reason = "transcribe: --format " + std::string(name) +
                               ": not one of text, json, srt, vtt (see transcribe --help)\n";
    ASSERT_GE(result.err.size(), reason.size());
    EXPECT_EQ(result.err.substr(result.err.size() - reason.size()), reason);
  }
}

// The help's texts that list the formats, as they read: built from the table and broken into
// lines like the others.
TEST(TranscribeCommandLine, TheHelpListsTheFormatsOfTheTable) {
  const auto result = parseCommandLine({"--help"});
  ASSERT_EQ(std::get<int>(result.parsed), 0);
  for (const char *text :
       {"                  [--format text|json|srt|vtt] [--output-dir DIR]\n",
        "  --format F              text (printed, the default), json, srt or vtt (written to files "
        "named\n"
        "                          after the inputs)\n",
        "  --output-dir DIR        where json, srt and vtt files go (default: .); the text format "
        "prints\n"
        "                          to standard output instead\n"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\nnot in\n" << result.out;
  }
  for (const OutputFormat &format : outputFormats()) {
    EXPECT_NE(result.out.find(std::string(format.name) + (format.printed() ? " (printed" : "")),
              std::string::npos)
        << format.name;
  }
}

// The tool says it wrote <folder>/<stem>.<name>: each writer's file has that name.
TEST(TranscribeCommandLine, EachWrittenFormatWritesAFileNamedAfterIt) {
  const mqtest::TempDir folder;
  const divuvovize::TranscriptionResult result(" Hello", {}, "en");
  for (const OutputFormat &format : outputFormats()) {
    SCOPED_TRACE(format.name);
    if (format.printed()) {
      EXPECT_EQ(format.makeWriter, nullptr);
      continue;
    }
    ASSERT_NE(format.makeWriter, nullptr);
    const auto written = format.makeWriter(folder.path().string())->write(result, "take");
    ASSERT_TRUE(written.isSuccess()) << written.errorMessage();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / ("take." + std::string(format.name))));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            3);
}

} // namespace
} // namespace murmurquill
