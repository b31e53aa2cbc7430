#include "app/services/TextInjector.hpp"

#include "DeduveCore/Text/Utf8.hpp"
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

// A clipboard whose owner did not answer before the paste is unknown, not empty: writing
// "nothing" back would empty it for good, so the dictation stays on it and the log says so; also
// when a second take comes before the restore, and when the program takes the paste late.
struct UnreadableRow {
  const char *name;
  bool secondTake; // another take before the first one's restore
  bool takenLate;  // on a desktop that tells takes, taken halfway to the limit
};

class UnreadableTable : public TextInjectorTest,
                        public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(UnreadableTable, AClipboardThatCouldNotBeReadIsNeverWrittenBackEmpty) {
  const UnreadableRow &row = GetParam();
  pasteboard->setUnreadable(true);
  if (row.takenLate) {
    pasteboard->tellTakes();
  }
  ASSERT_EQ(injector->inject("hello"), Result::injected);
  std::string last = "hello";
  if (row.secondTake) {
    pasteboard->setUnreadable(false); // it holds the first dictation, not the user's contents
    main->advance(100ms);
    ASSERT_EQ(injector->inject("again"), Result::injected);
    last = "again";
  }
  if (row.takenLate) {
    main->advance(TextInjector::kTakeLimit / 2);
    pasteboard->take();
  }
  main->advance(TextInjector::kTakeLimit + TextInjector::kTakePoll);
  pasteboard->setUnreadable(false);
  EXPECT_EQ(pasteboard->contents(),
            (platform::PasteboardContents{{platform::Pasteboard::plainTextType, last}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] The clipboard could not be "
                                                   "read \xE2\x80\x94 the dictation stays on it"}));
}

INSTANTIATE_TEST_SUITE_P(Unreadable, UnreadableTable,
                         ::testing::Values(UnreadableRow{"OneTake", false, false},
                                           UnreadableRow{"TwoTakesInQuickSuccession", true, false},
                                           UnreadableRow{"TakenLate", false, true}),
                         mqtest::ByName{});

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

