/*
 * Checks the conversions between character offsets, UTF-16 offsets and UTF-8 text with a table of
 * cases and with out-of-range offsets, then checks AtspiAccessibility in three settings: with no
 * session bus, on an empty private session bus, and with two Xvfb displays whose GTK entries share
 * one accessibility bus. ScopedEnvironment sets the bus address for a single test and restores it
 * afterwards. DesktopWithEntry starts a display, a window manager and an entry program in that
 * order. typeOn and eventually then drive the entry from outside and wait for its text. Each test
 * skips when a program it needs is missing or fails to come up.
 */
#include "platform/input/x11/AtspiAccessibility.hpp"
#include "platform/input/x11/TextOffsets.hpp"

#include "platform/input/x11/X11Workspace.hpp"
#include "tests/support/AnnouncingProcess.hpp"
#include "tests/support/SessionBus.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace platform {
namespace {

// The same position counted two ways: in characters, where an invalid byte counts as one, and in
// UTF-16 units. In "a😀é", the position after the emoji is character 2 but unit 3, because the
// emoji takes a surrogate pair.
struct OffsetCase {
  const char *name;
  const char *utf8;
  std::int64_t characters;
  std::int64_t utf16;
};

class TextOffsetsTest : public ::testing::TestWithParam<OffsetCase> {};

// Each case is checked in both directions, so the two functions must agree at every boundary in
// the table.
TEST_P(TextOffsetsTest, CharacterAndUtf16OffsetsConvertBothWays) {
  const OffsetCase &c = GetParam();
  EXPECT_EQ(utf16OffsetOfCharacter(c.utf8, c.characters), c.utf16);
  EXPECT_EQ(characterOffsetOfUtf16(c.utf8, c.utf16), c.characters);
}

// "a😀é" holds 3 characters in 4 UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextOffsetsTest,
    ::testing::Values(OffsetCase{"Start", "a\xF0\x9F\x98\x80\xC3\xA9", 0, 0},
                      OffsetCase{"BeforeEmoji", "a\xF0\x9F\x98\x80\xC3\xA9", 1, 1},
                      OffsetCase{"AfterEmoji", "a\xF0\x9F\x98\x80\xC3\xA9", 2, 3},
                      OffsetCase{"End", "a\xF0\x9F\x98\x80\xC3\xA9", 3, 4},
                      OffsetCase{"Empty", "", 0, 0},
                      OffsetCase{"BadByteIsOneCharacter",
                                 "a\xFF"
                                 "b",
                                 2, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// "a" plus an emoji has 2 characters and 3 UTF-16 units, so offset 10 clamps to those ends. Unit
// offset 2 falls between the halves of the pair and maps to character 2, after the emoji. A lead
// byte with nothing after it becomes U+FFFD.
TEST(TextOffsetsClampTest, OffsetsPastTheEndOrInsideAPairClamp) {
  const std::string text = "a\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16OffsetOfCharacter(text, 10), 3);
  EXPECT_EQ(characterOffsetOfUtf16(text, 10), 2);
  EXPECT_EQ(characterOffsetOfUtf16(text, 2), 2); // inside the pair: after it
  EXPECT_EQ(utf16FromUtf8(text), u"a\U0001F600");
  EXPECT_EQ(utf16FromUtf8("x\xC3"), u"x\uFFFD");
}

// Sets an environment variable for the test's duration.
class ScopedEnvironment {
public:
  // The old value is saved before anything changes, so the destructor can put it back. A null
  // value unsets the variable, and a variable that was absent at construction is unset again on
  // destruction.
  ScopedEnvironment(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  // Only the pointer is kept, so the name must outlive this object; the string literals passed
  // here do.
  const char *name_;
  std::optional<std::string> old_;
};

// With the bus address removed, asking for the focused element reports apiDisabled, and the
// system-wide element has no value attribute at all.
TEST(AtspiAccessibilityTest, WithoutASessionBusItIsNotTrustedAndHasNoFocusedElement) {
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  AtspiAccessibility accessibility;
  EXPECT_FALSE(accessibility.isProcessTrusted());
  EXPECT_FALSE(accessibility.isProcessTrustedWithOptions(true));
  const auto systemWide = accessibility.systemWideElement();
  ASSERT_NE(systemWide, nullptr);
  AccessibilityValue value;
  EXPECT_EQ(systemWide->copyAttributeValue(AccessibilityAttribute::focusedElement, value),
            AccessibilityError::apiDisabled);
  EXPECT_EQ(systemWide->copyAttributeValue(AccessibilityAttribute::value, value),
            AccessibilityError::attributeUnsupported);
}

TEST(AtspiAccessibilityTest, OnASessionBusWithNoApplicationsNothingHasTheFocus) {
  const auto address = mqtest::SessionBus::address();
  if (!address) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address->c_str());
  AtspiAccessibility accessibility;
  if (!accessibility.isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  AccessibilityValue value;
  EXPECT_EQ(accessibility.systemWideElement()->copyAttributeValue(
                AccessibilityAttribute::focusedElement, value),
            AccessibilityError::noValue);
}

// The focused text as accessibility reads it; absent when nothing editable has the focus.
std::optional<std::u16string> focusedText(Accessibility &accessibility) {
  // Only a success result counts as focus; any other error gives nullopt.
  AccessibilityValue focused;
  if (accessibility.systemWideElement()->copyAttributeValue(
          AccessibilityAttribute::focusedElement, focused) != AccessibilityError::success) {
    return std::nullopt;
  }
  AccessibilityValue text;
  // The result of this copy is not checked: whatever `text` holds afterwards, anything other than
  // a u16string reads as empty text.
  std::get<std::shared_ptr<AccessibilityElement>>(focused)->copyAttributeValue(
      AccessibilityAttribute::value, text);
  const auto *value = std::get_if<std::u16string>(&text);
  return value ? *value : u"";
}

// Waits, bounded, for another program to reach a state: these peers run on their own.
bool eventually(const std::function<bool()> &reached) {
  // poll with no descriptors serves as a 20 ms sleep between checks, for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    poll(nullptr, 0, 20);
  }
  return true;
}

// A display of its own with a window manager, and a GTK entry ("[]") on it in the active window,
// on the accessibility bus of `bus`.
class DesktopWithEntry {
public:
  // Each process starts only after the one before it has announced a line. An early return leaves
  // ready_ false, so the caller skips the test. Xvfb writes its display number to the descriptor,
  // and display_ becomes ":" followed by that number.
  DesktopWithEntry(const std::string &bus, const std::filesystem::path &output) {
    server_ = std::make_unique<mqtest::AnnouncingProcess>([](const std::string &fd) {
      return std::vector<std::string>{"Xvfb", "-displayfd",  fd,          "-screen",
                                      "0",    "1280x800x24", "-nolisten", "tcp"};
    });
    if (!server_->line()) {
      return;
    }
    display_ = ":" + *server_->line();
    manager_ = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      // The script exits when openbox is absent. A background xprop watches the root window for
      // _NET_SUPPORTING_WM_CHECK, which appears once the manager is up, and only then writes "ok"
      // to the announcing descriptor; exec then replaces the shell with openbox.
      const std::string script =
          "export DISPLAY=" + display_ + "; command -v openbox >/dev/null || exit 1; " +
          "(stdbuf -oL xprop -root -spy | grep -m1 -q '_NET_SUPPORTING_WM_CHECK(WINDOW)' && "
          "echo ok >&" +
          fd + ") & exec openbox --sm-disable 2>/dev/null";
      return std::vector<std::string>{"sh", "-c", script};
    });
    if (!manager_->line()) {
      return;
    }
    // The entry program is given the bus address, the file it writes its text to, and the
    // descriptor on which it announces that it is ready.
    entry_ = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      return std::vector<std::string>{"/usr/bin/env",
                                      "DISPLAY=" + display_,
                                      "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                      "/usr/bin/python3",
                                      std::string(MQ_SOURCE_DIR) +
                                          "/tests/app/x11/programs/gtk_entry.py",
                                      output.string(),
                                      fd};
    });
    ready_ = entry_->line().has_value();
  }

  bool ready() const { return ready_; }
  const std::string &display() const { return display_; }

