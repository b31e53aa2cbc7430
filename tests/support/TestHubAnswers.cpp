/*
 * Produces every answer of the hub and CDN listeners. handle logs the request and takes at most
 * one matching fault. It then checks, in this order: a fault status, hub redirects, the token, the
 * listing route and the resolve routes, with 404 for anything else; CDN requests go straight to
 * the file. serveResolve and the CDN route both end in serveBytes, which applies ranges and body
 * faults through content providers. Those providers share counters via shared_ptr, because httplib
 * calls them after handle has returned.
 */
#include "tests/support/TestHubImpl.hpp"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

namespace mqtest {

using namespace hubdetail;

void TestHub::Impl::handle(const std::string &listener, const httplib::Request &req,
                           httplib::Response &res) {
  // The path is cut at the first '?', so the query never takes part in routing or fault matching.
  // rawPath keeps its encoding for redirect matching, while path is rebuilt from the segments and
  // is what faults match.
  const auto query = req.target.find('?');
  const std::string rawPath = req.target.substr(0, query);
  const std::string queryText =
      query == std::string::npos ? std::string() : req.target.substr(query + 1);
  const auto segments = split(rawPath);
  const std::string path = "/" + join(segments, 0, segments.size());
  {
    // Logged before any fault or route is applied, so even stalled, refused or unknown requests
    // appear in requests().
    Request entry{listener, req.method, req.target, path, {}};
    for (const auto &[key, value] : req.headers) {
      entry.headers.emplace_back(key, value);
    }
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }

  // The fault is taken once per request, so a counted fault is used up even if the route later
  // answers 401 or 404.
  const auto fault = takeFault(listener, req.method, path);
  if (fault && fault->stallAfterBytes && req.method == "HEAD") {
    // After release, the HEAD goes on to its normal answer.
    waitForRelease(); // a HEAD has no body: its whole answer is held back
  }
  if (fault && fault->status) {
    res.status = *fault->status;
    for (const auto &[key, value] : fault->headers) {
      res.set_header(key, value);
    }
    if (!fault->body.empty()) {
      res.set_content(fault->body, "application/json");
    }
    return;
  }
  // Only routes that call this get the extra headers; the 401 and bare 404 answers never do.
  auto addExtras = [&] {
    if (fault) {
      for (const auto &[key, value] : fault->extraHeaders) {
        res.set_header(key, value);
      }
    }
  };

  if (listener == "hub") {
    {
      std::lock_guard lock(mutex);
      for (const auto &redirect : redirects) {
        // Matched against the still-encoded path, and the first redirect added wins. For example,
        // "/old" to "/new" turns "/old/a?x=1" into "Location: /new/a?x=1".
        if (rawPath.rfind(redirect.from, 0) == 0) {
          res.status = redirect.status;
          std::string location = redirect.to + rawPath.substr(redirect.from.size());
          if (query != std::string::npos) {
            location += "?" + queryText;
          }
          res.set_header("Location", location);
          addExtras();
          return;
        }
      }
    }
    // The check runs after the redirects, so a redirect is answered even without the token. It
    // runs before every route, so no listing or file is served without the token.
    if (options.requiredToken &&
        req.get_header_value("Authorization") != "Bearer " + *options.requiredToken) {
      res.status = 401;
      res.set_header("X-Error-Code", "Unauthorized");
      return;
    }
    // At least api, kind, one id segment, "revision" and a revision are needed; serveListing then
    // checks the exact shape.
    if (segments.size() >= 5 && segments[0] == "api" && isKind(segments[1])) {
      if (fault && fault->stallAfterBytes) {
        waitForRelease(); // the listing is sent in one piece: it is held back whole
      }
      serveListing(segments, res, fault && fault->serveHiddenFiles);
      if (fault && fault->listingPadding && res.status == 200) {
        padListing(res, *fault->listingPadding);
      }
      if (fault && fault->trickleInterval && res.status == 200) {
        // The body moves into a shared_ptr because the provider runs after this handler has
        // returned.
        auto body = std::make_shared<const std::string>(std::move(res.body));
        res.body.clear();
        res.set_content_provider(body->size(), "application/json",
                                 trickleProvider(body, *fault->trickleInterval));
      }
      addExtras();
      return;
    }
    std::size_t offset = 0;
    std::string kind = "models";
    // Models have no prefix; datasets and spaces shift every index by one.
    if (!segments.empty() && (segments[0] == "datasets" || segments[0] == "spaces")) {
      kind = segments[0];
      offset = 1;
    }
    // A two-segment owner/name id is tried before a one-segment name. For /a/b/resolve/main/f the
    // id is "a/b". For /b/resolve/main/f, segments[2] is "main", so the first try fails and the id
    // becomes "b". At least one file segment must follow the revision.
    for (const std::size_t idLength : {std::size_t{2}, std::size_t{1}}) {
      const std::size_t keyword = offset + idLength;
      if (keyword + 2 < segments.size() && segments[keyword] == "resolve") {
        const std::string id = join(segments, offset, keyword);
        const std::string file = join(segments, keyword + 2, segments.size());
        serveResolve(req, res, kind, id, file, fault);
        addExtras();
        return;
      }
    }
    // An unknown hub path gets a 404 without X-Error-Code.
    res.status = 404;
    return;
  }

  // CDN: /cdn/<kind>/<encoded id>/<path>
  if (segments.size() >= 4 && segments[0] == "cdn" && isKind(segments[1])) {
    // segments[2] holds the whole id as one segment, so after decoding it can name "owner/name".
    const auto located = locate(segments[1], segments[2], join(segments, 3, segments.size()));
    if (!located.second.empty()) {
      res.status = 404;
      res.set_header("X-Error-Code", located.second);
      return;
    }
    const std::string bytes = readFile(located.first);
    // The CDN's ETag is the SHA-256 of the content, unlike the hub's git blob SHA-1, and this
    // route sends no X-Repo-Commit.
    res.set_header("ETag", "\"" + sha256Hex(bytes) + "\"");
    addExtras();
    serveBytes(req, res, bytes, fault);
    return;
  }
  res.status = 404;
}

// File path, or an error code for the 404 answer.
std::pair<std::filesystem::path, std::string> TestHub::Impl::locate(const std::string &kind,
                                                                    const std::string &id,
                                                                    const std::string &file,
                                                                    bool allowHidden) const {
  const auto folder = options.root / kind / id;
  // The id is checked before the file, so a missing repository gives RepoNotFound even when the
  // file path is also bad.
  if (!servablePath(id) || !std::filesystem::is_directory(folder)) {
    return {{}, "RepoNotFound"};
  }
  const auto target = folder / file;
  if (!servablePath(file, allowHidden) || !std::filesystem::is_regular_file(target)) {
    return {{}, "EntryNotFound"};
  }
  return {target, ""};
}

void TestHub::Impl::serveListing(const std::vector<std::string> &segments, httplib::Response &res,
                                 bool listHidden) {
  const std::string &kind = segments[1];
  // Uses the same two-then-one id search as resolve, but the shape must be exact: api, kind, id,
  // "revision", revision, with nothing after. A valid id whose folder is missing ends in the
  // RepoNotFound below.
  for (const std::size_t idLength : {std::size_t{2}, std::size_t{1}}) {
    const std::size_t keyword = 2 + idLength;
    if (keyword + 2 != segments.size() || segments[keyword] != "revision") {
      continue;
    }
    const std::string id = join(segments, 2, keyword);
    const auto folder = options.root / kind / id;
    if (!servablePath(id) || !std::filesystem::is_directory(folder)) {
      break;
    }
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      // Hidden names are skipped unless listHidden is set. For a hidden folder, recursion is cut
      // as well, so nothing beneath it is listed.
      if (!name.empty() && name[0] == '.' && !listHidden) {
        if (it->is_directory()) {
          it.disable_recursion_pending();
        }
        continue;
      }
      if (it->is_regular_file()) {
        // Names are relative to the repository and use '/' separators. Sorting makes the listing
        // order independent of the file system.
        names.push_back(std::filesystem::relative(it->path(), folder).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    // ordered_json keeps id, sha and siblings in insertion order in the output.
    nlohmann::ordered_json body;
    body["id"] = id;
    body["sha"] = options.commit;
    body["siblings"] = nlohmann::ordered_json::array();
    for (const auto &name : names) {
      body["siblings"].push_back({{"rfilename", name}});
    }
    res.status = 200;
    res.set_content(body.dump(), "application/json");
    return;
  }
  res.status = 404;
  res.set_header("X-Error-Code", "RepoNotFound");
}

// Re-sends a finished listing answer chunked, followed by `padding` spaces.
void TestHub::Impl::padListing(httplib::Response &res, std::uint64_t padding) {
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  // Erased so that only the Content-Type given to the chunked provider below remains.
  res.headers.erase("Content-Type");
  auto sent = std::make_shared<std::uint64_t>(0);
  // For example, a 100-byte listing with padding 10 sends 110 bytes: the body pieces first, then
  // spaces up to the total, then done().
  const std::uint64_t total = body->size() + padding;
  res.set_chunked_content_provider("application/json", [body, sent, total](
                                                           std::size_t, httplib::DataSink &sink) {
    if (*sent >= total) {
      sink.done();
      return true;
    }
    std::string piece;
    // A piece never mixes body and padding: the last body piece may be short, and the spaces start
    // on the next call.
    if (*sent < body->size()) {
      piece = body->substr(static_cast<std::size_t>(*sent), kPiece);
    } else {
      piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - *sent)), ' ');
    }
    *sent += piece.size();
    return sink.write(piece.data(), piece.size());
  });
}

