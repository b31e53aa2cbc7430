/*
 * Exercises platform::HttpClient against a local TestHub that serves a 1000-byte and a 10000-byte
 * file, with the large-file threshold set between the two sizes. The 10000-byte file is answered
 * with a 302 to the hub's CDN listener. The fixture builds the hub under a temporary directory and
 * registers both files in SetUp. get() builds a resolve URL, and failureOf turns a thrown UrlError
 * into its code. Faults added to the hub shape the answers for status, range, redirect, streaming,
 * transport, header, cancellation and timeout checks. The file also checks HttpRequest's header
 * rules and the URL helpers.
 */
#include "platform/net/HttpClient.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/HttpUrl.hpp"
#include "platform/net/UrlError.hpp"
#include "tests/support/RefusingPort.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestHub.hpp"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::UrlError;
using Fault = mqtest::TestHub::Fault;

// i*7 cycles through the letters every 26 bytes, and i/251 shifts that cycle every 251 bytes, so a
// wrong offset or a cut shows up as a mismatch. For example, byte 251 gives (1757+1)%26 = 16,
// which is 'q' rather than 'p'.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return bytes;
}

class HttpClientTest : public ::testing::Test {
protected:
  mqtest::TempDir dir;
  // The hub's options are built by an immediately invoked lambda that reads dir, which works only
  // because dir is declared, and so constructed, before hub.
  mqtest::TestHub hub{[this] {
    mqtest::TestHub::Options options;
    options.root = dir / "hub";
    // 4096 lies between the two file sizes below, so each one takes a different serving path.
    options.largeFileThreshold = 4096;
    return options;
  }()};
  platform::HttpClient client;
  std::string small = pattern(1000);
  std::string large = pattern(10000);

  void SetUp() override {
    hub.addFile("models", "owner/name", "small.txt", small);
    hub.addFile("models", "owner/name", "dir/large.bin", large);
  }

  platform::HttpRequest get(const std::string &file) const {
    platform::HttpRequest request;
    request.url = hub.resolveUrl("models", "owner/name", "main", file);
    return request;
  }

  // If send returns normally, a failure is recorded and unknown is returned, so the caller's
  // comparison fails too. Exceptions other than UrlError pass through.
  platform::UrlError::Code failureOf(const platform::HttpRequest &request) const {
    try {
      client.send(request);
    } catch (const platform::UrlError &error) {
      return error.code();
    }
    ADD_FAILURE() << "no UrlError for " << request.url;
    return platform::UrlError::Code::unknown;
  }
};

TEST_F(HttpClientTest, AnswersCarryStatusHeadersAndBodyForEveryStatus) {
  platform::HttpResponse ok = client.send(get("small.txt"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, small);
  EXPECT_EQ(ok.headers.value("x-repo-commit"), hub.commit());
  // The ETag is the quoted git blob SHA-1 of the content.
  EXPECT_EQ(ok.headers.value("ETAG"), "\"" + mqtest::TestHub::gitBlobSha1Hex(small) + "\"");

  platform::HttpRequest head = get("small.txt");
  head.method = "HEAD";
  // HEAD gets an empty body but still reports the GET's Content-Length.
  platform::HttpResponse headAnswer = client.send(head);
  EXPECT_EQ(headAnswer.status, 200);
  EXPECT_TRUE(headAnswer.body.empty());
  EXPECT_EQ(headAnswer.headers.value("Content-Length"), "1000");

  // A status is an answer, not a transport failure.
  EXPECT_EQ(client.send(get("missing.txt")).status, 404);
  // The fault makes this path answer 500, which comes back as a status rather than as a thrown
  // error.
  hub.addFault(Fault::answering(500, "/owner/name/resolve/main/small.txt"));
  EXPECT_EQ(client.send(get("small.txt")).status, 500);
}

TEST_F(HttpClientTest, ByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"bytes=990-", 206, small.substr(990), "bytes 990-999/1000"},
      {"bytes=0-9", 206, small.substr(0, 10), "bytes 0-9/1000"},
      {"bytes=1000-", 416, "", "bytes */1000"},
      {"bytes=5000-", 416, "", "bytes */1000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    platform::HttpRequest request = get("small.txt");
    request.headers.add("Range", c.range);
    const platform::HttpResponse answer = client.send(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.headers.value("Content-Range"), c.contentRange);
  }
  // When the server ignores Range, its 200 and whole body are passed through unchanged rather than
  // sliced by the client.
  hub.addFault(Fault::ignoringRange());
  platform::HttpRequest request = get("small.txt");
  request.headers.add("Range", "bytes=990-");
  const platform::HttpResponse whole = client.send(request);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, small);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndTheTokenStaysOnItsHost) {
  platform::HttpRequest request = get("dir/large.bin");
  request.setBearerToken("secret");
  const platform::HttpResponse unfollowed = client.send(request);
  EXPECT_EQ(unfollowed.status, 302);
  ASSERT_TRUE(unfollowed.headers.value("Location"));
  // rfind(prefix, 0) returns 0 only when the Location starts with the CDN base URL.
  EXPECT_EQ(unfollowed.headers.value("Location")->rfind(hub.cdnBaseUrl(), 0), 0u);
  EXPECT_EQ(unfollowed.headers.value("X-Linked-Size"), "10000");

  // The log is cleared so that only the followed request's hops are counted below.
  hub.clearRequests();
  request.followRedirects = true;
  const platform::HttpResponse followed = client.send(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, large);
  EXPECT_EQ(followed.url, *unfollowed.headers.value("Location"));

  const auto log = hub.requests();
  // There are exactly two hops: the hub, which gets the bearer token, and the CDN, which must not.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].listener, "hub");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(log[1].listener, "cdn");
  EXPECT_FALSE(log[1].header("Authorization")) << "token leaked to another host";
}

