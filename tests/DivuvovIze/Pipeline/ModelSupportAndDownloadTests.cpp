/*
 * Tests how the pipeline talks to a local test hub: fetching the model support document, picking
 * available models from it, and downloading one model folder. Each test puts files in the hub,
 * calls a static DivuvovIze method with the fixture's cache folder and the hub's base URL, then
 * checks the result, the cached files or the captured log lines. A fetch that fails or finds no
 * usable document returns the built-in fallback table instead of throwing. A download that cannot
 * settle on a single folder throws a WhisperError of the modelsUnavailable case.
 */
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include "DeduveCore/Support/Logging.hpp"
#include "DivuvovIze/Models/Constants.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using deduve::Logging;
using divuvovize::Constants;
using divuvovize::DivuvovIze;
using divuvovize::WhisperError;
using mqtest::TempDir;
using mqtest::TestHub;

const std::string kRepo = "owner/speech-models";

using mqtest::LogCapture;

class PipelineHubTest : public testing::Test {
protected:
  // The final argument 1 replaces any value already in the environment, so every test starts with
  // this setting.
  void SetUp() override { setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1); }

  // All calls through this helper share one cache folder under the fixture's temporary folder and
  // the test hub's address, so only the document name changes between tests.
  divuvovize::ModelSupportConfig fetch(const std::string &configName = "config.json") const {
    return DivuvovIze::fetchModelSupportConfig(kRepo, temp / "cache", std::nullopt, configName,
                                               hub.baseUrl());
  }

  // Members are built in the order they are declared, so temp exists before hub, whose initializer
  // reads it.
  TempDir temp;
  TestHub hub{temp / "hub"};
  LogCapture logs;
};

// A support table naming no device this machine can be, so every machine gets its default row:
// every model the document lists.
const char *kSupportDocument = R"({
  "name": "test-models", "version": "1.0",
  "device_support": [{"identifiers": ["NoSuchDevice0"],
                      "models": {"default": "custom_whisper-tiny.en",
                                 "supported": ["custom_whisper-small", "custom_whisper-tiny.en",
                                               "custom_whisper-large-v3", "custom_unrelated"]}}]
})";

TEST_F(PipelineHubTest, UnreachableHubAnswersWithTheBuiltInTable) {
  // Port 1 on the loopback address stands for a hub that cannot be reached, so the fetch fails
  // instead of reading a document.
  const auto config = DivuvovIze::fetchModelSupportConfig(kRepo, temp / "cache", std::nullopt,
                                                          "config.json", "http://127.0.0.1:1");
  EXPECT_EQ(config.toJson(), Constants::fallbackModelSupportConfig().toJson());
  EXPECT_TRUE(logs.has("Fetch model support config failed with error: "));
  // Without a reachable hub, the remote recommendation must match the local one.
  EXPECT_EQ(DivuvovIze::recommendedRemoteModels(kRepo, temp / "cache", std::nullopt, "config.json",
                                                "http://127.0.0.1:1"),
            DivuvovIze::recommendedModels());
}

TEST_F(PipelineHubTest, MissingDocumentFallsBackWithAnInfoLine) {
  // The repository exists but holds no file named config.json, which takes the "no config files"
  // path rather than the error path.
  hub.addFile("models", kRepo, "openai_whisper-tiny/model.bin", "x");
  EXPECT_EQ(fetch().toJson(), Constants::fallbackModelSupportConfig().toJson());
  EXPECT_TRUE(
      logs.has("No config files found matching \"config.json\" in " + kRepo + ", using fallback"));
}

TEST_F(PipelineHubTest, RepositoryDocumentDecidesTheAvailableModels) {
  hub.addFile("models", kRepo, "config.json", kSupportDocument);
  EXPECT_EQ(fetch().repoName(), "test-models");
  // The second pattern matches every name; each survivor appears once, smallest first, and a
  // name that is no variant is left out.
  EXPECT_EQ(DivuvovIze::fetchAvailableModels(kRepo, {"*tiny*", "*"}, temp / "cache", std::nullopt,
                                             "config.json", hub.baseUrl()),
            (std::vector<std::string>{"custom_whisper-tiny.en", "custom_whisper-small",
                                      "custom_whisper-large-v3"}));
  // An empty pattern list selects nothing, even when the document lists models.
  EXPECT_TRUE(DivuvovIze::fetchAvailableModels(kRepo, {}, temp / "cache", std::nullopt,
                                               "config.json", hub.baseUrl())
                  .empty());
}

