// The log-mel front end: silence, a pure tone, and a direct-DFT reference, over whole windows and
// over short signals of other shapes.

#include "platform/ml/LoadMLModel.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/runner/importer/MelFilterbank.hpp"
#include "platform/ml/runner/models/MelSpectrogramNetwork.hpp"
#include "platform/ml/runner/ops/LogMel.hpp"
#include "tests/support/CaseName.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace platform;
using platform::runner::TestModelOptions;

// 480000 samples at the 16 kHz rate the tone tests use; 3000 frames is 480000 divided by the hop
// of 160 that the direct transform below steps by.
constexpr int kSamples = 480000;
constexpr int kFrames = 3000;

// Copies `audio` into a float32 input of exactly kSamples elements, so `audio` must not be longer
// than kSamples. It runs one prediction and returns the "melspectrogram_features" output,
// dereferenced without checks.
MLMultiArray melOf(const MLModel &model, const std::vector<float> &audio) {
  MLMultiArray samples({kSamples}, MLMultiArrayDataType::float32);
  std::copy(audio.begin(), audio.end(), samples.data<float>());
  const auto out = model.prediction(
      MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", samples}}));
  return *out->featureValue("melspectrogram_features")->multiArrayValue();
}

// Centre frequency of mel filter j on Slaney's scale, computed here independently of the writer.
double filterCentreHertz(int j, int melCount) {
  // Below mel 15 (1000 Hz) each mel is 200/3 Hz; above it each mel multiplies frequency by
  // exp(ln(6.4)/27). topMel is the mel of 8000 Hz, about 15 + 2.079/0.0687 ≈ 45.26. The melCount +
  // 2 band edges are evenly spaced from 0 to topMel, so filter j centres at (j + 1)/(melCount + 1)
  // of it. With 80 filters, j = 26 gives mel ≈ 15.09, about 1006 Hz.
  const double linearStep = 200.0 / 3.0;
  const double logStep = std::log(6.4) / 27.0;
  const double topMel = 15.0 + std::log(8000.0 / 1000.0) / logStep;
  const double mel = topMel * (j + 1) / (melCount + 1);
  return mel < 15.0 ? mel * linearStep : 1000.0 * std::exp(logStep * (mel - 15.0));
}

class MelCounts : public ::testing::TestWithParam<int> {};

// Zero audio floors every energy at 1e-10, so log10 gives -10 and (−10 + 4)/4 = −1.5. The
// max-minus-8 floor (−18) lies below that and changes nothing.
TEST_P(MelCounts, SilenceIsMinusOneAndAHalfEverywhere) {
  mqtest::TempDir dir;
  TestModelOptions options;
  options.dimensions.melCount = static_cast<std::size_t>(GetParam());
  const auto model = loadMLModel(runner::writeMelSpectrogramModel(dir.path(), options));
  const auto mel = melOf(*model, std::vector<float>(kSamples, 0.0f));
  ASSERT_EQ(mel.shape(), (MLMultiArray::Shape{1, GetParam(), 1, kFrames}));
  const Float16 *values = mel.data<Float16>();
  for (int i = 0; i < mel.count(); ++i) {
    ASSERT_EQ(static_cast<float>(values[i]), -1.5f) << "element " << i;
  }
}

TEST_P(MelCounts, OneKilohertzTonePeaksInTheFilterCentredNearest) {
  mqtest::TempDir dir;
  TestModelOptions options;
  const int melCount = GetParam();
  options.dimensions.melCount = static_cast<std::size_t>(melCount);
  const auto model = loadMLModel(runner::writeMelSpectrogramModel(dir.path(), options));
  const std::vector<float> audio = mqtest::sineSamples(1000.0, 16000.0, kSamples);
  const auto mel = melOf(*model, audio);
  // Finds the filter whose computed centre is nearest 1000 Hz; the strict comparison keeps the
  // lower index on a tie.
  int expected = 0;
  for (int j = 1; j < melCount; ++j) {
    if (std::abs(filterCentreHertz(j, melCount) - 1000.0) <
        std::abs(filterCentreHertz(expected, melCount) - 1000.0)) {
      expected = j;
    }
  }
  // One frame beside each end and one in the middle. The peak search also uses a strict
  // comparison, so equal values resolve to the lower filter, as the expected index does.
  for (int frame : {1, 1500, kFrames - 2}) {
    int peak = 0;
    for (int m = 1; m < melCount; ++m) {
      if (mel.value({0, m, 0, frame}) > mel.value({0, peak, 0, frame})) {
        peak = m;
      }
    }
    EXPECT_EQ(peak, expected) << "frame " << frame;
    // The scaled maximum of a stationary tone is (max + 4) / 4 wherever the tone is whole.
    EXPECT_NEAR(mel.value({0, peak, 0, frame}), mel.value({0, peak, 0, 1500}), 1e-2);
  }
}

// Runs both parameterised tests with 80 and with 128 mel filters.
INSTANTIATE_TEST_SUITE_P(Runner, MelCounts, ::testing::Values(80, 128), mqtest::ByNumber());

// Float32 audio is read where it lies; other float types are converted first. Both must give the
// same features for the same values.
TEST(MelSpectrogramModel, AudioOfEveryFloatTypeGivesTheSameFeatures) {
  mqtest::TempDir dir;
  const auto model = loadMLModel(runner::writeMelSpectrogramModel(dir.path(), TestModelOptions{}));
  std::vector<float> audio = mqtest::sineSamples(440.0, 16000.0, kSamples, 0.3);
  // Rounding each sample through Float16 makes the float16, float32 and float64 inputs hold
  // identical values, so any difference in features comes from conversion.
  for (float &sample : audio) {
    // Values float16 holds exactly, so every type carries the same samples.
    sample = static_cast<float>(static_cast<Float16>(sample));
  }
  const auto expected = melOf(*model, audio);
  // Each other input type must reproduce the float32 features element for element, compared after
  // widening the float16 outputs.
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
    MLMultiArray samples({kSamples}, type);
    for (int i = 0; i < kSamples; ++i) {
      samples.setValue(i, audio[static_cast<std::size_t>(i)]);
    }
    const auto out = model->prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", samples}}));
    const auto mel = *out->featureValue("melspectrogram_features")->multiArrayValue();
    ASSERT_EQ(mel.count(), expected.count());
    for (int i = 0; i < mel.count(); ++i) {
      ASSERT_EQ(static_cast<float>(mel.data<Float16>()[i]),
                static_cast<float>(expected.data<Float16>()[i]))
          << "element " << i;
    }
  }
}

