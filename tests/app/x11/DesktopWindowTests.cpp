#include "app/presenters/MenuWindowPlacement.hpp"
#include "app/presenters/OnboardingWindowController.hpp"
#include "app/presenters/RecordingHUD.hpp"
#include "app/views/MenuBarView.hpp"

#include "tests/app/views/FakeViewSlices.hpp"
#include "tests/app/x11/DesktopClientTest.hpp"

#include "platform/system/MainExecutor.hpp"
#include "platform/ui/Inspector.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "platform/ui/x11/X11EventPump.hpp"
#include "tests/support/x11/SplitMonitors.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmurquill {
namespace {

namespace ui = platform::ui;

class DesktopWindowTest : public mqtest::DesktopClientTest {
protected:
  void TearDown() override {
    // The monitors are put back through the client, before it closes.
    desktop.reset();
    monitors.reset();
    DesktopClientTest::TearDown();
  }

  // Splits the root into a left and a right monitor, the left one primary. False when the
  // server cannot define monitors.
  bool splitIntoTwoMonitors() {
    monitors = std::make_unique<mqtest::SplitMonitors>(client);
    desktop->refreshScreens();
    return monitors->active() && desktop->screens().size() == 2;
  }

  // A plain window of another application, mapped and focused.
  ::Window focusedTestWindow() {
    ::Window window = XCreateSimpleWindow(client, root, 40, 40, 200, 120, 0, 0, 0xffffff);
    XMapRaised(client, window);
    XSync(client, False);
    XSetInputFocus(client, window, RevertToParent, CurrentTime);
    XSync(client, False);
    return window;
  }

  // Without a window manager a window has the keys once the user clicked it: a click on its
  // bare edge, where nothing acts.
  void clickToFocus(const ui::Window &window) {
    clickAt(onScreen(window, {2, 2}));
    deliver();
    deliver(); // the focus events of the press's own focus change
  }

