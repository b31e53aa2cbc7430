/*
 * Exercises RefinePanelController on a fake two-screen desktop. Each test opens a panel through
 * show, passing an apply callback that records the text and returns the fixture's applyResult, and
 * a copy callback that only records. It then drives the panel through an Inspector by pressing
 * buttons, typing and sending keys, and checks the controller's state, the drawn node tree, the
 * panel frame and the recorded calls. A panel starts loading, showResult fills it, and Apply,
 * Copy, Dismiss or Escape close it depending on the outcome. The token returned by show ties a
 * result or a late apply outcome to the panel it was made for.
 */
#include "app/presenters/RefinePanelController.hpp"

#include "UiTestSupport.hpp"

#include "platform/ui/Inspector.hpp"
#include "tests/support/ui/LayoutCheck.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace ui = platform::ui;

// The exact line expected for ApplyOutcome::notSupported; tests compare whole strings, so the
// view's wording and this constant must change together.
constexpr const char *kFailure = "Apply isn't supported in this app \u2014 use Copy instead.";
// The line expected for ApplyOutcome::focusLost, shared by the direct test and the late-apply
// table below.
constexpr const char *kFocusLost =
    "The app you dictated into no longer has the focus \u2014 use Copy instead.";

// Each test gets a fresh desktop and controller. The callbacks capture this, so they are only
// valid while the fixture lives.
class RefinePanelTest : public ::testing::Test {
protected:
  // The screens are set before the controller is built, so the controller receives a desktop that
  // already has both screens.
  void SetUp() override {
    testing::setUpTwoScreens(desktop);
    controller = std::make_unique<RefinePanelController>(desktop);
  }

  // Returns the panel's token. The apply callback records the text before returning applyResult,
  // so a refused attempt is still listed in applied, and a test may change applyResult between two
  // presses.
  RefinePanelController::PanelToken open() {
    return controller->show(
        [this](const std::string &text) {
          applied.push_back(text);
          return applyResult;
        },
        [this](const std::string &text) { copied.push_back(text); });
  }

  // Builds a new Inspector over the current panel on every call; it dereferences panel(), so it
  // must only be used while a panel is open.
  ui::Inspector inspector() { return ui::Inspector(*controller->panel()); }

  // Counts every window the desktop orders; the refine panel is the only window these tests
  // create.
  std::size_t visiblePanels() const { return desktop.orderedWindows().size(); }

  ui::Desktop desktop;
  std::unique_ptr<RefinePanelController> controller;
  // Defaults to applied, so Apply closes the panel unless a test sets another outcome before
  // pressing.
  ApplyOutcome applyResult = ApplyOutcome::applied;
  std::vector<std::string> applied;
  std::vector<std::string> copied;
};

TEST_F(RefinePanelTest, OpensInTheLoadingStateWithoutActivatingTheApp) {
  open();
  ui::Panel *panel = controller->panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->styleMask(), 0xA093u);
  EXPECT_EQ(panel->level(), ui::kFloatingLevel);
  EXPECT_TRUE(panel->titleHidden());
  EXPECT_TRUE(panel->titlebarAppearsTransparent());
  EXPECT_TRUE(panel->closeButtonHidden());
  EXPECT_TRUE(panel->isMovableByWindowBackground());
  EXPECT_FALSE(panel->isReleasedWhenClosed());
  EXPECT_EQ(panel->frame().width(), 340);
  // Showing the panel must not activate the app, so focus stays with the program that was dictated
  // into.
  EXPECT_EQ(desktop.activationCount(), 0u);

  const auto state = controller->currentState();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->isLoading());
  EXPECT_EQ(state->refined(), "");
  EXPECT_FALSE(state->applyFailed());

  ui::Inspector inspect = inspector();
  EXPECT_TRUE(inspect.hasText("Refining\u2026"));
  EXPECT_TRUE(inspect.hasText("Cleaning up the text\u2026"));
  EXPECT_EQ(inspect.findText("Refining\u2026")->font, ui::Font::headline());
  EXPECT_EQ(inspect.findSymbol("sparkles")->foreground, ui::Color::accent());
  // While loading, the content is one progress indicator and no editor, and there is no Apply
  // button.
  EXPECT_EQ(inspect.findKind(ui::NodeKind::progress).size(), 1u);
  EXPECT_TRUE(inspect.findKind(ui::NodeKind::textEditor).empty());
  EXPECT_FALSE(inspect.hasText("Apply"));
  // Control+Return (kCommand) has nothing to apply while loading.
  EXPECT_FALSE(inspect.key(ui::Key::returnKey(), ui::kCommand));
  // The blocked Command+Return never reached the apply callback.
  EXPECT_TRUE(applied.empty());
}

