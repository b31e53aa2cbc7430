#include "platform/audio/Mp3Decoder.hpp"

#include "platform/audio/Mp3FileStart.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include <mpg123.h>

namespace platform {

namespace {

// A frame takes at least this many bytes of the file, so a walk over the frames ends within
// the file's size over it, whatever the decoder makes of the data.
constexpr std::uintmax_t kSmallestFrameBytes = 4;
// Reading past the damage counts the frames it covered in whole MPEG frames, so the declared
// length of a tagged stream can differ from what was found by this many frames per stretch.
constexpr std::int64_t kFramesOffPerGap = 2;
constexpr std::int64_t kSeekChunk = 4096;
// A frame found past damage is the stream's once this many follow on from one another.
constexpr int kConfirmingFrames = 3;
// What may follow a stream's last frame without being damage: ID3v1, APE and Lyrics tags.
constexpr std::uintmax_t kTrailingTagRoom = 16 * 1024;

constexpr const char *kLostSync = "mpeg decoder lost sync";

std::string openError(const std::filesystem::path &path, const std::string &reason) {
  return "Failed to open audio file " + path.string() + ": " + reason;
}

// The library's text for an error code, to stand inside a sentence of ours: "Failed to find
// valid MPEG data within limit on resync. (code 28)" reads "failed to find valid MPEG data
// within limit on resync".
std::string decoderText(int code) {
  std::string text = mpg123_plain_strerror(code);
  if (const auto at = text.rfind(" (code "); at != std::string::npos) {
    text.erase(at);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

} // namespace

// The library's decoder over the file, and what a walk over its frames has seen so far: the
// same walk at opening and when decoding, so both count a damaged stretch alike.
struct Mp3Decoder::Stream {
  mpg123_handle *handle = nullptr;
  // The stream's own frames: others are damage.
  int version = 0;
  int layer = 0;
  long rate = 0;
  std::uint32_t channels = 0;
  std::int64_t samplesPerFrame = 0;
  // The walk: the frames taken as the stream's so far and where the last one ends, and the
  // frames held back after damage until the ones after them show the stream resumed there.
  off_t committedEnd = -1;
  std::int64_t frames = 0;
  double bytes = 0;
  off_t heldStart = -1;
  off_t heldEnd = -1;
  int held = 0;
  double heldBytes = 0;

  ~Stream() {
    if (handle != nullptr) {
      mpg123_delete(handle);
    }
  }

  bool open(const std::filesystem::path &path) {
    mpg123_close(handle);
    committedEnd = -1;
    frames = 0;
    bytes = 0;
    held = 0;
    return mpg123_open(handle, path.c_str()) == MPG123_OK;
  }

  int errorCode() const { return mpg123_errcode(handle); }

  // The current frame, when it is one of the stream's own.
  std::optional<mpg123_frameinfo2> ownFrame() const {
    mpg123_frameinfo2 info{};
    if (mpg123_info2(handle, &info) != MPG123_OK || info.version != version ||
        info.layer != layer || info.rate != rate ||
        (info.mode == MPG123_M_MONO ? 1u : 2u) != channels) {
      return std::nullopt;
    }
    return info;
  }

  // What the walk makes of a frame of the stream's own.
  struct Step {
    bool dropHeld = false; // the frames held were damage that looked like frames: forget them
    bool held = false;     // this frame is held back
    bool release = false;  // the frames held, then this one, are the stream's: `lost` before them
    std::int64_t lost = 0;
  };

  // Takes the current frame into the walk. A frame right after the last one is the stream's. The
  // first one, and one found past skipped bytes (damage), is held back until the frames after
  // it follow on from it, as a stream's do, and data that only looks like a frame does not; the
  // frames lost in skipped bytes are as many as they held at the stream's average frame size.
  Step take(const mpg123_frameinfo2 &info) {
    const off_t at = mpg123_framepos(handle);
    const off_t end = at + info.framesize;
    Step step;
    if (held > 0 && at == heldEnd) {
      ++held;
      heldBytes += info.framesize;
      heldEnd = end;
      if (held < kConfirmingFrames) {
        step.held = true;
        return step;
      }
      const double average = (bytes + heldBytes) / static_cast<double>(frames + held);
      step.release = true;
      if (committedEnd >= 0) {
        step.lost =
            std::llround(static_cast<double>(heldStart - committedEnd) / average) * samplesPerFrame;
      }
      frames += held;
      bytes += heldBytes;
      committedEnd = end;
      held = 0;
      return step;
    }
    step.dropHeld = held > 0;
    if (committedEnd >= 0 && at <= committedEnd) {
      ++frames;
      bytes += info.framesize;
      committedEnd = end;
      held = 0;
      return step;
    }
    step.held = true;
    held = 1;
    heldStart = at;
    heldEnd = end;
    heldBytes = info.framesize;
    return step;
  }
};

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const std::filesystem::path &path) {
  initialiseLibrary();
  auto stream = std::make_unique<Stream>();
  int error = MPG123_OK;
  stream->handle = mpg123_new(nullptr, &error);
  if (stream->handle == nullptr) {
    throw AudioFileError(openError(path, decoderText(error)));
  }
  mpg123_handle *handle = stream->handle;
  // Quiet: the library's own notes of damage would go to the terminal. Gapless: the encoder's
  // priming and padding are not audio.
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
  mpg123_format_none(handle);
  const long *rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i) {
    mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (!stream->open(path)) {
    throw AudioFileError(openError(path, decoderText(stream->errorCode())));
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  mpg123_frameinfo2 info{};
  if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK ||
      mpg123_info2(handle, &info) != MPG123_OK) {
    throw AudioFileError(openError(path, "no MPEG audio frame in it decodes"));
  }
  stream->version = info.version;
  stream->layer = info.layer;
  stream->rate = rate;
  stream->channels = static_cast<std::uint32_t>(channels);
  stream->samplesPerFrame = std::max(mpg123_spf(handle), 1);
  // Once the file is known to hold MPEG audio, past damage of any length the stream is looked
  // for up to the file's end (a scan that takes no longer than reading the file): a player gives
  // up after a kilobyte, and trailing bytes that are not audio (padding, a tag it does not know)
  // would then read as a stop.
  mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0);
  std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder(path, std::move(stream)));
  decoder->rate_ = static_cast<int>(rate);
  decoder->channels_ = static_cast<std::uint32_t>(channels);
  if (mp3filestart::declaresLength(path)) {
    const off_t declared = mpg123_length(handle);
    if (declared > 0) {
      decoder->declared_ = declared;
    }
  }
  decoder->survey();
  if (decoder->found_ == 0) {
    throw AudioFileError(openError(path, "no MPEG audio frame in it decodes"));
  }
  decoder->rewind();
  return decoder;
}