// The poster held the chord back for a key the user holds: nothing was posted, the user's
// contents are back at once, and no failure is said, as the paste will be tried again.
TEST_F(TextInjectorTest, AChordHeldBackForTheUsersKeyPostsNothingAndSaysNoFailure) {
  pasteboard->tellTakes();
  poster->setUserHoldsModifiers(true);
  std::vector<bool> reports;
  EXPECT_EQ(injector->inject("hello", [&](bool taken) { reports.push_back(taken); }),
            Result::keysHeld);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(poster->posts().empty());
  main->advance(1min);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(injector->inject("hello"), Result::injected)
      << "a paste whose take nobody hears of (the undo road's) is not posted again later";
  main->advance(TextInjector::kRestoreDelay);
  poster->setUserHoldsModifiers(false);
  EXPECT_EQ(injector->inject("hello", [&](bool taken) { reports.push_back(taken); }),
            Result::injected);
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

// Accessibility replacement: a trusted process with a focused text field, whose program takes
// each paste at its caret (unless told to ignore the replacement's).
class ReplaceTest : public TextInjectorTest {
protected:
  using Replaced = TextInjector::ReplaceResult;

  void SetUp() override {
    TextInjectorTest::SetUp();
    accessibility->setTrusted(true);
    accessibility->setFocusedElement(field);
    poster->setObserver([this](const platform::InMemoryKeystrokePoster::Post &post) {
      if (post.keystroke.keyDown && post.keystroke.keyCode == TextInjector::kKeyCodeV &&
          !(post.keystroke.replacesSelection && ignoresReplacement)) {
        field->insertText(deduve::toUtf16(pasteboard->string().value_or("")));
      }
    });
  }

  // A dictation pasted at the caret, and its clipboard given back.
  void dictate(const std::string &text) {
    ASSERT_EQ(injector->inject(text), Result::injected);
    main->advance(TextInjector::kRestoreDelay);
  }

  // The replacement's end, the main executor run (bounded) until it came.
  std::optional<Replaced> replace(const std::string &oldText, const std::string &newText,
                                  TextInjector::FocusProbe targetHasFocus = {}) {
    auto result = std::make_shared<std::optional<Replaced>>();
    injector->replaceLastInjection(oldText, newText, std::move(targetHasFocus),
                                   [result](Replaced replaced) {
                                     EXPECT_FALSE(*result) << "ended twice";
                                     *result = replaced;
                                   });
    for (int step = 0; !*result && step < 1000; ++step) {
      main->advance(TextInjector::kFocusPoll);
    }
    return *result;
  }

  // A key the user typed, as the event tap reports it, after the paste's own keys came back.
  void userKey() {
    main->advance(TextInjector::kOwnKeysEcho);
    injector->noteUserInput({platform::EventType::keyDown, 17, 0});
  }

  std::shared_ptr<platform::InMemoryTextField> field =
      std::make_shared<platform::InMemoryTextField>();
  bool ignoresReplacement = false;
};

// What the user did between the dictation and Apply, in the field as accessibility reads it.
struct PlaceRow {
  const char *name;
  std::u16string before;                  // the field before the dictation
  platform::AccessibilityRange selection; // the caret or selection the dictation replaced
  std::string dictation;
  std::function<void(platform::InMemoryTextField &)> edit; // the user's, after the paste
  std::optional<platform::AccessibilityRange> selected;    // absent: refused, text changed
  std::u16string after;                                    // the field at the end
};

class PlaceTable : public ReplaceTest, public ::testing::WithParamInterface<PlaceRow> {};

// The dictation is replaced exactly where it was pasted, in UTF-16 units, or not at all: never
// an older copy elsewhere in the field, never the user's own words.
TEST_P(PlaceTable, ReplacesOnlyWhereTheDictationWasPasted) {
  const PlaceRow &row = GetParam();
  field->setValue(row.before, 0);
  field->setSelection(row.selection);
  dictate(row.dictation);
  // Edits the event tap did not see (an input method's, say): the field tells.
  if (row.edit) {
    row.edit(*field);
  }
  const std::size_t posts = poster->posts().size();
  const auto result = replace(row.dictation, "NEW");
  EXPECT_EQ(field->value(), row.after);
  if (row.selected) {
    EXPECT_EQ(result, Replaced::replaced);
    EXPECT_EQ(field->selectionsSet(), (std::vector<platform::AccessibilityRange>{*row.selected}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
  } else {
    EXPECT_EQ(result, Replaced::textChanged);
    EXPECT_TRUE(field->selectionsSet().empty());
    main->advance(1s);
    EXPECT_EQ(poster->posts().size(), posts) << "nothing undone, nothing pasted";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] The text was changed since "
                                                     "the dictation \xE2\x80\x94 nothing "
                                                     "replaced"}));
  }
}

