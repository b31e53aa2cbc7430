/*
 * Exercises Downloader against a local test hub that serves files and can inject faults. The tests
 * check the sequence of reported states, the bytes that end up at the destination or stay in the
 * partial file, the Range and Authorization headers sent, and the waits taken between retries.
 * Each test registers a file with addFile, optionally arms faults or raw answers on hub_, seeds or
 * removes partial_ and destination_, then calls run, which returns the reported states in order.
 * Tests that loop over cases first reset the hub's faults and recorded requests, the recorded
 * waits and the files, since all of these persist between iterations of one test.
 */
#include "DeduveCore/Hub/Downloader.hpp"

#include "platform/net/UrlError.hpp"
#include "tests/DeduveCore/Hub/DownloaderTestSupport.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using deduve::Downloader;
using downloadertest::collect;
using downloadertest::DownloaderTest;
using downloadertest::errorOf;
using downloadertest::kMiB;
using downloadertest::patterned;
using platform::UrlError;
using State = Downloader::DownloadState;
using StateKind = State::Kind;
using mqtest::TestHub;
using Fault = TestHub::Fault;

// Runs twice: first with the destination's nested folders absent, then with an old file already
// there that the completed download must overwrite.
TEST_F(DownloaderTest, FreshDownloadLandsAtDestinationAndReplacesAnOldFile) {
  const std::string bytes = patterned(5000);
  const auto url = addFile("file.bin", bytes);
  for (const bool oldFilePresent : {false, true}) {
    SCOPED_TRACE(oldFilePresent ? "old file present" : "missing folders");
    if (oldFilePresent) {
      dir_.write("repo/nested/file.bin", "old contents");
    }
    // Only two states: a first downloading report at fraction 0 with no speed yet, then completed;
    // the 5000-byte file yields no progress report between them.
    const auto states = run(url, static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].kind, StateKind::downloading);
    EXPECT_EQ(states[0].fraction, 0.0);
    EXPECT_FALSE(states[0].speed.has_value());
    ASSERT_EQ(states[1].kind, StateKind::completed);
    EXPECT_EQ(states[1].destination, destination_);
    EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
    // A successful run leaves no partial file behind.
    EXPECT_FALSE(fs::exists(partial_));
  }
  // The requests of both runs are checked together: none sends a Range header, each carries
  // X-Test: 1, and none carries Authorization when no token is given.
  for (const auto &request : gets()) {
    EXPECT_FALSE(request.header("Range").has_value());
    EXPECT_EQ(request.header("X-Test"), "1");
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
}

TEST_F(DownloaderTest, TheTokenGoesToTheHubButNotToTheFileServer) {
  const std::string bytes = patterned(2 * kMiB);
  const auto url = addFile("large.bin", bytes);
  // The fifth argument supplies the token; the expected trace is one GET to the hub listener
  // followed by one to the cdn listener.
  const auto states = run(url, 2 * kMiB, 5, {}, std::string("secret"));
  ASSERT_EQ(states.back().kind, StateKind::completed);
  EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
  const auto requests = gets();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].listener, "hub");
  // Only the hub request carries the bearer token, and the cdn request must be sent without it.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[1].listener, "cdn");
  EXPECT_FALSE(requests[1].header("Authorization").has_value());
}

TEST_F(DownloaderTest, ResumesFromThePartialFileAndCopesWithAServerIgnoringTheRange) {
  const std::string bytes = patterned(1000);
  const auto url = addFile("file.bin", bytes);
  struct Case {
    const char *name;
    size_t partialLength;
    bool serverIgnoresRange;
    std::optional<std::string> range; // of the one request, if any is made
  };
  // Each case seeds partial_ with the first partialLength bytes of the 1000-byte file.
  const Case cases[] = {
      {"range honoured", 400, false, "bytes=400-"},
      // A 200 answer to the range request restarts from zero instead of appending the file.
      {"range ignored", 400, true, "bytes=400-"},
      // Left by a transfer stopped just before its move: nothing more to ask for.
      {"partial already complete", 1000, false, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and recorded requests carry over between iterations, so each case starts from a clean
    // hub.
    hub_.clearFaults();
    hub_.clearRequests();
    if (c.serverIgnoresRange) {
      hub_.addFault(TestHub::Fault::ignoringRange());
    }
    // The previous case's destination is removed, so each case has to produce it again.
    fs::remove(destination_);
    dir_.write(partial_.filename().string(), bytes.substr(0, c.partialLength));

    const auto states = run(url, 1000);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].kind, StateKind::downloading);
    // The first report already counts the partial bytes: 400 / 1000 = 0.4, or 1.0 when the partial
    // holds all 1000 bytes.
    EXPECT_DOUBLE_EQ(states[0].fraction, static_cast<double>(c.partialLength) / 1000.0);
    ASSERT_EQ(states[1].kind, StateKind::completed);
    EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
    const auto requests = gets();
    // A full-length partial sends no request at all; otherwise exactly one GET asks for the rest.
    ASSERT_EQ(requests.size(), c.range ? 1u : 0u);
    if (c.range) {
      EXPECT_EQ(requests[0].header("Range"), c.range);
    }
  }
}

