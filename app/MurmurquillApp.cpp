/*
 * Builds the application object: it fills in a desktop when the services bring none, hands the
 * services to AppCore::make, and puts the onboarding window controller on that same desktop. The
 * menu and setup models are built fresh on each call from the core's controllers, and the views
 * made here read those controllers.
 */
#include "app/MurmurquillApp.hpp"

namespace murmurquill {
namespace {

// With no desktop in the services, a new default one is made, so the onboarding controller always
// has a desktop.
std::shared_ptr<platform::ui::Desktop> desktopOf(const AppCore::Services &services) {
  return services.desktop ? services.desktop : std::make_shared<platform::ui::Desktop>();
}

} // namespace

MurmurquillApp::MurmurquillApp(AppCore::Services services)
    : main_(services.main), desktop_(desktopOf(services)) {
  // Written back so the core and the onboarding windows share one desktop.
  services.desktop = desktop_;
  // Copied before the move below, since `services` is moved from after that.
  const auto clock = services.steadyClock;
  core_ = AppCore::make(std::move(services));
  onboarding_ = std::make_unique<OnboardingWindowController>(*desktop_, clock);
}

MurmurquillApp::~MurmurquillApp() = default;

void MurmurquillApp::applicationDidBecomeActive() {
  core_->applicationDidBecomeActive();
  onboarding_->applicationDidBecomeActive();
}

MenuBarView::Model MurmurquillApp::menuModel() const {
  AppCore &core = *core_;
  return {core.dictation(),
          core.modelLoad(),
          core.permissions(),
          core.hotkeySetting(),
          core.refine(),
          core.loginItem(),
          core};
}

OnboardingView::Model MurmurquillApp::onboardingModel() const {
  AppCore &core = *core_;
  return {core.hotkeySetting(),
          core.permissions(),
          core.modelLoad(),
          core.refine(),
          core.onboardingProgress(),
          core.loginItem(),
          core};
}

MenuBarView::OpenWindow MurmurquillApp::windowOpener() const {
  return onboarding_->menuOpener(onboardingModel());
}

std::shared_ptr<MenuBarView> MurmurquillApp::makeMenuContent() const {
  return std::make_shared<MenuBarView>(menuModel(), windowOpener());
}

std::shared_ptr<MenuBarIconLabel> MurmurquillApp::makeIconLabel() const {
  // The label holds the controllers through the controller that owns them, so its delayed
  // opening stops once the controller is gone.
  const std::shared_ptr<const ModelLoadState> modelLoad(core_, &core_->modelLoad());
  const std::shared_ptr<OnboardingProgress> progress(core_, &core_->onboardingProgress());
  OnboardingWindowController *onboarding = onboarding_.get();
  return std::make_shared<MenuBarIconLabel>(
      modelLoad, progress,
      [onboarding, model = onboardingModel()] { onboarding->showOnboarding(model); }, main_);
}

} // namespace murmurquill
