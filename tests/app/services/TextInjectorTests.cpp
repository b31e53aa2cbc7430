#include "app/services/TextInjector.hpp"

#include "platform/input/EventTap.hpp"
#include "platform/input/InMemoryAccessibility.hpp"
#include "platform/input/InMemoryKeystrokePoster.hpp"
#include "platform/input/InMemoryPasteboard.hpp"
#include "platform/system/ManualExecutor.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using Result = TextInjector::InjectResult;

const platform::PasteboardContents kUserContents{{"image/png", "\x89PNG-bytes"},
                                                 {platform::Pasteboard::plainTextType, "mine"}};

class TextInjectorTest : public ::testing::Test {
protected:
  void SetUp() override { pasteboard->externalWrite(kUserContents); }

  // The paste chord's V (or another key) down and up, as posted.
  static std::vector<std::pair<std::uint16_t, bool>>
  keys(const std::vector<platform::InMemoryKeystrokePoster::Post> &posts) {
    std::vector<std::pair<std::uint16_t, bool>> out;
    for (const auto &post : posts) {
      out.emplace_back(post.keystroke.keyCode, post.keystroke.keyDown);
    }
    return out;
  }

  std::shared_ptr<platform::InMemoryKeystrokePoster> poster =
      std::make_shared<platform::InMemoryKeystrokePoster>();
  std::shared_ptr<platform::InMemoryPasteboard> pasteboard =
      std::make_shared<platform::InMemoryPasteboard>();
  std::shared_ptr<platform::InMemoryAccessibility> accessibility =
      std::make_shared<platform::InMemoryAccessibility>();
  std::shared_ptr<platform::ManualExecutor> main = std::make_shared<platform::ManualExecutor>();
  testing::LogRecorder log;
  std::shared_ptr<TextInjector> injector =
      TextInjector::make(poster, pasteboard, accessibility, main, log.sink());
};

TEST_F(TextInjectorTest, PastesThenRestoresEveryTypeAt150Milliseconds) {
  EXPECT_EQ(injector->inject("hello"), Result::injected);
  EXPECT_EQ(pasteboard->contents(),
            (platform::PasteboardContents{{platform::Pasteboard::plainTextType, "hello"}}));
  EXPECT_EQ(keys(poster->posts()),
            (std::vector<std::pair<std::uint16_t, bool>>{{9, true}, {9, false}}));
  main->advance(149ms);
  EXPECT_EQ(pasteboard->string(), "hello") << "restored too early";
  main->advance(1ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(log.lines().empty());
}

// The second dictation's save comes while the pasteboard holds the first dictation: the user's
// contents are those the pending restore holds, and they come back after the second paste.
TEST_F(TextInjectorTest, TwoInsertionsWithinTheRestoreDelayGiveTheUsersContentsBack) {
  EXPECT_EQ(injector->inject("first"), Result::injected);
  main->advance(100ms);
  EXPECT_EQ(injector->inject("second"), Result::injected);
  EXPECT_EQ(pasteboard->string(), "second");
  main->advance(50ms);
  EXPECT_EQ(pasteboard->string(), "second") << "the first restore must not cut the second paste";
  main->advance(100ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(log.lines().empty());
}

// Somebody else's write between two insertions is what the user has now: it is what comes back.
TEST_F(TextInjectorTest, AnExternalWriteBetweenTwoInsertionsIsWhatComesBack) {
  injector->inject("first");
  main->advance(50ms);
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "copied meanwhile"}});
  injector->inject("second");
  main->advance(300ms);
  EXPECT_EQ(pasteboard->string(), "copied meanwhile");
}

TEST_F(TextInjectorTest, KeystrokesCarryExactlyTheCommandFlagAtTheHidTap) {
  injector->inject("x");
  ASSERT_EQ(poster->posts().size(), 2u);
  for (const auto &post : poster->posts()) {
    EXPECT_EQ(post.keystroke.flags, platform::EventFlags::maskCommand);
    EXPECT_EQ(post.keystroke.sourceState, platform::EventSourceState::hidSystemState);
    EXPECT_EQ(post.location, platform::EventTapLocation::hidEventTap);
  }
}

