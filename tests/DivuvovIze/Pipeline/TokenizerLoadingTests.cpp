// The speech tokenizer's loader between the local folders and the hub: a tokenizer file the
// reader refuses, or one that reads but makes no tokenizer, is named with the reason, and the
// hub's tokenizer is not put in its place; a folder with no tokenizer file at all, or with
// tokenizer.json but no tokenizer configuration, still gets the hub's.

#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizerWrapper.hpp"
#include "DivuvovIze/Models/ModelUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "tests/DivuvovIze/Decoding/SpeechTokenizerFixture.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using divuvovize::ModelUtilities;
using divuvovize::ModelVariant;
using divuvovize::WhisperError;

// A hub serving the English-only speech tokenizer for base.en, named by HF_ENDPOINT while alive.
class TokenizerHub {
public:
  explicit TokenizerHub(const fs::path &root) : hub_(root) {
    const auto documents = mqtest::speechTokenizerDocuments(mqtest::SpeechVocabulary::englishOnly,
                                                            {}, 300, /*wholeText=*/true);
    hub_.addFile("models", "openai/whisper-base.en", "tokenizer.json", documents.tokenizer.dump());
    hub_.addFile("models", "openai/whisper-base.en", "tokenizer_config.json",
                 documents.config.dump());
    setenv("HF_ENDPOINT", hub_.baseUrl().c_str(), 1);
  }
  ~TokenizerHub() { unsetenv("HF_ENDPOINT"); }
  TokenizerHub(const TokenizerHub &) = delete;
  TokenizerHub &operator=(const TokenizerHub &) = delete;

  std::size_t requestCount() const { return hub_.requests().size(); }

private:
  mqtest::TestHub hub_;
};

// A model folder without a whole tokenizer (no file at all, or a tokenizer.json without its
// configuration) is incomplete, not damaged: the hub's tokenizer is downloaded.
struct IncompleteFolderCase {
  std::string name;
  std::function<void(const fs::path &model)> fill;
};
void PrintTo(const IncompleteFolderCase &c, std::ostream *out) { *out << c.name; }

class IncompleteTokenizerFolderTest : public testing::TestWithParam<IncompleteFolderCase> {};

TEST_P(IncompleteTokenizerFolderTest, GetsTheHubs) {
  mqtest::TempDir temp;
  const TokenizerHub hub(temp / "hub-root");
  fs::create_directories(temp / "model");
  GetParam().fill(temp / "model");
  const auto tokenizer =
      ModelUtilities::loadTokenizer(ModelVariant::baseEn, temp / "cache", {temp / "model"}, false);
  const auto *wrapper = dynamic_cast<divuvovize::WhisperTokenizerWrapper *>(tokenizer.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->tokenizerFolder(), temp / "cache/models/openai/whisper-base.en");
  EXPECT_GT(hub.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, IncompleteTokenizerFolderTest,
    testing::Values(IncompleteFolderCase{"NoTokenizerFile", [](const fs::path &) {}},
                    IncompleteFolderCase{"NoConfiguration",
                                         [](const fs::path &model) {
                                           mqtest::writeSpeechTokenizer(
                                               model, mqtest::SpeechVocabulary::englishOnly);
                                           fs::remove(model / "tokenizer_config.json");
                                         }}),
    [](const testing::TestParamInfo<IncompleteFolderCase> &info) { return info.param.name; });

// A tokenizer document the load refuses, as it is planted in a model folder that held a whole
// one: a file of the wrong kind or size, or one that reads but makes no tokenizer (cut short,
// empty, emptied of its vocabulary).
struct RefusedTokenizerCase {
  std::string name;
  std::string file; // the refused document
  std::function<void(const fs::path &file)> plant;
  std::string why; // the message's end after "was refused: "; a trailing "*" matches any rest
};
void PrintTo(const RefusedTokenizerCase &c, std::ostream *out) { *out << c.name; }

class RefusedTokenizerFileTest : public testing::TestWithParam<RefusedTokenizerCase> {};

TEST_P(RefusedTokenizerFileTest, IsNamedWithTheReasonAndTheHubIsNotAsked) {
  const auto &c = GetParam();
  mqtest::TempDir temp;
  const TokenizerHub hub(temp / "hub-root");
  const fs::path model = temp / "model";
  fs::create_directories(model);
  mqtest::writeSpeechTokenizer(model, mqtest::SpeechVocabulary::englishOnly);
  c.plant(model / c.file);
  try {
    ModelUtilities::loadTokenizer(ModelVariant::baseEn, temp / "cache", {model}, false);
    ADD_FAILURE() << "loaded a tokenizer";
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::tokenizerUnavailable);
    const std::string expected =
        "The tokenizer file " + (model / c.file).string() + " was refused: " + c.why;
    if (c.why.back() == '*') {
      EXPECT_EQ(error.message().substr(0, expected.size() - 1),
                expected.substr(0, expected.size() - 1));
    } else {
      EXPECT_EQ(error.message(), expected);
    }
  }
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(temp / "cache/models"));
}

