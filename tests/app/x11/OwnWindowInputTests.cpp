#include "app/presenters/RefinePanelController.hpp"
#include "app/services/InputSincePaste.hpp"

#include "platform/input/x11/X11EventTapService.hpp"
#include "platform/system/ManualExecutor.hpp"
#include "platform/ui/Inspector.hpp"
#include "tests/app/x11/DesktopClientTest.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/x11/DesktopSettling.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmurquill {
namespace {

namespace ui = platform::ui;

// The session's event tap sees every press wherever it lands; the app's desktop sees those in
// its own windows. On a real X server the two reports of one press pair up, so clicks and keys
// in the refine panel are not taken for the user's edits of the program dictated into, and a
// click in another program still is.
class OwnWindowInputTest : public mqtest::DesktopClientTest {
protected:
  void SetUp() override {
    DesktopClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    const auto display = mqtest::XvfbServer::privateDisplay();
    if (!display) {
      GTEST_SKIP() << "types keys: needs a private X server";
    }
    refine = std::make_unique<RefinePanelController>(*desktop);
    taps = std::make_unique<platform::X11EventTapService>(
        main, platform::X11EventTapServiceOptions{{.displayName = *display}});
    using platform::EventType;
    tap = taps->createTap(
        platform::EventTapOptions{.eventMask = platform::eventMaskBit(EventType::keyDown) |
                                               platform::eventMaskBit(EventType::flagsChanged) |
                                               platform::eventMaskBit(EventType::leftMouseDown)},
        [this](const platform::KeyEvent &event) {
          // The lone Shift that shows the tap listens; its late repeats are no presses here.
          if (event.type == EventType::flagsChanged) {
            ++modifierReports;
            return;
          }
          tapped.push_back(event);
          input.tapped(event);
        });
    ASSERT_NE(tap, nullptr);
    tap->setEnabled(true);
    desktop->setInputObserver([this](const platform::KeyEvent &event) {
      ++ownReports;
      input.own(event);
    });
  }

  void TearDown() override {
    tap.reset();
    taps.reset();
    refine.reset();
    DesktopClientTest::TearDown();
  }

  // Runs both sides until the tap has reported `count` events in all.
  bool tappedAtLeast(std::size_t count) {
    return mqtest::settleDesktop(client, *desktop, [&] {
      main->runUntilIdle();
      return tapped.size() >= count;
    });
  }

  void key(KeySym keysym) {
    const unsigned keycode = XKeysymToKeycode(client, keysym);
    XTestFakeKeyEvent(client, keycode, True, CurrentTime);
    XTestFakeKeyEvent(client, keycode, False, CurrentTime);
    XSync(client, False);
  }

  std::shared_ptr<platform::ManualExecutor> main = std::make_shared<platform::ManualExecutor>();
  std::unique_ptr<RefinePanelController> refine;
  std::unique_ptr<platform::X11EventTapService> taps;
  std::unique_ptr<platform::EventTap> tap;
  std::vector<platform::KeyEvent> tapped;
  int modifierReports = 0;
  int ownReports = 0;
  InputSincePaste input;
};

TEST_F(OwnWindowInputTest, ThePanelsClicksAndKeysAreTheAppsAndAClickElsewhereIsTheUsers) {
  refine->show([](const std::string &) { return ApplyOutcome::notSupported; },
               [](const std::string &) {});
  refine->showResult("Refined words");
  ui::Panel *panel = refine->panel();
  ASSERT_NE(panel, nullptr);
  const auto editor = ui::Inspector(*panel).findKind(ui::NodeKind::textEditor).at(0);
  ASSERT_TRUE(mqtest::settleDesktop(client, *desktop, [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(client, desktop->nativeWindow(*panel), &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }));
  // The tap listens once its first report comes: a lone Shift, which the panel ignores.
  ASSERT_TRUE(mqtest::settleDesktop(client, *desktop, [&] {
    key(XK_Shift_L);
    main->runUntilIdle();
    return modifierReports > 0;
  }));
  ASSERT_TRUE(tapped.empty());
  ownReports = 0;

  clickAt(onScreen(*panel, {editor.frame.maxX() - 4, editor.frame.midY()}));
  key(XK_x);
  ASSERT_TRUE(tappedAtLeast(2));
  ASSERT_TRUE(mqtest::settleDesktop(client, *desktop, [&] { return ownReports >= 2; }));
  EXPECT_EQ(refine->currentState()->refined(), "Refined wordsx") << "the key reached the panel";
  ASSERT_EQ(tapped.size(), 2u);
  EXPECT_NE(tapped[0].time, 0u);
  EXPECT_TRUE(input.untouched()) << "the panel's click and key taken for the user's";

  // The person's other program, away from the panel.
  const ::Window program = XCreateSimpleWindow(client, root, 0, 0, 40, 40, 0, 0, 0xffffff);
  XMapRaised(client, program);
  XSync(client, False);
  clickAt({20, 20});
  ASSERT_TRUE(tappedAtLeast(3));
  EXPECT_FALSE(input.untouched()) << "a click in another program";
  XDestroyWindow(client, program);
}

} // namespace
} // namespace murmurquill
