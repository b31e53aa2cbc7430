/*
 * Runs the multi-page setup window. `page_` holds an index that `stepFor` clamps onto `steps`,
 * `pageView` builds that page, and `footer` moves the index back and forward. Each check page
 * reads its state from the model and offers a retry or a relaunch. A relaunch saves the page so
 * setup can resume there. The done page may show a model-status card, whose elapsed-time counter
 * is driven by a one-second timer that keeps rescheduling itself while the counter is on screen.
 * Closing the window runs `finish`, which marks onboarding complete, starts the hotkey and
 * registers the login item if it was never registered.
 */
#include "app/views/OnboardingView.hpp"

#include <cstdio>
#include <vector>

namespace murmurquill {

namespace ui = platform::ui;

namespace {

// The large icon at the top of each check page: a 76-point tinted tile with the symbol in the full
// colour.
ui::View permissionIcon(const char *symbol, const ui::Color &colour) {
  return ui::RoundedRectangle(18)
      .fill(colour.opacity(0.12))
      .frame(76.0, 76.0)
      .overlay(ui::Symbol(symbol)
                   .font(ui::Font::system(34, ui::FontWeight::light))
                   .foregroundStyle(colour));
}

// Title plus a centred explanation built from text runs, so callers can set parts of it apart.
ui::View pageHeading(const std::string &title, std::vector<ui::TextRun> explanation) {
  return ui::VStack({ui::Text(title).font(ui::Font::title2().withWeight(ui::FontWeight::bold)),
                     ui::Text(std::move(explanation))
                         .font(ui::Font::callout())
                         .foregroundStyle(ui::Color::secondary())
                         .multilineTextAlignment(ui::TextAlignment::center)},
                    6, ui::HorizontalAlignment::center);
}

// `key` is the animation key, so switching a pill between states (such as "needed" to "granted")
// animates the change.
ui::View statusPill(const char *symbol, const ui::Color &symbolColour, const std::string &text,
                    const ui::Color &textColour, const ui::Color &capsule, const char *key) {
  return ui::HStack({ui::Symbol(symbol).foregroundStyle(symbolColour),
                     ui::Text(text).foregroundStyle(textColour)},
                    6)
      .font(ui::Font::callout())
      .padding(ui::kHorizontal, 14)
      .padding(ui::kVertical, 6)
      .background(ui::Capsule().fill(capsule))
      .animation(ui::Animation::easeInOut(0.2), key);
}

// The two states of a check that depends on a permission grant.
ui::View permissionStatusPill(bool needed) {
  if (needed) {
    return statusPill("circle", ui::Color::secondary(), "Permission needed", ui::Color::secondary(),
                      ui::Color::gray().opacity(0.1), "needed");
  }
  return statusPill("checkmark.circle.fill", ui::Color::green(), "Permission granted",
                    ui::Color::primary(), ui::Color::green().opacity(0.12), "granted");
}

// What the app found when it looked for something the X server offers or not (no permission
// is asked under X11): `what` is there or it is not.
ui::View availabilityPill(bool available, const std::string &what) {
  // The keys "needed" and "granted" match `permissionStatusPill`, so both kinds of pill animate
  // the same way.
  if (!available) {
    return statusPill("circle", ui::Color::secondary(), what + " unavailable",
                      ui::Color::secondary(), ui::Color::gray().opacity(0.1), "needed");
  }
  return statusPill("checkmark.circle.fill", ui::Color::green(), what + " available",
                    ui::Color::primary(), ui::Color::green().opacity(0.12), "granted");
}

// Recording is allowed, but there is nothing to record from.
ui::View noMicrophonePill() {
  // Uses its own key "missing", so moving to or from this pill also animates.
  return statusPill("mic.slash.fill", ui::Color::orange(), "No microphone found",
                    ui::Color::primary(), ui::Color::orange().opacity(0.12), "missing");
}

// The page's primary action, with its label at least 220 points wide.
ui::View mainButton(const std::string &title, std::function<void()> action) {
  return ui::Button(ui::Text(title).frame(220.0, std::nullopt, std::nullopt, std::nullopt),
                    std::move(action))
      .controlSize(ui::ControlSize::large)
      .buttonStyle(ui::ButtonStyle::borderedProminent());
}

// Secondary text, centred and limited to 320 points wide.
ui::View footnote(const std::string &text) {
  return ui::Text(text)
      .font(ui::Font::caption())
      .foregroundStyle(ui::Color::tertiary())
      .multilineTextAlignment(ui::TextAlignment::center)
      .frame(std::nullopt, 320.0, std::nullopt, std::nullopt);
}

// Spacers above and below centre the page's content vertically.
ui::View permissionPage(std::vector<ui::View> middle) {
  std::vector<ui::View> items{ui::Spacer()};
  for (ui::View &view : middle) {
    items.push_back(std::move(view));
  }
  items.push_back(ui::Spacer());
  return ui::VStack(std::move(items), 20, ui::HorizontalAlignment::center);
}

} // namespace

// Truncates rather than rounds: 0.537 gives 53 and so "53%", and 0.999 gives "99%".
std::string percentText(double fraction) {
  return std::to_string(static_cast<long long>(fraction * 100)) + "%";
}

// A negative elapsed time shows as "0:00". 125 seconds gives "2:05", and 3725 seconds switches to
// hours: "1:02:05", with minutes taken modulo 60.
std::string timerText(std::chrono::steady_clock::duration elapsed) {
  const auto seconds =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

OnboardingView::OnboardingView(Model model, ui::Desktop &desktop, std::function<void()> dismiss,
                               std::int64_t startPage, std::shared_ptr<platform::SteadyClock> clock)
    : model_(model), desktop_(desktop), dismiss_(std::move(dismiss)), clock_(std::move(clock)),
      page_(startPage) {}

// Any page outside the range is clamped into it: a page of -1 shows the first step, and a page
// past the end shows the last.
OnboardingView::Step OnboardingView::stepFor(std::int64_t page) {
  const std::int64_t last = static_cast<std::int64_t>(steps.size()) - 1;
  return steps[static_cast<std::size_t>(std::clamp<std::int64_t>(page, 0, last))];
}

// Counts the steps other than welcome and done. A count of 2 reads "Two", and any other count
// reads "Three".
std::string OnboardingView::permissionCountSubtitle() {
  int count = 0;
  for (Step step : steps) {
    count += step != Step::welcome && step != Step::done;
  }
  return std::string(count == 2 ? "Two" : "Three") + " quick checks to set up";
}

// Restarts the hotkey and re-reads the microphone and accessibility state, so each page shows what
// holds now.
void OnboardingView::activationRefresh() {
  model_.permissions.startHotkey();
  model_.permissions.refreshMicStatus();
  model_.permissions.refreshAccessibility();
}

// Cancels a pending tick so the timer does not call into a destroyed view.
OnboardingView::~OnboardingView() { counting_.cancel(); }

// Does nothing without an animation executor, or while a tick is already pending, so repeated
// `onAppear` calls never stack timers.
void OnboardingView::startCounting() {
  const auto &executor = desktop_.animationExecutor();
  if (!executor || counting_.isValid()) {
    return;
  }
  counting_ = executor->after(std::chrono::seconds(1), [this, alive = std::weak_ptr<bool>(alive_)] {
    // The weak pointer to `alive_` tells whether this view still exists when the tick fires.
    if (!alive.lock()) {
      return;
    }
    // The handle must be cleared before `startCounting`, whose `isValid` check would otherwise
    // refuse to schedule the next tick.
    counting_ = platform::TimerHandle();
    startCounting();
    // Changing `seconds_` is what re-renders the card, through its `get` in `modelStatusCard`.
    seconds_.set(seconds_.peek() + 1);
  });
}

void OnboardingView::stopCounting() {
  counting_.cancel();
  counting_ = platform::TimerHandle();
}

// Runs when the window disappears, however it was closed. The hotkey is permitted and started here
// even if the user skipped its page.
void OnboardingView::finish() {
  model_.progress.setOnboardingComplete(true);
  model_.permissions.permitHotkey();
  model_.permissions.startHotkey();
  model_.modelLoad.noteUserWaitingForModel();
  // Only an entry that was never registered is added. Any other status is left as it is.
  if (model_.loginItem.loginItemStatus() == platform::LoginItemStatus::notRegistered) {
    model_.loginItem.registerLoginItem();
  }
}

ui::View OnboardingView::relaunchButton(const std::string &title) {
  return ui::Button(ui::Text(title).frame(220.0, std::nullopt, std::nullopt, std::nullopt),
                    [this] { saveAndRelaunch(); })
      .controlSize(ui::ControlSize::regular)
      .buttonStyle(ui::ButtonStyle::bordered());
}

// Saves the current page first, so after the relaunch setup resumes where the user was.
void OnboardingView::saveAndRelaunch() {
  model_.progress.setResumePage(page_.peek());
  model_.app.relaunch();
}

// The hotkey's spoken label is the run marked true in the description text.
ui::View OnboardingView::welcomePage() {
  return ui::VStack(
      {ui::Spacer(),
       ui::Symbol("mic.fill")
           .font(ui::Font::system(68, ui::FontWeight::light))
           .foregroundStyle(ui::Color::tint()),
       ui::VStack(
           {ui::Text("Murmurquill").font(ui::Font::largeTitle().withWeight(ui::FontWeight::bold)),
            ui::Text("On-device dictation, everywhere.")
                .font(ui::Font::title3())
                .foregroundStyle(ui::Color::secondary())},
           8, ui::HorizontalAlignment::center),
       ui::Text({{"Hold ", false},
                 {model_.hotkey.hotkeySpokenLabel(), true},
                 {" in any app to start dictating. Murmurquill transcribes your voice entirely "
                  "on this computer \u2014 audio never leaves your device.",
                  false}})
           .font(ui::Font::callout())
           .foregroundStyle(ui::Color::secondary())
           .multilineTextAlignment(ui::TextAlignment::center),
       ui::Spacer(),
       ui::Label(permissionCountSubtitle(), "arrow.right.circle")
           .font(ui::Font::caption())
           .foregroundStyle(ui::Color::tertiary())},
      28, ui::HorizontalAlignment::center);
}

// The page checks on its own when it appears, and "Try Again" repeats the same two calls. The
// hotkey pill and footnote reflect the result of the last attempt.
ui::View OnboardingView::inputMonitoringPage() {
  const bool needed = !model_.permissions.inputMonitoringGranted();
  std::vector<ui::View> items{
      permissionIcon("keyboard", ui::Color::blue()),
      pageHeading("Global Hotkey",
                  {{"Murmurquill listens for the " + model_.hotkey.hotkeyLabel() +
                        " key system-wide, even when another app is in the foreground. No "
                        "other keystrokes are captured.",
                    false}}),
      availabilityPill(!needed, "Hotkey")};
  const Model model = model_;
  if (needed) {
    // No permission stands in the way under X11: the key monitor asks the X server itself, so
    // trying again is what there is to do.
    items.push_back(mainButton("Try Again", [model] {
      model.permissions.permitHotkey();
      model.permissions.startHotkey();
    }));
  }
  items.push_back(footnote(needed ? "Under X11 the hotkey needs the X server's input extension "
                                    "(XInput 2.2), not a permission. Try again once the X "
                                    "server offers it."
                                  : "Hotkey is active \u2014 you're good to go."));
  return permissionPage(std::move(items)).onAppear([model] {
    model.permissions.permitHotkey();
    model.permissions.startHotkey();
  });
}

// A missing microphone counts only once recording is authorized. Before that, the pill shows
// whether permission is needed.
ui::View OnboardingView::microphonePage() {
  const platform::AuthorizationStatus status = model_.permissions.micStatus();
  const bool needed = status != platform::AuthorizationStatus::authorized;
  const bool missing = !needed && model_.permissions.isMicrophoneMissing();
  std::vector<ui::View> items{
      permissionIcon("mic.fill", ui::Color::red()),
      pageHeading("Microphone",
                  {{"Audio is recorded only while you hold " + model_.hotkey.hotkeyLabel() +
                        ". Transcription runs locally on this computer \u2014 nothing is "
                        "sent to the internet.",
                    false}}),
      missing ? noMicrophonePill() : permissionStatusPill(needed)};
  // Only an undecided status can still be asked for here. A refused status gets a relaunch
  // instead, and an authorized status with no device gets advice.
  if (status == platform::AuthorizationStatus::notDetermined) {
    const Model model = model_;
    items.push_back(mainButton("Allow Microphone Access",
                               [model] { model.permissions.requestMicrophoneAccess(nullptr); }));
  } else if (needed) {
    // The microphone belongs to the sound server, which has no settings page of ours to open.
    items.push_back(relaunchButton("Already granted it? Relaunch"));
    items.push_back(footnote("The sound server refused recording. Allow it in the sound "
                             "server's settings, then relaunch " +
                             model_.app.appName() + "."));
  } else if (missing) {
    items.push_back(footnote("Connect a microphone, or turn one on in the sound server's "
                             "settings. " +
                             model_.app.appName() +
                             " looks again when you come back to this window or press " +
                             model_.hotkey.hotkeyLabel() + "."));
  }
  return permissionPage(std::move(items));
}

// Asks for accessibility each time the page appears. The result is kept for the rest of the run,
// so the page can only offer a relaunch.
ui::View OnboardingView::accessibilityPage() {
  const bool needed = !model_.permissions.accessibilityGranted();
  const Model model = model_;
  std::vector<ui::View> items{
      permissionIcon("hand.raised.fill", ui::Color::rgb(0.69, 0.32, 0.87)),
      pageHeading("Accessibility",
                  {{"Murmurquill types the transcribed text at your cursor by simulating a "
                    "paste. No other app data is read or modified.",
                    false}}),
      availabilityPill(!needed, "Typing")};
  if (needed) {
    // What the app found is kept for its run: a new look takes a new start.
    items.push_back(relaunchButton("Relaunch to Check Again"));
  }
  items.push_back(footnote(needed ? "Under X11 typing at the cursor needs the X server's XTEST "
                                    "extension or the desktop's accessibility bus (AT-SPI), "
                                    "not a permission. Once one of them is there, relaunch " +
                                        model_.app.appName() + "."
                                  : "Text injection is active."));
  return permissionPage(std::move(items)).onAppear([model] {
    model.permissions.requestAccessibility();
  });
}

// Has three states. A failed load shows a retry. With no start time, the model is downloading and
// a progress bar is shown. Once a start time exists, the model is being prepared and an elapsed
// timer with an indeterminate bar is shown.
ui::View OnboardingView::modelStatusCard() {
  const bool failed = model_.modelLoad.isModelLoadFailed();
  const auto startedAt = model_.modelLoad.modelInitStartedAt();
  std::vector<ui::View> rows;
  if (failed) {
    const Model model = model_;
    rows.push_back(ui::HStack(
        {ui::Symbol("exclamationmark.triangle.fill").foregroundStyle(ui::Color::orange()),
         ui::VStack({ui::Text(model_.modelLoad.modelStatus())
                         .font(ui::Font::caption().withWeight(ui::FontWeight::medium)),
                     ui::Text("Check your internet connection and try again.")
                         .font(ui::Font::caption2())
                         .foregroundStyle(ui::Color::secondary())},
                    1, ui::HorizontalAlignment::leading),
         ui::Spacer(),
         ui::Button("Retry", [model] { model.modelLoad.loadModel(); })
             .buttonStyle(ui::ButtonStyle::bordered())
             .controlSize(ui::ControlSize::small)},
        10, ui::VerticalAlignment::center));
  } else if (!startedAt) {
    // Empty while the size is unknown. The percentage is then left out and the bar sits at 0.
    const auto progress = model_.modelLoad.loadProgress();
    std::vector<ui::View> header{ui::Symbol("arrow.down.circle")
                                     .font(ui::Font::caption())
                                     .foregroundStyle(ui::Color::tint()),
                                 ui::Text(model_.modelLoad.modelStatus())
                                     .font(ui::Font::caption().withWeight(ui::FontWeight::medium)),
                                 ui::Spacer()};
    if (progress) {
      header.push_back(
          ui::Text(percentText(*progress))
              .font(ui::Font::caption2().monospacedDigit().withWeight(ui::FontWeight::medium))
              .foregroundStyle(ui::Color::secondary()));
    }
    const auto detail = model_.modelLoad.loadDetailText();
    rows.push_back(ui::VStack(
        {ui::HStack(std::move(header), 8),
         ui::ProgressView(progress.value_or(0.0)).tint(ui::Color::accent()),
         ui::Text(detail ? *detail
                         : std::string("Downloading the speech model \u2014 this happens once."))
             .font(ui::Font::caption2().monospacedDigit())
             .foregroundStyle(ui::Color::secondary())},
        6, ui::HorizontalAlignment::leading));
  } else {
    (void)seconds_.get(); // a tick renders the counter again
    rows.push_back(ui::VStack(
        {ui::HStack({ui::Symbol("cpu").font(ui::Font::caption()).foregroundStyle(ui::Color::tint()),
                     ui::Text(model_.modelLoad.modelStatus())
                         .font(ui::Font::caption().withWeight(ui::FontWeight::medium)),
                     ui::Spacer(),
                     ui::Text(timerText(clock_->now() - *startedAt))
                         .font(ui::Font::caption2().monospacedDigit())
                         .foregroundStyle(ui::Color::secondary())
                         .onAppear([this] { startCounting(); })
                         .onDisappear([this] { stopCounting(); })},
                    8),
         ui::LinearProgressView().tint(ui::Color::accent()),
         ui::Text("Preparing the model. Takes up to a minute or two the first time "
                  "\u2014 after this, it loads in about a second.")
             .font(ui::Font::caption2())
             .foregroundStyle(ui::Color::secondary())},
        6, ui::HorizontalAlignment::leading));
  }
  // The note about closing the window is left out when the load has failed, since a retry needs
  // this card.
  if (!failed) {
    rows.push_back(ui::Text("Safe to close this window \u2014 setup continues in the background.")
                       .font(ui::Font::caption2())
                       .foregroundStyle(ui::Color::secondary())
                       .padding(ui::kTop, 2));
  }
  // For example, the key moves from "loading:downloading" to "loading:preparing" when a start time
  // appears, so the card animates between these stages.
  const std::string animationKey =
      std::string(model_.modelLoad.isModelReady() ? "ready" : "loading") +
      (startedAt ? ":preparing" : ":downloading");
  return ui::VStack(std::move(rows), 8, ui::HorizontalAlignment::leading)
      .padding(ui::kHorizontal, 14)
      .padding(ui::kVertical, 11)
      .frame(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
      .background(ui::RoundedRectangle(8).fill(failed ? ui::Color::orange().opacity(0.06)
                                                      : ui::Color::accent().opacity(0.06)))
      .transition(ui::Transition{0.96, true})
      .animation(ui::Animation::easeInOut(0.3), animationKey)
      .id("modelStatusCard");
}

// The mark, title and wording switch to the microphone warning when no device is found.
ui::View OnboardingView::donePage() {
  // Without any microphone the setup is not done, whatever the permissions say.
  const bool missing = model_.permissions.isMicrophoneMissing();
  const ui::Color mark = missing ? ui::Color::orange() : ui::Color::green();
  std::vector<ui::View> items{
      ui::Spacer(),
      ui::Circle()
          .fill(mark.opacity(0.12))
          .frame(88.0, 88.0)
          .overlay(ui::Symbol(missing ? "mic.slash.fill" : "checkmark")
                       .font(ui::Font::system(36, ui::FontWeight::semibold))
                       .foregroundStyle(mark)),
      ui::VStack({ui::Text(missing ? "No microphone found" : "You're all set!")
                      .font(ui::Font::largeTitle().withWeight(ui::FontWeight::bold)),
                  ui::Text({{missing ? "Connect a microphone, then hold " : "Hold ", false},
                            {model_.hotkey.hotkeySpokenLabel(), true},
                            {" in any app to start.", false}})
                      .font(ui::Font::title3())
                      .foregroundStyle(ui::Color::secondary())
                      .multilineTextAlignment(ui::TextAlignment::center)},
                 6, ui::HorizontalAlignment::center),
      ui::Spacer()};
  // The card shows only while the model is not ready, so a finished load removes it with its
  // transition.
  if (!model_.modelLoad.isModelReady()) {
    items.push_back(modelStatusCard());
  }
  // Where the details can be found depends on whether the app shows a status icon in the panel.
  if (model_.permissions.setupNeeded()) {
    items.push_back(ui::HStack(
        {ui::Symbol("exclamationmark.triangle.fill")
             .font(ui::Font::caption())
             .foregroundStyle(ui::Color::orange()),
         ui::Text(model_.app.showsStatusIcon()
                      ? "Setup is not complete \u2014 click the icon in the panel for details."
                      : "Setup is not complete \u2014 the Murmurquill window shows the details.")
             .font(ui::Font::caption())
             .foregroundStyle(ui::Color::secondary())},
        6));
  }
  // Shown only when the system could support a language model but none is available.
  if (model_.refine.systemSupportsLanguageModel() && !model_.refine.languageModelAvailable()) {
    items.push_back(ui::HStack(
        {ui::Symbol("sparkles").font(ui::Font::caption()).foregroundStyle(ui::Color::secondary()),
         ui::Text("Refine uses the rule-based clean-up: no language model can be downloaded "
                  "here.")
             .font(ui::Font::caption())
             .foregroundStyle(ui::Color::secondary())},
        6));
  }
  return ui::VStack(std::move(items), 20, ui::HorizontalAlignment::center);
}

// Each page gets its own id, so a page change swaps the view and the body's fade applies.
ui::View OnboardingView::pageView(Step step) {
  switch (step) {
  case Step::welcome:
    return welcomePage().id("welcome");
  case Step::inputMonitoring:
    return inputMonitoringPage().id("inputMonitoring");
  case Step::microphone:
    return microphonePage().id("microphone");
  case Step::accessibility:
    return accessibilityPage().id("accessibility");
  case Step::done:
    return donePage().id("done");
  }
  return ui::EmptyView();
}

// The back button stays in the layout on the first page but is hidden there. Its action never goes
// below 0.
ui::View OnboardingView::footer() {
  const std::int64_t page = page_.get();
  ui::Observable<std::int64_t> *pageState = &page_;
  const ui::View back = ui::Button("\u2190 Back",
                                   [pageState] {
                                     if (pageState->peek() > 0) {
                                       pageState->set(pageState->peek() - 1);
                                     }
                                   })
                            .buttonStyle(ui::ButtonStyle::borderless())
                            .foregroundStyle(ui::Color::secondary())
                            .hidden(page <= 0)
                            .frame(80.0, std::nullopt, ui::Alignment::leading());
  std::vector<ui::View> dots;
  // One dot per step, with the current page drawn larger in the accent colour.
  for (std::int64_t index = 0; index < static_cast<std::int64_t>(steps.size()); ++index) {
    dots.push_back(index == page
                       ? ui::Circle().fill(ui::Color::accent()).frame(8.0, 8.0)
                       : ui::Circle().fill(ui::Color::gray().opacity(0.3)).frame(6.0, 6.0));
  }
  ui::View forward;
  // Pages up to index 3 show "Continue", which adds one to the page. Any later page shows the
  // button that closes the window.
  if (page <= 3) {
    forward = ui::Button("Continue", [pageState] {
                pageState->set(pageState->peek() + 1);
              }).buttonStyle(ui::ButtonStyle::borderedProminent());
  } else {
    const auto dismiss = dismiss_;
    // Only an invitation the user can follow: without the model, a microphone or the rest of the
    // setup, a press of the key would not dictate.
    const bool canDictate = model_.modelLoad.isModelReady() &&
                            !model_.permissions.isMicrophoneMissing() &&
                            !model_.permissions.setupNeeded();
    // Either label closes the window, which in turn runs `finish`. Command-Return triggers it from
    // the keyboard.
    forward = ui::Button(canDictate ? "Start Dictating" : "Close", [dismiss] { dismiss(); })
                  .buttonStyle(ui::ButtonStyle::borderedProminent())
                  .keyboardShortcut(ui::Key::returnKey(), ui::kCommand);
  }
  return ui::HStack({back, ui::Spacer(),
                     ui::HStack(std::move(dots), 6)
                         .animation(ui::Animation::easeInOut(0.2), std::to_string(page)),
                     ui::Spacer(),
                     forward.frame(140.0, std::nullopt,
                                   ui::Alignment{ui::HorizontalAlignment::trailing,
                                                 ui::VerticalAlignment::center})});
}

// The page's animation is keyed by the page index, so "Continue" and "← Back" fade from one page
// to the next.
ui::View OnboardingView::body() {
  const Step step = stepFor(page_.get());
  // A new page fades in as "Continue" and "← Back" turn to it.
  return ui::VStack({pageView(step)
                         .transition(ui::Transition{1.0, true})
                         .animation(ui::Animation::easeInOut(0.22), std::to_string(page_.get()))
                         .frame(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity)
                         .padding(ui::EdgeInsets{36, 40, 16, 40}),
                     ui::Divider(),
                     footer().padding(ui::kHorizontal, 28).padding(ui::kVertical, 16)},
                    0)
      .frame(kWidth, kHeight)
      .onDisappear([this] { finish(); });
}

} // namespace murmurquill
