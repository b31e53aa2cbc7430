#pragma once

#include "platform/audio/AudioFile.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An MPEG audio stream (MP3, or layer I or II) in a file, decoded to 32-bit float samples, read
// past damage as players read it. Its time counts every frame of the stream: frames that decode
// and, where damaged data was skipped, an estimate of the frames lost there in whole MPEG frames
// (from the bytes skipped), so that times after the damage stay where they were in the
// recording. Frames of another stream's format inside it (a foreign or mangled header) count as
// damage. Not thread-safe; the decoder prints nothing.
class Mp3Decoder {
public:
  // What a read covered of the stream's time, and how much of it came as samples.
  struct Read {
    std::int64_t delivered = 0;
    std::int64_t covered = 0;
  };

  // Opens `path` and walks its frames once (parsing, not decoding) to learn its length. Throws
  // AudioFileError ("Failed to open audio file <path>: ...") when it is not MPEG audio or not
  // one of its frames is whole.
  static std::unique_ptr<Mp3Decoder> open(const std::filesystem::path &path);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder &) = delete;
  Mp3Decoder &operator=(const Mp3Decoder &) = delete;

  int sampleRate() const { return rate_; }
  std::uint32_t channelCount() const { return channels_; }
  // The frames the stream's Xing, Info or VBRI tag declares; absent without one.
  std::optional<std::int64_t> declaredFrames() const { return declared_; }
  // The frames the walk at opening found, damaged stretches at their estimate.
  std::int64_t foundFrames() const { return found_; }
  // Whether the walk at opening found clearly fewer frames than the tag declares, as in a file
  // cut off part way.
  bool cutOff() const;
  // The stream's length: what its tag declares, else what it holds (found at opening, and the
  // frame where its data ended once a read has reached it).
  std::int64_t length() const { return declared_.value_or(found_); }

  std::int64_t position() const { return position_; }
  // Moves to `frame` (decoding up to it: MPEG frames depend on the ones before them). A frame
  // past the end leaves the position there and nothing to read.
  void seek(std::int64_t frame);
  // Reads up to `frames` frames of the stream's time on from the position, the samples that
  // decode into `interleaved` (room for `frames` frames). Fewer are covered only at the end of
  // the stream; of a tagged stream, never past its declared length.
  Read read(float *interleaved, std::int64_t frames);
  // The damaged stretches met so far, in stream order.
  const std::vector<AudioReadGap> &gaps() const { return gaps_; }
  // Set once reading met data it could not find its way past (the decoder's words).
  const std::optional<std::string> &failure() const { return failure_; }
  // Whether, once reading has reached the end of the stream's data, more of the file follows
  // than the tags an MP3 ends with take: data that does not decode, rather than a file cut off.
  bool dataRunsOn() const;

private:
  struct Stream;
  Mp3Decoder(std::filesystem::path path, std::unique_ptr<Stream> stream);
  void survey();
  void rewind();
  bool decodeNext();
  void finish();

  std::filesystem::path path_;
  std::unique_ptr<Stream> stream_;
  int rate_ = 0;
  std::uint32_t channels_ = 0;
  std::optional<std::int64_t> declared_;
  std::int64_t found_ = 0;
  std::int64_t foundGaps_ = 0; // damaged stretches the walk at opening met
  std::int64_t position_ = 0;
  bool ended_ = false;
  std::vector<float> pending_; // decoded samples not yet read, interleaved
  std::size_t pendingAt_ = 0;  // in samples
  std::vector<float> held_;    // decoded frames found past damage, until the stream resumes
  std::int64_t pendingGap_ = 0;
  std::vector<AudioReadGap> gaps_;
  std::optional<std::int64_t> tailGap_; // what a tagged stream's end adds to its last gap
  std::optional<std::string> failure_;
  std::uintmax_t fileSize_ = 0;
  std::optional<std::int64_t> dataEnd_; // the byte after the last frame, once reading reached it
};

} // namespace platform
