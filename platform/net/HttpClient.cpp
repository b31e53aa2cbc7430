/*
 * Performs GET and HEAD requests over http and https with libcurl, one hop at a time, and follows
 * redirects itself. stream() loops over hops. For each hop, performHop checks the request and sets
 * up a fresh easy and multi handle, runTransfer drives them, and finishHop turns the end into a
 * returned head or an exception. While curl runs, the header, write and progress callbacks share
 * one Hop: they parse the status line and fields, decide at the blank line whether to follow a
 * redirect or offer the head to the response handler, pass body chunks on, and record why they
 * stopped the transfer. send() builds on stream() by collecting the chunks into the body.
 */
#include "platform/net/HttpClient.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

#include "platform/net/HttpUrl.hpp"
#include "platform/net/UrlError.hpp"
#include "platform/text/Ascii.hpp"
#include "platform/text/Excerpt.hpp"

namespace platform {

namespace {

// The view is built with an explicit length of 3 so the NUL byte is among the searched characters;
// a view built from the plain C string would end before it.
bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Runs curl_global_init once per process however many clients are made; call_once makes a
// concurrent first construction wait until it has finished.
void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release curl's handles and lists with the matching curl call on
// every exit path, exceptions included.
struct EasyDeleter {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Why a transfer was stopped from our side.
enum class Stop { none, cancelled, timedOut, handlerDeclined, handlerThrew };

// State of one hop (one request, one answer) shared with the curl callbacks.
struct Hop {
  // The request stream() was given; redirect decisions are always made against it, not against the
  // request of the current hop.
  const HttpRequest *original = nullptr;
  // The request this hop sends; its URL, timeouts and cancel check drive the transfer.
  const HttpRequest *current = nullptr;
  // Point at stream()'s handler parameters, which outlive the hop; an empty function is skipped.
  const HttpClient::ResponseHandler *onResponse = nullptr;
  const HttpClient::ChunkHandler *onChunk = nullptr;

  // Rebuilt at each "HTTP/" status line, so after an interim 1xx block only the last block
  // remains.
  HttpResponse head;
  // Set once completeHead has run for the final block, so the blank line and the first body chunk
  // never both make the decision.
  bool headComplete = false;
  // Set when the answer is a redirect that will be followed; its body is discarded.
  std::optional<HttpRequest> next;
  // finishHop reads this before curl's result, because curl reports our own aborts as errors of
  // its own.
  Stop stop = Stop::none;
  // Filled only together with Stop::handlerThrew and rethrown unchanged by finishHop.
  std::exception_ptr error;
  // Header bytes received so far in this hop, checked against HttpClient::kMaxHeaderBytes.
  std::size_t headerBytes = 0;
  // Last time a byte of the answer arrived (or the request started).
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

