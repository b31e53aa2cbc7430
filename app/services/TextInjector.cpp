#include "app/services/TextInjector.hpp"

#include "app/services/ReadBackWatch.hpp"

#include "DeduveCore/Text/Utf8.hpp"
#include "platform/input/EventTap.hpp"

namespace murmurquill {
namespace {

// Clears the pasteboard and writes `contents` back. False when a write failed. Unknown contents
// are not written back as empty ones: the pasteboard keeps what it holds.
bool writeBack(platform::Pasteboard &pasteboard,
               const std::optional<platform::PasteboardContents> &saved) {
  if (!saved) {
    return true;
  }
  const platform::PasteboardContents &contents = *saved;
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
  const std::optional<std::int64_t> start = pasteStart();
  if (!paste(text, /*announceChange=*/true, /*intoSelection=*/false, std::move(taken))) {
    return pasteHeldBack_ ? InjectResult::keysHeld : InjectResult::failed;
  }
  lastInsertion_ = Insertion{deduve::toUtf16(text), start};
  input_.restart();
  return InjectResult::injected;
}

std::string TextInjector::untakenText() const {
  const auto &pending = pendingRestore_;
  if (pending && !pending->done && pending->untaken &&
      pending->changeCount == pasteboard_->changeCount() && !pasteboard_->contentsTaken()) {
    return pending->text;
  }
  return {};
}

std::optional<platform::PasteboardContents> TextInjector::userContents() {
  const auto pending = pendingRestore_;
  if (pending && !pending->done && pending->changeCount == pasteboard_->changeCount()) {
    pending->superseded = true;
    pending->takenBeforeSuperseded = pasteboard_->contentsTaken();
    return pending->saved;
  }
  return pasteboard_->contentsToKeep();
}

bool TextInjector::paste(const std::string &text, bool announceChange, bool intoSelection,
                         TakeReport taken) {
  platform::Pasteboard &pasteboard = *pasteboard_;
  pasteHeldBack_ = false;
  std::optional<platform::PasteboardContents> saved = userContents();
  pasteboard.clearContents();
  if (!pasteboard.setString(text)) {
    log("[TextInjector] Could not write the pasteboard \xE2\x80\x94 skipping injection");
    writeBack(pasteboard, saved);
    return false;
  }
  const std::int64_t changeCount = pasteboard.changeCount();
  // A paste that reports its take has a caller who can post it again once the user's keys are
  // up; the others go out as they are.
  const int posted = postCommandKey(kKeyCodeV, intoSelection,
                                    /*waitsForUsersKeys=*/static_cast<bool>(taken));
  pasteHeldBack_ = posted == 0 && poster_->lastPostHeldBack();
  if (posted == 0) {
    // Nothing reached the application: give the pasteboard back at once.
    if (!pasteHeldBack_) {
      log("[TextInjector] Could not post the paste keystroke");
    }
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
  pending->text = text;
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
      pending.untaken = true;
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
  if (!pending.saved) {
    // The user's contents could not be read before the paste: giving back "nothing" would
    // empty their clipboard for good, the text at least stays.
    paste.say("[TextInjector] The clipboard could not be read \xE2\x80\x94 the dictation stays "
              "on it");
  } else if (!writeBack(pasteboard, pending.saved)) {
    paste.say("[TextInjector] Could not restore the pasteboard");
  }
  pending.saved.reset();             // written back: a large copy is not held twice
  pasteboard.returnLentSelections(); // what a replacement's selection took
}

int TextInjector::postCommandKey(std::uint16_t keyCode, bool intoSelection,
                                 bool waitsForUsersKeys) {
  int posted = 0;
  for (const bool down : {true, false}) {
    platform::Keystroke keystroke;
    keystroke.keyCode = keyCode;
    keystroke.keyDown = down;
    keystroke.flags = platform::EventFlags::maskCommand;
    keystroke.sourceState = platform::EventSourceState::hidSystemState;
    keystroke.replacesSelection = intoSelection;
    keystroke.waitsForUsersKeys = waitsForUsersKeys;
    if (!poster_->post(keystroke, platform::EventTapLocation::hidEventTap)) {
      break;
    }
    ++posted;
  }
  ownKeysUntil_ = main_->now() + kOwnKeysEcho;
  return posted;
}

bool TextInjector::canReplace(const std::string &oldText, const std::string &newText) const {
  return !oldText.empty() && !newText.empty() && canPostEvents();
}

void TextInjector::noteUserInput(const platform::KeyEvent &event) {
  if (!lastInsertion_) {
    return;
  }
  // The paste chord and the keys typed for a program with no paste key come back from the tap
  // like the user's own.
  if (event.type == platform::EventType::keyDown && main_->now() < ownKeysUntil_) {
    return;
  }
  input_.tapped(event);
}

void TextInjector::noteOwnWindowInput(const platform::KeyEvent &event) { input_.own(event); }

void TextInjector::replaceLastInjection(const std::string &oldText, const std::string &newText,
                                        FocusProbe targetHasFocus, ReplaceDone done) {
  if (!canReplace(oldText, newText)) {
    done(ReplaceResult::notSupported);
    return;
  }
  if (!targetHasFocus || targetHasFocus()) {
    replaceNow(oldText, newText, std::move(done));
    return;
  }
  // Selected and pasted while another window has the keys, the replacement would leave the
  // dictation selected and the paste elsewhere.
  replaceOnceFocused(oldText, newText, std::move(targetHasFocus), std::move(done),
                     main_->now() + kFocusWait);
}

void TextInjector::replaceOnceFocused(const std::string &oldText, const std::string &newText,
                                      FocusProbe targetHasFocus, ReplaceDone done,
                                      platform::Executor::Clock::time_point deadline) {
  main_->after(kFocusPoll, [weak = weak_from_this(), oldText, newText,
                            targetHasFocus = std::move(targetHasFocus), done = std::move(done),
                            deadline]() mutable {
    const auto injector = weak.lock();
    if (!injector) {
      return;
    }
    if (targetHasFocus()) {
      injector->replaceNow(oldText, newText, std::move(done));
    } else if (injector->main_->now() >= deadline) {
      injector->log("[TextInjector] The application did not take the focus back \xE2\x80\x94 "
                    "nothing replaced");
      done(ReplaceResult::focusLost);
    } else {
      injector->replaceOnceFocused(oldText, newText, std::move(targetHasFocus), std::move(done),
                                   deadline);
    }
  });
}

void TextInjector::replaceNow(const std::string &oldText, const std::string &newText,
                              ReplaceDone done) {
  const std::u16string old = deduve::toUtf16(oldText);
  Placement placement = placeDictation(old);
  if (placement.element && placement.range) {
    replaceSelection(std::move(placement), newText, std::move(done));
    return;
  }
  // Undo is blind: it takes back the program's last edit, whatever that is, and the new text
  // goes in at the caret, wherever that is now. Only right after the paste are both the
  // dictation's, and only where the field cannot be read is undo the only way left: a field
  // read without the dictation where it was pasted has been changed.
  const bool changed = placement.element || !untouchedSincePaste(old);
  // Where undo is not known to take the paste back, undo and paste again would leave the
  // dictation and its replacement side by side: Apply is refused instead.
  if (!placement.element && !poster_->focusedApplicationUndoes()) {
    done(ReplaceResult::notSupported);
    return;
  }
  if (changed) {
    log("[TextInjector] The text was changed since the dictation \xE2\x80\x94 nothing replaced");
    done(ReplaceResult::textChanged);
    return;
  }
  undoAndReinject(newText, std::move(done));
}

std::shared_ptr<platform::AccessibilityElement> TextInjector::focusedElement() const {
  if (!accessibility_->isProcessTrusted()) {
    return nullptr;
  }
  const auto systemWide = accessibility_->systemWideElement();
  platform::AccessibilityValue focused;
  if (!systemWide ||
      systemWide->copyAttributeValue(platform::AccessibilityAttribute::focusedElement, focused) !=
          platform::AccessibilityError::success) {
    return nullptr;
  }
  const auto *element = std::get_if<std::shared_ptr<platform::AccessibilityElement>>(&focused);
  return element != nullptr ? *element : nullptr;
}

TextInjector::Placement TextInjector::placeDictation(const std::u16string &old) const {
  Placement placement;
  const auto element = focusedElement();
  platform::AccessibilityValue value;
  if (!element ||
      element->copyAttributeValue(platform::AccessibilityAttribute::value, value) !=
          platform::AccessibilityError::success ||
      !std::holds_alternative<std::u16string>(value)) {
    return placement;
  }
  placement.element = element;
  placement.value = std::get<std::u16string>(std::move(value));
  // Where the paste started is known when the field could be read before it; else, with
  // nothing done since, the paste left the caret right after the dictation.
  std::optional<std::int64_t> start;
  if (lastInsertion_ && lastInsertion_->text == old) {
    start = lastInsertion_->start;
  }
  if (!start && untouchedSincePaste(old)) {
    platform::AccessibilityValue caret;
    if (placement.element->copyAttributeValue(platform::AccessibilityAttribute::selectedTextRange,
                                              caret) == platform::AccessibilityError::success) {
      if (const auto *range = std::get_if<platform::AccessibilityRange>(&caret);
          range != nullptr && range->length == 0) {
        start = range->location - static_cast<std::int64_t>(old.size());
      }
    }
  }
  // Only exactly there: another copy elsewhere in the field may be older text of the user's.
  if (start && *start >= 0 &&
      static_cast<std::size_t>(*start) + old.size() <= placement.value.size() &&
      placement.value.compare(static_cast<std::size_t>(*start), old.size(), old) == 0) {
    placement.range = platform::AccessibilityRange{*start, static_cast<std::int64_t>(old.size())};
  }
  return placement;
}

std::optional<std::int64_t> TextInjector::pasteStart() const {
  const auto element = focusedElement();
  platform::AccessibilityValue selected;
  if (!element || element->copyAttributeValue(platform::AccessibilityAttribute::selectedTextRange,
                                              selected) != platform::AccessibilityError::success) {
    return std::nullopt;
  }
  // A paste over a selection starts where the selection did.
  const auto *range = std::get_if<platform::AccessibilityRange>(&selected);
  return range != nullptr ? std::optional<std::int64_t>(range->location) : std::nullopt;
}

bool TextInjector::untouchedSincePaste(const std::u16string &old) const {
  return lastInsertion_ && lastInsertion_->text == old && input_.untouched();
}

void TextInjector::replaceSelection(Placement placement, const std::string &newText,
                                    ReplaceDone done) {
  // Selecting hands the desktop's selection (PRIMARY) to the program: the user's comes back
  // after the paste, as after a dictation's.
  pasteboard_->lendSelectionsToFocusedProgram(newText);
  if (placement.element->setAttributeValue(platform::AccessibilityAttribute::selectedTextRange,
                                           *placement.range) !=
      platform::AccessibilityError::success) {
    pasteboard_->returnLentSelections();
    // The dictation was read where it was pasted; with nothing done since, undo takes back
    // exactly that paste.
    const std::u16string old =
        placement.value.substr(static_cast<std::size_t>(placement.range->location),
                               static_cast<std::size_t>(placement.range->length));
    if (untouchedSincePaste(old) && poster_->focusedApplicationUndoes()) {
      undoAndReinject(newText, std::move(done));
    } else {
      done(ReplaceResult::notSupported);
    }
    return;
  }
  // A program that stalls after the paste key may ask for the text after the read-back gave up:
  // it must find the new text then, not the user's clipboard pasted over their dictation. The
  // clipboard comes back once the program has taken the text.
  if (!paste(newText, /*announceChange=*/false, /*intoSelection=*/true, [](bool) {})) {
    pasteboard_->returnLentSelections();
    done(ReplaceResult::notSupported);
    return;
  }
  std::u16string expected = placement.value;
  expected.replace(static_cast<std::size_t>(placement.range->location),
                   static_cast<std::size_t>(placement.range->length), deduve::toUtf16(newText));
  ReadBackWatch::start(
      main_, {std::move(placement.element), std::move(placement.value), std::move(expected)},
      kReadBackPoll, kReadBackWait,
      [weak = weak_from_this(), done = std::move(done)](ReadBackWatch::End end) {
        const auto injector = weak.lock();
        if (!injector) {
          return;
        }
        switch (end) {
        case ReadBackWatch::End::seen:
          injector->lastInsertion_.reset();
          injector->log("[TextInjector] Replaced via AX selection");
          done(ReplaceResult::replaced);
          break;
        case ReadBackWatch::End::notTaken:
          injector->log("[TextInjector] The application did not take the new text \xE2\x80\x94 "
                        "nothing replaced");
          done(ReplaceResult::notTaken);
          break;
        case ReadBackWatch::End::unknown:
          injector->log("[TextInjector] The application did not show the new text in time "
                        "\xE2\x80\x94 outcome unknown");
          done(ReplaceResult::unknown);
          break;
        }
      });
}

void TextInjector::undoAndReinject(const std::string &newText, ReplaceDone done) {
  // Work queued on the executor holds it weakly: a strong reference would keep the executor
  // alive through its own queue.
  main_->after(kUndoDelay, [weak = weak_from_this(),
                            weakMain = std::weak_ptr<platform::Executor>(main_), newText,
                            done = std::move(done)]() mutable {
    const auto injector = weak.lock();
    if (!injector) {
      return;
    }
    const int undone = injector->postCommandKey(kKeyCodeZ);
    if (undone != 2) {
      injector->log("[TextInjector] Could not post the undo keystroke");
      // Pasted after an undo that did not go out, the new text would stand beside the
      // dictation; after an undo key that went down only, the program may have undone it.
      done(undone == 0 ? ReplaceResult::notSupported : ReplaceResult::unknown);
      return;
    }
    const auto main = weakMain.lock();
    if (!main) {
      return;
    }
    main->after(kRestoreDelay, [weak, newText, done = std::move(done)]() mutable {
      const auto live = weak.lock();
      if (!live) {
        return;
      }
      // Replaced once the program took the new paste; a paste not taken stays on the
      // clipboard, where the program may still take it.
      auto shared = std::make_shared<ReplaceDone>(std::move(done));
      const InjectResult result = live->inject(newText, [weak, shared](bool taken) {
        if (const auto injector = weak.lock()) {
          injector->log(taken ? "[TextInjector] Replaced via undo + re-inject"
                              : "[TextInjector] The application did not take the re-inject in "
                                "time \xE2\x80\x94 outcome unknown");
          (*shared)(taken ? ReplaceResult::replaced : ReplaceResult::unknown);
        }
      });
      if (result != InjectResult::injected) {
        (*shared)(ReplaceResult::notSupported);
      }
    });
  });
}

void TextInjector::log(const std::string &line) const {
  if (log_) {
    log_(line);
  }
}

} // namespace murmurquill