Mp3Decoder::Mp3Decoder(std::filesystem::path path, std::unique_ptr<Stream> stream)
    : path_(std::move(path)), stream_(std::move(stream)) {}

Mp3Decoder::~Mp3Decoder() = default;

bool Mp3Decoder::cutOff() const {
  const std::int64_t slack = (foundGaps_ + 1) * kFramesOffPerGap * stream_->samplesPerFrame;
  return declared_ && *declared_ - found_ > slack;
}

bool Mp3Decoder::dataRunsOn() const {
  return dataEnd_ && fileSize_ > static_cast<std::uintmax_t>(*dataEnd_) + kTrailingTagRoom;
}

// Walks the frames without decoding them, as reading will meet them, to count the stream's.
void Mp3Decoder::survey() {
  rewind();
  std::error_code error;
  fileSize_ = std::filesystem::file_size(path_, error);
  const std::uintmax_t steps = error ? 0 : fileSize_ / kSmallestFrameBytes + 1;
  std::int64_t found = 0;
  for (std::uintmax_t step = 0; step < steps; ++step) {
    const int status = mpg123_framebyframe_next(stream_->handle);
    if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
      break;
    }
    if (const auto info = stream_->ownFrame()) {
      const auto step = stream_->take(*info);
      if (step.release) {
        foundGaps_ += step.lost > 0 ? 1 : 0;
        found += step.lost + kConfirmingFrames * stream_->samplesPerFrame;
      } else if (!step.held) {
        found += stream_->samplesPerFrame;
      }
    }
  }
  found_ = found;
}

