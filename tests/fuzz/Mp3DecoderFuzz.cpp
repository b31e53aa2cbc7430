// Mutated MP3 files (damaged headers and ID3v2 tags, tags that claim any length, cut frames,
// foreign streams) through the file reader's MPEG decoder: read to the end, positioned back and
// read again. Each input is refused or read within bounds its size sets, quietly; nothing
// escapes but a refusal.

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Mp3FileStart.hpp"
#include "tests/fuzz/FuzzSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace mqtest::fuzz {
namespace {

using platform::AudioFile;
using platform::PcmBuffer;

// An MPEG frame of at least 24 bytes holds at most 1152 samples, and damage is counted at the
// stream's own frame size: no reading of a file yields more frames than this many per byte.
constexpr std::int64_t kMostFramesPerByte = 64;

TEST(Mp3DecoderFuzz, ReadsWithinBoundsOrRefuses) {
  mqtest::TempDir dir;
  const auto path = dir / "input.mp3";
  run("mp3", /*seed=*/0x5eed3, /*count=*/300, [&](const std::string &bytes) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // What starts as MPEG audio is read by the quiet decoder alone: the library's would write its
    // notes of damage on the user's terminal.
    const bool mpeg = platform::mp3filestart::kindOf(path) == platform::mp3filestart::Kind::mpeg;
    testing::internal::CaptureStderr();
    struct Quiet {
      bool mpeg;
      ~Quiet() {
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(!mpeg || written.empty()) << written;
      }
    } quiet{mpeg};
    const auto file = AudioFile::openForReading(path);
    const auto bound = static_cast<std::int64_t>(bytes.size()) * kMostFramesPerByte;
    auto buffer = PcmBuffer::make(file->processingFormat(), 4096);
    ASSERT_TRUE(buffer != nullptr);
    std::int64_t delivered = 0;
    for (std::int64_t at = file->framePosition();; at = file->framePosition()) {
      file->read(*buffer, 4096);
      delivered += buffer->frameLength();
      ASSERT_LE(file->framePosition(), at + 4096);
      ASSERT_LE(delivered, file->framePosition());
      if (file->framePosition() < at + 4096) {
        break;
      }
      ASSERT_LE(file->framePosition(), bound) << "a file of " << bytes.size() << " bytes";
    }
    std::int64_t previous = -1;
    for (const auto &gap : file->readGaps()) {
      EXPECT_GT(gap.frame, previous);
      EXPECT_GT(gap.frameCount, 0);
      previous = gap.frame;
    }
    // Back to the middle, which decodes the stream anew up to there.
    const std::int64_t end = file->framePosition();
    file->setFramePosition(end / 2);
    file->read(*buffer, 4096);
    EXPECT_LE(file->framePosition(), std::max(end, end / 2 + 4096));
  });
}

} // namespace
} // namespace mqtest::fuzz
