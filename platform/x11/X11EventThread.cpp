/*
 * Runs a background thread that hands the connection's events to a callback. It sleeps in poll()
 * on the X socket and an eventfd. Every use of the display happens under one mutex: the thread
 * holds it while dispatching, and other threads take it through Guard. When a Guard ends, it
 * flushes and then writes the eventfd, so the sleeping thread wakes and reads whatever those calls
 * caused. Destruction sets stopping_, wakes the thread and joins it before the eventfd is closed.
 */
#include "platform/x11/X11EventThread.hpp"

#include "platform/x11/Xlib.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

X11EventThread::X11EventThread(std::shared_ptr<X11Connection> connection, EventHandler onEvent,
                               LostHandler onLost)
    : connection_(std::move(connection)), onEvent_(std::move(onEvent)), onLost_(std::move(onLost)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd for the X event thread");
  }
  // The thread starts last, once wakeFd_ is valid and the handlers are stored.
  thread_ = std::thread([this] { run(); });
}

X11EventThread::~X11EventThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Without this write, poll() with no timeout could sleep forever and join() would never return.
  wake();
  thread_.join();
  close(wakeFd_);
}

void X11EventThread::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void X11EventThread::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      // Reading flushes what the handlers wrote and is the last call before sleeping: any
      // other call (XFlush included) can read events into Xlib's queue, where poll() on the
      // socket would never see them.
      connection_->dispatchPending([this](XEvent &event) {
        if (onEvent_) {
          onEvent_(event);
        }
      });
      // onLost_ runs with the mutex held, and the thread then ends for good, since nothing may be
      // called on a lost display.
      if (connection_->isLost()) {
        if (onLost_) {
          onLost_();
        }
        return;
      }
    }
    // poll() runs outside the lock, so a Guard can take the mutex while this thread sleeps.
    pollfd fds[2] = {{connection_->fileDescriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    // EINTR just loops back, but any other poll() failure ends the thread without calling onLost_.
    if (ready < 0 && errno != EINTR) {
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading resets the eventfd counter, so the next poll() sleeps again instead of returning
      // at once.
      [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
    }
  }
}

X11EventThread::Guard::Guard(X11EventThread &thread) : thread_(thread), lock_(thread.mutex_) {}

X11EventThread::Guard::~Guard() {
  if (!thread_.connection_->isLost()) {
    XFlush(thread_.connection_->display());
  }
  lock_.unlock();
  // The wake comes after unlock, so the thread can take the mutex straight away and dispatch
  // events that the guarded calls read into Xlib's queue.
  thread_.wake();
}

} // namespace platform
