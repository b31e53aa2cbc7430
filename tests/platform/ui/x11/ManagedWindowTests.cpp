/*
 * Checks on a real X server under a window manager that a window whose size follows its content is
 * mapped at the content's ideal size. The tests expect this to hold as the content shrinks and
 * grows, that redraws do not move the window, and that a window kept within the screen fits there
 * with the manager's real frame. SetUp builds a window with fitsContent whose row count comes from
 * lines, so setting lines resizes the content. The helpers read geometry through their own client
 * connection, and settle pumps the desktop until a condition holds. The tests assert on settle's
 * result instead of assuming a number of rounds.
 */
#include "platform/ui/HostingView.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/x11/DesktopSettling.hpp"
#include "tests/support/x11/WindowManagerProbe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/Xlib.hpp"
#include <poll.h>

namespace platform::ui {
namespace {

// Windows whose size follows their content, under a real window manager: what the window
// manager maps must be what the content needs, however often it changes, and the window must
// stay where it is.
class ManagedWindowTest : public ::testing::Test {
protected:
  // Integer pixel geometry as the X server reports it.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };

  void SetUp() override {
    const auto display = mqtest::XvfbServer::displayWithWindowManager();
    if (!display) {
      GTEST_SKIP() << "no Xvfb or no openbox: managed window tests need both";
    }
    client = XOpenDisplay(display->c_str());
    ASSERT_NE(client, nullptr);
    // The connection needs a window manager that the helper accepts before any window is created.
    ASSERT_TRUE(mqtest::windowManagerFrames(client));
    desktop = std::make_unique<X11Desktop>(X11Desktop::Options{*display});
    // The 280x400 given here is only a starting size: with fitsContent the window is expected to
    // take the content's ideal size.
    window = std::make_unique<Window>(*desktop, makeRect(100, 100, 280, 400), kTitled | kClosable);
    window->setTitle("Menu");
    // The closure reads lines, so changing lines rebuilds the content and changes its ideal size.
    window->setContentView(std::make_unique<HostingView>([this] {
                             std::vector<View> rows;
                             for (int i = 0; i < lines.get(); ++i) {
                               rows.push_back(Text("Row " + std::to_string(i)));
                             }
                             return VStack(std::move(rows), 4).padding(12);
                           }),
                           /*fitsContent=*/true);
    window->makeKeyAndOrderFront();
  }

  // The window goes before the desktop that owns its native window, and both go before the test's
  // own connection closes.
  void TearDown() override {
    window.reset();
    desktop.reset();
    if (client != nullptr) {
      XCloseDisplay(client);
    }
  }

  // The content window as the server has it, in root coordinates.
  Geometry mapped() { return mapped(*window); }

  Geometry mapped(const Window &shown) {
    const ::Window xid = desktop->nativeWindow(shown);
    XWindowAttributes attributes{};
    ::Window child = 0;
    Geometry g;
    // When either X call fails, the Geometry stays all zeros, which never matches a real ideal
    // size.
    if (XGetWindowAttributes(client, xid, &attributes) &&
        XTranslateCoordinates(client, xid, DefaultRootWindow(client), 0, 0, &g.x, &g.y, &child)) {
      g.width = attributes.width;
      g.height = attributes.height;
    }
    return g;
  }

  bool mappedAtIdealSize() { return mappedAtIdealSize(*window); }

  bool mappedAtIdealSize(const Window &shown) {
    const Size ideal = shown.contentView()->idealSize();
    const Geometry g = mapped(shown);
    // The ideal size is in points as doubles, and it is rounded to the nearest whole pixel before
    // the comparison.
    return g.width == static_cast<int>(std::lround(ideal.width)) &&
           g.height == static_cast<int>(std::lround(ideal.height));
  }

  // The window manager's frame around `shown` (the root's child holding it), in root
  // coordinates, borders included; absent while the window is not framed.
  std::optional<Geometry> framed(const Window &shown) {
    ::Window at = desktop->nativeWindow(shown);
    // The starting window is kept so the walk can tell whether any parent was found above it.
    const ::Window content = at;
    // The walk climbs parents until the next parent is the root; at is then the top-level window
    // that holds the content.
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(client, at, &root, &parent, &children, &count)) {
        return std::nullopt;
      }
      if (children != nullptr) {
        XFree(children);
      }
      if (parent == root) {
        break;
      }
      at = parent;
    }
    XWindowAttributes attributes{};
    // When the walk never left the content window, the window manager has not reparented it, so it
    // has no frame yet; an unmapped frame counts as no frame too.
    if (at == content || !XGetWindowAttributes(client, at, &attributes) ||
        attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    // X reports width and height without the border, so the border is added on both sides.
    return Geometry{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                    attributes.height + 2 * attributes.border_width};
  }

