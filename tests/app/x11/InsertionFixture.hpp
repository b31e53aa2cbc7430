#pragma once

// Dictation into real programs on a private X server: the fixture and its helpers, shared by
// the insertion tests with and without a window manager.
#include "app/services/TextInjector.hpp"

#include "DeduveCore/Text/Utf8.hpp"

#include "tests/app/AppTestSupport.hpp"

#include "platform/input/EventTap.hpp"
#include "platform/input/InMemoryAccessibility.hpp"
#include "platform/input/x11/AtspiAccessibility.hpp"
#include "platform/input/x11/X11EventTapService.hpp"
#include "platform/input/x11/X11KeystrokePoster.hpp"
#include "platform/input/x11/X11Pasteboard.hpp"
#include "platform/system/ManualExecutor.hpp"
#include "tests/support/AnnouncingProcess.hpp"
#include "tests/support/SessionBus.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/x11/WindowManagerProbe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/x11/Xlib.hpp"
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

namespace murmurquill::insertion {

using namespace std::chrono_literals;

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Waits, bounded, for another program to reach a state: these peers run on their own.
inline bool eventually(const std::function<bool()> &reached, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    poll(nullptr, 0, 20);
  }
  return true;
}

inline bool installed(const std::string &program) { return access(program.c_str(), X_OK) == 0; }

// A command line that announces itself on `fd` and then becomes `command` on the display, in
// `folder`: whatever a program leaves in its working folder stays in the test's own.
inline std::vector<std::string> announced(const std::string &display, const std::string &command,
                                          const std::string &fd,
                                          const std::filesystem::path &folder) {
  return {"/bin/sh", "-c",
          "cd '" + folder.string() + "' || exit 1; echo started > /proc/self/fd/" + fd +
              "; DISPLAY=" + display + " NO_AT_BRIDGE=1 exec " + command};
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool hasGtk3ForPython() {
  return installed("/usr/bin/python3") &&
         std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                     "from gi.repository import Gtk\" 2>/dev/null") == 0;
}