void TestHub::Impl::serveResolve(const httplib::Request &req, httplib::Response &res,
                                 const std::string &kind, const std::string &id,
                                 const std::string &file, const std::optional<Fault> &fault) {
  const auto located = locate(kind, id, file, fault && fault->serveHiddenFiles);
  if (!located.second.empty()) {
    res.status = 404;
    res.set_header("X-Error-Code", located.second);
    return;
  }
  const std::string bytes = readFile(located.first);
  res.set_header("X-Repo-Commit", options.commit);
  res.set_header("ETag", "\"" + gitBlobSha1Hex(bytes) + "\"");
  // At or above the threshold, GET and HEAD both get a redirect to the CDN with no body. With the
  // default threshold, a file of exactly 1048576 bytes is redirected.
  if (bytes.size() >= options.largeFileThreshold) {
    res.status = 302;
    // The id is sent as one encoded segment, which the CDN route reads back as segments[2].
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(cdnPort) + "/cdn/" + kind +
                                   "/" + encodeSegment(id) + "/" + encodePath(file));
    res.set_header("X-Linked-Etag", "\"" + sha256Hex(bytes) + "\"");
    res.set_header("X-Linked-Size", std::to_string(bytes.size()));
    return;
  }
  serveBytes(req, res, bytes, fault);
}

