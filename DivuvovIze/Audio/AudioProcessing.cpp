/*
 * Audio helpers: loading a file through AudioProcessor, viewing samples as an image of raw float
 * pixels, and cutting or zero-padding samples into a float32 model input array. The last two
 * report bad sizes or positions by returning nothing instead of throwing.
 */
#include "DivuvovIze/Audio/AudioProcessing.hpp"

#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace divuvovize {

AudioProcessing::~AudioProcessing() = default;

std::shared_ptr<platform::PcmBuffer> AudioProcessing::loadAudioAsync(const std::string &path) {
  return AudioProcessor::loadAudio(path);
}

std::optional<WaveformImage> AudioProcessing::createWaveformImage(std::span<const float> audio,
                                                                  ImageSize size) {
  // Bounds keep width * 4 and the pixel count far inside every integer type used below.
  constexpr double kLargestSide = 1 << 20;
  // Fractional sizes are truncated, so 10.7 becomes 10, and a NaN fails every comparison below and
  // is refused.
  const double width = std::trunc(size.width);
  const double height = std::trunc(size.height);
  if (!(width >= 1 && width <= kLargestSide && height >= 1 && height <= kLargestSide)) {
    return std::nullopt;
  }
  const auto pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Each pixel needs one sample, and samples beyond width times height are ignored; a 4 by 3 image
  // needs at least 12.
  if (audio.size() < pixelCount) {
    return std::nullopt;
  }
  WaveformImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // Each pixel is one float, so it takes four bytes.
  image.bytesPerRow = image.width * 4;
  image.pixels.resize(pixelCount * sizeof(float));
  // The sample bytes are copied as they are; no scaling or conversion into colours takes place.
  std::memcpy(image.pixels.data(), audio.data(), image.pixels.size());
  return image;
}

std::optional<platform::MLMultiArray>
AudioProcessing::padOrTrimAudio(std::span<const float> audioArray, int startAt, int toLength,
                                bool /*saveSegment*/) {
  // startAt must index a sample in the buffer; a toLength of zero is accepted and gives an empty
  // array.
  if (startAt < 0 || static_cast<std::size_t>(startAt) >= audioArray.size() || toLength < 0) {
    enginelog::error("startIndex is outside the buffer size");
    return std::nullopt;
  }
  // With 100 samples, startAt 90 and toLength 30, end is 100 and n is 10, so 10 samples are copied
  // and 20 zeros follow.
  const std::size_t end = std::min(
      static_cast<std::size_t>(startAt) + static_cast<std::size_t>(toLength), audioArray.size());
  const std::size_t n = end - static_cast<std::size_t>(startAt);
  try {
    // The array starts zero-filled, which pads everything after the copied samples.
    platform::MLMultiArray array({toLength}, platform::MLMultiArrayDataType::float32);
    if (n > 0) {
      std::memcpy(array.data<float>(), audioArray.data() + startAt, n * sizeof(float));
    }
    return array;
  } catch (const std::exception &error) {
    enginelog::error(std::string("Failed to create the model input array: ") + error.what());
    return std::nullopt;
  }
}

} // namespace divuvovize
