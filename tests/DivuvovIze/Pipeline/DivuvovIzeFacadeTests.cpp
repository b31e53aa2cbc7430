#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/CheckpointImport.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/importer/ImportMarker.hpp"
#include "platform/system/CancellationError.hpp"
#include "platform/system/CancellationScope.hpp"
#include "tests/DivuvovIze/Audio/AudioTestSupport.hpp"
#include "tests/DivuvovIze/Decoding/SpeechTokenizerFixture.hpp"
#include "tests/DivuvovIze/Pipeline/FacadeFixture.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using deduve::ModelState;
using divuvovize::DecodingOptions;
using divuvovize::DivuvovIze;
using divuvovize::DivuvovIzeConfig;
using divuvovize::TranscriptionState;
using divuvovize::WhisperError;
using mqtest::TempDir;
using platform::runner::TestModelOptions;
using namespace facadetest;

TEST_F(FacadeTest, LoadsFromTheFolderWithItsTokenizerAndReportsEveryState) {
  const fs::path folder = writeModelFolder(temp);
  DivuvovIze engine(configFor(folder));
  EXPECT_EQ(engine.modelState(), ModelState::unloaded);
  std::vector<std::pair<std::optional<ModelState>, ModelState>> states;
  engine.modelStateCallback = [&](std::optional<ModelState> from, ModelState to) {
    states.emplace_back(from, to);
  };
  engine.prewarmModels();
  engine.loadModels();
  EXPECT_EQ(states, (std::vector<std::pair<std::optional<ModelState>, ModelState>>{
                        {ModelState::unloaded, ModelState::prewarming},
                        {ModelState::prewarming, ModelState::prewarmed},
                        {ModelState::prewarmed, ModelState::loading},
                        {ModelState::loading, ModelState::loaded}}));
  ASSERT_NE(engine.tokenizer(), nullptr);
  EXPECT_EQ(engine.modelVariant(), divuvovize::ModelVariant::baseEn);
  EXPECT_FALSE(engine.textDecoder->isModelMultilingual());
  EXPECT_GT(engine.currentTimings().prewarmLoadTime, 0.0);
  EXPECT_GE(engine.currentTimings().modelLoading, engine.currentTimings().prewarmLoadTime);

  states.clear();
  engine.unloadModels();
  EXPECT_EQ(states.size(), 2u);
  EXPECT_NE(engine.tokenizer(), nullptr); // kept for the next load
}

TEST_F(FacadeTest, MissingFolderAndMissingModelFilesAreModelsUnavailable) {
  DivuvovIzeConfig noFolder;
  noFolder.tokenizerFolder = temp / "hub";
  DivuvovIze engine(noFolder);
  try {
    engine.loadModels();
    FAIL();
  } catch (const WhisperError &error) {
    EXPECT_EQ(std::string(error.what()), "Model folder is not set.");
  }
  EXPECT_EQ(engine.modelState(), ModelState::loading);

  fs::create_directories(temp / "empty");
  try {
    DivuvovIze fromEmpty(configFor(temp / "empty", /*load=*/std::nullopt));
    FAIL();
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(std::string(error.what()),
              "Model file not found at " + (temp / "empty/MelSpectrogram.mlmodelc").string());
  }
}

TEST_F(FacadeTest, TranscribesABufferThroughTheWholePipeline) {
  DivuvovIze engine(configFor(writeModelFolder(temp)));
  int segmentCalls = 0;
  const auto results =
      engine.transcribe(tone(2.0), shortOptions(), nullptr, [&](const auto &) { ++segmentCalls; });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(), kScriptedText);
  EXPECT_EQ(engine.modelState(), ModelState::loaded); // loaded on demand
  EXPECT_EQ(segmentCalls, 1);
}

