#include "platform/input/x11/X11ClipboardHandover.hpp"
#include "platform/input/x11/X11Pasteboard.hpp"

#include "platform/system/ManualExecutor.hpp"
#include "tests/platform/input/x11/TestWindow.hpp"
#include "tests/platform/x11/DesktopTest.hpp"
#include "tests/support/x11/TestClipboardManager.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Behaviour = mqtest::TestClipboardManager::Behaviour;
using Outcome = ClipboardHandover::Outcome;

// Bytes a manager keeps and serves back as they were: a NUL, a byte that is not UTF-8.
const std::string kImage("\x89PNG\r\n\x1A\n\0\xFF", 10);
const std::string kWords = "the user's copied words, caf\xC3\xA9";

class X11ClipboardHandoverTest : public testing::DesktopTest {
protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    pasteboard = std::make_shared<X11Pasteboard>(X11PasteboardOptions{options});
  }

  // The app after a paste: it serves the user's contents it gave back.
  void holdTheUsersContents() {
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->setString(kWords));
    ASSERT_TRUE(pasteboard->setData("image/png", kImage));
  }

  std::shared_ptr<X11ClipboardHandover>
  handover(std::chrono::milliseconds limit = std::chrono::hours(1)) {
    return std::make_shared<X11ClipboardHandover>(
        pasteboard, main, X11ClipboardHandoverOptions{.connection = options, .limit = limit});
  }

  // Hands over, moving the virtual clock along while the manager (a program of its own) reads.
  std::optional<Outcome> handOverToAnsweringManager() {
    std::optional<Outcome> outcome;
    handover()->handOver([&](Outcome result) { outcome = result; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      main->advance(X11ClipboardHandoverOptions{}.poll);
      poll(nullptr, 0, 5);
    }
    return outcome;
  }

  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<X11Pasteboard> pasteboard;
};

class SavingManagerTest : public X11ClipboardHandoverTest,
                          public ::testing::WithParamInterface<Behaviour> {};

// The manager reads every target the clipboard is served under, takes the clipboard and keeps
// serving it once the app's pasteboard is gone; xfsettingsd reads them all in one MULTIPLE.
TEST_P(SavingManagerTest, TakesEveryTargetAndServesThemAfterTheAppEnds) {
  mqtest::TestClipboardManager manager(options.displayName, GetParam());
  ASSERT_TRUE(manager.owns());
  holdTheUsersContents();
  EXPECT_EQ(handOverToAnsweringManager(), Outcome::saved);
  const auto saved = manager.waitForRequest(0ms);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (mqtest::TestClipboardManager::Saved{
                        {"STRING", "the user's copied words, caf\xE9"},
                        {"TEXT", kWords},
                        {"UTF8_STRING", kWords},
                        {"image/png", kImage},
                        {"text/plain", kWords},
                        {"text/plain;charset=utf-8", kWords},
                    }));
  pasteboard.reset();
  EXPECT_EQ(testing::requestSelection(*peer, "CLIPBOARD", "UTF8_STRING"), kWords);
  EXPECT_EQ(testing::requestSelection(*peer, "CLIPBOARD", "image/png"), kImage);
}

INSTANTIATE_TEST_SUITE_P(Managers, SavingManagerTest,
                         ::testing::Values(Behaviour::convertsEachTarget,
                                           Behaviour::convertsByMultiple),
                         [](const auto &info) {
                           return info.param == Behaviour::convertsEachTarget ? "EachTarget"
                                                                              : "Multiple";
                         });

TEST_F(X11ClipboardHandoverTest, AManagerThatRefusesEndsTheHandOverAsRefused) {
  mqtest::TestClipboardManager manager(options.displayName, Behaviour::refuses);
  ASSERT_TRUE(manager.owns());
  holdTheUsersContents();
  EXPECT_EQ(handOverToAnsweringManager(), Outcome::refused);
}

// A manager that never answers holds the quit for the limit on the executor's clock, no longer.
TEST_F(X11ClipboardHandoverTest, AManagerThatNeverAnswersIsWaitedForUntilTheLimit) {
  mqtest::TestClipboardManager manager(options.displayName, Behaviour::neverAnswers);
  ASSERT_TRUE(manager.owns());
  holdTheUsersContents();
  std::optional<Outcome> outcome;
  handover(3s)->handOver([&](Outcome result) { outcome = result; });
  ASSERT_TRUE(manager.waitForRequest(10s)) << "the manager was never asked";
  main->advance(3s - 1ms);
  EXPECT_EQ(outcome, std::nullopt);
  main->advance(1ms);
  EXPECT_EQ(outcome, Outcome::timedOut);
}

TEST_F(X11ClipboardHandoverTest, WithoutAManagerNothingIsWaitedFor) {
  holdTheUsersContents();
  std::optional<Outcome> outcome;
  handover()->handOver([&](Outcome result) { outcome = result; });
  EXPECT_EQ(outcome, Outcome::noManager);
}

// Another program copied since the paste: its clipboard is not the app's to hand over, and the
// manager is not asked.
TEST_F(X11ClipboardHandoverTest, AClipboardAnotherProgramHoldsIsNotHandedOver) {
  mqtest::TestClipboardManager manager(options.displayName, Behaviour::convertsEachTarget);
  ASSERT_TRUE(manager.owns());
  holdTheUsersContents();
  X11Pasteboard other(X11PasteboardOptions{options});
  other.clearContents();
  ASSERT_TRUE(other.setString("copied later"));
  std::optional<Outcome> outcome;
  handover()->handOver([&](Outcome result) { outcome = result; });
  EXPECT_EQ(outcome, Outcome::notOwned);
  EXPECT_EQ(manager.waitForRequest(0ms), std::nullopt);
}

} // namespace
} // namespace platform