TEST_F(TextInjectorTest, AnImageOnlyPasteboardGetsItsImageBack) {
  pasteboard->externalWrite({{"image/png", "pixels"}});
  injector->inject("text");
  main->advance(150ms);
  EXPECT_EQ(pasteboard->contents(), (platform::PasteboardContents{{"image/png", "pixels"}}));
}

TEST_F(TextInjectorTest, AnEmptyPasteboardStaysEmpty) {
  pasteboard->clearContents();
  injector->inject("text");
  main->advance(150ms);
  EXPECT_TRUE(pasteboard->contents().empty());
}

TEST_F(TextInjectorTest, AnExternalWriteWithin150MillisecondsIsKept) {
  injector->inject("hello");
  main->advance(100ms);
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "theirs"}});
  main->advance(50ms);
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Pasteboard changed during "
                                                   "paste \xE2\x80\x94 leaving as-is"}));
}

TEST_F(TextInjectorTest, EmptyTextSucceedsWithoutTouchingAnything) {
  const auto count = pasteboard->changeCount();
  EXPECT_EQ(injector->inject(""), Result::injected);
  EXPECT_EQ(pasteboard->changeCount(), count);
  EXPECT_TRUE(poster->posts().empty());
  EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(TextInjectorTest, WithoutPermissionNothingIsTouched) {
  poster->setCanPostEvents(false);
  const auto count = pasteboard->changeCount();
  EXPECT_EQ(injector->inject("hello"), Result::notPermitted);
  EXPECT_EQ(pasteboard->changeCount(), count);
  EXPECT_TRUE(poster->posts().empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[TextInjector] PostEvent not granted \xE2\x80\x94 skipping injection"}));
  // Accessibility trust alone is enough.
  accessibility->setTrusted(true);
  EXPECT_EQ(injector->inject("hello"), Result::injected);
}

TEST_F(TextInjectorTest, AFailedPasteboardWriteReportsFailureAndGivesTheContentsBack) {
  pasteboard->failWritesFrom(pasteboard->writeAttemptCount());
  EXPECT_EQ(injector->inject("hello"), Result::failed);
  EXPECT_TRUE(poster->posts().empty());
  EXPECT_EQ(log.lines().size(), 1u);
  // Nothing was posted, so no restore is pending.
  EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(TextInjectorTest, AFailedWriteGivesTheContentsBackWhenThePasteboardRecovers) {
  // Only the first write (our text) fails; the user's items are written back at once.
  struct OnceFailing final : platform::Pasteboard {
    std::shared_ptr<platform::InMemoryPasteboard> inner;
    bool failed = false;
    std::int64_t changeCount() const override { return inner->changeCount(); }
    std::int64_t clearContents() override { return inner->clearContents(); }
    bool setData(const std::string &type, const std::string &data) override {
      if (!failed) {
        failed = true;
        return false;
      }
      return inner->setData(type, data);
    }
    std::optional<std::string> data(const std::string &type) const override {
      return inner->data(type);
    }
    platform::PasteboardContents contents() const override { return inner->contents(); }
  };
  auto once = std::make_shared<OnceFailing>();
  once->inner = pasteboard;
  auto local = TextInjector::make(poster, once, accessibility, main, log.sink());
  EXPECT_EQ(local->inject("hello"), Result::failed);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(poster->posts().empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Could not write the "
                                                   "pasteboard \xE2\x80\x94 skipping injection"}));
}

TEST_F(TextInjectorTest, AFailedKeystrokeReportsFailureAndGivesThePasteboardBackAtOnce) {
  poster->failPostsFrom(0);
  EXPECT_EQ(injector->inject("hello"), Result::failed);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_EQ(main->pendingCount(), 0u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Could not post the paste keystroke"}));
}

TEST_F(TextInjectorTest, AFailedKeyUpReportsFailureButRestoresOnlyAfterTheDelay) {
  poster->failPostsFrom(1);
  EXPECT_EQ(injector->inject("hello"), Result::failed);
  EXPECT_EQ(pasteboard->string(), "hello") << "the application may still paste";
  main->advance(150ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

TEST_F(TextInjectorTest, TheRestoreRunsEvenWhenTheInjectorIsGone) {
  injector->inject("hello");
  injector.reset();
  main->advance(150ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

// On a desktop that tells when the program pasted into reads the clipboard, the user's contents
// come back only once it has, however late; a program that never reads it leaves the text on
// the clipboard for the user, who is told, and their contents come back once the text has been
// pasted by hand.
class TakeTest : public TextInjectorTest {
protected:
  void SetUp() override {
    TextInjectorTest::SetUp();
    pasteboard->tellTakes();
    ASSERT_EQ(injector->inject("hello", [this](bool taken) { reports.push_back(taken); }),
              Result::injected);
  }
  std::vector<bool> reports;
};

TEST_F(TakeTest, AProgramThatTakesThePasteLateGetsItAndTheUsersContentsComeBackAfter) {
  main->advance(TextInjector::kRestoreDelay);
  EXPECT_EQ(pasteboard->string(), "hello") << "given back before the program took the paste";
  pasteboard->take(/*byProgramPastedInto=*/false); // a clipboard manager reading every change
  main->advance(1s);
  EXPECT_EQ(pasteboard->string(), "hello");
  EXPECT_TRUE(reports.empty());
  pasteboard->take();
  main->advance(TextInjector::kTakePoll);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TakeTest, APasteNobodyTakesStaysOnTheClipboardUntilTheUserPastesItByHand) {
  pasteboard->take(/*byProgramPastedInto=*/false); // read by a clipboard manager: no paste
  main->advance(TextInjector::kTakeLimit - 1ms);
  EXPECT_TRUE(reports.empty());
  main->advance(1ms + TextInjector::kTakePoll);
  EXPECT_EQ(reports, std::vector<bool>{false});
  main->advance(10min);
  EXPECT_EQ(pasteboard->string(), "hello") << "the text left for the user is gone";
  pasteboard->take(/*byProgramPastedInto=*/false); // pasted by hand, into any program
  main->advance(TextInjector::kUntakenPoll);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_EQ(reports, std::vector<bool>{false}) << "told once";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TakeTest, WhatTheUserCopiesOverTheTextLeftForThemStays) {
  main->advance(TextInjector::kTakeLimit + TextInjector::kTakePoll);
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "copied since"}});
  main->advance(1min);
  EXPECT_EQ(pasteboard->string(), "copied since");
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_TRUE(log.lines().empty());
}

// An injection reported failed is said so already: its text is not left on the clipboard, and
// nothing more is told of it.
TEST_F(TextInjectorTest, AnInjectionWhoseKeyUpFailedIsNeverLeftOnTheClipboard) {
  pasteboard->tellTakes();
  poster->failPostsFrom(1);
  std::vector<bool> reports;
  EXPECT_EQ(injector->inject("hello", [&](bool taken) { reports.push_back(taken); }),
            Result::failed);
  main->advance(TextInjector::kTakeLimit + TextInjector::kTakePoll);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(reports.empty());
}

// A replacement has its panel and its text still: a paste of it nobody took does not keep the
// user's clipboard beyond the limit.
TEST_F(TextInjectorTest, WithNobodyToTellTheUsersContentsComeBackAtTheLimit) {
  pasteboard->tellTakes();
  injector->inject("hello");
  main->advance(TextInjector::kTakeLimit - TextInjector::kTakePoll);
  EXPECT_EQ(pasteboard->string(), "hello");
  main->advance(2 * TextInjector::kTakePoll);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

// Accessibility replacement: a trusted process with a focused text field.
class ReplaceTest : public TextInjectorTest {
protected:
  void SetUp() override {
    TextInjectorTest::SetUp();
    accessibility->setTrusted(true);
    accessibility->setFocusedElement(field);
  }
  std::shared_ptr<platform::InMemoryTextField> field =
      std::make_shared<platform::InMemoryTextField>();
};

struct CaretRow {
  const char *name;
  std::u16string value;
  std::int64_t caret;
  std::string oldText;
  std::optional<platform::AccessibilityRange> selected; // absent: the undo route
};

class CaretTable : public ReplaceTest, public ::testing::WithParamInterface<CaretRow> {};

TEST_P(CaretTable, SelectsTheOldTextInUtf16Units) {
  const auto &row = GetParam();
  field->setValue(row.value, row.caret);
  EXPECT_TRUE(injector->replaceLastInjection(row.oldText, "new"));
  if (row.selected) {
    ASSERT_EQ(field->selectionsSet().size(), 1u);
    EXPECT_EQ(field->selectionsSet()[0], *row.selected);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
    EXPECT_EQ(pasteboard->string(), "new");
    EXPECT_EQ(keys(poster->posts()),
              (std::vector<std::pair<std::uint16_t, bool>>{{9, true}, {9, false}}));
  } else {
    EXPECT_TRUE(field->selectionsSet().empty());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[TextInjector] Replaced via undo + re-inject"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Carets, CaretTable,
    ::testing::Values(
        // Caret right after the old text.
        CaretRow{"caretAfter", u"hello", 5, "hello", platform::AccessibilityRange{0, 5}},
        // Caret before the end of the old text: found by searching the value instead.
        CaretRow{"caretInside", u"hello", 3, "hello", platform::AccessibilityRange{0, 5}},
        // An emoji is two UTF-16 units: "hi 👋" is 5 units long (4 scalars).
        CaretRow{"emojiAtTheEnd", u"say hi \U0001F44B", 8, "hi \U0001F44B",
                 platform::AccessibilityRange{4, 5}},
        CaretRow{"emojiAtTheStart", u"\U0001F600\U0001F600 ok", 7, "\U0001F600 ok",
                 platform::AccessibilityRange{2, 5}},
        // The caret moved on: the text before it is not the inserted text, so the later
        // occurrence found by searching backwards is selected, not the wrong five units.
        CaretRow{"caretMovedOn", u"hello world abcde", 17, "hello",
                 platform::AccessibilityRange{0, 5}},
        CaretRow{"laterOccurrence", u"hello, and hello again", 22, "hello",
                 platform::AccessibilityRange{11, 5}},
        // Not in the field at all.
        CaretRow{"notInTheField", u"something else", 14, "hello", std::nullopt}),
    mqtest::ByName());

TEST_F(ReplaceTest, ASelectionIsNotACaret) {
  field->setValue(u"hello", 0);
  field->setSelection({0, 5});
  field->setExposesValue(false);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  EXPECT_TRUE(field->selectionsSet().empty());
}

TEST_F(ReplaceTest, CaretRouteNeedsTheValueToCheckTheText) {
  field->setValue(u"hello", 5);
  field->setExposesValue(false);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  EXPECT_TRUE(field->selectionsSet().empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Replaced via undo + re-inject"}));
}

TEST_F(ReplaceTest, ReplacementPasteLeavesAChangedPasteboardSilently) {
  field->setValue(u"hello", 5);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "theirs"}});
  main->advance(150ms);
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
}

TEST_F(ReplaceTest, UndoRouteUndoesAt100MillisecondsAndPastesAt250) {
  accessibility->setTrusted(false);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  EXPECT_TRUE(poster->posts().empty());
  main->advance(99ms);
  EXPECT_TRUE(poster->posts().empty());
  main->advance(1ms);
  EXPECT_EQ(keys(poster->posts()),
            (std::vector<std::pair<std::uint16_t, bool>>{{6, true}, {6, false}}));
  main->advance(149ms);
  EXPECT_EQ(poster->posts().size(), 2u);
  main->advance(1ms);
  EXPECT_EQ(keys(poster->posts()), (std::vector<std::pair<std::uint16_t, bool>>{
                                       {6, true}, {6, false}, {9, true}, {9, false}}));
  EXPECT_EQ(pasteboard->string(), "new");
  main->advance(150ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

TEST_F(ReplaceTest, UndoRouteDoesNothingOnceTheInjectorIsGone) {
  accessibility->setTrusted(false);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  injector.reset();
  main->advance(1s);
  EXPECT_TRUE(poster->posts().empty());
}

TEST_F(ReplaceTest, RefusedSetFallsThroughToUndo) {
  field->setValue(u"hello", 5);
  field->setRefusesSets(true);
  EXPECT_TRUE(injector->replaceLastInjection("hello", "new"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Replaced via undo + re-inject"}));
}

// Undo and paste again in an application whose undo does not take the paste back would leave
// the dictation and its replacement side by side: Apply is refused and nothing is touched.
TEST_F(ReplaceTest, WithOnlyTheUndoRouteLeftAndNoKnownUndoItIsRefused) {
  poster->setFocusedApplicationUndoes(false);
  EXPECT_FALSE(injector->replaceLastInjection("teh", "the"));
  main->advance(1s);
  EXPECT_TRUE(poster->posts().empty());
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

TEST_F(ReplaceTest, RefusedWhenATextIsEmptyOrPostingIsNotAllowed) {
  EXPECT_FALSE(injector->replaceLastInjection("", "new"));
  EXPECT_FALSE(injector->replaceLastInjection("old", ""));
  poster->setCanPostEvents(false);
  accessibility->setTrusted(false);
  EXPECT_FALSE(injector->replaceLastInjection("old", "new"));
  EXPECT_TRUE(poster->posts().empty());
}

// The paste into the selection made through accessibility says so, for the platform to leave
// that selection alone; the paste of the undo route goes in at a caret like a dictation.
TEST_F(ReplaceTest, OnlyThePasteIntoTheSelectionSaysItReplacesOne) {
  field->setValue(u"hello", 5);
  ASSERT_TRUE(injector->replaceLastInjection("hello", "new"));
  ASSERT_EQ(poster->posts().size(), 2u);
  for (const auto &post : poster->posts()) {
    EXPECT_TRUE(post.keystroke.replacesSelection);
  }
  accessibility->setTrusted(false);
  main->advance(1s);
  ASSERT_TRUE(injector->replaceLastInjection("new", "newer"));
  main->advance(1s);
  ASSERT_EQ(poster->posts().size(), 6u);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_FALSE(poster->posts()[i].keystroke.replacesSelection) << i;
  }
}

// The click on Apply took the focus away from the application: nothing is selected or posted
// until it has the focus back, and a focus that never comes back within the bound is logged
// instead of a replacement.
struct FocusRow {
  const char *name;
  std::optional<std::chrono::milliseconds> focusBack; // absent: never
  bool replaced;
};

class FocusTable : public ReplaceTest, public ::testing::WithParamInterface<FocusRow> {};

TEST_P(FocusTable, TheReplacementWaitsForTheApplicationsFocus) {
  const FocusRow &row = GetParam();
  field->setValue(u"dictated words", 14);
  bool focused = false;
  if (row.focusBack) {
    main->after(*row.focusBack, [&] { focused = true; });
  }
  poster->setObserver([&](const auto &) { EXPECT_TRUE(focused) << "posted without the focus"; });
  ASSERT_TRUE(
      injector->replaceLastInjection("dictated words", "Dictated words.", [&] { return focused; }));
  while (main->now().time_since_epoch() < 2s) {
    EXPECT_TRUE(focused || field->selectionsSet().empty()) << "selected without the focus";
    main->advance(TextInjector::kFocusPoll);
  }
  if (row.replaced) {
    EXPECT_EQ(field->selectionsSet(), (std::vector<platform::AccessibilityRange>{{0, 14}}));
    EXPECT_EQ(keys(poster->posts()),
              (std::vector<std::pair<std::uint16_t, bool>>{{9, true}, {9, false}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
  } else {
    EXPECT_TRUE(field->selectionsSet().empty());
    EXPECT_TRUE(poster->posts().empty());
    EXPECT_EQ(pasteboard->contents(), kUserContents);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] The application did not take "
                                                     "the focus back \xE2\x80\x94 nothing "
                                                     "replaced"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Focus, FocusTable,
                         ::testing::Values(FocusRow{"BackAfter180ms", 180ms, true},
                                           FocusRow{"BackJustInTime", 990ms, true},
                                           FocusRow{"BackTooLate", 1010ms, false},
                                           FocusRow{"NeverBack", std::nullopt, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplaceTest, AFailedReplacementPasteIsReported) {
  field->setValue(u"hello", 5);
  poster->failPostsFrom(0);
  EXPECT_FALSE(injector->replaceLastInjection("hello", "new"));
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

} // namespace
} // namespace murmurquill
