#pragma once

#include "platform/audio/AudioInputEngine.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace platform {

// The machine's microphones through PortAudio (ALSA, and PulseAudio or PipeWire through their
// ALSA plug-ins, JACK). Device ids are PortAudio's device indices. Recording is always
// permitted on Linux. The library is initialised on construction and released on destruction;
// when it cannot be initialised the list is empty and engines fail to start with the reason.
// PortAudio reads the devices only as it initialises: while no engine exists and the list
// has no input, or an engine's device failed (pulled out, its sound server gone), a new engine
// initialises it again, so a microphone plugged in later, or back, is found.
//
// Initialising connects to the sound server, which may not answer at all: it runs on a thread
// of its own and is waited for at most `initBound`; past that, PortAudio is left to its
// thread, the list and the engines fail with "the sound server did not answer", and its
// answer is taken whenever it comes. Likewise, while an engine's stop hangs on its sound server,
// new engines fail without calling into PortAudio. Thread-safe.
class PortAudioInput : public AudioInputSystem {
public:
  static constexpr std::chrono::seconds kInitBound{5};
  // Initialises PortAudio: Pa_Initialize, or a stand-in for it in tests.
  using Initializer = std::function<int()>;

  PortAudioInput();
  PortAudioInput(Initializer initializer, std::chrono::milliseconds initBound);
  ~PortAudioInput() override;
  PortAudioInput(const PortAudioInput &) = delete;
  PortAudioInput &operator=(const PortAudioInput &) = delete;

  std::vector<AudioDeviceDescription> devices() override;
  bool requestRecordPermission() override { return true; }
  std::unique_ptr<AudioInputEngine> makeEngine() override;

private:
  class Engine;
  // What the engines tell the system, which may outlive it.
  struct Engines {
    // Engines alive: PortAudio is initialised again only when none is.
    std::atomic<int> live{0};
    // A device failed to open or its stream ended by itself since the last initialisation.
    std::atomic<bool> failed{false};
    // Engines inside their stop: one still there when another is made waits on a sound
    // server that does not answer.
    std::atomic<int> stopping{0};
  };

  // Starts an initialisation and waits for it as long as the bound allows (mutex_ held).
  int initialize();
  // Takes the answer of an initialisation that was not waited for, if it came (mutex_ held).
  void takeLateAnswer();

  std::mutex mutex_;
  Initializer initializer_;
  std::chrono::milliseconds initBound_;
  std::shared_future<int> initAnswer_;
  int initError_ = 0; // PortAudio's status of initialisation
  std::shared_ptr<Engines> engines_ = std::make_shared<Engines>();
};

} // namespace platform
