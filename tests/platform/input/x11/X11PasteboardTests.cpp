#include "platform/input/x11/X11Pasteboard.hpp"
#include "platform/input/x11/X11PasteboardState.hpp"

#include "platform/input/x11/X11IncrementalSender.hpp"
#include "platform/system/Clock.hpp"
#include "platform/x11/X11EventThread.hpp"
#include "tests/platform/input/x11/TestWindow.hpp"
#include "tests/platform/x11/DesktopTest.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Asks the CLIPBOARD owner for `target` as a client would; absent when refused.
std::optional<std::string> request(X11Connection &connection, const std::string &target) {
  return testing::requestSelection(connection, "CLIPBOARD", target);
}

// How a test owner misbehaves.
struct Misbehaviour {
  bool answersNothing = false;             // lists its targets but never answers a request for one
  bool neverEndsChunks = false;            // a chunked transfer goes on with more chunks for ever
  bool answersIntegers = false;            // answers every target with an INTEGER (format 32)
  int unansweredRequests = 0;              // its first requests go unanswered (busy for a while)
  bool answersLate = false;                // answers its first request only when the next one comes
  std::function<void()> beforeAnswer = {}; // runs on a request for contents, before it is answered
};

// Another application owning the clipboard, answering on a thread of its own; with `chunk` set,
// it hands every item over in chunks of that many bytes (the INCR protocol).
class TestOwner {
public:
  // `selection`: the selection it owns (CLIPBOARD, or PRIMARY for a user's selection).
  TestOwner(const X11ConnectionOptions &options, std::map<std::string, std::string> items,
            std::size_t chunk = 0, Misbehaviour misbehaviour = {},
            const char *selection = "CLIPBOARD")
      : connection_(X11Connection::open(options)), items_(std::move(items)), chunk_(chunk),
        misbehaviour_(std::move(misbehaviour)) {
    clipboard_ = connection_->atom(selection);
    targets_ = connection_->atom("TARGETS");
    for (const auto &[name, bytes] : items_) {
      connection_->atom(name);
    }
    XSetSelectionOwner(connection_->display(), clipboard_, connection_->ownWindow(),
                       connection_->serverTime());
    XSync(connection_->display(), False);
    thread_ = std::make_unique<X11EventThread>(
        connection_, [this](XEvent &event) { onEvent(event); }, nullptr);
  }
  // Waits (bounded) for the notice that another client took the clipboard: it reaches this
  // owner's thread on its own time.
  bool waitForLostOwnership() {
    std::unique_lock lock(clearedMutex_);
    return clearedChanged_.wait_for(lock, 10s, [this] { return cleared_; });
  }

private:
  void onEvent(XEvent &event) {
    if (event.type == SelectionClear) {
      std::lock_guard lock(clearedMutex_);
      cleared_ = true;
      clearedChanged_.notify_all();
      return;
    }
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
        transfer_.requestor == event.xproperty.window &&
        transfer_.property == event.xproperty.atom && transfer_.active) {
      // The requestor took the last chunk: the next one, an empty one at the end.
      if (misbehaviour_.neverEndsChunks && transfer_.offset == transfer_.bytes.size()) {
        transfer_.offset = 0;
      }
      const std::size_t size = std::min(chunk_, transfer_.bytes.size() - transfer_.offset);
      XChangeProperty(connection_->display(), transfer_.requestor, transfer_.property,
                      transfer_.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(transfer_.bytes.data()) +
                          transfer_.offset,
                      static_cast<int>(size));
      transfer_.offset += size;
      transfer_.active = size > 0;
      return;
    }
    if (event.type != SelectionRequest) {
      return;
    }
    if (unanswered_ < misbehaviour_.unansweredRequests) {
      ++unanswered_;
      return;
    }
    if (misbehaviour_.answersLate && !held_) {
      held_ = event.xselectionrequest;
      return;
    }
    if (held_ && held_->requestor != None) {
      answer(*held_);
      held_->requestor = None;
    }
    answer(event.xselectionrequest);
  }

  void answer(const XSelectionRequestEvent &r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    Display *display = connection_->display();
    if (r.target != targets_ && misbehaviour_.beforeAnswer) {
      misbehaviour_.beforeAnswer();
    }
    if (r.target == targets_) {
      std::vector<long> atoms{static_cast<long>(targets_)};
      for (const auto &[name, bytes] : items_) {
        atoms.push_back(static_cast<long>(connection_->atom(name)));
      }
      XChangeProperty(display, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.property = r.property;
    } else if (misbehaviour_.answersNothing) {
      return;
    } else if (misbehaviour_.answersIntegers) {
      long value = 0x41424344;
      XChangeProperty(display, r.requestor, r.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(&value), 1);
      reply.property = r.property;
    } else {
      for (const auto &[name, bytes] : items_) {
        if (connection_->atom(name) == r.target && chunk_ > 0) {
          XSelectInput(display, r.requestor, PropertyChangeMask);
          transfer_ = {true, r.requestor, r.property, r.target, bytes, 0};
          long size = static_cast<long>(bytes.size());
          XChangeProperty(display, r.requestor, r.property, connection_->atom("INCR"), 32,
                          PropModeReplace, reinterpret_cast<unsigned char *>(&size), 1);
          reply.property = r.property;
        } else if (connection_->atom(name) == r.target) {
          XChangeProperty(display, r.requestor, r.property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char *>(bytes.data()),
                          static_cast<int>(bytes.size()));
          reply.property = r.property;
        }
      }
    }
    XSendEvent(display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
  }

  std::shared_ptr<X11Connection> connection_;
  std::map<std::string, std::string> items_;
  std::size_t chunk_ = 0;
  Misbehaviour misbehaviour_;
  int unanswered_ = 0;
  std::optional<XSelectionRequestEvent> held_;
  struct Transfer {
    bool active = false;
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string bytes;
    std::size_t offset = 0;
  } transfer_;
  Atom clipboard_ = None;
  Atom targets_ = None;
  std::mutex clearedMutex_;
  std::condition_variable clearedChanged_;
  bool cleared_ = false;
  std::unique_ptr<X11EventThread> thread_;
};

class X11PasteboardTest : public testing::DesktopTest {
protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (!IsSkipped()) {
      pasteboard = std::make_unique<X11Pasteboard>(X11PasteboardOptions{options});
    }
  }

  // Waits (bounded) until the change count differs from `from`.
  std::int64_t countAfter(std::int64_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pasteboard->changeCount() == from && std::chrono::steady_clock::now() < deadline) {
      XSync(peer->display(), False);
    }
    return pasteboard->changeCount();
  }

  std::unique_ptr<X11Pasteboard> pasteboard;
};