// Chunked by voice activity, a buffer gives results of the shape the whole buffer gives: a
// rest at the end in which no window starts (within the padding or the window clip time) adds
// no empty result, and a clip that opens at or past the end of the audio still gives the one
// empty result.
TEST_F(FacadeTest, VoiceActivityChunksTranscribeTheEndAsTheWholeBufferDoes) {
  struct Case {
    const char *name;
    double seconds;
    float windowClipTime;
    std::vector<float> clipTimestamps;
  };
  const Case cases[] = {
      {"half a second past one window", 30.5, 1.0f, {}},
      {"rest within a two-second clip time", 31.5, 2.0f, {}},
      {"rest within a five-second clip time", 31.5, 5.0f, {}},
      {"longer rest within a five-second clip time", 33.0, 5.0f, {}},
      {"clip opening within the last second", 40.0, 1.0f, {39.0f}},
      {"clip opening at the end", 40.0, 1.0f, {40.0f}},
      {"clip opening past the end", 40.0, 1.0f, {50.0f}},
  };
  DivuvovIze engine(configFor(writeModelFolder(temp)));
  const auto check = [&engine](const Case &c) {
    const std::vector<float> speech = tone(c.seconds);
    DecodingOptions options = shortOptions();
    options.windowClipTime = c.windowClipTime;
    options.clipTimestamps = c.clipTimestamps;
    const auto whole = engine.transcribe(speech, options);
    DecodingOptions chunking = options;
    chunking.chunkingStrategy = divuvovize::ChunkingStrategy::vad;
    const auto chunked = engine.transcribe(speech, chunking);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(chunked.size(), 1u);
    EXPECT_EQ(chunked[0]->text(), whole[0]->text());
    const auto expected = whole[0]->segments();
    const auto segments = chunked[0]->segments();
    ASSERT_EQ(segments.size(), expected.size());
    if (c.clipTimestamps.empty()) {
      ASSERT_FALSE(segments.empty());
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].text, expected[i].text) << i;
      EXPECT_EQ(segments[i].seek, expected[i].seek) << i;
      EXPECT_FLOAT_EQ(segments[i].start, expected[i].start) << i;
      EXPECT_FLOAT_EQ(segments[i].end, expected[i].end) << i;
    }
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(FacadeTest, FileTranscriptionReportsItsPhases) {
  DivuvovIze engine(configFor(writeModelFolder(temp)));
  std::vector<TranscriptionState> phases;
  engine.transcriptionStateCallback = [&](TranscriptionState s) { phases.push_back(s); };
  try {
    engine.transcribe((temp / "missing.wav").string(), shortOptions());
    FAIL();
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
  }
  EXPECT_EQ(phases, std::vector<TranscriptionState>{TranscriptionState::convertingAudio});

  // Stereo at 44.1 kHz: loaded as 16 kHz mono first.
  audiotest::writeFile(temp / "take.wav", {.sampleRate = 44100, .channelCount = 2}, 66150,
                       audiotest::sine(440, 44100, 0.3));
  phases.clear();
  const auto results = engine.transcribe((temp / "take.wav").string(), shortOptions());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(), kScriptedText);
  EXPECT_EQ(phases, (std::vector<TranscriptionState>{TranscriptionState::convertingAudio,
                                                     TranscriptionState::transcribing,
                                                     TranscriptionState::finished}));
}

TEST_F(FacadeTest, BatchesKeepInputOrder) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  DecodingOptions options = shortOptions();
  options.concurrentWorkerCount = 2;
  std::vector<std::vector<float>> buffers = {tone(2.0), tone(1.5), tone(3.0)};
  const auto outcomes = engine.transcribeWithResults(buffers, options);
  ASSERT_EQ(outcomes.size(), 3u);
  // The texts are alike; each result's audio length tells which buffer it came from.
  const std::vector<double> seconds = {2.0, 1.5, 3.0};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto *results = std::get_if<DivuvovIze::Results>(&outcomes[i]);
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0]->text(), kScriptedText);
    EXPECT_DOUBLE_EQ((*results)[0]->timings().inputAudioSeconds, seconds[i]) << i;
  }
}

