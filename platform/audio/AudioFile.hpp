#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Mp3Decoder;

// An audio file could not be opened, read, positioned or written. what() names the file and
// the reason, e.g. "Failed to open audio file /tmp/a.wav: Format not recognised.".
class AudioFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Containers and codecs a file can be written in (reading recognises them by content).
enum class AudioFileType {
  wav,
  aiff,
  w64, // Sony Wave64
  flac,
  oggVorbis,
  oggOpus, // rates 8000, 12000, 16000, 24000 or 48000 only
  mp3,
};

// How samples are stored in a written file (ignored by the lossy codecs).
enum class AudioFileSampleFormat {
  int16,
  float32, // wav, aiff and w64 only
};

struct AudioFileSettings {
  AudioFileType type = AudioFileType::wav;                           // container and codec
  double sampleRate = 16000;                                         // frames per second
  std::uint32_t channelCount = 1;                                    // interleaved on disk
  AudioFileSampleFormat sampleFormat = AudioFileSampleFormat::int16; // stored samples
};

// Where reading stopped before the file's end because its data could not be decoded further, as
// in a recording or download cut off part way: `frame` is the first frame not read, `reason` the
// decoder's words ("flac decoder lost sync"), `missingFrames` the frames the file declares after
// `frame` (absent when it declares no length, as an Ogg stream or an MP3 without a Xing, Info or
// VBRI tag does not).
struct AudioReadStop {
  std::int64_t frame = 0;
  std::string reason;
  std::optional<std::int64_t> missingFrames;
};

// A stretch of damaged data that reading went on past: `frame` is its first frame (in the file's
// own time), `frameCount` the frames skipped (for MPEG audio, whose frames carry no time, an
// estimate from the bytes skipped, in whole MPEG frames), `reason` the decoder's words.
struct AudioReadGap {
  std::int64_t frame = 0;
  std::int64_t frameCount = 0;
  std::string reason;
};

// Damaged stretches read past beyond those listed: how many and the frames they lost.
struct AudioReadGapTally {
  std::int64_t count = 0;
  std::int64_t frameCount = 0;
};

