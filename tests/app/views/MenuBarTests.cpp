/*
 * Tests the menu view built from a FakeViewSlices and an onboarding controller's opener, using
 * inspectors that find, press, hover over and send keys to drawn elements. The fixture grants
 * every check and marks the model ready, so "Ready" is the starting status. Each test then writes
 * fake state and checks the drawn result or the logged calls. Some tests host the menu in a real
 * window so they can show it, close it and show it again, which is when the login row is read
 * again. Others render windows to image files.
 */
#include "app/presenters/OnboardingWindowController.hpp"
#include "app/views/MenuBarView.hpp"

#include "FakeViewSlices.hpp"
#include "UiTestSupport.hpp"

#include "platform/ui/Inspector.hpp"
#include "platform/ui/Window.hpp"
#include "tests/support/ui/LayoutCheck.hpp"
#include "tests/support/ui/WindowRenderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace ui = platform::ui;

// Members are built in declaration order and destroyed in reverse: the desktop exists before the
// controller that takes it, and the hosted menu is torn down first.
class MenuBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::setUpTwoScreens(desktop);
    grantAll();
    core.modelReady.set(true);
  }
  void grantAll() {
    core.inputMonitoring.set(true);
    // 3 is the raw microphone value that the onboarding pages show as granted.
    core.mic.set(3);
    core.accessibility.set(true);
  }
  ui::HostingView &menu() {
    // Built on first use and then cached, so state set before the first call is read at
    // construction; host.reset() makes the next call build a fresh menu. The opener from the
    // fixture's controller is how the setup guide and About rows open that controller's windows.
    if (!host) {
      host = std::make_unique<ui::HostingView>(
          std::make_shared<MenuBarView>(core.menuModel(),
                                        onboarding.menuOpener(core.onboardingModel())),
          ui::Size{280, 420});
    }
    return *host;
  }
  ui::Inspector inspector() { return ui::Inspector(menu()); }
  // The root is the MenuBarView handed to the hosting view, so this cast holds for the fixture's
  // menu.
  MenuBarView &view() { return static_cast<MenuBarView &>(menu().root()); }
  // The calls made of the login item, in order (the menu also looks for the microphone).
  std::vector<std::string> loginCalls() const {
    std::vector<std::string> login;
    // copy_if keeps call order; the "LoginItem" suffix matches both registerLoginItem and
    // unregisterLoginItem.
    std::copy_if(core.calls.begin(), core.calls.end(), std::back_inserter(login),
                 [](const std::string &call) { return call.ends_with("LoginItem"); });
    return login;
  }

  ui::Desktop desktop;
  testing::FakeViewSlices core;
  OnboardingWindowController onboarding{desktop, platform::SteadyClock::system()};
  std::unique_ptr<ui::HostingView> host;
};

// One row of the status table: the fake's flags, the text the menu must show, and the colour
// status() must give.
struct StatusCase {
  const char *name;
  // missing stands for a missing permission and is applied through accessibility only.
  bool failed, ready, missing, recording, transcribing;
  const char *text;
  ui::Color colour;
  // Defaults to false, so rows that omit it keep a microphone present.
  bool noMicrophone = false;
};

class MenuStatusTest : public MenuBarTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MenuStatusTest, FirstMatchingRowWins) {
  const StatusCase &c = GetParam();
  core.loadFailed.set(c.failed);
  core.modelReady.set(c.ready);
  core.accessibility.set(!c.missing);
  core.recording.set(c.recording);
  core.transcribing.set(c.transcribing);
  core.microphoneMissing.set(c.noMicrophone);
  const auto text = inspector().findText(c.text);
  ASSERT_TRUE(text) << c.text;
  // The colour is taken from the static status() over a fresh model, not from the drawn node.
  EXPECT_EQ(MenuBarView::status(core.menuModel()).colour, c.colour);
  EXPECT_EQ(text->font, ui::Font::callout());
  // The pulse ring follows recording alone.
  const auto ring = inspector().findById("pulseRing");
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->node->scale, c.recording ? 1.0 : 0.0);
  // The permission block and the dimmed hotkey block follow the permissions alone.
  EXPECT_EQ(inspector().hasText("Not working yet"), c.missing);
  EXPECT_DOUBLE_EQ(inspector().findText("Hold to dictate")->opacity, c.missing ? 0.5 : 1.0);
}