TEST_F(FacadeTest, ACheckpointFolderIsImportedOnceAndLoaded) {
  const fs::path folder = writeModelFolder(temp, "checkpoint", /*checkpoint=*/true);
  DivuvovIze engine(configFor(folder, /*load=*/true));
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_TRUE(fs::exists(temp / "checkpoint.imported/TextDecoder.mlmodelc/model.json"));
  const auto results = engine.transcribe(tone(2.0), shortOptions());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(), kScriptedText);
}

// A checkpoint whose folder beside it cannot be written (here its name would be too long, which
// no privilege overcomes) names both folders and says how to import it elsewhere.
TEST_F(FacadeTest, ACheckpointThatCannotBeImportedBesideItSaysHowToImportItElsewhere) {
  const fs::path folder = writeModelFolder(temp, std::string(248, 'c'), /*checkpoint=*/true);
  try {
    DivuvovIze engine(configFor(folder, /*load=*/true));
    ADD_FAILURE() << "loaded";
  } catch (const platform::MLModelError &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot import the checkpoint " + folder.string() + " into " + folder.string() +
                  ".imported beside it (File name too long); import it into a folder that can "
                  "be written with: import-checkpoint " +
                  folder.string() + " DST, and give DST as the model folder");
  }
}

// What a re-import killed while it swaps the files leaves: in the import of `checkpoint` (made
// here), another checkpoint's encoder beside the first one's decoder, under the marker of a
// replacement under way. Returns the import folder.
fs::path mixImportedModels(const TempDir &temp, const fs::path &checkpoint) {
  const fs::path imported = temp / "checkpoint.imported";
  { DivuvovIze first(configFor(checkpoint, /*load=*/true)); }
  TestModelOptions other;
  other.seed = 7;
  platform::runner::writeCheckpoint(temp / "other", other);
  platform::importCheckpoint(temp / "other", temp / "other.imported");
  fs::remove_all(imported / "AudioEncoder.mlmodelc");
  fs::rename(temp / "other.imported/AudioEncoder.mlmodelc", imported / "AudioEncoder.mlmodelc");
  const auto marker = platform::runner::importer::readMarker(imported);
  if (!marker) {
    ADD_FAILURE() << "the first import left no marker";
    return imported;
  }
  platform::runner::importer::writeMarker(imported, "", marker->wrote);
  return imported;
}

// A re-import killed while it swaps the files leaves the new checkpoint's encoder beside the old
// one's decoder, under the marker of a replacement under way. Loaded from the import folder it
// would run and write nonsense: it is refused with a word to import again. Loaded through the
// checkpoint, it is imported again and loads whole.
TEST_F(FacadeTest, AnImportCutShortIsRefusedUntilImportedAgain) {
  const fs::path checkpoint = writeModelFolder(temp, "checkpoint", /*checkpoint=*/true);
  const fs::path imported = mixImportedModels(temp, checkpoint);

  try {
    DivuvovIze engine(configFor(imported, /*load=*/true));
    FAIL() << "loaded a folder whose import was cut short";
  } catch (const WhisperError &error) {
    EXPECT_EQ(std::string(error.what()),
              imported.string() +
                  ": holds an import that was cut short, so its models may come from two "
                  "checkpoints; import the checkpoint again");
  }

  DivuvovIze again(configFor(checkpoint, /*load=*/true));
  EXPECT_EQ(again.transcribe(tone(2.0), shortOptions()).at(0)->text(), kScriptedText);
  DivuvovIze whole(configFor(imported, /*load=*/true));
  EXPECT_EQ(whole.transcribe(tone(2.0), shortOptions()).at(0)->text(), kScriptedText);
}

// A marker that is there but is no marker an import finished: what a power cut, a copy or a
// hand leaves of the marker of a replacement under way.
struct DamagedMarker {
  const char *name;
  std::function<void(const fs::path &marker, const std::string &unfinished)> write;
};
void PrintTo(const DamagedMarker &c, std::ostream *out) { *out << c.name; }

class DamagedMarkerTest : public FacadeTest, public testing::WithParamInterface<DamagedMarker> {};

