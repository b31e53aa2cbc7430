/*
 * Checks where a new window is placed and which keys close it. centerBesideOtherWindows is
 * expected to take the centred spot, or else the nearest spot beside a shown window of the
 * application that covers none of them, at the centred height. When no spot fits, the window goes
 * to the screen edge on the side with more room. With two screens, center and
 * centerBesideOtherWindows are expected to use the screen under the pointer. closeForKey is
 * expected to close only closable windows, and only on Escape or Command+W with no other modifier.
 */
#include "platform/ui/Desktop.hpp"
#include "platform/ui/Window.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

// Where a window that is centred goes when other windows of the application show: the other
// windows' frames, on a screen of the given width and 800 points high.
struct PlacementCase {
  // Used as the suffix of the generated test name.
  const char *name;
  double screenWidth;
  struct Other {
    Rect frame;
    // Made as a Panel instead of a Window; panels are expected to be ignored by the placement.
    bool panel = false;
    // When false the window is never ordered front, and it is ignored as well.
    bool shown = true;
  };
  std::vector<Other> others;
  double expectedX; // of the new window, 300 points wide
};

class CenterBesideTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CenterBesideTest, GoesToTheNearestPlaceThatCoversNoOtherWindow) {
  const PlacementCase &c = GetParam();
  Desktop desktop;
  const Rect screen = makeRect(0, 0, c.screenWidth, 800);
  desktop.setScreens({Screen{screen, screen, "main"}});
  std::vector<std::unique_ptr<Window>> others;
  for (const auto &other : c.others) {
    // Every other window is kept in others until the test ends, so it still exists while the new
    // window is placed.
    auto window = other.panel ? std::make_unique<Panel>(desktop, other.frame, kTitled)
                              : std::make_unique<Window>(desktop, other.frame, kTitled);
    window->setFrame(other.frame, true);
    if (other.shown) {
      window->orderFrontRegardless();
    }
    others.push_back(std::move(window));
  }
  // Only the width of the new window matters, at 300: centred on a 1200-wide screen that gives
  // (1200-300)/2 = 450.
  Window window(desktop, makeRect(0, 0, 300, 200), kTitled | kClosable);
  window.centerBesideOtherWindows();
  EXPECT_EQ(window.frame().minX(), c.expectedX);
  // A second window centred the plain way gives the height that the placed window has to match.
  Window centred(desktop, makeRect(0, 0, 300, 200), kTitled | kClosable);
  centred.center();
  EXPECT_EQ(window.frame().minY(), centred.frame().minY()) << "at the centred height";
}

// The expected values show a 20-point gap: beside a window at 400..800 the right spot is 820 and
// the left spot 400-20-300 = 80, both 370 from 450, and the right one is taken. With 600..1100 the
// right spot (1120..1420) leaves the screen, so 280 is expected. On a 700-wide screen neither side
// fits; the side with more room gets the window flush at its edge, at 700-300 = 400 or at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CenterBesideTest,
    ::testing::Values(
        PlacementCase{"alone", 1200, {}, 450},
        PlacementCase{"rightOfTheOneItWouldCover", 1200, {{makeRect(400, 300, 400, 300)}}, 820},
        PlacementCase{"leftWhereTheRightHasNoRoom", 1200, {{makeRect(600, 300, 500, 300)}}, 280},
        PlacementCase{"besideTheOtherWhereThatCoversNeither",
                      1200,
                      {{makeRect(400, 300, 400, 300)}, {makeRect(820, 300, 300, 300)}},
                      80},
        PlacementCase{
            "screenEdgeOnTheRoomierRightWithoutRoom", 700, {{makeRect(50, 300, 500, 300)}}, 400},
        PlacementCase{
            "screenEdgeOnTheRoomierLeftWithoutRoom", 700, {{makeRect(150, 300, 500, 300)}}, 0},
        PlacementCase{"panelsAreNotAvoided", 1200, {{makeRect(400, 300, 400, 300), true}}, 450},
        PlacementCase{"hiddenWindowsAreNotAvoided",
                      1200,
                      {{makeRect(400, 300, 400, 300), false, false}},
                      450}),
    [](const auto &info) { return std::string(info.param.name); });

