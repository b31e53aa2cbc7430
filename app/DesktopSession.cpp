#include "app/DesktopSession.hpp"

#include "app/MurmurquillApp.hpp"
#include "app/presenters/MenuWindowPlacement.hpp"
#include "app/presenters/RecordingHUD.hpp"
#include "app/presenters/RefinePanelController.hpp"
#include "app/presenters/StatusMenuItems.hpp"
#include "app/services/DivuvovIzeSpeechModule.hpp"
#include "app/support/AppLog.hpp"

#include "platform/audio/InputEngineMicrophone.hpp"
#include "platform/input/x11/AtspiAccessibility.hpp"
#include "platform/input/x11/X11ClipboardHandover.hpp"
#include "platform/input/x11/X11EventTapService.hpp"
#include "platform/input/x11/X11KeystrokePoster.hpp"
#include "platform/input/x11/X11Pasteboard.hpp"
#include "platform/input/x11/X11Workspace.hpp"
#include "platform/services/ApplicationLauncher.hpp"
#include "platform/services/AutostartLoginItemService.hpp"
#include "platform/services/InMemoryMicrophoneAuthorization.hpp"
#include "platform/services/JsonFileSettings.hpp"
#include "platform/services/UnavailableLanguageModel.hpp"
#include "platform/system/Environment.hpp"
#include "platform/system/EventPump.hpp"
#include "platform/system/InstanceLock.hpp"
#include "platform/system/RunLoop.hpp"
#include "platform/system/TerminationSignals.hpp"
#include "platform/system/ThreadPool.hpp"
#include "platform/ui/HostingView.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/dbus/StatusIconPicture.hpp"
#include "platform/ui/dbus/StatusNotifierItem.hpp"
#include "platform/ui/x11/X11Desktop.hpp"
#include "platform/ui/x11/X11EventPump.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace murmurquill {

namespace ui = platform::ui;

namespace {

constexpr int kIconSide = 22; // pixels; panels scale it to their height

// The options the app was started with (after the program name), so a start at login uses
// the same model folder and display.
std::vector<std::string> appOptions(const std::vector<std::string> &arguments) {
  if (arguments.empty()) {
    return {};
  }
  return {arguments.begin() + 1, arguments.end()};
}

// The relaunch's new instance must find the instance lock free: this instance lets go of it
// just before the new one starts, as it is about to quit (after a failed start it runs on
// without it).
class LockReleasingLauncher final : public platform::ApplicationLauncher {
public:
  LockReleasingLauncher(std::shared_ptr<platform::ApplicationLauncher> launcher,
                        platform::InstanceLock *lock)
      : launcher_(std::move(launcher)), lock_(lock) {}
  void openNewInstance(Completion completion) override {
    if (lock_ != nullptr) {
      lock_->release();
    }
    launcher_->openNewInstance(std::move(completion));
  }

private:
  std::shared_ptr<platform::ApplicationLauncher> launcher_;
  platform::InstanceLock *lock_;
};

} // namespace