TEST_F(RefinePanelTest, ResultReplacesTheLoadingRowAndTheHeightFollows) {
  open();
  // Height and top edge are read before the result arrives, so growth can be measured against a
  // fixed top.
  const double loadingHeight = controller->panel()->frame().height();
  const double top = controller->panel()->frame().maxY();
  controller->showResult("Hello, world.");
  EXPECT_FALSE(controller->currentState()->isLoading());
  ui::Inspector inspect = inspector();
  EXPECT_TRUE(inspect.hasText("Refined"));
  EXPECT_FALSE(inspect.hasText("Refining\u2026"));
  EXPECT_FALSE(inspect.hasText("Cleaning up the text\u2026"));
  EXPECT_EQ(inspect.findSymbol("checkmark.circle.fill")->foreground, ui::Color::green());
  const auto editor = inspect.findText("Hello, world.");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->kind, ui::NodeKind::textEditor);
  // The editor's height is kept between 60 and 160 points; 160 is the cap that the long-text test
  // relies on.
  EXPECT_GE(editor->frame.height(), 60);
  EXPECT_LE(editor->frame.height(), 160);
  EXPECT_TRUE(inspect.hasText("Apply"));
  EXPECT_TRUE(inspect.hasText("Copy"));
  EXPECT_TRUE(inspect.hasText("Dismiss"));
  EXPECT_FALSE(inspect.hasText(kFailure));
  EXPECT_GT(controller->panel()->frame().height(), loadingHeight);
  // An equal maxY means the panel grows downward and keeps its top edge where it was.
  EXPECT_EQ(controller->panel()->frame().maxY(), top);
}

// Typing renders the panel again, so what is drawn is the edited text and the panel's height
// follows it; a shorter result shrinks it again.
TEST_F(RefinePanelTest, EditsAreDrawnAndTheHeightFollowsTheText) {
  open();
  controller->showResult("Helo world");
  ui::Panel *panel = controller->panel();
  const double oneLine = panel->frame().height();
  // The render count before typing proves that the keystrokes re-render the content rather than
  // only changing the state.
  const std::size_t renders = panel->contentView()->renderCount();
  inspector().type("xyz");
  EXPECT_GT(panel->contentView()->renderCount(), renders);
  EXPECT_TRUE(inspector().hasText("Helo worldxyz"));
  // Six newlines turn the one-line text into seven lines.
  inspector().type(std::string(6, '\n'));
  const double sevenLines = panel->frame().height();
  EXPECT_GT(sevenLines, oneLine);
  // The panel frame is sized to exactly what the content view asks for.
  EXPECT_EQ(panel->frame().size, panel->contentView()->idealSize());
  // Replacing the text with a short result shrinks the panel back to the one-line height read
  // earlier.
  controller->showResult("Hi");
  EXPECT_EQ(panel->frame().height(), oneLine);
}

