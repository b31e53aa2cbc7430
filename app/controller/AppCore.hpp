#pragma once

#include "app/controller/AppChange.hpp"
#include "app/controller/AppServices.hpp"
#include "app/controller/AppSession.hpp"
#include "app/controller/DictationController.hpp"
#include "app/controller/HotkeySetting.hpp"
#include "app/controller/LoginItemSetting.hpp"
#include "app/controller/ModelLoadController.hpp"
#include "app/controller/OnboardingSettings.hpp"
#include "app/controller/PermissionsController.hpp"
#include "app/controller/RefineController.hpp"
#include "app/services/AICleanupService.hpp"
#include "app/services/AudioCapture.hpp"
#include "app/services/HotkeyMonitor.hpp"
#include "app/services/PasteQueue.hpp"
#include "app/services/TextInjector.hpp"
#include "app/services/TranscriptionEngine.hpp"
#include "app/services/UpdaterService.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmurquill {

// The app's controller: owns the services of the dictation system, the four controllers over
// them (dictation, model load, refine, permissions), the user's settings the views show (the
// push-to-talk key, the onboarding's progress, the login item), and wires the key monitor's
// callbacks to them. The views read those parts themselves, each through the slices it
// implements; the app's own part (its name and version, relaunch, update check and
// quit) is the AppSession slice.
//
// Main thread only (the main executor's thread). Observed properties are tracked by the views
// that read them (a change redraws them) and reported to changes().listener when an assignment
// changes them; the settings-backed setters save on every assignment. Made only through
// make(), as callbacks and queued work refer to it weakly.
class AppCore final : public AppSession, public std::enable_shared_from_this<AppCore> {
public:
  using Services = AppServices;
  static constexpr const char *kModelName = ModelLoadController::kModelName;

  // Builds the services in order, reads the settings and permissions, wires the hotkey
  // callbacks, starts the monitor when onboarding is complete and queues the model load.
  static std::shared_ptr<AppCore> make(Services services);
  // Every settings key the app reads or writes; a settings file keeps these and no others.
  static std::set<std::string> settingsKeys();
  AppCore(const AppCore &) = delete;
  AppCore &operator=(const AppCore &) = delete;

  // Where the typed change notices go.
  ChangeNotices &changes() const { return *notices_; }

  // The controllers.
  DictationController &dictation() const { return *dictation_; }
  ModelLoadController &modelLoad() const { return *modelLoad_; }
  RefineController &refine() const { return *refine_; }
  PermissionsController &permissions() const { return *permissions_; }

  // The user's settings the views show and change.
  HotkeySetting &hotkeySetting() const { return *hotkeySetting_; }
  OnboardingSettings &onboardingProgress() const { return *onboardingProgress_; }
  LoginItemSetting &loginItem() const { return *loginItem_; }

  // The services.
  HotkeyMonitor &hotkey() const { return *hotkey_; }
  AudioCapture &audio() const { return *audio_; }

  // The application became active: queues the permission refresh on the main executor.
  void applicationDidBecomeActive();

  // The app as the views name and end it (AppSession).
  std::string appName() const override;
  std::optional<std::string> shortVersion() const override { return services_.shortVersion; }
  // Starts a new instance of the app; when it started, ends this one's run loop (from the
  // main executor); when it did not, logs "[AppCore] Relaunch failed: " and keeps running.
  void relaunch() override;
  // Reaches the updater; an installation without an update service logs that it has none and
  // leaves the note kUpdatesFromPackageManager.
  void checkForUpdates() override;
  std::string updateCheckNote() const override { return updateCheckNote_.get(); }
  void clearUpdateCheckNote() override { updateCheckNote_.set(std::string()); }
  bool showsStatusIcon() const override { return showsStatusIcon_.get(); }
  // The desktop's status area took the app's icon (true) or has none for it (false).
  void setShowsStatusIcon(bool shown) { showsStatusIcon_.set(shown); }
  static constexpr const char *kUpdatesFromPackageManager = "Updated by your package manager";
  // Ends the app's run loop, once the clipboard it serves has been handed to the desktop's
  // clipboard manager (within the hand-over's bounded wait). A second quit meanwhile ends it at
  // once.
  void quit() override;

private:
  explicit AppCore(Services services);
  void construct();
  void wireHotkey();
  void log(const std::string &line) const;

  Services services_;
  std::shared_ptr<ChangeNotices> notices_ = std::make_shared<ChangeNotices>();

  std::shared_ptr<HotkeyMonitor> hotkey_;
  std::shared_ptr<AudioCapture> audio_;
  std::shared_ptr<TranscriptionEngine> engine_;
  std::shared_ptr<TextInjector> injector_;
  std::shared_ptr<PasteQueue> pastes_;
  std::unique_ptr<UpdaterService> updater_;
  std::shared_ptr<AICleanupService> aiCleanup_;

  std::shared_ptr<HotkeySetting> hotkeySetting_;
  std::shared_ptr<OnboardingSettings> onboardingProgress_;
  std::shared_ptr<LoginItemSetting> loginItem_;
  std::shared_ptr<PermissionsController> permissions_;
  std::shared_ptr<ModelLoadController> modelLoad_;
  std::shared_ptr<RefineController> refine_;
  std::shared_ptr<DictationController> dictation_;

  Published<std::string> updateCheckNote_{notices_, AppChange::updateCheckNote};
  Published<bool> showsStatusIcon_{notices_, AppChange::showsStatusIcon, false};
  bool quitting_ = false;
};

} // namespace murmurquill