private:
  std::unique_ptr<mqtest::AnnouncingProcess> server_;
  std::unique_ptr<mqtest::AnnouncingProcess> manager_;
  std::unique_ptr<mqtest::AnnouncingProcess> entry_;
  std::string display_;
  bool ready_ = false;
};

// Types `key` on `display`, as its user would.
void typeOn(const std::string &display, KeySym key) {
  // Each key opens its own connection. XSync makes sure both fake events reach the server before
  // the connection closes. The ASSERT only returns from this function, so a failure here is caught
  // by the wait for the text that follows.
  Display *connection = XOpenDisplay(display.c_str());
  ASSERT_NE(connection, nullptr);
  const KeyCode code = XKeysymToKeycode(connection, key);
  XTestFakeKeyEvent(connection, code, True, CurrentTime);
  XTestFakeKeyEvent(connection, code, False, CurrentTime);
  XSync(connection, False);
  XCloseDisplay(connection);
}

// Parameter 0 puts the app on the first display, which received the key; parameter 1 puts it on
// the second, whose entry stays "[]".
class TwoDisplaysTest : public ::testing::TestWithParam<int> {};

// Two displays share one accessibility bus, each with an entry in its active window; the user
// typed into the first one only. The focused element is the one on the app's own display.
TEST_P(TwoDisplaysTest, TheFocusedElementIsTheOneOnTheAppsOwnDisplay) {
  const auto bus = mqtest::SessionBus::address();
  if (!bus || std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                          "from gi.repository import Gtk\" 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs the dbus-daemon program and python3-gi with GTK 3";
  }
  ScopedEnvironment onBus("DBUS_SESSION_BUS_ADDRESS", bus->c_str());
  if (!AtspiAccessibility().isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  mqtest::TempDir folder;
  // The second display's program comes first on the bus: looked up on any display, its entry
  // would be found for either.
  DesktopWithEntry second(*bus, folder.path() / "second");
  DesktopWithEntry first(*bus, folder.path() / "first");
  if (!first.ready() || !second.ready()) {
    GTEST_SKIP() << "needs Xvfb, openbox, xprop and GTK windows that get the focus";
  }
  // The key goes to the first display only. Waiting for "[a]" in its output file makes the two
  // entries hold different text before focus is queried, so the expected text can tell the
  // displays apart.
  typeOn(first.display(), XK_a);
  const auto firstText = [&] {
    std::ifstream in(folder.path() / "first");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(eventually([&] { return firstText() == "[a]"; }));

  const DesktopWithEntry &own = GetParam() == 0 ? first : second;
  // The workspace is connected to the app's own display. The callback lets AtspiAccessibility take
  // as focused only an element of a process that holds the keyboard focus there.
  X11Workspace workspace(X11WorkspaceOptions{.connection = {own.display()}});
  AtspiAccessibility accessibility(AtspiAccessibilityOptions{
      .holdsKeyboardFocus = [&](ProcessId pid) { return workspace.hasKeyboardFocus(pid); }});
  const std::u16string expected = GetParam() == 0 ? u"[a]" : u"[]";
  EXPECT_TRUE(eventually([&] { return focusedText(accessibility) == expected; }))
      << "the focused text is not the one on the app's display";
}

// The parameter names the display the app runs on in the test names.
INSTANTIATE_TEST_SUITE_P(AppsDisplay, TwoDisplaysTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? "First" : "Second"; });

} // namespace
} // namespace platform
