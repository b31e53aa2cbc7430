// Reading a damaged FLAC file against a clean one of the same size: a 20-minute 16 kHz mono
// file read to its end whole, damaged in every frame after its first second, and damaged in one
// frame every 10 s. The damaged ones should take about as long as the clean one; the counters
// give the seconds of audio read and the bytes read per byte of the file.
#include "bench/support/FlacFrames.hpp"
#include "platform/audio/AudioFile.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

constexpr double kRate = 16000;
constexpr std::int64_t kFrames = 20 * 60 * 16000;

// The three files, written once per process and removed at exit.
class Fixture {
public:
  Fixture() {
    folder_ =
        std::filesystem::temp_directory_path() / ("mq-bench-flac-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    write(path("clean"));
    std::filesystem::copy_file(path("clean"), path("every-frame"));
    std::filesystem::copy_file(path("clean"), path("every-10-s"));
    mqbench::flacframes::damageFrames(path("every-frame"), 4, 1);
    mqbench::flacframes::damageFrames(path("every-10-s"), 20, 39); // 39 frames of 4096: 10 s
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path path(const std::string &name) const { return folder_ / (name + ".flac"); }

private:
  static void write(const std::filesystem::path &path) {
    auto file =
        platform::AudioFile::createForWriting(path, {platform::AudioFileType::flac, kRate, 1});
    constexpr std::uint32_t kBlock = 1 << 16;
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), kBlock);
    std::uint32_t noise = 12345;
    for (std::int64_t first = 0; first < kFrames; first += kBlock) {
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, kFrames - first));
      for (std::uint32_t i = 0; i < n; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(first + i) / kRate;
        buffer->floatChannelData(0)[i] = static_cast<float>(
            0.4 * std::sin(2 * 3.14159265358979 * 440 * t) + (noise >> 8) / 16777216.0 * 0.4 - 0.2);
      }
      buffer->setFrameLength(n);
      file->write(*buffer);
    }
    file->close();
  }

  std::filesystem::path folder_;
};

const Fixture &fixture() {
  static const Fixture instance;
  return instance;
}

void readToTheEnd(benchmark::State &state, const std::string &name) {
  const auto path = fixture().path(name);
  const auto size = static_cast<double>(std::filesystem::file_size(path));
  std::int64_t frames = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = mqbench::flacframes::bytesReadSoFar();
    auto file = platform::AudioFile::openForReading(path);
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), 1 << 16);
    frames = 0;
    for (std::int64_t at = 0;; at = file->framePosition()) {
      file->read(*buffer, 1 << 16);
      frames += buffer->frameLength();
      if (file->framePosition() < at + (1 << 16)) {
        break;
      }
    }
    bytes = mqbench::flacframes::bytesReadSoFar() - before;
  }
  state.counters["seconds_read"] = static_cast<double>(frames) / kRate;
  state.counters["bytes_per_file_byte"] = static_cast<double>(bytes) / size;
}

void BM_ReadCleanFlac(benchmark::State &state) { readToTheEnd(state, "clean"); }
BENCHMARK(BM_ReadCleanFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFlacDamagedInEveryFrame(benchmark::State &state) { readToTheEnd(state, "every-frame"); }
BENCHMARK(BM_ReadFlacDamagedInEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFlacDamagedEveryTenSeconds(benchmark::State &state) {
  readToTheEnd(state, "every-10-s");
}
BENCHMARK(BM_ReadFlacDamagedEveryTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
