#include "app/services/TextInjector.hpp"

#include "DeduveCore/Text/Utf8.hpp"
#include "platform/input/EventTap.hpp"

namespace murmurquill {
namespace {

// Clears the pasteboard and writes `contents` back. False when a write failed.
bool writeBack(platform::Pasteboard &pasteboard, const platform::PasteboardContents &contents) {
  pasteboard.clearContents();
  bool complete = true;
  for (const auto &item : contents) {
    complete = pasteboard.setData(item.type, item.data) && complete;
  }
  return complete;
}

} // namespace

std::shared_ptr<TextInjector>
TextInjector::make(std::shared_ptr<platform::KeystrokePoster> poster,
                   std::shared_ptr<platform::Pasteboard> pasteboard,
                   std::shared_ptr<platform::Accessibility> accessibility,
                   std::shared_ptr<platform::Executor> main, LogSink log) {
  return std::shared_ptr<TextInjector>(new TextInjector(std::move(poster), std::move(pasteboard),
                                                        std::move(accessibility), std::move(main),
                                                        std::move(log)));
}

TextInjector::TextInjector(std::shared_ptr<platform::KeystrokePoster> poster,
                           std::shared_ptr<platform::Pasteboard> pasteboard,
                           std::shared_ptr<platform::Accessibility> accessibility,
                           std::shared_ptr<platform::Executor> main, LogSink log)
    : poster_(std::move(poster)), pasteboard_(std::move(pasteboard)),
      accessibility_(std::move(accessibility)), main_(std::move(main)), log_(std::move(log)) {}

bool TextInjector::canPostEvents() const {
  return poster_->canPostEvents() || accessibility_->isProcessTrusted();
}

// One paste on its way to the program: what is told of its take, and how long it is waited for.
struct TextInjector::PasteWatch {
  std::shared_ptr<platform::Pasteboard> pasteboard;
  // Held weakly: the watch's own looks are queued on it.
  std::weak_ptr<platform::Executor> main;
  std::shared_ptr<PendingRestore> pending;
  LogSink log;
  TakeReport taken;
  bool announceChange = false;
  bool keepUntaken = false; // a paste nobody took stays on the clipboard
  platform::Executor::Clock::time_point deadline;
  bool reported = false;
  bool untaken = false; // past the deadline, left on the clipboard