TEST_F(HttpClientTest, RedirectLoopsAreCapped) {
  hub.addRelativeRedirect("/loop", "/loop");
  platform::HttpRequest request;
  request.url = hub.baseUrl() + "/loop";
  request.followRedirects = true;
  // Six requests are made: the first plus five followed redirects. The sixth redirect answer then
  // raises httpTooManyRedirects.
  request.maxRedirects = 5;
  EXPECT_EQ(failureOf(request), platform::UrlError::Code::httpTooManyRedirects);
  EXPECT_EQ(hub.requests().size(), 6u);
}

TEST_F(HttpClientTest, StreamingDeliversTheHeadBeforeTheBody) {
  std::string received;
  int headsSeen = 0;
  platform::HttpRequest request = get("dir/large.bin");
  request.followRedirects = true;
  // The head callback sees the status and headers once, before any chunk, and returning true
  // continues the transfer. The returned response has an empty body because the bytes went to the
  // chunk callback.
  const platform::HttpResponse head = client.stream(
      request,
      [&](const platform::HttpResponse &answer) {
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.value("Content-Length"), "10000");
        ++headsSeen;
        return true;
      },
      [&](std::string_view chunk) {
        EXPECT_EQ(headsSeen, 1);
        EXPECT_FALSE(chunk.empty());
        received.append(chunk);
      });
  EXPECT_EQ(headsSeen, 1);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(received, large);

  // Declining the head ends the call quietly without reading the body.
  std::size_t bytes = 0;
  // Returning false from the head callback ends the call without an error and without delivering
  // any chunk.
  const platform::HttpResponse declined = client.stream(
      get("small.txt"), [](const platform::HttpResponse &) { return false; },
      [&](std::string_view chunk) { bytes += chunk.size(); });
  EXPECT_EQ(declined.status, 200);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(HttpClientTest, TransportFailuresMapToPlatformCodes) {
  // A body cut short after some bytes were delivered.
  hub.addFault(Fault::droppingAfter(300, "/owner/name/resolve/main/small.txt").times(1));
  std::string received;
  try {
    // A null head callback is allowed.
    client.stream(get("small.txt"), nullptr, [&](std::string_view c) { received.append(c); });
    ADD_FAILURE() << "a dropped body succeeded";
  } catch (const platform::UrlError &error) {
    EXPECT_EQ(error.code(), platform::UrlError::Code::networkConnectionLost);
  }
  EXPECT_EQ(received, small.substr(0, 300));

  // Nobody listens on a bound, non-listening port.
  mqtest::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  platform::HttpRequest refused;
  refused.url = closed.url() + "/x";
  EXPECT_EQ(failureOf(refused), platform::UrlError::Code::cannotConnectToHost);

  platform::HttpRequest bad;
  bad.url = "not a url";
  EXPECT_EQ(failureOf(bad), platform::UrlError::Code::badURL);
}

