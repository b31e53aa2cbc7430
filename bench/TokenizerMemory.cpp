// Memory a tokenizer takes while it loads and after, as multiples of its tokenizer.json's size,
// for three files: the speech tokenizer of the test fixtures (about 1.5 MB), one whose single
// added token is 25 MB long, and one whose vocabulary holds millions of short entries (about
// 60 MB). Loaded from a model folder as an app loads one. Counters: "peak x" the most bytes
// held at once during the load, "kept x" the bytes still held by the loaded tokenizer, both
// over the file's size, and the load's wall time. Goal: both at most 4x for the two large files.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "DeduveCore/Hub/HubApiWrapper.hpp"
#include "DeduveCore/Tokenizers/AutoTokenizerWrapper.hpp"
#include "bench/support/AllocationCounter.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kGoalMultiple = 4;

const char *kConfig = R"({"tokenizer_class": "PreTrainedTokenizer", "unk_token": "<unk>"})";

// A BPE document whose model holds `vocab` (JSON object text) and whose added tokens are
// `added` (JSON array text).
std::string bpeDocument(const std::string &vocab, const std::string &added) {
  return R"({"version": "1.0", "added_tokens": )" + added +
         R"(, "normalizer": null, "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false,)"
         R"( "trim_offsets": true, "use_regex": true}, "post_processor": null,)"
         R"( "decoder": {"type": "ByteLevel"}, "model": {"type": "BPE", "unk_token": "<unk>",)"
         R"( "merges": ["a b", "ab c"], "vocab": )" +
         vocab + "}}";
}

// One added token of 25 MB of letters next to a small vocabulary.
std::string longAddedTokenDocument() {
  std::string token(25'000'000, 'x');
  for (std::size_t i = 0; i < token.size(); i += 7) {
    token[i] = static_cast<char>('a' + i % 26);
  }
  return bpeDocument(R"({"<unk>": 0, "a": 1, "b": 2, "c": 3, "ab": 4, "abc": 5})",
                     R"([{"id": 6, "content": ")" + token +
                         R"(", "single_word": false, "lstrip": false, "rstrip": false,)"
                         R"( "normalized": false, "special": true}])");
}

// About 3.3 million entries of 6 to 8 letters, about 60 MB.
std::string largeVocabularyDocument() {
  std::string vocab = R"({"<unk>": 0)";
  vocab.reserve(64'000'000);
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t id = 1; vocab.size() < 60'000'000; ++id) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::string text(6 + state % 3, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char>('a' + (state >> (8 + 5 * i)) % 26);
    }
    vocab += ", \"" + text + "\": " + std::to_string(id);
  }
  vocab += "}";
  return bpeDocument(vocab, "[]");
}

fs::path makeFolder(const std::string &name, const std::string &document) {
  const fs::path folder =
      fs::temp_directory_path() / ("mq-tokenizer-memory-" + std::to_string(::getpid())) / name;
  fs::create_directories(folder);
  std::ofstream(folder / "tokenizer.json", std::ios::binary) << document;
  std::ofstream(folder / "tokenizer_config.json") << kConfig;
  return folder;
}

void measure(benchmark::State &state, const fs::path &folder) {
  const deduve::HubApiWrapper hubApi(folder / "unused-hub");
  const double fileBytes = static_cast<double>(fs::file_size(folder / "tokenizer.json"));
  double peak = 0;
  double kept = 0;
  for (auto _ : state) {
    std::optional<deduve::TokenizerWrapper> tokenizer;
    {
      const mqbench::AllocationWeight weight;
      tokenizer = deduve::AutoTokenizerWrapper::fromModelFolder(folder, hubApi, true);
      peak = static_cast<double>(weight.peak());
      kept = static_cast<double>(weight.live());
    }
    state.PauseTiming();
    tokenizer.reset();
    state.ResumeTiming();
  }
  state.counters["file MB"] = fileBytes / 1e6;
  state.counters["peak x"] = peak / fileBytes;
  state.counters["kept x"] = kept / fileBytes;
  state.counters["goal x"] = kGoalMultiple;
}

void BM_SpeechTokenizerMemory(benchmark::State &state) {
  measure(state, fs::path(MQ_SOURCE_DIR) / "tests/fixtures/tokenizers/speech-en");
}
BENCHMARK(BM_SpeechTokenizerMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LongAddedTokenMemory(benchmark::State &state) {
  static const fs::path folder = makeFolder("long-added-token", longAddedTokenDocument());
  measure(state, folder);
}
BENCHMARK(BM_LongAddedTokenMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LargeVocabularyMemory(benchmark::State &state) {
  static const fs::path folder = makeFolder("large-vocabulary", largeVocabularyDocument());
  measure(state, folder);
}
BENCHMARK(BM_LargeVocabularyMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / ("mq-tokenizer-memory-" + std::to_string(::getpid())),
                 ignored);
  return 0;
}
