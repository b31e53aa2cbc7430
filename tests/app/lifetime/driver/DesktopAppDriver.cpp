// The desktop app as a user runs it, with one stand-in: the microphone hears a steady tone
// instead of a sound card. Prints what main() prints, and on standard output "driver: take of
// N s" each time a take holds another second of audio and "driver: take ended" when the capture
// stops.
// With --microphone-stop-never-returns the microphone is the app's own (an input engine
// microphone) on an in-memory device whose stop never returns, as when the sound server ends
// in the middle of it at logout.
#include "app/DesktopApp.hpp"
#include "platform/audio/InMemoryAudioInput.hpp"
#include "platform/audio/InMemoryMicrophoneEngine.hpp"
#include "platform/audio/InputEngineMicrophone.hpp"
#include "platform/ml/LoadMLModel.hpp"
#include "tests/support/HangingStopAudioInput.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 16000;
constexpr std::uint32_t kBufferFrames = 800; // 50 ms

// Feeds the microphone in real time, as a device would, until stopped.
class ToneSource {
public:
  explicit ToneSource(std::shared_ptr<platform::InMemoryMicrophoneEngine> microphone)
      : microphone_(std::move(microphone)), thread_([this] { run(); }) {}
  ~ToneSource() {
    stop_ = true;
    thread_.join();
  }

private:
  void run() {
    const auto format = *platform::AudioFormat::standard(kRate, 1);
    const auto buffer = platform::PcmBuffer::make(format, kBufferFrames);
    buffer->setFrameLength(kBufferFrames);
    std::uint64_t frame = 0;
    std::uint64_t taken = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      float *samples = buffer->floatChannelData(0);
      for (std::uint32_t i = 0; i < kBufferFrames; ++i, ++frame) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * frame / kRate));
      }
      if (microphone_->push(*buffer)) {
        taken += kBufferFrames;
        if (taken % static_cast<std::uint64_t>(kRate) == 0) {
          std::printf("driver: take of %llu s\n",
                      static_cast<unsigned long long>(taken / static_cast<std::uint64_t>(kRate)));
          std::fflush(stdout);
        }
      } else if (taken > 0) {
        taken = 0;
        std::printf("driver: take ended\n");
        std::fflush(stdout);
      }
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<platform::InMemoryMicrophoneEngine> microphone_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An in-memory device whose engines never return from their stop: nothing lets them.
std::shared_ptr<platform::AudioInputSystem> stopNeverReturnsInput() {
  auto inner = std::make_shared<platform::InMemoryAudioInput>();
  inner->setDevices({{1, "Microphone", 1, kRate}});
  inner->setTake(1, {std::vector<float>(static_cast<std::size_t>(kRate), 0.0f)});
  return std::make_shared<mqtest::HangingStopAudioInput>(inner);
}

} // namespace

int main(int argc, char **argv) {
  try {
    platform::startMLRunner();
  } catch (const std::exception &) {
  }
  murmurquill::DesktopApp::Options options;
  bool stopNeverReturns = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--model-folder" && i + 1 < argc) {
      options.modelFolder = argv[++i];
    } else if (std::string(argv[i]) == "--microphone-stop-never-returns") {
      stopNeverReturns = true;
    }
  }
  options.arguments.assign(argv, argv + argc);
  auto microphone = std::make_shared<platform::InMemoryMicrophoneEngine>(
      platform::AudioFormat::standard(kRate, 1));
  std::optional<ToneSource> tone;
  if (stopNeverReturns) {
    options.microphone = std::make_shared<platform::InputEngineMicrophone>(stopNeverReturnsInput());
  } else {
    options.microphone = microphone;
    tone.emplace(microphone);
  }
  try {
    murmurquill::DesktopApp::run(options);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "murmurquill: %s\n", error.what());
    return 1;
  }
  return 0;
}
