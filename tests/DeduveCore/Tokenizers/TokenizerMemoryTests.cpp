// A tokenizer holds about its file's size in memory, not a dozen times it: its vocabulary and
// the inverse share one store of the texts, and an added token of megabytes is kept once or
// twice, not once per table. Loaded from a model folder as an app loads one, on the watched
// allocator.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Tokenizers/AutoTokenizerWrapper.hpp"
#include "bench/support/AllocationCounter.hpp"
#include "tests/support/TempDir.hpp"

namespace deduve {
namespace {

constexpr std::size_t kDocumentBytes = 1'500'000;
// What the tokenizer may keep, and take at most while loading (the parsed document, whose
// strings are UTF-16, and the file's text are alive then), over the file's size.
constexpr double kKeptMultiple = 4;
constexpr double kPeakMultiple = 12;

// Six to eight letters from a seeded generator; repeats happen and keep the later id.
std::string shortText(std::uint64_t &state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  std::string text(6 + state % 3, 'a');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + (state >> (8 + 5 * i)) % 26);
  return text;
}

std::string manyShortEntries() {
  std::string vocab = R"({"[UNK]": 0, "<unk>": 1, "a": 2, "b": 3, "ab": 4)";
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t id = 5; vocab.size() < kDocumentBytes; ++id)
    vocab += ", \"" + shortText(state) + "\": " + std::to_string(id);
  return vocab + "}";
}

std::string bpeDocument(const std::string &vocab, const std::string &added) {
  return R"({"added_tokens": )" + added +
         R"(, "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false},)"
         R"( "decoder": {"type": "ByteLevel"}, "model": {"type": "BPE", "unk_token": "<unk>",)"
         R"( "merges": ["a b"], "vocab": )" +
         vocab + "}}";
}

struct Case {
  const char *name;
  std::string document;
  std::string config;
  std::string text;     // encoded after loading
  std::vector<int> ids; // what it gives
};

std::vector<Case> cases() {
  std::string longToken(kDocumentBytes, 'x');
  for (std::size_t i = 0; i < longToken.size(); i += 7)
    longToken[i] = static_cast<char>('a' + i % 26);
  const std::string bpeConfig = R"({"tokenizer_class": "PreTrainedTokenizer"})";
  return {
      {"byte-pair vocabulary of many short entries",
       bpeDocument(manyShortEntries(), "[]"),
       bpeConfig,
       "ab",
       {4}},
      {"WordPiece vocabulary of many short entries",
       R"({"model": {"type": "WordPiece", "vocab": )" + manyShortEntries() + "}}",
       R"({"tokenizer_class": "BertTokenizer"})",
       "ab",
       {4}},
      {"an added token of a megabyte",
       bpeDocument(R"({"<unk>": 1, "a": 2, "b": 3, "ab": 4})",
                   R"([{"id": 5, "content": ")" + longToken +
                       R"(", "special": true, "normalized": false}])"),
       bpeConfig,
       "ab" + longToken,
       {4, 5}},
  };
}

TEST(TokenizerMemory, ATokenizerKeepsAboutItsFilesSize) {
  const mqtest::TempDir dir;
  const HubApiWrapper hubApi(dir.path() / "unused");
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir.path() / c.name;
    std::filesystem::create_directories(folder);
    dir.write(std::string(c.name) + "/tokenizer.json", c.document);
    dir.write(std::string(c.name) + "/tokenizer_config.json", c.config);
    const auto fileBytes = static_cast<double>(c.document.size());
    std::optional<TokenizerWrapper> tokenizer;
    double peak = 0;
    double kept = 0;
    {
      const mqbench::AllocationWeight weight;
      tokenizer = AutoTokenizerWrapper::fromModelFolder(folder, hubApi, /*strict=*/true);
      peak = static_cast<double>(weight.peak());
      kept = static_cast<double>(weight.live());
    }
    EXPECT_LE(kept / fileBytes, kKeptMultiple) << "peak " << peak / fileBytes;
    EXPECT_LE(peak / fileBytes, kPeakMultiple) << "kept " << kept / fileBytes;
    std::vector<int> ids;
    for (const auto id : tokenizer->encode(c.text))
      ids.push_back(static_cast<int>(id));
    EXPECT_EQ(ids, c.ids);
  }
}

} // namespace
} // namespace deduve