TEST_F(X11PasteboardTest, ServesUtf8TextAndItsTargetsToARequestingClient) {
  const std::int64_t count = pasteboard->clearContents();
  EXPECT_EQ(pasteboard->changeCount(), count);
  ASSERT_TRUE(pasteboard->setString("dictated \xE2\x9C\x93 caf\xC3\xA9"));
  ASSERT_TRUE(pasteboard->setData("text/html", "<b>x</b>"));
  EXPECT_EQ(request(*peer, "UTF8_STRING"), "dictated \xE2\x9C\x93 caf\xC3\xA9");
  EXPECT_EQ(request(*peer, "text/plain;charset=utf-8"), "dictated \xE2\x9C\x93 caf\xC3\xA9");
  EXPECT_EQ(request(*peer, "STRING"), "dictated ? caf\xE9");
  EXPECT_EQ(request(*peer, "text/html"), "<b>x</b>");
  EXPECT_EQ(request(*peer, "image/png"), std::nullopt);
  const auto targets = request(*peer, "TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("UTF8_STRING\n"), std::string::npos);
  EXPECT_NE(targets->find("text/html\n"), std::string::npos);
  EXPECT_EQ(pasteboard->string(), "dictated \xE2\x9C\x93 caf\xC3\xA9");
  EXPECT_EQ(pasteboard->changeCount(), count);
}

// A malformed byte in the text is one '?' in Latin-1: the characters after it are kept.
TEST_F(X11PasteboardTest, ServesTextWithAMalformedByteAsLatin1KeepingWhatFollows) {
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("a\x80"
                                    "bcd \xFF"
                                    "ef"));
  EXPECT_EQ(request(*peer, "STRING"), "a?bcd ?ef");
}

// Every write wakes the pasteboard's event thread, and the request that follows reaches it
// while it goes back to sleep: a request read into Xlib's queue on the way there would wait
// unanswered until some later event woke the thread.
TEST_F(X11PasteboardTest, AnswersARequestSentRightAfterEachWrite) {
  pasteboard->clearContents();
  for (int i = 0; i < 300; ++i) {
    const std::string text = "write " + std::to_string(i);
    ASSERT_TRUE(pasteboard->setString(text));
    ASSERT_EQ(request(*peer, "UTF8_STRING"), text);
  }
}

