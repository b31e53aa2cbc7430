#include "app/controller/RefineController.hpp"

#include "app/services/RuleBasedCleanup.hpp"

namespace murmurquill {
namespace {

constexpr const char *kRefineEnabledKey = "refineEnabled";

bool savedRefineEnabled(const platform::Settings &settings) {
  return settings.contains(kRefineEnabledKey)
             ? settings.boolValue(kRefineEnabledKey).value_or(false)
             : true;
}

ApplyOutcome applyOutcome(TextInjector::ReplaceResult result) {
  switch (result) {
  case TextInjector::ReplaceResult::replaced:
    return ApplyOutcome::applied;
  case TextInjector::ReplaceResult::textChanged:
    return ApplyOutcome::textChanged;
  case TextInjector::ReplaceResult::notTaken:
    return ApplyOutcome::notTaken;
  case TextInjector::ReplaceResult::focusLost:
    return ApplyOutcome::focusLost;
  case TextInjector::ReplaceResult::unknown:
    return ApplyOutcome::unknown;
  case TextInjector::ReplaceResult::notSupported:
    break;
  }
  return ApplyOutcome::notSupported;
}

} // namespace

std::shared_ptr<RefineController>
RefineController::make(const AppServices &services, std::shared_ptr<ChangeNotices> notices,
                       std::shared_ptr<AICleanupService> aiCleanup,
                       std::shared_ptr<TextInjector> injector) {
  return std::shared_ptr<RefineController>(new RefineController(
      services, std::move(notices), std::move(aiCleanup), std::move(injector)));
}

RefineController::RefineController(const AppServices &services,
                                   std::shared_ptr<ChangeNotices> notices,
                                   std::shared_ptr<AICleanupService> aiCleanup,
                                   std::shared_ptr<TextInjector> injector)
    : main_(services.main), steadyClock_(services.steadyClock), wallClock_(services.wallClock),
      settings_(services.settings), workspace_(services.workspace),
      pasteboard_(services.pasteboard), panel_(services.refinePanel),
      aiCleanup_(std::move(aiCleanup)), injector_(std::move(injector)),
      systemSupportsLanguageModel_(services.languageModel != nullptr &&
                                   services.languageModel->availability() !=
                                       platform::LanguageModelAvailability::unsupportedSystem),
      refineEnabled_(notices, AppChange::refineEnabled, savedRefineEnabled(*services.settings)),
      lastInjectedText_(notices, AppChange::lastInjectedText),
      lastInjectedAt_(notices, AppChange::lastInjectedAt),
      lastInjectedAppPID_(notices, AppChange::lastInjectedAppPID) {}

std::set<std::string> RefineController::settingsKeys() { return {kRefineEnabledKey}; }

void RefineController::setRefineEnabled(bool enabled) {
  refineEnabled_.set(enabled);
  settings_->setBool(kRefineEnabledKey, enabled);
}

void RefineController::rememberInjection(const std::string &text) {
  lastInjectedText_.set(std::optional<std::string>(text));
  lastInjectedAt_.set(std::optional(wallClock_->now()));
  lastInjectedSteady_ = steadyClock_->now();
  lastInjectedAppPID_.set(workspace_->frontmostApplication());
}

void RefineController::onRefineHotkey() {
  main_->post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->refineLastDictation();
    }
  });
}

void RefineController::refineLastDictation() {
  if (!refineEnabled_.peek() || !lastInjectedText_.peek() || !lastInjectedAt_.peek() ||
      !lastInjectedSteady_) {
    return;
  }
  // Measured on the steady clock: a change of the wall clock neither opens nor closes it.
  if (steadyClock_->now() - *lastInjectedSteady_ >= kRefineWindow) {
    return;
  }
  const std::string consumed = *lastInjectedText_.peek();
  lastInjectedText_.set(std::optional<std::string>());
  const auto pid = lastInjectedAppPID_.peek();
  const std::weak_ptr<RefineController> weak = weak_from_this();
  // The panel's token is known once it is shown, after the Apply action is made.
  const auto token = std::make_shared<RefinePresenter::PanelToken>(0);
  RefinePresenter::ApplyAction onApply = [weak, pid, consumed, token](const std::string &refined) {
    const auto self = weak.lock();
    if (!self) {
      return ApplyOutcome::notSupported;
    }
    // Where nobody could tell which program the dictation went to, undo and paste would act on
    // whatever has the keys now, perhaps undoing the user's own typing there.
    // A replacement refused whatever has the keys (no permission to post keystrokes, no text)
    // is refused before the program is brought forward: nothing is left raised over the panel.
    if (!pid || !self->injector_->canReplace(consumed, refined)) {
      return ApplyOutcome::notSupported;
    }
    // One that cannot be activated (it quit, or closed its window) would leave the replacement
    // to another program.
    if (!self->workspace_->activateApplication(*pid)) {
      return ApplyOutcome::focusLost;
    }
    // The click on Apply gave the focus to the panel: the replacement waits until the window
    // manager has given it back.
    TextInjector::FocusProbe targetHasFocus =
        [workspace = std::weak_ptr<platform::Workspace>(self->workspace_), pid = *pid] {
          const auto live = workspace.lock();
          return live && live->hasKeyboardFocus(pid);
        };
    // The replacement ends at once or later (after the focus came back and the field was read
    // back): a later end goes to the panel by its token.
    auto ended = std::make_shared<std::optional<ApplyOutcome>>();
    auto returned = std::make_shared<bool>(false);
    self->injector_->replaceLastInjection(
        consumed, refined, std::move(targetHasFocus),
        [weak, token, ended, returned](TextInjector::ReplaceResult result) {
          const ApplyOutcome outcome = applyOutcome(result);
          if (!*returned) {
            *ended = outcome;
          } else if (const auto live = weak.lock()) {
            live->panel_->showApplyOutcome(outcome, *token);
          }
        });
    *returned = true;
    return ended->value_or(ApplyOutcome::pending);
  };
  RefinePresenter::CopyAction onCopy = [weak](const std::string &refined) {
    if (const auto self = weak.lock()) {
      self->copyRefined(refined);
    }
  };
  if (aiCleanup_->isAvailable()) {
    *token = panel_->show(std::move(onApply), std::move(onCopy));
    aiCleanup_->refine(consumed, [weak, token = *token](std::string refined) {
      if (const auto self = weak.lock()) {
        self->panel_->showResult(refined, token);
      }
    });
  } else {
    const std::string refined = ruleBasedCleanup(consumed);
    *token = panel_->show(std::move(onApply), std::move(onCopy));
    panel_->showResult(refined, *token);
  }
}

void RefineController::copyRefined(const std::string &text) {
  pasteboard_->clearContents();
  pasteboard_->setString(text);
}

} // namespace murmurquill
