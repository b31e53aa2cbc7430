#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace mqtest {

// A clipboard manager of the desktop on a private X server: owns CLIPBOARD_MANAGER and, asked to
// convert it to SAVE_TARGETS, reads the targets named in the requestor's property from the
// clipboard's owner, takes CLIPBOARD and serves what it read from then on, as desktop managers
// do. Runs on a thread of its own.
class TestClipboardManager {
public:
  enum class Behaviour {
    convertsEachTarget, // one conversion per target
    convertsByMultiple, // one MULTIPLE conversion for every target (as xfsettingsd does)
    refuses,            // answers every SAVE_TARGETS without a property
    neverAnswers,       // notes the request and answers nothing
  };
  using Saved = std::map<std::string, std::string>; // target name -> bytes

  // Absent display or a display that cannot be opened: owns() is false.
  TestClipboardManager(const std::string &display, Behaviour behaviour);
  ~TestClipboardManager();
  TestClipboardManager(const TestClipboardManager &) = delete;
  TestClipboardManager &operator=(const TestClipboardManager &) = delete;

  bool owns() const { return owns_; }
  // Waits, at most `limit`, for the SAVE_TARGETS request; what it read for it (empty when it
  // read nothing, as for a refusal). Absent when no request came.
  std::optional<Saved> waitForRequest(std::chrono::milliseconds limit);

private:
  void run();
  void onEvent(_XEvent &event);
  void onSaveTargets(_XEvent &event);
  Saved readEach(const std::vector<unsigned long> &targets);
  Saved readByMultiple(const std::vector<unsigned long> &targets);
  // Waits for the answer to a conversion of CLIPBOARD to `target`; the property it names.
  unsigned long awaitConversion(unsigned long target);
  std::optional<std::string> takeProperty(unsigned long property);
  void serveClipboard(_XEvent &event);

  _XDisplay *display_ = nullptr;
  unsigned long window_ = 0;
  Behaviour behaviour_;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable requested_;
  std::optional<Saved> request_;
  Saved serving_; // the manager thread's own
  bool servingClipboard_ = false;
  std::thread thread_;
};

} // namespace mqtest