TEST_F(X11PasteboardTest, ReadsThePreviousOwnerAndRestoresItsContentsAfterAPaste) {
  const std::int64_t start = pasteboard->changeCount();
  TestOwner previous(options, {{"UTF8_STRING", "before \xC3\xA9"}, {"text/html", "<i>b</i>"}});
  const std::int64_t afterOwner = countAfter(start);
  EXPECT_EQ(afterOwner, start + 1);
  EXPECT_EQ(pasteboard->string(), "before \xC3\xA9");
  const PasteboardContents saved = pasteboard->contents();
  // In the order the owner offers its targets (the test owner's: by name).
  const PasteboardContents expected{{Pasteboard::plainTextType, "before \xC3\xA9"},
                                    {"text/html", "<i>b</i>"}};
  EXPECT_EQ(saved, expected);

  const std::int64_t written = pasteboard->clearContents();
  EXPECT_EQ(written, afterOwner + 1);
  ASSERT_TRUE(pasteboard->setString("dictated"));
  EXPECT_EQ(request(*peer, "UTF8_STRING"), "dictated");
  EXPECT_EQ(pasteboard->changeCount(), written);

  pasteboard->clearContents();
  for (const auto &item : saved) {
    ASSERT_TRUE(pasteboard->setData(item.type, item.data));
  }
  EXPECT_EQ(request(*peer, "UTF8_STRING"), "before \xC3\xA9");
  EXPECT_EQ(request(*peer, "text/html"), "<i>b</i>");
  EXPECT_TRUE(previous.waitForLostOwnership());
  EXPECT_EQ(pasteboard->changeCount(), written + 1);
}

TEST_F(X11PasteboardTest, AnotherOwnerMovesTheCountAndEndsWritesUntilTheNextClear) {
  const std::int64_t mine = pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("mine"));
  TestOwner other(options, {{"UTF8_STRING", "theirs"}});
  EXPECT_EQ(countAfter(mine), mine + 1);
  EXPECT_FALSE(pasteboard->setString("late"));
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_EQ(pasteboard->clearContents(), mine + 2);
  EXPECT_TRUE(pasteboard->setString("again"));
  EXPECT_EQ(pasteboard->string(), "again");
}

TEST_F(X11PasteboardTest, ReadsAChunkedTransferWhole) {
  std::string payload(300000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>('a' + i % 26);
  }
  TestOwner owner(options, {{"application/octet-stream", payload}, {"UTF8_STRING", "chunked"}},
                  65536);
  const auto read = pasteboard->data("application/octet-stream");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), payload.size());
  EXPECT_TRUE(*read == payload);
  EXPECT_EQ(pasteboard->string(), "chunked");
}

TEST_F(X11PasteboardTest, AChunkedTransferLargerThanTheCapReadsAsAbsent) {
  X11PasteboardOptions capped{options};
  capped.maxReadBytes = 100000;
  X11Pasteboard small(capped);
  TestOwner owner(options, {{"application/octet-stream", std::string(300000, 'x')}}, 65536);
  EXPECT_EQ(small.data("application/octet-stream"), std::nullopt);
}