  // True only when the request has a cancel check and it answers true.
  bool cancelled() const { return current->isCancelled && current->isCancelled(); }
};

// Statuses outside 300–399 are never followed. A redirectPolicy, when set, decides alone, even
// with followRedirects false; without one, a 302 with followRedirects true goes to
// followingRedirect.
std::optional<HttpRequest> decideRedirect(const HttpRequest &original, const HttpResponse &answer) {
  if (answer.status < 300 || answer.status > 399) {
    return std::nullopt;
  }
  if (original.redirectPolicy) {
    return original.redirectPolicy(original, answer);
  }
  if (original.followRedirects) {
    return HttpClient::followingRedirect(original, answer);
  }
  return std::nullopt;
}

// Header block finished: decide between following and delivering.
void completeHead(Hop &hop) {
  // Set before the handler runs so no later line or chunk repeats the decision.
  hop.headComplete = true;
  // Uses the original request, so a policy sees the caller's request on every hop of a chain.
  hop.next = decideRedirect(*hop.original, hop.head);
  if (hop.next) {
    return;
  }
  // A redirect that will be followed never reaches the handler. A handler returning false sets the
  // stop, and the callbacks then return 0 so curl aborts.
  if (hop.onResponse != nullptr && *hop.onResponse && !(*hop.onResponse)(hop.head)) {
    hop.stop = Stop::handlerDeclined;
  }
}

// curl calls this once per header line, CR LF included; any return other than `length` aborts the
// transfer. Exceptions must not pass into curl's C code, so every one is caught and stored in the
// hop.
size_t headerCallback(char *data, size_t size, size_t count, void *user) {
  auto &hop = *static_cast<Hop *>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  hop.lastActivity = std::chrono::steady_clock::now();
  try {
    // Not reset at a new status line, so interim 1xx blocks count towards the same limit.
    hop.headerBytes += length;
    if (hop.headerBytes > HttpClient::kMaxHeaderBytes) {
      throw UrlError(UrlError::Code::badServerResponse,
                     "the answer's header from " + excerpt(hop.current->url) + " is larger than " +
                         std::to_string(HttpClient::kMaxHeaderBytes / 1024) + " KB");
    }
    // For "HTTP/1.1 200 OK\r\n" the first space is at 8 and the digits after it give 200; a line
    // without a space or digits leaves status 0.
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer starts (also after a 100 Continue): forget the previous block.
      hop.head.headers = HttpHeaders();
      hop.headComplete = false;
      const auto space = line.find(' ');
      hop.head.status = 0;
      if (space != std::string_view::npos) {
        int status = 0;
        for (std::size_t i = space + 1;
             i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
          status = status * 10 + (line[i] - '0');
        }
        hop.head.status = status;
      }
      return length;
    }
    // The CR LF ending is trimmed away, so the blank line that ends a block reads as empty.
    const auto content = trimmedAscii(line);
    if (content.empty()) {
      // Only a final status (200 or more) completes the head; the blank line after a 1xx block, or
      // after a status read as 0, is just consumed.
      if (hop.head.status >= 200 && !hop.headComplete) {
        completeHead(hop);
        if (hop.stop != Stop::none) {
          return 0;
        }
      }
      return length;
    }
    // Tested on the raw line because `content` has lost its leading whitespace; with no earlier
    // field, appendToLastValue does nothing.
    if (line.front() == ' ' || line.front() == '\t') {
      // Folded continuation of the previous field.
      hop.head.headers.appendToLastValue(" ");
      hop.head.headers.appendToLastValue(content);
      return length;
    }
    const auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      hop.head.headers.add(std::string(trimmedAscii(content.substr(0, colon))),
                           std::string(trimmedAscii(content.substr(colon + 1))));
    }
    return length;
  } catch (...) {
    hop.error = std::current_exception();
    hop.stop = Stop::handlerThrew;
    return 0;
  }
}

// Body bytes arrive here, and cancellation is also checked on each chunk. A 0 return makes curl
// end the transfer with a write error.
size_t writeCallback(char *data, size_t size, size_t count, void *user) {
  auto &hop = *static_cast<Hop *>(user);
  const size_t length = size * count;
  if (length == 0) {
    return 0;
  }
  hop.lastActivity = std::chrono::steady_clock::now();
  try {
    if (hop.cancelled()) {
      hop.stop = Stop::cancelled;
      return 0;
    }
    // The decision is made before any byte of the body is delivered.
    if (!hop.headComplete) {
      // A body without a finished header block cannot happen with HTTP/1.x; be safe.
      completeHead(hop);
      if (hop.stop != Stop::none) {
        return 0;
      }
    }
    if (hop.next) {
      return length; // body of a redirect that is followed
    }
    if (hop.onChunk != nullptr && *hop.onChunk) {
      (*hop.onChunk)(std::string_view(data, length));
    }
    return length;
  } catch (...) {
    hop.error = std::current_exception();
    hop.stop = Stop::handlerThrew;
    return 0;
  }
}

// With NOPROGRESS off, curl calls this periodically even while no data flows, so cancellation is
// seen during stalls. A non-zero return makes curl give up with CURLE_ABORTED_BY_CALLBACK, which
// finishHop answers from hop.stop instead.
int progressCallback(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto &hop = *static_cast<Hop *>(user);
  try {
    if (hop.cancelled()) {
      hop.stop = Stop::cancelled;
      return 1;
    }
  } catch (...) {
    hop.error = std::current_exception();
    hop.stop = Stop::handlerThrew;
    return 1;
  }
  return 0;
}

// The message is curl's error buffer when it holds text, otherwise curl's generic text for the
// code. A failed connect counts as offline only for ENETUNREACH or ENETDOWN; other errno values
// give cannotConnectToHost.
UrlError errorFor(CURLcode code, long osErrno, const char *detail) {
  using Code = UrlError::Code;
  const std::string text = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
  case CURLE_OPERATION_TIMEDOUT:
    return UrlError(Code::timedOut, text);
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return UrlError(Code::cannotFindHost, text);
  case CURLE_COULDNT_CONNECT:
    if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
      return UrlError(Code::notConnectedToInternet, text);
    }
    return UrlError(Code::cannotConnectToHost, text);
  case CURLE_PARTIAL_FILE:
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR:
  case CURLE_GOT_NOTHING:
    return UrlError(Code::networkConnectionLost, text);
  case CURLE_URL_MALFORMAT:
    return UrlError(Code::badURL, text);
  case CURLE_UNSUPPORTED_PROTOCOL:
    return UrlError(Code::unsupportedURL, text);
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_BAD_CONTENT_ENCODING:
    return UrlError(Code::badServerResponse, text);
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
    return UrlError(Code::secureConnectionFailed, text);
  case CURLE_ABORTED_BY_CALLBACK:
    return UrlError(Code::cancelled, text);
  default:
    return UrlError(Code::unknown, text);
  }
}

