#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>

namespace platform {

// A FLAC file decoded front to back with libFLAC. After damaged data the decoder looks for the
// next frame itself, and each frame's header says which frame of the file it starts at, so
// reading past damage costs one pass over the bytes, never a search from the file's start for
// every try. Frames come out interleaved, as 32-bit floats in [-1, 1). Not thread-safe.
class FlacDecoder {
public:
  // Opens `path` and reads its metadata; nullptr when it is not a FLAC stream libFLAC reads.
  static std::unique_ptr<FlacDecoder> open(const std::filesystem::path &path);
  ~FlacDecoder();
  FlacDecoder(const FlacDecoder &) = delete;
  FlacDecoder &operator=(const FlacDecoder &) = delete;

  std::uint32_t channelCount() const { return channels_; }
  // The frame the next read delivers.
  std::int64_t position() const { return position_; }

  // Decodes up to `count` frames from the position on into `out` (room for `count` interleaved
  // frames) and advances the position by the frames delivered. Stops short before damaged data
  // and at the end of the data; `skipDamage` then tells which.
  std::int64_t read(float *out, std::int64_t count);
  // After a read that stopped short: the first frame past the damaged data that stopped it,
  // where the position moves; absent at the end of the data.
  std::optional<std::int64_t> skipDamage();
  // Why the last read stopped short: the decoder's words for the damage it met ("flac decoder
  // lost sync"), empty where the data simply ended.
  const std::string &fault() const { return stopReason_; }

  // Moves the position to `frame`; inside damaged data, reads stop at once and `skipDamage`
  // gives where it ends. Costs at most a pass or so over the file however damaged it is. False
  // when the file cannot be read there.
  bool seek(std::int64_t frame);

private:
  struct Callbacks;
  // A decoded frame waiting to be delivered: interleaved, from frame `start` on.
  struct Block {
    std::int64_t start = 0;
    std::int64_t frames = 0;
    std::string fault; // the damage met just before it, if any
    std::vector<float> samples;
  };
  FlacDecoder() = default;
  void takeBlock(const FLAC__Frame *frame, const FLAC__int32 *const buffer[]);
  bool decodeNextFrame();
  bool endsInsideFrame();
  bool mayReread() const;
  void rereadAfterFault();
  void restart(std::int64_t takenEnd);
  bool seekWithinBudget(std::int64_t frame);
  bool decodeForwardTo(std::int64_t frame);

  std::FILE *file_ = nullptr;
  FLAC__StreamDecoder *decoder_ = nullptr;
  std::uint64_t fileSize_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::size_t readSize_ = std::size_t{1} << 11; // the most handed to the library at once
  std::optional<std::uint64_t> readBudgetEnd_;  // a seek's reads end here
  std::uint32_t channels_ = 0;
  std::uint32_t bitsPerSample_ = 0;
  std::uint32_t fixedBlockSize_ = 0; // frames per block when every block holds as many
  std::int64_t declaredFrames_ = 0;  // 0 when the stream does not say
  std::int64_t position_ = 0;
  std::deque<Block> blocks_;
  std::int64_t takenEnd_ = 0;            // frames before this one were taken already
  std::uint64_t lastFrameEnd_ = 0;       // the byte after the last frame taken
  bool faultSinceBlock_ = false;         // damage met since the last block was taken
  std::string fault_;                    // the first damage met since then
  std::optional<std::uint64_t> faultAt_; // the byte where that damage was found
  std::uint64_t lastReread_ = 0;         // rereads go forward only
  bool ended_ = false;
  bool seekable_ = false;  // the library moves the input only where asked to
  std::string stopReason_; // why the last read stopped short
};

} // namespace platform