// The user's edit of the last word: four characters taken back and "tea" typed.
void editLastWord(platform::InMemoryTextField &field) {
  const std::u16string value = field.value();
  field.setValue(value.substr(0, value.size() - 4) + u"tea", 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlaceTable,
    ::testing::Values(
        PlaceRow{"atTheEnd", u"my note: ", {9, 0}, "hello", {}, {{9, 5}}, u"my note: NEW"},
        PlaceRow{"inTheMiddle", u"ab", {1, 0}, "hello", {}, {{1, 5}}, u"aNEWb"},
        PlaceRow{"overASelection", u"one two three", {4, 3}, "hi", {}, {{4, 2}}, u"one NEW three"},
        // An emoji is two UTF-16 units.
        PlaceRow{"afterAnEmoji",
                 u"\U0001F600 ",
                 {3, 0},
                 "hi \U0001F44B",
                 {},
                 {{3, 5}},
                 u"\U0001F600 NEW"},
        // Typing after the dictation, or moving the caret, leaves it where it was pasted.
        PlaceRow{"typedAfterIt",
                 u"",
                 {0, 0},
                 "hello",
                 [](platform::InMemoryTextField &f) { f.insertText(u" more"); },
                 {{0, 5}},
                 u"NEW more"},
        PlaceRow{"caretMovedAway",
                 u"x",
                 {0, 0},
                 "hello",
                 [](platform::InMemoryTextField &f) {
                   f.setSelection({6, 0});
                 },
                 {{0, 5}},
                 u"NEWx"},
        // An identical, older copy after the place of the dictation is the user's.
        PlaceRow{"anOlderCopyBelow", u" hello", {0, 0}, "hello", {}, {{0, 5}}, u"NEW hello"},
        // The user corrected the last word: the dictation is not there any more, and the
        // identical older copy above is not it either.
        PlaceRow{"editedAfterThePaste",
                 u"my note: ",
                 {9, 0},
                 "black coffee",
                 editLastWord,
                 std::nullopt,
                 u"my note: black cotea"},
        PlaceRow{"editedWithAnOlderCopyAbove",
                 u"black coffee\n",
                 {13, 0},
                 "black coffee",
                 editLastWord,
                 std::nullopt,
                 u"black coffee\nblack cotea"},
        // Text typed before the dictation moved it: where it now is, is a guess.
        PlaceRow{"typedBeforeIt",
                 u"",
                 {0, 0},
                 "hello",
                 [](platform::InMemoryTextField &f) { f.setValue(u"ah " + f.value(), 3); },
                 std::nullopt,
                 u"ah hello"},
        PlaceRow{"deleted",
                 u"",
                 {0, 0},
                 "hello",
                 [](platform::InMemoryTextField &f) { f.setValue(u"", 0); },
                 std::nullopt,
                 u""}),
    mqtest::ByName());

// A program that ignores the paste over the selected dictation: the field is read back, and
// after the bound the replacement ends as not taken, with the dictation still in the field.
TEST_F(ReplaceTest, AProgramThatIgnoresTheReplacementIsNotReportedReplaced) {
  field->setValue(u"note: ", 6);
  dictate("hello");
  ignoresReplacement = true;
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "Hello.", {}, [&](Replaced r) { result = r; });
  main->advance(TextInjector::kReadBackWait - 1ms);
  EXPECT_FALSE(result) << "ended before the bound";
  EXPECT_TRUE(log.lines().empty());
  main->advance(TextInjector::kReadBackPoll);
  EXPECT_EQ(result, Replaced::notTaken);
  EXPECT_EQ(field->value(), u"note: hello");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] The application did not take "
                                                   "the new text \xE2\x80\x94 nothing replaced"}));
  // The dictation is still where it was pasted: another Apply may try again.
  ignoresReplacement = false;
  EXPECT_EQ(replace("hello", "Hello."), Replaced::replaced);
  EXPECT_EQ(field->value(), u"note: Hello.");
}

// The field read back at the bound tells the end only when it answers with its text as before
// the paste: the program did not take it. A program that stopped answering (busy, or stopped
// right after the paste) or a field that shows yet another text leaves the end unknown, and it
// is said so: a "not taken" would have the user put the text in a second time.
using Replaced = TextInjector::ReplaceResult;

struct ReadBackRow {
  const char *name;
  bool takesThePaste;
  std::function<void(platform::InMemoryTextField &)> after; // right after the paste
  Replaced end;
  std::string logged;
};

class ReadBackTable : public ReplaceTest, public ::testing::WithParamInterface<ReadBackRow> {};

TEST_P(ReadBackTable, OnlyAFieldReadUnchangedAtTheBoundSaysNotTaken) {
  const ReadBackRow &row = GetParam();
  field->setValue(u"note: ", 6);
  dictate("hello");
  ignoresReplacement = !row.takesThePaste;
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "Hello.", {}, [&](Replaced r) { result = r; });
  if (row.after) {
    row.after(*field);
  }
  main->advance(TextInjector::kReadBackWait - 1ms);
  EXPECT_FALSE(result) << "ended before the bound";
  main->advance(TextInjector::kReadBackPoll);
  EXPECT_EQ(result, row.end);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{row.logged}));
}

