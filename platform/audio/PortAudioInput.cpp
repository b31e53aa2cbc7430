#include "platform/audio/PortAudioInput.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <portaudio.h>

namespace platform {

namespace {

// Channels opened on a device: the first two at most, as only the first is recorded and
// many "default" devices announce dozens.
int openedChannels(const PaDeviceInfo &info) { return std::min(info.maxInputChannels, 2); }

// The statuses of an initialisation still waited for and of a stop still waited for: none of
// PortAudio's codes, all below 0.
constexpr PaError kInitUnanswered = 1;
constexpr PaError kStopUnanswered = 2;

std::string errorText(PaError error) {
  if (error == kInitUnanswered) {
    return "the sound server did not answer within " +
           std::to_string(PortAudioInput::kInitBound.count()) + " s";
  }
  if (error == kStopUnanswered) {
    return "the sound server does not answer: a device is still stopping";
  }
  const char *text = Pa_GetErrorText(error);
  return text != nullptr ? text : "unknown error";
}

void ignoreSoundLibraryError(const char *, int, const char *, int, const char *, ...) {}
void ignoreSoundServerMessage(const char *) {}

// PortAudio probes every ALSA device and the JACK server as it starts, and on a machine without
// a sound card or a JACK server their libraries write 60 to 100 lines of probing failures to
// standard error, burying the program's own lines. They have a hook for that printing: it is
// set to nothing. The libraries come in with PortAudio, so their hooks are looked up among the
// loaded ones, and a PortAudio built without one of them simply has nothing to hook.
void silenceSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
    using JackHandler = void (*)(const char *);
    if (void *alsa = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")) {
      reinterpret_cast<int (*)(AlsaHandler)>(alsa)(ignoreSoundLibraryError);
    }
    for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void *jack = dlsym(RTLD_DEFAULT, name)) {
        reinterpret_cast<void (*)(JackHandler)>(jack)(ignoreSoundServerMessage);
      }
    }
  });
}

} // namespace

// Reads the stream with PortAudio's blocking API on a capture thread of its own, so the tap
// may take its time (and allocate) without upsetting a real-time callback.
class PortAudioInput::Engine : public AudioInputEngine {
public:
  Engine(int initError, std::shared_ptr<Engines> engines)
      : initError_(initError), engines_(std::move(engines)) {
    ++engines_->live;
    if (initError_ == paNoError) {
      device_ = Pa_GetDefaultInputDevice();
    }
  }

  ~Engine() override {
    stop();
    --engines_->live;
  }

  int selectInputDevice(std::uint32_t deviceId) override {
    if (initError_ != paNoError) {
      return initError_;
    }
    if (stream_ != nullptr) {
      return paStreamIsNotStopped;
    }
    if (deviceId >= static_cast<std::uint32_t>(std::max(Pa_GetDeviceCount(), 0))) {
      return paInvalidDevice;
    }
    const PaDeviceInfo *info = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(deviceId));
    if (info == nullptr || info->maxInputChannels < 1) {
      return paInvalidDevice;
    }
    device_ = static_cast<PaDeviceIndex>(deviceId);
    return 0;
  }

  std::optional<AudioFormat> inputFormat() override {
    const PaDeviceInfo *info = deviceInfo();
    if (info == nullptr || info->maxInputChannels < 1) {
      return std::nullopt;
    }
    return AudioFormat::standard(info->defaultSampleRate,
                                 static_cast<std::uint32_t>(openedChannels(*info)));
  }

  void installTap(std::uint32_t bufferSize, AudioTapBlock block) override {
    std::lock_guard lock(tapMutex_);
    bufferSize_ = std::max<std::uint32_t>(bufferSize, 1);
    tap_ = std::move(block);
  }

  void removeTap() override {
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
  }

  void start() override {
    if (capture_.joinable()) {
      return;
    }
    const PaDeviceInfo *info = deviceInfo();
    const auto format = inputFormat();
    if (info == nullptr || !format) {
      throw AudioEngineError(
          "Failed to open audio input device " + deviceName() + ": " +
          (initError_ != paNoError ? errorText(initError_) : std::string("no such input device")));
    }
    if (stream_ == nullptr) {
      PaStreamParameters input{};
      input.device = device_;
      input.channelCount = static_cast<int>(format->channelCount());
      input.sampleFormat = paFloat32 | paNonInterleaved;
      input.suggestedLatency = info->defaultLowInputLatency;
      const PaError opened = Pa_OpenStream(&stream_, &input, nullptr, format->sampleRate(),
                                           bufferSize_, paClipOff, nullptr, nullptr);
      if (opened != paNoError) {
        stream_ = nullptr;
        engines_->failed = true;
        throw AudioEngineError("Failed to open audio input device " + deviceName() + ": " +
                               errorText(opened));
      }
      format_ = *format;
    }
    if (const PaError started = Pa_StartStream(stream_); started != paNoError) {
      engines_->failed = true;
      throw AudioEngineError("Failed to start audio input device " + deviceName() + ": " +
                             errorText(started));
    }
    halt_ = false;
    capture_ = std::thread([this] { run(); });
  }

  void pause() override {
    if (!capture_.joinable()) {
      return;
    }
    // The capture thread sees the flag after its current read (one buffer at most).
    halt_ = true;
    capture_.join();
    Pa_StopStream(stream_);
  }

  void stop() override {
    ++engines_->stopping;
    pause();
    if (stream_ != nullptr) {
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    --engines_->stopping;
  }

  void abandon() override {
    engines_->failed = true;
    stop();
  }

  bool hasEnded() const override { return ended_; }

private:
  const PaDeviceInfo *deviceInfo() const {
    return initError_ == paNoError && device_ >= 0 ? Pa_GetDeviceInfo(device_) : nullptr;
  }

  std::string deviceName() const {
    const PaDeviceInfo *info = deviceInfo();
    return std::to_string(device_) + " (" + (info && info->name ? info->name : "unknown") + ")";
  }

  void run() {
    const std::uint32_t frames = bufferSize_;
    const std::uint32_t channels = format_->channelCount();
    while (!halt_) {
      auto buffer = PcmBuffer::make(*format_, frames);
      if (!buffer) {
        return;
      }
      void *channelData[2] = {buffer->floatChannelData(0),
                              channels > 1 ? buffer->floatChannelData(1) : nullptr};
      const PaError read = Pa_ReadStream(stream_, channelData, frames);
      // An overflow lost earlier input but this read is good; anything else ends the capture:
      // the device is gone, or its sound server.
      if (read != paNoError && read != paInputOverflowed) {
        engines_->failed = true;
        ended_ = true;
        return;
      }
      buffer->setFrameLength(frames);
      std::lock_guard lock(tapMutex_);
      if (tap_) {
        tap_(std::move(buffer));
      }
    }
  }

  const int initError_;
  const std::shared_ptr<Engines> engines_;
  PaDeviceIndex device_ = paNoDevice;
  PaStream *stream_ = nullptr;
  std::optional<AudioFormat> format_;
  std::uint32_t bufferSize_ = 1024;
  std::mutex tapMutex_; // the tap and its buffer size, between the control and capture threads
  AudioTapBlock tap_;
  std::atomic<bool> halt_{false};
  std::atomic<bool> ended_{false};
  std::thread capture_;
};

