// The facade's list operations (batches of buffers, lists of files) and the checks of its
// single-buffer and detection roads that need a model of their own.

#include "DivuvovIze/Pipeline/DivuvovIze.hpp"

#include "DivuvovIze/Decoding/Encoder/AudioEncoding.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizerWrapper.hpp"
#include "DivuvovIze/Models/ModelUtilities.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "tests/DivuvovIze/Audio/AudioTestSupport.hpp"
#include "tests/DivuvovIze/Pipeline/FacadeFixture.hpp"
#include "tests/support/RefusingPort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

using divuvovize::DivuvovIze;
using divuvovize::TranscriptionState;
using divuvovize::WhisperError;
using namespace facadetest;

// Returns "(success)" when the outcome holds results; otherwise it rethrows the stored exception
// and returns its what(). An exception not derived from std::exception would escape the catch.
std::string failureText(const DivuvovIze::Outcome &outcome) {
  const auto *error = std::get_if<std::exception_ptr>(&outcome);
  if (error == nullptr) {
    return "(success)";
  }
  try {
    std::rethrow_exception(*error);
  } catch (const std::exception &e) {
    return e.what();
  }
}

// Records a test failure, with the error text, when the outcome is a failure. It then returns a
// static empty Results, so callers can still call size() on the reference after this function
// returns.
const DivuvovIze::Results &resultsOf(const DivuvovIze::Outcome &outcome) {
  static const DivuvovIze::Results none;
  const auto *results = std::get_if<DivuvovIze::Results>(&outcome);
  EXPECT_NE(results, nullptr) << failureText(outcome);
  return results ? *results : none;
}

TEST_F(FacadeTest, MismatchedCountsGiveOneFailureAndTranscribeNothing) {
  // The model folder does not exist, so only a check made before any loading can produce the
  // expected messages.
  DivuvovIze engine(configFor(temp / "no-model"));
  const std::vector<std::vector<float>> buffers(3, tone(0.5));
  struct Case {
    std::vector<std::optional<DecodingOptions>> options;
    std::optional<std::vector<int>> offsets;
    std::string text;
  };
  // Three buffers against two options, then three options against two offsets. Each mismatch must
  // give a single outcome rather than one per buffer.
  const std::vector<Case> cases = {
      {{shortOptions(), shortOptions()},
       std::nullopt,
       "The number of audio arrays and decoding options must be balanced."},
      {{shortOptions(), shortOptions(), shortOptions()},
       std::vector<int>{0, 1},
       "The number of audio arrays and seek offset indexes must be balanced."},
  };
  for (const auto &c : cases) {
    const auto outcomes = engine.transcribeWithOptions(buffers, c.options, c.offsets);
    ASSERT_EQ(outcomes.size(), 1u) << c.text;
    EXPECT_EQ(failureText(outcomes[0]), c.text);
  }
  EXPECT_EQ(engine.modelState(), deduve::ModelState::unloaded) << "nothing was transcribed";
}

TEST_F(FacadeTest, BatchItemsReportTheirPositionAndTheirOwnOffsets) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  std::mutex mutex;
  std::set<int> windowIds;
  std::multiset<int> seeks;
  // With two concurrent workers these callbacks may run on different threads, so both collections
  // are guarded by the one mutex.
  engine.segmentDiscoveryCallback = [&](const std::vector<divuvovize::TranscriptionSegment> &s) {
    std::lock_guard lock(mutex);
    for (const auto &segment : s) {
      seeks.insert(segment.seek);
    }
  };
  const divuvovize::TranscriptionCallback callback =
      [&](const divuvovize::TranscriptionProgress &progress) -> std::optional<bool> {
    std::lock_guard lock(mutex);
    windowIds.insert(progress.windowId);
    return std::nullopt;
  };
  DecodingOptions options = shortOptions();
  options.concurrentWorkerCount = 2;
  const std::vector<double> seconds = {1.5, 2.0, 2.5, 3.0, 3.5};
  std::vector<std::vector<float>> buffers;
  for (double s : seconds) {
    buffers.push_back(tone(s));
  }
  // Each item's offset should appear as the seek of its own segment. The expected multiset holds
  // each offset once, one segment per item.
  const std::vector<int> offsets = {100, 200, 300, 400, 500};
  const auto outcomes = engine.transcribeWithOptions(
      buffers, std::vector<std::optional<DecodingOptions>>(5, options), offsets, callback);
  ASSERT_EQ(outcomes.size(), 5u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto &results = resultsOf(outcomes[i]);
    ASSERT_EQ(results.size(), 1u);
    // Each buffer has a distinct length, so inputAudioSeconds shows which buffer a result came
    // from. For example, index 0 must report 1.5 s even though two workers run.
    EXPECT_DOUBLE_EQ(results[0]->timings().inputAudioSeconds, seconds[i]) << i;
  }
  // The window IDs reported to progress are the items' positions in the batch.
  EXPECT_EQ(windowIds, (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(seeks, (std::multiset<int>{100, 200, 300, 400, 500}));
}

// Every item goes through the single-buffer operation, so an item that asks for voice-activity
// chunking is chunked as it would be alone; and many items at once share the one progress.
TEST_F(FacadeTest, ABatchItemIsTranscribedAsItWouldBeAlone) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  DecodingOptions options = shortOptions();
  options.chunkingStrategy = divuvovize::ChunkingStrategy::vad;
  std::vector<float> speech = tone(40.0);
  // At 16000 samples per second this silences samples 392000 to 408000, that is 24.5 s to 25.5 s.
  // The silence gives voice-activity chunking a point to split at, so the buffer alone gives two
  // results.
  std::fill(speech.begin() + 24 * 16000 + 8000, speech.begin() + 25 * 16000 + 8000, 0.0f);
  const auto alone = engine.transcribe(speech, options);
  ASSERT_EQ(alone.size(), 2u);

  const auto outcomes = engine.transcribeWithResults({speech}, options);
  ASSERT_EQ(outcomes.size(), 1u);
  const auto &batched = resultsOf(outcomes[0]);
  ASSERT_EQ(batched.size(), 2u);
  // Matching seek times show that the batch path chunks the buffer as the single-buffer path does.
  EXPECT_EQ(batched[1]->seekTime(), alone[1]->seekTime());

  const auto many =
      engine.transcribeWithResults(std::vector<std::vector<float>>(32, tone(0.5)), shortOptions());
  ASSERT_EQ(many.size(), 32u);
  for (const auto &outcome : many) {
    EXPECT_EQ(resultsOf(outcome).size(), 1u);
  }
  // Checks only that the progress, after 32 items have shared it, reports a non-negative total.
  EXPECT_GE(engine.progress()->totalUnitCount(), 0);
}