constexpr const char *kNotTakenLine =
    "[TextInjector] The application did not take the new text \xE2\x80\x94 nothing replaced";
constexpr const char *kUnknownLine = "[TextInjector] The application did not show the new text in "
                                     "time \xE2\x80\x94 outcome unknown";

INSTANTIATE_TEST_SUITE_P(
    Ends, ReadBackTable,
    ::testing::Values(ReadBackRow{"answersUnchanged", false, {}, Replaced::notTaken, kNotTakenLine},
                      ReadBackRow{"stopsAnsweringAfterTakingIt", true,
                                  [](platform::InMemoryTextField &f) { f.setExposesValue(false); },
                                  Replaced::unknown, kUnknownLine},
                      ReadBackRow{"stopsAnsweringBeforeTakingIt", false,
                                  [](platform::InMemoryTextField &f) { f.setExposesValue(false); },
                                  Replaced::unknown, kUnknownLine},
                      ReadBackRow{"showsAnotherText", true,
                                  [](platform::InMemoryTextField &f) { f.insertText(u" more"); },
                                  Replaced::unknown, kUnknownLine}),
    mqtest::ByName());

// A program stopped right after the paste key asks for the text only once it runs again, after
// the read-back gave up: it finds the new text, not the user's clipboard, and the user's
// clipboard comes back once it has taken it.
TEST_F(ReplaceTest, ANewTextAskedForAfterTheReadBackIsStillTheNewText) {
  dictate("hello");
  pasteboard->tellTakes();
  ignoresReplacement = true;
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "Hello.", {}, [&](Replaced r) { result = r; });
  field->setExposesValue(false);
  main->advance(TextInjector::kReadBackWait + TextInjector::kReadBackPoll);
  EXPECT_EQ(result, Replaced::unknown);
  main->advance(TextInjector::kTakeLimit);
  EXPECT_EQ(pasteboard->string(), "Hello.");
  pasteboard->take();
  main->advance(TextInjector::kUntakenPoll);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

// A busy program takes the paste late, within the bound: the replacement ends once it shows.
TEST_F(ReplaceTest, AReplacementTakenLateEndsWhenTheFieldShowsIt) {
  dictate("hello");
  ignoresReplacement = true;
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "Hello.", {}, [&](Replaced r) { result = r; });
  main->advance(1500ms);
  EXPECT_FALSE(result);
  field->insertText(u"Hello.");
  main->advance(TextInjector::kReadBackPoll);
  EXPECT_EQ(result, Replaced::replaced);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
}

// Where nothing can be read, undo takes back the program's last edit and the new text goes in
// at the caret: only right after the paste are both the dictation's. A key typed or a click
// other than the one on Apply since then refuses; so does a tap that was off for a while. The
// paste's own keys, reported by the tap just after it, are not the user's. Nor are the keys and
// clicks the app's own windows received (the refine panel's editor and buttons): the tap and
// the window report the same press with the same server time, in either order.
struct InputRow {
  const char *name;
  std::vector<platform::KeyEvent> inputs;
  bool rightAfterThePaste; // reported within the paste's own echo, else after it
  bool undone;
  std::vector<platform::KeyEvent> own = {}; // what the app's own windows received
  bool ownFirst = false;                    // the windows report before the tap, else after it
};

class InputTable : public ReplaceTest, public ::testing::WithParamInterface<InputRow> {};