// Direct transform in double precision over a few frames, including both reflected edges.
TEST(MelSpectrogramNetwork, MatchesDirectTransformOfNoise) {
  mqtest::TempDir dir;
  TestModelOptions options;
  const auto folder = runner::writeMelSpectrogramModel(dir.path(), options);
  // Builds the network straight from the weights the writer produced, bypassing model loading. The
  // filterbank is 80 × 201, and 201 is 400/2 + 1 bins.
  const runner::SafeTensorsFile weights(folder / "weights.safetensors");
  const runner::MelSpectrogramNetwork network(options.dimensions, weights);
  const auto filters = weights.readFloats("mel_filters", {80, 201});

  std::mt19937 generator(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> audio(kSamples);
  for (auto &sample : audio) {
    sample = noise(generator);
  }
  // The output is mel-major: the value for mel m and frame t sits at m × kFrames + t.
  std::vector<float> scratch(network.scratchSize());
  std::vector<float> out(80 * kFrames);
  network.run(audio.data(), scratch.data(), out.data());

  // White noise keeps every value far above the max-minus-8 floor, so frames are independent.
  auto reflected = [&](long i) {
    // Frame t is centred on sample t × 160, so its window starts 200 (half of 400) earlier.
    // Indices reflect about the first and last samples without repeating them: −3 maps to 3, and
    // kSamples maps to kSamples − 2.
    i -= 200;
    if (i < 0) {
      i = -i;
    }
    if (i >= kSamples) {
      i = 2 * (kSamples - 1) - i;
    }
    return static_cast<double>(audio[static_cast<std::size_t>(i)]);
  };
  // Frames 0, 1, 2998 and 2999 reach past an end and exercise the reflection; 777 lies wholly
  // inside the signal.
  for (int frame : {0, 1, 777, 2998, 2999}) {
    std::vector<double> power(201);
    for (int k = 0; k < 201; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 400; ++n) {
        // A periodic Hann window, dividing by 400 rather than 399.
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 400.0);
        const double x = window * reflected(static_cast<long>(frame) * 160 + n);
        re += x * std::cos(2 * std::numbers::pi * k * n / 400.0);
        im -= x * std::sin(2 * std::numbers::pi * k * n / 400.0);
      }
      power[k] = re * re + im * im;
    }
    for (int m = 0; m < 80; ++m) {
      double energy = 0;
      for (int k = 0; k < 201; ++k) {
        energy += filters[static_cast<std::size_t>(m * 201 + k)] * power[k];
      }
      // The 1e-10 floor, then the (x + 4)/4 scaling. The max-minus-8 floor is left out because
      // noise never reaches it.
      const double expected = (std::log10(std::max(energy, 1e-10)) + 4.0) / 4.0;
      ASSERT_NEAR(out[static_cast<std::size_t>(m * kFrames + frame)], expected, 1e-4)
          << "frame " << frame << " mel " << m;
    }
  }
}

