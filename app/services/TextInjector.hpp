#pragma once

#include "app/services/InputSincePaste.hpp"
#include "app/support/AppLog.hpp"
#include "platform/input/Accessibility.hpp"
#include "platform/input/EventTap.hpp"
#include "platform/input/KeystrokePoster.hpp"
#include "platform/input/Pasteboard.hpp"
#include "platform/system/Executor.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmurquill {

// Types text into whatever application has the keyboard focus: the text goes on the
// clipboard, the paste chord is posted (the keystroke poster presses it as the focused
// program's own paste keys), and once that program has taken the text the user's clipboard
// (every type it held) is given back. It also replaces the text of the last dictation: through
// the accessibility interface, exactly where the dictation was pasted, when the application
// exposes its text; by undo and paste only where nothing can be read and the user has done
// nothing since the paste.
//
// Main thread only; both operations return before their delayed steps run on the main
// executor. Made only through make(), as delayed work refers to it weakly.
class TextInjector final : public std::enable_shared_from_this<TextInjector> {
public:
  // What inject() achieved.
  enum class InjectResult {
    injected,     // the paste was posted (or the text was empty)
    notPermitted, // the process may not post keystrokes; nothing was touched
    failed,       // the pasteboard could not be written or the keystrokes not posted; the
                  // pasteboard has been given back
    keysHeld,     // the user held a modifier key as the paste chord was to go out, which would
                  // have made it another shortcut: nothing was posted, the pasteboard has been
                  // given back, and the paste may be tried again once the keys are up
  };

  static constexpr std::uint16_t kKeyCodeV = 9;
  static constexpr std::uint16_t kKeyCodeZ = 6;
  static constexpr std::chrono::milliseconds kRestoreDelay{150};
  // A program that has not taken the paste after kRestoreDelay is looked at again every
  // kTakePoll, until kTakeLimit after the paste key: a loaded machine can keep a program from
  // asking for a while, but a user waits for their text only a couple of seconds. A paste still
  // not taken then stays on the clipboard, looked at every kUntakenPoll, until a program takes it
  // (the user pasting it by hand), the clipboard changes hands or a later paste takes over.
  static constexpr std::chrono::milliseconds kTakePoll{50};
  static constexpr std::chrono::milliseconds kTakeLimit{2000};
  static constexpr std::chrono::milliseconds kUntakenPoll{250};
  static constexpr std::chrono::milliseconds kUndoDelay{100};
  // Keys the event tap reports this long after this injector posted keys are taken for its
  // own: the tap reports them a few milliseconds after the post, and a user does not type
  // into the middle of a paste.
  static constexpr std::chrono::milliseconds kOwnKeysEcho{250};

  static std::shared_ptr<TextInjector> make(std::shared_ptr<platform::KeystrokePoster> poster,
                                            std::shared_ptr<platform::Pasteboard> pasteboard,
                                            std::shared_ptr<platform::Accessibility> accessibility,
                                            std::shared_ptr<platform::Executor> main, LogSink log);

  // Whether this process may post keystrokes: the post-event permission, else accessibility
  // trust.
  bool canPostEvents() const;

  // Told, on the main executor, once whether the program pasted into took the text (true) or
  // did not within kTakeLimit (false: the text stays on the clipboard for the user to paste).
  using TakeReport = std::function<void(bool taken)>;

  // Pastes `text` at the cursor and gives the previous pasteboard contents back once the
  // program has taken it (kRestoreDelay at the earliest), unless somebody else wrote the
  // pasteboard meanwhile. `taken` hears of the take; an injection that is not `injected` never
  // reports.
  InjectResult inject(const std::string &text, TakeReport taken = {});

  // The text of the last injection nobody took, while it still waits on the clipboard for the
  // user (no program has taken it and nobody has written the clipboard since); empty otherwise.
  std::string untakenText() const;

  // Whether the application a replacement is meant for has the keyboard focus.
  using FocusProbe = std::function<bool()>;
  // How long a replacement waits for its application to take the focus back, and how often it
  // looks. A window manager gives the focus back within a few hundred milliseconds even on a
  // busy machine; after a second the user has likely moved on, and keys posted then would land
  // in whatever they do next.
  static constexpr std::chrono::milliseconds kFocusWait{1000};
  static constexpr std::chrono::milliseconds kFocusPoll{10};

  // Whether a replacement of `oldText` by `newText` can be tried at all: false when a text is
  // empty or the process may not post keystrokes. Known before the target program is given the
  // keys, so a replacement that would be refused anyway need not bring it forward.
  bool canReplace(const std::string &oldText, const std::string &newText) const;

  // How a replacement ended.
  enum class ReplaceResult {
    replaced,     // the new text is in place: read back where the field can be read, else
                  // undone and pasted again with the program taking the new paste
    notSupported, // canReplace() is false, the paste failed, or only undo is left and the
                  // focused application is not known to undo
    textChanged,  // the dictation is not where it was pasted, or the user typed or clicked
                  // since the paste where only blind undo is left
    notTaken,     // the new text was pasted over the dictation but is not in the field
    focusLost,    // the application did not take the focus back within kFocusWait
    unknown,      // the new text was pasted, and its program did not tell in time whether it
                  // took it (it did not answer the read-back, or did not take the paste after
                  // the undo): it may yet, or may have already
  };
  using ReplaceDone = std::function<void(ReplaceResult)>;

  // How long a replacement pasted over the selected dictation waits for the field to show the
  // new text, and how often it reads it. A busy program can take a second to handle the paste.
  static constexpr std::chrono::milliseconds kReadBackWait{2000};
  static constexpr std::chrono::milliseconds kReadBackPoll{20};