TEST_P(InputTable, UndoOnlyWhenNothingHappenedSinceThePaste) {
  field->setExposesValue(false);
  dictate("hello");
  if (!GetParam().rightAfterThePaste) {
    main->advance(TextInjector::kOwnKeysEcho);
  }
  const auto own = [&] {
    for (const platform::KeyEvent &input : GetParam().own) {
      injector->noteOwnWindowInput(input);
    }
  };
  if (GetParam().ownFirst) {
    own();
  }
  for (const platform::KeyEvent &input : GetParam().inputs) {
    injector->noteUserInput(input);
  }
  if (!GetParam().ownFirst) {
    own();
  }
  const std::size_t posts = poster->posts().size();
  const auto result = replace("hello", "Hello.");
  main->advance(1s);
  if (GetParam().undone) {
    EXPECT_EQ(result, Replaced::replaced);
    EXPECT_EQ(
        keys({poster->posts().begin() + static_cast<std::ptrdiff_t>(posts), poster->posts().end()}),
        (std::vector<std::pair<std::uint16_t, bool>>{
            {6, true}, {6, false}, {9, true}, {9, false}}));
  } else {
    EXPECT_EQ(result, Replaced::textChanged);
    EXPECT_EQ(poster->posts().size(), posts);
  }
}

constexpr platform::KeyEvent kClick{platform::EventType::leftMouseDown, 0, 0};
// Presses with the display server's times, as the X desktop reports them.
constexpr platform::KeyEvent clickAt(std::uint32_t time) {
  return {platform::EventType::leftMouseDown, 0, 0, time};
}
constexpr platform::KeyEvent keyAt(std::uint32_t time, std::int64_t keyCode = 17) {
  return {platform::EventType::keyDown, keyCode, 0, time};
}
// The panel's editor clicked and typed into, then its Apply clicked; the windows tell no key
// code.
const std::vector<platform::KeyEvent> kPanelTapped{clickAt(500), keyAt(510), keyAt(520, 51),
                                                   clickAt(600)};
const std::vector<platform::KeyEvent> kPanelOwn{clickAt(500), keyAt(510, 0), keyAt(520, 0),
                                                clickAt(600)};

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputTable,
    ::testing::Values(
        InputRow{"nothing", {}, false, true}, InputRow{"theClickOnApply", {kClick}, false, true},
        InputRow{"thePastesOwnKeys",
                 {{platform::EventType::keyDown, 9, platform::EventFlags::maskControl}},
                 true,
                 true},
        InputRow{"aKeyTyped", {{platform::EventType::keyDown, 17, 0}}, false, false},
        InputRow{"anArrowKey", {{platform::EventType::keyDown, 123, 0}}, false, false},
        InputRow{"aClickBeforeApply", {kClick, kClick}, false, false},
        InputRow{"aMiddleClickPaste",
                 {{platform::EventType::otherMouseDown, 0, 0}, kClick},
                 false,
                 false},
        InputRow{"theTapWasOff", {{platform::EventType::tapDisabledByTimeout, 0, 0}}, true, false},
        InputRow{"thePanelClickedAndTypedInto", kPanelTapped, false, true, kPanelOwn},
        InputRow{"thePanelReportedBeforeTheTap", kPanelTapped, false, true, kPanelOwn, true},
        // With the times known, the click on Apply is paired too: none is left over for a
        // click in the program.
        InputRow{"aClickInTheProgramThenApply",
                 {clickAt(400), clickAt(600)},
                 false,
                 false,
                 {clickAt(600)}},
        InputRow{"aKeyInTheProgramWhileThePanelWasClicked",
                 {clickAt(500), keyAt(505)},
                 false,
                 false,
                 {clickAt(500)}},
        // A click in the panel is no key in the program at the same moment.
        InputRow{"aKeyAtTheTimeOfAPanelClick", {keyAt(500)}, false, false, {clickAt(500)}}),
    mqtest::ByName());

// Undo takes back the last paste of a dictation; a replacement of text that is not the last one
// pasted has nothing to stand on.
TEST_F(ReplaceTest, UndoIsNotTriedForAnOlderDictation) {
  field->setExposesValue(false);
  dictate("first");
  dictate("second");
  const std::size_t posts = poster->posts().size();
  EXPECT_EQ(replace("first", "First."), Replaced::textChanged);
  EXPECT_EQ(poster->posts().size(), posts);
}

TEST_F(ReplaceTest, ASelectionIsNotACaret) {
  field->setValue(u"hello", 0);
  field->setSelection({0, 5});
  field->setExposesValue(false);
  EXPECT_EQ(replace("hello", "new"), Replaced::textChanged);
  EXPECT_TRUE(field->selectionsSet().empty());
}

