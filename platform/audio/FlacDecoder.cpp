#include "platform/audio/FlacDecoder.hpp"

#include <algorithm>
#include <sys/stat.h>

#include <FLAC/stream_decoder.h>

namespace platform {

namespace {

// A seek the library makes by bisecting the file can wander on damaged data: past half the
// file's size in reads it is given up for one pass from the start, which finds the frame in any
// file. Going back over bytes after damage stops once the bytes read again reach the file's
// size. Neither budget is smaller than this, for small files.
constexpr std::uint64_t kBudgetFloor = std::uint64_t{1} << 16;
// The library reads ahead no further than this, nor than half the largest frame the stream
// declares (but this little): what going back after damage reads again.
constexpr std::size_t kLargestRead = std::size_t{1} << 11;
constexpr std::size_t kSmallestRead = 64;
// A move this short goes by decoding on rather than by seeking.
constexpr std::int64_t kShortHop = 1 << 16;

constexpr const char *kFramesMissing = "flac frames missing";
// The data ends inside a frame, as in a cut-off file.
constexpr const char *kLostSync = "flac decoder lost sync";
// A file may end in an ID3v1 tag, which is no frame.
constexpr std::uint64_t kId3v1Size = 128;

const char *faultText(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
  case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
    return "flac decoder lost sync";
  case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
    return "flac frame header damaged";
  case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
    return "flac frame fails its checksum";
  case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
    return "flac frame does not parse";
  default:
    return "unknown error in flac decoder";
  }
}

bool allZero(const FLAC__Frame *frame, const FLAC__int32 *const buffer[]) {
  for (std::uint32_t c = 0; c < frame->header.channels; ++c) {
    const FLAC__int32 *samples = buffer[c];
    if (std::any_of(samples, samples + frame->header.blocksize,
                    [](FLAC__int32 v) { return v != 0; })) {
      return false;
    }
  }
  return true;
}

} // namespace

// libFLAC's callbacks, each handed the decoder as its client data.
struct FlacDecoder::Callbacks {
  static FlacDecoder &self(void *data) { return *static_cast<FlacDecoder *>(data); }

  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                            size_t *bytes, void *data) {
    FlacDecoder &d = self(data);
    // Past damage, the decoder is stopped before it reads on, so that the input can go back.
    if ((d.readBudgetEnd_ && d.bytesRead_ >= *d.readBudgetEnd_) || d.mayReread()) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const size_t got = std::fread(buffer, 1, std::min(*bytes, d.readSize_), d.file_);
    d.bytesRead_ += got;
    *bytes = got;
    if (got > 0) {
      return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    return std::ferror(d.file_) != 0 ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                     : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }

  static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder *, FLAC__uint64 offset,
                                            void *data) {
    FlacDecoder &d = self(data);
    // Left to itself, the library goes back into a frame that failed its checksum to look for
    // a frame inside it, which reads every damaged frame twice.
    if (!d.seekable_) {
      return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
    }
    if (offset > d.fileSize_ || fseeko(d.file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }

  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                            void *data) {
    const off_t at = ftello(self(data).file_);
    if (at < 0) {
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    }
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder *, FLAC__uint64 *length,
                                                void *data) {
    *length = self(data).fileSize_;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }

  static FLAC__bool eof(const FLAC__StreamDecoder *, void *data) {
    return std::feof(self(data).file_) != 0;
  }

  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                              const FLAC__int32 *const buffer[], void *data) {
    self(data).takeBlock(frame, buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *block, void *data) {
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO) {
      return;
    }
    FlacDecoder &d = self(data);
    const auto &info = block->data.stream_info;
    d.channels_ = info.channels;
    d.bitsPerSample_ = info.bits_per_sample;
    d.fixedBlockSize_ = info.min_blocksize == info.max_blocksize ? info.max_blocksize : 0;
    d.declaredFrames_ = static_cast<std::int64_t>(info.total_samples);
    if (info.max_framesize > 0) {
      d.readSize_ = std::clamp<std::size_t>(info.max_framesize / 2, kSmallestRead, kLargestRead);
    }
  }

  static void error(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status,
                    void *data) {
    FlacDecoder &d = self(data);
    if (!d.faultSinceBlock_) {
      d.fault_ = faultText(status);
      d.faultSinceBlock_ = true;
      d.faultAt_.reset();
    }
    // A frame that fails its checksum was read to its end, where the next one starts.
    const bool frameEnd = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
    FLAC__uint64 at = 0;
    if ((!d.faultAt_ || frameEnd) && FLAC__stream_decoder_get_decode_position(decoder, &at)) {
      d.faultAt_ = at;
    }
  }
};

