#include "app/presenters/RefinePanelController.hpp"

#include "platform/ui/Inspector.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "tests/app/x11/DesktopClientTest.hpp"
#include "tests/support/x11/DesktopSettling.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>

namespace murmurquill {
namespace {

namespace ui = platform::ui;

std::string refusalName(ApplyOutcome refusal) {
  return refusal == ApplyOutcome::focusLost ? "focusLost" : "notSupported";
}

// An Apply may bring the dictation's program forward before it is refused. Without a window
// manager nothing keeps the refine panel above it: after the refusal the panel is raised again,
// so its message and its buttons are not covered.
class RefinePanelStackingTest : public mqtest::DesktopClientTest,
                                public ::testing::WithParamInterface<ApplyOutcome> {
protected:
  void SetUp() override {
    DesktopClientTest::SetUp();
    if (desktop) {
      refine = std::make_unique<RefinePanelController>(*desktop);
    }
  }

  void TearDown() override {
    refine.reset();
    DesktopClientTest::TearDown();
  }

  // The window of the program the dictation went to: over the whole screen, so it covers the
  // panel wherever that stands once it is raised.
  ::Window programWindow() {
    return XCreateSimpleWindow(
        client, root, 0, 0, static_cast<unsigned>(DisplayWidth(client, DefaultScreen(client))),
        static_cast<unsigned>(DisplayHeight(client, DefaultScreen(client))), 0, 0, 0xffffff);
  }

  bool viewable(::Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(client, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // The topmost child of the root.
  ::Window topmost() {
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window top = 0;
    if (XQueryTree(client, root, &rootReturn, &parent, &children, &count) != 0 && count > 0) {
      top = children[count - 1];
    }
    if (children != nullptr) {
      XFree(children);
    }
    return top;
  }

  std::unique_ptr<RefinePanelController> refine;
};

TEST_P(RefinePanelStackingTest, ARefusedApplyLeavesThePanelOnTop) {
  const ::Window program = programWindow();
  int applies = 0;
  refine->show(
      [&](const std::string &) {
        ++applies;
        XMapRaised(client, program);
        XSync(client, False);
        return GetParam();
      },
      [](const std::string &) {});
  refine->showResult("Refined words.");
  ui::Window *panel = refine->panel();
  ASSERT_NE(panel, nullptr);
  const ::Window panelWindow = desktop->nativeWindow(*panel);
  ASSERT_TRUE(mqtest::settleDesktop(client, *desktop, [&] { return viewable(panelWindow); }));

  clickAt(onScreen(*panel, centreOfText(*panel, "Apply")));
  ASSERT_TRUE(mqtest::settleDesktop(client, *desktop, [&] { return applies > 0; }));
  XSync(client, False);
  desktop->sync();
  EXPECT_EQ(applies, 1);
  ASSERT_TRUE(viewable(program));
  ASSERT_EQ(refine->panel(), panel) << "a refused Apply leaves the panel open";
  EXPECT_EQ(topmost(), panelWindow) << "the program window covers the panel";
  // What the panel then says, above the program.
  EXPECT_TRUE(ui::Inspector(*panel).findText("Dismiss").has_value());
  XDestroyWindow(client, program);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefinePanelStackingTest,
                         ::testing::Values(ApplyOutcome::notSupported, ApplyOutcome::focusLost),
                         [](const auto &info) { return refusalName(info.param); });

} // namespace
} // namespace murmurquill
