// The runner's networks against plain-loop references, and the decoder's cache protocol.

#include "platform/ml/LoadMLModel.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/kernels/Half.hpp"
#include "platform/ml/runner/models/AudioEncoderNetwork.hpp"
#include "tests/platform/ml/runner/ElementTypeCases.hpp"
#include "tests/platform/ml/runner/ReferenceNetworks.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace {

using namespace platform;
using platform::runner::ModelDimensions;
using platform::runner::SafeTensorsFile;
using platform::runner::TestModelOptions;

// Small enough for a sanitizer build, with every part of the networks exercised.
TestModelOptions smallOptions(SafeTensorsFile::ElementType weightType) {
  // Checks the runner's audio encoder and text decoder against plain-loop references, and the
  // decoder's key/value cache protocol as a caller drives it step by step. Small models are
  // written to temporary folders with a fixed seed and three alignment heads; the WeightTypes
  // tests run once for each element type that everyElementType provides. decodeThroughCache plays
  // the caller's part of the protocol and keeps every step's logits and alignment weights. Tests
  // compare these against references, against serial runs repeated from several threads, against
  // float32 and strided inputs, and check that malformed inputs raise featureType errors.
  TestModelOptions options;
  options.dimensions = TestModelOptions::smallDimensions();
  // The encoder reads 2 × audioContext mel frames, so this context also sets the mel input's
  // length below.
  options.dimensions.audioContext = 24;
  options.weightType = weightType;
  options.seed = 7;
  options.alignmentHeads = {{0, 1}, {1, 2}, {1, 3}};
  return options;
}

// Reports the first index where `actual` leaves `expected` by more than
// tolerance * max(1, |expected|).
template <class A, class E>
void expectClose(const A &actual, const E &expected, double tolerance, const std::string &what) {
  // ASSERT_EQ and FAIL inside this void helper return from the helper only; the calling test goes
  // on with its next check.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double e = static_cast<double>(expected[i]);
    const double a = static_cast<double>(actual[i]);
    // The tolerance is absolute for expected values up to 1 in magnitude and relative above: at
    // 1e-4, an expected 200 allows 0.02 and an expected 0.5 allows 1e-4.
    if (std::abs(a - e) > tolerance * std::max(1.0, std::abs(e))) {
      // FAIL returns at the first bad index, so a wrong output gives one message instead of one
      // per element.
      FAIL() << what << ": index " << i << " is " << a << ", expected " << e;
    }
  }
}

// A fixed seed makes each call give the same values within a build, so serial and threaded runs
// see the same inputs.
std::vector<float> randomValues(std::size_t count, float limit, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-limit, limit);
  std::vector<float> values(count);
  for (auto &v : values) {
    v = distribution(generator);
  }
  return values;
}

// Elements are written straight into the data pointer in order, so values must hold exactly count
// elements for this packed array.
MLMultiArray halfArray(const MLMultiArray::Shape &shape, const std::vector<float> &values) {
  MLMultiArray array(shape, MLMultiArrayDataType::float16);
  auto *elements = array.data<Float16>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    elements[i] = static_cast<Float16>(values[i]);
  }
  return array;
}

