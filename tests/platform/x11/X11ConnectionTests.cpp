#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11EventThread.hpp"

#include "tests/platform/x11/DesktopTest.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

using X11ConnectionTest = testing::DesktopTest;

TEST(X11ConnectionOpenTest, UnknownDisplayThrowsNamingIt) {
  X11ConnectionOptions options;
  options.displayName = ":4711";
  try {
    X11Connection::open(options);
    FAIL() << "opened a display that does not exist";
  } catch (const X11Error &error) {
    EXPECT_STREQ(error.what(), "Cannot open the X display ':4711'");
  }
}

// A display name is outside data (DISPLAY): control bytes in it would act on the terminal the
// message is shown on, so they are shown escaped.
TEST(X11ConnectionOpenTest, UnknownDisplayIsNamedWithItsControlBytesEscaped) {
  X11ConnectionOptions options;
  options.displayName = ":4711\x1b]2;pwned\x07\r\n";
  try {
    X11Connection::open(options);
    FAIL() << "opened a display that does not exist";
  } catch (const X11Error &error) {
    EXPECT_STREQ(error.what(), "Cannot open the X display ':4711\\x1B]2;pwned\\x07\\r\\n'");
  }
}

TEST_F(X11ConnectionTest, InternsAtomsOnceAndNamesThem) {
  const X11Id atom = peer->atom("_MURMURQUILL_TEST");
  EXPECT_NE(atom, 0u);
  EXPECT_EQ(peer->atom("_MURMURQUILL_TEST"), atom);
  EXPECT_EQ(peer->atomName(atom), "_MURMURQUILL_TEST");
  EXPECT_EQ(peer->atomName(0x7fffff), "");
}

TEST_F(X11ConnectionTest, ServerTimeMovesForward) {
  const unsigned long first = peer->serverTime();
  const unsigned long second = peer->serverTime();
  EXPECT_NE(first, 0u);
  EXPECT_GE(second, first);
}

// Older notices wait in the connection's queue: a selection read leaves some of its own
// property, and a call that gave up waiting leaves one of the time's property. A time taken
// from one of those is stale, and the server ignores a selection taken or given up with it:
// PRIMARY given back with it stayed with the program that held it.
TEST_F(X11ConnectionTest, ServerTimeIsNotTakenFromAnOlderNotice) {
  const auto other = X11Connection::open(options);
  Display *display = peer->display();
  for (const char *name : {"_MURMURQUILL_SELECTION_DATA", "_MURMURQUILL_TIMESTAMP"}) {
    SCOPED_TRACE(name);
    XChangeProperty(display, peer->ownWindow(), peer->atom(name), XA_INTEGER, 32, PropModeAppend,
                    nullptr, 0);
    XSync(display, False);
    XEvent notice;
    ASSERT_TRUE(XCheckTypedWindowEvent(display, peer->ownWindow(), PropertyNotify, &notice));
    XPutBackEvent(display, &notice);
    // The server's clock counts milliseconds: wait on it until it has passed the notice's.
    while (other->serverTime() <= notice.xproperty.time) {
    }
    EXPECT_GT(peer->serverTime(), notice.xproperty.time);
    while (XCheckTypedWindowEvent(display, peer->ownWindow(), PropertyNotify, &notice)) {
    }
  }
}

TEST_F(X11ConnectionTest, ErrorTrapReportsAProtocolErrorWithoutEndingTheProcess) {
  X11Connection::ErrorTrap trap(*peer);
  XMapWindow(peer->display(), 0x7ffffe);
  EXPECT_EQ(trap.finish(), BadWindow);
  X11Connection::ErrorTrap clean(*peer);
  XMapWindow(peer->display(), peer->ownWindow());
  EXPECT_EQ(clean.finish(), 0);
}

TEST_F(X11ConnectionTest, KilledClientIsLostAndTheEventThreadSaysSoOnce) {
  auto victim = X11Connection::open(options);
  std::mutex mutex;
  std::condition_variable changed;
  int lostCalls = 0;
  {
    X11EventThread thread(
        victim, [](_XEvent &) {},
        [&] {
          std::lock_guard lock(mutex);
          ++lostCalls;
          changed.notify_all();
        });
    XKillClient(peer->display(), victim->ownWindow());
    XSync(peer->display(), False);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return lostCalls > 0; }));
  }
  EXPECT_EQ(lostCalls, 1);
  EXPECT_TRUE(victim->isLost());
  EXPECT_EQ(victim->serverTime(), 0u);
  X11Connection::ErrorTrap trap(*victim);
  EXPECT_NE(trap.finish(), 0);
}

// The first connection to find the server gone speaks for every connection opened to it
// before: none of them is used again (no thread calls into a display whose loss another
// thread is handling). A connection opened afterwards reached a server and is not lost.
TEST_F(X11ConnectionTest, ALossIsSharedByTheServersConnectionsButNotByLaterOnes) {
  auto victim = X11Connection::open(options);
  auto sibling = X11Connection::open(options);
  std::mutex mutex;
  std::condition_variable changed;
  bool lost = false;
  {
    X11EventThread thread(
        victim, [](_XEvent &) {},
        [&] {
          std::lock_guard lock(mutex);
          lost = true;
          changed.notify_all();
        });
    XKillClient(peer->display(), victim->ownWindow());
    XSync(peer->display(), False);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return lost; }));
  }
  EXPECT_TRUE(sibling->isLost());
  EXPECT_TRUE(peer->isLost());
  EXPECT_EQ(sibling->serverTime(), 0u);
  EXPECT_EQ(sibling->atom("_MURMURQUILL_AFTER_LOSS"), 0u);

  auto later = X11Connection::open(options);
  EXPECT_FALSE(later->isLost());
  EXPECT_NE(later->serverTime(), 0u);
}

} // namespace
} // namespace platform
