/*
 * Sets up and tears down the test hub. The constructor binds the hub and CDN HTTP listeners to
 * ephemeral loopback ports, starts the raw listener, and runs each accept loop on its own thread;
 * every request goes to Impl::handle, tagged with its listener name. Faults, redirects, raw
 * answers and the request log share one mutex in Impl. Stalls use a separate mutex and condition
 * variable, so a stalled answer's wait never holds the lock that fault lookup and logging need.
 */
#include "tests/support/TestHub.hpp"

#include "tests/support/TestHubImpl.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace mqtest {

using namespace hubdetail;

std::optional<std::string> TestHub::Request::header(const std::string &name) const {
  for (const auto &[key, value] : headers) {
    if (equalsIgnoringCase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Scans faults in the order they were added and returns a copy of the first match that has uses
// left. A usesLeft of 0 is spent, and a negative count is never decremented, so -1 matches
// forever. With times(2) the count goes 2→1→0, and the third matching request skips the fault.
// rfind(prefix, 0) is a starts-with test and is true for an empty prefix.
std::optional<TestHub::Fault> TestHub::Impl::takeFault(const std::string &listener,
                                                       const std::string &method,
                                                       const std::string &path) {
  std::lock_guard lock(mutex);
  for (auto &fault : faults) {
    if (fault.usesLeft == 0) {
      continue;
    }
    if ((!fault.method.empty() && fault.method != method) ||
        (!fault.listener.empty() && fault.listener != listener) ||
        path.rfind(fault.pathPrefix, 0) != 0) {
      continue;
    }
    if (fault.usesLeft > 0) {
      --fault.usesLeft;
    }
    return fault;
  }
  return std::nullopt;
}

// Waits one trickle interval; false once the stalls are released (the answer should end).
bool TestHub::Impl::trickleWait(std::chrono::milliseconds interval) {
  // wait_for returns the predicate's value. The negation is therefore true when a whole interval
  // passed without release, and false as soon as stallsReleased is set, even partway through the
  // interval.
  std::unique_lock lock(stallMutex);
  return !stallChanged.wait_for(lock, interval, [this] { return stallsReleased; });
}

// A content provider that sends `body` from `offset` one byte per interval.
httplib::ContentProvider TestHub::Impl::trickleProvider(std::shared_ptr<const std::string> body,
                                                        std::chrono::milliseconds interval) {
  // Each call writes one byte at httplib's offset and then sleeps one interval. Returning false
  // (body exhausted, sink refused or stalls released) ends the answer. The captured shared_ptr
  // keeps the body alive for as long as httplib holds the provider.
  return [this, body, interval](std::size_t offset, std::size_t, httplib::DataSink &sink) {
    return offset < body->size() && sink.write(body->data() + offset, 1) && trickleWait(interval);
  };
}

bool TestHub::Impl::released() {
  std::lock_guard lock(stallMutex);
  return stallsReleased;
}

// The stall is counted before waiting, so waitForStalls can see that the request is in flight. If
// releaseStalls already ran, the wait returns at once.
void TestHub::Impl::waitForRelease() {
  std::unique_lock lock(stallMutex);
  ++stallCount;
  stallChanged.notify_all();
  stallChanged.wait(lock, [this] { return stallsReleased; });
}

// Handlers and threads capture the raw impl pointer. It stays valid because impl_ is only
// destroyed after the destructor has joined both threads.
TestHub::TestHub(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.root.empty()) {
    throw std::invalid_argument("TestHub: a root folder is required");
  }
  std::filesystem::create_directories(impl_->options.root);
  Impl *impl = impl_.get();
  impl->hub.Get(".*", [impl](const httplib::Request &req, httplib::Response &res) {
    impl->handle("hub", req, res);
  });
  impl->cdn.Get(".*", [impl](const httplib::Request &req, httplib::Response &res) {
    impl->handle("cdn", req, res);
  });
  for (auto *server : {&impl->hub, &impl->cdn}) {
    // The time-outs are in seconds: idle kept-alive connections close after 1, and a blocked read
    // or write gives up after 10.
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(10);
    server->set_write_timeout(10);
  }
  // bind_to_any_port returns the chosen port, or a negative value on failure, hence the check
  // below.
  impl->hubPort = impl->hub.bind_to_any_port("127.0.0.1");
  impl->cdnPort = impl->cdn.bind_to_any_port("127.0.0.1");
  if (impl->hubPort <= 0 || impl->cdnPort <= 0) {
    throw std::runtime_error("TestHub: cannot bind to 127.0.0.1");
  }
  impl->startRaw();
  impl->hubThread = std::thread([impl] {
    impl->hub.listen_after_bind();
    // The ended flags let the wait below stop if listen_after_bind returns without ever running,
    // instead of spinning forever.
    impl->hubEnded = true;
  });
  impl->cdnThread = std::thread([impl] {
    impl->cdn.listen_after_bind();
    impl->cdnEnded = true;
  });
  // stop() only acts on a running server, so wait until both accept loops have started.
  while ((!impl->hub.is_running() && !impl->hubEnded) ||
         (!impl->cdn.is_running() && !impl->cdnEnded)) {
    std::this_thread::yield();
  }
}

// An immediately invoked lambda builds the Options, so the delegating constructor can be called
// from the initializer list.
TestHub::TestHub(std::filesystem::path root)
    : TestHub([&] {
        Options options;
        options.root = std::move(root);
        return options;
      }()) {}

TestHub::Fault TestHub::Fault::answering(int status, std::string pathPrefix) {
  Fault fault;
  fault.status = status;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

TestHub::Fault TestHub::Fault::droppingAfter(std::uint64_t bytes, std::string pathPrefix) {
  Fault fault;
  fault.dropAfterBytes = bytes;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

TestHub::Fault TestHub::Fault::stallingAfter(std::uint64_t bytes, std::string pathPrefix) {
  Fault fault;
  fault.stallAfterBytes = bytes;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

TestHub::Fault TestHub::Fault::ignoringRange(std::string pathPrefix) {
  Fault fault;
  fault.ignoreRange = true;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

TestHub::Fault TestHub::Fault::trickling(std::chrono::milliseconds interval,
                                         std::string pathPrefix) {
  Fault fault;
  fault.trickleInterval = interval;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

TestHub::Fault TestHub::Fault::endless(std::string pathPrefix) {
  Fault fault;
  fault.endlessBody = true;
  fault.pathPrefix = std::move(pathPrefix);
  return fault;
}

// Rvalue-qualified so it chains on a shorthand's result, as in Fault::answering(500).times(2). A
// count of 0 makes the fault never apply.
TestHub::Fault TestHub::Fault::times(int count) && {
  usesLeft = count;
  return std::move(*this);
}

// Stalls are released first, so every handler blocked in waitForRelease or a trickle returns. Then
// stop() ends both accept loops, the joins wait for their threads, and the raw listener is stopped
// last.
TestHub::~TestHub() {
  releaseStalls();
  impl_->hub.stop();
  impl_->cdn.stop();
  impl_->hubThread.join();
  impl_->cdnThread.join();
  impl_->stopRaw();
}

std::string TestHub::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string TestHub::cdnBaseUrl() const { return "http://127.0.0.1:" + std::to_string(cdnPort()); }
std::string TestHub::rawBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->rawPort);
}
int TestHub::port() const { return impl_->hubPort; }
int TestHub::cdnPort() const { return impl_->cdnPort; }
const std::string &TestHub::commit() const { return impl_->options.commit; }
const std::filesystem::path &TestHub::root() const { return impl_->options.root; }

std::filesystem::path TestHub::addFile(const std::string &kind, const std::string &repoId,
                                       const std::string &relativePath,
                                       const std::string &contents) {
  const auto file = impl_->options.root / kind / repoId / relativePath;
  std::filesystem::create_directories(file.parent_path());
  // trunc replaces an existing file. Checking the stream after the write catches both a failed
  // open and a failed write.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) {
    throw std::runtime_error("TestHub: cannot write " + file.string());
  }
  return file;
}

// Models have no kind segment, matching the routes in handle. The repo id is encoded as a path, so
// its "/" stays a separator, while the revision is encoded as a single segment.
std::string TestHub::resolveUrl(const std::string &kind, const std::string &repoId,
                                const std::string &revision,
                                const std::string &relativePath) const {
  std::string url = baseUrl();
  if (kind != "models") {
    url += "/" + kind;
  }
  return url + "/" + encodePath(repoId) + "/resolve/" + encodeSegment(revision) + "/" +
         encodePath(relativePath);
}

void TestHub::addFault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void TestHub::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void TestHub::addRelativeRedirect(std::string fromPrefix, std::string toPrefix, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirects.push_back({std::move(fromPrefix), std::move(toPrefix), status});
}

// An empty list clears the maker, which restores the default of closing at once. Otherwise request
// n gets answers[n] and later requests get the last entry: with three answers, request 5 gets
// answers[2].
void TestHub::setRawAnswers(std::vector<std::string> answers) {
  if (answers.empty()) {
    setRawAnswerMaker(nullptr);
    return;
  }
  setRawAnswerMaker([answers = std::move(answers)](const Request &, std::size_t index) {
    return answers[std::min(index, answers.size() - 1)];
  });
}

void TestHub::setRawAnswerMaker(RawAnswerMaker answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->rawAnswer = std::move(answer);
  // Resetting the counter under the same lock makes the index count from this call.
  impl_->rawServed = 0;
}

void TestHub::waitForStalls(std::size_t count) {
  std::unique_lock lock(impl_->stallMutex);
  // The wait also ends on release, so a test cannot block forever once releaseStalls has run.
  impl_->stallChanged.wait(
      lock, [this, count] { return impl_->stallCount >= count || impl_->stallsReleased; });
}

void TestHub::releaseStalls() {
  {
    // The flag is never reset, so every later stall passes straight through. The notify comes
    // after the lock is dropped.
    std::lock_guard lock(impl_->stallMutex);
    impl_->stallsReleased = true;
  }
  impl_->stallChanged.notify_all();
}

std::vector<TestHub::Request> TestHub::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so requests that arrive later do not change the caller's
  // snapshot.
  return impl_->log;
}

void TestHub::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::string TestHub::sha256Hex(const std::string &bytes) {
  return hexDigest(EVP_sha256(), "", bytes);
}

std::string TestHub::gitBlobSha1Hex(const std::string &bytes) {
  // The git blob header "blob <size>" and its NUL byte are hashed ahead of the content, as git
  // does for object IDs. For example, 5 bytes are hashed as "blob 5\0" followed by those bytes.
  return hexDigest(EVP_sha1(), "blob " + std::to_string(bytes.size()) + std::string(1, '\0'),
                   bytes);
}

} // namespace mqtest