// value(i) reads by logical index, so arrays of any element type or stride come out in the same
// order.
std::vector<float> floatsOf(const MLMultiArray &array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  for (int i = 0; i < array.count(); ++i) {
    values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

class WeightTypes : public ::testing::TestWithParam<SafeTensorsFile::ElementType> {};

TEST_P(WeightTypes, EncoderMatchesPlainLoopReference) {
  mqtest::TempDir dir;
  const auto options = smallOptions(GetParam());
  const auto folder = runner::writeAudioEncoderModel(dir.path(), options);
  const SafeTensorsFile weights(folder / "weights.safetensors");
  // The network is built from the weights file directly, without loadMLModel, so the reference
  // compares against the computation alone.
  const runner::AudioEncoderNetwork network(options.dimensions, weights);
  const auto &d = options.dimensions;
  // The mel input holds melCount × 2 × audioContext values drawn from [-1.5, 1.5].
  const auto mel = randomValues(d.melCount * 2 * d.audioContext, 1.5f, 3);

  std::vector<float> scratch(network.scratchSize());
  const float *encoded = network.forward(mel.data(), scratch.data());
  // The encoder output holds audioContext × width values, the size the reference result is
  // compared against.
  const std::vector<float> actual(encoded, encoded + d.audioContext * d.width);
  expectClose(actual, mqtest::referenceEncoder(d, weights, mel), 1e-4, "encoder output");
}

// Drives the decoder model through the cache protocol the engine uses: float16 caches and
// padding mask, the update mask at the written slot, and this step's key/value columns copied
// into the caches afterwards.
struct ProtocolRun {
  std::vector<std::vector<float>> logits;
  std::vector<std::vector<float>> alignment;
};

ProtocolRun decodeThroughCache(const MLModel &model, const ModelDimensions &d,
                               const std::vector<std::int32_t> &tokens,
                               const MLMultiArray &encoderOutput) {
  // Each cache holds decoderLayers × width channels per slot, as in the shape [1, 128, 1, 224]
  // that the folder tests read for 2 layers of width 64.
  const int width = static_cast<int>(d.decoderLayers * d.width);
  const int length = static_cast<int>(d.cacheLength);
  MLMultiArray keyCache({1, width, 1, length}, MLMultiArrayDataType::float16, 0.0f);
  MLMultiArray valueCache({1, width, 1, length}, MLMultiArrayDataType::float16, 0.0f);
  MLMultiArray updateMask({1, length}, MLMultiArrayDataType::int32, std::int32_t{0});
  // Every slot starts masked with -10000; slot 0 is opened and flagged for update before the first
  // step.
  MLMultiArray paddingMask({1, length}, MLMultiArrayDataType::float16, -10000.0f);
  updateMask.setValue(0, 1);
  paddingMask.setValue(0, 0);
  MLMultiArray inputIds({1}, MLMultiArrayDataType::int32);
  MLMultiArray cacheLength({1}, MLMultiArrayDataType::int32);

  ProtocolRun run;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    inputIds.setValue(0, tokens[i]);
    // cache_length is the number of tokens already in the cache, i at step i.
    cacheLength.setValue(0, static_cast<double>(i));
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"input_ids", inputIds},
                                            {"cache_length", cacheLength},
                                            {"key_cache", keyCache},
                                            {"value_cache", valueCache},
                                            {"kv_cache_update_mask", updateMask},
                                            {"encoder_output_embeds", encoderOutput},
                                            {"decoder_key_padding_mask", paddingMask}});
    const auto output = model.prediction(input);
    run.logits.push_back(floatsOf(*output->featureValue("logits")->multiArrayValue()));
    // The alignment output exists only when the model was written with alignment heads.
    if (auto alignment = output->featureValue("alignment_heads_weights")) {
      run.alignment.push_back(floatsOf(*alignment->multiArrayValue()));
    }
    const auto keys = *output->featureValue("key_cache_updates")->multiArrayValue();
    const auto values = *output->featureValue("value_cache_updates")->multiArrayValue();
    EXPECT_EQ(keys.dataType(), MLMultiArrayDataType::float16);
    // The caches are packed [1, channels, 1, length], so channel c of slot i sits at c × length +
    // i: with a length of 224, channel 3 at step 5 is element 677.
    for (int channel = 0; channel < width; ++channel) {
      keyCache.data<Float16>()[channel * length + static_cast<int>(i)] =
          keys.data<Float16>()[channel];
      valueCache.data<Float16>()[channel * length + static_cast<int>(i)] =
          values.data<Float16>()[channel];
    }
    // Slot i + 1 is opened and flagged for the next step; the last step writes slot tokens.size(),
    // so tokens must number fewer than the cache length.
    paddingMask.setValue(static_cast<int>(i) + 1, 0);
    updateMask.setValue(static_cast<int>(i), 0);
    updateMask.setValue(static_cast<int>(i) + 1, 1);
  }
  return run;
}