// Each of these puts something else in the document's place.
void plantFifo(const fs::path &file) {
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedTokenizerFileTest,
    testing::Values(RefusedTokenizerCase{"Fifo", "tokenizer.json", plantFifo, "it is a FIFO"},
                    RefusedTokenizerCase{"Folder", "tokenizer.json",
                                         [](const fs::path &file) {
                                           fs::remove(file);
                                           fs::create_directories(file);
                                         },
                                         "it is a folder"},
                    RefusedTokenizerCase{"LinkToDevZero", "tokenizer.json",
                                         [](const fs::path &file) {
                                           fs::remove(file);
                                           fs::create_symlink("/dev/zero", file);
                                         },
                                         "it is a link to a device"},
                    RefusedTokenizerCase{"DanglingLink", "tokenizer.json",
                                         [](const fs::path &file) {
                                           fs::remove(file);
                                           fs::create_symlink(file.parent_path() / "gone", file);
                                         },
                                         "it is a link that leads nowhere"},
                    // Sparse: one byte over the bound costs no disk.
                    RefusedTokenizerCase{"TooLarge", "tokenizer.json",
                                         [](const fs::path &file) {
                                           std::ofstream(file, std::ios::trunc) << "{";
                                           fs::resize_file(file, (std::uintmax_t{64} << 20) + 1);
                                         },
                                         "it is too large (67 MB; at most 64 MiB)"},
                    RefusedTokenizerCase{"ConfigFifo", "tokenizer_config.json", plantFifo,
                                         "it is a FIFO"}),
    [](const testing::TestParamInfo<RefusedTokenizerCase> &info) { return info.param.name; });

void cutToHalf(const fs::path &file) { fs::resize_file(file, fs::file_size(file) / 2); }
void overwrite(const fs::path &file, const std::string &text) {
  std::ofstream(file, std::ios::trunc) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, RefusedTokenizerFileTest,
    testing::Values(
        RefusedTokenizerCase{"CutInHalf", "tokenizer.json", cutToHalf,
                             "it is not valid JSON (parse error at line 1, column *"},
        RefusedTokenizerCase{"Empty", "tokenizer.json",
                             [](const fs::path &file) { overwrite(file, ""); }, "it is empty"},
        RefusedTokenizerCase{
            "EmptyVocabulary", "tokenizer.json",
            [](const fs::path &file) { overwrite(file, R"({"model":{"type":"BPE","vocab":{}}})"); },
            "it does not make a tokenizer (*"},
        RefusedTokenizerCase{"NotAnObject", "tokenizer.json",
                             [](const fs::path &file) { overwrite(file, "[1, 2]"); },
                             "it is not a JSON object"},
        RefusedTokenizerCase{"ConfigCutInHalf", "tokenizer_config.json", cutToHalf,
                             "it is not valid JSON (parse error at line 1, column *"},
        RefusedTokenizerCase{"ConfigEmpty", "tokenizer_config.json",
                             [](const fs::path &file) { overwrite(file, ""); }, "it is empty"}),
    [](const testing::TestParamInfo<RefusedTokenizerCase> &info) { return info.param.name; });

// The whole speech tokenizer's document, changed by `change`, written over `file`.
void writeChanged(const fs::path &file,
                  const std::function<void(nlohmann::ordered_json &)> &change) {
  auto documents = mqtest::speechTokenizerDocuments(mqtest::SpeechVocabulary::englishOnly, {}, 300,
                                                    /*wholeText=*/true);
  change(documents.tokenizer);
  overwrite(file, documents.tokenizer.dump());
}

// Keeps the vocabulary's entries below `end`; the added tokens stay unless `withAdded` is false.
std::function<void(const fs::path &)> cutAt(int end, bool withAdded) {
  return [=](const fs::path &file) {
    writeChanged(file, [&](nlohmann::ordered_json &document) {
      auto &vocab = document["model"]["vocab"];
      nlohmann::ordered_json kept = nlohmann::ordered_json::object();
      for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        if (it.value().get<int>() < end) {
          kept[it.key()] = it.value();
        }
      }
      vocab = kept;
      if (!withAdded) {
        document["added_tokens"] = nlohmann::ordered_json::array();
      }
    });
  };
}