DesktopSession::DesktopSession(const DesktopApp::Options &options,
                               std::shared_ptr<platform::Executor> main,
                               std::shared_ptr<platform::RunLoop> runLoop,
                               platform::TerminationSignals &signals,
                               platform::InstanceLock *instanceLock)
    : main_(main) {
  desktop_ = std::make_shared<ui::X11Desktop>(ui::X11Desktop::Options{options.displayName});
  desktop_->setAnimationExecutor(main);
  displayPump_ = std::make_unique<ui::X11EventPump>(*desktop_, main);
  // Without its display the app can show nothing and hear no key: it ends, saying why.
  desktop_->setOnConnectionLost([this, runLoop] {
    connectionLost_ = true;
    runLoop->terminate();
  });
  hud_ = std::make_shared<RecordingHUD>(*desktop_);
  refinePanel_ = std::make_shared<RefinePanelController>(*desktop_);

  const platform::Environment environment = platform::Environment::process();
  std::vector<const char *> argv;
  for (const std::string &argument : options.arguments) {
    argv.push_back(argument.c_str());
  }
  auto launcher = std::make_shared<platform::ProcessApplicationLauncher>(
      platform::ProcessApplicationLauncher::forThisProcess(static_cast<int>(argv.size()),
                                                           argv.data()));

  AppCore::Services services;
  services.main = main;
  services.engineWorker = std::make_shared<platform::ThreadPool>(
      platform::ThreadPool::Options{.threadCount = 1, .maxThreadCount = 1});
  services.languageWorker = std::make_shared<platform::ThreadPool>(
      platform::ThreadPool::Options{.threadCount = 1, .maxThreadCount = 1});
  services.steadyClock = platform::SteadyClock::system();
  services.wallClock = platform::WallClock::system();
  settings_ = std::make_shared<platform::JsonFileSettings>(
      environment.configDirectory() / "Murmurquill" / "settings.json", AppCore::settingsKeys(),
      main, standardOutputLog());
  services.settings = settings_;
  services.environment = environment;
  services.eventTaps = std::make_shared<platform::X11EventTapService>(main);
  if (options.microphone) {
    services.microphone = options.microphone;
    services.microphoneAuthorization =
        std::make_shared<platform::InMemoryMicrophoneAuthorization>();
  } else {
    const auto audio = platform::AudioInputSystem::shared();
    services.microphone = std::make_shared<platform::InputEngineMicrophone>(audio);
    services.microphoneAuthorization = std::make_shared<platform::AudioInputAuthorization>(audio);
  }
  services.speech = std::make_shared<DivuvovIzeSpeechModule>(options.modelFolder);
  auto pasteboard = std::make_shared<platform::X11Pasteboard>();
  // The paste chord pastes this clipboard: offered as PRIMARY to terminals that paste that,
  // typed into programs without a paste key.
  services.keystrokes = std::make_shared<platform::X11KeystrokePoster>(
      platform::X11KeystrokePosterOptions{.pasteboard = pasteboard});
  services.pasteboard = pasteboard;
  services.clipboardHandover = std::make_shared<platform::X11ClipboardHandover>(pasteboard, main);
  // The refine panel's editor cuts, copies and pastes through the same clipboard.
  desktop_->setPasteboard(pasteboard);
  auto workspace = std::make_shared<platform::X11Workspace>();
  services.workspace = workspace;
  // The accessibility bus may serve the programs of other displays too: the focused field is
  // the one of the program that has the keys on this display.
  services.accessibility =
      std::make_shared<platform::AtspiAccessibility>(platform::AtspiAccessibilityOptions{
          .holdsKeyboardFocus = [workspace](platform::ProcessId pid) {
            return workspace->hasKeyboardFocus(pid);
          }});
  services.languageModel = std::make_shared<platform::UnavailableLanguageModel>();
  services.hud = hud_;
  services.refinePanel = refinePanel_;
  services.desktop = desktop_;
  services.loginItems = std::make_shared<platform::AutostartLoginItemService>(
      platform::AutostartLoginItemService::Options{
          environment.configDirectory() / "autostart", "murmurquill.desktop",
          launcher->executable(), appOptions(launcher->arguments()), "Murmurquill"});
  services.launcher = std::make_shared<LockReleasingLauncher>(launcher, instanceLock);
  services.runLoop = std::move(runLoop);
  services.shortVersion = options.version;
  services.log = standardOutputLog();
  app_ = std::make_unique<MurmurquillApp>(std::move(services));
  // Coming back to the front refreshes the permission rows (the user may have changed them).
  desktop_->setDidBecomeActive([this] { app_->applicationDidBecomeActive(); });

  buildMenuWindow();
  // The icon's view runs the first-launch task (the setup window) when it appears.
  iconLabel_ = std::make_unique<ui::HostingView>(app_->makeIconLabel(), ui::Size{22, 22});
  iconLabel_->setAnimationExecutor(main);
  iconLabel_->setOnUpdate([this] { publishIcon(); });
  iconLabel_->setOnRedraw([this] { publishIcon(); });
  iconLabel_->layout();
  startStatusItem();
  publishIcon();
  // A session ending its programs (SIGTERM at logout), Control+C and a closed terminal end
  // the app as its Quit does, in order, with the settings written.
  signalPump_ = std::make_unique<platform::EventPump>(
      signals.fileDescriptor(),
      [this, &signals] {
        if (!signals.take().empty()) {
          app_->core().quit();
        }
      },
      main_);
}

