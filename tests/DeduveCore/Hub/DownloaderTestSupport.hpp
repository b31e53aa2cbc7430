#pragma once

#include "DeduveCore/Hub/Downloader.hpp"

#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The fixture and helpers the downloader tests share: a hub serving the files a test adds, and
// downloads into a temporary folder with a recorded, instant retry wait.
namespace downloadertest {

namespace fs = std::filesystem;
using deduve::Downloader;
using State = Downloader::DownloadState;
using StateKind = State::Kind;
using mqtest::TestHub;
using Fault = TestHub::Fault;

inline constexpr int64_t kMiB = 1024 * 1024;
inline const std::string kDownloadRepo = "owner/model";

// Bytes that differ at every offset, so a shifted or repeated piece shows.
inline std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (auto &byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<char>(x >> 23);
  }
  return bytes;
}

// The states after the replayed `notStarted`, up to the final one.
inline std::vector<State> collect(Downloader::StateStream &stream) {
  std::vector<State> states;
  while (auto state = stream.next()) {
    if (state->kind == StateKind::notStarted) {
      EXPECT_TRUE(states.empty());
      continue;
    }
    states.push_back(*state);
    if (state->kind == StateKind::completed || state->kind == StateKind::failed) {
      break;
    }
  }
  return states;
}

template <class Error> const Error *errorOf(const State &state) {
  try {
    std::rethrow_exception(state.error);
  } catch (const Error &error) {
    static thread_local std::unique_ptr<Error> kept;
    kept = std::make_unique<Error>(error);
    return kept.get();
  } catch (...) {
    return nullptr;
  }
}

class DownloaderTest : public ::testing::Test {
protected:
  DownloaderTest() : hub_(dir_ / "hub") {}

  std::string addFile(const std::string &name, const std::string &bytes) {
    hub_.addFile("models", kDownloadRepo, name, bytes);
    return hub_.resolveUrl("models", kDownloadRepo, "main", name);
  }

  // Downloads with a recorded, instant retry wait. A transfer that retries without end fails
  // after kRetryGuard waits instead of hanging the test.
  std::vector<State> run(const std::string &url, std::optional<int64_t> expectedSize,
                         int retries = 5, std::function<void(const fs::path &)> verify = {},
                         std::optional<std::string> token = std::nullopt) {
    Downloader::Options options;
    options.retryWait = [this](std::chrono::nanoseconds delay, const std::atomic<bool> &) {
      waits_.push_back(delay);
      if (waits_.size() > kRetryGuard) {
        throw std::runtime_error("retried without end");
      }
    };
    options.freeSpace = freeSpace_;
    Downloader downloader(destination_, partial_, false, options);
    Downloader::Request request;
    request.url = url;
    request.authToken = std::move(token);
    request.headers = {{"X-Test", "1"}};
    request.expectedSize = expectedSize;
    request.numRetries = retries;
    request.speedFloor = speedFloor_;
    request.verifyBeforeMove = std::move(verify);
    auto stream = downloader.download(std::move(request));
    return collect(*stream);
  }

  std::vector<TestHub::Request> gets() const {
    std::vector<TestHub::Request> result;
    for (const auto &request : hub_.requests()) {
      if (request.method == "GET") {
        result.push_back(request);
      }
    }
    return result;
  }

  mqtest::TempDir dir_;
  TestHub hub_;
  fs::path destination_ = dir_ / "repo" / "nested" / "file.bin";
  fs::path partial_ = dir_ / "file.bin.etag.incomplete";
  std::vector<std::chrono::nanoseconds> waits_;
  platform::SpeedFloor speedFloor_ = Downloader::kDefaultSpeedFloor;
  // Empty: the disk's own free space.
  Downloader::FreeSpaceQuery freeSpace_;
  static constexpr size_t kRetryGuard = 20;
};

} // namespace downloadertest