// The save before a paste runs where the app shows itself: an owner that lists many targets and
// answers none may hold it up for the save's overall deadline, not a timeout per target.
TEST_F(X11PasteboardTest, AnOwnerThatAnswersNothingHoldsTheSaveOnlyToItsOverallDeadline) {
  std::map<std::string, std::string> items;
  for (int i = 0; i < 20; ++i) {
    items["application/x-silent-" + std::to_string(i)] = "never sent";
  }
  items["UTF8_STRING"] = "never sent";
  TestOwner owner(options, items, 0, Misbehaviour{.answersNothing = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pasteboard->contents().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The editors of the app paste through data() on the thread that shows them: an owner that
// never answers holds a read for the same 400 ms as a save, not a second.
TEST_F(X11PasteboardTest, AnOwnerThatAnswersNothingHoldsATextReadOnlyAsLongAsASave) {
  TestOwner owner(options, {{"UTF8_STRING", "never sent"}}, 0,
                  Misbehaviour{.answersNothing = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pasteboard->string(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
}

// A paste offers its text as PRIMARY too; the next clear gives back what the user had selected,
// served by this process from then on, until the user selects something else.
TEST_F(X11PasteboardTest, PrimaryComesBackAfterAPasteThatOfferedIt) {
  X11Pasteboard selecting(X11PasteboardOptions{options});
  selecting.clearContents();
  ASSERT_TRUE(selecting.setString("selected words"));
  ASSERT_TRUE(selecting.offerAsPrimary());
  X11Pasteboard reader(X11PasteboardOptions{options});
  const auto primaryText = [&] {
    const PasteboardContents primary = reader.primaryContents();
    return primary.empty() ? std::string("(none)") : primary.front().data;
  };
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("dictated"));
  ASSERT_TRUE(pasteboard->offerAsPrimary());
  EXPECT_EQ(primaryText(), "dictated");
  // Two pastes in a row: the second keeps the user's selection to give back.
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("dictated again"));
  ASSERT_TRUE(pasteboard->offerAsPrimary());
  EXPECT_EQ(primaryText(), "dictated again");
  pasteboard->clearContents(); // the restore
  EXPECT_EQ(primaryText(), "selected words");
  // With nothing selected before, the restore leaves PRIMARY empty.
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("dictated"));
  XSetSelectionOwner(peer->display(), XA_PRIMARY, None, CurrentTime);
  XSync(peer->display(), False);
  ASSERT_TRUE(pasteboard->offerAsPrimary());
  pasteboard->clearContents();
  EXPECT_EQ(primaryText(), "(none)");
}

// The program pasted into may take the clipboard right after the paste: its clipboard stays, and
// PRIMARY, lent for the paste alone, comes back without a clear. A PRIMARY somebody else has
// taken since is theirs and stays, whether or not this process has read the notice of it yet.
TEST_F(X11PasteboardTest, PrimaryComesBackOnItsOwnWhileTheClipboardStaysWithItsNewOwner) {
  X11Pasteboard selecting(X11PasteboardOptions{options});
  X11Pasteboard reader(X11PasteboardOptions{options});
  const auto primaryText = [&] {
    const PasteboardContents primary = reader.primaryContents();
    return primary.empty() ? std::string("(none)") : primary.front().data;
  };
  for (const bool primaryTakenMeanwhile : {false, true}) {
    selecting.clearContents();
    ASSERT_TRUE(selecting.setString("selected words"));
    ASSERT_TRUE(selecting.offerAsPrimary());
    const std::int64_t before = pasteboard->changeCount();
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->setString("dictated"));
    ASSERT_TRUE(pasteboard->offerAsPrimary());
    X11Pasteboard target(X11PasteboardOptions{options});
    target.clearContents();
    ASSERT_TRUE(target.setString("the target's words"));
    if (primaryTakenMeanwhile) {
      ASSERT_TRUE(target.offerAsPrimary());
    }
    EXPECT_GT(countAfter(before + 1), before + 1);
    pasteboard->returnLentSelections();
    EXPECT_EQ(primaryText(), primaryTakenMeanwhile ? "the target's words" : "selected words");
    EXPECT_EQ(reader.string(), "the target's words") << "the clipboard is the target's";
  }
}

// A replacement has the focused program select the dictation, which takes PRIMARY from the user.
// The next return gives the user's selection back over whatever that program left there; a
// third program's selection taken meanwhile is the user's and stays.
TEST_F(X11PasteboardTest, PrimaryLentToTheFocusedProgramForAReplacementComesBack) {
  struct Case {
    const char *what;
    bool userSelected;  // the user had selected words before
    bool programLetsGo; // the program gave its selection up (the paste replaced it)
    bool thirdTakes;    // a third program took PRIMARY before the return
    const char *expected;
  };
  const Case cases[] = {
      {"the program still holds the dictation", true, false, false, "selected words"},
      {"the program gave the selection up", true, true, false, "selected words"},
      {"a third program took PRIMARY meanwhile", true, false, true, "a third program's words"},
      {"nothing was selected before", false, false, false, "(none)"},
  };
  X11Pasteboard selecting(X11PasteboardOptions{options});
  X11Pasteboard reader(X11PasteboardOptions{options});
  const auto primaryText = [&] {
    const PasteboardContents primary = reader.primaryContents();
    return primary.empty() ? std::string("(none)") : primary.front().data;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.userSelected) {
      selecting.clearContents();
      ASSERT_TRUE(selecting.setString("selected words"));
      ASSERT_TRUE(selecting.offerAsPrimary());
    } else {
      XSetSelectionOwner(peer->display(), XA_PRIMARY, None, peer->serverTime());
      XSync(peer->display(), False);
    }
    // The focused program, a client of its own, selects the dictation and answers nothing.
    const auto program = X11Connection::open(options);
    testing::TestWindow window(*program, "editor", "Editor");
    window.focus();
    pasteboard->lendSelectionsToFocusedProgram("replacement");
    XSetSelectionOwner(program->display(), XA_PRIMARY, window.window(), program->serverTime());
    XSync(program->display(), False);
    if (c.programLetsGo) {
      XSetSelectionOwner(program->display(), XA_PRIMARY, None, program->serverTime());
      XSync(program->display(), False);
    }
    std::optional<X11Pasteboard> third;
    if (c.thirdTakes) {
      third.emplace(X11PasteboardOptions{options});
      third->clearContents();
      ASSERT_TRUE(third->setString("a third program's words"));
      ASSERT_TRUE(third->offerAsPrimary());
    }
    pasteboard->returnLentSelections();
    EXPECT_EQ(primaryText(), c.expected);
  }
}

// Only the program the paste went to reading the contents is a take: not its question of what
// they are, nor another program's read (a clipboard manager's), until the text is left for the
// user to paste anywhere. PRIMARY counts while it carries the paste, not once the user's
// selection is back.
TEST_F(X11PasteboardTest, OnlyTheProgramPastedIntoReadingTheContentsIsATake) {
  const auto program = X11Connection::open(options);
  const auto manager = X11Connection::open(options);
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("dictated"));
  ASSERT_TRUE(pasteboard->offerAsPrimary());
  pasteboard->notePasteInto(program->ownWindow());
  ASSERT_TRUE(testing::requestSelection(*program, "CLIPBOARD", "TARGETS"));
  EXPECT_FALSE(pasteboard->contentsTaken()) << "asking what it holds";
  EXPECT_EQ(request(*manager, "UTF8_STRING"), "dictated");
  EXPECT_FALSE(pasteboard->contentsTaken()) << "another program's read";
  EXPECT_EQ(testing::requestSelection(*program, "PRIMARY", "UTF8_STRING"), "dictated");
  EXPECT_TRUE(pasteboard->contentsTaken()) << "pasted through PRIMARY (Shift+Insert)";
  pasteboard->countTakesByAnyProgram();
  EXPECT_FALSE(pasteboard->contentsTaken()) << "a take before the text was left for the user";
  EXPECT_EQ(request(*manager, "STRING"), "dictated");
  EXPECT_TRUE(pasteboard->contentsTaken()) << "pasted by hand";

  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->setString("dictated again"));
  pasteboard->notePasteInto(program->ownWindow());
  EXPECT_FALSE(pasteboard->contentsTaken()) << "a clear starts over";
  EXPECT_EQ(request(*program, "text/plain;charset=utf-8"), "dictated again");
  EXPECT_TRUE(pasteboard->contentsTaken());
  pasteboard->clearContents(); // the restore: PRIMARY serves the user's selection again
  ASSERT_TRUE(pasteboard->setString("the user's words"));
  pasteboard->notePasteInto(program->ownWindow());
  testing::requestSelection(*program, "PRIMARY", "UTF8_STRING");
  EXPECT_FALSE(pasteboard->contentsTaken()) << "the user's selection is not the paste";
}