// Setup stops at the first option curl refuses, as an unknown UrlError.
void checkOption(CURLcode code) {
  if (code != CURLE_OK) {
    throw UrlError(UrlError::Code::unknown, curl_easy_strerror(code));
  }
}

// The request's header fields as curl's list, after checking that none can split a line.
std::unique_ptr<curl_slist, ListDeleter> headerListFor(const HttpRequest &request) {
  // Stays null when the request has no fields, which for CURLOPT_HTTPHEADER means no extra fields.
  std::unique_ptr<curl_slist, ListDeleter> headerList;
  for (const auto &[name, value] : request.headers.fields()) {
    // CR, LF or NUL in either part, a colon in the name or a blank name could start another header
    // line or change the field's name, so the whole request is refused.
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value) ||
        name.find(':') != std::string::npos || trimmedAscii(name).empty()) {
      throw std::invalid_argument("HttpClient: header field " + name +
                                  " holds a line break or is malformed");
    }
    // "Name;" is curl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure curl returns null and leaves the old list intact, so the unique_ptr still frees
    // it when bad_alloc unwinds.
    curl_slist *extended = curl_slist_append(headerList.get(), line.c_str());
    if (extended == nullptr) {
      throw std::bad_alloc();
    }
    // After the first node, curl returns the head the unique_ptr already holds, and reset() with
    // that same pointer would free the list; releasing first hands it over without freeing.
    headerList.release();
    headerList.reset(extended);
  }
  return headerList;
}

// Sets up one transfer of `hop`'s request on `h`; `headerList` and `errorBuffer` must outlive
// it.
void configureTransfer(CURL *h, const HttpClient::Options &options, Hop &hop,
                       curl_slist *headerList, char *errorBuffer) {
  const HttpRequest &request = *hop.current;
  // The URL has already passed parseHttpUrl in performHop.
  checkOption(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  // Without NOSIGNAL curl may use signals for timeouts, which does not mix with transfers on
  // several threads.
  checkOption(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // stream() follows redirects itself so the policy runs and Authorization can be dropped between
  // origins.
  checkOption(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  checkOption(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  checkOption(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
  checkOption(curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str()));
  checkOption(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList));
  if (request.method == "HEAD") {
    checkOption(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  }
  // The idle timeout is watched by runTransfer (curl's low-speed check averages over several
  // seconds, so it would let a stalled transfer live well past the limit); the connect timeout
  // only bounds the connection phase, which is idle time too.
  if (request.timeoutSeconds > 0) {
    // 2.5 s becomes 2500 ms; 0.0004 s rounds up to 1 ms, and max keeps at least 1 because curl
    // reads 0 as its default.
    const long millis = std::max(1L, static_cast<long>(std::ceil(request.timeoutSeconds * 1000.0)));
    checkOption(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis));
  }
  // A floor, unlike the idle timeout, is about a sustained average, which is what curl's
  // low-speed check measures.
  if (request.speedFloor.bytesPerSecond > 0 && request.speedFloor.seconds > 0) {
    checkOption(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.speedFloor.bytesPerSecond));
    checkOption(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.speedFloor.seconds));
  }
  // All three callbacks get the hop's address, so the Hop must stay in place until the transfer
  // ends.
  checkOption(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerCallback));
  checkOption(curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop));
  checkOption(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeCallback));
  checkOption(curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop));
  // Progress reporting must be on for the transfer-info callback to be called at all.
  checkOption(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  checkOption(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progressCallback));
  checkOption(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop));
}