// Rows follow precedence. "loading" keeps a permission missing and still shows loading,
// "setupBeatsNoMicrophone" sets both conditions and shows Setup needed, and "recording" also has
// transcribing set yet shows Recording. The lambda names each instance after its row, for example
// Rows/MenuStatusTest.FirstMatchingRowWins/ready.
INSTANTIATE_TEST_SUITE_P(
    Rows, MenuStatusTest,
    ::testing::Values(
        StatusCase{"failedBeatsAll", true, false, true, true, true, "Download failed",
                   ui::Color::red()},
        StatusCase{"loading", false, false, true, false, false, "Loading model\u2026",
                   ui::Color::orange()},
        StatusCase{"setup", false, true, true, true, false, "Setup needed", ui::Color::orange()},
        StatusCase{"noMicrophone", false, true, false, false, false, "No microphone found",
                   ui::Color::orange(), true},
        StatusCase{"setupBeatsNoMicrophone", false, true, true, false, false, "Setup needed",
                   ui::Color::orange(), true},
        StatusCase{"recording", false, true, false, true, true, "Recording", ui::Color::red()},
        StatusCase{"transcribing", false, true, false, false, true, "Transcribing",
                   ui::Color::blue()},
        StatusCase{"ready", false, true, false, false, false, "Ready", ui::Color::green()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MenuBarTest, PermissionRowsListOnlyWhatIsMissing) {
  EXPECT_FALSE(inspector().hasText("Not working yet"));
  // With mic at 0 the microphone row appears, and since accessibility is still granted the typing
  // row stays absent.
  core.mic.set(0);
  EXPECT_TRUE(inspector().hasText("Microphone access"));
  EXPECT_FALSE(inspector().hasText("Typing at the cursor"));
  core.mic.set(3);
  core.accessibility.set(false);
  EXPECT_TRUE(inspector().hasText("Not working yet"));
  EXPECT_TRUE(inspector().hasText("Typing at the cursor"));
  EXPECT_FALSE(inspector().hasText("Microphone access"));
  // inputMonitoring is still true here, so the hotkey row has not appeared yet.
  EXPECT_FALSE(inspector().hasText("Global hotkey (XInput)"));
  // Under X11 the hotkey is no permission: the row names what the app looks for.
  core.inputMonitoring.set(false);
  EXPECT_TRUE(inspector().hasText("Global hotkey (XInput)"));
  for (const auto &element : inspector().elements()) {
    EXPECT_EQ(element.text.find("Input Monitoring"), std::string::npos) << element.text;
    EXPECT_EQ(element.text.find("Accessibility access"), std::string::npos) << element.text;
  }
  // The setup guide row opens the onboarding window through the opener taken from the fixture's
  // controller.
  inspector().press("Open setup guide \u2192");
  ASSERT_NE(onboarding.window(), nullptr);
  EXPECT_TRUE(onboarding.window()->isVisible());
}

TEST_F(MenuBarTest, PickerChangesTheHotkeyAndTheRowsAct) {
  // The picker's options are the fake's offered labels in order, so choosing the second one writes
  // index 1.
  EXPECT_EQ(inspector().findKind(ui::NodeKind::picker).at(0).node->as<ui::PickerContent>().options,
            (std::vector<std::string>{"Right Option", "Right Command", "Left Option"}));
  inspector().choose("Right Command");
  EXPECT_EQ(core.selectedKey.peek(), 1);
  inspector().press("Check for Updates\u2026");
  EXPECT_TRUE(core.called("checkForUpdates"));
  // key reports whether something handled the shortcut; Command-Q is expected to be handled and to
  // log quit.
  EXPECT_TRUE(inspector().key(ui::Key::of('q'), ui::kCommand));
  EXPECT_TRUE(core.called("quit"));
  inspector().press("About Murmurquill");
  EXPECT_NE(onboarding.aboutWindow(), nullptr);
}

TEST_F(MenuBarTest, RefineRowShowsItsVariantAndToggles) {
  // With languageModel false the row reads plain "Refine" with no badge; the two spaces before the
  // shortcut are part of the text.
  EXPECT_TRUE(inspector().hasText("Refine  Ctrl+Super+R"));
  EXPECT_FALSE(inspector().hasText("Experimental"));
  // Pressing flips refine from its default true to false.
  inspector().press("Refine  Ctrl+Super+R");
  EXPECT_FALSE(core.refine.peek());
  // languageModel is a plain field; the refine.set after it is an observable change, and
  // afterwards the label carries the AI prefix and the Experimental badge.
  core.languageModel = true;
  core.refine.set(true);
  EXPECT_TRUE(inspector().hasText("AI Refine  Ctrl+Super+R"));
  EXPECT_TRUE(inspector().hasText("Experimental"));
}

TEST_F(MenuBarTest, RowsLightUpUnderThePointer) {
  // Only the hovered row turns white while the others stay primary; ending the hover restores
  // primary.
  inspector().hover("Permissions & Setup", true);
  EXPECT_EQ(inspector().findText("Permissions & Setup")->foreground, ui::Color::white());
  EXPECT_EQ(inspector().findText("About Murmurquill")->foreground, ui::Color::primary());
  inspector().hover("Permissions & Setup", false);
  EXPECT_EQ(inspector().findText("Permissions & Setup")->foreground, ui::Color::primary());
}

// The checkmark is read again every time the menu window shows: something else (the setup
// window) may have written the autostart entry meanwhile.
TEST_F(MenuBarTest, OpenAtLoginIsReadAgainWhenTheMenuWindowShowsAgain) {
  // A titled window is used so it can be closed and shown again, which the fixture's cached
  // hosting view never is.
  ui::Window window(desktop, ui::makeRect(0, 0, 280, 400), ui::kTitled | ui::kClosable);
  window.setContentView(std::make_unique<ui::HostingView>(std::make_shared<MenuBarView>(
                            core.menuModel(), onboarding.menuOpener(core.onboardingModel()))),
                        /*fitsContent=*/true);
  window.makeKeyAndOrderFront();
  auto &shown = static_cast<MenuBarView &>(window.contentView()->root());
  EXPECT_FALSE(shown.launchAtLogin());
  window.close();
  // A direct write that skips setLoginStatus, so the counter does not move; only showing the
  // window again reads the new status.
  core.loginStatus = platform::LoginItemStatus::enabled;
  window.makeKeyAndOrderFront();
  EXPECT_TRUE(shown.launchAtLogin());
  // Reading on show leaves the stored status as the test wrote it.
  EXPECT_EQ(core.loginStatus, platform::LoginItemStatus::enabled);
}

// The entry written or removed elsewhere while the menu shows (the setup window registers it):
// the row's checkmark follows without the menu appearing again.
TEST_F(MenuBarTest, OpenAtLoginFollowsTheEntryWhileTheMenuShows) {
  ui::Window window(desktop, ui::makeRect(0, 0, 280, 400), ui::kTitled | ui::kClosable);
  window.setContentView(std::make_unique<ui::HostingView>(std::make_shared<MenuBarView>(
                            core.menuModel(), onboarding.menuOpener(core.onboardingModel()))),
                        /*fitsContent=*/true);
  window.makeKeyAndOrderFront();
  auto &shown = static_cast<MenuBarView &>(window.contentView()->root());
  EXPECT_FALSE(testing::loginRowChecked(ui::Inspector(window)));
  // setLoginStatus bumps the counter that the status read depends on, so the shown row updates
  // without the window appearing again.
  core.setLoginStatus(platform::LoginItemStatus::enabled);
  EXPECT_TRUE(shown.launchAtLogin());
  EXPECT_TRUE(testing::loginRowChecked(ui::Inspector(window)));
  core.setLoginStatus(platform::LoginItemStatus::notRegistered);
  EXPECT_FALSE(shown.launchAtLogin());
  EXPECT_FALSE(testing::loginRowChecked(ui::Inspector(window)));
  // The row's own clicks still run their sequence once each.
  ui::Inspector(window).press("Open at Login");
  EXPECT_TRUE(shown.launchAtLogin());
  EXPECT_EQ(loginCalls(), std::vector<std::string>{"registerLoginItem"});
  EXPECT_TRUE(testing::loginRowChecked(ui::Inspector(window)));
}

TEST_F(MenuBarTest, LoginItemSequenceFollowsTheServiceStatus) {
  // registerGives defaults to enabled, so one registration satisfies the first press.
  EXPECT_FALSE(view().launchAtLogin());
  inspector().press("Open at Login");
  EXPECT_TRUE(view().launchAtLogin());
  EXPECT_EQ(loginCalls(), std::vector<std::string>{"registerLoginItem"});
  // Waiting for the user's approval: the checkmark goes off and the registration is withdrawn.
  core.calls.clear();
  core.loginStatus = platform::LoginItemStatus::notRegistered;
  core.registerGives = platform::LoginItemStatus::requiresApproval;
  // Both writes above are direct, so the cached menu is dropped and the next inspector() builds a
  // view that reads notRegistered.
  host.reset();
  // Registration now leaves requiresApproval, so the view unchecks the row and unregisters, which
  // leaves notRegistered.
  inspector().press("Open at Login");
  EXPECT_FALSE(view().launchAtLogin());
  EXPECT_EQ(loginCalls(), (std::vector<std::string>{"registerLoginItem", "unregisterLoginItem"}));
}

TEST_F(MenuBarTest, LoginItemSequenceStopsWhenTheStatusKeepsFlipping) {
  // A service that reports the opposite of every request.
  core.registerGives = platform::LoginItemStatus::notRegistered;
  core.unregisterGives = platform::LoginItemStatus::enabled;
  // Trace with these answers: register leaves notRegistered, unregister leaves enabled, register
  // leaves notRegistered again, and the sequence gives up after these three calls.
  inspector().press("Open at Login");
  EXPECT_EQ(loginCalls(), (std::vector<std::string>{"registerLoginItem", "unregisterLoginItem",
                                                    "registerLoginItem"}));
}

// Clicking the key picker opens the menu of the keys, the current one checked, over the
// picker; choosing "Right Command" selects it and closes the menu.
TEST_F(MenuBarTest, TheKeyPickerOpensAMenuOfTheKeys) {
  ui::Window window(desktop, ui::makeRect(200, 300, 280, 420), ui::kBorderless);
  window.setContentView(std::make_unique<ui::HostingView>(
                            std::make_shared<MenuBarView>(
                                core.menuModel(), onboarding.menuOpener(core.onboardingModel())),
                            ui::Size{280, 420}),
                        /*fitsContent=*/true);
  window.orderFrontRegardless();
  ui::Inspector inspect(window);
  const auto picker = inspect.findKind(ui::NodeKind::picker).at(0);
  // The click lands on the picker's centre; popUpMenu then returns the window of the open pop-up.
  EXPECT_TRUE(inspect.click({picker.frame.midX(), picker.frame.midY()}));
  ui::Window *menu = desktop.popUpMenu();
  ASSERT_NE(menu, nullptr);
  ui::Inspector rows(*menu);
  EXPECT_EQ(rows.texts(),
            (std::vector<std::string>{"Right Option", "Right Command", "Left Option"}));
  EXPECT_EQ(rows.findText("Right Option")->font, ui::Font::caption());
  // An empty result means the layout check found nothing wrong in the pop-up.
  EXPECT_TRUE(mqtest::layoutProblems(*menu).empty());
  ui::renderDesktop(desktop, (testing::renderFolder("menu") / "menu-key-picker.png").string());
  // Choosing writes index 1 and closes the pop-up, so popUpMenu goes back to null.
  rows.press("Right Command");
  EXPECT_EQ(core.selectedKey.peek(), 1);
  EXPECT_EQ(desktop.popUpMenu(), nullptr);
}

TEST_F(MenuBarTest, RendersWithAndWithoutMissingPermissions) {
  const auto folder = testing::renderFolder("menu");
  ui::Window window(desktop, ui::makeRect(0, 0, 280, 420), ui::kBorderless);
  window.setContentView(std::make_unique<ui::HostingView>(
                            std::make_shared<MenuBarView>(
                                core.menuModel(), onboarding.menuOpener(core.onboardingModel())),
                            ui::Size{280, 420}),
                        /*fitsContent=*/true);
  window.orderFrontRegardless();
  // report.texts lists the strings drawn; the same window is also rendered to SVG.
  auto report = ui::renderWindow(window, (folder / "menu-ready.png").string());
  EXPECT_NE(std::find(report.texts.begin(), report.texts.end(), "Ready"), report.texts.end());
  ui::renderWindow(window, (folder / "menu-ready.svg").string());
  // Refused accessibility, plus mic at 2 (a value the pages show as refused), brings in the
  // permission block.
  core.accessibility.set(false);
  core.mic.set(2);
  report = ui::renderWindow(window, (folder / "menu-setup-needed.png").string());
  EXPECT_NE(std::find(report.texts.begin(), report.texts.end(), "Not working yet"),
            report.texts.end());
  ui::renderWindow(window, (folder / "menu-setup-needed.svg").string());
}

// Without an update service the check answers in the menu's status line, where the user
// clicked, until the menu closes; an updater with its own windows leaves the line as it was.
TEST_F(MenuBarTest, AnUpdateCheckThatCannotBeMadeSaysSoInTheStatusLine) {
  ui::Window window(desktop, ui::makeRect(0, 0, 280, 420), ui::kTitled | ui::kClosable);
  window.setContentView(std::make_unique<ui::HostingView>(
                            std::make_shared<MenuBarView>(
                                core.menuModel(), onboarding.menuOpener(core.onboardingModel())),
                            ui::Size{280, 420}),
                        /*fitsContent=*/true);
  window.makeKeyAndOrderFront();
  // A single inspector over the window is used across closing and showing again.
  ui::Inspector menu(window);
  // updateAnswer still holds its default, so the note stays empty and the status line keeps Ready.
  menu.press("Check for Updates\u2026");
  EXPECT_TRUE(menu.hasText("Ready"));

  core.updateAnswer = "Updated by your package manager";
  menu.press("Check for Updates\u2026");
  EXPECT_TRUE(menu.hasText("Updated by your package manager"));
  EXPECT_FALSE(menu.hasText("Ready"));
  EXPECT_TRUE(mqtest::layoutProblems(window).empty());
  ui::renderWindow(window, (testing::renderFolder("menu") / "menu-update-note.png").string());
  // Closing the window clears the note, so showing it again brings Ready back.
  window.close();
  EXPECT_EQ(core.note.peek(), "");
  window.makeKeyAndOrderFront();
  EXPECT_TRUE(menu.hasText("Ready"));
}

} // namespace
} // namespace murmurquill
