#include "platform/ui/x11/X11Desktop.hpp"

#include "platform/ui/HostingView.hpp"
#include "platform/ui/Observation.hpp"
#include "platform/ui/Theme.hpp"
#include "platform/ui/Window.hpp"
#include "tests/platform/x11/DesktopTest.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xutil.h>

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace platform {
namespace {

using X11DesktopTest = testing::DesktopTest;

TEST(X11DesktopOpenTest, AnUnknownDisplayThrowsTheConnectionsError) {
  EXPECT_THROW(ui::X11Desktop(ui::X11Desktop::Options{":4711"}), X11Error);
}

// The server going away (or closing this client) is said once, and the process goes on to end
// in its own way: no Xlib handler ends it on the spot.
TEST_F(X11DesktopTest, ALostConnectionIsReportedOnceAndLeavesTheProcessRunning) {
  ui::X11Desktop desktop(ui::X11Desktop::Options{options.displayName});
  int reports = 0;
  desktop.setOnConnectionLost([&] { ++reports; });
  ui::Window window(desktop, ui::makeRect(0, 0, 120, 80), ui::kTitled);
  window.orderFrontRegardless();
  desktop.sync();
  ASSERT_NE(desktop.nativeWindow(window), 0u);
  XKillClient(peer->display(), desktop.nativeWindow(window));
  XSync(peer->display(), False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!desktop.isConnectionLost() && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{desktop.connectionNumber(), POLLIN, 0};
    poll(&fd, 1, 100);
    desktop.processEvents();
  }
  desktop.processEvents();
  EXPECT_TRUE(desktop.isConnectionLost());
  EXPECT_EQ(reports, 1);
  // Nothing waits for the gone server's answer (which would never come) afterwards.
  window.makeKeyAndOrderFront();
  window.orderOut();
}

// What the server fills a window with where nothing is drawn yet (on mapping, and in the part
// a resize uncovers) is the window's own background, not black: cleared by another client,
// the window shows that colour.
struct BackgroundCase {
  const char *name;
  unsigned style;
  std::optional<ui::Color> background;
  ui::RGBA expected;
};

class WindowBackgroundTest : public X11DesktopTest,
                             public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(WindowBackgroundTest, TheServerFillsTheWindowWithItsBackground) {
  const BackgroundCase &c = GetParam();
  ui::X11Desktop desktop(ui::X11Desktop::Options{options.displayName});
  ui::Window window(desktop, ui::makeRect(0, 0, 120, 80), c.style);
  if (c.background) {
    window.setBackgroundColor(*c.background);
  }
  window.orderFrontRegardless();
  desktop.sync();
  Display *display = peer->display();
  const ::Window xid = desktop.nativeWindow(window);
  XClearArea(display, xid, 0, 0, 0, 0, False);
  XImage *image = XGetImage(display, xid, 60, 40, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const auto channel = [](double value) { return static_cast<long>(std::lround(value * 255)); };
  EXPECT_NEAR(static_cast<long>((pixel >> 16) & 0xff), channel(c.expected.red), 1)
      << std::hex << pixel;
  EXPECT_NEAR(static_cast<long>((pixel >> 8) & 0xff), channel(c.expected.green), 1);
  EXPECT_NEAR(static_cast<long>(pixel & 0xff), channel(c.expected.blue), 1);
  window.orderOut();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowBackgroundTest,
    ::testing::Values(BackgroundCase{"titled", ui::kTitled | ui::kClosable, std::nullopt,
                                     ui::Theme::windowBackground(ui::Appearance::light)},
                      BackgroundCase{"ownColour", ui::kTitled, ui::Color::rgb(0.2, 0.6, 0.4),
                                     ui::RGBA{0.2, 0.6, 0.4, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// Where the server paints a window by itself (as it maps, on an exposure, in the part a resize
// uncovers) it shows the frame already drawn, not a blank window until the next drawing: a
// panel that maps with one content and grows to a taller one never shows an empty frame.
TEST_F(X11DesktopTest, TheServerShowsTheDrawnFrameWhenItMapsAndAfterAResize) {
  ui::X11Desktop desktop(ui::X11Desktop::Options{options.displayName});
  // High enough on the screen that the taller panel still fits below its top edge.
  ui::Panel panel(desktop, ui::makeRect(0, 300, 200, 40),
                  ui::kTitled | ui::kClosable | ui::kUtilityWindow | ui::kNonactivatingPanel |
                      ui::kHUDWindow | ui::kFullSizeContentView);
  ui::Observable<double> height{40.0};
  const ui::Color drawn = ui::Color::rgb(0.9, 0.2, 0.1);
  panel.setContentView(std::make_unique<ui::HostingView>(
                           [&] { return ui::Rectangle().fill(drawn).frame(200.0, height.get()); }),
                       /*fitsContent=*/true);
  Display *display = peer->display();
  // The colour the server fills point (x, y) of the panel with by itself.
  const auto serverPaints = [&](int x, int y) {
    desktop.sync();
    const ::Window xid = desktop.nativeWindow(panel);
    XClearArea(display, xid, 0, 0, 0, 0, False);
    XImage *image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
    EXPECT_NE(image, nullptr);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
    if (image) {
      XDestroyImage(image);
    }
    return pixel;
  };
  const auto isDrawnColour = [](unsigned long pixel) {
    const auto near = [](unsigned long channel, double value) {
      return std::abs(static_cast<long>(channel & 0xff) - std::lround(value * 255)) <= 2;
    };
    return near(pixel >> 16, 0.9) && near(pixel >> 8, 0.2) && near(pixel, 0.1);
  };
  panel.orderFrontRegardless();
  const unsigned long mapped = serverPaints(100, 20);
  EXPECT_TRUE(isDrawnColour(mapped)) << std::hex << mapped;
  height.set(120.0);
  ASSERT_EQ(panel.contentRect().height(), 120);
  const unsigned long grown = serverPaints(100, 100);
  EXPECT_TRUE(isDrawnColour(grown)) << std::hex << grown;
  panel.orderOut();
}

} // namespace
} // namespace platform