// Text taller than the editor's 160 points scrolls inside it; the panel stops growing and
// its layout still fits.
TEST_F(RefinePanelTest, LongTextScrollsInsideTheEditor) {
  open();
  std::string longText;
  // 40 lines of the form "Sentence number N.\n" are far taller than the 160-point editor.
  for (int i = 0; i < 40; ++i) {
    longText += "Sentence number " + std::to_string(i) + ".\n";
  }
  controller->showResult(longText);
  ui::Panel *panel = controller->panel();
  ui::Inspector inspect = inspector();
  const auto editor = inspect.findKind(ui::NodeKind::textEditor).at(0);
  EXPECT_EQ(editor.frame.height(), 160);
  EXPECT_EQ(panel->frame().size, panel->contentView()->idealSize());
  // No overlapping or clipped elements in the panel after the editor reaches its cap.
  EXPECT_TRUE(mqtest::layoutProblems(*panel).empty());
  const ui::Point inside{editor.frame.midX(), editor.frame.midY()};
  // A scroll of 100 points down is taken by the editor; the true result shows there was content
  // left to scroll.
  EXPECT_TRUE(inspect.scroll(inside, 100));
  // Page Up is accepted while the editor holds the text.
  EXPECT_TRUE(inspect.key(ui::Key::named(ui::Key::Kind::pageUp)));
  EXPECT_FALSE(inspect.scroll(inside, -1)); // back at the top
  inspect.type(" The end.");
  // The typed words land after the trailing newline, so the insertion point is at the end of the
  // text even after scrolling.
  EXPECT_EQ(controller->currentState()->refined(), longText + " The end.");
}

// A press on the panel's background moves the panel with the pointer; presses on the editor
// and the buttons do not.
TEST_F(RefinePanelTest, DraggingTheBackgroundMovesThePanel) {
  open();
  controller->showResult("Text.");
  ui::Panel *panel = controller->panel();
  ui::Inspector inspect = inspector();
  const ui::Rect start = panel->frame();
  const auto editor = inspect.findKind(ui::NodeKind::textEditor).at(0);
  // Presses on the editor and on a button are classified as such and do not start a window drag.
  EXPECT_EQ(inspect.pressPointer({editor.frame.midX(), editor.frame.midY()}),
            ui::EventDispatcher::Press::editor);
  const auto copy = inspect.findText("Copy");
  EXPECT_EQ(inspect.pressPointer({copy->frame.midX(), copy->frame.midY()}),
            ui::EventDispatcher::Press::control);
  EXPECT_EQ(desktop.draggedWindow(), nullptr);

  // A press alone, or with the pointer barely moved, is a click: the panel does not move.
  EXPECT_EQ(inspect.pressPointer({4, 4}), ui::EventDispatcher::Press::movableBackground);
  EXPECT_EQ(desktop.draggedWindow(), nullptr);
  // A move from (4,4) to (8,8), about 5.7 points, still counts as a click.
  EXPECT_FALSE(inspect.moveFromBackground({4, 4}, {8, 8}));
  EXPECT_EQ(desktop.draggedWindow(), nullptr);
  // A move of 7 points straight down starts the drag of this panel.
  EXPECT_TRUE(inspect.moveFromBackground({4, 4}, {4, 11}));
  ASSERT_EQ(desktop.draggedWindow(), panel);
  // View point (4,4), measured from the top-left corner, is (minX+4, maxY-4) on the desktop, whose
  // y axis grows upward.
  const ui::Point grabbed{start.minX() + 4, start.maxY() - 4};
  // Moves give absolute pointer positions, so the panel ends offset by the last move (+45, -60)
  // and not by the sum of the moves.
  desktop.windowDragMoved({grabbed.x + 30, grabbed.y - 50});
  desktop.windowDragMoved({grabbed.x + 45, grabbed.y - 60});
  // After the drag ends, the move of +500 is ignored.
  desktop.endWindowDrag();
  desktop.windowDragMoved({grabbed.x + 500, grabbed.y});
  EXPECT_EQ(panel->frame().origin, (ui::Point{start.minX() + 45, start.minY() - 60}));
  EXPECT_EQ(panel->frame().size, start.size);
}

// A successful Apply hands over the text and closes the panel at once.
TEST_F(RefinePanelTest, ApplySuccessClosesThePanel) {
  open();
  controller->showResult("Refined text.");
  // The pointer is kept so the panel can still be checked after the controller drops it. The panel
  // is not released when closed, which the loading test checks.
  ui::Panel *panel = controller->panel();
  inspector().press("Apply");
  EXPECT_EQ(applied, std::vector<std::string>{"Refined text."});
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_EQ(controller->currentState(), nullptr);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(visiblePanels(), 0u);
}