// On a loaded machine the owner of the user's selection may not answer within the read's time; a
// replacement reads it again with more time. What could still not be read is unknown, not empty:
// the give-back never clears PRIMARY then. A paste's offer keeps serving its text; a lend leaves
// the focused program's selection alone, and when the program lets it go, PRIMARY holds the
// replacement, the text now where that selection was, rather than nothing.
TEST_F(X11PasteboardTest, APrimaryThatCouldNotBeReadInTimeIsNeverLeftWithoutAnOwner) {
  X11Pasteboard quick(X11PasteboardOptions{.connection = options,
                                           .contentsTimeout = 100ms,
                                           .contentsRetryTimeout = 100ms,
                                           .contentsRetryLimit = 300ms});
  X11Pasteboard reader(
      X11PasteboardOptions{.connection = options, .replyTimeout = 5s, .contentsTimeout = 5s});
  struct Case {
    const char *what;
    bool lent;            // lent for a replacement, else offered for a paste
    bool programLetsGo;   // the focused program gave its selection up (the paste replaced it)
    int unanswered;       // requests the owner of the user's selection leaves unanswered
    const char *expected; // what PRIMARY serves afterwards; null: the focused program owns it
  };
  const Case cases[] = {
      {"lent, the program keeps its selection", true, false, 1000, nullptr},
      {"lent, the program lets its selection go", true, true, 1000, "the replacement"},
      {"lent, the owner busy only for a moment", true, true, 1, "selected words"},
      {"offered for a paste", false, false, 1000, "dictated"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestOwner slow(options, {{"UTF8_STRING", "selected words"}}, 0,
                   Misbehaviour{.unansweredRequests = c.unanswered}, "PRIMARY");
    const auto program = X11Connection::open(options);
    testing::TestWindow window(*program, "editor", "Editor");
    window.focus();
    if (c.lent) {
      quick.lendSelectionsToFocusedProgram("the replacement");
      // The focused program selects the dictation.
      XSetSelectionOwner(program->display(), XA_PRIMARY, window.window(), program->serverTime());
      XSync(program->display(), False);
      if (c.programLetsGo) {
        XSetSelectionOwner(program->display(), XA_PRIMARY, None, program->serverTime());
        XSync(program->display(), False);
      }
      quick.returnLentSelections();
    } else {
      quick.clearContents();
      ASSERT_TRUE(quick.setString("dictated"));
      ASSERT_TRUE(quick.offerAsPrimary());
      quick.clearContents(); // the restore
    }
    const X11Id owner = XGetSelectionOwner(peer->display(), XA_PRIMARY);
    if (c.expected == nullptr) {
      EXPECT_EQ(owner, window.window());
      continue;
    }
    EXPECT_EQ(owner, quick.ownerWindow());
    const PasteboardContents primary = reader.primaryContents();
    EXPECT_EQ(primary.empty() ? std::string("(none)") : primary.front().data, c.expected);
  }
}

// A third program that selects while the user's selection is being read before a replacement
// holds the user's selection from then on: the older one read is not given back over it, nor
// over the focused program's selection made after it.
TEST_F(X11PasteboardTest, AThirdProgramSelectingWhilePrimaryIsReadIsNotOverwritten) {
  const auto third = X11Connection::open(options);
  for (const bool programSelects : {true, false}) {
    SCOPED_TRACE(programSelects ? "the focused program selects after it" : "nothing selected");
    TestOwner user(options, {{"UTF8_STRING", "selected words"}}, 0,
                   Misbehaviour{.beforeAnswer =
                                    [&] {
                                      XSetSelectionOwner(third->display(), XA_PRIMARY,
                                                         third->ownWindow(), CurrentTime);
                                      XSync(third->display(), False);
                                    }},
                   "PRIMARY");
    const auto program = X11Connection::open(options);
    testing::TestWindow window(*program, "editor", "Editor");
    window.focus();
    pasteboard->lendSelectionsToFocusedProgram("replacement");
    X11Id expected = third->ownWindow();
    if (programSelects) {
      XSetSelectionOwner(program->display(), XA_PRIMARY, window.window(), program->serverTime());
      XSync(program->display(), False);
      expected = window.window();
    }
    pasteboard->returnLentSelections();
    EXPECT_EQ(XGetSelectionOwner(peer->display(), XA_PRIMARY), expected);
  }
}

// A take of PRIMARY while it is lent is told by the order in which the server made the change
// and handled the lend's request, not by the change's time: a change made just before the lend
// can share its millisecond, and its notice be handled after the lend (on a loaded machine the
// user's own selection, made just before, was taken for a third program's and never given back).
TEST_F(X11PasteboardTest, OnlyAChangeMadeAfterTheLendIsAThirdProgramsTake) {
  const auto program = X11Connection::open(options);
  const auto third = X11Connection::open(options);
  Display *display = peer->display();
  const Window own = pasteboard->ownerWindow();
  const unsigned long lentTo = x11pasteboard::clientOf(display, program->ownWindow());
  constexpr unsigned long kLentSerial = 1000;
  struct Case {
    const char *what;
    Window owner;
    unsigned long serial; // of the last request the server had handled at the change
    bool taken;
  };
  const Case cases[] = {
      {"another program, just before the lend", third->ownWindow(), kLentSerial - 1, false},
      {"another program, after the lend", third->ownWindow(), kLentSerial, true},
      {"the program it is lent to", program->ownWindow(), kLentSerial + 5, false},
      {"this process", own, kLentSerial + 5, false},
      {"nobody: PRIMARY given up", None, kLentSerial + 5, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    XFixesSelectionNotifyEvent notify{};
    notify.subtype = XFixesSetSelectionOwnerNotify;
    notify.selection = XA_PRIMARY;
    notify.owner = c.owner;
    notify.serial = c.serial;
    notify.timestamp = 5000; // one millisecond for every change and the lend
    EXPECT_EQ(x11pasteboard::takenSinceLent(display, notify, own, lentTo, kLentSerial), c.taken);
  }
}

// One deadline for the whole transfer: an owner whose chunks never end cannot keep a read going
// by answering each chunk in time.
TEST_F(X11PasteboardTest, AChunkedTransferThatNeverEndsStopsAtTheDeadline) {
  X11PasteboardOptions quick{options};
  quick.replyTimeout = 300ms;
  X11Pasteboard reader(quick);
  TestOwner owner(options, {{"application/octet-stream", std::string(16, 'x')}}, 16,
                  Misbehaviour{.neverEndsChunks = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.data("application/octet-stream"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The byte budget covers every target of a save together: several large targets that each fit
// do not all fit at once.
TEST_F(X11PasteboardTest, TheByteBudgetCoversEveryTargetOfTheSaveTogether) {
  X11PasteboardOptions capped{options};
  capped.maxReadBytes = 2500000;
  capped.contentsTimeout = 10s;
  X11Pasteboard reader(capped);
  TestOwner owner(options, {{"application/x-a", std::string(1000000, 'a')},
                            {"application/x-b", std::string(1000000, 'b')},
                            {"application/x-c", std::string(1000000, 'c')}});
  std::size_t total = 0;
  const auto contents = reader.contents();
  for (const auto &item : contents) {
    total += item.data.size();
  }
  EXPECT_EQ(contents.size(), 2u);
  EXPECT_LE(total, capped.maxReadBytes);
}

// A number where text was asked for is not text, whatever target it answers.
TEST_F(X11PasteboardTest, AnAnswerOfAnotherTypeIsNeverTakenAsText) {
  TestOwner owner(options, {{"UTF8_STRING", "ignored"}, {"STRING", "ignored"}}, 0,
                  Misbehaviour{.answersIntegers = true});
  EXPECT_EQ(pasteboard->string(), std::nullopt);
  for (const auto &item : pasteboard->contents()) {
    EXPECT_NE(item.type, Pasteboard::plainTextType);
  }
}

TEST_F(X11PasteboardTest, QuickSuccessiveClearsCountOnceEach) {
  const std::int64_t first = pasteboard->clearContents();
  EXPECT_EQ(pasteboard->clearContents(), first + 1);
  EXPECT_EQ(pasteboard->clearContents(), first + 2);
  // Once the notices of the clears have arrived, another owner moves the count by one.
  TestOwner other(options, {{"UTF8_STRING", "theirs"}});
  EXPECT_EQ(countAfter(first + 2), first + 3);
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_EQ(pasteboard->changeCount(), first + 3);
}

TEST_F(X11PasteboardTest, EmptyClipboardReadsAsNothing) {
  EXPECT_EQ(pasteboard->string(), std::nullopt);
  EXPECT_TRUE(pasteboard->contents().empty());
}

// What `xclip -o` (a real client, following a transfer in parts) reads of `target` from the
// clipboard on `display`; absent when it fails or gets nothing within 30 s.
std::optional<std::string> xclipOutput(const std::string &display, const std::string &target) {
  const std::string command = "DISPLAY='" + display +
                              "' timeout 30 xclip -o -selection clipboard -t '" + target +
                              "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  std::size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, read);
  }
  if (pclose(pipe) != 0) {
    return std::nullopt;
  }
  return out;
}

bool hasXclip() { return access("/usr/bin/xclip", X_OK) == 0; }

// Bytes of every value, in a pattern that shows a part lost, doubled or out of order.
std::string patterned(std::size_t size, bool text) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = text ? static_cast<char>('a' + (i / 7 + i) % 26)
                    : static_cast<char>((i * 131 + i / 4096) & 0xFF);
  }
  return bytes;
}

// A value larger than a part is handed over in parts (INCR), and a real client reads it back
// byte for byte, whichever target it asks for.
TEST_F(X11PasteboardTest, AValueLargerThanAPartIsServedInPartsByteForByte) {
  if (!hasXclip()) {
    GTEST_SKIP() << "needs xclip";
  }
  X11Pasteboard parted(X11PasteboardOptions{.connection = options, .maxServedChunk = 4096});
  struct Case {
    const char *what;
    std::size_t size;
    const char *target;
  };
  const Case cases[] = {
      {"exactly one part", 4096, "UTF8_STRING"},
      {"one byte over a part", 4097, "UTF8_STRING"},
      {"many parts", 300001, "UTF8_STRING"},
      {"many parts, as Latin-1", 300001, "STRING"},
      {"many parts of a type of its own", 300001, "application/x-bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const bool text = std::string(c.target) != "application/x-bytes";
    const std::string bytes = patterned(c.size, text);
    parted.clearContents();
    ASSERT_TRUE(parted.setData(text ? Pasteboard::plainTextType : c.target, bytes));
    const auto read = xclipOutput(options.displayName, c.target);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), bytes.size());
    EXPECT_TRUE(*read == bytes);
  }
}

// A write larger than one X request was refused after the paste had taken the clipboard, and
// the user's copy was lost: it is served in parts of what one request carries.
TEST_F(X11PasteboardTest, AWriteLargerThanOneRequestIsServedInParts) {
  if (!hasXclip()) {
    GTEST_SKIP() << "needs xclip";
  }
  pasteboard->clearContents();
  const long units = XExtendedMaxRequestSize(peer->display()) > 0
                         ? XExtendedMaxRequestSize(peer->display())
                         : XMaxRequestSize(peer->display());
  const std::string bytes = patterned(static_cast<std::size_t>(units) * 4 + 1, true);
  ASSERT_TRUE(pasteboard->setData(Pasteboard::plainTextType, bytes));
  const auto read = xclipOutput(options.displayName, "UTF8_STRING");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), bytes.size());
  EXPECT_TRUE(*read == bytes);
}

