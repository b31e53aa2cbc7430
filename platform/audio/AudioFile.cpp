#include "platform/audio/AudioFile.hpp"

#include "platform/audio/AudioFileHeader.hpp"
#include "platform/audio/FlacDecoder.hpp"
#include "platform/audio/Mp3Decoder.hpp"
#include "platform/audio/Mp3FileStart.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include <sndfile.h>

namespace platform {

struct AudioFile::Handle {
  SNDFILE *file = nullptr;
  SF_INFO info{};
  std::unique_ptr<FlacDecoder> flac; // reads a FLAC file's frames in place of `file`
  ~Handle() {
    if (file != nullptr) {
      sf_close(file);
    }
  }
};

namespace {

// Finding the data again after damage: the first try is this many frames past it, each next one
// twice as far, then the stretch found is narrowed by halving it a few times.
constexpr std::int64_t kFirstResyncStep = 1024;
constexpr int kResyncRefinements = 5;
// Each try opens the file anew and seeks: a file of little but damage ends after this many.
constexpr int kMaxResyncProbes = 400;
// Damaged stretches listed one by one; those past them are only counted.
constexpr std::size_t kMaxListedReadGaps = 1000;

constexpr const char *kUndecodable = "the data does not decode";
constexpr const char *kEndsEarly = "the file ends before the length it declares";
constexpr const char *kUnfinishedStream = "the stream ends without its end-of-stream page";

std::string sndfileError(SNDFILE *file) {
  const char *text = sf_strerror(file);
  return text != nullptr ? text : "unknown error";
}

// The library's text of a decoder error without its framing: "Error : flac decoder lost sync."
// reads "flac decoder lost sync", to stand inside a sentence of ours.
std::string decoderReason(SNDFILE *file) {
  std::string text = sndfileError(file);
  const std::string prefix = "Error : ";
  if (text.rfind(prefix, 0) == 0) {
    text.erase(0, prefix.size());
  }
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  return text;
}

int sndfileFormat(const AudioFileSettings &settings) {
  const int pcm =
      settings.sampleFormat == AudioFileSampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  switch (settings.type) {
  case AudioFileType::wav:
    return SF_FORMAT_WAV | pcm;
  case AudioFileType::aiff:
    return SF_FORMAT_AIFF | pcm;
  case AudioFileType::w64:
    return SF_FORMAT_W64 | pcm;
  case AudioFileType::flac:
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  case AudioFileType::oggVorbis:
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  case AudioFileType::oggOpus:
    return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  case AudioFileType::mp3:
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

// FLAC in an Ogg container ("OggS", then a first packet that starts "\x7fFLAC"): the library
// takes it for Ogg FLAC and fails inside its decoder with a text that says nothing of why.
bool isFlacInOgg(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.rfind("OggS", 0) == 0 && head.find("\x7f"
                                                 "FLAC") != std::string::npos;
}

bool storesInt16(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// Samples stored one after another at a fixed size, so that a data size gives a frame count.
bool storesPlainSamples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_PCM_16:
  case SF_FORMAT_PCM_24:
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT:
  case SF_FORMAT_DOUBLE:
  case SF_FORMAT_ULAW:
  case SF_FORMAT_ALAW:
    return true;
  default:
    return false;
  }
}

std::optional<audiofileheader::Container> headerContainer(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX:
    return audiofileheader::Container::wav;
  case SF_FORMAT_AIFF:
    return audiofileheader::Container::aiff;
  case SF_FORMAT_W64:
    return audiofileheader::Container::w64;
  default:
    return std::nullopt;
  }
}

} // namespace

AudioFile::AudioFile(std::filesystem::path path, std::unique_ptr<Handle> handle,
                     AudioFormat fileFormat, AudioFormat processingFormat, bool writable)
    : path_(std::move(path)), handle_(std::move(handle)), fileFormat_(fileFormat),
      processingFormat_(processingFormat), writable_(writable) {}

AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path &path,
                                                     bool interleaved) {
  // MPEG audio is read by a decoder of its own: the library's stops at damage and at its guess
  // of the length, and writes its notes of damage on the terminal.
  const auto kind = mp3filestart::kindOf(path);
  if (kind == mp3filestart::Kind::mpeg) {
    return openMp3(path, interleaved);
  }
  if (kind == mp3filestart::Kind::unknown) {
    try {
      return openMp3(path, interleaved);
    } catch (const AudioFileError &) {
      // not MPEG audio: the library knows what it is, if anything
    }
  }
  auto handle = openHandle(path);
  if (handle != nullptr && (handle->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    return openMp3(path, interleaved);
  }
  if (handle == nullptr) {
    const std::string reason = isFlacInOgg(path)
                                   ? "FLAC in an Ogg container is not supported (a plain .flac "
                                     "file is)"
                                   : sndfileError(nullptr);
    throw AudioFileError("Failed to open audio file " + path.string() + ": " + reason);
  }
  const SF_INFO &info = handle->info;
  const auto channels = static_cast<std::uint32_t>(std::max(info.channels, 0));
  const auto fileFormat =
      AudioFormat::make(info.samplerate, channels,
                        storesInt16(info.format) ? AudioCommonFormat::pcmFormatInt16
                                                 : AudioCommonFormat::pcmFormatFloat32,
                        /*interleaved=*/true);
  const auto processing = AudioFormat::make(info.samplerate, channels,
                                            AudioCommonFormat::pcmFormatFloat32, interleaved);
  if (!fileFormat || !processing || info.frames < 0) {
    throw AudioFileError("Failed to open audio file " + path.string() +
                         ": unsupported sample rate " + std::to_string(info.samplerate) +
                         " Hz or channel count " + std::to_string(info.channels));
  }
  const int format = info.format;
  const std::int64_t frames = info.frames;
  std::unique_ptr<AudioFile> file(
      new AudioFile(path, std::move(handle), *fileFormat, *processing, /*writable=*/false));
  // What the header or the stream's framing says of the file's end, to tell a cut-off file
  // from a whole one when the decoder reads what there is without a fault.
  std::ifstream in(path, std::ios::binary);
  if (const auto container = headerContainer(format)) {
    const auto declared =
        audiofileheader::declaredFrames(in, *container, storesPlainSamples(format));
    if (declared && *declared > frames) {
      file->declaredFrames_ = declared;
    }
  } else if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    file->unfinishedStream_ = !error && !audiofileheader::oggStreamEnds(in, size);
  }
  return file;
}