  // The whole rectangle has to lie within the default screen, with every edge inside.
  bool onScreen(const Geometry &g) {
    return g.x >= 0 && g.y >= 0 && g.x + g.width <= DisplayWidth(client, DefaultScreen(client)) &&
           g.y + g.height <= DisplayHeight(client, DefaultScreen(client));
  }

  // Returns whether done became true while the desktop was being pumped.
  bool settle(const std::function<bool()> &done) {
    return mqtest::settleDesktop(client, *desktop, done);
  }

  Display *client = nullptr;
  std::unique_ptr<X11Desktop> desktop;
  // The window starts with 8 rows.
  Observable<int> lines{8};
  std::unique_ptr<Window> window;
};

TEST_F(ManagedWindowTest, TheMappedSizeFollowsTheContentWhenItShrinksAndGrows) {
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }));
  const Geometry first = mapped();
  // Fewer rows have to give a lower mapped window once the resize settles.
  lines.set(3);
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }))
      << "mapped " << mapped().height << " high";
  EXPECT_LT(mapped().height, first.height);
  lines.set(10);
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }))
      << "mapped " << mapped().height << " high";
  EXPECT_GT(mapped().height, first.height);
}

TEST_F(ManagedWindowTest, RedrawsAfterAResizeLeaveTheWindowWhereItIs) {
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }));
  lines.set(4);
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }));
  const Geometry before = mapped();
  // Each round redraws and then handles any events the redraw caused, without waiting for a
  // condition.
  for (int i = 0; i < 5; ++i) {
    window->contentView()->update();
    XSync(client, False);
    desktop->sync();
    desktop->processEvents();
  }
  // A later resize is handled after whatever the redraws asked for.
  lines.set(5);
  // After the redraws, the resize to 5 rows has to keep the same x and y.
  ASSERT_TRUE(settle([&] { return mappedAtIdealSize(); }));
  const Geometry after = mapped();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

// A window opened under the pointer near a corner of the screen is kept on it with the frame the
// window manager really adds (openbox's title bar and handle), not the app's own title bar,
// whether it shows for the first time or again after a close.
TEST_F(ManagedWindowTest, AWindowKeptWithinTheScreenIsThereWithTheWindowManagersFrame) {
  // Waiting for the main window's frame first means its close below hides a window that really was
  // framed.
  ASSERT_TRUE(settle([&] { return framed(*window).has_value(); }));
  // A second window, titled but not closable, with 12 rows, is shown for the first time in the
  // first case.
  auto first = std::make_unique<Window>(*desktop, makeRect(100, 100, 280, 400), kTitled);
  first->setTitle("Menu");
  first->setContentView(std::make_unique<HostingView>([] {
                          std::vector<View> rows;
                          for (int i = 0; i < 12; ++i) {
                            rows.push_back(Text("Row " + std::to_string(i)));
                          }
                          return VStack(std::move(rows), 4).padding(12);
                        }),
                        /*fitsContent=*/true);
  window->close();
  // The main window comes back in the second case, so it has to be fully unframed before that.
  ASSERT_TRUE(settle([&] { return !framed(*window); }));
  // The pointer positions are corners of the first screen's visible frame.
  const Rect visible = desktop->screens().front().visibleFrame;
  const struct {
    const char *what;
    Window *shown;
    Point pointer;
  } cases[] = {
      {"shown for the first time, bottom left", first.get(), Point{visible.minX(), visible.minY()}},
      {"shown again, bottom right", window.get(), Point{visible.maxX() - 1, visible.minY() + 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Rect frame = c.shown->frame();
    // The frame is moved so the pointer sits at the middle of its maxY edge, which near a corner
    // pushes part of it off the screen.
    frame.origin = Point{c.pointer.x - frame.width() / 2, c.pointer.y - frame.height()};
    c.shown->setFrame(frame, true);
    // keepWithin is expected to pull the window back inside visible, and the check below asks this
    // of the window manager's frame, not only of the content.
    c.shown->keepWithin(visible);
    c.shown->makeKeyAndOrderFront();
    // Passing needs the frame mapped, on screen and around content at its ideal size, all at once.
    const bool settled = settle([&] {
      const auto outer = framed(*c.shown);
      return outer && onScreen(*outer) && mappedAtIdealSize(*c.shown);
    });
    // When no frame turned up, zeros are printed so the failure message can still be built.
    const auto outer = framed(*c.shown).value_or(Geometry{});
    EXPECT_TRUE(settled) << "the frame lies at " << outer.x << "," << outer.y << " size "
                         << outer.width << "x" << outer.height << " on a screen of "
                         << DisplayWidth(client, DefaultScreen(client)) << "x"
                         << DisplayHeight(client, DefaultScreen(client));
  }
}

} // namespace
} // namespace platform::ui