  void report(bool wasTaken) {
    if (!reported) {
      reported = true;
      if (taken) {
        taken(wasTaken);
      }
    }
  }
  void say(const std::string &line) const {
    if (log) {
      log(line);
    }
  }
  bool beforeDeadline() const {
    const auto executor = main.lock();
    return executor && executor->now() < deadline;
  }
  // Looks again after `delay`; false when the executor is gone.
  bool lookAgain(const std::shared_ptr<PasteWatch> &self,
                 platform::Executor::Clock::duration delay) {
    const auto executor = main.lock();
    if (!executor) {
      return false;
    }
    executor->after(delay, [self] { lookAtPaste(self); });
    return true;
  }
};

TextInjector::InjectResult TextInjector::inject(const std::string &text, TakeReport taken) {
  if (text.empty()) {
    return InjectResult::injected;
  }
  if (!canPostEvents()) {
    log("[TextInjector] PostEvent not granted \xE2\x80\x94 skipping injection");
    return InjectResult::notPermitted;
  }
  return paste(text, /*announceChange=*/true, /*intoSelection=*/false, std::move(taken))
             ? InjectResult::injected
             : InjectResult::failed;
}

platform::PasteboardContents TextInjector::userContents() {
  const auto pending = pendingRestore_;
  if (pending && !pending->done && pending->changeCount == pasteboard_->changeCount()) {
    pending->superseded = true;
    pending->takenBeforeSuperseded = pasteboard_->contentsTaken();
    return pending->saved;
  }
  return pasteboard_->contents();
}

bool TextInjector::paste(const std::string &text, bool announceChange, bool intoSelection,
                         TakeReport taken) {
  platform::Pasteboard &pasteboard = *pasteboard_;
  platform::PasteboardContents saved = userContents();
  pasteboard.clearContents();
  if (!pasteboard.setString(text)) {
    log("[TextInjector] Could not write the pasteboard \xE2\x80\x94 skipping injection");
    writeBack(pasteboard, saved);
    return false;
  }
  const std::int64_t changeCount = pasteboard.changeCount();
  const int posted = postCommandKey(kKeyCodeV, intoSelection);
  if (posted == 0) {
    // Nothing reached the application: give the pasteboard back at once.
    log("[TextInjector] Could not post the paste keystroke");
    writeBack(pasteboard, saved);
    return false;
  }
  if (posted == 1) {
    // The key went down but not up: the application may still paste, so the restore waits.
    log("[TextInjector] Could not post the paste keystroke");
  }
  // The restore holds the pasteboard and what it held, not the injector: it must run even if
  // the injector goes away, or the user's clipboard would be lost.
  auto pending = std::make_shared<PendingRestore>(PendingRestore{std::move(saved), changeCount});
  pendingRestore_ = pending;
  // Only a paste whose keys all went out can be left for the user: it reports what became of it.
  const bool keepUntaken = static_cast<bool>(taken) && posted == 2;
  auto watch = std::make_shared<PasteWatch>(
      PasteWatch{pasteboard_, main_, pending, log_, posted == 2 ? std::move(taken) : TakeReport{},
                 announceChange, keepUntaken, main_->now() + kTakeLimit});
  if (pasteboard.contentsTaken()) {
    watch->report(true); // typed as the keys went out, or a pasteboard that cannot tell
  }
  watch->lookAgain(watch, kRestoreDelay);
  return posted == 2;
}

void TextInjector::lookAtPaste(const std::shared_ptr<PasteWatch> &watch) {
  PasteWatch &paste = *watch;
  PendingRestore &pending = *paste.pending;
  platform::Pasteboard &pasteboard = *paste.pasteboard;
  if (pending.superseded) {
    pending.done = true;
    paste.report(pending.takenBeforeSuperseded);
    return; // the later paste gives the same contents back after its own paste
  }
  const bool taken = pasteboard.contentsTaken();
  if (pasteboard.changeCount() != pending.changeCount) {
    pending.done = true;
    paste.report(taken);
    if (paste.untaken) {
      return; // somebody copied over the text left for the user: their copy is the clipboard
    }
    // What another program wrote stays; what only this paste borrowed comes back.
    pasteboard.returnLentSelections();
    if (paste.announceChange) {
      paste.say("[TextInjector] Pasteboard changed during paste \xE2\x80\x94 leaving as-is");
    }
    return;
  }
  if (!taken && !paste.untaken && paste.beforeDeadline() && paste.lookAgain(watch, kTakePoll)) {
    return;
  }
  if (!taken && paste.keepUntaken) {
    if (!paste.untaken) {
      // Nobody took the text: it stays where the user can paste it by hand, and their clipboard
      // comes back once somebody has. PRIMARY, their selection, comes back now.
      paste.untaken = true;
      paste.report(false);
      pasteboard.returnLentSelections();
      pasteboard.countTakesByAnyProgram();
    }
    if (paste.lookAgain(watch, kUntakenPoll)) {
      return;
    }
  }
  pending.done = true;
  paste.report(taken);
  if (!writeBack(pasteboard, pending.saved)) {
    paste.say("[TextInjector] Could not restore the pasteboard");
  }
  pasteboard.returnLentSelections(); // what a replacement's selection took
}

int TextInjector::postCommandKey(std::uint16_t keyCode, bool intoSelection) {
  int posted = 0;
  for (const bool down : {true, false}) {
    platform::Keystroke keystroke;
    keystroke.keyCode = keyCode;
    keystroke.keyDown = down;
    keystroke.flags = platform::EventFlags::maskCommand;
    keystroke.sourceState = platform::EventSourceState::hidSystemState;
    keystroke.replacesSelection = intoSelection;
    if (!poster_->post(keystroke, platform::EventTapLocation::hidEventTap)) {
      break;
    }
    ++posted;
  }
  return posted;
}

bool TextInjector::canReplace(const std::string &oldText, const std::string &newText) const {
  return !oldText.empty() && !newText.empty() && canPostEvents();
}

bool TextInjector::replaceLastInjection(const std::string &oldText, const std::string &newText,
                                        FocusProbe targetHasFocus) {
  if (!canReplace(oldText, newText)) {
    return false;
  }
  if (!targetHasFocus || targetHasFocus()) {
    return replaceNow(oldText, newText);
  }
  // Selected and pasted while another window has the keys, the replacement would leave the
  // dictation selected and the paste elsewhere.
  replaceOnceFocused(oldText, newText, std::move(targetHasFocus), main_->now() + kFocusWait);
  return true;
}

void TextInjector::replaceOnceFocused(const std::string &oldText, const std::string &newText,
                                      FocusProbe targetHasFocus,
                                      platform::Executor::Clock::time_point deadline) {
  main_->after(kFocusPoll, [weak = weak_from_this(), oldText, newText,
                            targetHasFocus = std::move(targetHasFocus), deadline]() mutable {
    const auto injector = weak.lock();
    if (!injector) {
      return;
    }
    if (targetHasFocus()) {
      if (!injector->replaceNow(oldText, newText)) {
        injector->log("[TextInjector] Could not replace the dictation");
      }
    } else if (injector->main_->now() >= deadline) {
      injector->log("[TextInjector] The application did not take the focus back \xE2\x80\x94 "
                    "nothing replaced");
    } else {
      injector->replaceOnceFocused(oldText, newText, std::move(targetHasFocus), deadline);
    }
  });
}

bool TextInjector::replaceNow(const std::string &oldText, const std::string &newText) {
  if (accessibility_->isProcessTrusted()) {
    const auto systemWide = accessibility_->systemWideElement();
    platform::AccessibilityValue focused;
    if (systemWide &&
        systemWide->copyAttributeValue(platform::AccessibilityAttribute::focusedElement, focused) ==
            platform::AccessibilityError::success) {
      const auto *element = std::get_if<std::shared_ptr<platform::AccessibilityElement>>(&focused);
      if (element != nullptr && *element) {
        const std::u16string old = deduve::toUtf16(oldText);
        if (selectDictation(**element, old)) {
          if (!paste(newText, /*announceChange=*/false, /*intoSelection=*/true)) {
            pasteboard_->returnLentSelections();
            return false;
          }
          log("[TextInjector] Replaced via AX selection");
          return true;
        }
      }
    }
  }
  // Where undo is not known to take the paste back, undo and paste again would leave the
  // dictation and its replacement side by side: Apply is refused instead.
  if (!poster_->focusedApplicationUndoes()) {
    return false;
  }
  undoAndReinject(newText);
  return true;
}

bool TextInjector::selectDictation(platform::AccessibilityElement &element,
                                   const std::u16string &old) {
  bool lent = false;
  for (const auto find : {&TextInjector::rangeBeforeCaret, &TextInjector::rangeInValue}) {
    const auto range = find(element, old);
    if (!range) {
      continue;
    }
    // Selecting hands the desktop's selection (PRIMARY) to the program: the user's comes back
    // after the paste, as after a dictation's.
    if (!lent) {
      pasteboard_->lendSelectionsToFocusedProgram();
      lent = true;
    }
    if (element.setAttributeValue(platform::AccessibilityAttribute::selectedTextRange, *range) ==
        platform::AccessibilityError::success) {
      return true;
    }
  }
  if (lent) {
    pasteboard_->returnLentSelections();
  }
  return false;
}

std::optional<platform::AccessibilityRange>
TextInjector::rangeBeforeCaret(platform::AccessibilityElement &element, const std::u16string &old) {
  platform::AccessibilityValue value;
  if (element.copyAttributeValue(platform::AccessibilityAttribute::selectedTextRange, value) !=
      platform::AccessibilityError::success) {
    return std::nullopt;
  }
  const auto *range = std::get_if<platform::AccessibilityRange>(&value);
  if (range == nullptr || range->length != 0) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int64_t>(old.size());
  if (range->location < length) {
    return std::nullopt;
  }
  // The caret may have moved since the insertion: select only when the text before it is the
  // inserted text, or the replacement would overwrite the user's other words.
  platform::AccessibilityValue text;
  if (element.copyAttributeValue(platform::AccessibilityAttribute::value, text) !=
      platform::AccessibilityError::success) {
    return std::nullopt;
  }
  const auto *field = std::get_if<std::u16string>(&text);
  const std::int64_t start = range->location - length;
  if (field == nullptr || range->location > static_cast<std::int64_t>(field->size()) ||
      field->compare(static_cast<std::size_t>(start), old.size(), old) != 0) {
    return std::nullopt;
  }
  return platform::AccessibilityRange{start, length};
}

std::optional<platform::AccessibilityRange>
TextInjector::rangeInValue(platform::AccessibilityElement &element, const std::u16string &old) {
  platform::AccessibilityValue value;
  if (element.copyAttributeValue(platform::AccessibilityAttribute::value, value) !=
      platform::AccessibilityError::success) {
    return std::nullopt;
  }
  const auto *field = std::get_if<std::u16string>(&value);
  if (field == nullptr) {
    return std::nullopt;
  }
  const std::size_t found = field->rfind(old);
  if (found == std::u16string::npos) {
    return std::nullopt;
  }
  return platform::AccessibilityRange{static_cast<std::int64_t>(found),
                                      static_cast<std::int64_t>(old.size())};
}

void TextInjector::undoAndReinject(const std::string &newText) {
  // Work queued on the executor holds it weakly: a strong reference would keep the executor
  // alive through its own queue.
  main_->after(kUndoDelay, [weak = weak_from_this(),
                            weakMain = std::weak_ptr<platform::Executor>(main_), newText] {
    if (const auto injector = weak.lock()) {
      if (injector->postCommandKey(kKeyCodeZ) != 2) {
        injector->log("[TextInjector] Could not post the undo keystroke");
      }
    }
    const auto main = weakMain.lock();
    if (!main) {
      return;
    }
    main->after(kRestoreDelay, [weak, newText] {
      if (const auto injector = weak.lock()) {
        injector->inject(newText);
      }
    });
  });
  log("[TextInjector] Replaced via undo + re-inject");
}

void TextInjector::log(const std::string &line) const {
  if (log_) {
    log_(line);
  }
}

} // namespace murmurquill