// Drives the transfer on `h` until curl ends it or `hop.stop` is set (cancellation, idle
// timeout, a handler's verdict). Returns curl's result.
CURLcode runTransfer(CURLM *multi, CURL *h, Hop &hop) {
  const HttpRequest &request = *hop.current;
  const auto idleLimit = std::chrono::duration<double>(request.timeoutSeconds);
  // The handle is taken out of the multi handle again in performHop, after the transfer ends.
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    throw UrlError(UrlError::Code::unknown, "cannot start a transfer");
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    // A failure of the multi handle itself is reported as a receive error.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    // Every queued message is drained; a DONE message carries the transfer's result.
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        finished = true;
      }
    }
    // running dropping to 0 without a message leaves result at CURLE_OK, and finishHop then judges
    // by the head.
    if (finished || running == 0) {
      break;
    }
    if (hop.stop == Stop::none && hop.cancelled()) {
      hop.stop = Stop::cancelled;
    }
    // With a 10 s limit and the last byte at time t, the stop comes at the first check after t +
    // 10 s.
    if (hop.stop == Stop::none && request.timeoutSeconds > 0 &&
        std::chrono::steady_clock::now() - hop.lastActivity > idleLimit) {
      hop.stop = Stop::timedOut;
    }
    // Leaving here keeps result at CURLE_OK; finishHop reads hop.stop first.
    if (hop.stop != Stop::none) {
      break;
    }
    // Waits at most 100 ms for socket activity, which bounds how late cancellation and the idle
    // limit are noticed.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  return result;
}

// Turns the end of a transfer into the hop's outcome: returns for an answer (or a handler that
// declined it), throws for everything else.
void finishHop(Hop &hop, CURLcode result, long osErrno, const char *errorBuffer) {
  const HttpRequest &request = *hop.current;
  // A stop of our own outranks curl's result, which for these cases only reflects the abort we
  // caused.
  switch (hop.stop) {
  case Stop::handlerThrew:
    std::rethrow_exception(hop.error);
  case Stop::cancelled:
    throw UrlError(UrlError::Code::cancelled);
  case Stop::timedOut:
    throw UrlError(UrlError::Code::timedOut,
                   "no data for " + std::to_string(request.timeoutSeconds) + " s");
  case Stop::handlerDeclined:
    // The head is returned as it stands and no body is delivered.
    return;
  case Stop::none:
    break;
  }
  if (result != CURLE_OK) {
    throw errorFor(result, osErrno, errorBuffer);
  }
  // A transfer that ended without the closing blank line still gets its decision when a final
  // status was read; no status, or only an interim one, is an error.
  if (!hop.headComplete) {
    if (hop.head.status >= 200) {
      completeHead(hop);
    } else {
      throw UrlError(UrlError::Code::badServerResponse,
                     "no complete answer from " + excerpt(request.url));
    }
  }
}

// Runs one request without following anything. Returns the hop's state; throws UrlError for
// transport failures and rethrows handler exceptions.
void performHop(const HttpClient::Options &options, Hop &hop) {
  const HttpRequest &request = *hop.current;
  // Checked before any curl handle or header list exists.
  if (request.method != "GET" && request.method != "HEAD") {
    throw std::invalid_argument("HttpClient: unsupported method " + excerpt(request.method));
  }
  if (!parseHttpUrl(request.url)) {
    throw UrlError(UrlError::Code::badURL, excerpt(request.url));
  }
  // Built before the handles so a malformed field throws first; it must outlive the transfer.
  const auto headerList = headerListFor(request);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // Each hop has its own multi handle so runTransfer can poll it and check stops between steps.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    throw UrlError(UrlError::Code::unknown, "cannot create a transfer");
  }
  // Lives on this frame until finishHop has read it; curl writes its message here.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  configureTransfer(easy.get(), options, hop, headerList.get(), errorBuffer);

  // The head's URL is the URL of this hop, against which followingRedirect resolves a relative
  // Location.
  hop.head = HttpResponse();
  hop.head.url = request.url;
  // The idle clock starts when the transfer starts, not when the Hop was made.
  hop.lastActivity = std::chrono::steady_clock::now();
  const CURLcode result = runTransfer(multi.get(), easy.get(), hop);
  long osErrno = 0;
  // Read before the handle is removed; errorFor uses it to tell an unreachable network from a
  // refused connection.
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
  curl_multi_remove_handle(multi.get(), easy.get());
  finishHop(hop, result, osErrno, errorBuffer);
}

} // namespace

