/*
 * Keeps at most one onboarding window and one about window. Each is built on request, only raised
 * while it is visible, and rebuilt once hidden, because closing does not release it. menuOpener
 * maps the menu's window choice to one of the two. applicationDidBecomeActive passes each
 * activation on to the onboarding view.
 */
#include "app/presenters/OnboardingWindowController.hpp"

#include "app/views/AboutView.hpp"

namespace murmurquill {

namespace ui = platform::ui;

OnboardingWindowController::OnboardingWindowController(ui::Desktop &desktop,
                                                       std::shared_ptr<platform::SteadyClock> clock)
    : desktop_(desktop), clock_(std::move(clock)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::bringForward(ui::Window &window) {
  desktop_.activate();
  window.orderFrontRegardless();
  window.makeKeyAndOrderFront();
}

OnboardingView *OnboardingWindowController::onboardingView() const {
  if (!window_ || window_->contentView() == nullptr) {
    return nullptr;
  }
  // The cast holds because showOnboarding is the only place that sets window_'s content, and it
  // always hosts an OnboardingView at the root.
  return static_cast<OnboardingView *>(&window_->contentView()->root());
}

void OnboardingWindowController::showOnboarding(const OnboardingView::Model &model) {
  // A window the user closed is rebuilt rather than shown again, so the new view starts from the
  // saved resume page.
  if (window_ && window_->isVisible()) {
    bringForward(*window_);
    return;
  }
  const ui::Rect content = ui::makeRect(0, 0, OnboardingView::kWidth, OnboardingView::kHeight);
  auto window = std::make_unique<ui::Window>(desktop_, content, ui::kTitled | ui::kClosable);
  window->setTitle("Welcome to Murmurquill");
  window->setReleasedWhenClosed(false);
  window->centerBesideOtherWindows();
  // The resume page is read once and then removed, so a later opening starts at page 0 unless a
  // page is saved again.
  const std::int64_t startPage = model.progress.resumePage().value_or(0);
  model.progress.removeResumePage();
  // The view's close action holds this raw pointer; the window it points to contains the view, so
  // it outlives the action.
  ui::Window *raw = window.get();
  window->setContentView(std::make_unique<ui::HostingView>(
      std::make_shared<OnboardingView>(
          model, desktop_, [raw] { raw->close(); }, startPage, clock_),
      content.size));
  bringForward(*window);
  // The previous window is released only now, after the new one took its place.
  window_ = std::move(window);
}

void OnboardingWindowController::showAbout(const AppSession &app) {
  if (aboutWindow_ && aboutWindow_->isVisible()) {
    bringForward(*aboutWindow_);
    return;
  }
  const ui::Rect content = ui::makeRect(0, 0, 340, 280);
  auto window = std::make_unique<ui::Window>(desktop_, content, ui::kTitled | ui::kClosable);
  window->setTitle("About Murmurquill");
  window->setReleasedWhenClosed(false);
  window->centerBesideOtherWindows();
  window->setContentView(std::make_unique<ui::HostingView>(
      std::make_shared<AboutView>(app.shortVersion()), content.size));
  bringForward(*window);
  aboutWindow_ = std::move(window);
}

MenuBarView::OpenWindow OnboardingWindowController::menuOpener(OnboardingView::Model model) {
  // The opener copies the model but captures this, so it must not run after the controller is
  // destroyed.
  return [this, model](MenuBarView::Window window) {
    if (window == MenuBarView::Window::about) {
      showAbout(model.app);
    } else {
      showOnboarding(model);
    }
  };
}

void OnboardingWindowController::applicationDidBecomeActive() {
  if (OnboardingView *view = onboardingView()) {
    view->activationRefresh();
  }
}

} // namespace murmurquill
