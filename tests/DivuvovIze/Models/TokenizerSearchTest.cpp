/*
 * Checks how ModelUtilities maps a model's logits and embedding sizes to a variant and that
 * variant's tokenizer repository ID, and how it searches local folders for tokenizer.json. A
 * parameterized table drives the variant cases. LogLines captures the global log for the span of a
 * test, so the tests can compare the exact lines that were logged.
 */
#include "DivuvovIze/Models/ModelUtilities.hpp"

#include "DeduveCore/Support/Logging.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using deduve::Logging;
using divuvovize::ModelUtilities;
using divuvovize::ModelVariant;

// One table row: the two model dimensions passed in, and the variant and repository ID expected
// back.
struct VariantCase {
  int logitsSize;
  int embedSize;
  ModelVariant variant;
  const char *repository;
};

class ModelVariantByDimensionsTest : public testing::TestWithParam<VariantCase> {};

TEST_P(ModelVariantByDimensionsTest, VariantAndTokenizerRepository) {
  const auto &c = GetParam();
  const ModelVariant variant = ModelUtilities::modelVariant(c.logitsSize, c.embedSize);
  EXPECT_EQ(variant, c.variant);
  EXPECT_EQ(ModelUtilities::tokenizerRepositoryID(variant), c.repository);
}

// Some rows test fallbacks within a vocabulary size: 51864 with embed 640 expects baseEn, and
// 51865 with embed 999 expects base. The unknown vocabulary 50000 also expects base.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelVariantByDimensionsTest,
    testing::Values(VariantCase{51864, 384, ModelVariant::tinyEn, "openai/whisper-tiny.en"},
                    VariantCase{51864, 512, ModelVariant::baseEn, "openai/whisper-base.en"},
                    VariantCase{51864, 640, ModelVariant::baseEn, "openai/whisper-base.en"},
                    VariantCase{51864, 1024, ModelVariant::mediumEn, "openai/whisper-medium.en"},
                    VariantCase{51865, 768, ModelVariant::small, "openai/whisper-small"},
                    VariantCase{51865, 1280, ModelVariant::largev2, "openai/whisper-large-v2"},
                    VariantCase{51865, 999, ModelVariant::base, "openai/whisper-base"},
                    VariantCase{51866, 7, ModelVariant::largev3, "openai/whisper-large-v3"},
                    VariantCase{50000, 384, ModelVariant::base, "openai/whisper-base"}),
    [](const auto &info) {
      // Builds each test's name from the row, for example "logits51864_embed384". Two rows with
      // the same pair of sizes would give duplicate test names.
      return "logits" + std::to_string(info.param.logitsSize) + "_embed" +
             std::to_string(info.param.embedSize);
    });

// Routes the global log into `lines` at debug level while the object lives. The callback captures
// `this`, so the destructor clears it before `lines` goes away and then sets the level to none.
class LogLines {
public:
  LogLines() {
    Logging::updateLogLevel(Logging::LogLevel::debug);
    Logging::updateCallback([this](const std::string &line) { lines.push_back(line); });
  }
  ~LogLines() {
    Logging::updateCallback({});
    Logging::updateLogLevel(Logging::LogLevel::none);
  }
  std::vector<std::string> lines;
};

TEST(ModelVariantByDimensionsTest, UnknownVocabularyIsLogged) {
  LogLines logs;
  ModelUtilities::modelVariant(50000, 384);
  EXPECT_EQ(logs.lines, std::vector<std::string>{
                            "Unrecognized vocabulary size: 50000, defaulting to base variant"});
}

TEST(TokenizerSearchTest, FirstCandidateWithTheFileWinsInOrder) {
  mqtest::TempDir temp;
  temp.write("model/tokenizer.json", "{}");
  temp.write("later/tokenizer.json", "{}");
  // A directory named like the file counts too: the test is by path only.
  fs::create_directories(temp / "odd/tokenizer.json");
  LogLines logs;
  // The search tries the hub folder first, then the candidates in order, and stops at the first
  // hit. The log therefore shows no line for "later".
  EXPECT_EQ(ModelUtilities::findLocalTokenizerFolder(temp / "hub", std::nullopt,
                                                     {temp / "model", temp / "later"}),
            temp / "model");
  EXPECT_EQ(logs.lines, (std::vector<std::string>{
                            "Checking for local tokenizer at " +
                                (temp / "hub/tokenizer.json").string() + " - not found",
                            "Checking for local tokenizer at " +
                                (temp / "model/tokenizer.json").string() + " - found",
                            "Found local tokenizer at " + (temp / "model").string(),
                        }));
  // The explicit folder is chosen ahead of the candidates. Here it holds only a directory named
  // tokenizer.json, which is accepted.
  EXPECT_EQ(ModelUtilities::findLocalTokenizerFolder(temp / "hub", temp / "odd", {temp / "model"}),
            temp / "odd");
  // If no folder has the file the result is nullopt, and the last log line says so.
  EXPECT_EQ(ModelUtilities::findLocalTokenizerFolder(temp / "hub", std::nullopt, {}), std::nullopt);
  EXPECT_EQ(logs.lines.back(), "No tokenizer found in any local search paths");
}

} // namespace