// notSupported keeps the panel open with an orange caption, and Copy still hands over the same
// text and closes.
TEST_F(RefinePanelTest, ApplyFailureShowsTheOrangeLineAndCopyStillWorks) {
  applyResult = ApplyOutcome::notSupported;
  open();
  controller->showResult("Refined text.");
  inspector().press("Apply");
  ASSERT_NE(controller->panel(), nullptr);
  EXPECT_TRUE(controller->currentState()->applyFailed());
  const auto failure = inspector().findText(kFailure);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->foreground, ui::Color::orange());
  EXPECT_EQ(failure->font, ui::Font::caption());
  inspector().press("Copy");
  EXPECT_EQ(copied, std::vector<std::string>{"Refined text."});
  EXPECT_EQ(controller->panel(), nullptr);
}

// A program that can no longer be given the keys is no program that cannot apply: the line
// says which it is, and Apply can be tried again.
TEST_F(RefinePanelTest, ApplyRefusedForALostFocusSaysSo) {
  applyResult = ApplyOutcome::focusLost;
  open();
  controller->showResult("Refined text.");
  inspector().press("Apply");
  ASSERT_NE(controller->panel(), nullptr);
  // applyRefusal records which outcome refused, where applyFailed would only say that one did.
  EXPECT_EQ(controller->currentState()->applyRefusal(), ApplyOutcome::focusLost);
  const auto line = inspector().findText(kFocusLost);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->foreground, ui::Color::orange());
  EXPECT_FALSE(inspector().hasText(kFailure));
  applyResult = ApplyOutcome::applied;
  inspector().press("Apply");
  // Two entries, because the refused attempt also went through the apply callback.
  EXPECT_EQ(applied, (std::vector<std::string>{"Refined text.", "Refined text."}));
  EXPECT_EQ(controller->panel(), nullptr);
}

// An Apply that reads the field back ends later: the panel stays open meanwhile, says it is
// applying and takes no second Apply; a refusal then leaves it open with the text and the
// reason, success closes it. An end for a panel replaced meanwhile changes nothing in the new
// one. Every line fits the panel.
struct LateEnd {
  // Becomes the instantiated test's name suffix through the lambda at the end of
  // INSTANTIATE_TEST_SUITE_P.
  const char *name;
  // The outcome delivered later through showApplyOutcome.
  ApplyOutcome outcome;
  const char *line; // nullptr: closed
};

// Reuses the RefinePanelTest fixture with one LateEnd case per instantiation.
class LateApplyTest : public RefinePanelTest, public ::testing::WithParamInterface<LateEnd> {};

