/*
 * Checks on a real X server with no window manager that a click in a floating panel with a text
 * editor takes the keyboard focus from another window of the application. A second display
 * connection plays the user through XTest and reads the server's input focus, while X11Desktop
 * handles the events. After each input step the connection is flushed and the desktop is pumped,
 * so both sides agree before any assertion.
 */
#include "platform/ui/HostingView.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::ui {
namespace {

// Without a window manager nobody gives a clicked window the keyboard: a panel with a text
// editor, clicked while another window of the application has the focus, takes it itself, so
// the keys typed next go into its editor.
TEST(ClickFocusTest, AClickInAPanelThatTakesKeysGivesItTheFocusWithoutAWindowManager) {
  const auto display = mqtest::XvfbServer::display();
  if (!display) {
    GTEST_SKIP() << "no Xvfb";
  }
  // A separate client connection sends the fake input and reads the focus, so the checks see the
  // server's state rather than the desktop's own view of it.
  Display *client = XOpenDisplay(display->c_str());
  ASSERT_NE(client, nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  // Without the XTest extension no pointer or key events can be faked, so the test is skipped.
  if (!XTestQueryExtension(client, &event, &error, &major, &minor)) {
    XCloseDisplay(client);
    GTEST_SKIP() << "the server has no XTest";
  }
  {
    // The inner block ends the desktop and its windows before the client connection closes.
    X11Desktop desktop(X11Desktop::Options{*display});
    // XSync sends the faked events to the server; the desktop then handles them. The second sync
    // also sends any requests made while handling, such as a focus change, before the test reads
    // the server.
    const auto deliver = [&] {
      XSync(client, False);
      desktop.sync();
      desktop.processEvents();
      desktop.sync();
    };
    Window menu(desktop, makeRect(20, 20, 200, 200), kTitled | kClosable);
    menu.setContentView(std::make_unique<HostingView>([] { return Text("Menu"); }));
    Observable<std::string> text{std::string("Hello")};
    Panel panel(desktop, makeRect(400, 200, 240, 120),
                kTitled | kClosable | kUtilityWindow | kNonactivatingPanel | kHUDWindow |
                    kFullSizeContentView);
    panel.setFloatingPanel(true);
    panel.setContentView(std::make_unique<HostingView>(
        [&] { return TextEditor(bind(text)).frame(240.0, 120.0); }, Size{240, 120}));
    menu.makeKeyAndOrderFront();
    panel.orderFrontRegardless();
    deliver();
    // A point local to the window is turned into root coordinates, because XTest moves the pointer
    // in root coordinates; the click is a press and release of button 1.
    const auto clickAt = [&](const Window &window, int atX, int atY) {
      ::Window child = 0;
      int x = 0, y = 0;
      XTranslateCoordinates(client, desktop.nativeWindow(window), DefaultRootWindow(client), atX,
                            atY, &x, &y, &child);
      XTestFakeMotionEvent(client, -1, x, y, CurrentTime);
      XTestFakeButtonEvent(client, 1, True, CurrentTime);
      XTestFakeButtonEvent(client, 1, False, CurrentTime);
      deliver();
    };
    // The menu window has the keys once clicked.
    clickAt(menu, 2, 2);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(client, &focus, &revert);
    // With nothing else managing focus, the first click has to hand the focus to the menu window.
    ASSERT_EQ(focus, desktop.nativeWindow(menu));

    // The click lands inside the panel's editor while the menu still holds the focus.
    clickAt(panel, 200, 10);
    XGetInputFocus(client, &focus, &revert);
    EXPECT_EQ(focus, desktop.nativeWindow(panel));
    EXPECT_TRUE(panel.isKeyWindow());

    const KeyCode key = XKeysymToKeycode(client, XK_x);
    XTestFakeKeyEvent(client, key, True, CurrentTime);
    XTestFakeKeyEvent(client, key, False, CurrentTime);
    deliver();
    // The typed x has to reach the editor's bound text, which proves the panel both has the focus
    // and passes keys to its content.
    EXPECT_NE(text.peek().find('x'), std::string::npos) << text.peek();
    // Both windows are taken off screen before the desktop goes away at the end of the block.
    panel.orderOut();
    menu.orderOut();
    deliver();
  }
  XCloseDisplay(client);
}

} // namespace
} // namespace platform::ui
