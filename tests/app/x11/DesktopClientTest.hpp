#pragma once

#include "platform/ui/Inspector.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>

namespace mqtest {

// The app's desktop on the test process's X server, and a second client on the display: the
// person's other application, and the hand that moves the pointer, clicks and types through
// XTest.
class DesktopClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto display = XvfbServer::display();
    if (!display) {
      GTEST_SKIP() << "no Xvfb and no DISPLAY: desktop tests need an X server";
    }
    client = XOpenDisplay(display->c_str());
    ASSERT_NE(client, nullptr) << "cannot open " << *display;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(client, &event, &error, &major, &minor)) {
      GTEST_SKIP() << "the X server has no XTest extension";
    }
    root = DefaultRootWindow(client);
    desktop =
        std::make_unique<platform::ui::X11Desktop>(platform::ui::X11Desktop::Options{*display});
  }

  void TearDown() override {
    desktop.reset();
    if (client != nullptr) {
      XCloseDisplay(client);
      client = nullptr;
    }
  }

  // Runs the desktop's events once the server has handled everything the client sent, and
  // waits until it has handled the requests the desktop made in turn.
  void deliver() {
    XSync(client, False);
    desktop->sync();
    desktop->processEvents();
    desktop->sync();
  }

  // Root coordinates of a point of `window`'s content.
  std::pair<int, int> onScreen(const platform::ui::Window &window, platform::ui::Point point) {
    ::Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(client, desktop->nativeWindow(window), root, static_cast<int>(point.x),
                          static_cast<int>(point.y), &x, &y, &child);
    return {x, y};
  }

  void clickAt(std::pair<int, int> at) {
    XTestFakeMotionEvent(client, -1, at.first, at.second, CurrentTime);
    XTestFakeButtonEvent(client, 1, True, CurrentTime);
    XTestFakeButtonEvent(client, 1, False, CurrentTime);
    XSync(client, False);
  }

  ::Window inputFocus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(client, &focus, &revert);
    return focus;
  }

  platform::ui::Point centreOfText(platform::ui::Window &window, const std::string &text) {
    const auto element = platform::ui::Inspector(window).findText(text);
    EXPECT_TRUE(element.has_value()) << text;
    return element ? platform::ui::Point{element->frame.midX(), element->frame.midY()}
                   : platform::ui::Point{};
  }

  Display *client = nullptr;
  ::Window root = 0;
  std::unique_ptr<platform::ui::X11Desktop> desktop;
};

} // namespace mqtest
