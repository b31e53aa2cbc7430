/*
 * Creates a private display on a free abstract socket number and relays each program connection to
 * the real server's abstract socket. A background thread polls a wake pipe, the listener and both
 * ends of every pair, and copies whatever becomes readable. State shared with callers sits under
 * one mutex. refuseWrites() and the destructor set a flag and then write to the pipe so that the
 * blocked poll returns and acts on it.
 */
#include "tests/app/lifetime/XSocketProxy.hpp"

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mqtest {
namespace {

// The address a display's clients try first on Linux: the abstract name of its socket.
sockaddr_un abstractAddressOf(int display, socklen_t &length) {
  // Zero-filling leaves sun_path[0] as NUL, which on Linux marks the name as abstract rather than
  // a file path.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length covers the leading NUL and the name but no terminator, because abstract names match
  // on exact bytes. For display 3, "/tmp/.X11-unix/X3" is 17 bytes, so the length is offsetof +
  // 18.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

int connectToDisplay(int display) {
  socklen_t length = 0;
  const sockaddr_un address = abstractAddressOf(display, length);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Gives back a connected descriptor or -1; a socket that failed to connect is closed first.
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  return -1;
}

} // namespace

// Keeps the text after the first ':'. With no ':', find gives npos, npos + 1 wraps to 0, and the
// whole string is kept, so ":5" and "5" both give "5".
XSocketProxy::XSocketProxy(const std::string &serverDisplay)
    : serverDisplay_(serverDisplay.substr(serverDisplay.find(':') + 1)) {
  // Without the wake pipe no listener is opened and no thread starts, so display() stays empty.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    return;
  }
  // A display number no server uses: the abstract name is refused while anyone holds it.
  for (int number = 700 + static_cast<int>(getpid() % 200); number < 1100; ++number) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddressOf(number, length);
    const std::string file = "/tmp/.X11-unix/X" + std::to_string(number);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A number with a socket file on disk is skipped as well, since a server may be listening only
    // there.
    if (access(file.c_str(), F_OK) != 0 &&
        bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 &&
        listen(fd, 16) == 0) {
      listener_ = fd;
      display_ = ":" + std::to_string(number);
      break;
    }
    close(fd);
  }
  if (listener_ >= 0) {
    // The relay thread runs only when a display was found; otherwise the destructor has nothing to
    // join.
    thread_ = std::thread([this] { run(); });
  }
}

// Order matters: flag, wake, join, and only then close. Closing descriptors first would pull them
// from under a poll still in progress.
XSocketProxy::~XSocketProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    (void)!write(wake_[1], "x", 1);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  for (const Pair &pair : pairs_) {
    close(pair.program);
    close(pair.server);
  }
  for (const int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// Pairs are never removed, so connections that have already ended still count.
std::size_t XSocketProxy::connections() {
  std::lock_guard lock(mutex_);
  return pairs_.size();
}

// The wake makes the loop shut down the program sides on its next pass, without waiting for
// traffic.
void XSocketProxy::refuseWrites() {
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
  }
  (void)!write(wake_[1], "x", 1);
}

// Each pass rebuilds the poll list: wake pipe at 0, listener at 1, then server and program of each
// pair in pairs_ order. The index arithmetic below relies on this layout.
void XSocketProxy::run() {
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      for (Pair &pair : pairs_) {
        if (refusing_ && pair.programReadable) {
          // The program's end can no longer be written: its writes fail from now on.
          shutdown(pair.program, SHUT_RD);
          pair.programReadable = false;
        }
        // A side no longer read stays in the list with no events, so that every pair keeps its two
        // slots.
        fds.push_back({pair.server, static_cast<short>(pair.serverReadable ? POLLIN : 0), 0});
        fds.push_back({pair.program, static_cast<short>(pair.programReadable ? POLLIN : 0), 0});
      }
    }
    // With no timeout, waits end only on traffic or a wake; a failed poll, such as an interrupted
    // one, simply starts a new pass.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    // Several wakes collapse into one read; the flags are rechecked on the next pass.
    if (fds[0].revents != 0) {
      char drained[16];
      (void)!read(wake_[0], drained, sizeof drained);
    }
    if (fds[1].revents & POLLIN) {
      // A pair added here has no slots in this pass's list; the loop below stops at fds.size(), so
      // it is first polled on the next pass.
      accept();
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
      Pair &pair = pairs_[(i - 2) / 2];
      // POLLHUP is included so that end of stream reaches read, which returns 0. When the server
      // side ends, the program's side is shut for writing, and the program sees end of stream.
      if (pair.serverReadable && (fds[i].revents & (POLLIN | POLLHUP)) &&
          !relay(pair.server, pair.program)) {
        shutdown(pair.program, SHUT_WR);
        pair.serverReadable = false;
      }
      if (pair.programReadable && (fds[i + 1].revents & (POLLIN | POLLHUP)) &&
          !relay(pair.program, pair.server)) {
        pair.programReadable = false;
      }
    }
  }
}

// Opens one server connection per program connection; if the server cannot be reached, the
// program's connection is closed at once.
void XSocketProxy::accept() {
  const int program = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (program < 0) {
    return;
  }
  const int server = connectToDisplay(std::stoi(serverDisplay_));
  if (server < 0) {
    close(program);
    return;
  }
  std::lock_guard lock(mutex_);
  // A pair accepted after refuseWrites() starts with its program side unread and shut for
  // receiving, like the existing ones.
  pairs_.push_back({program, server, !refusing_, true});
  if (refusing_) {
    shutdown(program, SHUT_RD);
  }
}

// Reads up to 64 KiB once and sends until all of it has gone. It returns false on end of stream or
// any error. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE in the test
// process.
bool XSocketProxy::relay(int from, int to) {
  char buffer[65536];
  const ssize_t got = read(from, buffer, sizeof buffer);
  if (got <= 0) {
    return false;
  }
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += n;
  }
  return true;
}

} // namespace mqtest
