/*
 * Tests the text decoder in two parts. Without a model, decoder inputs built by hand in
 * smallInputs exercise prompt building in prefillDecoderInputs and the errors raised for a missing
 * model, a missing tokenizer or the wrong input type. With a scripted test model written into a
 * temporary folder, the tests check the sizes read from the model, the shapes and masks of
 * prepared inputs, single prediction steps, language detection, a full decodeText run and
 * unloading. PrefillTest and LoadedDecoderTest build their shared tokenizers or their one loaded
 * decoder once per suite and release them in TearDownTestSuite. The tests read that shared state
 * but never replace it.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DivuvovIze/Decoding/Decoder/TextDecoder.hpp"
#include "DivuvovIze/Decoding/Sampling/GreedyTokenSampler.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/Float16.hpp"
#include "tests/DivuvovIze/Decoding/SpeechTokenizerFixture.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

namespace divuvovize {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Ids = std::vector<int>;

// Hand-made decoder inputs with caches of `positions` positions; no model needed.
std::shared_ptr<DecodingInputs> smallInputs(int positions = 8) {
  // The padding mask starts at -10000 in every position. The prompt helper below expects
  // prefilling to set position 0 of this mask to 0 and position 0 of the update mask to 1.
  MLMultiArray update({1, positions}, MLMultiArrayDataType::int32);
  MLMultiArray padding({1, positions}, MLMultiArrayDataType::float16, Float16(-10000));
  // Each cache array ends in `positions`, and the alignment weights start with it. The caller
  // therefore sets the window size the prompt cut sees, as the cases with 8 and 3 positions do.
  return std::make_shared<DecodingInputs>(
      Ids{}, MLMultiArray({1}, MLMultiArrayDataType::int32),
      MLMultiArray({1}, MLMultiArrayDataType::int32),
      MLMultiArray({1, 4, 1, positions}, MLMultiArrayDataType::float16),
      MLMultiArray({1, 4, 1, positions}, MLMultiArrayDataType::float16),
      MLMultiArray({positions, 3}, MLMultiArrayDataType::float16), update, padding);
}

// Both the error case and the exact message must match. An exception of any other type escapes
// this helper, and gtest reports it as a failure of the calling test.
void expectWhisperError(const std::function<void()> &call, WhisperError::Case errorCase,
                        const std::string &message) {
  try {
    call();
    // FAIL returns only from this helper, so the checks that follow in the calling test still run.
    FAIL() << "no error, expected " << message;
  } catch (const WhisperError &error) {
    EXPECT_EQ(error.errorCase(), errorCase);
    EXPECT_EQ(error.message(), message);
  }
}

// Every size the decoder reports comes from a loaded model, so all of them are nullopt here. The
// multi-array form of predictLogits gives nullopt rather than throwing.
TEST(TextDecoder, WithoutAModelHasNoDimensionsAndPredictsNothing) {
  TextDecoder decoder;
  EXPECT_EQ(decoder.logitsSize(), std::nullopt);
  EXPECT_EQ(decoder.kvCacheEmbedDim(), std::nullopt);
  EXPECT_EQ(decoder.kvCacheMaxSequenceLength(), std::nullopt);
  EXPECT_EQ(decoder.windowSize(), std::nullopt);
  EXPECT_EQ(decoder.embedSize(), std::nullopt);
  EXPECT_FALSE(decoder.supportsWordTimestamps());
  const auto inputs = smallInputs();
  // Without a model the input shapes are never checked, so this encoder output only has to be a
  // well-formed array.
  const auto output = decoder.predictLogits(TextDecoderMLMultiArrayInputType(
      inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
      inputs->kvCacheUpdateMask(), MLMultiArray({1, 64, 1, 3}, MLMultiArrayDataType::float16),
      inputs->decoderKeyPaddingMask()));
  EXPECT_FALSE(output.has_value());
  // A default TextDecoderInputType is not the multi-array form, so the typed call throws instead
  // of returning nullopt.
  expectWhisperError([&] { decoder.predictLogits(TextDecoderInputType()); },
                     WhisperError::Case::transcriptionFailed,
                     "Input must be TextDecoderMLMultiArrayInputType");
  // The cache embed dimension is read from the model, so preparing inputs fails before any array
  // is built.
  expectWhisperError([&] { decoder.prepareDecoderInputs({1}); },
                     WhisperError::Case::prepareDecoderInputsFailed,
                     "Unable to determine kvCacheEmbedDim");
  GreedyTokenSampler sampler(0, 1, DecodingOptions{});
  expectWhisperError(
      [&] {
        decoder.detectLanguage(MLMultiArray({1}, MLMultiArrayDataType::float16), *inputs, sampler,
                               DecodingOptions{}, 0);
      },
      WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // The tokenizer is set only after the first detectLanguage call. This shows that detection
  // checks the tokenizer before it checks the model's logits size.
  decoder.setTokenizer(mqtest::makeSpeechTokenizer());
  expectWhisperError(
      [&] {
        decoder.detectLanguage(MLMultiArray({1}, MLMultiArrayDataType::float16), *inputs, sampler,
                               DecodingOptions{}, 0);
      },
      WhisperError::Case::modelsUnavailable, "Failed to read logits size from model");
}

// --- prompt building

class PrefillTest : public ::testing::Test {
protected:
  // Both tokenizers are built once for every prefill test. withoutTasks_ is the multilingual
  // vocabulary without "<|translate|>", which the translate fallback test relies on.
  static void SetUpTestSuite() {
    multilingual_ = mqtest::makeSpeechTokenizer();
    withoutTasks_ =
        mqtest::makeSpeechTokenizer(mqtest::SpeechVocabulary::multilingual, {"<|translate|>"});
  }
  static void TearDownTestSuite() {
    multilingual_.reset();
    withoutTasks_.reset();
  }

  // A fresh decoder is built on each call, using either the given tokenizer or the shared
  // multilingual one, and prefills an eight-position small input. The checks confirm that prefill
  // returns the same inputs object it was given, so it fills the prompt in place, and that it
  // opens position 0 in both masks.
  static Ids prompt(const std::optional<DecodingOptions> &options, bool multilingual = true,
                    std::shared_ptr<WhisperTokenizer> tokenizer = nullptr) {
    TextDecoder decoder;
    decoder.setTokenizer(tokenizer ? tokenizer : multilingual_);
    decoder.setIsModelMultilingual(multilingual);
    auto inputs = smallInputs();
    EXPECT_EQ(decoder.prefillDecoderInputs(inputs, options), inputs);
    EXPECT_EQ(inputs->kvCacheUpdateMask().value(0), 1.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask().value(0), 0.0);
    return inputs->initialPrompt();
  }

  // These pointers are defined as null at namespace scope below and are set only inside
  // SetUpTestSuite.
  static std::shared_ptr<WhisperTokenizerWrapper> multilingual_;
  static std::shared_ptr<WhisperTokenizerWrapper> withoutTasks_;
};
std::shared_ptr<WhisperTokenizerWrapper> PrefillTest::multilingual_;
std::shared_ptr<WhisperTokenizerWrapper> PrefillTest::withoutTasks_;

// These are the ids the expected prompts are built from, taken from the multilingual vocabulary of
// the shared tokenizer. kZero leads every prompt that keeps timestamps, and the prefix data below
// uses kZero + 3 as its timestamp.
constexpr int kSot = 50258, kEn = 50259, kFr = 50265, kTranslate = 50358, kTranscribe = 50359,
              kPrev = 50361, kNoTimestamps = 50363, kZero = 50364;

// Traced through the cases: with no options the prompt is only kSot. An English-only model skips
// the language and the task even when a language is given, and ends with kZero, or with
// kNoTimestamps when withoutTimestamps is set. A multilingual model adds a language and then a
// task. The language falls back to English when none is given, when the code is unknown, or when
// the vocabulary lacks it.
TEST_F(PrefillTest, PromptsFromOptions) {
  struct Case {
    const char *name;
    std::optional<DecodingOptions> options;
    bool multilingual;
    Ids expected;
  };
  const Case cases[] = {
      {"NoOptions", std::nullopt, true, {kSot}},
      {"EnglishModelHasNoLanguageOrTask",
       DecodingOptions({.language = "fr"}),
       false,
       {kSot, kZero}},
      {"WithoutTimestamps",
       DecodingOptions({.withoutTimestamps = true}),
       false,
       {kSot, kNoTimestamps}},
      {"LanguageAndTask",
       DecodingOptions({.language = "fr"}),
       true,
       {kSot, kFr, kTranscribe, kZero}},
      {"NoLanguageIsEnglish", DecodingOptions{}, true, {kSot, kEn, kTranscribe, kZero}},
      {"UnknownLanguageIsEnglish",
       DecodingOptions({.language = "xx"}),
       true,
       {kSot, kEn, kTranscribe, kZero}},
      {"LanguageTheVocabularyLacksIsEnglish",
       DecodingOptions({.language = "yue"}),
       true,
       {kSot, kEn, kTranscribe, kZero}},
      {"Translate",
       DecodingOptions({.task = DecodingTask::translate, .language = "fr"}),
       true,
       {kSot, kFr, kTranslate, kZero}},
  };
  // All the cases share one test, so SCOPED_TRACE puts the case name into each failure message.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt(c.options, c.multilingual), c.expected);
  }
}

// The tokenizer here has no translate token, so the task becomes kTranscribe. With no language
// set, the prompt also carries kEn.
TEST_F(PrefillTest, TranslateWithoutItsTokenFallsBackToTranscribe) {
  const auto options = DecodingOptions({.task = DecodingTask::translate});
  EXPECT_EQ(prompt(options, true, withoutTasks_), (Ids{kSot, kEn, kTranscribe, kZero}));
}

// `count` ids from `first` on, skipping those `skip` names.
Ids run(int first, int count, const std::function<bool(int)> &skip = nullptr) {
  // For example, run(1089, 111, previousSpecial) walks the ids 1089 to 1199 and skips 1100 and
  // 1150, which yields 109 ids.
  Ids ids;
  for (int id = first; id < first + count; ++id) {
    // A null skip keeps every id in the range.
    if (!skip || !skip(id)) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The parts are appended in the given order, which is how the expected prompts are put together
// from marker tokens and runs.
Ids joined(std::initializer_list<Ids> parts) {
  Ids all;
  for (const auto &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The prompt keeps at most the last 111 previous tokens and the prefix its last 112 (special
// tokens among them are dropped after the cut). When the window cannot hold them and still
// sample a token, only the overflow goes: the previous text's oldest tokens first (its marker
// with its last token), then the prefix's oldest; the cut is logged.
TEST_F(PrefillTest, TailsKeptWhenTheyFitAndOnlyTheOverflowCut) {
  // 200 previous tokens with a start-of-transcript every 50; 200 prefix tokens with a
  // timestamp every 20 from 100 on.
  Ids previous;
  // The last 111 of these 200 tokens are indices 89 to 199. kSot sits at indices 100 and 150 among
  // them, so 109 plain tokens stay after the special ones are dropped.
  for (int i = 0; i < 200; ++i) {
    previous.push_back(i % 50 == 0 ? kSot : 1000 + i);
  }
  Ids prefix;
  // The last 112 prefix tokens are indices 88 to 199. Timestamps sit at indices 100, 120, 140, 160
  // and 180 among them, which leaves 107 plain tokens.
  for (int i = 0; i < 200; ++i) {
    prefix.push_back(i >= 100 && i % 20 == 0 ? kZero + 3 : 2000 + i);
  }
  // Each lambda names a special token by the plain id its position would otherwise hold, so run()
  // can skip it and rebuild the expected tail.
  const auto previousSpecial = [](int id) { return id == 1100 || id == 1150; };
  const auto prefixSpecial = [](int id) { return id >= 2100 && id % 20 == 0; };
  // `positions` sets the window through smallInputs, and `log` is compared with the captured line
  // character for character.
  struct Case {
    const char *name;
    DecodingOptions options;
    bool multilingual;
    int positions;
    Ids expected;
    std::string log; // the cut's line; empty when nothing is cut
  };
  // Token counts behind the expected prompts: with sampleLength 20, the prompt keeps 1 + 7 + 2 +
  // 10 = 20 tokens, three fewer previous tokens than the 23 asked for. With 8 positions, the
  // prompt is kSot, kZero and the prefix's last 5 ids, 2195 to 2199, and the marker goes along
  // with all 109 previous tokens. With 3 positions, only the two task tokens remain.
  const Case cases[] = {
      {"short tails are kept whole",
       DecodingOptions({.promptTokens = run(1000, 10), .prefixTokens = run(2000, 10)}), false, 224,
       joined({{kPrev}, run(1000, 10), {kSot, kZero}, run(2000, 10)}), ""},
      {"a full previous tail fits beside the task tokens",
       DecodingOptions({.promptTokens = run(1000, 111)}), false, 224,
       joined({{kPrev}, run(1000, 111), {kSot, kZero}}), ""},
      // 2 + 1 + 109 + 107 = 219 of the 222 tokens a prompt may have: a window holds 223.
      {"both tails after their special tokens fit",
       DecodingOptions({.promptTokens = previous, .prefixTokens = prefix}), false, 224,
       joined({{kPrev},
               run(1089, 111, previousSpecial),
               {kSot, kZero},
               run(2088, 112, prefixSpecial)}),
       ""},
      {"a short prefix fits a short sample length",
       DecodingOptions({.sampleLength = 100, .prefixTokens = run(2000, 5)}), false, 224,
       joined({{kSot, kZero}, run(2000, 5)}), ""},
      // 1 + 111 + 4 + 112 = 228: six too many, taken from the previous text.
      {"multilingual prompt and prefix",
       DecodingOptions({.promptTokens = run(1000, 200), .prefixTokens = run(2000, 200)}), true, 224,
       joined({{kPrev}, run(1095, 105), {kSot, kEn, kTranscribe, kZero}, run(2088, 112)}),
       "Prompt cut to fit the window: dropped 6 of 111 previous tokens and 0 of 112 prefix "
       "tokens"},
      {"a short sample length cuts the previous text",
       DecodingOptions(
           {.sampleLength = 20, .promptTokens = run(1000, 10), .prefixTokens = run(2000, 10)}),
       false, 224, joined({{kPrev}, run(1003, 7), {kSot, kZero}, run(2000, 10)}),
       "Prompt cut to fit the window: dropped 3 of 10 previous tokens and 0 of 10 prefix tokens"},
      {"a small cache keeps the prefix's end",
       DecodingOptions({.promptTokens = previous, .prefixTokens = prefix}), false, 8,
       joined({{kSot, kZero}, run(2195, 5)}),
       "Prompt cut to fit the window: dropped 109 of 109 previous tokens and 102 of 107 prefix "
       "tokens"},
      {"no room beside the task tokens",
       DecodingOptions({.prefixTokens = run(2000, 5)}),
       false,
       3,
       {kSot, kZero},
       "Prompt cut to fit the window: dropped 0 of 0 previous tokens and 5 of 5 prefix tokens"},
  };
  // Every case gets a fresh decoder and a fresh log capture. Only lines that start with "Prompt
  // cut" are compared, so other log output has no effect on the result.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TextDecoder decoder;
    decoder.setTokenizer(multilingual_);
    decoder.setIsModelMultilingual(c.multilingual);
    auto inputs = smallInputs(c.positions);
    // The capture is taken at info level so that it records the cut's line, and it lasts for one
    // iteration only.
    mqtest::LogCapture log(deduve::Logging::LogLevel::info);
    decoder.prefillDecoderInputs(inputs, c.options);
    EXPECT_EQ(inputs->initialPrompt(), c.expected);
    EXPECT_EQ(log.startingWith("Prompt cut"),
              c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
  }
}

// The two calls show the order of the checks: the missing tokenizer is reported first, and only
// once a tokenizer is set does the downcast to DecodingInputs fail.
TEST_F(PrefillTest, RefusesMissingTokenizerAndForeignInputs) {
  // This type is a DecodingInputsType but not a DecodingInputs, and both of its arrays return the
  // same default-constructed array_.
  class OtherInputs : public DecodingInputsType {
  public:
    std::vector<int> &initialPrompt() override { return prompt_; }
    MLMultiArray &inputIds() override { return array_; }
    MLMultiArray &cacheLength() override { return array_; }
    void reset(int) override {}

  private:
    std::vector<int> prompt_;
    MLMultiArray array_;
  };
  TextDecoder decoder;
  const auto other = std::make_shared<OtherInputs>();
  expectWhisperError([&] { decoder.prefillDecoderInputs(other, std::nullopt); },
                     WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  decoder.setTokenizer(multilingual_);
  expectWhisperError([&] { decoder.prefillDecoderInputs(other, std::nullopt); },
                     WhisperError::Case::prepareDecoderInputsFailed,
                     "Unable to cast decoderInputs to DecodingInputs");
}

// --- a real decoder model

class LoadedDecoderTest : public ::testing::Test {
protected:
  // English vocabulary ids: "<|fr|>" is 50264, "<|de|>" 50260.
  static constexpr int kFrench = 50264;
  static constexpr int kGerman = 50260;

  // The folder and the decoder are heap-allocated so that they last across all tests in the suite.
  // TearDownTestSuite deletes the decoder first and then the folder that holds the model it
  // loaded.
  static void SetUpTestSuite() {
    folder_ = new mqtest::TempDir;
    platform::runner::TestModelOptions options;
    // Token 100 gets the highest logit of all, with French above German. Picking the language from
    // the whole vocabulary would therefore give token 100, not a language tag.
    options.scriptedLogits = {{kFrench, 12.0f}, {kGerman, 10.0f}, {100, 30.0f}};
    const auto model = platform::runner::writeTextDecoderModel(folder_->path(), options);
    decoder_ = new TextDecoder;
    decoder_->loadModel(model, platform::MLComputeUnits::cpuOnly, /*prewarmMode=*/false);
    decoder_->setTokenizer(mqtest::makeSpeechTokenizer(mqtest::SpeechVocabulary::englishOnly));
  }
  static void TearDownTestSuite() {
    delete decoder_;
    delete folder_;
  }

  // The 64 and 1500 match the embedSize and windowSize that the loaded model reports in the
  // dimensions test.
  static MLMultiArray encoderOutput() {
    return MLMultiArray({1, 64, 1, 1500}, MLMultiArrayDataType::float16, Float16(0.1f));
  }

  static mqtest::TempDir *folder_;
  static TextDecoder *decoder_;
};
mqtest::TempDir *LoadedDecoderTest::folder_ = nullptr;
TextDecoder *LoadedDecoderTest::decoder_ = nullptr;