// A requestor that stops taking parts (it hangs, or quit) holds its transfer only until the stall
// limit, and only so many are held at once: a request beyond them is refused until they are
// given up, then served.
TEST_F(X11PasteboardTest, RequestorsThatStopTakingPartsAreGivenUpAtTheStallLimit) {
  auto clock = std::make_shared<ManualSteadyClock>();
  X11Pasteboard parted(
      X11PasteboardOptions{.connection = options, .maxServedChunk = 4096, .clock = clock});
  parted.clearContents();
  ASSERT_TRUE(parted.setString(patterned(100000, true)));
  std::vector<std::shared_ptr<X11Connection>> stalled;
  for (std::size_t i = 0; i < X11IncrementalSender::kMaxTransfers; ++i) {
    stalled.push_back(X11Connection::open(options));
    // Takes the header and the first part's notice, and nothing after.
    EXPECT_TRUE(testing::requestSelection(*stalled.back(), "CLIPBOARD", "UTF8_STRING"));
  }
  const auto late = X11Connection::open(options);
  EXPECT_EQ(testing::requestSelection(*late, "CLIPBOARD", "UTF8_STRING"), std::nullopt);
  clock->advance(X11IncrementalSender::kStallLimit - 1ms);
  EXPECT_EQ(testing::requestSelection(*late, "CLIPBOARD", "UTF8_STRING"), std::nullopt)
      << "given up before the limit";
  clock->advance(1ms);
  EXPECT_TRUE(testing::requestSelection(*late, "CLIPBOARD", "UTF8_STRING"));
}