TEST_P(LateApplyTest, ThePanelWaitsForTheEndOfTheApply) {
  // pending makes the first press wait for showApplyOutcome instead of ending the Apply.
  applyResult = ApplyOutcome::pending;
  // The token is kept so the late outcome can be addressed to this panel.
  const auto token = open();
  controller->showResult("Refined text.");
  inspector().press("Apply");
  ASSERT_NE(controller->panel(), nullptr);
  const auto applying = inspector().findText("Applying\u2026");
  ASSERT_TRUE(applying) << "no sign of the Apply under way";
  EXPECT_EQ(applying->foreground, ui::Color::secondary());
  EXPECT_EQ(applying->font, ui::Font::caption());
  // The buttons: the close symbol, Apply, Copy, Dismiss.
  const auto buttons = [&] { return inspector().findKind(ui::NodeKind::button); };
  ASSERT_EQ(buttons().size(), 4u);
  // Button order is close symbol, Apply, Copy, Dismiss, so index 1 is Apply and index 2 is Copy.
  EXPECT_TRUE(buttons()[1].disabled);
  EXPECT_FALSE(buttons()[2].disabled);
  // The Inspector refuses to press a disabled button and throws.
  EXPECT_THROW(inspector().press("Apply"), ui::InspectorError);
  // Command+Return is ignored while the Apply is pending; the applied check below proves it.
  inspector().key(ui::Key::returnKey(), ui::kCommand);
  EXPECT_EQ(applied, std::vector<std::string>{"Refined text."}) << "one Apply at a time";
  EXPECT_TRUE(mqtest::layoutProblems(*controller->panel()).empty());
  EXPECT_FALSE(controller->currentState()->applyFailed());
  // A token that does not match is ignored, so the panel stays in its applying state.
  controller->showApplyOutcome(GetParam().outcome, token + 1);
  ASSERT_NE(controller->panel(), nullptr) << "another panel's end";
  EXPECT_TRUE(inspector().hasText("Applying\u2026"));
  // Only the matching token ends the pending Apply.
  controller->showApplyOutcome(GetParam().outcome, token);
  if (GetParam().line == nullptr) {
    EXPECT_EQ(controller->panel(), nullptr);
    return;
  }
  ASSERT_NE(controller->panel(), nullptr);
  EXPECT_EQ(controller->currentState()->refined(), "Refined text.");
  const auto line = inspector().findText(GetParam().line);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->foreground, ui::Color::orange());
  EXPECT_FALSE(inspector().hasText("Applying\u2026"));
  // A refusal enables Apply again, so the retry below can close the panel.
  EXPECT_FALSE(inspector().findKind(ui::NodeKind::button).at(1).disabled);
  EXPECT_TRUE(mqtest::layoutProblems(*controller->panel()).empty());
  applyResult = ApplyOutcome::applied;
  inspector().press("Apply");
  EXPECT_EQ(controller->panel(), nullptr) << "Apply can be tried again";
}

// One case per outcome. applied expects the panel closed; each other case gives the orange line
// its refusal must show.
INSTANTIATE_TEST_SUITE_P(
    Ends, LateApplyTest,
    ::testing::Values(LateEnd{"applied", ApplyOutcome::applied, nullptr},
                      LateEnd{"textChanged", ApplyOutcome::textChanged,
                              "The text was changed since the dictation \u2014 use Copy instead."},
                      LateEnd{"notTaken", ApplyOutcome::notTaken,
                              "The app did not take the refined text \u2014 use Copy instead."},
                      LateEnd{"focusLost", ApplyOutcome::focusLost, kFocusLost},
                      // The text may be in already: no advice that would put it in twice.
                      LateEnd{"unknown", ApplyOutcome::unknown,
                              "The app did not confirm the change \u2014 check its text before "
                              "using Copy."}),
    [](const auto &info) { return std::string(info.param.name); });

// Copy passes the shown text to the copy callback, leaves apply untouched and closes.
TEST_F(RefinePanelTest, CopyHandsOverTheTextAndCloses) {
  open();
  controller->showResult("Copied text.");
  inspector().press("Copy");
  EXPECT_EQ(copied, std::vector<std::string>{"Copied text."});
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(controller->panel(), nullptr);
}

// Escape closes the panel both while loading and with a result, without calling either callback.
TEST_F(RefinePanelTest, EscapeDismissesInEitherState) {
  open();
  EXPECT_TRUE(inspector().key(ui::Key::escape()));
  EXPECT_EQ(controller->panel(), nullptr);
  open();
  controller->showResult("Text.");
  EXPECT_TRUE(inspector().key(ui::Key::escape()));
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(copied.empty());
}

// The close symbol is pressed by its symbol name "xmark"; Dismiss is pressed by its label.
TEST_F(RefinePanelTest, DismissAndTheCloseSymbolClose) {
  open();
  inspector().press("xmark");
  EXPECT_EQ(controller->panel(), nullptr);
  open();
  controller->showResult("Text.");
  inspector().press("Dismiss");
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_TRUE(applied.empty());
}

TEST_F(RefinePanelTest, CommandReturnAppliesTheEditedText) {
  open();
  controller->showResult("Helo world");
  ui::Inspector inspect = inspector();
  // setText replaces the whole text and type then appends, giving "Hello world!".
  inspect.setText("Hello world");
  inspect.type("!");
  EXPECT_EQ(controller->currentState()->refined(), "Hello world!");
  EXPECT_TRUE(inspect.hasText("Hello world!"));
  // Command+Return applies the edited state text, not the original result.
  EXPECT_TRUE(inspect.key(ui::Key::returnKey(), ui::kCommand));
  EXPECT_EQ(applied, std::vector<std::string>{"Hello world!"});
  EXPECT_EQ(controller->panel(), nullptr);
}

