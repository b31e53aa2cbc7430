/*
 * Checks that each window the app opens by itself lands wholly on the monitor holding the pointer.
 * The test is run for every pairing of window and window-manager setting. SetUp opens a raw Xlib
 * connection (used to move the pointer and read window geometry from the server), an X11Desktop
 * that shows the app's windows, and SplitMonitors, which must leave the desktop with two screens.
 * The test skips when Xvfb, openbox or RandR monitors are unavailable. Each round moves the
 * pointer, opens the window, waits until it is viewable inside that monitor, checks its centre,
 * then closes it and waits for it to unmap.
 */
#include "app/presenters/MenuWindowPlacement.hpp"
#include "app/presenters/OnboardingWindowController.hpp"
#include "app/presenters/RefinePanelController.hpp"
#include "app/views/MenuBarView.hpp"

#include "tests/app/views/FakeViewSlices.hpp"

#include "platform/ui/x11/X11Desktop.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/x11/DesktopSettling.hpp"
#include "tests/support/x11/SplitMonitors.hpp"
#include "tests/support/x11/WindowManagerProbe.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/x11/Xlib.hpp"

namespace murmurquill {
namespace {

namespace ui = platform::ui;

enum class OpenedWindow { refinePanel, setup, about, menuFromItsEntry };

// The menuFromItsEntry case breaks out so the return after the switch names it, which keeps each
// enumerator's name distinct in the generated test names.
std::string openedWindowName(OpenedWindow opens) {
  switch (opens) {
  case OpenedWindow::refinePanel:
    return "refinePanel";
  case OpenedWindow::setup:
    return "setup";
  case OpenedWindow::about:
    return "about";
  case OpenedWindow::menuFromItsEntry:
    break;
  }
  return "menuFromItsEntry";
}

struct MonitorCase {
  OpenedWindow opens;
  // True selects the display that runs openbox and makes SetUp require that openbox frames
  // windows.
  bool managed; // under openbox, or with no window manager
};

// For example {about, true} gives "aboutManaged", and {setup, false} gives
// "setupWithoutWindowManager".
std::string monitorCaseLabel(const MonitorCase &c) {
  return openedWindowName(c.opens) + (c.managed ? "Managed" : "WithoutWindowManager");
}

// GoogleTest calls this overload to print the parameter in failure messages instead of dumping its
// bytes.
void PrintTo(const MonitorCase &c, std::ostream *out) { *out << monitorCaseLabel(c); }

// With two monitors, the left one primary, each window the app opens on its own comes up on
// the monitor that holds the pointer (where the user works), whole, with and without a window
// manager.
class PointerMonitorTest : public ::testing::TestWithParam<MonitorCase> {
protected:
  void SetUp() override {
    const auto display = GetParam().managed ? mqtest::XvfbServer::displayWithWindowManager()
                                            : mqtest::XvfbServer::display();
    if (!display) {
      GTEST_SKIP() << "needs Xvfb" << (GetParam().managed ? " and openbox" : "");
    }
    // This connection is separate from the desktop's own, so it sees the windows only as the
    // server has them.
    client = XOpenDisplay(display->c_str());
    ASSERT_NE(client, nullptr) << "cannot open " << *display;
    if (GetParam().managed) {
      ASSERT_TRUE(mqtest::windowManagerFrames(client)) << "openbox frames no window";
    }
    desktop = std::make_unique<ui::X11Desktop>(ui::X11Desktop::Options{*display});
    monitors = std::make_unique<mqtest::SplitMonitors>(client);
    // Refreshed after SplitMonitors is built, so screens() counts the split monitors before the
    // size check below.
    desktop->refreshScreens();
    if (!monitors->active() || desktop->screens().size() != 2) {
      GTEST_SKIP() << "the X server cannot define RandR monitors";
    }
    core.modelReady.set(true);
    onboarding =
        std::make_unique<OnboardingWindowController>(*desktop, platform::SteadyClock::system());
    refine = std::make_unique<RefinePanelController>(*desktop);
    menu = std::make_unique<ui::Window>(*desktop, ui::makeRect(0, 0, 280, 400),
                                        ui::kTitled | ui::kClosable);
    menu->setTitle("Murmurquill");
    // The window takes its size from MenuBarView's content, because fitsContent is true.
    menu->setContentView(std::make_unique<ui::HostingView>(std::make_shared<MenuBarView>(
                             core.menuModel(), onboarding->menuOpener(core.onboardingModel()))),
                         /*fitsContent=*/true);
  }

  // Windows and controllers go before the desktop they were built on, and SplitMonitors goes
  // before the client connection it was given.
  void TearDown() override {
    menu.reset();
    refine.reset();
    onboarding.reset();
    desktop.reset();
    monitors.reset();
    if (client != nullptr) {
      XCloseDisplay(client);
    }
  }