// What the clipboard holds is read to be written back after a paste. An owner that does not
// answer in time (stopped, or on a busy machine) holds something all the same: its contents are
// unknown, never empty; one busy only for a moment is read again with more time.
TEST_F(X11PasteboardTest, AClipboardThatCouldNotBeReadIsUnknownNotEmpty) {
  X11Pasteboard reader(X11PasteboardOptions{.connection = options,
                                            .contentsTimeout = 100ms,
                                            .contentsRetryTimeout = 200ms,
                                            .contentsRetryLimit = 1s,
                                            .maxReadBytes = 100000});
  const PasteboardContents copied{{Pasteboard::plainTextType, "copied"}};
  struct Case {
    const char *what;
    bool owned;
    Misbehaviour misbehaviour;
    std::size_t size; // of the text, handed over in parts when larger than 6
    std::optional<PasteboardContents> expected;
  };
  const Case cases[] = {
      {"nobody owns it", false, {}, 6, PasteboardContents{}},
      {"an owner that answers", true, {}, 6, copied},
      {"an owner busy only for a moment", true, {.unansweredRequests = 1}, 6, copied},
      // Its answer to the first read comes while the second waits for its own.
      {"an owner that answers late", true, {.answersLate = true}, 6, copied},
      {"an owner that answers no request", true, {.unansweredRequests = 1000}, 6, std::nullopt},
      {"an owner that lists its targets only", true, {.answersNothing = true}, 6, std::nullopt},
      {"more than can be read", true, {}, 300000, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TestOwner> owner;
    if (c.owned) {
      owner.emplace(options,
                    std::map<std::string, std::string>{
                        {"UTF8_STRING", c.size == 6 ? "copied" : std::string(c.size, 'x')}},
                    c.size == 6 ? 0 : 65536, c.misbehaviour);
    }
    EXPECT_EQ(reader.contentsToKeep(), c.expected);
  }
}

TEST(X11PasteboardNoServerTest, ThrowsNamingTheDisplay) {
  X11PasteboardOptions options;
  options.connection.displayName = ":4711";
  EXPECT_THROW(X11Pasteboard{options}, X11Error);
}

} // namespace
} // namespace platform
