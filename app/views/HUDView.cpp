/*
 * Builds the floating pill that shows dictation state. `hudMessage` turns each mode into its text
 * and `icon` into a symbol, spinner or dot, and `body` lays both out on a dark capsule. Content
 * identity and animation are both keyed by `modeKey`, so any change of mode or hotkey swaps the
 * content with a fade. The recording dot keeps one piece of state, `pulsing_`, which is set when
 * the dot appears and cleared when it disappears.
 */
#include "app/views/HUDView.hpp"

namespace murmurquill {

namespace ui = platform::ui;

namespace {

// Joins the kind's integer value and the hotkey. For example, a kind valued 2 with hotkey "F5"
// gives "2:F5", so changing the hotkey alone still counts as a new mode for identity and
// animation.
std::string modeKey(const HUDMode &mode) {
  return std::to_string(static_cast<int>(mode.kind)) + ":" + mode.hotkey;
}

// Shared look for the small status symbols: 11-point semibold in the given colour.
ui::View symbolIcon(const char *name, const ui::Color &colour) {
  return ui::Symbol(name)
      .font(ui::Font::system(11, ui::FontWeight::semibold))
      .foregroundStyle(colour);
}

} // namespace

// Only `ready` mentions the hotkey. `hidden` gives an empty string, so the hidden pill carries no
// text.
std::string hudMessage(const HUDMode &mode) {
  using Kind = HUDMode::Kind;
  switch (mode.kind) {
  case Kind::ready:
    return "Ready \u2014 hold " + mode.hotkey + " to dictate";
  case Kind::hidden:
    return "";
  case Kind::recording:
    return "Recording\u2026";
  case Kind::transcribing:
    return "Transcribing\u2026";
  case Kind::notReady:
    return "Getting ready \u2014 try again in a moment";
  case Kind::micDenied:
    return "Microphone access needed \u2014 see Permissions & Setup";
  case Kind::injectionDenied:
    return "Can't type at your cursor \u2014 see Permissions & Setup";
  case Kind::micMissing:
    return "No microphone found \u2014 connect one and try again";
  case Kind::notPasted:
    return "Not pasted \u2014 your text is on the clipboard";
  }
  // Reached only for a kind value outside the listed cases.
  return "";
}

// Every case returns a view that `body` frames to 14 by 14. The hidden case is a clear rectangle,
// so the layout keeps its slot.
ui::View HUDView::icon(const HUDMode &mode) {
  using Kind = HUDMode::Kind;
  switch (mode.kind) {
  case Kind::ready:
    return symbolIcon("checkmark.circle.fill", ui::Color::green());
  case Kind::hidden:
    return ui::Rectangle().fill(ui::Color::clear());
  case Kind::recording: {
    // The animation key follows this flag. The repeating ease starts only when `onAppear` flips it
    // to true, and runs from the 1.0 opacity the dot first drew with.
    const bool pulsing = pulsing_.get();
    // The dot pulses while on screen; leaving the screen resets it, so every recording
    // starts its pulse from full opacity.
    return ui::Circle()
        .fill(ui::Color::red())
        .opacity(pulsing ? 0.45 : 1.0)
        .animation(ui::Animation::easeInOut(0.7).repeatForever(/*reverses=*/true),
                   pulsing ? "pulsing" : "still")
        .id("recordingDot")
        .onAppear([this] { pulsing_.set(true); })
        .onDisappear([this] { pulsing_.set(false); });
  }
  // While transcribing, a small white spinner stands in place of a symbol.
  case Kind::transcribing:
    return ui::ProgressView()
        .controlSize(ui::ControlSize::small)
        .tint(ui::Color::white())
        .foregroundStyle(ui::Color::white());
  case Kind::notReady:
    return symbolIcon("hourglass", ui::Color::white().opacity(0.9));
  case Kind::micDenied:
    return symbolIcon("mic.slash.fill", ui::Color::orange());
  case Kind::injectionDenied:
    return symbolIcon("exclamationmark.triangle.fill", ui::Color::orange());
  case Kind::micMissing:
    return symbolIcon("mic.slash.fill", ui::Color::orange());
  case Kind::notPasted:
    return symbolIcon("exclamationmark.triangle.fill", ui::Color::orange());
  }
  // Fallback for a kind value outside the listed cases.
  return ui::EmptyView();
}

ui::View HUDView::body() {
  const HUDMode mode = model_->mode();
  // Decides both the content transition and the pill's overall opacity below.
  const bool hidden = mode == HUDMode::hidden();
  // Built once per render and placed behind the padded content, so the pill grows with the text.
  const ui::View capsule =
      ui::Capsule()
          .fill(ui::Color::black().opacity(0.72))
          .shadow(ui::Shadow{ui::Color::black().opacity(0.25), 14, 0, 6})
          .overlay(ui::Capsule().stroke(ui::Color::white().opacity(0.08), 0.5));
  // The content of each mode is a view of its own, so a change of mode brings the new icon
  // and text in with a fade under the pill's animation.
  return ui::HStack({icon(mode).frame(14.0, 14.0),
                     ui::Text(hudMessage(mode))
                         .font(ui::Font::system(13, ui::FontWeight::medium).monospacedDigit())
                         .foregroundStyle(ui::Color::white())},
                    10, ui::VerticalAlignment::center)
      .id("content-" + modeKey(mode))
      // Hidden shows nothing that could fade in: the pill fades out as a whole.
      .transition(ui::Transition{1.0, /*fades=*/!hidden})
      .padding(ui::kHorizontal, 16)
      .padding(ui::kVertical, 10)
      .background(capsule)
      .opacity(hidden ? 0.0 : 1.0)
      .animation(ui::Animation::easeInOut(0.18), modeKey(mode))
      .frame(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, ui::Alignment::center());
}

} // namespace murmurquill