DesktopSession::~DesktopSession() {
  // The settings first: letting go of the microphone or a server may take its time.
  settings_->flush();
  signalPump_.reset();
  desktop_->setOnConnectionLost({});
  desktop_->setDidBecomeActive({});
  statusPump_.reset();
  statusItem_.reset();
  iconLabel_.reset();
  menuWindow_.reset();
  app_.reset();
  refinePanel_.reset();
  hud_.reset();
  displayPump_.reset();
}

void DesktopSession::buildMenuWindow() {
  menuWindow_ = std::make_unique<ui::Window>(*desktop_, ui::makeRect(0, 0, 280, 400),
                                             ui::kTitled | ui::kClosable);
  menuWindow_->setTitle("Murmurquill");
  menuWindow_->setReleasedWhenClosed(false);
  menuWindow_->setContentView(std::make_unique<ui::HostingView>(app_->makeMenuContent()),
                              /*fitsContent=*/true);
}

// Shows the menu window under the pointer, kept on the pointer's screen; a second
// activation while it shows hides it, as a menu closes.
void DesktopSession::toggleMenuWindow(bool underPointer) {
  if (menuWindow_->isVisible() && underPointer) {
    // Closed, not only ordered out, so the menu reads its rows again when it next shows.
    menuWindow_->close();
    return;
  }
  if (underPointer) {
    showMenuWindowUnderPointer(*menuWindow_);
  } else {
    showMenuWindowCentred(*menuWindow_);
  }
}

// Shows the menu window under the pointer, or brings it forward where it already shows.
void DesktopSession::openMenuWindow() {
  if (!menuWindow_->isVisible()) {
    toggleMenuWindow(true);
    return;
  }
  desktop_->activate();
  menuWindow_->makeKeyAndOrderFront();
}

void DesktopSession::publishIcon() {
  if (statusItem_ && iconLabel_) {
    ui::HostingView &label = *iconLabel_;
    statusItem_->setIcon(
        ui::statusIconPicture([&label](cairo_t *cr) { label.draw(cr); }, label.size(), kIconSide));
  }
}

void DesktopSession::startStatusItem() {
  AppCore &core = app_->core();
  try {
    statusItem_ = std::make_unique<ui::StatusNotifierItem>(
        ui::StatusNotifierItem::Options{}, [this] { toggleMenuWindow(true); },
        [this] {
          return statusMenuItems(app_->menuModel(), app_->windowOpener(),
                                 [this] { openMenuWindow(); });
        });
  } catch (const ui::StatusNotifierError &error) {
    std::fprintf(stderr, "murmurquill: no status icon (%s); the menu shows in a window\n",
                 error.what());
    toggleMenuWindow(false);
    return;
  }
  showMenuWindowWithoutStatusArea(*statusItem_, *menuWindow_, [&core](bool registered) {
    core.setShowsStatusIcon(registered);
  });
  // The panel reads the menu again when something its rows show changed.
  auto previous = core.changes().listener;
  core.changes().listener = [this, previous](AppChange change) {
    if (previous) {
      previous(change);
    }
    if (change == AppChange::refineEnabled && statusItem_) {
      statusItem_->menuChanged();
    }
  };
  statusPump_ = std::make_unique<platform::EventPump>(
      statusItem_->fd(),
      [this] {
        if (statusItem_->handle()) {
          statusPump_->requestHandling();
        }
      },
      main_);
}

} // namespace murmurquill