TEST_P(WeightTypes, DecoderStepsThroughTheCacheMatchRecomputation) {
  mqtest::TempDir dir;
  const auto options = smallOptions(GetParam());
  const auto folder = runner::writeTextDecoderModel(dir.path(), options);
  const auto &d = options.dimensions;
  const auto model = loadMLModel(folder);
  const SafeTensorsFile weights(folder / "weights.safetensors");

  const auto encoderValues = randomValues(d.width * d.audioContext, 1.0f, 11);
  const auto encoder =
      halfArray({1, static_cast<int>(d.width), 1, static_cast<int>(d.audioContext)}, encoderValues);
  // The references get the encoder output as float16 holds it, the same values the model reads
  // from the array.
  const auto encoderRounded = floatsOf(encoder);
  const std::vector<std::int32_t> tokens = {50257, 50362, 440, 2068, 7586,
                                            21831, 18045, 625, 50256};

  const auto run = decodeThroughCache(*model, d, tokens, encoder);
  // With the cache and the cross-attention memory rounded as float16 holds them (whatever the
  // weights' type), the step path is the reference up to float32 arithmetic; against exact
  // recomputation it differs only by that float16 rounding.
  const auto exactCache = mqtest::referenceDecoder(d, options.alignmentHeads, weights, tokens,
                                                   encoderRounded, true, /*halfMemory=*/true);
  const auto noCache =
      mqtest::referenceDecoder(d, options.alignmentHeads, weights, tokens, encoderRounded, false);
  // All three alignment heads are written, so every step must return alignment weights.
  ASSERT_EQ(run.alignment.size(), tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    expectClose(run.logits[i], exactCache.logits[i], 1e-4, "logits vs half-cache reference");
    // The 2e-2 tolerance absorbs the float16 rounding of the cache that recomputation without a
    // cache does not have.
    expectClose(run.logits[i], noCache.logits[i], 2e-2, "logits vs recomputation");
    expectClose(run.alignment[i], exactCache.alignment[i], 1e-4, "alignment weights");
  }
}

TEST(AudioEncoderModel, ConcurrentWindowsGetTheSameEmbeddingsAsOneAtATime) {
  mqtest::TempDir dir;
  const auto options = smallOptions(SafeTensorsFile::ElementType::float16);
  const auto model = loadMLModel(runner::writeAudioEncoderModel(dir.path(), options));
  const auto &d = options.dimensions;
  const MLMultiArray::Shape shape = {1, static_cast<int>(d.melCount), 1,
                                     static_cast<int>(2 * d.audioContext)};
  auto encode = [&](const MLMultiArray &mel) {
    const auto out = model->prediction(MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"melspectrogram_features", mel}}));
    return floatsOf(*out->featureValue("encoder_output_embeds")->multiArrayValue());
  };
  std::vector<MLMultiArray> windows;
  std::vector<std::vector<float>> serial;
  // Each window gets its own seed, 40 to 43, and its serial result is kept before any thread
  // starts.
  for (unsigned w = 0; w < 4; ++w) {
    windows.push_back(
        halfArray(shape, randomValues(d.melCount * 2 * d.audioContext, 1.5f, 40 + w)));
    serial.push_back(encode(windows.back()));
  }
  std::vector<std::vector<float>> parallel(windows.size());
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    // parallel is sized beforehand and each thread writes only its own element, so the threads
    // share the model and nothing else they write.
    threads.emplace_back([&, w] { parallel[w] = encode(windows[w]); });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (std::size_t w = 0; w < windows.size(); ++w) {
    // The 1e-6 tolerance requires threaded runs to match serial ones almost exactly, not just to
    // come close.
    expectClose(parallel[w], serial[w], 1e-6, "window " + std::to_string(w));
  }
}

INSTANTIATE_TEST_SUITE_P(Runner, WeightTypes, mqtest::everyElementType(), mqtest::ByElementType());

