#pragma once

#include "app/DesktopApp.hpp"

#include <memory>

namespace platform {
class EventPump;
class Executor;
class InstanceLock;
class JsonFileSettings;
class RunLoop;
class TerminationSignals;
} // namespace platform

namespace platform::ui {
class HostingView;
class StatusNotifierItem;
class Window;
class X11Desktop;
class X11EventPump;
} // namespace platform::ui

namespace murmurquill {

class MurmurquillApp;
class RecordingHUD;
class RefinePanelController;

// Everything DesktopApp holds on the main thread, made and destroyed there, in this order: the
// X11 desktop and its event pump, the HUD and the refine panel, the app on the real services,
// the menu window, the status item with its icon, and the pump that turns the termination
// signals into the app's Quit. Losing the display ends `runLoop`; connectionLost() then says so.
class DesktopSession {
public:
  DesktopSession(const DesktopApp::Options &options, std::shared_ptr<platform::Executor> main,
                 std::shared_ptr<platform::RunLoop> runLoop, platform::TerminationSignals &signals,
                 platform::InstanceLock *instanceLock);
  ~DesktopSession();
  DesktopSession(const DesktopSession &) = delete;
  DesktopSession &operator=(const DesktopSession &) = delete;

  bool connectionLost() const { return connectionLost_; }

private:
  void buildMenuWindow();
  void toggleMenuWindow(bool underPointer);
  void openMenuWindow();
  void publishIcon();
  void startStatusItem();

  std::shared_ptr<platform::Executor> main_;
  std::shared_ptr<platform::JsonFileSettings> settings_;
  bool connectionLost_ = false;
  std::shared_ptr<platform::ui::X11Desktop> desktop_;
  std::unique_ptr<platform::ui::X11EventPump> displayPump_;
  std::shared_ptr<RecordingHUD> hud_;
  std::shared_ptr<RefinePanelController> refinePanel_;
  std::unique_ptr<MurmurquillApp> app_;
  std::unique_ptr<platform::ui::Window> menuWindow_;
  std::unique_ptr<platform::ui::HostingView> iconLabel_;
  std::unique_ptr<platform::ui::StatusNotifierItem> statusItem_;
  std::unique_ptr<platform::EventPump> statusPump_;
  std::unique_ptr<platform::EventPump> signalPump_;
};

} // namespace murmurquill