std::unique_ptr<FlacDecoder> FlacDecoder::open(const std::filesystem::path &path) {
  std::unique_ptr<FlacDecoder> d(new FlacDecoder());
  d->file_ = std::fopen(path.c_str(), "rb");
  struct stat status {};
  if (d->file_ == nullptr || fstat(fileno(d->file_), &status) != 0) {
    return nullptr;
  }
  d->fileSize_ = static_cast<std::uint64_t>(status.st_size);
  d->decoder_ = FLAC__stream_decoder_new();
  if (d->decoder_ == nullptr ||
      FLAC__stream_decoder_init_stream(d->decoder_, Callbacks::read, Callbacks::seek,
                                       Callbacks::tell, Callbacks::length, Callbacks::eof,
                                       Callbacks::write, Callbacks::metadata, Callbacks::error,
                                       d.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
      !FLAC__stream_decoder_process_until_end_of_metadata(d->decoder_) || d->channels_ == 0 ||
      d->bitsPerSample_ == 0) {
    return nullptr;
  }
  d->faultSinceBlock_ = false;
  return d;
}

FlacDecoder::~FlacDecoder() {
  if (decoder_ != nullptr) {
    FLAC__stream_decoder_delete(decoder_);
  }
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

// A decoded frame joins the waiting blocks, unless it is not a frame of this stream: one that
// stands in, as silence, for a frame whose checksum failed (the library sends the frame after
// such a one as silence too), one that starts before the frames already taken or past the
// declared end, or one of another shape (a false header in damaged data that passed its own
// short checksum).
void FlacDecoder::takeBlock(const FLAC__Frame *frame, const FLAC__int32 *const buffer[]) {
  const FLAC__FrameHeader &header = frame->header;
  const std::int64_t start = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                 ? static_cast<std::int64_t>(header.number.sample_number)
                                 : static_cast<std::int64_t>(header.number.frame_number) *
                                       (fixedBlockSize_ != 0 ? fixedBlockSize_ : header.blocksize);
  const bool standIn = faultSinceBlock_ && allZero(frame, buffer);
  if (standIn || header.channels != channels_ || header.bits_per_sample == 0 ||
      header.bits_per_sample > 32 || start < takenEnd_ ||
      (declaredFrames_ > 0 && start >= declaredFrames_)) {
    return;
  }
  Block block;
  block.start = start;
  block.frames = header.blocksize;
  block.fault = faultSinceBlock_ ? fault_ : std::string();
  const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (header.bits_per_sample - 1));
  block.samples.resize(static_cast<std::size_t>(block.frames) * channels_);
  for (std::uint32_t c = 0; c < channels_; ++c) {
    for (std::uint32_t i = 0; i < header.blocksize; ++i) {
      block.samples[static_cast<std::size_t>(i) * channels_ + c] =
          static_cast<float>(buffer[c][i] * scale);
    }
  }
  blocks_.push_back(std::move(block));
  FLAC__uint64 end = 0;
  if (FLAC__stream_decoder_get_decode_position(decoder_, &end)) {
    lastFrameEnd_ = end;
  }
  takenEnd_ = start + header.blocksize;
  faultSinceBlock_ = false;
}

// Decodes on until a frame of the stream waits; false at the end of the data (or a read
// fault). Every turn consumes input, so damage costs no more than the bytes it spans, and the
// frame after a damaged one once more.
bool FlacDecoder::decodeNextFrame() {
  while (blocks_.empty() && !ended_) {
    const bool ok = FLAC__stream_decoder_process_single(decoder_);
    const auto state = FLAC__stream_decoder_get_state(decoder_);
    if (mayReread()) {
      rereadAfterFault();
    } else if (!ok || state >= FLAC__STREAM_DECODER_END_OF_STREAM) {
      ended_ = true;
    }
  }
  return !blocks_.empty();
}

// After a damaged frame the library looks for the next frame from inside the bad one, and, when
// it may not go back, passes over the good frame that follows it: the decoder is stopped at its
// next read, and the input goes back to a little before where the damage was found, which is at
// or about the next frame, once for each place, while the bytes read again stay within the
// file's size.
bool FlacDecoder::mayReread() const {
  return faultAt_ && *faultAt_ > lastReread_ && !seekable_ &&
         bytesRead_ <= *faultAt_ + std::max(kBudgetFloor, fileSize_);
}

void FlacDecoder::rereadAfterFault() {
  constexpr std::uint64_t kSlack = 16; // the library counts the bad frame's end a few bytes on
  const std::uint64_t end = *faultAt_;
  faultAt_.reset();
  const std::uint64_t from = std::max(lastReread_ + 1, end > kSlack ? end - kSlack : 0);
  lastReread_ = end;
  ended_ = fseeko(file_, static_cast<off_t>(from), SEEK_SET) != 0 ||
           !FLAC__stream_decoder_flush(decoder_);
}

std::int64_t FlacDecoder::read(float *out, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    if (!blocks_.empty() && position_ >= blocks_.front().start + blocks_.front().frames) {
      blocks_.pop_front();
      continue;
    }
    if (blocks_.empty()) {
      if (!decodeNextFrame()) {
        stopReason_ = faultSinceBlock_ ? fault_ : endsInsideFrame() ? kLostSync : std::string();
        break;
      }
      continue;
    }
    const Block &block = blocks_.front();
    if (position_ < block.start) {
      stopReason_ = block.fault.empty() ? kFramesMissing : block.fault;
      break;
    }
    const std::int64_t offset = position_ - block.start;
    const std::int64_t n = std::min(count - done, block.frames - offset);
    std::copy_n(block.samples.begin() + static_cast<std::ptrdiff_t>(offset * channels_),
                static_cast<std::size_t>(n * channels_),
                out + static_cast<std::ptrdiff_t>(done * channels_));
    done += n;
    position_ += n;
  }
  return done;
}