// The import folder holds one checkpoint's encoder beside another's decoder, as a replacement cut
// short leaves it, under a damaged marker. Loaded from the import folder it is refused with what
// is wrong; loaded through the checkpoint the importer, too, refuses to take it for its own.
TEST_P(DamagedMarkerTest, MakesAMixedFolderRefusedAsTheImporterRefusesIt) {
  const fs::path checkpoint = writeModelFolder(temp, "checkpoint", /*checkpoint=*/true);
  const fs::path imported = mixImportedModels(temp, checkpoint);
  const fs::path file = imported / ".checkpoint-import";
  const std::string unfinished = TempDir::read(file);
  fs::remove(file);
  GetParam().write(file, unfinished);

  try {
    DivuvovIze engine(configFor(imported, /*load=*/true));
    FAIL() << "loaded a folder whose import marker is damaged";
  } catch (const WhisperError &error) {
    EXPECT_EQ(std::string(error.what()),
              file.string() +
                  ": is not the marker of a finished import, so the models beside it may come "
                  "from two checkpoints; remove " +
                  imported.string() + " and import the checkpoint again");
  }
  try {
    DivuvovIze engine(configFor(checkpoint, /*load=*/true));
    FAIL() << "took a folder whose import marker is damaged for an import";
  } catch (const platform::MLModelError &error) {
    EXPECT_NE(std::string(error.what())
                  .find(imported.string() + ": exists and is not an earlier "
                                            "import"),
              std::string::npos)
        << error.what();
  }
}

void writeText(const fs::path &file, const std::string &text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string withCrLf(const std::string &text) {
  std::string result;
  for (const char c : text) {
    result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    Markers, DamagedMarkerTest,
    testing::Values(DamagedMarker{"Empty",
                                  [](const fs::path &f, const std::string &) { writeText(f, ""); }},
                    DamagedMarker{"CutShort",
                                  [](const fs::path &f, const std::string &text) {
                                    writeText(f, text.substr(0, text.size() / 2));
                                  }},
                    DamagedMarker{"WithAnExtraLine",
                                  [](const fs::path &f, const std::string &text) {
                                    writeText(f, text + "left by hand\n");
                                  }},
                    DamagedMarker{"WithCrLfEnds",
                                  [](const fs::path &f, const std::string &text) {
                                    writeText(f, withCrLf(text));
                                  }},
                    DamagedMarker{"AFolder", [](const fs::path &f,
                                                const std::string &) { fs::create_directory(f); }},
                    DamagedMarker{"AFifo",
                                  [](const fs::path &f, const std::string &) {
                                    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
                                  }},
                    DamagedMarker{"ALinkToAFinishedMarker",
                                  [](const fs::path &f, const std::string &) {
                                    fs::create_symlink(f.parent_path().parent_path() /
                                                           "other.imported/.checkpoint-import",
                                                       f);
                                  }},
                    DamagedMarker{"ADanglingLink",
                                  [](const fs::path &f, const std::string &) {
                                    fs::create_symlink("nowhere", f);
                                  }}),
    [](const testing::TestParamInfo<DamagedMarker> &info) { return info.param.name; });

TEST_F(FacadeTest, LanguageDetectionNeedsAMultilingualModel) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  try {
    engine.detectLangauge(tone(1.0));
    FAIL();
  } catch (const WhisperError &error) {
    EXPECT_EQ(std::string(error.what()), "Language detection not supported for this model");
  }
}

// A multilingual model (51865 logits) with the small multilingual tokenizer beside it. Its
// decoder favours " Hello" above every language and French above German: detection must choose
// among language tags only.
constexpr std::size_t kFrench = 50265;     // "<|fr|>" in the multilingual vocabulary
constexpr std::size_t kGerman = 50261;     // "<|de|>"
constexpr std::size_t kFixtureHello = 260; // " Hello" in the fixture tokenizer

TEST_F(FacadeTest, DetectsTheLanguageAMultilingualModelFavours) {
  TestModelOptions options;
  options.dimensions.vocabularySize = 51865;
  options.scriptedLogits = {{kFixtureHello, 40.0f}, {kFrench, 30.0f}, {kGerman, 28.0f}};
  const fs::path folder = temp / "multilingual";
  platform::runner::writeTestModels(folder, options);
  mqtest::writeSpeechTokenizer(folder, mqtest::SpeechVocabulary::multilingual);
  DivuvovIze engine(configFor(folder, /*load=*/true));
  ASSERT_TRUE(engine.textDecoder->isModelMultilingual());
  EXPECT_EQ(engine.modelVariant(), divuvovize::ModelVariant::base);

  const auto [language, probabilities] = engine.detectLangauge(tone(1.0));
  EXPECT_EQ(language, "fr");
  ASSERT_EQ(probabilities.count("fr"), 1u);
  // French against German two below and the other 97 tags near 0.
  EXPECT_NEAR(probabilities.at("fr"), -std::log1p(std::exp(-2.0)), 0.05);

  // As the language a transcription without one detects and decodes in.
  DecodingOptions transcription = shortOptions();
  transcription.language.reset();
  transcription.detectLanguage = true;
  const auto results = engine.transcribe(tone(2.0), transcription);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->language(), "fr");
}

