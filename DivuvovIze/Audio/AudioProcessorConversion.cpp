// Buffer conversion, channel mix-down and copy-out of AudioProcessor.
#include "DivuvovIze/Audio/AudioProcessor.hpp"

#include "DivuvovIze/Formatting/NumberFormatting.hpp"
#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"

#include <algorithm>
#include <cmath>

namespace divuvovize {

namespace {

using platform::AudioConverterInput;
using platform::AudioConverterInputStatus;
using platform::AudioConverterOutputStatus;
using platform::PcmBuffer;

// Reads channel `channel` of a float buffer in either layout.
struct ChannelView {
  // Address of this channel's first sample; for an interleaved buffer it points into the shared
  // sample array.
  const float *data;
  // Distance in floats between consecutive frames of the channel: 1 when each channel has its own
  // array, the buffer's stride when interleaved.
  std::uint32_t stride;
  float operator[](std::size_t i) const { return data[i * stride]; }
};

// In the interleaved layout every channel lives in array 0, so channel k starts k floats in and
// steps by the stride. Otherwise channel k is its own contiguous array.
ChannelView channelView(const PcmBuffer &buffer, std::uint32_t channel) {
  if (buffer.format().isInterleaved()) {
    return {buffer.floatChannelData(0) + channel, buffer.stride()};
  }
  return {buffer.floatChannelData(channel), 1};
}

// Reads `count` contiguous floats and gives 0 for none. Strided channels are measured inline by
// the caller instead.
float largestMagnitude(const float *samples, std::uint32_t count) {
  float largest = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float magnitude = std::abs(samples[i]);
    largest = magnitude > largest ? magnitude : largest;
  }
  return largest;
}

// Output capacity for `frames` input frames: frames x out / in, rounded to the nearest
// integer (ties to even) and at least 1 when not whole.
double convertedCapacity(std::uint32_t frames, double inputRate, double outputRate) {
  // Example: 1600 frames from 48 kHz to 16 kHz gives 533.33, which rounds to 533; 1024 frames from
  // 44.1 kHz gives 371.52, which rounds to 372.
  const double capacity = static_cast<double>(frames) * outputRate / inputRate;
  // A whole result is returned untouched, so an empty buffer keeps capacity 0; the floor of 1
  // applies only to fractional results.
  if (capacity == std::floor(capacity)) {
    return capacity;
  }
  const double rounded = std::max(1.0, std::nearbyint(capacity));
  if (enginelog::debugEnabled()) {
    enginelog::debug("Rounding buffer frame capacity from " + numbers::describe(capacity) + " to " +
                     numbers::describe(rounded) + " to better fit new sample rate");
  }
  return rounded;
}

// Feeds `buffer` to `converter` once and returns what comes out; with `endOfStream` the
// converter is drained afterwards, so the whole buffer comes out.
std::shared_ptr<PcmBuffer> convertOnce(const std::shared_ptr<const PcmBuffer> &buffer,
                                       platform::AudioConverter &converter, bool endOfStream) {
  const double capacity =
      convertedCapacity(buffer->frameLength(), converter.inputFormat().sampleRate(),
                        converter.outputFormat().sampleRate());
  std::shared_ptr<PcmBuffer> output;
  // A capacity beyond the 32-bit frame count leaves `output` empty, which reaches the throw below
  // instead of a narrowing cast.
  if (capacity <= 4294967295.0) {
    output = PcmBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(capacity));
  }
  if (!output) {
    throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
  }
  // The buffer is handed to the converter at most once per call. Later requests get end of stream
  // when draining, or "no data now" so the filter keeps its tail for the next buffer.
  bool given = false;
  std::string error;
  const AudioConverterOutputStatus status =
      converter.convert(*output, error, [&](std::uint32_t) -> AudioConverterInput {
        // An empty buffer ends the stream at once, even in streaming mode, so the converter
        // flushes what it held and is reset below.
        if (buffer->frameLength() == 0) {
          return {nullptr, AudioConverterInputStatus::endOfStream};
        }
        if (!given) {
          given = true;
          return {buffer, AudioConverterInputStatus::haveData};
        }
        return {nullptr, endOfStream ? AudioConverterInputStatus::endOfStream
                                     : AudioConverterInputStatus::noDataNow};
      });
  if (status == AudioConverterOutputStatus::error) {
    throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
  }
  // A converter that is not reset after end of stream would refuse later input. A mid-stream
  // converter must keep its state so consecutive buffers join without a seam.
  if (endOfStream || status == AudioConverterOutputStatus::endOfStream) {
    // The stream ended (the buffer was all of it, or an empty buffer ended it): the next buffer
    // starts a new one.
    converter.reset();
  }
  return output;
}

} // namespace

