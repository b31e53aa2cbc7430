/*
 * Builds the app's controller in two steps: the constructor fills in any missing optional
 * services, then construct() makes the services in dependency order, builds the controllers on
 * them, wires the key monitor's and capture's callbacks and queues the model load on the main
 * executor. Every callback and queued item holds the core or a part of it weakly, so one that runs
 * after the core is gone does nothing. Quit ends the run loop only after the clipboard hand-over
 * reports back, unless there is no hand-over service or a quit is already under way.
 */
#include "app/controller/AppCore.hpp"

#include "platform/services/InMemoryLoginItemService.hpp"
#include "platform/system/ExceptionDescription.hpp"
#include "platform/system/RunInBackground.hpp"

namespace murmurquill {

namespace {

// What the log says of a hand-over of the clipboard at Quit; nothing when there was nothing to
// hand over.
const char *handoverLine(platform::ClipboardHandover::Outcome outcome) {
  using Outcome = platform::ClipboardHandover::Outcome;
  // Outcomes with no line fall through to the final nullptr, so quit logs nothing for them but
  // still ends the run loop.
  switch (outcome) {
  case Outcome::saved:
    return "[AppCore] Clipboard handed to the clipboard manager";
  case Outcome::noManager:
    return "[AppCore] No clipboard manager runs \xE2\x80\x94 the clipboard ends with the app";
  case Outcome::refused:
    return "[AppCore] The clipboard manager did not take the clipboard";
  case Outcome::timedOut:
    return "[AppCore] The clipboard manager did not answer in time";
  case Outcome::notOwned:
  case Outcome::failed:
    break;
  }
  return nullptr;
}

} // namespace

// std::set::merge moves only the keys not yet in the target, so the result is the union; a key
// shared by two settings owners appears once.
std::set<std::string> AppCore::settingsKeys() {
  auto keys = HotkeySetting::settingsKeys();
  keys.merge(OnboardingSettings::settingsKeys());
  keys.merge(RefineController::settingsKeys());
  return keys;
}

// construct() runs only after the shared_ptr owns the core, because weak_from_this() in it would
// otherwise yield an empty pointer and the model-ready callback would never reach the core.
std::shared_ptr<AppCore> AppCore::make(Services services) {
  std::shared_ptr<AppCore> core(new AppCore(std::move(services)));
  core->construct();
  return core;
}

// Each missing optional service gets a default, so later code uses updater, loginItems, launcher
// and runLoop without null checks.
AppCore::AppCore(Services services) : services_(std::move(services)) {
  auto &s = services_;
  if (!s.updater) {
    s.updater = std::make_shared<platform::UnavailableUpdater>();
  }
  if (!s.loginItems) {
    s.loginItems = std::make_shared<platform::InMemoryLoginItemService>();
  }
  if (!s.launcher) {
    s.launcher = std::make_shared<platform::InMemoryApplicationLauncher>();
  }
  if (!s.runLoop) {
    s.runLoop = std::make_shared<platform::BlockingRunLoop>();
  }
}

// The services are made before the controllers that take them, and the dictation controller last,
// as it takes the other controllers and services.
void AppCore::construct() {
  auto &s = services_;
  hotkey_ = HotkeyMonitor::make(s.eventTaps, s.main, s.log);
  audio_ =
      AudioCapture::make(s.microphone, s.microphoneAuthorization, s.main, s.log, s.captureOptions);
  engine_ = TranscriptionEngine::make(s.speech, s.environment, s.main, s.engineWorker);
  injector_ = TextInjector::make(s.keystrokes, s.pasteboard, s.accessibility, s.main, s.log);
  // Pastes wait while the push-to-talk key or any modifier is held; with the monitor gone, only
  // the keystroke service's view of held modifiers counts.
  pastes_ = PasteQueue::make(
      injector_,
      [hotkey = std::weak_ptr<HotkeyMonitor>(hotkey_), keystrokes = s.keystrokes] {
        const auto monitor = hotkey.lock();
        // The server knows of a key before the key tap does.
        return (monitor && monitor->isKeyDown()) || keystrokes->userHoldsModifiers();
      },
      s.main);
  updater_ = std::make_unique<UpdaterService>(s.updater);
  aiCleanup_ = std::make_shared<AICleanupService>(s.languageModel, s.main, s.languageWorker, s.log);

  hotkeySetting_ = std::make_shared<HotkeySetting>(s.settings, notices_, hotkey_);
  onboardingProgress_ = std::make_shared<OnboardingSettings>(s.settings);
  loginItem_ = std::make_shared<LoginItemSetting>(s.loginItems);
  permissions_ = PermissionsController::make(s, notices_, hotkey_, audio_, injector_);
  modelLoad_ = ModelLoadController::make(s, notices_, engine_);
  refine_ = RefineController::make(s, notices_, aiCleanup_, injector_);
  dictation_ = DictationController::make(
      s, notices_,
      {audio_, engine_, injector_, aiCleanup_, permissions_, modelLoad_, refine_, pastes_});
  // When the model becomes ready while the user waits, the HUD shows ready with the current key's
  // label for 3.0.
  modelLoad_->onReadyWhileUserWaits = [weak = std::weak_ptr<AppCore>(weak_from_this())] {
    if (const auto core = weak.lock()) {
      core->dictation_->showTransient(HUDMode::ready(core->hotkeySetting_->hotkeyLabel()), 3.0);
    }
  };

  // The microphone and accessibility states are read before the hotkey is wired or started.
  permissions_->refreshMicStatus();
  permissions_->refreshAccessibility();
  wireHotkey();
  // Without completed onboarding the monitor is not started here and hotkeyPermitted is left as
  // the permissions controller holds it.
  if (onboardingProgress_->onboardingComplete()) {
    permissions_->setHotkeyPermitted(true);
    permissions_->startHotkey();
  }
  // The load is posted, not run, so it begins only when the main executor next runs its queue,
  // after make() has returned the core.
  s.main->post([weak = std::weak_ptr<ModelLoadController>(modelLoad_)] {
    if (const auto modelLoad = weak.lock()) {
      modelLoad->loadModel();
    }
  });
}

void AppCore::wireHotkey() {
  const std::weak_ptr<DictationController> dictation = dictation_;
  hotkey_->onKeyDown = [dictation] {
    if (const auto controller = dictation.lock()) {
      controller->hotkeyDown();
    }
  };
  hotkey_->onKeyUp = [dictation, pastes = std::weak_ptr<PasteQueue>(pastes_)] {
    // A take that came while the key was down goes out now, ahead of the one just spoken.
    if (const auto queue = pastes.lock()) {
      queue->keysReleased();
    }
    if (const auto controller = dictation.lock()) {
      controller->hotkeyUp();
    }
  };
  hotkey_->onRefineHotkey = [refine = std::weak_ptr<RefineController>(refine_)] {
    if (const auto controller = refine.lock()) {
      controller->onRefineHotkey();
    }
  };
  // Undo may stand in for a replacement only while the user has done nothing since the paste.
  hotkey_->onUserInput =
      [injector = std::weak_ptr<TextInjector>(injector_)](const platform::KeyEvent &event) {
        if (const auto live = injector.lock()) {
          live->noteUserInput(event);
        }
      };
  // Keys and clicks in the app's own windows (the refine panel) are no edits of the target.
  if (services_.desktop) {
    services_.desktop->setInputObserver(
        [injector = std::weak_ptr<TextInjector>(injector_)](const platform::KeyEvent &event) {
          if (const auto live = injector.lock()) {
            live->noteOwnWindowInput(event);
          }
        });
  }
  // A take that reaches its length cap ends as if the key had come up.
  audio_->onLengthCapReached = [dictation, log = services_.log] {
    if (const auto controller = dictation.lock()) {
      if (log) {
        log("[AudioCapture] Take reached its length limit \xE2\x80\x94 recording stopped");
      }
      controller->hotkeyUp();
    }
  };
  audio_->onInputLost = [dictation] {
    if (const auto controller = dictation.lock()) {
      controller->microphoneLost();
    }
  };
}

void AppCore::log(const std::string &line) const {
  if (services_.log) {
    services_.log(line);
  }
}

// The refresh is deferred to the main queue; if the core is destroyed before it runs, the weak
// pointer fails and nothing happens.
void AppCore::applicationDidBecomeActive() {
  services_.main->post([weak = std::weak_ptr<AppCore>(weak_from_this())] {
    if (const auto core = weak.lock()) {
      core->permissions_->refreshPermissions();
      // The entry may have been written or removed outside the app meanwhile.
      core->loginItem_->refresh();
    }
  });
}

void AppCore::relaunch() {
  const std::weak_ptr<AppCore> weak = weak_from_this();
  const std::weak_ptr<platform::Executor> main = services_.main;
  // The launcher's completion is routed through postToOwner with the main executor and the weak
  // core, and only a completion without an error quits.
  services_.launcher->openNewInstance([weak, main](std::exception_ptr error) {
    platform::postToOwner(main, weak, [error](AppCore &core) {
      if (error) {
        core.log("[AppCore] Relaunch failed: " + platform::describe(error));
        return;
      }
      core.quit();
    });
  });
}

void AppCore::quit() {
  // quitting_ is set before the hand-over starts, so a second quit during the wait takes this
  // branch and terminates at once.
  if (!services_.clipboardHandover || quitting_) {
    services_.runLoop->terminate();
    return;
  }
  quitting_ = true;
  // After a paste the app serves the user's copied contents, which would end with it.
  services_.clipboardHandover->handOver([runLoop = services_.runLoop, log = services_.log](
                                            platform::ClipboardHandover::Outcome outcome) {
    // The run loop ends whatever the outcome; the line is logged only when one exists and a log
    // sink is set.
    if (const char *line = handoverLine(outcome); line != nullptr && log) {
      log(line);
    }
    runLoop->terminate();
  });
}

void AppCore::checkForUpdates() {
  // Only an unavailable check leaves the note; any other result keeps the current note.
  if (updater_->controller().checkForUpdates() == platform::UpdateCheck::unavailable) {
    log("[AppCore] Update check unavailable: this installation has no update service");
    updateCheckNote_.set(std::string(kUpdatesFromPackageManager));
  }
}

std::string AppCore::appName() const {
  // The bundle's name when one is known, otherwise the process name.
  return services_.bundleName.value_or(services_.processName);
}

} // namespace murmurquill