std::unique_ptr<AudioFile::Handle> AudioFile::openHandle(const std::filesystem::path &path) {
  auto handle = std::make_unique<Handle>();
  handle->file = sf_open(path.c_str(), SFM_READ, &handle->info);
  if (handle->file == nullptr) {
    return nullptr;
  }
  // Float reads of integer files come out scaled to [-1, 1).
  sf_command(handle->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  if ((handle->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
    handle->flac = FlacDecoder::open(path); // when it cannot, the library reads the file
  }
  return handle;
}

std::unique_ptr<AudioFile> AudioFile::createForWriting(const std::filesystem::path &path,
                                                       const AudioFileSettings &settings) {
  const auto processing = AudioFormat::standard(settings.sampleRate, settings.channelCount);
  if (!processing || settings.sampleRate != static_cast<int>(settings.sampleRate)) {
    throw AudioFileError("Failed to create audio file " + path.string() +
                         ": unsupported sample rate or channel count");
  }
  auto handle = std::make_unique<Handle>();
  handle->info.samplerate = static_cast<int>(settings.sampleRate);
  handle->info.channels = static_cast<int>(settings.channelCount);
  handle->info.format = sndfileFormat(settings);
  if (!sf_format_check(&handle->info)) {
    throw AudioFileError("Failed to create audio file " + path.string() +
                         ": the file type does not support these settings");
  }
  handle->file = sf_open(path.c_str(), SFM_WRITE, &handle->info);
  if (handle->file == nullptr) {
    throw AudioFileError("Failed to create audio file " + path.string() + ": " +
                         sndfileError(nullptr));
  }
  const auto fileFormat =
      AudioFormat::make(settings.sampleRate, settings.channelCount,
                        storesInt16(handle->info.format) ? AudioCommonFormat::pcmFormatInt16
                                                         : AudioCommonFormat::pcmFormatFloat32,
                        /*interleaved=*/true);
  return std::unique_ptr<AudioFile>(
      new AudioFile(path, std::move(handle), *fileFormat, *processing, /*writable=*/true));
}

std::int64_t AudioFile::length() const {
  if (mp3_) {
    return mp3_->length();
  }
  return writable_ ? written_ : handle_->info.frames;
}

void AudioFile::setFramePosition(std::int64_t frame) {
  if (mp3_) {
    seekMp3(frame);
    return;
  }
  if (writable_ || handle_->file == nullptr) {
    throw AudioFileError("Cannot position audio file " + path_.string() +
                         ": it is not open for reading");
  }
  if (frame < 0) {
    throw AudioFileError("Cannot position audio file " + path_.string() + " at frame " +
                         std::to_string(frame));
  }
  if (frame >= handle_->info.frames || (readStop_ && frame >= readStop_->frame)) {
    // Past the end (or where the data stopped decoding) nothing is read; libsndfile refuses
    // such seeks, so remember it ourselves.
    position_ = frame;
    resumeAt_ = frame;
    return;
  }
  // Inside a damaged stretch already skipped, the decoder picks up at its end.
  std::int64_t target = frame;
  for (const auto &gap : readGaps_) {
    if (frame >= gap.frame && frame < gap.frame + gap.frameCount) {
      target = gap.frame + gap.frameCount;
    }
  }
  if (handle_->flac) {
    if (!handle_->flac->seek(target)) {
      throw AudioFileError("Cannot position audio file " + path_.string() + " at frame " +
                           std::to_string(frame));
    }
    position_ = frame;
    resumeAt_ = target;
    return;
  }
  if (target != resumeAt_ && sf_seek(handle_->file, target, SEEK_SET) < 0) {
    // A decoder that met damaged data may refuse every seek after it; a fresh one does not.
    auto fresh = openHandle(path_);
    if (fresh != nullptr && sf_seek(fresh->file, target, SEEK_SET) >= 0) {
      handle_ = std::move(fresh);
    } else {
      // Damaged data where the decoder cannot land: reading picks up where it decodes again.
      const std::string reason = sndfileError(handle_->file);
      position_ = target;
      if (!resync(std::string())) {
        throw AudioFileError("Cannot position audio file " + path_.string() + " at frame " +
                             std::to_string(frame) + ": " + reason);
      }
      position_ = frame;
      return;
    }
  }
  position_ = frame;
  resumeAt_ = target;
}

void AudioFile::read(PcmBuffer &buffer, std::uint32_t frameCount) {
  if (mp3_) {
    readMp3(buffer, frameCount);
    return;
  }
  if (writable_ || handle_->file == nullptr) {
    throw AudioFileError("Cannot read audio file " + path_.string() +
                         ": it is not open for reading");
  }
  if (!startRead(buffer, frameCount)) {
    return;
  }
  const std::int64_t frames = handle_->info.frames;
  const std::int64_t end =
      position_ + std::min<std::int64_t>(frameCount, std::max<std::int64_t>(0, frames - position_));
  std::uint32_t delivered = 0;
  bool dataEnded = false; // where the data of a file that does not know its length ended
  while (position_ < end) {
    if (resumeAt_ > position_) {
      position_ = std::min(resumeAt_, end);
      continue;
    }
    const std::int64_t got = readFrames(buffer, delivered, end - position_);
    delivered += static_cast<std::uint32_t>(got);
    position_ += got;
    resumeAt_ = position_;
    if (position_ == end) {
      break;
    }
    if (handle_->flac) {
      if (passFlacDamage(dataEnded)) {
        continue;
      }
      break;
    }
    const bool failed = sf_error(handle_->file) != SF_ERR_NO_ERROR;
    if (failed && position_ == 0) {
      throw AudioFileError("Failed to read audio file " + path_.string() + ": " +
                           sndfileError(handle_->file));
    }
    if (!failed && frames == SF_COUNT_MAX) {
      dataEnded = true; // a file that does not know its length ends where its data does
      break;
    }
    if (!failed && !readGaps_.empty() && frames - position_ < kFirstResyncStep) {
      // A lossy decoder that found its way past damage may end a frame or so before the length
      // its header declares, counting from the frame it resumed at: what it dropped on its way
      // is part of the damage (and there is nothing past it to look for).
      readGaps_.back().frameCount += frames - position_;
      position_ = frames;
      resumeAt_ = frames;
      break;
    }
    const std::string reason = failed ? decoderReason(handle_->file) : std::string();
    if (!resync(reason)) {
      // Where the tries ran out, that is why reading stopped, whatever the decoder said.
      const std::string triesRunOut =
          "gave up looking past the damage after " + std::to_string(kMaxResyncProbes) + " tries";
      stopAt(position_, resyncProbes_ >= kMaxResyncProbes ? triesRunOut
                        : reason.empty()                  ? kEndsEarly
                                                          : reason);
      break;
    }
  }
  if (!readStop_ && (dataEnded || position_ == frames)) {
    noteCutOff();
  }
  buffer.setFrameLength(delivered);
}

// Reads up to `count` frames at the handle's position into `buffer` from frame `offset` on.
std::int64_t AudioFile::readFrames(PcmBuffer &buffer, std::uint32_t offset, std::int64_t count) {
  const std::uint32_t channels = processingFormat_.channelCount();
  const auto readInto = [&](float *target) -> sf_count_t {
    return handle_->flac ? handle_->flac->read(target, count)
                         : sf_readf_float(handle_->file, target, count);
  };
  sf_count_t got = 0;
  if (processingFormat_.isInterleaved()) {
    got = readInto(buffer.floatChannelData(0) + static_cast<std::size_t>(offset) * channels);
  } else {
    scratch_.resize(static_cast<std::size_t>(count) * channels);
    got = readInto(scratch_.data());
    for (std::uint32_t c = 0; c < channels; ++c) {
      float *target = buffer.floatChannelData(c) + offset;
      for (sf_count_t i = 0; i < got; ++i) {
        target[i] = scratch_[static_cast<std::size_t>(i) * channels + c];
      }
    }
  }
  if (got < 0) {
    throw AudioFileError("Failed to read audio file " + path_.string() + ": " +
                         sndfileError(handle_->file));
  }
  return got;
}

// Looks for the first frame after the read position from which the file decodes again: further
// and further on, then back towards the damage. The decoder that met the damage is replaced by
// one positioned there. False when none is found (within the file's announced length and the
// probes allowed), as at a cut.
bool AudioFile::resync(const std::string &reason) {
  const std::int64_t frames = handle_->info.frames;
  const std::int64_t from = position_;
  if (frames == SF_COUNT_MAX) {
    return false;
  }
  std::int64_t bad = from;
  std::int64_t good = -1;
  for (std::int64_t step = kFirstResyncStep; from + step < frames; step *= 2) {
    if (resumesAt(from + step)) {
      good = from + step;
      break;
    }
    bad = from + step;
  }
  if (good < 0) {
    return false;
  }
  for (int i = 0; i < kResyncRefinements && good - bad > kFirstResyncStep; ++i) {
    const std::int64_t middle = bad + (good - bad) / 2;
    (resumesAt(middle) ? good : bad) = middle;
  }
  noteGap(from, good - from, reason.empty() ? kUndecodable : reason);
  resumeAt_ = good;
  return true;
}

// Past damaged FLAC data the decoder finds the next frame itself, and that frame says where it
// is: the stretch between is a gap, found at no more cost than reading its bytes. False where
// the data ends (`dataEnded` for a file that does not know its length) or stops decoding for
// good (`readStop`).
bool AudioFile::passFlacDamage(bool &dataEnded) {
  FlacDecoder &flac = *handle_->flac;
  const std::string reason = flac.fault();
  if (const auto next = flac.skipDamage()) {
    noteGap(position_, *next - position_, reason);
    resumeAt_ = *next;
    return true;
  }
  if (!reason.empty() && position_ == 0 && readGaps_.empty()) {
    throw AudioFileError("Failed to read audio file " + path_.string() + ": " + reason);
  }
  if (reason.empty() && handle_->info.frames == SF_COUNT_MAX) {
    dataEnded = true;
    return false;
  }
  stopAt(position_, reason.empty() ? kEndsEarly : reason);
  return false;
}

// Records a damaged stretch read past, once however often it is read: listed while the list
// has room, counted after.
void AudioFile::noteGap(std::int64_t frame, std::int64_t frameCount, const std::string &reason) {
  const bool inOrder = readGaps_.empty() || frame > readGaps_.back().frame;
  if ((!inOrder && std::any_of(readGaps_.begin(), readGaps_.end(),
                               [&](const AudioReadGap &gap) { return gap.frame == frame; })) ||
      frame < unlistedGapsEnd_) {
    return;
  }
  if (readGaps_.size() >= kMaxListedReadGaps) {
    ++unlistedReadGaps_.count;
    unlistedReadGaps_.frameCount += frameCount;
    unlistedGapsEnd_ = frame + frameCount;
    return;
  }
  readGaps_.push_back({frame, frameCount, reason});
  if (!inOrder) {
    std::sort(readGaps_.begin(), readGaps_.end(),
              [](const AudioReadGap &a, const AudioReadGap &b) { return a.frame < b.frame; });
  }
}

// The MPEG decoder's damaged stretches, listed and counted as every reader's are. The decoder
// may still lengthen its last one, so the list is taken again whenever it changed.
void AudioFile::takeMp3Gaps() {
  const auto &gaps = mp3_->gaps();
  const std::pair<std::size_t, std::int64_t> seen{gaps.size(),
                                                  gaps.empty() ? 0 : gaps.back().frameCount};
  if (seen == mp3GapsSeen_) {
    return;
  }
  mp3GapsSeen_ = seen;
  const std::size_t listed = std::min(gaps.size(), kMaxListedReadGaps);
  readGaps_.assign(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(listed));
  unlistedReadGaps_ = {};
  for (std::size_t i = listed; i < gaps.size(); ++i) {
    ++unlistedReadGaps_.count;
    unlistedReadGaps_.frameCount += gaps[i].frameCount;
  }
}

// Whether a fresh decoder can seek to `frame` and decode a frame there; if so it becomes this
// file's decoder, positioned at `frame`.
bool AudioFile::resumesAt(std::int64_t frame) {
  if (resyncProbes_ >= kMaxResyncProbes) {
    return false;
  }
  ++resyncProbes_;
  auto fresh = openHandle(path_);
  if (fresh == nullptr || fresh->info.samplerate != handle_->info.samplerate ||
      fresh->info.channels != handle_->info.channels) {
    return false;
  }
  std::vector<float> probe(processingFormat_.channelCount());
  if (sf_seek(fresh->file, frame, SEEK_SET) != frame ||
      sf_readf_float(fresh->file, probe.data(), 1) != 1 ||
      sf_seek(fresh->file, frame, SEEK_SET) != frame) {
    return false;
  }
  handle_ = std::move(fresh);
  return true;
}

void AudioFile::stopAt(std::int64_t frame, std::string reason) {
  std::optional<std::int64_t> missing;
  const std::int64_t declared = declaredFrames_.value_or(handle_->info.frames);
  if (declared != SF_COUNT_MAX && declared > frame) {
    missing = declared - frame;
  }
  readStop_ = AudioReadStop{frame, std::move(reason), missing};
}

// At the end of the data of a file whose header or framing shows it was cut off.
void AudioFile::noteCutOff() {
  if (declaredFrames_) {
    stopAt(position_, kEndsEarly);
  } else if (unfinishedStream_) {
    stopAt(position_, kUnfinishedStream);
  }
}

void AudioFile::write(const PcmBuffer &buffer) {
  if (!writable_ || handle_->file == nullptr) {
    throw AudioFileError("Cannot write audio file " + path_.string() +
                         ": it is not open for writing");
  }
  if (!(buffer.format() == processingFormat_)) {
    throw AudioFileError("Cannot write a buffer (" + buffer.format().description() + ") to " +
                         path_.string() + ", expected " + processingFormat_.description());
  }
  const std::uint32_t channels = processingFormat_.channelCount();
  const std::uint32_t frames = buffer.frameLength();
  scratch_.resize(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float *source = buffer.floatChannelData(c);
    for (std::uint32_t i = 0; i < frames; ++i) {
      scratch_[static_cast<std::size_t>(i) * channels + c] = source[i];
    }
  }
  if (sf_writef_float(handle_->file, scratch_.data(), frames) != frames) {
    throw AudioFileError("Failed to write audio file " + path_.string() + ": " +
                         sndfileError(handle_->file));
  }
  written_ += frames;
}

void AudioFile::close() {
  mp3_.reset();
  if (handle_->file == nullptr) {
    return;
  }
  const int status = sf_close(handle_->file);
  handle_->file = nullptr;
  if (status != 0) {
    throw AudioFileError("Failed to finish audio file " + path_.string() + ": " +
                         sf_error_number(status));
  }
}

std::unique_ptr<AudioFile> AudioFile::openMp3(const std::filesystem::path &path, bool interleaved) {
  auto decoder = Mp3Decoder::open(path);
  const int rate = decoder->sampleRate();
  const std::uint32_t channels = decoder->channelCount();
  const auto fileFormat =
      AudioFormat::make(rate, channels, AudioCommonFormat::pcmFormatFloat32, /*interleaved=*/true);
  const auto processing =
      AudioFormat::make(rate, channels, AudioCommonFormat::pcmFormatFloat32, interleaved);
  if (!fileFormat || !processing) {
    throw AudioFileError("Failed to open audio file " + path.string() +
                         ": unsupported sample rate " + std::to_string(rate) +
                         " Hz or channel count " + std::to_string(channels));
  }
  auto handle = std::make_unique<Handle>();
  handle->info.samplerate = rate;
  handle->info.channels = static_cast<int>(channels);
  std::unique_ptr<AudioFile> file(
      new AudioFile(path, std::move(handle), *fileFormat, *processing, /*writable=*/false));
  if (decoder->cutOff()) {
    file->declaredFrames_ = decoder->declaredFrames();
  }
  file->mp3_ = std::move(decoder);
  return file;
}

void AudioFile::seekMp3(std::int64_t frame) {
  if (frame < 0) {
    throw AudioFileError("Cannot position audio file " + path_.string() + " at frame " +
                         std::to_string(frame));
  }
  if (!readStop_ || frame < readStop_->frame) {
    mp3_->seek(frame);
    takeMp3Gaps();
  }
  position_ = frame;
}

// Checks that `buffer` takes `frameCount` frames of this file and empties it; false once
// reading has stopped for good, with nothing more to read.
bool AudioFile::startRead(PcmBuffer &buffer, std::uint32_t frameCount) const {
  if (!(buffer.format() == processingFormat_) || frameCount > buffer.frameCapacity()) {
    throw AudioFileError(
        "Cannot read " + std::to_string(frameCount) + " frames of " + path_.string() +
        " into a buffer of " + std::to_string(buffer.frameCapacity()) + " frames (" +
        buffer.format().description() + "), expected " + processingFormat_.description());
  }
  buffer.setFrameLength(0);
  return !(readStop_ && position_ >= readStop_->frame);
}

void AudioFile::readMp3(PcmBuffer &buffer, std::uint32_t frameCount) {
  if (!startRead(buffer, frameCount)) {
    return;
  }
  const std::uint32_t channels = processingFormat_.channelCount();
  const bool interleaved = processingFormat_.isInterleaved();
  if (!interleaved) {
    scratch_.resize(static_cast<std::size_t>(frameCount) * channels);
  }
  const auto got =
      mp3_->read(interleaved ? buffer.floatChannelData(0) : scratch_.data(), frameCount);
  for (std::uint32_t c = 0; !interleaved && c < channels; ++c) {
    float *target = buffer.floatChannelData(c);
    for (std::int64_t i = 0; i < got.delivered; ++i) {
      target[i] = scratch_[static_cast<std::size_t>(i) * channels + c];
    }
  }
  position_ = mp3_->position();
  takeMp3Gaps();
  buffer.setFrameLength(static_cast<std::uint32_t>(got.delivered));
  if (got.covered == frameCount) {
    return;
  }
  const auto declared = mp3_->declaredFrames();
  std::optional<std::int64_t> missing;
  if (declared && *declared > position_) {
    missing = *declared - position_;
  }
  const auto &failure = mp3_->failure();
  if (position_ == 0) {
    throw AudioFileError("Failed to read audio file " + path_.string() + ": " +
                         failure.value_or("no MPEG audio frame in it decodes"));
  }
  if (failure) {
    readStop_ = AudioReadStop{position_, *failure, missing};
  } else if (missing) {
    readStop_ = AudioReadStop{position_, mp3_->dataRunsOn() ? kUndecodable : kEndsEarly, missing};
  }
}

} // namespace platform