// SetUpTestSuite changes only the scripted logits, so these sizes come from the default
// TestModelOptions. Word timestamps are supported here, unlike in the unload test, whose model has
// withAlignmentOutput turned off.
TEST_F(LoadedDecoderTest, DimensionsComeFromTheModel) {
  EXPECT_EQ(decoder_->logitsSize(), 51864);
  EXPECT_EQ(decoder_->kvCacheEmbedDim(), 128);
  EXPECT_EQ(decoder_->kvCacheMaxSequenceLength(), 224);
  EXPECT_EQ(decoder_->windowSize(), 1500);
  EXPECT_EQ(decoder_->embedSize(), 64);
  EXPECT_TRUE(decoder_->supportsWordTimestamps());
}

// The caches are sized as {1, kvCacheEmbedDim, 1, kvCacheMaxSequenceLength} and the alignment
// weights as {kvCacheMaxSequenceLength, windowSize}. Both masks open position 0 only, which the
// test checks at the first, second and last positions.
TEST_F(LoadedDecoderTest, PreparedInputsHaveTheModelsShapesAndStartMasks) {
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
  ASSERT_NE(inputs, nullptr);
  EXPECT_EQ(inputs->initialPrompt(), Ids{50257});
  EXPECT_EQ(inputs->keyCache().shape(), (MLMultiArray::Shape{1, 128, 1, 224}));
  EXPECT_EQ(inputs->valueCache().dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(inputs->alignmentWeights().shape(), (MLMultiArray::Shape{224, 1500}));
  EXPECT_EQ(inputs->kvCacheUpdateMask().dataType(), MLMultiArrayDataType::int32);
  for (int p : {0, 1, 223}) {
    EXPECT_EQ(inputs->kvCacheUpdateMask().value(p), p == 0 ? 1.0 : 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask().value(p), p == 0 ? 0.0 : -10000.0);
  }
}

// A step returns logits of shape {1, 1, logitsSize} as float32. The key cache output holds a
// single position, the update for this step, and the alignment weights hold windowSize values.
TEST_F(LoadedDecoderTest, OneStepYieldsLogitsAndThisPositionsCacheUpdates) {
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
  ASSERT_NE(inputs, nullptr);
  inputs->inputIds().setValue(0, 50257);
  const TextDecoderMLMultiArrayInputType step(
      inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
      inputs->kvCacheUpdateMask(), encoderOutput(), inputs->decoderKeyPaddingMask());
  const auto result = decoder_->predictLogits(step);
  ASSERT_TRUE(result.has_value());
  const auto &output = *result;
  ASSERT_TRUE(output.logits.has_value());
  EXPECT_EQ(output.logits->shape(), (MLMultiArray::Shape{1, 1, 51864}));
  EXPECT_EQ(output.logits->dataType(), MLMultiArrayDataType::float32);
  EXPECT_NEAR(output.logits->value({0, 0, kFrench}), 12.0, 0.1);
  ASSERT_TRUE(output.cache.has_value());
  EXPECT_EQ(output.cache->keyCache->shape(), (MLMultiArray::Shape{1, 128, 1, 1}));
  ASSERT_TRUE(output.cache->alignmentWeights.has_value());
  EXPECT_EQ(output.cache->alignmentWeights->count(), 1500);

  // Steps made with the same step buffers write into the same arrays: nothing new per step.
  std::unique_ptr<TextDecoderStepBuffers> buffers;
  const auto first = decoder_->predictLogitsReusing(step, buffers);
  const auto again = decoder_->predictLogitsReusing(step, buffers);
  ASSERT_TRUE(first.has_value() && again.has_value());
  EXPECT_EQ(again->logits->dataPointer(), first->logits->dataPointer());
  EXPECT_EQ(again->cache->keyCache->dataPointer(), first->cache->keyCache->dataPointer());
  EXPECT_NEAR(again->logits->value({0, 0, kFrench}), 12.0, 0.1);
}

// What a public call returns is the caller's: a later call, on another token and position,
// leaves the arrays it holds as they were, its own changes to them included. (The scripted
// model gives the same logits for every input; the cache updates follow the input.)
TEST_F(LoadedDecoderTest, ReturnedArraysStayAsTheCallerHoldsThem) {
  using Step = std::function<std::optional<TextDecoderMLMultiArrayOutputType>(
      const TextDecoderMLMultiArrayInputType &)>;
  // Both entry points run through the same loop. The seven-array form returns a pair, which is
  // wrapped into the output type so that both forms are checked in the same way.
  const std::pair<const char *, Step> forms[] = {
      {"typed", [](const auto &step) { return decoder_->predictLogits(step); }},
      {"seven arrays",
       [](const auto &step) -> std::optional<TextDecoderMLMultiArrayOutputType> {
         auto pair = decoder_->predictLogits(step.inputIds, step.cacheLength, step.keyCache,
                                             step.valueCache, step.kvCacheUpdateMask,
                                             step.encoderOutputEmbeds, step.decoderKeyPaddingMask);
         if (!pair) {
           return std::nullopt;
         }
         return TextDecoderMLMultiArrayOutputType(pair->first, pair->second);
       }},
  };
  // Each element is copied out as a double, so a comparison sees the contents as they were at the
  // time of the copy.
  const auto values = [](const MLMultiArray &array) {
    std::vector<double> all(static_cast<std::size_t>(array.count()));
    for (int i = 0; i < array.count(); ++i) {
      all[static_cast<std::size_t>(i)] = array.value(i);
    }
    return all;
  };
  for (const auto &[name, predict] : forms) {
    SCOPED_TRACE(name);
    const auto inputs =
        std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
    ASSERT_NE(inputs, nullptr);
    const TextDecoderMLMultiArrayInputType step(
        inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
        inputs->kvCacheUpdateMask(), encoderOutput(), inputs->decoderKeyPaddingMask());
    inputs->inputIds().setValue(0, 50257);
    auto held = predict(step);
    ASSERT_TRUE(held && held->logits && held->cache && held->cache->keyCache);
    // The token loop filters the logits in place.
    held->logits->setValue(0, -1234.5);
    const std::vector<double> logits = values(*held->logits);
    const std::vector<double> keys = values(*held->cache->keyCache);

    // The inputs move to position 1 as the token loop does: a new token, a cache length of 1, the
    // update mask moved from position 0 to 1, and padding position 1 opened.
    inputs->inputIds().setValue(0, 440);
    inputs->cacheLength().setValue(0, 1);
    inputs->kvCacheUpdateMask().setValue(0, 0);
    inputs->kvCacheUpdateMask().setValue(1, 1);
    inputs->decoderKeyPaddingMask().setValue(1, 0);
    const auto later = predict(step);
    ASSERT_TRUE(later && later->logits && later->cache && later->cache->keyCache);
    // The scripted logits ignore the input, so only a changed key cache shows that the second step
    // really ran on new input. Without this check, the held-keys comparison could pass trivially.
    ASSERT_NE(values(*later->cache->keyCache), keys) << "the second step should differ";
    EXPECT_EQ(values(*held->logits), logits);
    EXPECT_EQ(values(*held->cache->keyCache), keys);
  }
}

// The keyword form runs the same step on the seven arrays and hands back the logits and the
// step's cache updates as a pair; without a model it gives nothing.
TEST_F(LoadedDecoderTest, KeywordFormPredictsAsTheTypedForm) {
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
  ASSERT_NE(inputs, nullptr);
  inputs->inputIds().setValue(0, 50257);
  // One encoder array feeds both forms, so their inputs are identical.
  const MLMultiArray encoded = encoderOutput();
  const auto typed = decoder_->predictLogits(TextDecoderMLMultiArrayInputType(
      inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
      inputs->kvCacheUpdateMask(), encoded, inputs->decoderKeyPaddingMask()));
  ASSERT_TRUE(typed && typed->logits && typed->cache);
  // The typed logits are copied into a vector, so the comparison uses their values as they were
  // right after the typed call.
  const std::vector<float> typedLogits(typed->logits->data<float>(),
                                       typed->logits->data<float>() + typed->logits->count());

  const auto pair = decoder_->predictLogits(
      inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
      inputs->kvCacheUpdateMask(), encoded, inputs->decoderKeyPaddingMask());
  ASSERT_TRUE(pair.has_value());
  const auto &[logits, cache] = *pair;
  EXPECT_EQ(logits.shape(), (MLMultiArray::Shape{1, 1, 51864}));
  EXPECT_EQ(std::vector<float>(logits.data<float>(), logits.data<float>() + logits.count()),
            typedLogits);
  ASSERT_TRUE(cache.keyCache && cache.valueCache && cache.alignmentWeights);
  EXPECT_EQ(cache.keyCache->shape(), (MLMultiArray::Shape{1, 128, 1, 1}));
  EXPECT_EQ(cache.valueCache->shape(), (MLMultiArray::Shape{1, 128, 1, 1}));
  EXPECT_EQ(cache.alignmentWeights->count(), 1500);

  // A decoder without a model gives nullopt from the keyword form as well, just as it does from
  // the typed form in the first test.
  TextDecoder modelless;
  EXPECT_FALSE(modelless
                   .predictLogits(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                  inputs->valueCache(), inputs->kvCacheUpdateMask(), encoded,
                                  inputs->decoderKeyPaddingMask())
                   .has_value());
}

// The scripted model makes token 100 the most probable of all and French the most probable
// language: detection must pick among language tags only.
TEST_F(LoadedDecoderTest, DetectsTheLanguageTheModelFavours) {
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
  ASSERT_NE(inputs, nullptr);
  GreedyTokenSampler sampler(0, 50256, DecodingOptions{});
  const DecodingResult result =
      decoder_->detectLanguage(encoderOutput(), *inputs, sampler, DecodingOptions{}, 0);
  EXPECT_EQ(result.language, "fr");
  // Only the chosen language is reported. Its log-probability is about -0.127, since log1p(0.1353
  // + 0.0006) is 0.1275.
  ASSERT_EQ(result.languageProbs.size(), 1u);
  // French against German at 10 and 97 other tags near 0.
  EXPECT_NEAR(result.languageProbs.at("fr"), -std::log1p(std::exp(-2.0) + 97 * std::exp(-12.0)),
              0.05);
  EXPECT_TRUE(result.tokens.empty());
  EXPECT_TRUE(result.text.empty());
  ASSERT_TRUE(result.timings.has_value());
  EXPECT_GT(result.timings->decodingPredictions, 0.0);
  // Detection leaves the token and the cache length of the inputs as they were, so the same inputs
  // can go on to decoding.
  EXPECT_EQ(inputs->inputIds().value(0), 50257.0);
  EXPECT_EQ(inputs->cacheLength().value(0), 0.0);

  // The filter is built by the first detection, sized to the model's 51864 logits, and the second
  // detection returns the very same pointer.
  const auto filter = decoder_->languageLogitsFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->logitsDim(), 51864);
  decoder_->detectLanguage(encoderOutput(), *inputs, sampler, DecodingOptions{}, 0);
  EXPECT_EQ(decoder_->languageLogitsFilter(), filter) << "made once and reused";
}