// A long transcription whose decoder never ends a window is cancelled from its own progress
// callback: the very next decoder step sees the cancelled token, so no further step runs.
TEST_F(FacadeTest, CancellingStopsTheTranscriptionAtTheNextDecoderStep) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  DecodingOptions options = shortOptions();
  options.sampleLength = 224;
  options.compressionRatioThreshold.reset();
  const auto progressBefore = engine.progress();

  platform::CancellationToken token;
  const platform::CancellationScope scope(token);
  int steps = 0;
  const divuvovize::TranscriptionCallback callback =
      [&](const divuvovize::TranscriptionProgress &) -> std::optional<bool> {
    if (++steps == 5) {
      token.cancel();
    }
    return std::nullopt;
  };
  int segmentCalls = 0;
  EXPECT_THROW(
      engine.transcribe(tone(45.0), options, callback, [&](const auto &) { ++segmentCalls; }),
      platform::CancellationError);
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(segmentCalls, 0);
  EXPECT_NE(engine.progress(), progressBefore) << "a cancelled transcription starts a new count";
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
}

// A repository holding a published checkpoint (not the runner's model folders) is downloaded
// from the hub, imported beside the download on load and transcribed.
TEST_F(FacadeTest, ACheckpointServedByTheHubIsDownloadedImportedAndTranscribed) {
  const fs::path checkpoint = writeModelFolder(temp, "checkpoint", /*checkpoint=*/true);
  mqtest::TestHub hub(temp / "hub-root");
  const std::string repo = "owner/speech-checkpoints";
  const std::string variant = "openai_whisper-base.en";
  for (const auto &entry : fs::directory_iterator(checkpoint)) {
    hub.addFile("models", repo, variant + "/" + entry.path().filename().string(),
                TempDir::read(entry.path()));
  }
  hub.addFile("models", repo, "openai_whisper-tiny/config.json", "{}");

  DivuvovIzeConfig config;
  config.model = variant;
  config.modelRepo = repo;
  config.modelEndpoint = hub.baseUrl();
  config.downloadBase = temp / "cache";
  config.tokenizerFolder = temp / "tokenizers";
  config.download = true;
  config.load = true;
  DivuvovIze engine(config);
  const fs::path downloaded = temp / "cache/models" / repo / variant;
  EXPECT_EQ(engine.modelFolder, downloaded);
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_TRUE(fs::exists(downloaded / "model.safetensors"));
  EXPECT_FALSE(fs::exists(temp / "cache/models" / repo / "openai_whisper-tiny"));
  EXPECT_TRUE(
      fs::exists(fs::path(downloaded.string() + ".imported") / "TextDecoder.mlmodelc/model.json"));
  const auto results = engine.transcribe(tone(2.0), shortOptions());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(), kScriptedText);
}

} // namespace