  // Gives the window that the case shows; the nullptr after the switch is reached only by a value
  // outside the four enumerators.
  ui::Window *open(OpenedWindow opens) {
    switch (opens) {
    case OpenedWindow::refinePanel:
      refine->show([](const std::string &) { return ApplyOutcome::applied; },
                   [](const std::string &) {});
      return refine->panel();
    case OpenedWindow::setup:
      onboarding->showOnboarding(core.onboardingModel());
      return onboarding->window();
    case OpenedWindow::about:
      onboarding->menuOpener(core.onboardingModel())(MenuBarView::Window::about);
      return onboarding->aboutWindow();
    case OpenedWindow::menuFromItsEntry:
      showMenuWindowCentred(*menu);
      return menu.get();
    }
    return nullptr;
  }

  // The window's content as the server has it, in root coordinates: whether it is mapped, and
  // its left, top, right and bottom.
  struct Placed {
    bool viewable = false;
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  // Translating the window's origin (0,0) to the root gives the content's top-left corner, so a
  // window manager's frame is left out. If the window has no id or either call fails, the result
  // stays not viewable at all zeros.
  Placed placed(const ui::Window &window) {
    Placed p;
    XWindowAttributes attributes{};
    ::Window child = 0;
    const ::Window xid = desktop->nativeWindow(window);
    if (xid != 0 && XGetWindowAttributes(client, xid, &attributes) &&
        XTranslateCoordinates(client, xid, DefaultRootWindow(client), 0, 0, &p.left, &p.top,
                              &child)) {
      p.viewable = attributes.map_state == IsViewable;
      p.right = p.left + attributes.width;
      p.bottom = p.top + attributes.height;
    }
    return p;
  }

  Display *client = nullptr;
  std::unique_ptr<ui::X11Desktop> desktop;
  std::unique_ptr<mqtest::SplitMonitors> monitors;
  testing::FakeViewSlices core;
  std::unique_ptr<OnboardingWindowController> onboarding;
  std::unique_ptr<RefinePanelController> refine;
  std::unique_ptr<ui::Window> menu;
};

TEST_P(PointerMonitorTest, OpensOnTheMonitorWithThePointer) {
  // Width is one monitor's, while height is the whole screen's, which both monitors share.
  const int width = monitors->monitorWidth();
  const int height = DisplayHeight(client, DefaultScreen(client));
  // The right monitor first: the primary one would pass without the pointer mattering.
  for (const int monitor : {1, 0}) {
    SCOPED_TRACE(monitor == 1 ? "pointer on the right monitor" : "pointer on the left monitor");
    // With monitors 1000 wide and the right monitor, the pointer goes to x = 1000 + 333 = 1333, a
    // third of the way down.
    XWarpPointer(client, None, DefaultRootWindow(client), 0, 0, 0, 0, monitor * width + width / 3,
                 height / 3);
    XSync(client, False);
    ui::Window *window = open(GetParam().opens);
    ASSERT_NE(window, nullptr);
    const auto onItsMonitor = [&] {
      const Placed p = placed(*window);
      // Every edge must lie within the monitor, so a window straddling the split or cut off at the
      // bottom keeps waiting.
      return p.viewable && p.left >= monitor * width && p.right <= (monitor + 1) * width &&
             p.top >= 0 && p.bottom <= height;
    };
    // The position is read again after waiting so that a failure reports where the window ended
    // up.
    const bool settled = mqtest::settleDesktop(client, *desktop, onItsMonitor);
    const Placed p = placed(*window);
    EXPECT_TRUE(settled) << (p.viewable ? "shown" : "not shown") << " at " << p.left << "," << p.top
                         << " to " << p.right << "," << p.bottom << " with monitors " << width
                         << " wide";
    // Centred on it, as far as a window manager's frame lets the middle move.
    EXPECT_NEAR((p.left + p.right) / 2.0, monitor * width + width / 2.0, 8);
    // Waiting for the unmap lets the left-monitor round start with the window hidden.
    window->close();
    mqtest::settleDesktop(client, *desktop, [&] { return !placed(*window).viewable; });
  }
}

// Eight cases, each of the four windows with and without a window manager, named by
// monitorCaseLabel.
INSTANTIATE_TEST_SUITE_P(Windows, PointerMonitorTest,
                         ::testing::Values(MonitorCase{OpenedWindow::refinePanel, false},
                                           MonitorCase{OpenedWindow::setup, false},
                                           MonitorCase{OpenedWindow::about, false},
                                           MonitorCase{OpenedWindow::menuFromItsEntry, false},
                                           MonitorCase{OpenedWindow::refinePanel, true},
                                           MonitorCase{OpenedWindow::setup, true},
                                           MonitorCase{OpenedWindow::about, true},
                                           MonitorCase{OpenedWindow::menuFromItsEntry, true}),
                         [](const auto &info) { return monitorCaseLabel(info.param); });

} // namespace
} // namespace murmurquill