// Where the caret could not be read before the paste, the dictation is the text just before the
// caret only while the user has done nothing since.
TEST_F(ReplaceTest, WithoutThePlaceOfThePasteTheCaretTellsOnlyUntilTheUserActs) {
  for (const bool typed : {false, true}) {
    field->setValue(u"hello world", 11);
    accessibility->setTrusted(false);
    dictate(" again");
    accessibility->setTrusted(true);
    if (typed) {
      userKey();
    }
    EXPECT_EQ(replace(" again", " AGAIN"), typed ? Replaced::textChanged : Replaced::replaced);
    EXPECT_EQ(field->value(), typed ? u"hello world again" : u"hello world AGAIN");
  }
}

TEST_F(ReplaceTest, WithoutTheValueOnlyUndoIsLeft) {
  field->setValue(u"", 0);
  dictate("hello");
  field->setExposesValue(false);
  EXPECT_EQ(replace("hello", "new"), Replaced::replaced);
  EXPECT_TRUE(field->selectionsSet().empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Replaced via undo + re-inject"}));
}

TEST_F(ReplaceTest, ReplacementPasteLeavesAChangedPasteboardSilently) {
  dictate("hello");
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "new", {}, [&](Replaced r) { result = r; });
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "theirs"}});
  main->advance(TextInjector::kReadBackWait);
  EXPECT_EQ(result, Replaced::replaced);
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
}

