// The speech pipeline through the facade, base shape, each figure beside its parts measured
// alone in the same run:
// - 60 s of audio transcribed (two 30 s windows of 100 decoder steps each): the real-time
//   factor, and the pipeline's own overhead, its time less the sum of mel spectrograms,
//   encoder passes and decoder steps measured alone, warm and in a run's order, each window's
//   first step (which also computes the window's cross-attention memory) as such (goal: overhead
//   at most 0.10 of the total), also as the run's own timings account for it (same goal);
// - a 5 s dictation: the time from the transcribe call to its first segment.
// The load average is reported with the figures: on a shared machine they are only as good as
// the cores that were free.

#include "DivuvovIze/Audio/AudioProcessing.hpp"
#include "DivuvovIze/Decoding/Decoder/TextDecoding.hpp"
#include "DivuvovIze/Decoding/Encoder/AudioEncoding.hpp"
#include "DivuvovIze/Decoding/Encoder/FeatureExtracting.hpp"
#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"
#include "DivuvovIze/Models/DecodingInputs.hpp"
#include "DivuvovIze/Pipeline/DivuvovIze.hpp"
#include "bench/support/GoalReport.hpp"
#include "bench/support/Median.hpp"
#include "bench/support/RunnerBenchmarkMain.hpp"
#include "platform/ml/Float16.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace divuvovize;
using Clock = std::chrono::steady_clock;
using mqbench::GoalReport;

constexpr int kSampleRate = 16000;
constexpr int kStepsPerWindow = 100;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<float> tone(double duration) {
  std::vector<float> samples(static_cast<std::size_t>(duration * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kSampleRate));
  }
  return samples;
}

// Base-shape models whose decoder always prefers " Hello", with the speech tokenizer: written
// once into the temporary folder and reused by later runs.
fs::path baseModelFolder() {
  const fs::path folder = fs::temp_directory_path() / "mq-bench-base-pipeline";
  if (!fs::exists(folder / "TextDecoder.mlmodelc/model.json")) {
    platform::runner::TestModelOptions options;
    options.dimensions = platform::runner::TestModelOptions::baseDimensions();
    options.scriptedLogits = {{18435, 30.0f}, {50256, 20.0f}};
    platform::runner::writeTestModels(folder, options);
    for (const char *file : {"tokenizer.json", "tokenizer_config.json"}) {
      fs::copy_file(fs::path(MQ_SOURCE_DIR) / "tests/fixtures/tokenizers/speech-en" / file,
                    folder / file, fs::copy_options::overwrite_existing);
    }
  }
  return folder;
}

DivuvovIze &engine() {
  static DivuvovIze *instance = [] {
    DivuvovIzeConfig config;
    config.modelFolder = baseModelFolder().string();
    config.tokenizerFolder = fs::temp_directory_path() / "mq-bench-no-hub";
    config.load = true;
    return new DivuvovIze(config);
  }();
  return *instance;
}

// Fixed work per window: English, no timestamps, no fallback, a set number of steps.
DecodingOptions benchOptions(int sampleLength) {
  DecodingOptions options;
  options.language = "en";
  options.withoutTimestamps = true;
  options.skipSpecialTokens = true;
  options.temperatureFallbackCount = 0;
  options.compressionRatioThreshold.reset();
  options.logProbThreshold.reset();
  options.sampleLength = sampleLength;
  return options;
}

double mean(const std::vector<double> &values) {
  double sum = 0;
  for (const double value : values) {
    sum += value;
  }
  return sum / static_cast<double>(values.size());
}

struct Parts {
  double mel = 0;       // one window's mel spectrogram
  double encoder = 0;   // one window's encoder pass
  double firstStep = 0; // a window's first decoder step, which also computes its cross-attention
                        // memory from the window's encoder output
  double step = 0;      // one later decoder step

  // A run of `windows` windows of `steps` decoder steps in all.
  double run(double windows, double steps) const {
    return windows * (mel + encoder + firstStep) + (steps - windows) * step;
  }
};

// Each part run alone through the engine's own components, warm and in the order a run meets
// them: window after window of a mel spectrogram, an encoder pass, the first decoder step and the
// later steps, with the masks the decoding loop gives them (the positions so far attended, the
// one being written flagged). A first window is not measured, so every part runs after the same
// parts as in a run rather than first of its kind; the figures are means over `windows` more, as
// a run pays for every step, its slow ones too (on a busy machine a median leaves out the slow
// tail a run cannot).
Parts measureParts(DivuvovIze &engine, int windows, int stepsPerWindow) {
  std::vector<double> mels, encoders, firstSteps, steps;
  const auto samples = tone(30.0);
  const auto audio = engine.audioProcessor->padOrTrim(samples);
  TextDecoding &decoder = *engine.textDecoder;
  const auto inputs =
      std::dynamic_pointer_cast<DecodingInputs>(decoder.prepareDecoderInputs({50257}));
  auto *updateMask = inputs->kvCacheUpdateMask().data<std::int32_t>();
  auto *paddingMask = inputs->decoderKeyPaddingMask().data<platform::Float16>();
  // The token loop keeps one window's step outputs in the same arrays.
  std::unique_ptr<TextDecoderStepBuffers> stepBuffers;
  for (int window = 0; window <= windows; ++window) {
    const bool measured = window > 0;
    auto start = Clock::now();
    const auto mel = engine.featureExtractor->logMelSpectrogram(*audio);
    const double melSeconds = seconds(Clock::now() - start);
    start = Clock::now();
    // A fresh output per window, as in a run, whose first step computes the memory afresh.
    const auto encoded = engine.audioEncoder->encodeFeatures(mel);
    const double encoderSeconds = seconds(Clock::now() - start);
    if (measured) {
      mels.push_back(melSeconds);
      encoders.push_back(encoderSeconds);
    }
    const TextDecoderMLMultiArrayInputType step(
        inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
        inputs->kvCacheUpdateMask(), encoded, inputs->decoderKeyPaddingMask());
    inputs->reset(inputs->kvCacheUpdateMask().count());
    for (int position = 0; position < stepsPerWindow; ++position) {
      inputs->inputIds().setValue(0, position == 0 ? 50257 : 18435);
      inputs->cacheLength().setValue(0, position);
      if (position > 0) {
        updateMask[position - 1] = 0;
        updateMask[position] = 1;
        paddingMask[position] = platform::Float16(0.0f);
      }
      start = Clock::now();
      const auto output = decoder.predictLogitsReusing(step, stepBuffers);
      const double stepSeconds = seconds(Clock::now() - start);
      benchmark::DoNotOptimize(output->logits->dataPointer());
      if (measured) {
        (position == 0 ? firstSteps : steps).push_back(stepSeconds);
      }
    }
  }
  return {mean(mels), mean(encoders), mean(firstSteps), mean(steps)};
}