// Whether bytes are left after the last frame read that are not a frame (nor a tag).
bool FlacDecoder::endsInsideFrame() {
  std::uint64_t end = fileSize_;
  char tag[3] = {};
  if (end >= lastFrameEnd_ + kId3v1Size &&
      fseeko(file_, static_cast<off_t>(end - kId3v1Size), SEEK_SET) == 0 &&
      std::fread(tag, 1, sizeof tag, file_) == sizeof tag && std::string(tag, 3) == "TAG") {
    end -= kId3v1Size;
  }
  return end > lastFrameEnd_;
}

std::optional<std::int64_t> FlacDecoder::skipDamage() {
  if (!blocks_.empty() && position_ < blocks_.front().start) {
    position_ = blocks_.front().start;
    return position_;
  }
  return std::nullopt;
}

bool FlacDecoder::seek(std::int64_t frame) {
  if (frame < 0) {
    return false;
  }
  const bool waiting = !blocks_.empty() && frame >= std::min(position_, blocks_.front().start) &&
                       frame < blocks_.back().start + blocks_.back().frames;
  if (frame == position_ || waiting) {
    position_ = frame; // among the waiting blocks, or in the damage just before them
    return true;
  }
  if (frame > position_ && frame - position_ <= kShortHop && !ended_) {
    return decodeForwardTo(frame);
  }
  if (seekWithinBudget(frame)) {
    return true;
  }
  // From the start, once through: whatever the damage, the frame is found or passed.
  seekable_ = true;
  const bool rewound = FLAC__stream_decoder_reset(decoder_);
  seekable_ = false;
  if (!rewound || !FLAC__stream_decoder_process_until_end_of_metadata(decoder_)) {
    return false;
  }
  restart(0);
  lastReread_ = 0;
  return decodeForwardTo(frame);
}

// Forgets what was decoded before the input moved.
void FlacDecoder::restart(std::int64_t takenEnd) {
  blocks_.clear();
  takenEnd_ = takenEnd;
  ended_ = false;
  faultSinceBlock_ = false;
  faultAt_.reset();
}

// The library's seek, which bisects the file: quick on sound data, and given up past a budget
// of reads on damaged data where it can wander.
bool FlacDecoder::seekWithinBudget(std::int64_t frame) {
  restart(frame);
  readBudgetEnd_ = bytesRead_ + std::max(kBudgetFloor, fileSize_ / 2);
  seekable_ = true;
  const bool ok = FLAC__stream_decoder_seek_absolute(decoder_, static_cast<FLAC__uint64>(frame));
  seekable_ = false;
  readBudgetEnd_.reset();
  if (!ok) {
    return false;
  }
  position_ = frame;
  faultSinceBlock_ = false;
  faultAt_.reset();
  FLAC__uint64 at = 0;
  if (FLAC__stream_decoder_get_decode_position(decoder_, &at)) {
    lastReread_ = at;
  }
  return true;
}

bool FlacDecoder::decodeForwardTo(std::int64_t frame) {
  position_ = frame;
  for (;;) {
    while (!blocks_.empty() && blocks_.front().start + blocks_.front().frames <= frame) {
      blocks_.pop_front();
    }
    if (!blocks_.empty() || !decodeNextFrame()) {
      return true; // past the end of the data, reads deliver nothing
    }
  }
}

} // namespace platform