TEST_F(ReplaceTest, UndoRouteUndoesAt100MillisecondsAndPastesAt250) {
  accessibility->setTrusted(false);
  dictate("hello");
  poster->setObserver({});
  const std::size_t posts = poster->posts().size();
  const auto after = [&] {
    return keys(
        {poster->posts().begin() + static_cast<std::ptrdiff_t>(posts), poster->posts().end()});
  };
  std::optional<Replaced> result;
  injector->replaceLastInjection("hello", "new", {}, [&](Replaced r) { result = r; });
  EXPECT_FALSE(result) << "reported before the undo went out";
  EXPECT_TRUE(after().empty());
  main->advance(99ms);
  EXPECT_TRUE(after().empty());
  main->advance(1ms);
  EXPECT_EQ(after(), (std::vector<std::pair<std::uint16_t, bool>>{{6, true}, {6, false}}));
  main->advance(149ms);
  EXPECT_EQ(after().size(), 2u);
  EXPECT_FALSE(result) << "reported before the new paste went out";
  EXPECT_TRUE(log.lines().empty());
  main->advance(1ms);
  EXPECT_EQ(after(), (std::vector<std::pair<std::uint16_t, bool>>{
                         {6, true}, {6, false}, {9, true}, {9, false}}));
  EXPECT_EQ(pasteboard->string(), "new");
  // A pasteboard that cannot tell takes counts the paste taken as the keys go out.
  EXPECT_EQ(result, Replaced::replaced);
  main->advance(150ms);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

// The undo route reports how its new paste ended, once that is seen: taken by the program (at
// once or late), not taken within the limit (unknown: the program may take it yet, so the text
// stays on the clipboard for it), or not pasted at all after an undo that did not go out.
struct UndoEndRow {
  const char *name;
  std::optional<std::chrono::milliseconds> takenAfterPaste; // absent: never
  std::size_t failPostsFrom;                                // posts after the dictation's
  std::optional<Replaced> endAtTheLimit;                    // 250 ms + kTakeLimit after Apply
  std::vector<std::string> log;
  std::size_t posted; // keys posted for the replacement
};

class UndoEndTable : public ReplaceTest, public ::testing::WithParamInterface<UndoEndRow> {};

TEST_P(UndoEndTable, TheUndoRouteReportsWhatBecameOfTheNewPaste) {
  const UndoEndRow &row = GetParam();
  accessibility->setTrusted(false);
  dictate("hello");
  pasteboard->tellTakes();
  const std::size_t posts = poster->posts().size();
  poster->failPostsFrom(posts + row.failPostsFrom);
  std::optional<Replaced> result;
  std::optional<std::chrono::milliseconds> endedAt;
  const auto start = main->now();
  injector->replaceLastInjection("hello", "new", {}, [&](Replaced r) {
    EXPECT_FALSE(result) << "ended twice";
    result = r;
    endedAt = std::chrono::duration_cast<std::chrono::milliseconds>(main->now() - start);
  });
  const auto pasted = TextInjector::kUndoDelay + TextInjector::kRestoreDelay;
  if (row.takenAfterPaste) {
    main->advance(pasted + *row.takenAfterPaste);
    EXPECT_FALSE(result) << "ended before the program took the paste";
    pasteboard->take();
    main->advance(TextInjector::kRestoreDelay);
    EXPECT_EQ(result, Replaced::replaced);
    EXPECT_LE(*endedAt, pasted + *row.takenAfterPaste + TextInjector::kRestoreDelay);
  } else {
    main->advance(pasted + TextInjector::kTakeLimit - 1ms);
    if (row.endAtTheLimit) {
      EXPECT_FALSE(result) << "ended before the limit";
    }
    main->advance(TextInjector::kTakePoll);
    EXPECT_EQ(result, row.endAtTheLimit.value_or(Replaced::notSupported));
  }
  EXPECT_EQ(log.lines(), row.log);
  EXPECT_EQ(poster->posts().size() - posts, row.posted);
  if (result == Replaced::unknown) {
    EXPECT_EQ(pasteboard->string(), "new") << "the program may still take it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UndoEndTable,
    ::testing::Values(
        UndoEndRow{"takenAtOnce", 0ms, 99, {}, {"[TextInjector] Replaced via undo + re-inject"}, 4},
        UndoEndRow{
            "takenLate", 1500ms, 99, {}, {"[TextInjector] Replaced via undo + re-inject"}, 4},
        UndoEndRow{"neverTaken",
                   std::nullopt,
                   99,
                   Replaced::unknown,
                   {"[TextInjector] The application did not take the re-inject in time "
                    "\xE2\x80\x94 outcome unknown"},
                   4},
        // Pasted after an undo that did not go out, the new text would stand beside the
        // dictation.
        UndoEndRow{"undoNotPosted",
                   std::nullopt,
                   0,
                   std::nullopt,
                   {"[TextInjector] Could not post the undo keystroke"},
                   0}),
    mqtest::ByName());

TEST_F(ReplaceTest, UndoRouteDoesNothingOnceTheInjectorIsGone) {
  accessibility->setTrusted(false);
  dictate("hello");
  const std::size_t posts = poster->posts().size();
  injector->replaceLastInjection("hello", "new", {}, [](Replaced) {});
  injector.reset();
  main->advance(1s);
  EXPECT_EQ(poster->posts().size(), posts);
}

// The dictation was read where it was pasted but the program refuses the selection: with
// nothing done since the paste, undo takes back exactly that paste; after the user typed, the
// replacement is refused.
TEST_F(ReplaceTest, RefusedSetFallsThroughToUndoOnlyWhileUntouched) {
  for (const bool typed : {false, true}) {
    field->setValue(u"", 0);
    dictate("hello");
    field->setRefusesSets(true);
    if (typed) {
      userKey();
    }
    EXPECT_EQ(replace("hello", "new"), typed ? Replaced::notSupported : Replaced::replaced);
    field->setRefusesSets(false);
    main->advance(1s);
  }
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Replaced via undo + re-inject"}));
}

// Undo and paste again in an application whose undo does not take the paste back would leave
// the dictation and its replacement side by side: Apply is refused and nothing is touched.
TEST_F(ReplaceTest, WithOnlyTheUndoRouteLeftAndNoKnownUndoItIsRefused) {
  field->setExposesValue(false);
  dictate("teh");
  poster->setFocusedApplicationUndoes(false);
  const std::size_t posts = poster->posts().size();
  EXPECT_EQ(replace("teh", "the"), Replaced::notSupported);
  main->advance(1s);
  EXPECT_EQ(poster->posts().size(), posts);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

TEST_F(ReplaceTest, RefusedWhenATextIsEmptyOrPostingIsNotAllowed) {
  EXPECT_EQ(replace("", "new"), Replaced::notSupported);
  EXPECT_EQ(replace("old", ""), Replaced::notSupported);
  poster->setCanPostEvents(false);
  accessibility->setTrusted(false);
  EXPECT_EQ(replace("old", "new"), Replaced::notSupported);
  EXPECT_TRUE(poster->posts().empty());
}

// The paste into the selection made through accessibility says so, for the platform to leave
// that selection alone; the paste of the undo route goes in at a caret like a dictation.
TEST_F(ReplaceTest, OnlyThePasteIntoTheSelectionSaysItReplacesOne) {
  dictate("hello");
  const std::size_t dictation = poster->posts().size();
  ASSERT_EQ(replace("hello", "new"), Replaced::replaced);
  ASSERT_EQ(poster->posts().size(), dictation + 2);
  for (std::size_t i = dictation; i < dictation + 2; ++i) {
    EXPECT_TRUE(poster->posts()[i].keystroke.replacesSelection) << i;
  }
  accessibility->setTrusted(false);
  dictate("newer");
  const std::size_t second = poster->posts().size();
  ASSERT_EQ(replace("newer", "newest"), Replaced::replaced);
  main->advance(1s);
  ASSERT_EQ(poster->posts().size(), second + 4);
  for (std::size_t i = 0; i < poster->posts().size(); ++i) {
    if (i < dictation || i >= dictation + 2) {
      EXPECT_FALSE(poster->posts()[i].keystroke.replacesSelection) << i;
    }
  }
}

// The click on Apply took the focus away from the application: nothing is selected or posted
// until it has the focus back, and a focus that never comes back within the bound ends the
// replacement as focus lost instead.
struct FocusRow {
  const char *name;
  std::optional<std::chrono::milliseconds> focusBack; // absent: never
  bool replaced;
};

class FocusTable : public ReplaceTest, public ::testing::WithParamInterface<FocusRow> {};

TEST_P(FocusTable, TheReplacementWaitsForTheApplicationsFocus) {
  const FocusRow &row = GetParam();
  dictate("dictated words");
  const std::size_t dictation = poster->posts().size();
  const auto start = main->now();
  bool focused = false;
  if (row.focusBack) {
    main->after(*row.focusBack, [&] { focused = true; });
  }
  std::optional<Replaced> result;
  poster->setObserver([&](const auto &post) {
    EXPECT_TRUE(focused) << "posted without the focus";
    if (post.keystroke.keyDown) {
      field->insertText(u"Dictated words.");
    }
  });
  injector->replaceLastInjection(
      "dictated words", "Dictated words.", [&] { return focused; },
      [&](Replaced r) { result = r; });
  while (main->now() - start < 4s) {
    EXPECT_TRUE(focused || field->selectionsSet().empty()) << "selected without the focus";
    main->advance(TextInjector::kFocusPoll);
  }
  if (row.replaced) {
    EXPECT_EQ(result, Replaced::replaced);
    EXPECT_EQ(field->selectionsSet(), (std::vector<platform::AccessibilityRange>{{0, 14}}));
    EXPECT_EQ(keys({poster->posts().begin() + static_cast<std::ptrdiff_t>(dictation),
                    poster->posts().end()}),
              (std::vector<std::pair<std::uint16_t, bool>>{{9, true}, {9, false}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
  } else {
    EXPECT_EQ(result, Replaced::focusLost);
    EXPECT_TRUE(field->selectionsSet().empty());
    EXPECT_EQ(poster->posts().size(), dictation);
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
  dictate("hello");
  poster->failPostsFrom(poster->attemptCount());
  EXPECT_EQ(replace("hello", "new"), Replaced::notSupported);
  EXPECT_EQ(pasteboard->contents(), kUserContents);
}

} // namespace
} // namespace murmurquill
