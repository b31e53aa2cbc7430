// An id that several vocabulary texts share decodes to the text the document gives last, in
// every process: the vocabulary maps hash their keys under a key each process draws, so an
// inverse built by walking them would pick a different text from run to run.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "DeduveCore/Support/KeyedHash.hpp"
#include "DeduveCore/Tokenizers/BPETokenizer.hpp"
#include "DeduveCore/Tokenizers/BertTokenizer.hpp"
#include "tests/DeduveCore/Tokenizers/TokenizerTestSupport.hpp"

namespace deduve {
namespace {

using mqtest::doc;

constexpr int kSharedIds = 300;
constexpr int kTextsPerId = 8;

// The vocabulary: text "t<k>_<id>" for each of kTextsPerId texts of each id, in a shuffled
// (seeded) document order, and for every id the text the document gives last.
struct SharedVocabulary {
  std::string json;
  std::vector<std::string> lastText = std::vector<std::string>(kSharedIds);
};

SharedVocabulary sharedVocabulary() {
  std::vector<std::pair<std::string, int>> entries;
  for (int id = 0; id < kSharedIds; ++id) {
    for (int k = 0; k < kTextsPerId; ++k)
      entries.emplace_back("t" + std::to_string(k) + "_" + std::to_string(id), id);
  }
  std::mt19937 random(53);
  std::shuffle(entries.begin(), entries.end(), random);
  SharedVocabulary vocabulary;
  vocabulary.json = "{";
  for (const auto &[text, id] : entries) {
    vocabulary.json +=
        (vocabulary.json.size() > 1 ? ", \"" : "\"") + text + "\": " + std::to_string(id);
    vocabulary.lastText[static_cast<std::size_t>(id)] = text;
  }
  vocabulary.json += "}";
  return vocabulary;
}

using ModelMaker = std::function<std::unique_ptr<TokenizingModel>(
    const std::string &vocabJson, const std::string &addedJson, const AddedTokens &added)>;

struct ModelKind {
  const char *name;
  ModelMaker make;
};

const ModelKind kModelKinds[] = {
    {"byte-pair",
     [](const std::string &vocab, const std::string &addedList, const AddedTokens &added) {
       return std::make_unique<BPETokenizer>(doc("{}"),
                                             doc(R"({"model": {"merges": [], "vocab": )" + vocab +
                                                 "}, \"added_tokens\": " + addedList + "}"),
                                             added);
     }},
    {"WordPiece",
     [](const std::string &vocab, const std::string &addedList, const AddedTokens &added) {
       return std::make_unique<BertTokenizer>(
           doc("{}"),
           doc(R"({"model": {"vocab": )" + vocab + "}, \"added_tokens\": " + addedList + "}"),
           added);
     }},
};

TEST(OrderedVocabulary, ASharedIdDecodesToTheTextTheDocumentGivesLast) {
  const SharedVocabulary vocabulary = sharedVocabulary();
  for (const auto &kind : kModelKinds) {
    SCOPED_TRACE(kind.name);
    const auto model = kind.make(vocabulary.json, "[]", {});
    for (int id = 0; id < kSharedIds; ++id) {
      ASSERT_EQ(model->convertIdToToken(id), vocabulary.lastText[static_cast<std::size_t>(id)])
          << id;
    }
  }
}

// Added tokens come after the vocabulary, in the order the document lists them; an added
// token that takes a vocabulary text away from its id leaves that id to its other texts.
TEST(OrderedVocabulary, AddedTokensComeAfterTheVocabularyInTheirListedOrder) {
  struct Case {
    const char *name;
    const char *vocab;
    const char *listed;
    AddedTokens added;
    std::vector<std::pair<TokenId, std::optional<std::string>>> expected;
  };
  const Case cases[] = {
      {"added text shares a vocabulary id", R"({"a": 1, "b": 1})", "[]", {{"c", 1}}, {{1, "c"}}},
      {"added text moves to another id",
       R"({"a": 1, "b": 1})",
       "[]",
       {{"b", 2}},
       {{1, "a"}, {2, "b"}}},
      {"added text taken from the only one of its id",
       R"({"a": 1, "b": 2})",
       "[]",
       {{"a", 2}},
       {{1, std::nullopt}, {2, "a"}}},
      {"listed order of added tokens",
       R"({"a": 1})",
       R"([{"id": 5, "content": "y"}, {"id": 5, "content": "x"}])",
       {{"x", 5}, {"y", 5}},
       {{5, "x"}}},
      {"unlisted added tokens after the listed ones, by text",
       R"({"a": 1})",
       R"([{"id": 5, "content": "z"}])",
       {{"z", 5}, {"n", 5}, {"m", 5}},
       {{5, "n"}}},
  };
  for (const auto &kind : kModelKinds) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const auto model = kind.make(c.vocab, c.listed, c.added);
      for (const auto &[id, text] : c.expected)
        EXPECT_EQ(model->convertIdToToken(id), text) << id;
    }
  }
}

// Run in a child process by the test below: prints the process's hash of a fixed text and a
// digest of every shared id's decoded text.
TEST(OrderedVocabulary, DISABLED_ReportsTheDecodedTextsOfThisProcess) {
  const SharedVocabulary vocabulary = sharedVocabulary();
  for (const auto &kind : kModelKinds) {
    const auto model = kind.make(vocabulary.json, "[]", {});
    std::string decoded;
    for (int id = 0; id < kSharedIds; ++id)
      decoded += model->convertIdToToken(id).value_or("-") + " ";
    std::printf("decoded %s %zu %s\n", kind.name, keyedHash("probe"), decoded.c_str());
  }
}

std::string runChild() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0)
    return {};
  const std::string command =
      std::string(self, static_cast<std::size_t>(length)) +
      " --gtest_also_run_disabled_tests"
      " --gtest_filter=OrderedVocabulary.DISABLED_ReportsTheDecodedTextsOfThisProcess"
      " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return {};
  std::string lines;
  char buffer[4096];
  std::string line;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      if (line.rfind("decoded ", 0) == 0)
        lines += line;
      line.clear();
    }
  }
  pclose(pipe);
  return lines;
}

// Each process draws its own hash key; the decoded texts must not depend on it.
TEST(OrderedVocabulary, EveryProcessDecodesASharedIdAlike) {
  std::set<std::string> probes;
  std::set<std::string> decodedTexts;
  for (int run = 0; run < 4; ++run) {
    const std::string lines = runChild();
    ASSERT_FALSE(lines.empty()) << "the child process reported nothing";
    // Line: "decoded <kind> <probe hash> <texts>".
    std::string texts;
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      const std::size_t kindEnd = line.find(' ', 8);
      const std::size_t probeEnd = line.find(' ', kindEnd + 1);
      probes.insert(line.substr(kindEnd + 1, probeEnd - kindEnd - 1));
      texts += line.substr(0, kindEnd) + line.substr(probeEnd) + "\n";
      at = end + 1;
    }
    decodedTexts.insert(texts);
  }
  EXPECT_GT(probes.size(), 1u) << "the children hashed under one key";
  EXPECT_EQ(decodedTexts.size(), 1u);
}

} // namespace
} // namespace deduve