PortAudioInput::PortAudioInput() : PortAudioInput([] { return Pa_Initialize(); }, kInitBound) {}

PortAudioInput::PortAudioInput(Initializer initializer, std::chrono::milliseconds initBound)
    : initializer_(std::move(initializer)), initBound_(initBound) {
  std::lock_guard lock(mutex_);
  initError_ = initialize();
}

PortAudioInput::~PortAudioInput() {
  std::lock_guard lock(mutex_);
  takeLateAnswer();
  // Still unanswered, PortAudio stays with its thread.
  if (initError_ == paNoError) {
    Pa_Terminate();
  }
}

int PortAudioInput::initialize() {
  silenceSoundLibraries();
  auto answer = std::make_shared<std::promise<int>>();
  initAnswer_ = answer->get_future().share();
  std::thread([initializer = initializer_, answer] { answer->set_value(initializer()); }).detach();
  if (initAnswer_.wait_for(initBound_) != std::future_status::ready) {
    return kInitUnanswered;
  }
  return initAnswer_.get();
}

void PortAudioInput::takeLateAnswer() {
  if (initError_ == kInitUnanswered &&
      initAnswer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    initError_ = initAnswer_.get();
  }
}

std::vector<AudioDeviceDescription> PortAudioInput::devices() {
  std::lock_guard lock(mutex_);
  takeLateAnswer();
  if (initError_ != paNoError) {
    throw AudioEngineError("Cannot list audio devices: " + errorText(initError_));
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) {
    throw AudioEngineError("Cannot list audio devices: " + errorText(count));
  }
  std::vector<AudioDeviceDescription> devices;
  for (PaDeviceIndex index = 0; index < count; ++index) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
      continue;
    }
    devices.push_back({static_cast<std::uint32_t>(index), info->name ? info->name : "",
                       static_cast<std::uint32_t>(std::max(info->maxInputChannels, 0)),
                       info->defaultSampleRate});
  }
  return devices;
}

std::unique_ptr<AudioInputEngine> PortAudioInput::makeEngine() {
  std::lock_guard lock(mutex_);
  if (engines_->stopping > 0) {
    // Nothing calls into a sound server that left a stop hanging until the stop returns.
    return std::make_unique<Engine>(kStopUnanswered, engines_);
  }
  takeLateAnswer();
  // While an initialisation is unanswered nothing may call into PortAudio.
  const bool stale =
      initError_ != kInitUnanswered &&
      (initError_ != paNoError || engines_->failed || Pa_GetDefaultInputDevice() == paNoDevice);
  if (engines_->live == 0 && stale) {
    if (initError_ == paNoError) {
      Pa_Terminate();
    }
    engines_->failed = false;
    initError_ = initialize();
  }
  return std::make_unique<Engine>(initError_, engines_);
}

} // namespace platform
