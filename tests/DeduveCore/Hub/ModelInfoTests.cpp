/*
 * Checks how ModelInfo derives its download pattern, description and model folder from a name, an
 * optional version and an optional variant. It also checks the debug text and findBaseFolder,
 * which returns the parent of the folder named like the model, found in a path or its ancestors.
 */
#include "DeduveCore/Hub/ModelInfo.hpp"

#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

namespace {

using deduve::ModelInfo;
using platform::MLComputeUnits;

// One expected triple per combination of version and variant, all for the model tiny.
struct InfoCase {
  std::optional<std::string> version;
  std::optional<std::string> variant;
  const char *pattern;
  const char *description;
  const char *folder;
};

class ModelInfoNamingTest : public testing::TestWithParam<InfoCase> {};

TEST_P(ModelInfoNamingTest, PatternDescriptionAndFolder) {
  const InfoCase &c = GetParam();
  const ModelInfo info{c.version, c.variant, "tiny", MLComputeUnits::all};
  EXPECT_EQ(info.downloadPattern(), c.pattern);
  EXPECT_EQ(info.description(), c.description);
  // modelURL appends the description's parts to the given base path.
  EXPECT_EQ(info.modelURL("/base").string(), c.folder);
}

// Each test is named after its case's description.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelInfoNamingTest,
    testing::Values(InfoCase{std::nullopt, std::nullopt, "tiny/*/*/*", "tiny", "/base/tiny"},
                    InfoCase{"v2", std::nullopt, "tiny/v2/*/*", "tiny/v2", "/base/tiny/v2"},
                    // A variant without a version: a wildcard in the pattern, nothing in the
                    // folder.
                    InfoCase{std::nullopt, "q8", "tiny/*/q8/*", "tiny/q8", "/base/tiny/q8"},
                    InfoCase{"v2", "q8", "tiny/v2/q8/*", "tiny/v2/q8", "/base/tiny/v2/q8"}),
    [](const auto &info) { return mqtest::caseName(info.param.description); });

TEST(ModelInfoTest, DebugDescriptionShowsNilAndComputeUnitWord) {
  EXPECT_EQ(
      (ModelInfo{std::nullopt, std::nullopt, "tiny", MLComputeUnits::cpuOnly}).debugDescription(),
      "ModelInfo(name: tiny, version: nil, variant: nil, computeUnit: cpuOnly)");
  // A compute unit value outside the known ones prints as unknown.
  EXPECT_EQ((ModelInfo{"1", "q8", "tiny", static_cast<MLComputeUnits>(9)}).debugDescription(),
            "ModelInfo(name: tiny, version: 1, variant: q8, computeUnit: unknown)");
}

TEST(ModelInfoTest, FindBaseFolderLooksAtTheUrlThenItsAncestors) {
  const ModelInfo info{std::nullopt, std::nullopt, "tiny", MLComputeUnits::all};
  // The model folder may be the path itself or any ancestor; its parent is returned, with or
  // without a trailing slash.
  EXPECT_EQ(info.findBaseFolder("/models/tiny"), std::filesystem::path("/models"));
  EXPECT_EQ(info.findBaseFolder("/models/tiny/v1/q8"), std::filesystem::path("/models"));
  EXPECT_EQ(info.findBaseFolder("/models/tiny/"), std::filesystem::path("/models"));
  EXPECT_EQ(info.findBaseFolder("/models/small/v1"), std::nullopt);
  EXPECT_EQ(info.findBaseFolder("/"), std::nullopt);
  // Case is not folded.
  EXPECT_EQ(info.findBaseFolder("/models/Tiny"), std::nullopt);
}

TEST(ModelInfoTest, FindBaseFolderComparesCanonicallyEquivalentNames) {
  // The model name and the folder component are different byte sequences, which the test expects
  // to compare equal as canonically equivalent names.
  const ModelInfo composed{std::nullopt, std::nullopt, "caf\xC3\xA9", MLComputeUnits::all};
  EXPECT_EQ(composed.findBaseFolder("/m/cafe\xCC\x81/v1"), std::filesystem::path("/m"));
}

} // namespace