std::shared_ptr<PcmBuffer>
AudioProcessor::resampleBuffer(const std::shared_ptr<const PcmBuffer> &buffer,
                               platform::AudioConverter &converter) {
  return convertOnce(buffer, converter, /*endOfStream=*/true);
}

std::shared_ptr<PcmBuffer>
AudioProcessor::resampleStreamBuffer(const std::shared_ptr<const PcmBuffer> &buffer,
                                     platform::AudioConverter &converter) {
  return convertOnce(buffer, converter, /*endOfStream=*/false);
}

std::vector<float> AudioProcessor::drainConverter(platform::AudioConverter &converter) {
  // Without new input the converter only gives back what its filter still holds: a few
  // milliseconds, taken a small buffer at a time.
  auto output = PcmBuffer::make(converter.outputFormat(), 4096);
  if (!output) {
    throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
  }
  std::vector<float> tail;
  AudioConverterOutputStatus status = AudioConverterOutputStatus::haveData;
  // Each pass yields at most 4096 frames; the loop stops once the converter reports end of stream,
  // or anything other than more data.
  while (status == AudioConverterOutputStatus::haveData) {
    std::string error;
    status = converter.convert(*output, error, [](std::uint32_t) -> AudioConverterInput {
      return {nullptr, AudioConverterInputStatus::endOfStream};
    });
    if (status == AudioConverterOutputStatus::error) {
      throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
    }
    // Only output channel 0 is collected, which is the whole signal for the mono live format.
    const float *samples = output->floatChannelData(0);
    tail.insert(tail.end(), samples, samples + output->frameLength());
  }
  converter.reset();
  return tail;
}

std::shared_ptr<PcmBuffer>
AudioProcessor::resampleAudio(const std::shared_ptr<const PcmBuffer> &buffer, double toSampleRate,
                              std::uint32_t channelCount) {
  // A new converter is built per call, so no filter state carries between calls. Any exception
  // from the conversion becomes a null result with a log.
  const auto format = platform::AudioFormat::standard(toSampleRate, channelCount);
  if (!format) {
    enginelog::error("Failed to create output audio format");
    return nullptr;
  }
  const auto converter = platform::AudioConverter::make(buffer->format(), *format);
  if (!converter) {
    enginelog::error("Failed to create audio converter");
    return nullptr;
  }
  try {
    return convertOnce(buffer, *converter, /*endOfStream=*/true);
  } catch (const std::exception &error) {
    enginelog::error(std::string("Failed to resample buffer: ") + error.what());
    return nullptr;
  }
}