// A default-constructed MLMultiArray is refused with prepareDecoderInputsFailed before any
// prediction runs.
TEST_F(LoadedDecoderTest, DetectionRefusesAMissingEncoderOutput) {
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder_->prepareDecoderInputs({50257}));
  ASSERT_NE(inputs, nullptr);
  GreedyTokenSampler sampler(0, 50256, DecodingOptions{});
  expectWhisperError(
      [&] { decoder_->detectLanguage(MLMultiArray(), *inputs, sampler, DecodingOptions{}, 0); },
      WhisperError::Case::prepareDecoderInputsFailed, "Input must be MLMultiArray");
}

// A multilingual model's window given 200 previous and 200 prefix tokens used to hold a
// prompt of 228 tokens in a window that holds 223, so it sampled nothing and its text was the
// prefix. Cut to 222 tokens it samples one. The model here favours token 100 at every step and
// never ends by itself.
TEST(TextDecoder, LongPromptAndPrefixLeaveAMultilingualWindowRoomToSample) {
  // The vocabulary size is raised to 51865 to fit the multilingual tokenizer. The prefilled prompt
  // adds up to 1 + 105 + 4 + 112 = 222 tokens.
  mqtest::TempDir folder;
  platform::runner::TestModelOptions modelOptions;
  modelOptions.dimensions.vocabularySize = 51865;
  modelOptions.scriptedLogits = {{100, 30.0f}};
  TextDecoder decoder;
  decoder.loadModel(platform::runner::writeTextDecoderModel(folder.path(), modelOptions),
                    platform::MLComputeUnits::cpuOnly, /*prewarmMode=*/false);
  decoder.setTokenizer(mqtest::makeSpeechTokenizer());
  decoder.setIsModelMultilingual(true);
  DecodingOptions options;
  options.withoutTimestamps = true;
  options.promptTokens = run(1000, 200);
  options.prefixTokens = run(2000, 200);
  // The prompt from prepareDecoderInputs is replaced by prefilling, and prefill returns the same
  // inputs for decodeText to use.
  const auto inputs = decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({kSot}), options);
  EXPECT_EQ(
      inputs->initialPrompt(),
      joined({{kPrev}, run(1095, 105), {kSot, kEn, kTranscribe, kNoTimestamps}, run(2088, 112)}));

  GreedyTokenSampler sampler(0, 50257, options);
  const DecodingResult result = decoder.decodeText(
      MLMultiArray({1, 64, 1, 1500}, MLMultiArrayDataType::float16, Float16(0.1f)), *inputs,
      sampler, options, nullptr);
  // From the start of transcript: the task tokens, the prefix, the one sampled token that
  // filled the window, and the end of text that closes it.
  EXPECT_EQ(result.tokens,
            joined({{kSot, kEn, kTranscribe, kNoTimestamps}, run(2088, 112), {100, 50257}}));
}

