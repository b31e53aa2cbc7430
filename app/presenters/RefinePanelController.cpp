/*
 * Each show() closes the previous panel, creates a fresh RefineState and a new token, and gives
 * the view apply, copy and dismiss actions. Those actions reach the controller only through a weak
 * pointer to self_. Results and apply outcomes that arrive later are matched by token, so the ones
 * meant for a replaced panel are dropped. A closed panel moves to retired_ and is destroyed only
 * at the next close, because the close may be running from inside that panel's own view.
 */
#include "app/presenters/RefinePanelController.hpp"

namespace murmurquill {

namespace ui = platform::ui;

RefinePanelController::RefinePanelController(ui::Desktop &desktop)
    : desktop_(desktop), self_(std::make_shared<RefinePanelController *>(this)) {}

RefinePanelController::~RefinePanelController() {
  *self_ = nullptr;
  self_.reset();
  close();
}

RefinePanelController::PanelToken RefinePanelController::show(ApplyAction onApply,
                                                              CopyAction onCopy) {
  close();
  auto state = std::make_shared<RefineState>();
  currentState_ = state;
  // Pre-increment makes the first token 1, never the initial 0. Example: after a second show the
  // token is 2, so a result tagged 1 fails the token check and is dropped.
  const PanelToken token = ++token_;

  const std::weak_ptr<RefinePanelController *> weakSelf = self_;
  const auto closeIfAlive = [weakSelf] {
    if (auto self = weakSelf.lock(); self && *self) {
      (*self)->close();
    }
  };
  auto apply = [onApply, state, weakSelf, closeIfAlive](const std::string &text) {
    // One Apply at a time: a second press while the first still reads the field back would
    // replace twice.
    if (state->isApplying()) {
      return;
    }
    const ApplyOutcome outcome = onApply(text);
    // Pending sets the applying flag, so the guard above blocks repeats until showApplyOutcome
    // clears it.
    if (outcome == ApplyOutcome::pending) {
      state->setApplying(true);
      return;
    }
    if (outcome == ApplyOutcome::applied) {
      closeIfAlive();
      return;
    }
    // Any outcome other than applied or pending is a refusal, which the panel keeps and shows.
    state->setApplyRefusal(outcome);
    // Only this action's own panel is raised: if a newer show replaced it, currentState_ no longer
    // equals state and the new panel stays where it is.
    if (auto self = weakSelf.lock(); self && *self && (*self)->currentState_ == state) {
      (*self)->raise();
    }
  };
  auto copy = [onCopy, closeIfAlive](const std::string &text) {
    onCopy(text);
    closeIfAlive();
  };
  auto dismiss = [closeIfAlive] { closeIfAlive(); };

  const ui::Rect content = ui::makeRect(0, 0, kPanelWidth, kPanelHeight);
  auto panel = std::make_unique<ui::Panel>(desktop_, content,
                                           ui::kTitled | ui::kClosable | ui::kUtilityWindow |
                                               ui::kNonactivatingPanel | ui::kHUDWindow |
                                               ui::kFullSizeContentView,
                                           ui::Backing::buffered, /*defer=*/false);
  panel->setTitle("");
  panel->setTitleHidden(true);
  panel->setTitlebarAppearsTransparent(true);
  panel->setCloseButtonHidden(true);
  panel->setMovableByWindowBackground(true);
  panel->setFloatingPanel(true);
  panel->setReleasedWhenClosed(false);
  // The panel's height follows its content; its width is the view's fixed width.
  panel->setContentView(
      std::make_unique<ui::HostingView>(std::make_shared<RefinePanel>(state, apply, copy, dismiss),
                                        content.size),
      /*fitsContent=*/true);
  panel->center();
  panel->orderFrontRegardless();
  panel_ = std::move(panel);
  return token;
}

void RefinePanelController::showResult(const std::string &text) {
  if (!currentState_) {
    return;
  }
  const std::shared_ptr<RefineState> state = currentState_;
  state->setRefined(text);
  if (state->isLoading()) {
    state->setLoading(false);
  }
}

void RefinePanelController::showResult(const std::string &text, PanelToken token) {
  if (token != token_) {
    return;
  }
  showResult(text);
}

void RefinePanelController::showApplyOutcome(ApplyOutcome outcome, PanelToken token) {
  // The applying flag is cleared before the outcome is acted on, so a refused Apply can be pressed
  // again.
  if (token != token_ || !currentState_) {
    return;
  }
  currentState_->setApplying(false);
  if (outcome == ApplyOutcome::applied) {
    close();
    return;
  }
  currentState_->setApplyRefusal(outcome);
  raise();
}

void RefinePanelController::raise() {
  // An Apply may bring the dictation's program forward before it is refused; without a window
  // manager nothing else would put the panel, its message and its buttons back above it.
  if (panel_) {
    panel_->orderFrontRegardless();
  }
}

void RefinePanelController::close() {
  if (panel_) {
    panel_->close();
    // Moving the panel into retired_ destroys the panel kept by the previous close.
    retired_ = std::move(panel_);
  }
  currentState_.reset();
}

} // namespace murmurquill
