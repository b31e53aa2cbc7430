#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mqtest {

// Stands between a program and an X server: a display of its own, on an abstract socket (so
// nothing is written on disk), whose connections are relayed byte for byte to the server's.
// refuseWrites() has the relay stop taking what the program sends, as a server that closed the
// connection would: the program's next write fails (EPIPE, or SIGPIPE where it is not ignored)
// while its reads still wait, so the loss is met in the middle of a write, every time.
class XSocketProxy {
public:
  // `serverDisplay` is the server's display number.
  explicit XSocketProxy(const std::string &serverDisplay);
  ~XSocketProxy();
  XSocketProxy(const XSocketProxy &) = delete;
  XSocketProxy &operator=(const XSocketProxy &) = delete;

  // ":N", the display a program connects to; absent when no display number was free.
  const std::optional<std::string> &display() const { return display_; }
  // How many connections the program opened so far.
  std::size_t connections();
  void refuseWrites();

private:
  struct Pair {
    int program = -1;
    int server = -1;
    bool programReadable = true;
    bool serverReadable = true;
  };
  void run();
  void accept();
  bool relay(int from, int to);

  std::string serverDisplay_;
  std::optional<std::string> display_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Pair> pairs_;
  bool refusing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace mqtest
