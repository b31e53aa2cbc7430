/*
 * Tests how the downloader guards disk space through the fixture's freeSpace_ hook. The first test
 * seeds a partial file and an announced size, then checks the free-space query, the final state
 * and the error text, and that a refused case sends no GET and leaves the partial file and
 * destination as they were. The second test gives no size and serves either a finite body or an
 * endless one, and checks that the endless one fails once it passes the reported free space.
 */
#include "DeduveCore/Hub/Downloader.hpp"

#include "tests/DeduveCore/Hub/DownloaderTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the downloader lets a transfer take of the disk: announced sizes that cannot fit are
// refused before any request, and a body of no announced size is held to the free space.
namespace {

namespace fs = std::filesystem;
using deduve::Downloader;
using downloadertest::DownloaderTest;
using downloadertest::errorOf;
using downloadertest::patterned;
using State = Downloader::DownloadState;
using StateKind = State::Kind;
using Fault = mqtest::TestHub::Fault;

TEST_F(DownloaderTest, SizesTheDiskCannotTakeAreRefusedBeforeAnyRequest) {
  const std::string bytes = patterned(1000);
  const auto url = addFile("file.bin", bytes);
  const std::string folder = partial_.parent_path().string();
  struct Case {
    const char *name;
    int64_t expectedSize;
    uint64_t freeSpace;
    size_t partialLength;
    std::string error; // empty: the download completes
  };
  // The needed amount is the announced size minus what the partial file already holds. For
  // example, 1000 minus 400 leaves 600 needed, so 599 bytes free fails and 600 succeeds.
  const Case cases[] = {
      {"negative size", -5, 1 << 30, 0,
       "Download error: unexpected error: the server announced a size of -5 bytes"},
      {"larger than the free space", 1000, 999, 0,
       "Download error: unexpected error: file.bin needs 1000 bytes, but the disk holding " +
           folder + " has only 999 bytes free"},
      {"the rest larger than the free space", 1000, 599, 400,
       "Download error: unexpected error: file.bin needs 600 bytes more, but the disk holding " +
           folder + " has only 599 bytes free"},
      {"as large as the free space", 1000, 1000, 0, ""},
      {"the rest as large as the free space", 1000, 600, 400, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hub_.clearRequests();
    fs::remove(destination_);
    // Seeding the partial file with a prefix of the real bytes makes the download a resumed one.
    dir_.write(partial_.filename().string(), bytes.substr(0, c.partialLength));
    std::vector<fs::path> asked;
    freeSpace_ = [&asked, &c](const fs::path &folder) -> std::optional<uint64_t> {
      asked.push_back(folder);
      return c.freeSpace;
    };

    const auto states = run(url, c.expectedSize);
    ASSERT_FALSE(states.empty());
    // The query runs exactly once, on the partial file's folder, and never for a negative size,
    // which is refused before any disk check.
    EXPECT_EQ(asked, std::vector<fs::path>(c.expectedSize < 0 ? 0 : 1, partial_.parent_path()));
    if (c.error.empty()) {
      ASSERT_EQ(states.back().kind, StateKind::completed);
      EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
      continue;
    }
    ASSERT_EQ(states.back().kind, StateKind::failed);
    const auto *error = errorOf<Downloader::DownloadError>(states.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), Downloader::DownloadErrorCode::unexpectedError);
    EXPECT_EQ(error->what(), c.error);
    // The refusal must come before any request reaches the hub.
    EXPECT_TRUE(gets().empty());
    ASSERT_TRUE(fs::exists(partial_));
    // The partial file is kept byte for byte, so a later attempt can still resume from it.
    EXPECT_EQ(mqtest::TempDir::read(partial_), bytes.substr(0, c.partialLength));
    EXPECT_FALSE(fs::exists(destination_));
  }
}

TEST_F(DownloaderTest, WithoutAnAnnouncedSizeABodyMayTakeWhatTheDiskHadFreeAndNoMore) {
  const std::string bytes = patterned(3000);
  const auto url = addFile("file.bin", bytes);
  struct Case {
    const char *name;
    bool endless;
    uint64_t freeSpace;
    std::string error; // empty: the download completes
  };
  const Case cases[] = {
      {"a body as large as the free space", false, 3000, ""},
      {"a body without end", true, 1 << 20,
       "Download error: unexpected error: the answer announced no size and went on past the "
       "1048576 bytes (1.0 MiB) free on the disk holding " +
           partial_.parent_path().string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hub_.clearFaults();
    waits_.clear();
    fs::remove(destination_);
    // An empty partial file makes every byte of the body count against the free space.
    dir_.write(partial_.filename().string(), "");
    if (c.endless) {
      // The endless fault makes the hub send a body with no end, so only the space limit can stop
      // it.
      hub_.addFault(Fault::endless());
    }
    freeSpace_ = [&c](const fs::path &) -> std::optional<uint64_t> { return c.freeSpace; };

    const auto states = run(url, std::nullopt);
    ASSERT_FALSE(states.empty());
    if (c.error.empty()) {
      ASSERT_EQ(states.back().kind, StateKind::completed);
      EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
      continue;
    }
    ASSERT_EQ(states.back().kind, StateKind::failed);
    const auto *error = errorOf<Downloader::DownloadError>(states.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->what(), c.error);
    // No retry wait was recorded, so running out of space fails at once instead of retrying.
    EXPECT_TRUE(waits_.empty());
    // Unlike a refused size, this failure deletes the partial file.
    EXPECT_FALSE(fs::exists(partial_)); // the space is given back
    EXPECT_FALSE(fs::exists(destination_));
  }
}

} // namespace