TEST_F(DownloaderTest, RejectedAnswersFailWithoutRetryAndDropAPartialFileThatCannotFit) {
  const std::string bytes = patterned(1000);
  const auto url = addFile("file.bin", bytes);
  struct Case {
    const char *name;
    // An HTTP status the hub is made to answer with; nullopt lets the real file be served.
    std::optional<int> status; // a fault answer
    std::string partial;
    int64_t expectedSize;
    bool partialKept;
    std::string cause;
  };
  // In the 416 case the partial holds 1002 bytes, two more than the file, so the range starts at
  // byte 1002; in the last case the server's 1000 bytes fall one short of the expected 1001.
  const Case cases[] = {
      {"not found", 404, bytes.substr(0, 10), 1000, true, "the server answered with status 404"},
      {"server error", 500, "", 1000, true, "the server answered with status 500"},
      {"partial longer than the file: 416", std::nullopt, bytes + "xx", 1000, false,
       "the server answered with status 416 to the range bytes=1002-; the partial file was "
       "removed"},
      {"length differs from the expected size", std::nullopt, "", 1001, false,
       "the answer ended after 1000 of the 1001 bytes announced"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hub_.clearFaults();
    hub_.clearRequests();
    // Waits are cleared too, so the check below can confirm that none of these failures waited for
    // a retry.
    waits_.clear();
    if (c.status) {
      hub_.addFault(TestHub::Fault::answering(*c.status));
    }
    fs::remove(partial_);
    dir_.write(partial_.filename().string(), c.partial);

    const auto states = run(url, c.expectedSize);
    ASSERT_FALSE(states.empty());
    ASSERT_EQ(states.back().kind, StateKind::failed);
    const auto *error = errorOf<Downloader::DownloadError>(states.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), Downloader::DownloadErrorCode::unexpectedError);
    EXPECT_EQ(error->what(), "Download error: unexpected error: " + c.cause);
    // Exactly one GET per case: these answers fail at once instead of being retried.
    EXPECT_EQ(gets().size(), 1u);
    EXPECT_TRUE(waits_.empty());
    // The 404 and 500 cases keep whatever partial existed, even an empty one; the 416 and
    // length-mismatch cases delete it.
    EXPECT_EQ(fs::exists(partial_), c.partialKept);
    EXPECT_FALSE(fs::exists(destination_));
  }
}

TEST_F(DownloaderTest, ABodyLongerThanTheExpectedSizeIsRefusedAsSoonAsItPassesIt) {
  const auto url = addFile("file.bin", patterned(5000));
  // The server then goes quiet: only a check made while the body streams ends the transfer.
  hub_.addFault(TestHub::Fault::stallingAfter(3000));
  dir_.write(partial_.filename().string(), "");

  // The expected size is 1000 bytes, but the body is 5000 bytes and stalls at 3000, so the
  // transfer must stop once more than 1000 bytes have arrived.
  const auto states = run(url, 1000);
  ASSERT_FALSE(states.empty());
  ASSERT_EQ(states.back().kind, StateKind::failed);
  const auto *error = errorOf<Downloader::DownloadError>(states.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), Downloader::DownloadErrorCode::unexpectedError);
  // An overlong body is not retried, and its partial file is deleted.
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, BodyDroppedAfterTwoBatchesResumesAtTheWrittenBytes) {
  // A 21 MiB file with a single drop at 20 MiB, only on the cdn path.
  const std::string bytes = patterned(21 * kMiB);
  const auto url = addFile("large.bin", bytes);
  hub_.addFault(TestHub::Fault::droppingAfter(20 * kMiB, "/cdn/").times(1));

  const auto states = run(url, 21 * kMiB);
  // Four states: the opening report at 0, one per written batch at 10/21 and 20/21, then
  // completed, so each batch here is 10 MiB.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].fraction, 0.0);
  EXPECT_EQ(states[1].kind, StateKind::downloading);
  EXPECT_DOUBLE_EQ(states[1].fraction, 10.0 / 21.0);
  EXPECT_DOUBLE_EQ(states[2].fraction, 20.0 / 21.0);
  ASSERT_EQ(states[3].kind, StateKind::completed);
  EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);

  ASSERT_EQ(waits_.size(), 1u);
  // One retry after the drop, preceded by a one-second wait.
  EXPECT_EQ(waits_[0], std::chrono::seconds(1));
  std::vector<std::optional<std::string>> cdnRanges;
  for (const auto &request : gets()) {
    if (request.listener == "cdn") {
      cdnRanges.push_back(request.header("Range"));
    }
  }
  ASSERT_EQ(cdnRanges.size(), 2u);
  EXPECT_FALSE(cdnRanges[0].has_value());
  // The retry resumes after the two written batches: 20 × 1048576 = 20971520.
  EXPECT_EQ(cdnRanges[1], "bytes=20971520-");
}

