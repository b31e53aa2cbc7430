/*
 * Serialises the take's screen output under one mutex: a waiting line, then a single recording
 * line on the first non-empty buffer. After that comes a level bar redrawn in place after a
 * carriage return for each buffer, and a closing newline once the take is finished.
 */
#include "tools/record/TakeProgress.hpp"

#include "DivuvovIze/Audio/AudioProcessor.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

namespace murmurquill {

namespace {

// A bar of the buffer's relative level, e.g. "[#########           ] -23.4 dB".
std::string levelLine(float relative, float rms) {
  // The relative level is scaled to 30 columns, so 0.5 fills 15 with '#' and leaves 15 spaces.
  const int filled = static_cast<int>(std::lround(relative * 30));
  char decibels[32];
  // An rms of 0.1 prints -20.0 dB; an rms of zero prints -inf rather than taking the log of zero.
  std::snprintf(decibels, sizeof(decibels), "%6.1f dB",
                rms > 0 ? 20 * std::log10(rms) : -std::numeric_limits<float>::infinity());
  return "[" + std::string(filled, '#') + std::string(30 - filled, ' ') + "] " + decibels;
}

} // namespace

TakeProgress::TakeProgress(std::ostream &status, std::ostream *levels)
    : status_(status), levels_(levels) {}

void TakeProgress::waiting() {
  std::lock_guard lock(mutex_);
  status_ << "Waiting for the microphone\u2026\n" << std::flush;
}

void TakeProgress::buffer(const std::vector<float> &samples) {
  std::lock_guard lock(mutex_);
  if (finished_ || samples.empty()) {
    return;
  }
  if (!recording_) {
    recording_ = true;
    status_ << "Recording\u2026 (Control-C stops)\n" << std::flush;
  }
  if (levels_ != nullptr) {
    const auto energy = divuvovize::AudioProcessor::calculateEnergy(samples);
    const float relative = divuvovize::AudioProcessor::calculateRelativeEnergy(samples);
    *levels_ << "\r" << levelLine(relative, energy.avg) << std::flush;
  }
}

void TakeProgress::finish() {
  std::lock_guard lock(mutex_);
  // The newline goes only when a bar was drawn and not yet ended, so a second finish adds none.
  if (levels_ != nullptr && recording_ && !finished_) {
    *levels_ << "\n";
  }
  finished_ = true;
}

} // namespace murmurquill