// One plan configuration; silentFrom at or past samples means the signal is noise throughout.
struct PlanShape {
  std::size_t samples, fftLength, hop, melCount;
  std::size_t silentFrom; // samples from here on are zero, so the max-minus-8 floor applies
};

class LogMelShapes : public ::testing::TestWithParam<PlanShape> {};

// Every frame of the plan against a direct transform in double precision: both reflected edges,
// signals shorter than a window, frame counts that do not fill the last task's share, and the
// floor taken over the whole signal.
TEST_P(LogMelShapes, EveryFrameMatchesTheDirectTransform) {
  const PlanShape c = GetParam();
  const std::size_t bins = c.fftLength / 2 + 1;
  const auto filters = runner::melFilterbank(c.melCount, c.fftLength);
  const runner::LogMelPlan plan(c.samples, c.fftLength, c.hop,
                                runner::MatrixView{filters.data(), c.melCount, bins});
  std::mt19937 generator(11);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> audio(c.samples, 0.0f);
  for (std::size_t i = 0; i < std::min(c.samples, c.silentFrom); ++i) {
    audio[i] = noise(generator);
  }
  // Frames are samples / hop, rounded down: 1000/160 gives 6, and 300/160 and 150/100 both give 1.
  const std::size_t frames = c.samples / c.hop;
  std::vector<float> scratch(plan.scratchSize());
  std::vector<float> out(c.melCount * frames);
  plan.run(audio.data(), scratch.data(), out.data());

  // With signals shorter than half a window, one reflection can still land outside, hence the
  // clamp. With 150 samples and fftLength 400, index 0 becomes −200, reflects to 200, and clamps
  // to 149.
  const auto last = static_cast<long>(c.samples) - 1;
  auto reflected = [&](long i) {
    i -= static_cast<long>(c.fftLength / 2);
    i = i < 0 ? -i : (i > last ? 2 * last - i : i);
    return static_cast<double>(audio[static_cast<std::size_t>(std::clamp(i, 0L, last))]);
  };
  std::vector<double> expected(c.melCount * frames);
  for (std::size_t t = 0; t < frames; ++t) {
    std::vector<double> power(bins);
    for (std::size_t k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (std::size_t n = 0; n < c.fftLength; ++n) {
        const double length = static_cast<double>(c.fftLength);
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / length);
        const double x = window * reflected(static_cast<long>(t * c.hop + n));
        re += x * std::cos(2 * std::numbers::pi * static_cast<double>(k * n) / length);
        im -= x * std::sin(2 * std::numbers::pi * static_cast<double>(k * n) / length);
      }
      power[k] = re * re + im * im;
    }
    for (std::size_t m = 0; m < c.melCount; ++m) {
      double energy = 0;
      for (std::size_t k = 0; k < bins; ++k) {
        energy += filters[m * bins + k] * power[k];
      }
      expected[m * frames + t] = std::log10(std::max(energy, 1e-10));
    }
  }
  // The floor is the largest log value over every mel and every frame minus 8. Silent tails fall
  // to it in the last two shapes.
  const double floor = *std::max_element(expected.begin(), expected.end()) - 8.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Because expected is mel-major, i % frames is the frame and i / frames is the mel.
    ASSERT_NEAR(out[i], (std::max(expected[i], floor) + 4.0) / 4.0, 1e-4)
        << "frame " << i % frames << " mel " << i / frames;
  }
}

// Covers whole windows, a signal shorter than one window, a hop of 100, a 512-point transform with
// 40 mels, and 128 mels. The last two shapes go silent halfway through.
INSTANTIATE_TEST_SUITE_P(Runner, LogMelShapes,
                         ::testing::Values(PlanShape{1000, 400, 160, 80, 1000},
                                           PlanShape{300, 400, 160, 80, 300},
                                           PlanShape{150, 400, 100, 80, 150},
                                           PlanShape{10000, 512, 128, 40, 5000},
                                           PlanShape{12000, 400, 160, 128, 6000}),
                         [](const auto &info) {
                           // The name leaves out silentFrom; the other four fields already differ
                           // between cases.
                           const PlanShape &s = info.param;
                           return std::to_string(s.samples) + "samples_fft" +
                                  std::to_string(s.fftLength) + "_hop" + std::to_string(s.hop) +
                                  "_mels" + std::to_string(s.melCount);
                         });

} // namespace