  // Replaces `oldText`, the last dictation inserted, with `newText`, and tells `done` how it
  // ended (at once, or later on the main executor; exactly once unless the injector is gone).
  // With `targetHasFocus` false at the call, nothing is selected or posted until it turns true,
  // looked at on the main executor every kFocusPoll for at most kFocusWait.
  void replaceLastInjection(const std::string &oldText, const std::string &newText,
                            FocusProbe targetHasFocus, ReplaceDone done);

  // A key pressed or a button clicked anywhere, as the session's event tap saw it; the refine
  // chord is not passed in. Keys this injector posted itself are told apart.
  void noteUserInput(const platform::KeyEvent &event);
  // A key pressed or a button clicked in one of this application's own windows (the refine
  // panel): no edit of the program pasted into.
  void noteOwnWindowInput(const platform::KeyEvent &event);

private:
  TextInjector(std::shared_ptr<platform::KeystrokePoster> poster,
               std::shared_ptr<platform::Pasteboard> pasteboard,
               std::shared_ptr<platform::Accessibility> accessibility,
               std::shared_ptr<platform::Executor> main, LogSink log);

  // Puts `text` on the pasteboard, posts the paste chord and schedules the restore. False (with the
  // pasteboard given back) when a write or a post failed. `announceChange` prints the line of
  // a pasteboard somebody else changed.
  // `intoSelection`: the paste replaces a selection made in the focused program. With `taken`
  // set, a paste nobody took stays on the clipboard (see kTakeLimit); without it, the user's
  // contents come back at kTakeLimit all the same.
  bool paste(const std::string &text, bool announceChange, bool intoSelection = false,
             TakeReport taken = {});
  // Posts key down and key up of `keyCode` with exactly the Command flag (the shortcut
  // modifier, pressed as Control); returns how many of
  // the two were posted (the up is not tried after a failed down).
  // `waitsForUsersKeys`: the chord posts nothing while the user holds a modifier.
  int postCommandKey(std::uint16_t keyCode, bool intoSelection = false,
                     bool waitsForUsersKeys = false);
  // The last dictation pasted: its text, where it went, and what the user did since.
  struct Insertion {
    std::u16string text;
    // The UTF-16 offset the paste started at, when the focused field could be read before it.
    std::optional<std::int64_t> start;
  };
  // Where the dictation in the focused field lies, or why it cannot be replaced there.
  struct Placement {
    std::shared_ptr<platform::AccessibilityElement> element; // null: nothing can be read
    std::u16string value;                                    // the field's text
    std::optional<platform::AccessibilityRange> range;       // the dictation, where it was pasted
  };

  // The replacement itself, into whatever has the focus now.
  void replaceNow(const std::string &oldText, const std::string &newText, ReplaceDone done);
  // Looks again after kFocusPoll and replaces once `targetHasFocus`, until `deadline`.
  void replaceOnceFocused(const std::string &oldText, const std::string &newText,
                          FocusProbe targetHasFocus, ReplaceDone done,
                          platform::Executor::Clock::time_point deadline);
  // The element with the keyboard focus, through accessibility; null when none can be read.
  std::shared_ptr<platform::AccessibilityElement> focusedElement() const;
  // The focused field and the dictation's range in it, read through accessibility.
  Placement placeDictation(const std::u16string &old) const;
  // The offset at which a paste into the focused field now would start.
  std::optional<std::int64_t> pasteStart() const;
  // Whether the user has done nothing to the program since the paste of `old`: no key typed
  // and no button clicked but in this application's own windows.
  bool untouchedSincePaste(const std::u16string &old) const;
  // Selects the placement's range and pastes `newText` over it, then reads the field back.
  void replaceSelection(Placement placement, const std::string &newText, ReplaceDone done);
  // Undoes the paste of the dictation and pastes `newText`; `done` hears once the program took
  // the new paste, or that it did not tell within kTakeLimit.
  void undoAndReinject(const std::string &newText, ReplaceDone done);
  void log(const std::string &line) const;

  // A restore that has not run yet: what it gives back, and the change count it expects.
  struct PendingRestore {
    std::optional<platform::PasteboardContents> saved; // absent: they could not be read
    std::int64_t changeCount = 0;
    bool superseded = false; // a later paste took its contents over
    bool takenBeforeSuperseded = false;
    bool done = false;
    std::string text = {}; // what the paste put on the pasteboard
    bool untaken = false;  // nobody took it in time: it waits on the clipboard for the user
  };
  struct PasteWatch;
  // Looks whether the paste of `watch` was taken, and gives the user's contents back then.
  static void lookAtPaste(const std::shared_ptr<PasteWatch> &watch);
  // The contents to give back after a paste: while a restore is pending and nobody else wrote
  // the pasteboard, the user's contents are those the pending restore holds (the pasteboard
  // holds the previous dictation), and that restore is left to the new one.
  // Absent when they could not be read.
  std::optional<platform::PasteboardContents> userContents();

  std::shared_ptr<platform::KeystrokePoster> poster_;
  std::shared_ptr<platform::Pasteboard> pasteboard_;
  std::shared_ptr<platform::Accessibility> accessibility_;
  std::shared_ptr<platform::Executor> main_;
  LogSink log_;
  std::shared_ptr<PendingRestore> pendingRestore_;
  std::optional<Insertion> lastInsertion_;
  InputSincePaste input_; // what the user did since the last paste
  platform::Executor::Clock::time_point ownKeysUntil_{};
  bool pasteHeldBack_ = false; // the last paste posted nothing for the user's held keys
};

} // namespace murmurquill
