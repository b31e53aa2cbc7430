/*
 * Acts as a clipboard manager on a display connection and thread of its own. The constructor
 * claims CLIPBOARD_MANAGER and starts run(), which passes events to onEvent. A SAVE_TARGETS
 * request is handled by reading the listed targets from the current CLIPBOARD owner, either one
 * conversion at a time or in one MULTIPLE conversion, then taking CLIPBOARD and answering later
 * requests from the saved bytes. Each request's result is published to request_ under mutex_ and
 * signalled on requested_ for waitForRequest on the test thread. Conversions are waited for inline
 * on the manager thread, so other events stay queued meanwhile.
 */
#include "tests/support/x11/TestClipboardManager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <cstring>

namespace mqtest {

namespace {

// Interns with only_if_exists False, so an unknown name creates its atom.
Atom atom(Display *display, const char *name) { return XInternAtom(display, name, False); }

// Falls back to an empty name when the server returns none.
std::string nameOf(Display *display, Atom value) {
  char *name = XGetAtomName(display, value);
  std::string result = name != nullptr ? name : "";
  XFree(name);
  return result;
}

// The 32-bit items of `property` on `window` (atoms, atom pairs).
std::vector<unsigned long> atomsOf(Display *display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  std::vector<unsigned long> atoms;
  // Reads at most 4096 items; data not in format 32 gives an empty list. Xlib returns format-32
  // data as an array of long, hence the unsigned long items.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      format == 32) {
    const auto *items = reinterpret_cast<const unsigned long *>(data);
    atoms.assign(items, items + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return atoms;
}

// Bounds each wait in awaitConversion, so a target whose owner never answers costs ten seconds.
constexpr auto kConversionLimit = std::chrono::seconds(10);

} // namespace

TestClipboardManager::TestClipboardManager(const std::string &display, Behaviour behaviour)
    : behaviour_(behaviour) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) {
    return;
  }
  // A 1x1 window, never mapped here, both owns the selections and receives the conversions it
  // requests.
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  XSetSelectionOwner(display_, atom(display_, "CLIPBOARD_MANAGER"), window_, CurrentTime);
  // owns_ records whether the server accepted the claim; owns() reports it to the test.
  owns_ = XGetSelectionOwner(display_, atom(display_, "CLIPBOARD_MANAGER")) == window_;
  XSync(display_, False);
  // The thread starts last, once display_ and window_ exist, because run() uses both.
  thread_ = std::thread([this] { run(); });
}

TestClipboardManager::~TestClipboardManager() {
  // stop_ ends run() within one 20 ms poll and also cuts short a pending awaitConversion; the
  // display is closed only after the join.
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

std::optional<TestClipboardManager::Saved>
TestClipboardManager::waitForRequest(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // request_ is never reset, so once a request has been noted every later call returns it at once.
  requested_.wait_for(lock, limit, [this] { return request_.has_value(); });
  return request_;
}

void TestClipboardManager::run() {
  pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
  while (!stop_) {
    // Drains the queue before polling, because poll cannot see events Xlib has already read into
    // its queue.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      onEvent(event);
    }
    poll(&descriptor, 1, 20);
  }
}

void TestClipboardManager::onEvent(XEvent &event) {
  // Losing CLIPBOARD makes serveClipboard refuse; serving_ keeps its bytes.
  if (event.type == SelectionClear &&
      event.xselectionclear.selection == atom(display_, "CLIPBOARD")) {
    servingClipboard_ = false;
    return;
  }
  if (event.type != SelectionRequest) {
    return;
  }
  if (event.xselectionrequest.selection == atom(display_, "CLIPBOARD")) {
    serveClipboard(event);
    return;
  }
  // Every other selection request, not only ones for CLIPBOARD_MANAGER, goes here, and anything
  // but SAVE_TARGETS is refused.
  onSaveTargets(event);
}

namespace {

// The answer to `request` that nothing was converted; a conversion names its property in it.
XSelectionEvent refusalOf(const XSelectionRequestEvent &request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  return reply;
}

} // namespace