// The no-speech probability is that of the vocabulary's own no-speech token: "<|nospeech|>"
// (50362) in the multilingual vocabulary, "<|nocaptions|>" (50361) in the English one, where
// 50362 is "<|notimestamps|>"; a vocabulary with neither gives none. The scripted model gives
// the listed tokens a logit of 30 at every step, so a listed no-speech token is all but certain.
TEST(TextDecoder, NoSpeechProbabilityComesFromTheVocabularysNoSpeechToken) {
  // `omitted` drops tokens from the vocabulary, and `likely` lists the tokens the model scripts at
  // a logit of 30.
  struct Case {
    const char *name;
    mqtest::SpeechVocabulary vocabulary;
    std::set<std::string> omitted;
    std::vector<std::size_t> likely;
    float expected;
  };
  const Case cases[] = {
      {"multilingual <|nospeech|>", mqtest::SpeechVocabulary::multilingual, {}, {50362}, 1.0f},
      {"English <|nocaptions|>", mqtest::SpeechVocabulary::englishOnly, {}, {50361}, 1.0f},
      {"English <|notimestamps|> is not it",
       mqtest::SpeechVocabulary::englishOnly,
       {},
       {50362},
       0.0f},
      {"no no-speech token",
       mqtest::SpeechVocabulary::englishOnly,
       {"<|nocaptions|>"},
       {50361, 50362},
       0.0f},
  };
  // Each case builds its own folder, model and decoder. The vocabulary size is 51865 for the
  // multilingual vocabulary and 51864 for the English one, which matches the logits size the
  // English model reports above.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const bool multilingual = c.vocabulary == mqtest::SpeechVocabulary::multilingual;
    mqtest::TempDir folder;
    platform::runner::TestModelOptions modelOptions;
    modelOptions.dimensions.vocabularySize = multilingual ? 51865 : 51864;
    // A token at a logit of 30, against the rest near 0, has a softmax close to 1, which the 1e-4
    // tolerance counts as certain.
    for (const std::size_t token : c.likely) {
      modelOptions.scriptedLogits.push_back({token, 30.0f});
    }
    TextDecoder decoder;
    decoder.loadModel(platform::runner::writeTextDecoderModel(folder.path(), modelOptions),
                      platform::MLComputeUnits::cpuOnly, /*prewarmMode=*/false);
    const auto tokenizer = mqtest::makeSpeechTokenizer(c.vocabulary, c.omitted);
    decoder.setTokenizer(tokenizer);
    decoder.setIsModelMultilingual(multilingual);
    DecodingOptions options;
    options.withoutTimestamps = true;
    options.sampleLength = 4;
    const SpecialTokens &special = tokenizer->specialTokens();
    // The prompt starts from the tokenizer's own start-of-transcript token, so the same code
    // serves both vocabularies.
    const auto inputs = decoder.prefillDecoderInputs(
        decoder.prepareDecoderInputs({special.startOfTranscriptToken}), options);
    GreedyTokenSampler sampler(0, special.endToken, options);
    const DecodingResult result = decoder.decodeText(
        MLMultiArray({1, 64, 1, 1500}, MLMultiArrayDataType::float16, Float16(0.1f)), *inputs,
        sampler, options, nullptr);
    EXPECT_NEAR(result.noSpeechProb, c.expected, 1e-4f);
  }
}