// Back to the stream's start, with a fresh decoder.
void Mp3Decoder::rewind() {
  position_ = 0;
  ended_ = false;
  pending_.clear();
  pendingAt_ = 0;
  pendingGap_ = 0;
  held_.clear();
  if (!stream_->open(path_)) {
    ended_ = true;
    failure_ = decoderText(stream_->errorCode());
  }
}

void Mp3Decoder::seek(std::int64_t frame) {
  if (frame < position_) {
    rewind();
  }
  std::vector<float> skipped(static_cast<std::size_t>(kSeekChunk) * channels_);
  while (position_ < frame) {
    if (read(skipped.data(), std::min(kSeekChunk, frame - position_)).covered == 0) {
      position_ = frame; // past the end: nothing more to read
      break;
    }
  }
}

Mp3Decoder::Read Mp3Decoder::read(float *interleaved, std::int64_t frames) {
  Read result;
  if (declared_) {
    frames = std::min(frames, std::max<std::int64_t>(0, *declared_ - position_));
  }
  while (result.covered < frames) {
    const std::int64_t wanted = frames - result.covered;
    if (pendingGap_ > 0) {
      const std::int64_t take = std::min(pendingGap_, wanted);
      pendingGap_ -= take;
      result.covered += take;
      position_ += take;
      continue;
    }
    const auto available = static_cast<std::int64_t>((pending_.size() - pendingAt_) / channels_);
    if (available > 0) {
      const std::int64_t take = std::min(available, wanted);
      const auto samples = static_cast<std::size_t>(take) * channels_;
      std::copy_n(pending_.data() + pendingAt_, samples,
                  interleaved + static_cast<std::size_t>(result.delivered) * channels_);
      pendingAt_ += samples;
      result.delivered += take;
      result.covered += take;
      position_ += take;
      continue;
    }
    if (ended_ || !decodeNext()) {
      break;
    }
  }
  return result;
}

// Decodes the next frame into `pending_`, or notes the damage before it; false at the end. A
// frame of another stream's format is not decoded: it is damage, counted where the stream's own
// frames resume (and the library's decoder of another layer writes its complaints about such
// data on the terminal).
bool Mp3Decoder::decodeNext() {
  const int status = mpg123_framebyframe_next(stream_->handle);
  if (status == MPG123_DONE) {
    finish();
    return false;
  }
  if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
    ended_ = true;
    failure_ = decoderText(stream_->errorCode());
    return false;
  }
  const auto info = stream_->ownFrame();
  if (!info) {
    return true;
  }
  off_t number = 0;
  unsigned char *audio = nullptr;
  std::size_t bytes = 0;
  std::size_t count = 0;
  if (mpg123_framebyframe_decode(stream_->handle, &number, &audio, &bytes) == MPG123_OK &&
      audio != nullptr) {
    count = bytes / sizeof(float) / channels_ * channels_;
  }
  const auto *samples = reinterpret_cast<const float *>(audio);
  const auto step = stream_->take(*info);
  if (step.dropHeld) {
    held_.clear();
  }
  held_.insert(held_.end(), samples, samples + count);
  if (step.held) {
    return true;
  }
  if (step.lost > 0) {
    if (gaps_.empty() || gaps_.back().frame < position_) {
      gaps_.push_back({position_, step.lost, kLostSync});
    }
    pendingGap_ = step.lost;
  }
  pending_.swap(held_);
  pendingAt_ = 0;
  held_.clear();
  return true;
}

// At the end of the stream's data. An untagged stream ends there. A tagged one that found its
// way past damage may end a frame or so away from what it declares: that is part of the damage.
void Mp3Decoder::finish() {
  ended_ = true;
  dataEnd_ = std::max<std::int64_t>(stream_->committedEnd, 0);
  if (!declared_) {
    found_ = position_;
    return;
  }
  if (!tailGap_) {
    const std::int64_t shortfall = *declared_ - position_;
    const auto gapCount = static_cast<std::int64_t>(gaps_.size());
    const bool partOfTheDamage =
        shortfall > 0 && gapCount > 0 &&
        shortfall <= gapCount * kFramesOffPerGap * stream_->samplesPerFrame;
    tailGap_ = partOfTheDamage ? shortfall : 0;
    if (partOfTheDamage) {
      gaps_.back().frameCount += shortfall;
    }
  }
  pendingGap_ = *tailGap_;
}

} // namespace platform