// A result that arrives after the panel was dismissed must not reopen or recreate it.
TEST_F(RefinePanelTest, StaleResultAfterCloseChangesNothing) {
  open();
  inspector().key(ui::Key::escape());
  const std::size_t windows = visiblePanels();
  controller->showResult("Late text.");
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_EQ(controller->currentState(), nullptr);
  EXPECT_EQ(visiblePanels(), windows);
}

TEST_F(RefinePanelTest, ResultWhenAlreadyShownOnlyReplacesTheText) {
  open();
  controller->showResult("First.");
  const auto state = controller->currentState();
  // The refusal is set directly, to show that a second result keeps it.
  state->setApplyRefusal(ApplyOutcome::notSupported);
  // A second result reuses the same state object and only swaps the text and the loading flag.
  controller->showResult("Second.");
  EXPECT_EQ(controller->currentState(), state);
  EXPECT_EQ(state->refined(), "Second.");
  EXPECT_FALSE(state->isLoading());
  EXPECT_TRUE(state->applyFailed());
  EXPECT_TRUE(inspector().hasText("Second."));
}

// A second show replaces the first panel with a fresh loading state, leaving one window.
TEST_F(RefinePanelTest, ShowingTwiceLeavesOneFreshPanel) {
  open();
  controller->showResult("Old.");
  const auto oldState = controller->currentState();
  open();
  EXPECT_NE(controller->currentState(), oldState);
  EXPECT_TRUE(controller->currentState()->isLoading());
  EXPECT_EQ(visiblePanels(), 1u);
  EXPECT_TRUE(inspector().hasText("Refining\u2026"));
}

TEST_F(RefinePanelTest, TokenedResultOnlyFillsThePanelItWasMadeFor) {
  const auto first = open();
  const auto second = open();
  // The first panel was already replaced by the second, so a result carrying its token is dropped.
  controller->showResult("For the first panel.", first);
  EXPECT_TRUE(controller->currentState()->isLoading());
  EXPECT_EQ(controller->currentState()->refined(), "");
  controller->showResult("For the second panel.", second);
  EXPECT_EQ(controller->currentState()->refined(), "For the second panel.");
  // Untokened results keep filling the newest panel.
  controller->showResult("Newest.");
  EXPECT_EQ(controller->currentState()->refined(), "Newest.");
}

// Button actions keep working after the controller is destroyed. They still call the callbacks and
// update the state, but there is no panel left to close.
TEST_F(RefinePanelTest, ActionsAfterTheControllerIsGoneStillReportButCloseNothing) {
  applyResult = ApplyOutcome::notSupported;
  open();
  controller->showResult("Text.");
  const auto state = controller->currentState();
  const auto buttons = inspector().findKind(ui::NodeKind::button);
  ASSERT_EQ(buttons.size(), 4u); // close symbol, Apply, Copy, Dismiss
  // The actions are copied out of the button nodes before the controller goes away.
  const auto apply = buttons[1].node->as<ui::ButtonContent>().action;
  const auto copy = buttons[2].node->as<ui::ButtonContent>().action;
  const auto dismiss = buttons[3].node->as<ui::ButtonContent>().action;
  // Destroying the controller leaves the copied actions and the state the test still holds.
  controller.reset();
  // With notSupported, the action reaches the apply callback and marks the kept state as failed.
  apply();
  EXPECT_EQ(applied, std::vector<std::string>{"Text."});
  EXPECT_TRUE(state->applyFailed());
  applyResult = ApplyOutcome::applied;
  apply();
  copy();
  dismiss();
  // The second apply reported applied, so applied holds two entries, and copy recorded the text.
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_EQ(copied, std::vector<std::string>{"Text."});
}

} // namespace
} // namespace murmurquill
