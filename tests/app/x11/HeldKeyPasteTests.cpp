// Takes whose text comes back while the user holds Right Alt for the next one: a GTK program
// takes a Control+V that comes with Alt for another key and pastes nothing, so the takes wait
// for the key's release and then arrive, in order.
#include "app/services/HotkeyMonitor.hpp"
#include "app/services/PasteQueue.hpp"
#include "tests/app/x11/InsertionFixture.hpp"

namespace murmurquill {
namespace {

using namespace insertion;

class HeldKeyPasteTest : public InsertionTest {
protected:
  // Starts a GTK entry, which writes its text to the returned file on every change.
  std::filesystem::path startGtkEntry() {
    const auto output = folder.path() / "entry";
    const std::string script = std::string(MQ_SOURCE_DIR) + "/tests/app/x11/programs/gtk_entry.py";
    program = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      return std::vector<std::string>{"/usr/bin/env",
                                      "-C",
                                      folder.path().string(),
                                      "DISPLAY=" + options.displayName,
                                      "NO_AT_BRIDGE=1",
                                      "/usr/bin/python3",
                                      script,
                                      output.string(),
                                      fd};
    });
    EXPECT_TRUE(program->line()) << "the GTK window did not get the focus";
    return output;
  }
};

TEST_F(HeldKeyPasteTest, TakesReadyWhileRightAltIsHeldReachAGtkEntryInOrderOnTheRelease) {
  if (!hasGtk3ForPython()) {
    GTEST_SKIP() << "needs python3-gi with GTK 3";
  }
  const auto output = startGtkEntry();
  ASSERT_FALSE(HasFailure());

  auto taps = std::make_shared<platform::X11EventTapService>(
      main, platform::X11EventTapServiceOptions{options});
  testing::LogRecorder monitorLog;
  auto monitor = HotkeyMonitor::make(taps, main, monitorLog.sink());
  monitor->start();
  auto queue = PasteQueue::make(
      injector,
      [weak = std::weak_ptr<HotkeyMonitor>(monitor)] {
        const auto live = weak.lock();
        return live && live->isKeyDown();
      },
      main);
  monitor->onKeyUp = [weak = std::weak_ptr<PasteQueue>(queue)] {
    if (const auto live = weak.lock()) {
      live->keysReleased();
    }
  };
  const std::int64_t before = pasteboard->changeCount();
  holdTheUsersSelections();
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() >= before + 2; }));

  fakeKey(XK_Alt_R, true);
  ASSERT_TRUE(eventually([&] {
    main->runUntilIdle();
    return monitor->isKeyDown();
  })) << "the key tap did not see Right Alt";
  std::vector<std::pair<std::string, bool>> reports;
  const auto report = [&](const std::string &pasted, bool taken) {
    reports.emplace_back(pasted, taken);
  };
  const std::int64_t held = pasteboard->changeCount();
  queue->push("first ", {}, report);
  queue->push("second", {}, report);
  main->advance(PasteQueue::kHoldPoll * 3);
  EXPECT_EQ(pasteboard->changeCount(), held) << "a paste went out while the key was down";
  EXPECT_EQ(queue->waiting(), 2u);

  fakeKey(XK_Alt_R, false);
  // Virtual time creeps on, so a busy machine does not make the program look too slow.
  EXPECT_TRUE(eventually([&] {
    main->advance(5ms);
    return reports.size() == 2;
  }));
  EXPECT_EQ(readFile(output), "[first second]");
  EXPECT_EQ(reports,
            (std::vector<std::pair<std::string, bool>>{{"first ", true}, {"second", true}}));
  main->advance(TextInjector::kRestoreDelay);
  expectTheUsersClipboardBack();
}

// The key tap hears of a key a moment after the server has it: a paste chord about to be
// pressed while the user holds Right Alt presses nothing, and the clipboard is the user's again.
TEST_F(HeldKeyPasteTest, APasteChordIsNotPressedWhileRightAltIsDown) {
  if (!hasGtk3ForPython()) {
    GTEST_SKIP() << "needs python3-gi with GTK 3";
  }
  const auto output = startGtkEntry();
  ASSERT_FALSE(HasFailure());
  const std::int64_t before = pasteboard->changeCount();
  holdTheUsersSelections();
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() >= before + 2; }));
  fakeKey(XK_Alt_R, true);
  EXPECT_TRUE(poster->userHoldsModifiers());
  EXPECT_EQ(injector->inject("held", [](bool) {}), TextInjector::InjectResult::keysHeld);
  fakeKey(XK_Alt_R, false);
  EXPECT_FALSE(poster->userHoldsModifiers());
  dictate("later", [&] { return readFile(output) == "[later]"; });
  expectTheUsersClipboardBack();
}

} // namespace
} // namespace murmurquill