TEST_F(FacadeTest, AFileListReportsItsPhasesOnceAndKeepsEveryPath) {
  DivuvovIze engine(configFor(writeModelFolder(temp), /*load=*/true));
  std::vector<TranscriptionState> phases;
  engine.transcriptionStateCallback = [&](TranscriptionState s) { phases.push_back(s); };
  // Writes one second of 440 Hz audio, as 16 kHz mono, for a.wav and c.wav. b.wav is never
  // written, so the middle path fails to load.
  for (const char *name : {"a.wav", "c.wav"}) {
    audiotest::writeFile(temp / name, {.sampleRate = 16000, .channelCount = 1}, 16000,
                         audiotest::sine(440, 16000, 0.3));
  }
  const std::vector<std::string> paths = {(temp / "a.wav").string(), (temp / "b.wav").string(),
                                          (temp / "c.wav").string()};
  audiotest::LogCapture logs;
  const auto outcomes = engine.transcribeWithResults(paths, shortOptions());
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(resultsOf(outcomes[0]).size(), 1u);
  // The failure for the missing file names that file.
  EXPECT_NE(failureText(outcomes[1]).find("b.wav"), std::string::npos);
  EXPECT_EQ(resultsOf(outcomes[2]).size(), 1u);
  // The phases are reported once for the whole list, not once per file.
  EXPECT_EQ(phases, (std::vector<TranscriptionState>{TranscriptionState::convertingAudio,
                                                     TranscriptionState::transcribing,
                                                     TranscriptionState::finished}));
  EXPECT_EQ(logs.startingWith("Total Audio Loading and Converting Time: ").size(), 1u);
  EXPECT_GT(engine.currentTimings().audioLoading, 0.0);

  // This overload returns an optional per path: the missing file gives an empty value rather than
  // an exception.
  const auto answers = engine.transcribe(paths, shortOptions());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].has_value());
  EXPECT_FALSE(answers[1].has_value());
  const auto buffers = engine.transcribe(std::vector<std::vector<float>>{tone(1.0)});
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(buffers[0].has_value());
}

// Stand-ins that answer with no array, as a failed stage would.
class EmptyFeatures : public divuvovize::FeatureExtracting {
public:
  std::optional<int> melCount() const override { return 80; }
  std::optional<int> windowSamples() const override { return std::nullopt; }
  // Returns a default-constructed output, which detection must report as "Mel output is nil".
  divuvovize::FeatureExtractorOutputType
  logMelSpectrogram(const divuvovize::AudioProcessorOutputType &) override {
    return {};
  }
};
// Claims an embedding size of 384 but returns an empty encoder output, which detection must report
// as "Encoder output is nil".
class EmptyEncoder : public divuvovize::AudioEncoding {
public:
  std::optional<int> embedSize() const override { return 384; }
  divuvovize::AudioEncoderOutputType
  encodeFeatures(const divuvovize::FeatureExtractorOutputType &) override {
    return {};
  }
};