// A tokenizer that reads and builds but whose vocabulary cannot write what the model gives: the
// transcript would be empty whatever was said.
INSTANTIATE_TEST_SUITE_P(
    Unusable, RefusedTokenizerFileTest,
    testing::Values(
        RefusedTokenizerCase{"EmptyVocabularyWithMerges", "tokenizer.json", cutAt(0, true),
                             "its vocabulary holds no text tokens (ids below <|endoftext|>), so it "
                             "would write nothing of what the model hears"},
        RefusedTokenizerCase{
            "SecondEmptyModel", "tokenizer.json",
            [](const fs::path &file) {
              auto documents = mqtest::speechTokenizerDocuments(
                  mqtest::SpeechVocabulary::englishOnly, {}, 300, /*wholeText=*/true);
              std::string text = documents.tokenizer.dump();
              text.insert(text.size() - 1, R"(,"model":{"type":"BPE","vocab":{},"merges":[]})");
              overwrite(file, text);
            },
            "it holds \"model\" twice, of which only the last is read, and its vocabulary holds "
            "no text tokens (ids below <|endoftext|>), so it would write nothing of what the "
            "model hears"},
        RefusedTokenizerCase{
            "EveryIdZero", "tokenizer.json",
            [](const fs::path &file) {
              writeChanged(file, [](nlohmann::ordered_json &document) {
                for (auto &entry : document["model"]["vocab"]) {
                  entry = 0;
                }
              });
            },
            "its vocabulary has no token for 50255 of the 50256 text ids the "
            "model may write (ids 0 to 50255, below <|endoftext|>), the first id 1"},
        RefusedTokenizerCase{"EveryIdZeroAddedTokensToo", "tokenizer.json",
                             [](const fs::path &file) {
                               writeChanged(file, [](nlohmann::ordered_json &document) {
                                 for (auto &entry : document["model"]["vocab"]) {
                                   entry = 0;
                                 }
                                 for (auto &added : document["added_tokens"]) {
                                   added["id"] = 0;
                                 }
                               });
                             },
                             "its vocabulary *"},
        RefusedTokenizerCase{"CutBelowTheModelsIds", "tokenizer.json", cutAt(1000, true),
                             "its vocabulary has no token for 49256 of the 50256 text ids the "
                             "model may write (ids 0 to 50255, below <|endoftext|>), the first id "
                             "1000"},
        // Its special tokens gone too, the defaults are ids the vocabulary does not reach.
        RefusedTokenizerCase{"CutWithTheSpecialTokens", "tokenizer.json", cutAt(1000, false),
                             "its vocabulary has no token for 49257 of the 50257 text ids the "
                             "model may write (ids 0 to 50256, below <|endoftext|>), the first id "
                             "1000"},
        RefusedTokenizerCase{"UnknownTokenizerClass", "tokenizer_config.json",
                             [](const fs::path &file) {
                               auto documents = mqtest::speechTokenizerDocuments(
                                   mqtest::SpeechVocabulary::englishOnly);
                               documents.config["tokenizer_class"] = "ParrotTokenizer";
                               overwrite(file, documents.config.dump());
                             },
                             "its \"tokenizer_class\", \"ParrotTokenizer\", names no tokenizer "
                             "this program has"}),
    [](const testing::TestParamInfo<RefusedTokenizerCase> &info) { return info.param.name; });

// A whole vocabulary without some special tokens (here the timestamps, which older published
// tokenizers lack) still loads: those tokens take their usual ids.
TEST(TokenizerLoadingTest, AWholeVocabularyWithoutSomeSpecialTokensLoads) {
  mqtest::TempDir temp;
  const fs::path model = temp / "model";
  fs::create_directories(model);
  mqtest::writeSpeechTokenizer(model, mqtest::SpeechVocabulary::englishOnly);
  const auto documents = mqtest::speechTokenizerDocuments(mqtest::SpeechVocabulary::englishOnly, {},
                                                          -1, /*wholeText=*/true);
  overwrite(model / "tokenizer.json", documents.tokenizer.dump());
  const auto tokenizer =
      ModelUtilities::loadTokenizer(ModelVariant::baseEn, temp / "cache", {model}, false);
  EXPECT_EQ(tokenizer->specialTokens().timeTokenBegin, divuvovize::SpecialTokens{}.timeTokenBegin);
  EXPECT_EQ(tokenizer->specialTokens().specialTokenBegin, 50256);
}

} // namespace