TEST_F(PipelineHubTest, SeveralDocumentsUseTheFirstListed) {
  hub.addFile("models", kRepo, "a.json", kSupportDocument);
  // b.json is a bare object, so the expected name shows that a.json, listed first, was the one
  // read.
  hub.addFile("models", kRepo, "b.json", "{}");
  EXPECT_EQ(fetch("*.json").repoName(), "test-models");
  EXPECT_TRUE(logs.has(
      "Multiple config files found (2): [\"a.json\", \"b.json\"]. Using first matching file: "
      "a.json"));
}

TEST_F(PipelineHubTest, UndecodableDocumentFallsBackAndStaysInTheCache) {
  // Two hundred unclosed brackets before a digit make a document that never decodes, even though
  // the download itself succeeds.
  hub.addFile("models", kRepo, "config.json", std::string(200, '[') + "1");
  EXPECT_EQ(fetch().toJson(), Constants::fallbackModelSupportConfig().toJson());
  EXPECT_TRUE(logs.has("Fetch model support config failed with error: "));
  // The failed decode leaves the downloaded file in the cache.
  EXPECT_TRUE(fs::exists(temp / "cache/models" / kRepo / "config.json"));
}

TEST_F(PipelineHubTest, DownloadBringsTheOneMatchingFolder) {
  hub.addFile("models", kRepo, "openai_whisper-base.en/MelSpectrogram.mlmodelc/model.json", "{}");
  hub.addFile("models", kRepo, "openai_whisper-tiny/MelSpectrogram.mlmodelc/model.json", "{}");
  // Counts progress callbacks; the generic lambda ignores what each report carries.
  int reports = 0;
  const fs::path folder =
      DivuvovIze::download("openai_whisper-base.en", temp / "cache", false, kRepo, std::nullopt,
                           hub.baseUrl(), [&](const auto &) { ++reports; });
  EXPECT_EQ(folder, temp / "cache/models" / kRepo / "openai_whisper-base.en");
  EXPECT_TRUE(fs::exists(folder / "MelSpectrogram.mlmodelc/model.json"));
  // Only the requested folder is downloaded; the other model's folder never reaches the cache.
  EXPECT_FALSE(fs::exists(temp / "cache/models" / kRepo / "openai_whisper-tiny"));
  EXPECT_GT(reports, 0);
}

TEST_F(PipelineHubTest, SeveralFoldersAreNarrowedToTheReferenceBuild) {
  hub.addFile("models", kRepo, "openai_whisper-base.en/a.bin", "a");
  hub.addFile("models", kRepo, "distil_whisper-base.en/b.bin", "b");
  // This short name matches both folders, as the logged pattern shows, and the openai_ folder is
  // the one kept.
  const fs::path folder = DivuvovIze::download("whisper-base.en", temp / "cache", false, kRepo,
                                               std::nullopt, hub.baseUrl());
  EXPECT_EQ(folder.filename(), "openai_whisper-base.en");
  EXPECT_TRUE(logs.has("Multiple models found matching \"*whisper-base.en/*\""));
}

struct DownloadFailure {
  std::vector<std::string> folders;
  std::string message;
};

class DownloadFailureTest : public PipelineHubTest,
                            public testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailureTest, NoSingleFolderIsModelsUnavailable) {
  for (const auto &folder : GetParam().folders) {
    hub.addFile("models", kRepo, folder + "/a.bin", "a");
  }
  try {
    DivuvovIze::download("whisper-base.en", temp / "cache", false, kRepo, std::nullopt,
                         hub.baseUrl());
    // Reached only if download returns without throwing.
    FAIL() << "no error";
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    testing::Values(
        DownloadFailure{{"other"},
                        "No models found matching \"*openai*whisper-base.en/*\" in Repo(id: "
                        "\"owner/speech-models\", type: models)"},
        DownloadFailure{{"openai_whisper-base.en", "openai2_whisper-base.en"},
                        "Multiple models found matching \"*openai*whisper-base.en/*\" in Repo(id: "
                        "\"owner/speech-models\", type: models)"}),
    [](const auto &info) {
      // Each case needs a distinct name that is a valid identifier: a case with one folder is
      // named NoMatch, any other TwoMatches.
      return info.param.folders.size() == 1 ? std::string("NoMatch") : std::string("TwoMatches");
    });

} // namespace
