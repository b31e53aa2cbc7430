#pragma once

#include "platform/audio/AudioInputEngine.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

// The machine's microphones through PortAudio (ALSA, and PulseAudio or PipeWire through their
// ALSA plug-ins, JACK). Device ids are PortAudio's device indices. Recording is always
// permitted on Linux. The library is initialised on construction and released on destruction;
// when it cannot be initialised the list is empty and engines fail to start with the reason.
// PortAudio reads the devices only as it initialises: while no engine exists and the list
// has no input, a new engine initialises it again, so a microphone plugged in later is found.
// Thread-safe.
class PortAudioInput : public AudioInputSystem {
public:
  PortAudioInput();
  ~PortAudioInput() override;
  PortAudioInput(const PortAudioInput &) = delete;
  PortAudioInput &operator=(const PortAudioInput &) = delete;

  std::vector<AudioDeviceDescription> devices() override;
  bool requestRecordPermission() override { return true; }
  std::unique_ptr<AudioInputEngine> makeEngine() override;

private:
  class Engine;

  std::mutex mutex_;
  int initError_ = 0; // PortAudio's status of initialisation
  // Engines alive: PortAudio is initialised again only when none is.
  std::shared_ptr<std::atomic<int>> liveEngines_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace platform