// An audio file on disk, open for reading or for writing (not both). Readable: WAV, AIFF,
// FLAC, Ogg Vorbis, Ogg Opus (whatever the installed libsndfile decodes) and MPEG audio such as
// MP3 (read by libmpg123, see Mp3Decoder). Frames are counted in the file's own rate. Not
// thread-safe; the file is closed on destruction.
class AudioFile {
public:
  // Opens `path` for reading; reads deliver 32-bit float samples at the file's rate and
  // channel count, interleaved or not as asked. Throws AudioFileError when the file is missing,
  // unreadable, corrupt or of an unsupported kind.
  static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path &path,
                                                   bool interleaved = false);
  // Creates (or truncates) `path` for writing. Throws AudioFileError when the settings are not
  // supported or the file cannot be created.
  static std::unique_ptr<AudioFile> createForWriting(const std::filesystem::path &path,
                                                     const AudioFileSettings &settings);
  ~AudioFile();
  AudioFile(const AudioFile &) = delete;
  AudioFile &operator=(const AudioFile &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // The file's own rate and channel count, with its stored sample type where it is one of the
  // common formats (16-bit integer), else 32-bit float.
  const AudioFormat &fileFormat() const { return fileFormat_; }
  // The format of the buffers `read` fills and `write` takes.
  const AudioFormat &processingFormat() const { return processingFormat_; }
  // Frames in the file (for a file being written, the frames written so far).
  std::int64_t length() const;

  // The frame the next read starts at.
  std::int64_t framePosition() const { return position_; }
  // Moves the read position; a position past the end (or past a read stop) reads nothing, and
  // one inside damaged data reads on from where the data decodes again. Throws AudioFileError
  // when the position is negative or the file cannot seek there.
  void setFramePosition(std::int64_t frame);

  // Reads the frames from the read position up to `frameCount` frames on into `buffer` (whose
  // format must equal the processing format and whose capacity must hold `frameCount` frames),
  // sets its frame length to the frames read and advances the position. Damaged data that the
  // decoder can find its way past is skipped (`readGaps` says where and how much), so a read
  // delivers fewer frames than asked where it crossed such a stretch; the position then still
  // advances by `frameCount`. Only at the file's end does the position advance less. Data that
  // stops decoding for good after some frames of the file were read ends the file there: the
  // frames before it are delivered, `readStop` says where and why, and reads from that frame on
  // deliver nothing; so does a file whose header declares more frames than it holds, at its
  // last frame. Throws AudioFileError when not a frame of the file decodes, on a failed read, or
  // for a mismatched buffer.
  void read(PcmBuffer &buffer, std::uint32_t frameCount);
  // Where a read found the data undecodable for good; absent while none has.
  const std::optional<AudioReadStop> &readStop() const { return readStop_; }
  // The damaged stretches reads have skipped so far, in file order: the first thousand met.
  const std::vector<AudioReadGap> &readGaps() const { return readGaps_; }
  // The damaged stretches skipped past those `readGaps` lists, counted.
  const AudioReadGapTally &unlistedReadGaps() const { return unlistedReadGaps_; }
  // Whether the file's header (or its stream's framing) shows, at opening, that the file was cut
  // off: a read that reaches its last frame then sets `readStop`.
  bool cutOff() const { return declaredFrames_.has_value() || unfinishedStream_; }

  // Appends the buffer's frames (processing format). Throws AudioFileError on failure.
  void write(const PcmBuffer &buffer);

  // Finishes the file; later calls do nothing. Throws AudioFileError when writing fails.
  void close();

private:
  struct Handle;
  static std::unique_ptr<Handle> openHandle(const std::filesystem::path &path);
  static std::unique_ptr<AudioFile> openMp3(const std::filesystem::path &path, bool interleaved);
  bool startRead(PcmBuffer &buffer, std::uint32_t frameCount) const;
  void readMp3(PcmBuffer &buffer, std::uint32_t frameCount);
  void seekMp3(std::int64_t frame);
  void takeMp3Gaps();
  std::int64_t readFrames(PcmBuffer &buffer, std::uint32_t offset, std::int64_t count);
  bool resync(const std::string &reason);
  bool passFlacDamage(bool &dataEnded);
  void noteGap(std::int64_t frame, std::int64_t frameCount, const std::string &reason);
  bool resumesAt(std::int64_t frame);
  void stopAt(std::int64_t frame, std::string reason);
  void noteCutOff();
  AudioFile(std::filesystem::path path, std::unique_ptr<Handle> handle, AudioFormat fileFormat,
            AudioFormat processingFormat, bool writable);

  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
  AudioFormat fileFormat_;
  AudioFormat processingFormat_;
  bool writable_;
  std::int64_t position_ = 0;
  std::int64_t written_ = 0;
  std::int64_t resumeAt_ = 0; // where the handle reads next: past position_ inside a skipped gap
  std::optional<AudioReadStop> readStop_;
  std::vector<AudioReadGap> readGaps_;
  AudioReadGapTally unlistedReadGaps_;
  std::int64_t unlistedGapsEnd_ = 0; // the stretches before this frame are counted already
  int resyncProbes_ = 0;             // bounds the work spent finding a way past damage
  std::optional<std::int64_t> declaredFrames_; // when the header declares more than the file holds
  bool unfinishedStream_ = false;              // an Ogg stream without its end-of-stream page
  std::vector<float> scratch_;                 // interleaved frames between disk and planar buffers
  std::pair<std::size_t, std::int64_t> mp3GapsSeen_{0, 0}; // the decoder's gaps last taken
  std::unique_ptr<Mp3Decoder> mp3_; // reads MPEG audio in place of the handle
};

} // namespace platform
