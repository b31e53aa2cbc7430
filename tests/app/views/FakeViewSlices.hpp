/*
 * One object stands in for every state slice the menu and onboarding views read, so tests drive
 * those views by writing its fields and then read back what the views did. Most readable state
 * sits in observables, which the tests write while a view is shown and expect the view to follow.
 * Each action a view triggers appends its name to calls, and some also change state:
 * checkForUpdates copies updateAnswer into the note, and the login item methods apply
 * registerGives or unregisterGives. menuModel and onboardingModel hand this same object to every
 * slot of each view's model, so one write is seen through every slice.
 */
#pragma once

#include "app/views/MenuBarView.hpp"
#include "app/views/OnboardingView.hpp"

#include "platform/ui/Inspector.hpp"
#include "platform/ui/Observation.hpp"

#include <cmath>

#include <string>
#include <vector>

namespace murmurquill::testing {

// Every slice the views read, faked in one object over observable state that tests set, with
// a log of the operations the views called.
class FakeViewSlices final : public DictationState,
                             public ModelLoadState,
                             public PermissionState,
                             public HotkeyChoice,
                             public RefineChoice,
                             public OnboardingProgress,
                             public LoginItemChoice,
                             public AppSession {
public:
  template <class T> using Obs = platform::ui::Observable<T>;

  // These defaults name the key in page texts whenever a test sets no label of its own, as in the
  // missing-microphone sentences.
  Obs<std::string> label{std::string("Right Option")};
  Obs<std::string> spoken{std::string("the Right Option key")};
  Obs<int> selectedKey{0};
  Obs<bool> inputMonitoring{false};
  Obs<int> mic{0}; // the authorization status's raw value
  Obs<bool> accessibility{false};
  Obs<bool> recording{false};
  Obs<bool> transcribing{false};
  Obs<bool> microphoneMissing{false};
  Obs<bool> modelReady{false};
  Obs<bool> loadFailed{false};
  Obs<std::string> status{std::string("Downloading the speech model")};
  // Empty means no known fraction, and the onboarding card then draws an empty bar with no
  // percentage.
  Obs<std::optional<double>> progress{std::optional<double>()};
  Obs<std::optional<std::string>> detail{std::optional<std::string>()};
  // Empty while no preparation is being timed; once set, it is the start the preparing counter
  // measures from.
  Obs<std::optional<std::chrono::steady_clock::time_point>> initStartedAt{
      std::optional<std::chrono::steady_clock::time_point>()};
  Obs<bool> refine{true};
  // Plain fields with no observable behind them; the tests set them before a view is built or just
  // before an observable change.
  bool languageModel = false;
  bool supportsLanguageModel = true;
  bool hotkeyPermitted = false;
  bool complete = false;
  // Empty means there is no page to resume; setResumePage fills it and removeResumePage clears it.
  std::optional<std::int64_t> savedPage;
  using LoginStatus = platform::LoginItemStatus;
  LoginStatus loginStatus = LoginStatus::notRegistered;
  Obs<int> loginChanges{0}; // counts status changes, so readers observe them
  LoginStatus registerGives = LoginStatus::enabled;         // what a registration leaves
  LoginStatus unregisterGives = LoginStatus::notRegistered; // what a withdrawal leaves
  std::optional<std::string> version = std::string("2.0");
  // Action names in call order, duplicates kept; tests clear it to look at a single stretch of
  // calls.
  std::vector<std::string> calls;
  std::string updateAnswer; // the note a check leaves
  Obs<std::string> note{std::string()};
  Obs<bool> statusIcon{true};

  std::string hotkeyLabel() const override { return label.get(); }
  std::string hotkeySpokenLabel() const override { return spoken.get(); }
  // Fixed answers that do not depend on the selected key.
  std::vector<std::string> hotkeyKeyCaps() const override { return {"Alt"}; }
  std::vector<std::string> offeredHotkeyLabels() const override {
    return {"Right Option", "Right Command", "Left Option"};
  }
  int selectedHotkeyIndex() const override { return selectedKey.get(); }
  // Stores the index as given, with no range check against the offered labels.
  void selectHotkey(int index) override { selectedKey.set(index); }
  bool inputMonitoringGranted() const override { return inputMonitoring.get(); }
  // Casts the raw value with no range check; in these tests 3 is where the pages show the
  // permission granted, and 1 or 2 where they show it refused.
  platform::AuthorizationStatus micStatus() const override {
    return platform::AuthorizationStatus(mic.get());
  }
  bool accessibilityGranted() const override { return accessibility.get(); }
  bool isRecording() const override { return recording.get(); }
  bool isTranscribing() const override { return transcribing.get(); }
  bool isMicrophoneMissing() const override { return microphoneMissing.get(); }
  bool isModelReady() const override { return modelReady.get(); }
  bool isModelLoadFailed() const override { return loadFailed.get(); }
  std::string modelStatus() const override { return status.get(); }
  std::optional<double> loadProgress() const override { return progress.get(); }
  std::optional<std::string> loadDetailText() const override { return detail.get(); }
  std::optional<std::chrono::steady_clock::time_point> modelInitStartedAt() const override {
    return initStartedAt.get();
  }
  bool languageModelAvailable() const override { return languageModel; }
  bool systemSupportsLanguageModel() const override { return supportsLanguageModel; }
  bool refineEnabled() const override { return refine.get(); }
  void setRefineEnabled(bool enabled) override { refine.set(enabled); }

  // Besides logging, this sets a flag that survives calls.clear(), so tests can still check the
  // effect after clearing the log.
  void permitHotkey() override {
    calls.push_back("permitHotkey");
    hotkeyPermitted = true;
  }
  void startHotkey() override { calls.push_back("startHotkey"); }
  void refreshMicStatus() override { calls.push_back("refreshMicStatus"); }
  void refreshAccessibility() override { calls.push_back("refreshAccessibility"); }
  // The completion is dropped and never run, so a test sets mic itself to stand for the user's
  // answer.
  void requestMicrophoneAccess(std::function<void()>) override {
    calls.push_back("requestMicrophoneAccess");
  }
  void requestAccessibility() override { calls.push_back("requestAccessibility"); }
  void loadModel() override { calls.push_back("loadModel"); }
  void noteUserWaitingForModel() override { calls.push_back("noteUserWaitingForModel"); }
  void relaunch() override { calls.push_back("relaunch"); }
  // Copies updateAnswer into the observed note so a shown menu picks up the answer; while
  // updateAnswer keeps its default, the note stays empty.
  void checkForUpdates() override {
    calls.push_back("checkForUpdates");
    note.set(updateAnswer);
  }
  std::string updateCheckNote() const override { return note.get(); }
  void clearUpdateCheckNote() override { note.set(std::string()); }
  bool showsStatusIcon() const override { return statusIcon.get(); }
  void quit() override { calls.push_back("quit"); }
  bool onboardingComplete() const override { return complete; }
  void setOnboardingComplete(bool value) override { complete = value; }
  std::optional<std::int64_t> resumePage() const override { return savedPage; }
  void setResumePage(std::int64_t page) override { savedPage = page; }
  void removeResumePage() override { savedPage.reset(); }
  LoginStatus loginItemStatus() const override {
    // The value is discarded. The read makes any view that asks for the status also depend on
    // loginChanges, so setLoginStatus reaches a shown view, while a direct write to loginStatus is
    // only seen on the next read.
    loginChanges.get();
    return loginStatus;
  }
  void registerLoginItem() override {
    calls.push_back("registerLoginItem");
    setLoginStatus(registerGives);
  }
  void unregisterLoginItem() override {
    calls.push_back("unregisterLoginItem");
    setLoginStatus(unregisterGives);
  }
  // The entry as another part of the app (or another program) leaves it; readers redraw.
  void setLoginStatus(LoginStatus status) {
    loginStatus = status;
    // Bumps the counter even when the status does not change, so every call changes the counter's
    // value.
    loginChanges.set(loginChanges.peek() + 1);
  }
  std::string appName() const override { return "Murmurquill"; }
  std::optional<std::string> shortVersion() const override { return version; }

  // All seven slots are filled from this same object; the Model types decide which slice each slot
  // takes.
  MenuBarView::Model menuModel() { return {*this, *this, *this, *this, *this, *this, *this}; }
  OnboardingView::Model onboardingModel() {
    return {*this, *this, *this, *this, *this, *this, *this};
  }

  // Linear search for any call with that name; a name called several times still gives true, and
  // order is not checked.
  bool called(const std::string &name) const {
    for (const std::string &call : calls) {
      if (call == name) {
        return true;
      }
    }
    return false;
  }
};

// Whether the menu's "Open at Login" row shows its checkmark.
inline bool loginRowChecked(platform::ui::Inspector inspect) {
  // Finds the row by its text, then accepts any checkmark whose vertical middle lies within 8
  // points of the row's; horizontal position is ignored. With the row's middle at 100, a checkmark
  // centred at 104 counts and one at 110 does not. Without a row the answer is false.
  const auto row = inspect.findText("Open at Login");
  if (!row) {
    return false;
  }
  for (const platform::ui::Element &e : inspect.elements()) {
    if (e.kind == platform::ui::NodeKind::symbol && e.symbol == "checkmark" &&
        std::abs(e.frame.midY() - row->frame.midY()) < 8) {
      return true;
    }
  }
  return false;
}

} // namespace murmurquill::testing
