#include "app/controller/AppCore.hpp"

#include "tests/app/controller/AppCoreFixture.hpp"

#include <gtest/gtest.h>

// The refine road: the chord within the refine window, the panel's result, and Apply.
namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace flags = platform::EventFlags;
using testing::AppCoreTest;
using testing::HeldExecutor;

class RefineTest : public AppCoreTest {
protected:
  void chord() {
    taps->keyDown(15, flags::maskControl | flags::maskCommand);
    main->runUntilIdle();
  }
};

TEST_F(RefineTest, TheWindowIsTwentyNineSecondsNotThirty) {
  languageModel->setAvailability(platform::LanguageModelAvailability::notEnabled);
  launch();
  speech->engine->texts = {"um hello comma world"};
  dictate(16000);
  main->advance(29999ms);
  chord();
  EXPECT_EQ(panel->current, 1u);
  EXPECT_FALSE(panel->loading) << "the rule-based result shows at once";
  EXPECT_EQ(panel->text, "Hello, world");
  EXPECT_FALSE(core->refine().lastInjectedText());
  chord();
  EXPECT_EQ(panel->current, 1u) << "a second chord does nothing";

  dictate(16000);
  main->advance(30s);
  chord();
  EXPECT_EQ(panel->current, 1u);
  EXPECT_EQ(core->refine().lastInjectedText(), "um hello comma world") << "an expired text stays";
}

TEST_F(RefineTest, DisabledRefineKeepsTheText) {
  launch();
  dictate(16000);
  core->refine().setRefineEnabled(false);
  chord();
  EXPECT_EQ(panel->current, 0u);
  core->refine().setRefineEnabled(true);
  chord();
  EXPECT_EQ(panel->current, 1u);
}

TEST_F(RefineTest, TheLanguageModelAnswersAndFallsBackOnError) {
  launch();
  languageModel->addResponse({{"Sure, Hello world!"}, {}});
  dictate(16000);
  chord();
  EXPECT_EQ(panel->text, "Hello world!");
  EXPECT_EQ(languageModel->prompts(), (std::vector<std::string>{"Hello world."}));

  languageModel->addResponse({{}, "context window exceeded"});
  speech->engine->texts = {"yes comma please"};
  dictate(16000);
  chord();
  EXPECT_EQ(panel->text, "Yes, please");
  EXPECT_EQ(log.lines().back(),
            "[AICleanup] FM failed, falling back to Layer 1: context window exceeded");
}

TEST_F(RefineTest, AStaleResultNeverLandsInANewerPanel) {
  languageWorker = std::make_shared<HeldExecutor>();
  auto &held = static_cast<HeldExecutor &>(*languageWorker);
  launch();
  languageModel->addResponse({{"First."}, {}});
  languageModel->addResponse({{"Second."}, {}});
  dictate(16000);
  chord();
  EXPECT_TRUE(panel->loading);
  dictate(16000);
  chord();
  EXPECT_EQ(panel->current, 2u);
  held.run(0);
  main->runUntilIdle();
  EXPECT_TRUE(panel->loading) << "the first refine's answer is not shown in the second panel";
  held.run(0);
  main->runUntilIdle();
  EXPECT_EQ(panel->text, "Second.");
  EXPECT_EQ(panel->results, (std::vector<std::pair<std::string, RefinePresenter::PanelToken>>{
                                {"First.", 1}, {"Second.", 2}}));
}

TEST_F(RefineTest, ApplyActivatesTheTargetAndReplacesCopyPutsTheText) {
  languageModel->setAvailability(platform::LanguageModelAvailability::notEnabled);
  workspace->setFrontmost(777);
  launch();
  dictate(16000);
  main->advance(1s);
  workspace->setFrontmost(555);
  chord();
  ASSERT_TRUE(panel->onApply);
  // Replaced once the undo and the new paste went out and the program took the paste.
  EXPECT_EQ(panel->onApply("Hello there."), ApplyOutcome::pending);
  EXPECT_EQ(workspace->activations(), (std::vector<platform::ProcessId>{777}));
  EXPECT_TRUE(panel->outcomes.empty());
  main->advance(1s);
  EXPECT_EQ(panel->outcomes, (std::vector<std::pair<ApplyOutcome, RefinePresenter::PanelToken>>{
                                 {ApplyOutcome::applied, panel->current}}));
  EXPECT_EQ(log.lines().back(), "[TextInjector] Replaced via undo + re-inject");
  panel->onCopy("Copied.");
  EXPECT_EQ(pasteboard->contents(),
            (platform::PasteboardContents{{platform::Pasteboard::plainTextType, "Copied."}}));
  poster->setCanPostEvents(false);
  EXPECT_EQ(panel->onApply("Hello there."), ApplyOutcome::notSupported);
  core.reset();
  EXPECT_EQ(panel->onApply("Hello there."), ApplyOutcome::notSupported);
}