TEST_F(FacadeTest, DetectionRefusesAMissingMelOrEncoderOutput) {
  TestModelOptions model;
  // A vocabulary of 51865 makes the model multilingual, so detection goes on to run the mel and
  // encoder stages. An English-only model is refused before those stages run.
  model.dimensions.vocabularySize = 51865;
  const fs::path folder = temp / "multilingual";
  platform::runner::writeTestModels(folder, model);
  mqtest::writeSpeechTokenizer(folder, mqtest::SpeechVocabulary::multilingual);
  struct Case {
    bool emptyMel;
    std::string text;
  };
  // Each case replaces only one stage; the other comes from the model folder.
  for (const Case &c : {Case{true, "Mel output is nil"}, Case{false, "Encoder output is nil"}}) {
    DivuvovIzeConfig config = configFor(folder);
    if (c.emptyMel) {
      config.featureExtractor = std::make_shared<EmptyFeatures>();
    } else {
      config.audioEncoder = std::make_shared<EmptyEncoder>();
    }
    DivuvovIze engine(config);
    try {
      engine.detectLangauge(tone(1.0));
      // Reached only if detection returned normally.
      ADD_FAILURE() << "detected";
    } catch (const WhisperError &error) {
      EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
      EXPECT_EQ(error.message(), c.text);
    }
  }
}

// The message of a tokenizer download from `endpoint` (as HF_ENDPOINT) that fails, with nothing
// found locally; "" (and a failure) when the load succeeds.
std::string tokenizerDownloadFailure(const std::filesystem::path &hubFolder,
                                     const std::filesystem::path &elsewhere,
                                     const std::string &endpoint) {
  // The third argument 1 overwrites any existing value. The variable is process-wide, so it is
  // removed before returning.
  setenv("HF_ENDPOINT", endpoint.c_str(), 1);
  std::string message;
  try {
    // Neither the hub folder nor `elsewhere` holds a tokenizer, so the loader must try the
    // endpoint.
    divuvovize::ModelUtilities::loadTokenizer(divuvovize::ModelVariant::baseEn, hubFolder,
                                              {elsewhere}, false);
    ADD_FAILURE() << "loaded";
  } catch (const WhisperError &error) {
    message = error.message();
  }
  unsetenv("HF_ENDPOINT");
  return message;
}

TEST_F(FacadeTest, TheTokenizerLoaderSearchesLocallyThenNamesTheHubItTried) {
  const fs::path folder = writeModelFolder(temp);
  // The candidates are tried in order: `elsewhere` has no tokenizer, so `folder`, which has one,
  // is chosen. The wrapper then reports that folder.
  const auto tokenizer = divuvovize::ModelUtilities::loadTokenizer(
      divuvovize::ModelVariant::baseEn, temp / "hub", {temp / "elsewhere", folder}, false);
  const auto *wrapper = dynamic_cast<divuvovize::WhisperTokenizerWrapper *>(tokenizer.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->tokenizerFolder(), folder);

  const mqtest::RefusingPort hub;
  const std::string message = tokenizerDownloadFailure(temp / "hub", temp / "elsewhere", hub.url());
  // rfind(prefix, 0) == 0 is a starts-with test. The message must name the repository for baseEn
  // and the endpoint that was tried.
  EXPECT_EQ(message.rfind(
                "Cannot download the tokenizer openai/whisper-base.en from " + hub.url() + ": ", 0),
            0u)
      << message;
}

TEST_F(FacadeTest, ATokenizerDownloadFailureQuotesOnlyAnExcerptOfTheHub) {
  const mqtest::RefusingPort hub;
  // The endpoint is the hub URL followed by 200000 'h' characters. The message must still begin
  // with it yet stay under 4000 characters, so only an excerpt is quoted; substr keeps the failure
  // output short.
  const std::string message = tokenizerDownloadFailure(temp / "hub", temp / "elsewhere",
                                                       hub.url() + "/" + std::string(200000, 'h'));
  EXPECT_EQ(message.rfind("Cannot download the tokenizer openai/whisper-base.en from " + hub.url() +
                              "/hhh",
                          0),
            0u)
      << message.substr(0, 200);
  EXPECT_LT(message.size(), 4000u);
}

TEST_F(FacadeTest, AFolderWithATrailingSlashIsImportedBesideItOnce) {
  const fs::path folder = writeModelFolder(temp, "checkpoint", /*checkpoint=*/true);
  DivuvovIzeConfig config = configFor(folder, /*load=*/true);
  // Appending ".imported" to "checkpoint/" would give "checkpoint/.imported", inside the folder.
  // The checks below require "checkpoint.imported" beside it, with modelFolder stored without the
  // slash.
  config.modelFolder = folder.string() + "/";
  DivuvovIze engine(config);
  EXPECT_EQ(engine.modelState(), deduve::ModelState::loaded);
  EXPECT_EQ(engine.modelFolder, folder);
  EXPECT_TRUE(fs::exists(temp / "checkpoint.imported/TextDecoder.mlmodelc/model.json"));
  EXPECT_FALSE(fs::exists(folder / ".imported"));
}

} // namespace
