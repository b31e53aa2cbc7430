/*
 * Turns a shared RefineState into the refine panel's view: a header whose icon and title follow
 * the loading flag, then either a progress row or the editable result with its Apply, Copy and
 * Dismiss row. Every value the body reads comes from the state's observables, so a change to the
 * text, the loading flag, the applying flag or the refusal renders the panel again. The buttons
 * hand the current text to the caller's callbacks and never change the state themselves. A failed
 * Apply is shown as one line from refusalText.
 */
#include "app/views/RefinePanel.hpp"

#include <vector>

namespace murmurquill {

namespace ui = platform::ui;

namespace {

// Why the last Apply did not replace the dictation; the refined text stays in the panel.
const char *refusalText(ApplyOutcome refusal) {
  switch (refusal) {
  case ApplyOutcome::focusLost:
    return "The app you dictated into no longer has the focus \u2014 use Copy instead.";
  case ApplyOutcome::textChanged:
    return "The text was changed since the dictation \u2014 use Copy instead.";
  case ApplyOutcome::notTaken:
    return "The app did not take the refined text \u2014 use Copy instead.";
  case ApplyOutcome::unknown:
    // The text may be in already: Copy and paste again would put it in twice.
    return "The app did not confirm the change \u2014 check its text before using Copy.";
  case ApplyOutcome::applied:
  case ApplyOutcome::pending:
  case ApplyOutcome::notSupported:
    break;
  }
  // notSupported, and the applied and pending cases that break out of the switch, end here. body
  // calls this only when applyFailed() holds, which excludes applied and pending, so only
  // notSupported reaches this line from the panel.
  return "Apply isn't supported in this app \u2014 use Copy instead.";
}

} // namespace

// The getter and setter go through refined() and setRefined(), so an edit that leaves the text
// equal notifies no one. Both closures hold a raw this, so the binding must not outlive this
// RefineState.
platform::ui::Binding<std::string> RefineState::refinedBinding() {
  return ui::Binding<std::string>{[this] { return refined(); },
                                  [this](std::string text) { setRefined(std::move(text)); }};
}

RefinePanel::RefinePanel(std::shared_ptr<RefineState> state,
                         std::function<void(const std::string &)> onApply,
                         std::function<void(const std::string &)> onCopy,
                         std::function<void()> onDismiss)
    : state_(std::move(state)), onApply_(std::move(onApply)), onCopy_(std::move(onCopy)),
      onDismiss_(std::move(onDismiss)) {}

ui::View RefinePanel::body() {
  const bool loading = state_->isLoading();
  // A copy of the callback lets the closures below capture it by value rather than capturing the
  // panel.
  const auto dismiss = onDismiss_;

  const ui::View header = ui::HStack(
      {ui::Symbol(loading ? "sparkles" : "checkmark.circle.fill")
           .foregroundStyle(loading ? ui::Color::accent() : ui::Color::green()),
       ui::Text(loading ? "Refining\u2026" : "Refined").font(ui::Font::headline()), ui::Spacer(),
       ui::Button(ui::Symbol("xmark")
                      .font(ui::Font::caption().withWeight(ui::FontWeight::semibold))
                      .foregroundStyle(ui::Color::secondary()),
                  [dismiss] { dismiss(); })
           .buttonStyle(ui::ButtonStyle::borderless())},
      6, ui::VerticalAlignment::center);

  // isLoading starts true, so the progress row shows until setLoading(false) is called.
  ui::View content;
  if (loading) {
    content = ui::HStack({ui::ProgressView().controlSize(ui::ControlSize::small),
                          ui::Text("Cleaning up the text\u2026")
                              .font(ui::Font::caption())
                              .foregroundStyle(ui::Color::secondary())},
                         std::nullopt, ui::VerticalAlignment::center)
                  .padding(ui::kVertical, 4);
  } else {
    // Read here, not only through the editor's binding, so every edit renders again: the
    // window redraws and its height follows the text.
    (void)state_->refined();
    // The Apply and Copy closures keep this pointer and call refined() when pressed, so they pass
    // the text as edited at that moment, not as it was when the body was built.
    const std::shared_ptr<RefineState> state = state_;
    const auto apply = onApply_;
    const auto copy = onCopy_;
    std::vector<ui::View> rows;
    rows.push_back(
        ui::TextEditor(state_->refinedBinding())
            .font(ui::Font::body())
            .frame(std::nullopt, std::nullopt, 60.0, 160.0)
            .padding(6)
            .background(ui::RoundedRectangle(6).fill(ui::Color::primary().opacity(0.05))));
    // Read once and used twice: for the status line and to disable and dim Apply, so a second
    // Apply cannot start before the first one answers.
    const bool applying = state_->isApplying();
    if (applying) {
      // The program may take a couple of seconds to show the new text.
      rows.push_back(ui::Text("Applying\u2026")
                         .font(ui::Font::caption())
                         .foregroundStyle(ui::Color::secondary()));
    } else if (state_->applyFailed()) {
      rows.push_back(ui::Text(refusalText(state_->applyRefusal()))
                         .font(ui::Font::caption())
                         .foregroundStyle(ui::Color::orange()));
    }
    rows.push_back(ui::HStack({ui::Button("Apply", [state, apply] { apply(state->refined()); })
                                   .buttonStyle(ui::ButtonStyle::borderedProminent())
                                   .keyboardShortcut(ui::Key::returnKey(), ui::kCommand)
                                   .disabled(applying)
                                   .opacity(applying ? 0.5 : 1.0),
                               ui::Button("Copy", [state, copy] { copy(state->refined()); })
                                   .buttonStyle(ui::ButtonStyle::bordered()),
                               ui::Spacer(),
                               ui::Button("Dismiss", [dismiss] { dismiss(); })
                                   .buttonStyle(ui::ButtonStyle::borderless())
                                   .foregroundStyle(ui::Color::secondary())},
                              8, ui::VerticalAlignment::center)
                       .controlSize(ui::ControlSize::small));
    content = ui::VStack(std::move(rows), 10, ui::HorizontalAlignment::leading);
  }

  return ui::VStack({header, content}, 12, ui::HorizontalAlignment::leading)
      .padding(16)
      .frame(kWidth, std::nullopt)
      .onKeyPress(ui::Key::escape(), [dismiss] {
        dismiss();
        return true;
      });
}

} // namespace murmurquill