// Where nothing can be read, undo stands in for the replacement only while the user has done
// nothing since the paste: after a key typed there (the refine chord is not one), or a click
// besides the one on Apply, Apply is refused with the panel open and nothing is undone.
TEST_F(RefineTest, AfterTheUserTypedOrClickedSinceThePasteNothingIsUndone) {
  languageModel->setAvailability(platform::LanguageModelAvailability::notEnabled);
  workspace->setFrontmost(777);
  launch();
  for (const auto input : {platform::EventType::keyDown, platform::EventType::leftMouseDown}) {
    dictate(16000);
    main->advance(1s);
    if (input == platform::EventType::keyDown) {
      taps->keyDown(51, 0); // BackSpace
    } else {
      taps->emit({input, 0, 0});
      taps->emit({input, 0, 0});
    }
    main->runUntilIdle();
    chord();
    ASSERT_TRUE(panel->onApply);
    const std::size_t posts = poster->posts().size();
    EXPECT_EQ(panel->onApply("Hello there."), ApplyOutcome::textChanged);
    main->advance(2s);
    EXPECT_EQ(poster->posts().size(), posts);
  }
}

// Undo and paste act on whatever has the keys: where nobody could tell which program the
// dictation went to, or that program can no longer be given the keys, Apply is refused and
// nothing is undone anywhere. Where no keystroke may be posted any more, the refusal is known
// before the program is brought forward: it is left where it is, not raised over the panel.
enum class Target { unknown, quit, noPermission };

class RefineTargetTest : public RefineTest, public ::testing::WithParamInterface<Target> {};

TEST_P(RefineTargetTest, ApplyIsRefusedAndNothingIsUndone) {
  languageModel->setAvailability(platform::LanguageModelAvailability::notEnabled);
  workspace->setFrontmost(GetParam() == Target::unknown ? std::nullopt
                                                        : std::optional<platform::ProcessId>(777));
  launch();
  dictate(16000);
  workspace->setFrontmost(555);
  if (GetParam() == Target::quit) {
    workspace->quit(777);
  }
  if (GetParam() == Target::noPermission) {
    poster->setCanPostEvents(false);
  }
  chord();
  ASSERT_TRUE(panel->onApply);
  const std::size_t posts = poster->posts().size();
  EXPECT_EQ(panel->onApply("Hello there."),
            GetParam() == Target::quit ? ApplyOutcome::focusLost : ApplyOutcome::notSupported);
  main->advance(2s);
  EXPECT_EQ(poster->posts().size(), posts);
  EXPECT_TRUE(workspace->activations().empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, RefineTargetTest,
                         ::testing::Values(Target::unknown, Target::quit, Target::noPermission),
                         [](const auto &info) {
                           switch (info.param) {
                           case Target::unknown:
                             return "unknown";
                           case Target::quit:
                             return "quit";
                           case Target::noPermission:
                             break;
                           }
                           return "noPermission";
                         });

// The click on Apply gave the focus to the panel, and the window manager gives it back to the
// application a while after the activation: the replacement goes there once it has, and one
// that never comes back is logged, not reported as done.
TEST_F(RefineTest, ApplyReplacesOnceTheActivatedApplicationHasTheFocus) {
  languageModel->setAvailability(platform::LanguageModelAvailability::notEnabled);
  workspace->setFrontmost(777);
  launch();
  for (const bool comesBack : {true, false}) {
    workspace->setFrontmost(777);
    dictate(16000);
    workspace->setFrontmost(555);
    workspace->setActivationsFocus(false);
    chord();
    ASSERT_TRUE(panel->onApply);
    const std::size_t posts = poster->posts().size();
    const std::size_t lines = log.lines().size();
    EXPECT_EQ(panel->onApply("Hello there."), ApplyOutcome::pending);
    EXPECT_EQ(workspace->activations().back(), 777);
    if (comesBack) {
      main->after(180ms, [&] { workspace->setFrontmost(777); });
    }
    main->advance(2s);
    ASSERT_GT(log.lines().size(), lines);
    EXPECT_EQ(panel->outcomes.back(),
              std::make_pair(comesBack ? ApplyOutcome::applied : ApplyOutcome::focusLost,
                             panel->current));
    if (comesBack) {
      EXPECT_EQ(log.lines()[lines], "[TextInjector] Replaced via undo + re-inject");
      EXPECT_GT(poster->posts().size(), posts);
    } else {
      EXPECT_EQ(log.lines()[lines], "[TextInjector] The application did not take the focus back "
                                    "\xE2\x80\x94 nothing replaced");
      EXPECT_EQ(poster->posts().size(), posts);
    }
  }
}

} // namespace
} // namespace murmurquill