// A URL built from outside text (a file name from a listing) can be megabytes long: the error
// quotes only an excerpt of it, with what a terminal would act on shown as escapes.
TEST(HttpClientErrorTest, AMalformedUrlIsQuotedOnlyInPart) {
  platform::HttpClient client;
  platform::HttpRequest bad;
  // The URL is 10 characters of "not a url ", 4 of the terminal escape, and 1048576 'n's, for
  // 1048590 bytes in all. The message quotes an excerpt with ESC written as \x1B.
  bad.url = "not a url \x1b[2J" + std::string(1 << 20, 'n');
  try {
    client.send(bad);
    ADD_FAILURE() << "a malformed URL was sent";
  } catch (const platform::UrlError &error) {
    EXPECT_EQ(error.code(), platform::UrlError::Code::badURL);
    const std::string message = error.what();
    EXPECT_LT(message.size(), 200u);
    EXPECT_TRUE(message.starts_with("bad URL (not a url \\x1B[2Jnnn")) << message;
    EXPECT_NE(message.find("(1048590 bytes)"), std::string::npos) << message;
  }
}

TEST_F(HttpClientTest, FoldedHeaderLinesJoinTheirFieldAndTheHeaderBlockIsCapped) {
  // Each continuation line extends its field where it stands (no rebuild of the fields).
  const int kFolds = 2'000;
  std::string folded = "HTTP/1.1 200 OK\r\nX-Folded: start\r\n";
  std::string expected = "start";
  for (int i = 0; i < kFolds; ++i) {
    folded += "\t" + std::to_string(i % 10) + "\r\n";
    expected += " " + std::to_string(i % 10);
  }
  folded += "X-After: 1\r\nContent-Length: 2\r\n\r\nok";
  // The folded block stays under the cap, so only the second answer trips it.
  ASSERT_LT(folded.size(), HttpClient::kMaxHeaderBytes);

  // Past the cap: many short fields, none of them long enough for curl's own line limit.
  std::string oversized = "HTTP/1.1 200 OK\r\n";
  // Padding lines of about 60 bytes are added until the block passes kMaxHeaderBytes.
  for (int i = 0; oversized.size() <= HttpClient::kMaxHeaderBytes; ++i) {
    oversized += "X-Pad-" + std::to_string(i) + ": " + std::string(50, 'p') + "\r\n";
  }
  oversized += "Content-Length: 0\r\n\r\n";
  // The raw listener gives these answers in order, so the same request below first gets the folded
  // block and then the oversized one.
  hub.setRawAnswers({folded, oversized});

  platform::HttpRequest request;
  request.url = hub.rawBaseUrl() + "/folded";
  const HttpResponse answer = client.send(request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.value("X-Folded"), expected);
  EXPECT_EQ(answer.headers.value("X-After"), "1");
  EXPECT_EQ(answer.headers.fields().size(), 3u);
  EXPECT_EQ(answer.body, "ok");

  try {
    client.send(request);
    ADD_FAILURE() << "an oversized header block was accepted";
  } catch (const platform::UrlError &error) {
    EXPECT_EQ(error.code(), platform::UrlError::Code::badServerResponse);
    // The message names the cap in kilobytes.
    EXPECT_NE(std::string(error.what()).find("256 KB"), std::string::npos) << error.what();
  }
}

TEST_F(HttpClientTest, CancellationStopsAStalledTransfer) {
  // The server sends 100 bytes and then nothing more.
  hub.addFault(Fault::stallingAfter(100));
  std::atomic<bool> cancelled{false};
  platform::HttpRequest request = get("small.txt");
  // The client checks this callback while the transfer stalls. It is set from inside the chunk
  // handler, so cancellation follows the first delivery.
  request.isCancelled = [&] { return cancelled.load(); };
  std::string received;
  try {
    client.stream(request, nullptr, [&](std::string_view chunk) {
      received.append(chunk);
      cancelled = true; // the server now sends nothing more
    });
    ADD_FAILURE() << "a cancelled transfer succeeded";
  } catch (const platform::UrlError &error) {
    EXPECT_EQ(error.code(), platform::UrlError::Code::cancelled);
  }
  EXPECT_EQ(received, small.substr(0, 100));
}

TEST_F(HttpClientTest, IdleTimeoutEndsAStalledTransfer) {
  hub.addFault(Fault::stallingAfter(100));
  platform::HttpRequest request = get("small.txt");
  // With no bytes arriving after the first 100, the one-second idle limit ends the transfer as
  // timedOut.
  request.timeoutSeconds = 1;
  EXPECT_EQ(failureOf(request), platform::UrlError::Code::timedOut);
}