TEST(TextDecoderModel, ConcurrentWindowsAndRefilledEncoderBuffersGetTheirOwnMemory) {
  mqtest::TempDir dir;
  const auto options = smallOptions(SafeTensorsFile::ElementType::float16);
  const auto model = loadMLModel(runner::writeTextDecoderModel(dir.path(), options));
  const auto &d = options.dimensions;
  const MLMultiArray::Shape shape = {1, static_cast<int>(d.width), 1,
                                     static_cast<int>(d.audioContext)};
  const std::vector<std::int32_t> tokens = {50257, 50362, 1374, 257, 1332};
  std::vector<MLMultiArray> encoders;
  std::vector<ProtocolRun> serial;
  for (unsigned window = 0; window < 4; ++window) {
    encoders.push_back(
        halfArray(shape, randomValues(d.width * d.audioContext, 1.0f, 100 + window)));
    // Each window's serial run is the baseline for both the threaded runs and the refill check
    // below.
    serial.push_back(decodeThroughCache(*model, d, tokens, encoders.back()));
  }

  std::vector<ProtocolRun> parallel(encoders.size());
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < encoders.size(); ++w) {
    threads.emplace_back(
        [&, w] { parallel[w] = decodeThroughCache(*model, d, tokens, encoders[w]); });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (std::size_t w = 0; w < encoders.size(); ++w) {
    SCOPED_TRACE("window " + std::to_string(w));
    ASSERT_EQ(parallel[w].logits.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      expectClose(parallel[w].logits[i], serial[w].logits[i], 1e-5, "logits");
    }
  }

  // The same array refilled with another window's output must not reuse the first memory.
  MLMultiArray reused = encoders[0].deepCopy();
  const auto first = decodeThroughCache(*model, d, tokens, reused);
  const auto other = floatsOf(encoders[1]);
  for (std::size_t i = 0; i < other.size(); ++i) {
    reused.data<Float16>()[i] = static_cast<Float16>(other[i]);
  }
  // The contents are flagged as changed after they are rewritten in place; the second run must
  // then match window 1's serial logits, not window 0's.
  reused.markContentsChanged();
  const auto second = decodeThroughCache(*model, d, tokens, reused);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    expectClose(first.logits[i], serial[0].logits[i], 1e-5, "first fill");
    expectClose(second.logits[i], serial[1].logits[i], 1e-5, "second fill");
  }
}

// Callers may hand the float features in float32 and any array with its own strides; the step
// must read the same values as from packed float16 arrays.
MLMultiArray asFloat32(const MLMultiArray &array) {
  // Copying through value and setValue converts each element to float32 by logical index.
  MLMultiArray copy(array.shape(), MLMultiArrayDataType::float32);
  for (int i = 0; i < array.count(); ++i) {
    copy.setValue(i, array.value(i));
  }
  return copy;
}

MLMultiArray padded(const MLMultiArray &array) {
  MLMultiArray::Shape strides(array.shape().size(), 1);
  // Each dimension's stride is twice the packed span below it; for shape [2, 3, 4] the strides
  // become [48, 8, 2], leaving a gap after every element and row. For rank 1 the unsigned
  // countdown runs no times.
  for (std::size_t d = strides.size() - 1; d-- > 0;) {
    strides[d] = strides[d + 1] * array.shape()[d + 1] * 2;
  }
  strides.back() = 2;
  MLMultiArray copy(array.shape(), array.dataType(), strides);
  for (int i = 0; i < array.count(); ++i) {
    copy.setValue(i, array.value(i));
  }
  return copy;
}