// Each run is followed by its parts alone, so the two see the same machine load: on a shared
// host the free cores change from one second to the next, and a run compared with parts measured
// at another time can come out far cheaper or far dearer than they. The shares are the medians of
// each run's own.
void BM_SixtySecondsThroughTheFacade(benchmark::State &state) {
  DivuvovIze &speech = engine();
  const auto audio = tone(60.0);
  const DecodingOptions options = benchOptions(kStepsPerWindow);
  double best = 1e30;
  TranscriptionTimings timings;
  Parts parts;
  double sum = 0;
  std::vector<double> overheads, inRunOverheads;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto results = speech.transcribe(audio, options);
    const double total = seconds(Clock::now() - start);
    const TranscriptionTimings run = results.at(0)->timings();
    const Parts alone =
        measureParts(speech, static_cast<int>(run.totalDecodingWindows), kStepsPerWindow);
    const double aloneSum = alone.run(run.totalDecodingWindows, run.totalDecodingLoops);
    overheads.push_back((total - aloneSum) / total);
    inRunOverheads.push_back((total - run.logmels - run.encoding - run.decodingPredictions) /
                             total);
    if (total < best) {
      best = total;
      timings = run;
      parts = alone;
      sum = aloneSum;
    }
  }
  const double overhead = mqbench::median(overheads);
  const double inRunOverhead = mqbench::median(inRunOverheads);
  state.counters["total_s"] = best;
  state.counters["real_time_factor"] = best / 60.0;
  state.counters["windows"] = timings.totalDecodingWindows;
  state.counters["decoder_steps"] = timings.totalDecodingLoops;
  state.counters["mel_ms"] = parts.mel * 1e3;
  state.counters["encoder_ms"] = parts.encoder * 1e3;
  state.counters["first_step_ms"] = parts.firstStep * 1e3;
  state.counters["step_ms"] = parts.step * 1e3;
  state.counters["parts_s"] = sum;
  state.counters["overhead_share"] = overhead; // goal <= 0.10
  // The pipeline's own account of its runs, which a loaded machine skews less: its time outside
  // the mel, encoder and decoder predictions.
  state.counters["in_run_overhead_share"] = inRunOverhead;
  state.counters["run_logmels_s"] = timings.logmels;
  state.counters["run_encoding_s"] = timings.encoding;
  state.counters["run_predictions_s"] = timings.decodingPredictions;
  state.counters["run_decoding_loop_s"] = timings.decodingLoop;
  state.counters["load_average"] = GoalReport::loadAverage();
  GoalReport::value("60 s through the facade, best run", best, "s");
  GoalReport::value("its parts alone, warm, for the same windows and steps", sum, "s");
  GoalReport::figure("pipeline overhead over its parts alone, share of the run", overhead,
                     "<= 0.10");
  GoalReport::figure("pipeline in-run overhead over its own predictions, share of the run",
                     inRunOverhead, "<= 0.10");
}

void BM_FirstSegmentOfAFiveSecondTake(benchmark::State &state) {
  DivuvovIze &speech = engine();
  const auto audio = tone(5.0);
  // About what five seconds of speech decode to.
  const DecodingOptions options = benchOptions(20);
  double best = 1e30;
  for (auto _ : state) {
    std::optional<double> first;
    const auto start = Clock::now();
    speech.transcribe(audio, options, nullptr, [&](const std::vector<TranscriptionSegment> &) {
      if (!first) {
        first = seconds(Clock::now() - start);
      }
    });
    best = std::min(best, first.value_or(1e30));
  }
  const Parts parts = measureParts(speech, 1, 20);
  state.counters["first_segment_ms"] = best * 1e3;
  state.counters["parts_ms"] = parts.run(1, 20) * 1e3;
  state.counters["load_average"] = GoalReport::loadAverage();
  GoalReport::value("5 s take: time to its first segment", best * 1e3, "ms");
  GoalReport::value("5 s take: its parts alone", parts.run(1, 20) * 1e3, "ms");
}

} // namespace

BENCHMARK(BM_SixtySecondsThroughTheFacade)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_FirstSegmentOfAFiveSecondTake)->Unit(benchmark::kMillisecond)->Iterations(5);

MQ_RUNNER_BENCHMARK_MAIN()