// The model is written without alignment output, so word timestamps are not supported. Unloading
// clears the model and the language filter, while the tokenizer set before stays in place.
TEST(TextDecoder, UnloadDropsTheModelAndTheLanguageFilterButKeepsTheTokenizer) {
  mqtest::TempDir folder;
  platform::runner::TestModelOptions options;
  options.withAlignmentOutput = false;
  const auto model = platform::runner::writeTextDecoderModel(folder.path(), options);
  TextDecoder decoder;
  decoder.loadModel(model, platform::MLComputeUnits::cpuOnly, false);
  decoder.setTokenizer(mqtest::makeSpeechTokenizer(mqtest::SpeechVocabulary::englishOnly));
  EXPECT_FALSE(decoder.supportsWordTimestamps());
  const auto inputs = decoder.prepareDecoderInputs({50257});
  ASSERT_NE(inputs, nullptr);
  GreedyTokenSampler sampler(0, 50256, DecodingOptions{});
  // Detection runs here so that the language filter exists before unloading, which makes the null
  // check afterwards meaningful.
  decoder.detectLanguage(MLMultiArray({1, 64, 1, 1500}, MLMultiArrayDataType::float16), *inputs,
                         sampler, DecodingOptions{}, 0);
  EXPECT_NE(decoder.languageLogitsFilter(), nullptr);
  decoder.unloadModel();
  EXPECT_EQ(decoder.model(), nullptr);
  EXPECT_EQ(decoder.languageLogitsFilter(), nullptr);
  EXPECT_NE(decoder.tokenizer(), nullptr);
}

} // namespace
} // namespace divuvovize