std::shared_ptr<PcmBuffer>
AudioProcessor::convertToMono(const std::shared_ptr<PcmBuffer> &buffer,
                              const AudioInputConfig::ChannelMode &mode) {
  const std::uint32_t channels = buffer->format().channelCount();
  // Mono and channel-less buffers are returned as the same object, not copied.
  if (channels < 2) {
    return buffer;
  }
  if (!buffer->hasFloatChannelData()) {
    enginelog::error("Buffer did not contain floatChannelData.");
    return nullptr;
  }
  const auto format = platform::AudioFormat::standard(buffer->format().sampleRate(), 1);
  if (!format) {
    enginelog::error("Failed to create AVAudioFormat object.");
    return nullptr;
  }
  // The mono buffer keeps the source's capacity, and its length is set to the source's valid
  // frames.
  auto mono = PcmBuffer::make(*format, buffer->frameCapacity());
  if (!mono) {
    enginelog::error("Failed to create mono buffer.");
    return nullptr;
  }
  const std::uint32_t frames = buffer->frameLength();
  mono->setFrameLength(frames);
  float *target = mono->floatChannelData(0);

  const auto copyChannel = [&](std::uint32_t channel) {
    const ChannelView source = channelView(*buffer, channel);
    for (std::uint32_t i = 0; i < frames; ++i) {
      target[i] = source[i];
    }
  };

  // An out-of-range index falls back to channel 0; for example, channel 5 of a stereo buffer
  // copies channel 0.
  if (mode.kind() == AudioInputConfig::ChannelMode::Kind::specificChannel) {
    const int k = mode.channel();
    copyChannel(k >= 0 && static_cast<std::uint32_t>(k) < channels ? static_cast<std::uint32_t>(k)
                                                                   : 0);
    return mono;
  }

  std::vector<std::uint32_t> chosen;
  const auto &list = mode.channels();
  // A list whose indices are all invalid copies channel 0. An absent or empty list mixes every
  // channel.
  if (list && !list->empty()) {
    for (int index : *list) {
      // A repeated index is summed again, and the rescaling below undoes its weight: {0, 0} gives
      // 2x with peak |x|, a scale of 1/2, and the original signal.
      if (index >= 0 && static_cast<std::uint32_t>(index) < channels) {
        chosen.push_back(static_cast<std::uint32_t>(index));
      }
    }
    if (chosen.empty()) {
      copyChannel(0);
      enginelog::debug("No valid channel indices provided, defaulting to first channel");
      return mono;
    }
  } else {
    for (std::uint32_t c = 0; c < channels; ++c) {
      chosen.push_back(c);
    }
  }

  // The sum is scaled back to the loudest chosen channel's peak, so mixing never clips and a
  // channel summed with itself comes out unchanged.
  float peak = 0.0f;
  for (std::uint32_t channel : chosen) {
    const ChannelView source = channelView(*buffer, channel);
    // A contiguous channel is measured and summed in two tight passes; a strided one does both in
    // a single strided loop.
    if (source.stride == 1) {
      peak = std::max(peak, largestMagnitude(source.data, frames));
      for (std::uint32_t i = 0; i < frames; ++i) {
        target[i] += source.data[i];
      }
    } else {
      for (std::uint32_t i = 0; i < frames; ++i) {
        peak = std::max(peak, std::abs(source[i]));
        target[i] += source[i];
      }
    }
  }
  // Example: two in-phase channels each peaking at 0.5 sum to a peak of 1.0, so the scale is 0.5
  // and the mix peaks at 0.5. The 0.0001 floor avoids dividing by zero on silence, where the peak
  // is 0 and so is the scale.
  const float scale = peak / std::max(largestMagnitude(target, frames), 0.0001f);
  for (std::uint32_t i = 0; i < frames; ++i) {
    target[i] *= scale;
  }
  return mono;
}

std::vector<float> AudioProcessor::convertBufferToArray(const PcmBuffer &buffer, int chunkSize) {
  if (!buffer.hasFloatChannelData()) {
    return {};
  }
  const std::uint32_t frames = buffer.frameLength();
  // A chunk size of zero or less copies everything in one step; the step is at least 1, so it is
  // never zero.
  const std::uint32_t step =
      chunkSize > 0 ? static_cast<std::uint32_t>(chunkSize) : std::max<std::uint32_t>(frames, 1);
  std::vector<float> samples;
  samples.reserve(frames);
  const ChannelView source = channelView(buffer, 0);
  // The counter is 64-bit so that first + step cannot wrap when the frame count is near the 32-bit
  // limit.
  for (std::uint64_t first = 0; first < frames; first += step) {
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, first + step));
    if (source.stride == 1) {
      samples.insert(samples.end(), source.data + first, source.data + end);
    } else {
      for (auto i = static_cast<std::uint32_t>(first); i < end; ++i) {
        samples.push_back(source[i]);
      }
    }
  }
  return samples;
}

} // namespace divuvovize