TEST_F(HttpClientTest, ASpeedFloorEndsATrickleThatBeatsTheIdleTimeout) {
  // A byte every 50 ms keeps the one-second idle timer from ever running out.
  hub.addFault(Fault::trickling(std::chrono::milliseconds(50)));
  platform::HttpRequest request = get("small.txt");
  request.timeoutSeconds = 1;
  // A byte every 50 ms is about 20 bytes per second, far below the 500 floor, while the whole
  // 1000-byte file would take about 50 seconds.
  request.speedFloor = {/*bytesPerSecond=*/500, /*seconds=*/1};
  std::size_t received = 0;
  try {
    client.stream(request, nullptr, [&](std::string_view chunk) { received += chunk.size(); });
    ADD_FAILURE() << "a trickle below the floor succeeded";
  } catch (const platform::UrlError &error) {
    EXPECT_EQ(error.code(), platform::UrlError::Code::timedOut);
    EXPECT_NE(std::string(error.what()).find("too slow"), std::string::npos) << error.what();
  }
  // Some bytes arrive before the floor ends the transfer, but not the whole file.
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, small.size());
}

TEST_F(HttpClientTest, ChunkHandlerErrorsPropagateUnchanged) {
  // An exception from the chunk handler keeps its own type and is not turned into a UrlError.
  EXPECT_THROW(client.stream(get("small.txt"), nullptr,
                             [](std::string_view) { throw std::logic_error("disk full"); }),
               std::logic_error);
}

TEST(HttpRequestTest, BearerTokenNeverBreaksTheHeader) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;
  };
  // Surrounding spaces and trailing line breaks are trimmed. An empty or blank token, or one with
  // an inner CR LF or NUL, removes the header. The preset "stale" value is replaced or removed in
  // each case.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"hf_abc", "Bearer hf_abc"},
      {"hf_abc\n", "Bearer hf_abc"},
      {"hf_abc\r\n", "Bearer hf_abc"},
      {"  hf_abc  ", "Bearer hf_abc"},
      {"hf_a\r\nX-Evil: 1", std::nullopt},
      {std::string("hf_a\0b", 6), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.token.value_or("<none>"));
    platform::HttpRequest request;
    request.headers.add("Authorization", "stale");
    request.setBearerToken(c.token);
    EXPECT_EQ(request.headers.value("Authorization"), c.header);
  }
}

TEST(HttpRequestTest, HeaderValuesWithLineBreaksAreRefused) {
  platform::HttpClient client;
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:9/x";
  request.headers.add("X-Test", "a\r\nInjected: yes");
  // A header value with a line break is refused with std::invalid_argument, not UrlError.
  EXPECT_THROW(client.send(request), std::invalid_argument);
}

TEST(HttpUrlTest, EncodingAndResolution) {
  EXPECT_EQ(platform::percentEncodePathSegment("feature/x"), "feature%2Fx");
  EXPECT_EQ(platform::percentEncodePathSegment("my file#1?.bin"), "my%20file%231%3F.bin");
  EXPECT_EQ(platform::percentEncodePath("a b/c.json"), "a%20b/c.json");
  // Non-ASCII characters are encoded byte by byte as UTF-8, and # and ? are encoded while / is
  // kept.
  EXPECT_EQ(platform::fileUrl("/tmp/a b/\xC3\xA9#?.json"), "file:///tmp/a%20b/%C3%A9%23%3F.json");
  // A malformed escape such as %zz is left as it is.
  EXPECT_EQ(platform::percentDecode("a%20b%2Fc%zz"), "a b/c%zz");
  EXPECT_EQ(platform::lastPathComponent("http://h/a/file%20x.bin?q=1"), "file x.bin");
  EXPECT_EQ(platform::resolveUrlReference("http://h:8080/a/b?x=1", "/c/d?y=2"),
            "http://h:8080/c/d?y=2");
  EXPECT_EQ(platform::resolveUrlReference("http://h/a/b", "https://cdn.example/f"),
            "https://cdn.example/f");
  // Port 80 on http matches a URL with no port, and host case is ignored.
  EXPECT_TRUE(platform::sameOrigin("http://H:80/a", "http://h/b"));
  EXPECT_FALSE(platform::sameOrigin("http://h:1/a", "http://h:2/a"));
  EXPECT_FALSE(platform::parseHttpUrl("ftp://h/a"));
  EXPECT_FALSE(platform::parseHttpUrl(""));
  const auto upper = platform::parseHttpUrl("HTTPS://Hub.EXAMPLE/Models/A.bin");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->scheme, "https");
  EXPECT_EQ(upper->host, "hub.example");
  EXPECT_EQ(upper->path, "/Models/A.bin") << "only the scheme and host are case-blind";
}

} // namespace