TEST_F(DownloaderTest, BytesReceivedBeforeABreakAreKeptAndEachRetryResumesAfterThem) {
  const std::string bytes = patterned(50'000);
  const auto url = addFile("file.bin", bytes);
  // Each of the first three answers breaks after 12000 bytes; the fourth delivers the remaining
  // 14000.
  hub_.addFault(TestHub::Fault::droppingAfter(12'000).times(3));

  const auto states = run(url, 50'000);
  ASSERT_EQ(states.back().kind, StateKind::completed);
  EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
  // Three breaks give three waits and four requests.
  EXPECT_EQ(waits_.size(), 3u);
  // Each break moves the resume point on by 12000 bytes: 0, 12000, 24000, 36000.
  std::vector<std::optional<std::string>> ranges;
  for (const auto &request : gets()) {
    ranges.push_back(request.header("Range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt, "bytes=12000-",
                                                             "bytes=24000-", "bytes=36000-"}));
}

TEST_F(DownloaderTest, A206ThatIsNotTheRangeAskedForStartsTheFileOver) {
  const std::string bytes = patterned(1000);
  // The full 200 answer, used when the downloader starts the file over.
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + bytes;
  // Builds a raw 206 answer carrying length bytes from first, with a Content-Range naming first,
  // last and the given total; part(400, 600, "1000") gives "bytes 400-999/1000".
  const auto part = [&](size_t first, size_t length, const std::string &total) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(first + length - 1) + "/" + total +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
           bytes.substr(first, length);
  };
  struct Case {
    const char *name;
    std::string answer; // to the request for "bytes=400-"
    bool startedOver;
  };
  // Only an exact 400-999 of a 1000-byte file is appended. A 206 starting at 0, one claiming a
  // 2000-byte total, or one without Content-Range must make the downloader request the whole file
  // instead.
  const Case cases[] = {
      {"the range asked for", part(400, 600, "1000"), false},
      {"bytes from the start of the file", part(0, 600, "1000"), true},
      {"a range of a file of another size", part(400, 600, "2000"), true},
      {"no Content-Range",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 600\r\n\r\n" + bytes.substr(400), true},
  };
  const std::string url = hub_.rawBaseUrl() + "/file.bin";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Raw answers are used in order: c.answer for the range request, then the full answer if a
    // second request is made.
    hub_.setRawAnswers({c.answer, whole});
    hub_.clearRequests();
    fs::remove(destination_);
    dir_.write(partial_.filename().string(), bytes.substr(0, 400));

    const auto states = run(url, 1000);
    ASSERT_EQ(states.back().kind, StateKind::completed);
    EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
    const auto requests = hub_.requests();
    // Starting over costs a second request without a Range header, and no wait.
    ASSERT_EQ(requests.size(), c.startedOver ? 2u : 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=400-");
    if (c.startedOver) {
      EXPECT_FALSE(requests[1].header("Range").has_value());
    }
    EXPECT_TRUE(waits_.empty());
  }

  // Without a range asked for, a 206 of another place has nothing to start over from.
  hub_.setRawAnswers({part(400, 600, "1000")});
  fs::remove(destination_);
  fs::remove(partial_);
  // With no partial the request has no Range, so a 206 for bytes 400-999 is a failure rather than
  // a restart.
  const auto states = run(url, 1000);
  ASSERT_EQ(states.back().kind, StateKind::failed);
  const auto *error = errorOf<Downloader::DownloadError>(states.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), Downloader::DownloadErrorCode::unexpectedError);
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, AnAnswerEndingShortKeepsItsBytesForTheNextDownload) {
  const std::string bytes = patterned(1000);
  const auto chunked = [](const std::string &body) {
    char size[16];
    // Chunk sizes are hexadecimal, so 600 bytes is written as 258.
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
           body + "\r\n0\r\n\r\n";
  };
  // A complete answer of 600 bytes that never said how long the file is, then the rest.
  hub_.setRawAnswers({chunked(bytes.substr(0, 600)),
                      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\n"
                      "Content-Length: 400\r\n\r\n" +
                          bytes.substr(600)});
  const std::string url = hub_.rawBaseUrl() + "/file.bin";
  // The chunked answer ends cleanly after 600 bytes, short of the expected 1000, so the run fails
  // but the 600 bytes stay in partial_.
  auto states = run(url, 1000);
  ASSERT_EQ(states.back().kind, StateKind::failed);
  EXPECT_EQ(mqtest::TempDir::read(partial_), bytes.substr(0, 600));

  // The second run resumes with bytes=600-, and the raw 206 supplies bytes 600-999.
  states = run(url, 1000);
  ASSERT_EQ(states.back().kind, StateKind::completed);
  EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
  const auto requests = hub_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=600-");
}

TEST_F(DownloaderTest, AServerThatNeverLetsTheFileGrowEndsTheTransfer) {
  // Every answer breaks off at 11 MiB, after one written batch; a range request is answered
  // from the file's start, so the partial file starts over each time and never gets further.
  const int64_t size = 12 * kMiB;
  const int64_t breaksAt = 11 * kMiB;
  const std::string bytes = patterned(static_cast<size_t>(size));
  const auto url = addFile("large.bin", bytes);
  // For requests to the raw listener, a range request gets a 206 of bytes 0-999, the wrong place;
  // any other request gets a 200 that stops after 11 MiB of the 12 MiB announced.
  hub_.setRawAnswerMaker([&](const TestHub::Request &request, size_t) {
    if (request.header("Range")) {
      return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/" + std::to_string(size) +
             "\r\nContent-Length: 1000\r\n\r\n" + bytes.substr(0, 1000);
    }
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           bytes.substr(0, static_cast<size_t>(breaksAt));
  });
  struct Case {
    const char *name;
    std::string url;
    size_t requests; // with one retry
  };
  const Case cases[] = {
      {"range ignored", url, 2},
      // The retry is a range request, a misplaced 206 and a request for the whole file.
      {"206 from the start of the file", hub_.rawBaseUrl() + "/large.bin", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hub_.clearFaults();
    hub_.clearRequests();
    waits_.clear();
    fs::remove(partial_);
    // On the cdn path, Range is ignored and every answer drops after 11 MiB, so a retry restarts
    // at zero and reaches the same 11 MiB again.
    Fault fault = TestHub::Fault::ignoringRange("/cdn/");
    fault.dropAfterBytes = static_cast<uint64_t>(breaksAt);
    hub_.addFault(fault);

    // With one retry allowed, the failure is networkConnectionLost after a single wait.
    const auto states = run(c.url, size, /*retries=*/1);
    ASSERT_EQ(states.back().kind, StateKind::failed);
    const auto *error = errorOf<platform::UrlError>(states.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), platform::UrlError::Code::networkConnectionLost);
    EXPECT_EQ(waits_.size(), 1u);
    size_t requests = 0;
    // Counts every request not sent to the hub listener, so cdn and raw requests both count: 2
    // when the retry restarts from zero, 3 in the raw case.
    for (const auto &request : hub_.requests()) {
      requests += request.listener != "hub" ? 1 : 0;
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_FALSE(fs::exists(destination_));
  }
}

TEST_F(DownloaderTest, ATrickleBelowTheSpeedFloorIsRetriedLikeABreak) {
  const std::string bytes = patterned(5000);
  const auto url = addFile("file.bin", bytes);
  // The floor is 500 bytes per second over one second; a byte every 20 ms is only 50 bytes per
  // second, so the trickle falls below it.
  speedFloor_ = {/*bytesPerSecond=*/500, /*seconds=*/1};
  struct Case {
    const char *name;
    int retries;
    StateKind outcome;
  };
  const Case cases[] = {
      {"a retry left", 1, StateKind::completed},
      {"no retry left", 0, StateKind::failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hub_.clearFaults();
    hub_.clearRequests();
    waits_.clear();
    fs::remove(partial_);
    fs::remove(destination_);
    // A byte every 20 ms: far too often for the ten-second idle timeout.
    hub_.addFault(TestHub::Fault::trickling(std::chrono::milliseconds(20)).times(1));

    // The trickle fault fires once, so a retry is served normally: with one retry the run
    // completes, and with none it fails with timedOut.
    const auto states = run(url, 5000, c.retries);
    ASSERT_EQ(states.back().kind, c.outcome);
    // One wait per retry taken, and one request more than there are waits.
    EXPECT_EQ(waits_.size(), static_cast<size_t>(c.retries));
    const auto requests = gets();
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.retries) + 1);
    if (c.outcome == StateKind::completed) {
      EXPECT_EQ(mqtest::TempDir::read(destination_), bytes);
      // The trickled bytes were kept: the retry resumes after them.
      EXPECT_EQ(requests[1].header("Range").value_or("").rfind("bytes=", 0), 0u);
    } else {
      const auto *error = errorOf<platform::UrlError>(states.back());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), platform::UrlError::Code::timedOut);
    }
  }
}

TEST_F(DownloaderTest, RetriesAreLimitedWhenNoBatchGetsWritten) {
  const auto url = addFile("file.bin", patterned(5000));
  // Every answer breaks after 1000 of the 5000 bytes, with no limit on how many times.
  hub_.addFault(TestHub::Fault::droppingAfter(1000));

  const auto states = run(url, 5000, /*retries=*/2);
  ASSERT_EQ(states.back().kind, StateKind::failed);
  const auto *error = errorOf<platform::UrlError>(states.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), platform::UrlError::Code::networkConnectionLost);
  // With two retries allowed, there are three GETs and two waits before the break is reported.
  EXPECT_EQ(gets().size(), 3u);
  EXPECT_EQ(waits_.size(), 2u);
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, CancelReportsCancellationAndKeepsThePartialFile) {
  const auto url = addFile("file.bin", patterned(5000));
  hub_.addFault(TestHub::Fault::stallingAfter(1000));
  // A 300-byte partial makes the request start from byte 300.
  dir_.write(partial_.filename().string(), patterned(300));
  Downloader downloader(destination_, partial_);
  Downloader::Request request;
  request.url = url;
  request.expectedSize = 5000;
  auto stream = downloader.download(std::move(request));
  // States are pulled one at a time: notStarted, then downloading; the cancel is issued after that
  // first downloading report.
  ASSERT_EQ(stream->next()->kind, StateKind::notStarted);
  ASSERT_EQ(stream->next()->kind, StateKind::downloading);
  downloader.cancel();
  // collect drains the rest of the stream after the cancel, and the last state must be a failure
  // carrying the cancelled UrlError.
  const auto states = collect(*stream);
  ASSERT_FALSE(states.empty());
  ASSERT_EQ(states.back().kind, StateKind::failed);
  const auto *error = errorOf<platform::UrlError>(states.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), platform::UrlError::Code::cancelled);
  // The partial file still holds exactly the 300 bytes it started with.
  EXPECT_EQ(mqtest::TempDir::read(partial_), patterned(300));
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, NothingReplacesAFolderOrAFileThatFailedVerification) {
  const std::string bytes = patterned(3000);
  const auto url = addFile("file.bin", bytes);

  // A folder at the destination is never removed.
  dir_.write("repo/nested/file.bin/keep.txt", "keep");
  // A directory named like the destination file makes the run fail with invalidDownloadLocation
  // and leaves its contents in place.
  auto states = run(url, 3000);
  ASSERT_EQ(states.back().kind, StateKind::failed);
  const auto *error = errorOf<Downloader::DownloadError>(states.back());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), Downloader::DownloadErrorCode::invalidDownloadLocation);
  EXPECT_EQ(mqtest::TempDir::read(destination_ / "keep.txt"), "keep");
  fs::remove_all(destination_);

  // A file refused by the check stays out of place.
  dir_.write("repo/nested/file.bin", "old contents");
  // The fourth argument is called on the downloaded file and throws here; its exception becomes
  // the failure, and the old file stays.
  states = run(url, 3000, 5, [](const fs::path &) { throw std::runtime_error("digest differs"); });
  ASSERT_EQ(states.back().kind, StateKind::failed);
  EXPECT_NE(errorOf<std::runtime_error>(states.back()), nullptr);
  EXPECT_EQ(mqtest::TempDir::read(destination_), "old contents");
}

} // namespace