void TestHub::Impl::serveBytes(const httplib::Request &req, httplib::Response &res,
                               const std::string &bytes, const std::optional<Fault> &fault) {
  const auto size = static_cast<std::uint64_t>(bytes.size());
  const auto range = examineRange(req, size);
  // Faults that send the whole file ignore ranges, so they never answer 416.
  const bool ignoreRange =
      fault && (fault->ignoreRange || fault->endlessBody || fault->withoutLength);
  if (range.present && !range.satisfiable && !ignoreRange) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  // HEAD reports the whole size even when a satisfiable range was asked for.
  if (req.method == "HEAD") {
    res.status = 200;
    res.set_header("Content-Length", std::to_string(size));
    return;
  }
  // State shared by the providers. Their copies of these shared_ptrs keep the bytes and counters
  // alive after serveBytes returns.
  auto data = std::make_shared<const std::string>(bytes);
  auto sent = std::make_shared<std::uint64_t>(0);
  std::optional<std::uint64_t> dropAfter = fault ? fault->dropAfterBytes : std::nullopt;
  std::optional<std::uint64_t> stallAfter = fault ? fault->stallAfterBytes : std::nullopt;
  // Writes the next piece from `offset` within [offset, end); false ends the answer early.
  auto writePiece = [this, data, sent, dropAfter,
                     stallAfter](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
    // The stop point is the nearer of the drop and the stall. For example, with drop 100, stall
    // 40, nothing sent yet and a large piece, the limit is 40. Those 40 bytes go out, then the
    // answer waits for release and ends.
    std::uint64_t piece = std::min<std::uint64_t>(length, kPiece);
    std::optional<std::uint64_t> limit = dropAfter;
    if (stallAfter && (!limit || *stallAfter < *limit)) {
      limit = stallAfter;
    }
    if (limit) {
      piece = std::min<std::uint64_t>(piece, *limit > *sent ? *limit - *sent : 0);
    }
    if (piece > 0 && !sink.write(data->data() + offset, static_cast<std::size_t>(piece))) {
      return false;
    }
    *sent += piece;
    // Reaching the limit ends the answer with false. Only a stall waits first, so a drop closes
    // right after exactly that many body bytes.
    if (limit && *sent >= *limit) {
      if (stallAfter && *limit == *stallAfter) {
        waitForRelease();
      }
      return false;
    }
    return true;
  };
  // The whole file from its start, for answers that say nothing of its length.
  auto position = std::make_shared<std::size_t>(0);
  // Keeps its own position and ignores httplib's offset, so the file is always sent from its
  // start, whatever range was asked for.
  auto wholeFile = [data, position, writePiece](std::size_t, httplib::DataSink &sink) {
    if (*position >= data->size()) {
      sink.done();
      return true;
    }
    const std::size_t before = *position;
    const std::size_t length = data->size() - before;
    const bool more = writePiece(before, length, sink);
    *position = before + std::min(length, kPiece);
    return more;
  };
  if (fault && fault->endlessBody) {
    res.status = 200;
    res.set_chunked_content_provider(
        "application/octet-stream", [this, data, position, filler = std::string(kPiece, 'x')](
                                        std::size_t, httplib::DataSink &sink) {
          // Filler continues until release, a refused write, or the cap past the file's end.
          // Returning false there ends the chunked stream without its final chunk.
          if (released() || *position >= data->size() + kEndlessBodyCap) {
            return false; // a broken chunked body
          }
          if (*position < data->size()) {
            const std::size_t length = std::min(data->size() - *position, kPiece);
            const bool more = sink.write(data->data() + *position, length);
            *position += length;
            return more;
          }
          *position += filler.size();
          return sink.write(filler.data(), filler.size());
        });
    return;
  }
  if (fault && fault->withoutLength) {
    res.status = 200;
    res.set_content_provider("application/octet-stream", wholeFile);
    return;
  }
  // Without a Range header, an ignoreRange fault falls through to the normal answer below.
  if (ignoreRange && range.present) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream", wholeFile);
    return;
  }
  // A trickled file leaves out the drop and stall limits. An empty file skips trickling and takes
  // the empty answer below.
  if (fault && fault->trickleInterval && size > 0) {
    res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                             trickleProvider(data, *fault->trickleInterval));
    return;
  }
  if (size == 0) {
    // A provider of no bytes is never asked and leaves the answer without a length, so the
    // empty body would only end when the connection does.
    res.set_content(std::string(), "application/octet-stream");
    return;
  }
  // The known length lets httplib send Content-Length; writePiece applies any drop or stall limit
  // to the bytes sent in this answer.
  res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream", writePiece);
}

} // namespace mqtest
