#pragma once

#include "DivuvovIze/Audio/AudioDevice.hpp"
#include "platform/audio/AudioInputEngine.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

namespace murmurquill {

class TakeInterrupts;
class TakeProgress;

// One take of the record program, from opening the device to the lines saying where it went.
struct TakeRequest {
  std::filesystem::path output;
  double seconds = 5;
  std::optional<divuvovize::DeviceID> device; // nothing: the default input
  // Null: the machine's audio input.
  std::shared_ptr<platform::AudioInputSystem> input;
  // Where a take the output no longer takes goes, after the numbered names beside it.
  std::filesystem::path fallbackFolder;
  // A device that stops delivering ends the take this long after its time.
  std::chrono::steady_clock::duration deliveryGrace = std::chrono::seconds(5);
  // A device that does not stop within this is left behind: `abandon` is called (the program
  // ends, since everything that would end it normally waits for the device too).
  std::chrono::steady_clock::duration stopBound = std::chrono::seconds(2);
  std::function<void()> abandon;
};

// Records the take, writes it (see writeTake) and says so on `out`, with problems on `err`;
// returns the exit status: 0 recorded, also when stopped early by Control-C; 1 when the device
// stopped delivering, the take is not where it was asked, or `out` did not take the line naming
// it. Control-C before any audio arrived writes nothing (a file already there is left as it was)
// and says so. Throws what the device throws when it cannot start.
int recordTake(TakeInterrupts &interrupts, const TakeRequest &request, TakeProgress &progress,
               std::ostream &out, std::ostream &err);

// The line saying that Control-C came before any audio, on standard output.
extern const char *const kStoppedBeforeAnyAudio;

} // namespace murmurquill
