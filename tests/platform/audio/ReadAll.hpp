#pragma once

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <vector>

namespace mqtest {

// Reads `file` from its position to its end in blocks of 4096 frames; the first channel's frames
// read.
inline std::vector<float> readAll(platform::AudioFile &file) {
  auto buffer = platform::PcmBuffer::make(file.processingFormat(), 4096);
  std::vector<float> read;
  for (std::int64_t at = file.framePosition();; at = file.framePosition()) {
    file.read(*buffer, 4096);
    read.insert(read.end(), buffer->floatChannelData(0),
                buffer->floatChannelData(0) + buffer->frameLength());
    if (file.framePosition() < at + 4096) {
      return read;
    }
  }
}

} // namespace mqtest
