/*
 * Drives HubApi::snapshot against a TestHub that injects faults and checks what each failure
 * leaves on disk. Faults are added before a run and cleared after it, and each looped case starts
 * from an emptied cache folder so that earlier runs cannot leak in. A broken transfer must leave
 * neither the file nor its metadata sidecar, and a second run without faults must then succeed.
 * Other tests check which exception type and message reach the caller, including server errors
 * passed through and a listing that names the client's own bookkeeping folder.
 */
#include "DeduveCore/Hub/HubApi.hpp"

#include "tests/DeduveCore/Hub/SnapshotTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using deduve::HubApi;
using mqtest::TempDir;
using mqtest::TestHub;
using snapshottest::expectThrows;
using snapshottest::kOtherCommit;
using snapshottest::kRepo;
using snapshottest::SnapshotTest;
using snapshottest::writeFile;

TEST_F(SnapshotTest, FailedTransfersRecordNothingAndTheNextRunRecovers) {
  // The partial download of the large file is named after the SHA-256 of its contents, so a file
  // written at this path is found as an earlier partial transfer.
  const std::string largeSha = TestHub::sha256Hex(large_);
  const auto partialOfLarge =
      metadataFolder() / "sub" / "dir" / ("weights.bin." + largeSha + ".incomplete");
  struct Case {
    const char *name;
    std::vector<TestHub::Fault> faults;
    std::string plantedPartial; // written before the run, when not empty
    std::string expectedError;
  };
  // A redirecting HEAD answer with the right commit and size but the ETag digest of other content,
  // so the bytes fetched from the CDN cannot match it.
  TestHub::Fault wrongDigest = TestHub::Fault::answering(302, "/owner/model/resolve/");
  wrongDigest.method = "HEAD";
  wrongDigest.headers = {{"X-Repo-Commit", hub_.commit()},
                         {"X-Linked-Etag", "\"" + TestHub::sha256Hex("something else") + "\""},
                         {"X-Linked-Size", std::to_string(large_.size())},
                         {"Location", hub_.cdnBaseUrl() + "/cdn/models/owner/model/x"}};
  // The CDN answers the GET with five bytes while the HEAD still announces the full size of
  // large_.
  TestHub::Fault shortBody = TestHub::Fault::answering(200, "/cdn/");
  shortBody.method = "GET";
  shortBody.body = "short";
  const Case cases[] = {
      {"digest of the transferred bytes differs from the ETag",
       {wrongDigest},
       "",
       "File integrity check failed: Hash mismatch for weights.bin"},
      {"body shorter than the announced size", {shortBody}, "", "Download error"},
      {"partial file longer than the remote file: 416", {}, large_ + "tail", "Download error"},
      {"file server answers 404", {TestHub::Fault::answering(404, "/cdn/")}, "", "Download error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the cache also removes the sidecar and file written by the previous case's recovery
    // run.
    fs::remove_all(dir_ / "cache");
    hub_.clearFaults();
    for (const auto &fault : c.faults) {
      hub_.addFault(fault);
    }
    // Only the 416 case plants a partial: large_ plus four extra bytes, longer than the file
    // served.
    if (!c.plantedPartial.empty()) {
      writeFile(partialOfLarge, c.plantedPartial);
    }

    std::string message;
    // Any exception type is accepted here and only its message is checked; a run that returns is a
    // failure.
    try {
      client().snapshot(kRepo, "main", {"sub/dir/weights.bin"});
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception &error) {
      message = error.what();
    }
    EXPECT_NE(message.find(c.expectedError), std::string::npos) << message;
    // A failed transfer must leave neither the file nor the sidecar that would record it as
    // downloaded.
    EXPECT_FALSE(fs::exists(repoFolder() / "sub" / "dir" / "weights.bin"));
    EXPECT_FALSE(fs::exists(sidecar("sub/dir/weights.bin")));
    if (!c.plantedPartial.empty()) {
      EXPECT_FALSE(fs::exists(partialOfLarge)); // the next attempt starts clean
    }

    // The recovery run: with faults cleared, the same request must deliver large_ byte for byte
    // and write its sidecar.
    hub_.clearFaults();
    client().snapshot(kRepo, "main", {"sub/dir/weights.bin"});
    EXPECT_EQ(TempDir::read(repoFolder() / "sub" / "dir" / "weights.bin"), large_);
    EXPECT_TRUE(fs::exists(sidecar("sub/dir/weights.bin")));
  }
}

TEST_F(SnapshotTest, DownloadsThatLieFailSayingWhatWentWrong) {
  // small.txt's partial is named after the git blob SHA-1 of its contents, not the SHA-256 used
  // for the large file.
  const fs::path partial =
      metadataFolder() / ("small.txt." + TestHub::gitBlobSha1Hex(small_) + ".incomplete");
  const std::string resolve = "/owner/model/resolve/main/small.txt";
  // Builds a HEAD fault on small.txt's resolve URL that sends X-Linked-Size as an extra header,
  // announcing a size other than small_'s 3000 bytes.
  const auto announcing = [&](const std::string &size) {
    TestHub::Fault fault;
    fault.method = "HEAD";
    fault.pathPrefix = resolve;
    fault.extraHeaders = {{"X-Linked-Size", size}};
    return fault;
  };
  // The GET body stops after 1000 of the 3000 bytes and carries no Content-Length, so only the
  // announced size reveals the cut.
  TestHub::Fault closesEarly = TestHub::Fault::droppingAfter(1000, resolve);
  closesEarly.method = "GET";
  closesEarly.withoutLength = true;
  TestHub::Fault endless = TestHub::Fault::endless(resolve);
  endless.method = "GET";
  struct Case {
    const char *name;
    std::vector<TestHub::Fault> faults;
    std::string error;
    size_t transfers;
    std::optional<std::string> partialLeft; // what stays of the partial file, if anything
  };
  const std::string unexpected = "Download error: unexpected error: ";
  // The first two cases fail after one transfer, the size checks before any. The cut body's
  // partial keeps its 1000 bytes, the overlong body's partial is removed, and "" means an empty
  // partial file remains.
  const Case cases[] = {
      {"a body that closes early without Content-Length",
       {closesEarly},
       unexpected + "the answer ended after 1000 of the 3000 bytes announced",
       1,
       small_.substr(0, 1000)},
      {"an endless body",
       {endless},
       unexpected + "the answer went on past the 3000 bytes announced",
       1,
       std::nullopt},
      {"a negative size",
       {announcing("-5")},
       unexpected + "the server announced a size of -5 bytes",
       0,
       ""},
      {"a size beyond the free space, and an endless body",
       {announcing("1000000000000"), endless},
       unexpected + "small.txt needs 1000000000000 bytes (931.3 GiB), but the disk holding " +
           metadataFolder().string() + " has only 1073741824 bytes (1.0 GiB) free",
       0,
       ""},
  };
  // 1 << 30 reports 1073741824 bytes free; 1000000000000 / 2^30 ≈ 931.3 GiB is what the message
  // prints, and the refusal comes before the endless body is requested.
  freeSpace_ = [](const fs::path &) -> std::optional<std::uint64_t> { return 1 << 30; };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "cache");
    hub_.clearFaults();
    hub_.clearRequests();
    for (const auto &fault : c.faults) {
      hub_.addFault(fault);
    }

    // Here the exception must be a DownloadError and its message must match exactly.
    const auto error = expectThrows<deduve::Downloader::DownloadError>(
        [&] { client().snapshot(kRepo, "main", {"small.txt"}); });
    EXPECT_EQ(error.what(), c.error);
    EXPECT_EQ(transfers().size(), c.transfers);
    EXPECT_FALSE(fs::exists(repoFolder() / "small.txt"));
    EXPECT_FALSE(fs::exists(sidecar("small.txt")));
    // The partial file must exist exactly when the case gives partialLeft a value.
    EXPECT_EQ(fs::exists(partial), c.partialLeft.has_value());
    if (c.partialLeft && fs::exists(partial)) {
      EXPECT_EQ(TempDir::read(partial), *c.partialLeft);
    }
  }
}

