#pragma once

#include <cstdint>

namespace platform {

// Where a synthetic event enters the platform's event stream.
enum class EventTapLocation : std::uint32_t {
  hidEventTap = 0,     // where hardware events enter: every application sees it as typed
  sessionEventTap = 1, // the login session's stream
};

// Whose modifier state a synthetic event starts from.
enum class EventSourceState : std::int32_t {
  combinedSessionState = 0,
  hidSystemState = 1, // the state of the hardware keyboard
};

// One synthetic keyboard event.
struct Keystroke {
  std::uint16_t keyCode = 0; // virtual key code
  bool keyDown = true;       // key down, else key up
  std::uint64_t flags = 0;   // EventFlags bits set on the event; the source's own are replaced
  EventSourceState sourceState = EventSourceState::hidSystemState;
  // A paste whose text replaces a selection this process made in the focused program: the
  // chord must leave that selection where it is (on X11 the PRIMARY selection stays with the
  // program, which drops its selection when another client takes PRIMARY).
  bool replacesSelection = false;
  // A paste chord whose caller posts it again later: while the user holds a modifier key, which
  // would make it another shortcut, it presses nothing (see lastPostHeldBack()).
  bool waitsForUsersKeys = false;
};

// Posts synthetic keystrokes into the platform's event stream. Used on the main thread.
class KeystrokePoster {
public:
  virtual ~KeystrokePoster() = default;
  // Whether this process may post events (the platform's post-event permission).
  virtual bool canPostEvents() const = 0;
  // Makes the event and posts it at `location`. False when the event could not be made or
  // posted (nothing reached the stream).
  virtual bool post(const Keystroke &keystroke, EventTapLocation location) = 0;
  // Whether the application with the keyboard focus is known to undo its last edit with the
  // undo chord (Z with the Command flag, pressed as Control+Z). True unless the poster knows
  // the program to be one that does not (terminals, Emacs, gvim).
  virtual bool focusedApplicationUndoes() { return true; }

  // Whether the user holds a modifier key down now (one this poster did not press): a chord
  // posted now would reach the focused program with it added, as another shortcut.
  virtual bool userHoldsModifiers() { return false; }
  // Whether the last post(), a paste chord that waitsForUsersKeys, pressed nothing because
  // userHoldsModifiers() was true when it was to be pressed.
  virtual bool lastPostHeldBack() const { return false; }
};

} // namespace platform