// Points this process at the private session bus, where the accessibility bus is launched, for
// as long as it lives.
class OnSessionBus {
public:
  explicit OnSessionBus(const std::string &bus) {
    if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      previous_ = old;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  }
  ~OnSessionBus() {
    if (previous_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  OnSessionBus(const OnSessionBus &) = delete;
  OnSessionBus &operator=(const OnSessionBus &) = delete;

private:
  std::optional<std::string> previous_;
};

// Dictation into real programs on a private X server under a window manager: the text arrives
// once at the caret, and the user's clipboard is back afterwards.
class InsertionTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto display = mqtest::XvfbServer::privateDisplay();
    if (!display) {
      GTEST_SKIP() << "needs a private X server (the Xvfb program)";
    }
    if (!installed("/usr/bin/openbox")) {
      GTEST_SKIP() << "needs the openbox window manager";
    }
    options.displayName = *display;
    peer = platform::X11Connection::open(options);
    windowManager = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      return announced(*display, "openbox --sm-disable", fd, folder.path());
    });
    ASSERT_TRUE(eventually([&] { return hasWindowManager(); })) << "openbox did not start";
    ASSERT_TRUE(mqtest::windowManagerFrames(peer->display())) << "openbox frames no window";

    selection = std::make_shared<platform::X11Pasteboard>(platform::X11PasteboardOptions{options});
    user = std::make_shared<platform::X11Pasteboard>(platform::X11PasteboardOptions{options});
    holdTheUsersSelections();
    pasteboard = std::make_shared<platform::X11Pasteboard>(platform::X11PasteboardOptions{options});
    poster = std::make_shared<platform::X11KeystrokePoster>(
        platform::X11KeystrokePosterOptions{.connection = options, .pasteboard = pasteboard});
    ASSERT_TRUE(poster->canPostEvents());
    injector = TextInjector::make(
        poster, pasteboard, std::make_shared<platform::InMemoryAccessibility>(), main, log.sink());
  }

  // The user selected some words in one program (PRIMARY) and copied others (CLIPBOARD).
  void holdTheUsersSelections() {
    selection->clearContents();
    ASSERT_TRUE(selection->setString(kUsersSelection));
    ASSERT_TRUE(selection->offerAsPrimary());
    user->clearContents();
    ASSERT_TRUE(user->setString(kUsersWords));
  }

  void TearDown() override {
    program.reset();
    windowManager.reset();
  }

  // The window manager's check window names itself; a stale root property (a window manager
  // of an earlier test) names a window that is gone.
  bool hasWindowManager() {
    const auto checkOf = [&](platform::X11Id window) -> platform::X11Id {
      platform::X11Connection::ErrorTrap trap(*peer);
      const auto check = peer->readProperty(window, peer->atom("_NET_SUPPORTING_WM_CHECK"),
                                            platform::X11PropertyRead{.type = kWindowType});
      const auto windows = check ? check->items32() : std::vector<std::uint32_t>{};
      return windows.empty() ? 0 : windows.front();
    };
    const platform::X11Id check = checkOf(peer->rootWindow());
    return check != 0 && checkOf(check) == check;
  }

  void start(const std::string &command) {
    program = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      return announced(options.displayName, command, fd, folder.path());
    });
    ASSERT_TRUE(program->line());
  }

  // Waits until the window manager gave the keyboard focus to a window of `instance`.
  void waitForFocus(const std::string &instance) {
    ASSERT_TRUE(eventually([&] { return poster->focusedWindowClass().first == instance; }))
        << "the focus is on '" << poster->focusedWindowClass().first << "'";
  }

  // Inserts `text` as a dictation does, and lets the restore delay pass once the program has
  // received it.
  void dictate(const std::string &text, const std::function<bool()> &arrived) {
    // Again: a program that selects its text as it starts (a GTK entry) takes PRIMARY. The
    // dictation starts once the app has seen both owners of the clipboard come and go.
    const std::int64_t before = pasteboard->changeCount();
    holdTheUsersSelections();
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() >= before + 2; }));
    ASSERT_EQ(injector->inject(text), TextInjector::InjectResult::injected);
    ASSERT_TRUE(eventually(arrived)) << "the text did not arrive";
    main->advance(TextInjector::kRestoreDelay);
  }

  // Replaces `oldText` and runs the main executor until the replacement ended (it reads the
  // field back).
  std::optional<TextInjector::ReplaceResult> replace(const std::string &oldText,
                                                     const std::string &newText) {
    std::optional<TextInjector::ReplaceResult> result;
    injector->replaceLastInjection(oldText, newText, {},
                                   [&](TextInjector::ReplaceResult ended) { result = ended; });
    eventually([&] {
      main->advance(TextInjector::kReadBackPoll);
      return result.has_value();
    });
    return result;
  }

  void expectTheUsersClipboardBack() {
    // A patient reader: the test machine may be busy, and what matters is what the app holds.
    platform::X11Pasteboard reader(platform::X11PasteboardOptions{
        .connection = options, .replyTimeout = 10s, .contentsTimeout = 10s});
    EXPECT_EQ(reader.string(), kUsersWords);
    const platform::PasteboardContents primary = reader.primaryContents();
    EXPECT_EQ(primary.empty() ? "" : primary.front().data, kUsersSelection) << "PRIMARY";
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }

  // Presses (or releases) the key of `keysym` as a person would.
  void fakeKey(unsigned long keysym, bool down) {
    const unsigned keycode = XKeysymToKeycode(peer->display(), keysym);
    ASSERT_NE(keycode, 0u);
    XTestFakeKeyEvent(peer->display(), keycode, down ? True : False, CurrentTime);
    XSync(peer->display(), False);
  }

  // Posts Control+`keyCode` (virtual key code), as a person's shortcut.
  void pressControl(std::uint16_t keyCode) {
    platform::Keystroke down;
    down.keyCode = keyCode;
    down.flags = platform::EventFlags::maskControl;
    platform::Keystroke up = down;
    up.keyDown = false;
    ASSERT_TRUE(poster->post(down, platform::EventTapLocation::hidEventTap));
    ASSERT_TRUE(poster->post(up, platform::EventTapLocation::hidEventTap));
  }

  static constexpr const char *kUsersWords = "the user's own words";
  static constexpr const char *kUsersSelection = "words the user selected";
  static constexpr platform::X11Id kWindowType = 33; // XA_WINDOW
  platform::X11ConnectionOptions options;
  std::shared_ptr<platform::X11Connection> peer;
  std::unique_ptr<mqtest::AnnouncingProcess> windowManager;
  std::unique_ptr<mqtest::AnnouncingProcess> program;
  std::shared_ptr<platform::X11Pasteboard> selection;
  std::shared_ptr<platform::X11Pasteboard> user;
  std::shared_ptr<platform::X11Pasteboard> pasteboard;
  std::shared_ptr<platform::X11KeystrokePoster> poster;
  std::shared_ptr<platform::ManualExecutor> main = std::make_shared<platform::ManualExecutor>();
  testing::LogRecorder log;
  std::shared_ptr<TextInjector> injector;
  mqtest::TempDir folder;
};

} // namespace murmurquill::insertion