  std::unique_ptr<mqtest::SplitMonitors> monitors;
};

TEST_F(DesktopWindowTest, HudMapsOnTheScreenUnderThePointerWithoutTakingFocus) {
  if (!splitIntoTwoMonitors()) {
    GTEST_SKIP() << "the X server cannot define RandR monitors";
  }
  const ::Window other = focusedTestWindow();
  const int width = DisplayWidth(client, DefaultScreen(client));
  const int height = DisplayHeight(client, DefaultScreen(client));
  XWarpPointer(client, None, root, 0, 0, 0, 0, width * 3 / 4, height / 2);
  XSync(client, False);

  RecordingHUD hud(*desktop);
  hud.show(HUDMode::recording());
  deliver();

  const ::Window pill = desktop->nativeWindow(*hud.panel());
  ASSERT_NE(pill, 0u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(client, pill, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_TRUE(attributes.override_redirect);
  const auto [x, y] = onScreen(*hud.panel(), {0, 0});
  // Centred on the right monitor, 80 points above its bottom.
  EXPECT_EQ(x, width / 2 + (width / 2 - 460) / 2);
  EXPECT_EQ(y, height - 80 - 48);
  EXPECT_EQ(attributes.width, 460);
  EXPECT_EQ(attributes.height, 48);
  XWMHints *hints = XGetWMHints(client, pill);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(client, &focus, &revert);
  EXPECT_EQ(focus, other);

  // The pill follows the pointer to the other screen on the next show, and hiding unmaps it.
  XWarpPointer(client, None, root, 0, 0, 0, 0, width / 4, height / 2);
  XSync(client, False);
  hud.show(HUDMode::transcribing());
  deliver();
  EXPECT_EQ(onScreen(*hud.panel(), {0, 0}).first, (width / 2 - 460) / 2);
  hud.show(HUDMode::hidden());
  deliver();
  ASSERT_TRUE(XGetWindowAttributes(client, pill, &attributes));
  EXPECT_EQ(attributes.map_state, IsUnmapped);
  XGetInputFocus(client, &focus, &revert);
  EXPECT_EQ(focus, other);
}

class MenuWindowTest : public DesktopWindowTest {
protected:
  void SetUp() override {
    DesktopWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    core.modelReady.set(true);
    core.inputMonitoring.set(true);
    core.mic.set(3);
    core.accessibility.set(true);
    onboarding =
        std::make_unique<OnboardingWindowController>(*desktop, platform::SteadyClock::system());
    window = std::make_unique<ui::Window>(*desktop, ui::makeRect(100, 100, 280, 400),
                                          ui::kTitled | ui::kClosable);
    window->setTitle("Murmurquill");
    window->setContentView(std::make_unique<ui::HostingView>(std::make_shared<MenuBarView>(
                               core.menuModel(), onboarding->menuOpener(core.onboardingModel()))),
                           /*fitsContent=*/true);
    window->makeKeyAndOrderFront();
    deliver();
    clickToFocus(*window);
    // The menu looked for the microphone as it appeared; the tests watch what input does.
    EXPECT_EQ(core.calls, std::vector<std::string>{"refreshMicStatus"});
    core.calls.clear();
  }
  void TearDown() override {
    window.reset();
    onboarding.reset();
    DesktopWindowTest::TearDown();
  }

  testing::FakeViewSlices core;
  std::unique_ptr<OnboardingWindowController> onboarding;
  std::unique_ptr<ui::Window> window;
};

TEST_F(MenuWindowTest, ClickOnAButtonRunsItsAction) {
  clickAt(onScreen(*window, centreOfText(*window, "Quit Murmurquill")));
  deliver();
  ASSERT_EQ(core.calls, std::vector<std::string>{"quit"});

  // A click on a row that toggles state redraws the window with the new state.
  EXPECT_TRUE(core.refine.peek());
  clickAt(onScreen(*window, centreOfText(*window, "Refine  Ctrl+Super+R")));
  deliver();
  EXPECT_FALSE(core.refine.peek());
}

// Without a status area the menu window stays open from the start; the setup window then
// registers the login item, and the row on screen follows.
TEST_F(MenuWindowTest, TheLoginRowFollowsTheEntryWhileTheWindowStaysOpen) {
  EXPECT_FALSE(testing::loginRowChecked(ui::Inspector(*window)));
  core.registerLoginItem();
  deliver();
  EXPECT_TRUE(testing::loginRowChecked(ui::Inspector(*window)));
  // What the server shows is redrawn: a click on the row now withdraws the entry.
  clickAt(onScreen(*window, centreOfText(*window, "Open at Login")));
  deliver();
  EXPECT_EQ(core.loginStatus, platform::LoginItemStatus::notRegistered);
  EXPECT_FALSE(testing::loginRowChecked(ui::Inspector(*window)));
}

TEST_F(MenuWindowTest, PressWithoutReleaseInTheWindowIsNoClick) {
  const auto at = onScreen(*window, centreOfText(*window, "Quit Murmurquill"));
  XTestFakeMotionEvent(client, -1, at.first, at.second, CurrentTime);
  XTestFakeButtonEvent(client, 1, True, CurrentTime);
  deliver();
  EXPECT_TRUE(core.calls.empty());
  XTestFakeButtonEvent(client, 1, False, CurrentTime);
  deliver();
  EXPECT_EQ(core.calls, std::vector<std::string>{"quit"});
}

TEST_F(MenuWindowTest, ControlQInTheFocusedWindowQuits) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(client, &focus, &revert);
  ASSERT_EQ(focus, desktop->nativeWindow(*window)) << "clicked without a window manager";
  const KeyCode control = XKeysymToKeycode(client, XK_Control_L);
  const KeyCode q = XKeysymToKeycode(client, XK_q);
  XTestFakeKeyEvent(client, control, True, CurrentTime);
  XTestFakeKeyEvent(client, q, True, CurrentTime);
  XTestFakeKeyEvent(client, q, False, CurrentTime);
  XTestFakeKeyEvent(client, control, False, CurrentTime);
  deliver();
  EXPECT_EQ(core.calls, std::vector<std::string>{"quit"});
}

TEST_F(MenuWindowTest, FocusComingBackFromAnotherApplicationMakesTheAppActiveOnce) {
  int becameActive = 0;
  desktop->setDidBecomeActive([&] { ++becameActive; });
  const ::Window other = focusedTestWindow();
  deliver();
  EXPECT_FALSE(desktop->isActive());
  EXPECT_EQ(becameActive, 0);

  XSetInputFocus(client, desktop->nativeWindow(*window), RevertToParent, CurrentTime);
  deliver();
  EXPECT_TRUE(desktop->isActive());
  EXPECT_EQ(becameActive, 1);

  // Focus already ours: nothing new to report.
  XSetInputFocus(client, desktop->nativeWindow(*window), RevertToParent, CurrentTime);
  deliver();
  EXPECT_EQ(becameActive, 1);

  XSetInputFocus(client, other, RevertToParent, CurrentTime);
  deliver();
  XSetInputFocus(client, desktop->nativeWindow(*window), RevertToParent, CurrentTime);
  deliver();
  EXPECT_EQ(becameActive, 2);
  XDestroyWindow(client, other);
}

TEST_F(MenuWindowTest, TheWindowManagersCloseRequestClosesTheWindow) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = desktop->nativeWindow(*window);
  event.xclient.message_type = XInternAtom(client, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(client, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(client, event.xclient.window, False, NoEventMask, &event);
  deliver();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->closeCount(), 1u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(client, desktop->nativeWindow(*window), &attributes));
  EXPECT_NE(attributes.map_state, IsViewable);
}

TEST_F(MenuWindowTest, ThePumpRunsClicksOnTheMainExecutor) {
  auto main = std::make_shared<platform::MainExecutor>();
  std::mutex mutex;
  std::condition_variable quitted;
  bool onMain = false;
  bool done = false;
  // The window belongs to the main thread from here on.
  main->post([&] {
    core.calls.clear();
    window->setTitle("Murmurquill");
  });
  main->waitUntilIdle();
  {
    ui::X11EventPump pump(*desktop, main);
    const auto at = onScreen(*window, centreOfText(*window, "About Murmurquill"));
    // Observes the click's effect on the main thread.
    std::function<void()> check;
    check = [&] {
      if (!onboarding->aboutWindow()) {
        main->after(std::chrono::milliseconds(5), check);
        return;
      }
      std::lock_guard lock(mutex);
      onMain = main->isCurrent();
      done = true;
      quitted.notify_all();
    };
    main->post(check);
    clickAt(at);
    std::unique_lock lock(mutex);
    quitted.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    lock.unlock();
    main->post([] {});
    main->waitUntilIdle();
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(onMain);
}

// Without a window manager nobody hands the focus to another window when ours gives it up:
// it goes back to the root when another client sends it there, and to X's default (the window
// under the pointer) when our focused window closes. The app is then not frontmost, and the focus
// coming back is a return to the front that refreshes what the user may have changed meanwhile.
enum class FocusToRoot { handedToTheRoot, windowClosed };

class FocusToRootTest : public MenuWindowTest, public ::testing::WithParamInterface<FocusToRoot> {};

TEST_P(FocusToRootTest, FocusGoingBackToTheRootLeavesTheAppInactiveUntilItComesBack) {
  int becameActive = 0;
  desktop->setDidBecomeActive([&] { ++becameActive; });
  ASSERT_TRUE(desktop->isActive());
  if (GetParam() == FocusToRoot::handedToTheRoot) {
    XSetInputFocus(client, root, RevertToParent, CurrentTime);
  } else {
    window->close();
  }
  deliver();
  // A closed window hands the keys back to X's default, the window under the pointer.
  ASSERT_EQ(inputFocus(),
            GetParam() == FocusToRoot::handedToTheRoot ? root : static_cast<::Window>(PointerRoot));
  EXPECT_FALSE(desktop->isActive());
  EXPECT_EQ(becameActive, 0);

  window->orderFrontRegardless();
  deliver();
  XSetInputFocus(client, desktop->nativeWindow(*window), RevertToParent, CurrentTime);
  deliver();
  EXPECT_TRUE(desktop->isActive());
  EXPECT_EQ(becameActive, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, FocusToRootTest,
                         ::testing::Values(FocusToRoot::handedToTheRoot, FocusToRoot::windowClosed),
                         [](const auto &info) {
                           return info.param == FocusToRoot::handedToTheRoot ? "handedToTheRoot"
                                                                             : "windowClosed";
                         });

// Without a window manager the keys go to the program the user points at, or to the window
// they clicked. The menu window that opens at start without a status area takes them from
// nobody; clicked, it has them, and as it closes it gives them back to X's default, so the
// program under the pointer has them again. A window manager that exited leaves its
// properties on the root (its check window is gone): the same holds.
enum class Manager { none, exited };

class MenuWindowFocusTest : public MenuWindowTest, public ::testing::WithParamInterface<Manager> {
protected:
  void TearDown() override {
    if (client != nullptr) {
      for (const char *name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"}) {
        XDeleteProperty(client, root, XInternAtom(client, name, False));
      }
      XSync(client, False);
    }
    MenuWindowTest::TearDown();
  }

  // A key typed now reaches `window`.
  bool keyReaches(::Window window) {
    const KeyCode key = XKeysymToKeycode(client, XK_a);
    XTestFakeKeyEvent(client, key, True, CurrentTime);
    XTestFakeKeyEvent(client, key, False, CurrentTime);
    deliver();
    XEvent event;
    bool reached = false;
    while (XCheckWindowEvent(client, window, KeyPressMask, &event)) {
      reached = true;
    }
    return reached;
  }
};

TEST_P(MenuWindowFocusTest, TheMenuWindowTakesTheKeysOnlyWhenClickedAndGivesThemBack) {
  window->close();
  deliver();
  if (GetParam() == Manager::exited) {
    long gone = 0x7ffffe;
    XChangeProperty(client, root, XInternAtom(client, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char *>(&gone), 1);
    long supported[] = {static_cast<long>(XInternAtom(client, "_NET_ACTIVE_WINDOW", False)),
                        static_cast<long>(XInternAtom(client, "_NET_WM_MOVERESIZE", False))};
    XChangeProperty(client, root, XInternAtom(client, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(supported), 2);
  }
  const ::Window editor = XCreateSimpleWindow(client, root, 20, 20, 300, 200, 0, 0, 0xffffff);
  XSelectInput(client, editor, KeyPressMask);
  XMapRaised(client, editor);
  XSetInputFocus(client, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(client, None, editor, 0, 0, 0, 0, 100, 100);
  deliver();

  showMenuWindowCentred(*window);
  deliver();
  EXPECT_EQ(inputFocus(), static_cast<::Window>(PointerRoot));
  EXPECT_TRUE(keyReaches(editor)) << "the menu window took the keys";

  clickToFocus(*window);
  EXPECT_EQ(inputFocus(), desktop->nativeWindow(*window)) << "the click did not give the keys";
  EXPECT_FALSE(keyReaches(editor));

  window->close();
  deliver();
  EXPECT_EQ(inputFocus(), static_cast<::Window>(PointerRoot));
  XWarpPointer(client, None, editor, 0, 0, 0, 0, 100, 100);
  EXPECT_TRUE(keyReaches(editor)) << "the keys did not come back to the program pointed at";
  XDestroyWindow(client, editor);
  XSync(client, False);
}

INSTANTIATE_TEST_SUITE_P(Desktops, MenuWindowFocusTest,
                         ::testing::Values(Manager::none, Manager::exited), [](const auto &info) {
                           return info.param == Manager::none ? "noWindowManager"
                                                              : "windowManagerExited";
                         });

// Without a window manager no window has a title bar to close it by: every window the app
// opens closes from the keyboard, on Escape and on Control+W, when it has the focus.
TEST_F(MenuWindowTest, EveryWindowOfTheAppClosesOnEscapeAndControlW) {
  const std::function<ui::Window *()> opens[] = {
      [&] {
        window->makeKeyAndOrderFront();
        return window.get();
      },
      [&] {
        onboarding->menuOpener(core.onboardingModel())(MenuBarView::Window::about);
        return onboarding->aboutWindow();
      },
      [&] {
        onboarding->menuOpener(core.onboardingModel())(MenuBarView::Window::setup);
        return onboarding->window();
      }};
  const char *names[] = {"menu", "about", "setup"};
  const KeyCode control = XKeysymToKeycode(client, XK_Control_L);
  for (const bool withControlW : {false, true}) {
    for (std::size_t i = 0; i < std::size(opens); ++i) {
      SCOPED_TRACE(std::string(names[i]) + (withControlW ? ", Control+W" : ", Escape"));
      ui::Window *shown = opens[i]();
      ASSERT_NE(shown, nullptr);
      deliver();
      clickToFocus(*shown);
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(client, &focus, &revert);
      ASSERT_EQ(focus, desktop->nativeWindow(*shown));
      const KeyCode key = XKeysymToKeycode(client, withControlW ? XK_w : XK_Escape);
      if (withControlW) {
        XTestFakeKeyEvent(client, control, True, CurrentTime);
      }
      XTestFakeKeyEvent(client, key, True, CurrentTime);
      XTestFakeKeyEvent(client, key, False, CurrentTime);
      if (withControlW) {
        XTestFakeKeyEvent(client, control, False, CurrentTime);
      }
      deliver();
      EXPECT_FALSE(shown->isVisible());
      XWindowAttributes attributes;
      ASSERT_TRUE(XGetWindowAttributes(client, desktop->nativeWindow(*shown), &attributes));
      EXPECT_EQ(attributes.map_state, IsUnmapped);
    }
  }
}

// On a first launch without a status area the menu window and the setup window open
// together, in either order, and both would be centred: the one that opens second goes beside
// the first. The about window, opened while both show (the menu where the user put it), finds
// a place of its own too. Every window is whole on the screen and none covers another.
enum class Opens { menuCentred, menuRightOfTheMiddle, setup, about };

TEST_F(MenuWindowTest, WindowsOpenedTogetherDoNotCoverEachOther) {
  window->close();
  deliver();
  const int width = DisplayWidth(client, DefaultScreen(client));
  const int height = DisplayHeight(client, DefaultScreen(client));
  const std::vector<std::vector<Opens>> rows = {
      {Opens::menuCentred, Opens::setup},
      {Opens::setup, Opens::menuCentred},
      {Opens::setup, Opens::menuRightOfTheMiddle, Opens::about}};
  for (const auto &row : rows) {
    std::vector<ui::Window *> shown;
    for (const Opens opens : row) {
      switch (opens) {
      case Opens::menuCentred:
        showMenuWindowCentred(*window);
        shown.push_back(window.get());
        break;
      case Opens::menuRightOfTheMiddle: {
        ui::Rect frame = window->frame();
        frame.origin.x = width / 2.0 + 250;
        window->setFrame(frame, true);
        window->makeKeyAndOrderFront();
        shown.push_back(window.get());
        break;
      }
      case Opens::setup:
        onboarding->showOnboarding(core.onboardingModel());
        shown.push_back(onboarding->window());
        break;
      case Opens::about:
        onboarding->menuOpener(core.onboardingModel())(MenuBarView::Window::about);
        shown.push_back(onboarding->aboutWindow());
        break;
      }
    }
    deliver();
    // Each window's content as the server has it: left, top, right, bottom.
    std::vector<std::array<int, 4>> rects;
    for (ui::Window *w : shown) {
      XWindowAttributes attributes;
      ASSERT_TRUE(XGetWindowAttributes(client, desktop->nativeWindow(*w), &attributes));
      EXPECT_EQ(attributes.map_state, IsViewable) << w->title();
      const auto [x, y] = onScreen(*w, {0, 0});
      rects.push_back({x, y, x + attributes.width, y + attributes.height});
      EXPECT_TRUE(x >= 0 && y >= 0 && x + attributes.width <= width &&
                  y + attributes.height <= height)
          << w->title() << " at " << x << "," << y;
    }
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const auto &a = rects[i];
        const auto &b = rects[j];
        EXPECT_TRUE(a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1])
            << shown[i]->title() << " " << a[0] << "," << a[1] << " to " << a[2] << "," << a[3]
            << " covers " << shown[j]->title() << " " << b[0] << "," << b[1] << " to " << b[2]
            << "," << b[3];
      }
    }
    for (ui::Window *w : shown) {
      w->close();
    }
    deliver();
  }
}

} // namespace
} // namespace murmurquill
