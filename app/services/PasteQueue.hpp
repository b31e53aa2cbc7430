#pragma once

#include "app/services/TextInjector.hpp"
#include "platform/system/Executor.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace murmurquill {

// Hands the dictated takes to the text injector one at a time, in the order they come, and
// never while a key of the push-to-talk shortcut is down. X has no modifier state of its own
// for a synthetic event: a paste chord posted while the user already holds the key for the next
// take reaches the program with that key down too, and GTK programs ignore a Control+V that
// comes with Alt. So a take waits for the release, and for the take before it to have been
// taken by the program or declared not taken: a program slow to ask for the clipboard would
// otherwise find the next take's text there and get that one twice. The server knows of a key
// a moment before the key tap does: a paste chord that finds a modifier down when it is to be
// pressed presses nothing, and the take waits again, whole.
//
// A take nobody took stays on the clipboard for the user. The next take goes out with it in
// front, so that the next paste, which must use the clipboard, does not overwrite it: both
// arrive in the order they were spoken, or both stay on the clipboard and are said.
//
// Main thread only. Made only through make(), as its delayed work refers to it weakly.
class PasteQueue final : public std::enable_shared_from_this<PasteQueue> {
public:
  // Whether a key of the push-to-talk shortcut is down now.
  using KeysHeld = std::function<bool()>;
  // Told once, when the take went to the injector, what inject() answered.
  using Sent = std::function<void(TextInjector::InjectResult)>;
  // Told once what became of the paste (only after an `injected` answer): the text that went out
  // (the take's, behind any earlier text nobody took) and whether the program took it.
  using Taken = std::function<void(const std::string &pasted, bool taken)>;

  // How often a held take looks at the keys again. The release itself lets it go at once
  // (keysReleased); the look covers a release nobody was told of, such as the key watcher
  // stopped while the key was down.
  static constexpr std::chrono::milliseconds kHoldPoll{100};

  static std::shared_ptr<PasteQueue> make(std::shared_ptr<TextInjector> injector, KeysHeld keysHeld,
                                          std::shared_ptr<platform::Executor> main);

  // Queues `text` behind the takes that wait; it goes out at once when none waits, no paste is
  // on its way and no key is held.
  void push(std::string text, Sent sent, Taken taken);
  // The keys of the shortcut came up: the takes held for them go out (one at a time).
  void keysReleased();
  // Takes not yet handed to the injector.
  std::size_t waiting() const { return takes_.size(); }

private:
  struct Take {
    std::string text;
    Sent sent;
    Taken taken;
  };

  PasteQueue(std::shared_ptr<TextInjector> injector, KeysHeld keysHeld,
             std::shared_ptr<platform::Executor> main);
  // Sends the next take when nothing stops it.
  void pump();
  void send(Take take);
  // The paste numbered `serial` was taken or declared not taken.
  void settled(std::uint64_t serial);
  void lookAgainLater();

  std::shared_ptr<TextInjector> injector_;
  KeysHeld keysHeld_;
  std::shared_ptr<platform::Executor> main_;
  std::deque<Take> takes_;
  std::uint64_t serial_ = 0;
  bool inFlight_ = false; // the paste numbered serial_ has not been settled
  bool heldBack_ = false; // the last try found a key down: the next waits for a look or a release
  platform::TimerHandle look_;
};

} // namespace murmurquill