TEST_F(SnapshotTest, ServerErrorsPassThroughUnchanged) {
  // A 404 on the resolve URL reaches the caller as a HubClientError of kind fileNotFound, not as a
  // DownloadError.
  hub_.addFault(TestHub::Fault::answering(404, "/owner/model/resolve/main/small.txt"));
  const auto error = expectThrows<deduve::Hub::HubClientError>(
      [&] { client().snapshot(kRepo, "main", {"small.txt"}); });
  EXPECT_EQ(error.kind(), deduve::Hub::HubClientError::Kind::fileNotFound);
  EXPECT_STREQ(error.what(), "File not found: small.txt");

  hub_.clearFaults();
  // A HEAD answer with a commit and Content-Length but no ETag or linked headers must yield an
  // EnvironmentError about missing metadata.
  TestHub::Fault noEtag = TestHub::Fault::answering(200, "/owner/model/resolve/");
  noEtag.method = "HEAD";
  noEtag.headers = {{"X-Repo-Commit", kOtherCommit}, {"Content-Length", "3000"}};
  hub_.addFault(noEtag);
  const auto incomplete = expectThrows<HubApi::EnvironmentError>(
      [&] { client().snapshot(kRepo, "main", {"small.txt"}); });
  EXPECT_STREQ(incomplete.what(),
               "Invalid metadata: File metadata must have been retrieved from server");
}

TEST_F(SnapshotTest, AListingNamingTheClientsBookkeepingFolderIsRefused) {
  // A first fault-free snapshot writes the config.json sidecar whose contents are kept for
  // comparison.
  client().snapshot(kRepo, "main", {"config.json"});
  const std::string recorded = TempDir::read(sidecar("config.json"));
  // A hostile server lists (and serves) a sidecar of its own choosing.
  hub_.addFile("models", kRepo.id, ".cache/huggingface/download/config.json.metadata",
               kOtherCommit + "\nforged\n1.0\n");
  TestHub::Fault hidden;
  hidden.serveHiddenFiles = true;
  // Makes the hub list hidden files, so the forged sidecar path appears in the listing.
  hub_.addFault(hidden);
  hub_.clearRequests();

  // The whole-repository snapshot must refuse the listing with a parseError that names the
  // offending path.
  const auto error =
      expectThrows<deduve::Hub::HubClientError>([&] { client().snapshot(kRepo, "main"); });
  EXPECT_EQ(error.kind(), deduve::Hub::HubClientError::Kind::parseError);
  EXPECT_NE(std::string(error.what()).find(".cache/huggingface/download/config.json.metadata"),
            std::string::npos)
      << error.what();
  // The refusal comes before any fetch: the recorded sidecar is unchanged and no file was
  // transferred.
  EXPECT_EQ(TempDir::read(sidecar("config.json")), recorded);
  EXPECT_TRUE(transfers().empty());
}

} // namespace