// Duplicates are kept, in arrival order.
void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Removes every field of that name in any case, so "accept" and "ACCEPT" both go, then appends the
// new one at the end.
void HttpHeaders::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  fields_.erase(std::remove_if(
                    fields_.begin(), fields_.end(),
                    [&](const Field &field) { return equalsIgnoringAsciiCase(field.first, name); }),
                fields_.end());
}

void HttpHeaders::appendToLastValue(std::string_view text) {
  if (!fields_.empty()) {
    fields_.back().second.append(text);
  }
}

// Returns the first match in any case; later fields of the same name are not seen.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto &field : fields_) {
    if (equalsIgnoringAsciiCase(field.first, name)) {
      return field.second;
    }
  }
  return std::nullopt;
}

// Any existing Authorization is removed first, so nullopt, a blank token or one with control bytes
// leaves the request without it. " abc " gives "Bearer abc".
void HttpRequest::setBearerToken(const std::optional<std::string> &token) {
  headers.remove("Authorization");
  if (!token) {
    return;
  }
  const auto value = trimmedAscii(*token);
  if (value.empty()) {
    return;
  }
  const bool hasControl = std::any_of(value.begin(), value.end(),
                                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (hasControl) {
    return;
  }
  headers.add("Authorization", "Bearer " + std::string(value));
}

HttpClient::HttpClient() : HttpClient(Options()) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) { ensureCurlInitialised(); }

// Only these five statuses are followed; 300, 304 and the rest are delivered as answers.
std::optional<HttpRequest> HttpClient::followingRedirect(const HttpRequest &original,
                                                         const HttpResponse &redirect) {
  switch (redirect.status) {
  case 301:
  case 302:
  case 303:
  case 307:
  case 308:
    break;
  default:
    return std::nullopt;
  }
  const auto location = redirect.headers.value("Location");
  if (!location || location->empty()) {
    return std::nullopt;
  }
  // redirect.url is the URL of the hop that answered, so relative targets resolve along the chain.
  auto target = resolveUrlReference(redirect.url, *location);
  if (!target) {
    return std::nullopt;
  }
  // Copying the original keeps its method and headers for every hop; stream() decides about
  // Authorization and the cancel check.
  HttpRequest next = original;
  next.url = std::move(*target);
  return next;
}

HttpResponse HttpClient::send(const HttpRequest &request) const {
  std::string body;
  // With no response handler the head is never declined; the chunk handler gathers the body in
  // order.
  HttpResponse head = stream(request, nullptr, [&](std::string_view chunk) { body.append(chunk); });
  head.body = std::move(body);
  return head;
}

HttpResponse HttpClient::stream(const HttpRequest &request, const ResponseHandler &onResponse,
                                const ChunkHandler &onChunk) const {
  HttpRequest current = request;
  bool authorizationDropped = false;
  // `hops` counts redirects followed so far.
  for (int hops = 0;; ++hops) {
    // Checked against the caller's request before each hop, so a cancel between hops starts no new
    // connection.
    if (request.isCancelled && request.isCancelled()) {
      throw UrlError(UrlError::Code::cancelled);
    }
    Hop hop;
    hop.original = &request;
    hop.current = &current;
    hop.onResponse = &onResponse;
    hop.onChunk = &onChunk;
    performHop(options_, hop);
    if (!hop.next) {
      return hop.head;
    }
    // With maxRedirects 2, redirects on hops 0 and 1 are followed and a third (hops = 2) throws.
    if (hops + 1 > request.maxRedirects) {
      throw UrlError(UrlError::Code::httpTooManyRedirects, excerpt(request.url));
    }
    HttpRequest next = std::move(*hop.next);
    // A token given for one origin never travels to another, whatever the policy said, and
    // once dropped it stays dropped for the rest of the chain.
    if (authorizationDropped || !sameOrigin(request.url, next.url)) {
      next.headers.remove("Authorization");
      authorizationDropped = true;
    }
    // Keeps the caller's cancel check even when a policy returned a request without one.
    next.isCancelled = request.isCancelled;
    current = std::move(next);
  }
}

} // namespace platform