// With two screens a window opens where the user works: centred on the screen that holds the
// pointer, whichever is primary; with the pointer off every screen, on the main one. A window
// that goes beside another stays on that screen too.
TEST(CenterOnPointerScreenTest, CentresOnTheScreenWithThePointer) {
  Desktop desktop;
  const Rect left = makeRect(0, 0, 1000, 800);
  const Rect right = makeRect(1000, 0, 1000, 800);
  desktop.setScreens({Screen{left, left, "primary"}, Screen{right, right, "second"}});
  struct Row {
    const char *name;
    Point pointer;
    double expectedX;
  };
  // The screens span 0..1000 and 1000..2000. Centred on the right one, a 300-wide window is at
  // 1000+350 = 1350; on the left one it is at 350. With the pointer off both screens the window is
  // expected on the first screen, so 350 again.
  const Row rows[] = {
      {"right", {1500, 300}, 1350}, {"left", {10, 10}, 350}, {"off", {-5, -5}, 350}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    desktop.setMouseLocation(row.pointer);
    Window window(desktop, makeRect(0, 0, 300, 200), kTitled | kClosable);
    window.center();
    EXPECT_EQ(window.frame().minX(), row.expectedX);

    // The centred window has to be shown to count as a window to avoid.
    window.orderFrontRegardless();
    Window beside(desktop, makeRect(0, 0, 300, 200), kTitled | kClosable);
    beside.centerBesideOtherWindows();
    // Beside it means 300 wide plus the 20-point gap, and for the right screen 1670+300 = 1970
    // still fits within 2000.
    EXPECT_EQ(beside.frame().minX(), row.expectedX + 320) << "right of the first, on its screen";
  }
}

// Escape and Control+W (kCommand with W) close a closable window, and nothing else does.
struct CloseKeyCase {
  const char *name;
  // Window style bits, passed to the window's constructor.
  unsigned style;
  Key key;
  // Modifier bits that have to match exactly: an extra Shift stops the key from closing.
  unsigned modifiers;
  bool closes;
};

class CloseForKeyTest : public ::testing::TestWithParam<CloseKeyCase> {};

TEST_P(CloseForKeyTest, ClosesOnlyAClosableWindowOnItsKeys) {
  const CloseKeyCase &c = GetParam();
  Desktop desktop;
  Window window(desktop, makeRect(0, 0, 200, 100), c.style);
  // The window is made key and shown first, so closing can be seen as isVisible going false.
  window.makeKeyAndOrderFront();
  EXPECT_EQ(window.closeForKey(c.key, c.modifiers), c.closes);
  EXPECT_EQ(window.isVisible(), !c.closes);
  // closeCount tells whether the window really closed: exactly one close when it does, none
  // otherwise.
  EXPECT_EQ(window.closeCount(), c.closes ? 1u : 0u);
}

// Escape alone and Command+W alone close the window; added or other modifiers, other keys, and a
// window without kClosable, titled or borderless, are all expected to leave it open.
INSTANTIATE_TEST_SUITE_P(
    Keys, CloseForKeyTest,
    ::testing::Values(
        CloseKeyCase{"escape", kTitled | kClosable, Key::escape(), kNoModifiers, true},
        CloseKeyCase{"commandW", kTitled | kClosable, Key::of('w'), kCommand, true},
        CloseKeyCase{"shiftEscape", kTitled | kClosable, Key::escape(), kShift, false},
        CloseKeyCase{"plainW", kTitled | kClosable, Key::of('w'), kNoModifiers, false},
        CloseKeyCase{"commandShiftW", kTitled | kClosable, Key::of('w'), kCommand | kShift, false},
        CloseKeyCase{"commandQ", kTitled | kClosable, Key::of('q'), kCommand, false},
        CloseKeyCase{"notClosable", kTitled, Key::escape(), kNoModifiers, false},
        CloseKeyCase{"borderless", kBorderless, Key::escape(), kNoModifiers, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace platform::ui