TEST(TextDecoderModel, AcceptsFloat32AndStridedInputs) {
  mqtest::TempDir dir;
  const auto options = smallOptions(SafeTensorsFile::ElementType::float16);
  const auto model = loadMLModel(runner::writeTextDecoderModel(dir.path(), options));
  const auto &d = options.dimensions;
  const int width = static_cast<int>(d.decoderLayers * d.width);
  const int length = static_cast<int>(d.cacheLength);
  const auto encoder =
      halfArray({1, static_cast<int>(d.width), 1, static_cast<int>(d.audioContext)},
                randomValues(d.width * d.audioContext, 1.0f, 21));
  // A cache state after three steps, with random contents in the written slots.
  MLMultiArray keys({1, width, 1, length}, MLMultiArrayDataType::float16, 0.0f);
  MLMultiArray values({1, width, 1, length}, MLMultiArrayDataType::float16, 0.0f);
  const auto fill = randomValues(static_cast<std::size_t>(width) * 3, 1.0f, 22);
  for (int c = 0; c < width; ++c) {
    for (int s = 0; s < 3; ++s) {
      keys.setValue({0, c, 0, s}, fill[static_cast<std::size_t>(c * 3 + s)]);
      values.setValue({0, c, 0, s}, -fill[static_cast<std::size_t>(c * 3 + s)]);
    }
  }
  MLMultiArray update({1, length}, MLMultiArrayDataType::int32, std::int32_t{0});
  MLMultiArray padding({1, length}, MLMultiArrayDataType::float16, -10000.0f);
  // This state matches three cached tokens: slot 3 is the one to write, and slots 0 to 3 are open
  // in the padding mask.
  update.setValue(3, 1);
  for (int s = 0; s <= 3; ++s) {
    padding.setValue(s, 0);
  }
  auto run = [&](const MLMultiArray &k, const MLMultiArray &v, const MLMultiArray &u,
                 const MLMultiArray &e, const MLMultiArray &p) {
    const auto out = model->prediction(MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"input_ids", MLMultiArray::from({440})},
                                            {"cache_length", MLMultiArray::from({3})},
                                            {"key_cache", k},
                                            {"value_cache", v},
                                            {"kv_cache_update_mask", u},
                                            {"encoder_output_embeds", e},
                                            {"decoder_key_padding_mask", p}}));
    return floatsOf(*out->featureValue("logits")->multiArrayValue());
  };
  const auto packed = run(keys, values, update, encoder, padding);
  // float32 copies hold the same values as the float16 originals, so the logits must agree to
  // 1e-6.
  expectClose(
      run(asFloat32(keys), asFloat32(values), update, asFloat32(encoder), asFloat32(padding)),
      packed, 1e-6, "float32 inputs");
  expectClose(run(padded(keys), padded(values), padded(update), padded(encoder), padded(padding)),
              packed, 1e-6, "strided inputs");
}

TEST(TextDecoderModel, RejectsInputsOutsideItsShapesWithClearErrors) {
  mqtest::TempDir dir;
  const auto options = smallOptions(SafeTensorsFile::ElementType::float16);
  const auto model = loadMLModel(runner::writeTextDecoderModel(dir.path(), options));
  const auto &d = options.dimensions;
  const int width = static_cast<int>(d.decoderLayers * d.width);
  const int length = static_cast<int>(d.cacheLength);
  // A fresh map is built on each call because every case changes its copy.
  auto valid = [&] {
    return std::map<std::string, MLMultiArray>{
        {"input_ids", MLMultiArray::from({50257})},
        {"cache_length", MLMultiArray::from({0})},
        {"key_cache", MLMultiArray({1, width, 1, length}, MLMultiArrayDataType::float16)},
        {"value_cache", MLMultiArray({1, width, 1, length}, MLMultiArrayDataType::float16)},
        {"kv_cache_update_mask", MLMultiArray({1, length}, MLMultiArrayDataType::int32)},
        {"encoder_output_embeds",
         MLMultiArray({1, static_cast<int>(d.width), 1, static_cast<int>(d.audioContext)},
                      MLMultiArrayDataType::float16)},
        {"decoder_key_padding_mask", MLMultiArray({1, length}, MLMultiArrayDataType::float16)}};
  };
  struct Case {
    std::string name;
    std::function<void(std::map<std::string, MLMultiArray> &)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing feature", [](auto &in) { in.erase("key_cache"); },
       "missing input feature key_cache"},
      {"wrong shape",
       [&](auto &in) {
         in["key_cache"] = MLMultiArray({1, width, 1, 8}, MLMultiArrayDataType::float16);
       },
       "key_cache has shape [1, 128, 1, 8], expected [1, 128, 1, 224]"},
      {"wrong type",
       [](auto &in) { in["input_ids"] = MLMultiArray({1}, MLMultiArrayDataType::float32); },
       "input_ids holds float32, expected int32"},
      {"token outside vocabulary", [](auto &in) { in["input_ids"] = MLMultiArray::from({51864}); },
       "token 51864 is outside the vocabulary of 51864"},
      {"position outside table", [](auto &in) { in["cache_length"] = MLMultiArray::from({448}); },
       "position 448 is outside the 448 learned positions"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto inputs = valid();
    c.change(inputs);
    try {
      model->prediction(MLDictionaryFeatureProvider(inputs));
      ADD_FAILURE() << "no error";
    } catch (const MLModelError &error) {
      // All of these rejections carry the featureType code, whatever the fault in the input.
      EXPECT_EQ(error.code(), MLModelError::Code::featureType);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  // The untouched inputs run.
  EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider(valid())));
}

} // namespace