void TestClipboardManager::onSaveTargets(XEvent &event) {
  const XSelectionRequestEvent request = event.xselectionrequest;
  XSelectionEvent reply = refusalOf(request);
  Saved saved;
  // Another target, a missing property or the refuses behaviour leaves saved empty and
  // reply.property None, which is a refusal.
  if (request.target == atom(display_, "SAVE_TARGETS") && request.property != None &&
      behaviour_ != Behaviour::refuses) {
    const auto targets = atomsOf(display_, request.requestor, request.property);
    // neverAnswers still publishes an empty result so waitForRequest returns, but it sends no
    // SelectionNotify.
    if (behaviour_ == Behaviour::neverAnswers) {
      std::lock_guard lock(mutex_);
      request_ = saved;
      requested_.notify_all();
      return;
    }
    saved =
        behaviour_ == Behaviour::convertsEachTarget ? readEach(targets) : readByMultiple(targets);
    // Only a non-empty result takes CLIPBOARD; when nothing could be read, the request is refused
    // and the current owner keeps the clipboard.
    if (!saved.empty()) {
      serving_ = saved;
      XSetSelectionOwner(display_, atom(display_, "CLIPBOARD"), window_, CurrentTime);
      servingClipboard_ = true;
      reply.property = request.property;
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
  XFlush(display_);
  // The result is published after the reply has been flushed, so a test woken by waitForRequest
  // knows the answer was already sent.
  std::lock_guard lock(mutex_);
  request_ = saved;
  requested_.notify_all();
}

TestClipboardManager::Saved
TestClipboardManager::readEach(const std::vector<unsigned long> &targets) {
  Saved saved;
  // Every conversion reuses one property; takeProperty deletes it after reading, so each target
  // starts from an empty property.
  const Atom property = atom(display_, "MQ_MANAGER_VALUE");
  for (const unsigned long target : targets) {
    XConvertSelection(display_, atom(display_, "CLIPBOARD"), target, property, window_,
                      CurrentTime);
    // A target whose conversion is refused or times out is left out of saved.
    if (awaitConversion(target) != None) {
      if (auto bytes = takeProperty(property)) {
        saved[nameOf(display_, target)] = std::move(*bytes);
      }
    }
  }
  return saved;
}

TestClipboardManager::Saved
TestClipboardManager::readByMultiple(const std::vector<unsigned long> &targets) {
  std::vector<unsigned long> pairs;
  // Pairs each target with a property of its own: for targets {UTF8_STRING, TEXT} the list is
  // UTF8_STRING, MQ_MANAGER_VALUE_0, TEXT, MQ_MANAGER_VALUE_1.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(targets[i]);
    pairs.push_back(atom(display_, ("MQ_MANAGER_VALUE_" + std::to_string(i)).c_str()));
  }
  const Atom multiple = atom(display_, "MULTIPLE");
  const Atom list = atom(display_, "MQ_MANAGER_PAIRS");
  // Under the MULTIPLE convention the owner reads this list from the manager's window and sets to
  // None the property of each pair it could not convert.
  XChangeProperty(display_, window_, list, atom(display_, "ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(pairs.data()),
                  static_cast<int>(pairs.size()));
  XConvertSelection(display_, atom(display_, "CLIPBOARD"), multiple, list, window_, CurrentTime);
  Saved saved;
  // A refused or timed-out MULTIPLE gives nothing at all.
  if (awaitConversion(multiple) == None) {
    return saved;
  }
  const auto answered = atomsOf(display_, window_, list);
  // Walks the pairs as the owner left them; a trailing odd item is ignored.
  for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
    if (answered[i + 1] == None) {
      continue;
    }
    if (auto bytes = takeProperty(answered[i + 1])) {
      saved[nameOf(display_, answered[i])] = std::move(*bytes);
    }
  }
  return saved;
}

unsigned long TestClipboardManager::awaitConversion(unsigned long target) {
  const auto deadline = std::chrono::steady_clock::now() + kConversionLimit;
  pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
  // Flushes so the conversion request reaches the server before the wait begins.
  XFlush(display_);
  while (std::chrono::steady_clock::now() < deadline && !stop_) {
    XEvent event;
    // Takes only SelectionNotify events for window_; other events stay queued for run().
    if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
      if (event.xselection.target == target) {
        return event.xselection.property;
      }
      // A SelectionNotify for another target is consumed and the wait goes on.
      continue;
    }
    poll(&descriptor, 1, 20);
  }
  // A timeout or stop returns None, the same value as an explicit refusal.
  return None;
}

std::optional<std::string> TestClipboardManager::takeProperty(unsigned long property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  std::optional<std::string> bytes;
  // Reads up to 1 << 24 32-bit units (64 MiB) and deletes the property; only 8-bit data of a real
  // type counts as bytes.
  if (XGetWindowProperty(display_, window_, property, 0, 1 << 24, True, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      type != None && format == 8) {
    bytes = std::string(reinterpret_cast<const char *>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return bytes;
}

void TestClipboardManager::serveClipboard(XEvent &event) {
  const XSelectionRequestEvent request = event.xselectionrequest;
  XSelectionEvent reply = refusalOf(request);
  // Every request is refused until a SAVE_TARGETS round has taken CLIPBOARD, and again once it has
  // been lost.
  if (servingClipboard_ && request.property != None) {
    if (request.target == atom(display_, "TARGETS")) {
      // TARGETS lists itself first, then each saved target name as an atom.
      std::vector<unsigned long> targets{atom(display_, "TARGETS")};
      for (const auto &[name, bytes] : serving_) {
        targets.push_back(atom(display_, name.c_str()));
      }
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(targets.data()),
                      static_cast<int>(targets.size()));
      reply.property = request.property;
    } else if (const auto found = serving_.find(nameOf(display_, request.target));
               found != serving_.end()) {
      // The bytes go out in format 8, typed with the requested target.
      XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char *>(found->second.data()),
                      static_cast<int>(found->second.size()));
      reply.property = request.property;
    }
  }
  // A reply is sent in every case; property None tells the requestor it was refused.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
  XFlush(display_);
}

} // namespace mqtest
