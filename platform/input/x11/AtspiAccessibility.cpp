/*
 * Reads and moves the focused editable text through AT-SPI. The system-wide element searches the
 * desktop's applications and their active windows depth-first for the focused object and wraps it
 * in an Element. That Element reads the object's whole text and its first selection or caret, and
 * sets the selection, converting between AT-SPI character offsets and UTF-16 units.
 * isProcessTrusted() probes the bus once and caches the answer in available_, and the system-wide
 * lookup refuses to search until it says yes. Small RAII helpers own GObject references and
 * GErrors, so every early return releases them.
 */
#include "platform/input/x11/AtspiAccessibility.hpp"

#include "platform/input/x11/TextOffsets.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Owns one GObject reference.
template <typename T> class Ref {
public:
  Ref() = default;
  // Adopts a reference without adding one, so it must be given a reference the caller already
  // owns.
  explicit Ref(T *object) : object_(object) {}
  // Copying adds a reference, so each copy unrefs its own when destroyed.
  Ref(const Ref &other) : object_(other.object_) {
    if (object_ != nullptr) {
      g_object_ref(object_);
    }
  }
  // The by-value parameter takes the old object in the swap and releases it when it goes out of
  // scope, which also makes self-assignment harmless.
  Ref &operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) {
      g_object_unref(object_);
    }
  }
  T *get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T *object_ = nullptr;
};

// Clears a GError on scope exit and says whether one was set.
class Error {
public:
  ~Error() {
    if (error_ != nullptr) {
      g_error_free(error_);
    }
  }
  // Each AT-SPI call gets its own Error, as GLib expects the GError slot to be empty on entry.
  GError **out() { return &error_; }
  bool failed() const { return error_ != nullptr; }

private:
  GError *error_ = nullptr;
};

// False when the state set cannot be fetched, so an object that does not answer counts as lacking
// the state.
bool hasState(AtspiAccessible *object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

// The whole text of `text`; absent when the application does not answer.
std::optional<std::string> wholeText(AtspiText *text) {
  Error error;
  // The offsets 0 to -1 ask for the text up to its end.
  gchar *value = atspi_text_get_text(text, 0, -1, error.out());
  if (error.failed() || value == nullptr) {
    // g_free accepts null, so this one call covers both a failed call and a missing string.
    g_free(value);
    return std::nullopt;
  }
  std::string result = value;
  g_free(value);
  return result;
}

// An element's text interface and whole text, which reading and moving the selection both start
// from; `success` only when the application gave both.
struct ElementText {
  Ref<AtspiText> text;
  std::string content;

  AccessibilityError read(AtspiAccessible *object) {
    // The interface reference is kept, so the caller can make further calls on the same text after
    // read().
    text = Ref<AtspiText>(atspi_accessible_get_text_iface(object));
    if (!text) {
      return AccessibilityError::attributeUnsupported;
    }
    auto whole = wholeText(text.get());
    if (!whole) {
      return AccessibilityError::cannotComplete;
    }
    content = std::move(*whole);
    return AccessibilityError::success;
  }
};

} // namespace

class AtspiAccessibility::Element final : public AccessibilityElement {
public:
  explicit Element(Ref<AtspiAccessible> object) : object_(std::move(object)) {}

  // Only AXValue and AXSelectedTextRange are answered, and both start from a fresh read, so
  // offsets are converted against the text as it is now.
  AccessibilityError copyAttributeValue(const std::string &attribute,
                                        AccessibilityValue &value) const override {
    const bool isValue = attribute == AccessibilityAttribute::value;
    if (!isValue && attribute != AccessibilityAttribute::selectedTextRange) {
      return AccessibilityError::attributeUnsupported;
    }
    ElementText element;
    if (const auto error = element.read(object_.get()); error != AccessibilityError::success) {
      return error;
    }
    const Ref<AtspiText> &text = element.text;
    const std::string &content = element.content;
    if (isValue) {
      // AT-SPI gives UTF-8, and the value is handed on as UTF-16.
      value = utf16FromUtf8(content);
      return AccessibilityError::success;
    }
    Error error;
    const gint selections = atspi_text_get_n_selections(text.get(), error.out());
    gint start = 0;
    gint end = 0;
    // A failed selection count is treated like no selection and falls back to the caret.
    if (!error.failed() && selections > 0) {
      Error rangeError;
      AtspiRange *range = atspi_text_get_selection(text.get(), 0, rangeError.out());
      if (rangeError.failed() || range == nullptr) {
        g_free(range);
        return AccessibilityError::cannotComplete;
      }
      // Orders the two offsets, so the length is never negative whichever way round they are
      // reported.
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    } else {
      Error caretError;
      // With no selection the range is empty at the caret. A negative caret offset means there is
      // no caret, and the call fails.
      start = end = atspi_text_get_caret_offset(text.get(), caretError.out());
      if (caretError.failed() || start < 0) {
        return AccessibilityError::cannotComplete;
      }
    }
    // Character offsets become UTF-16 offsets. In a text of 'a', a character outside the Basic
    // Multilingual Plane and 'b', character offset 2 (before 'b') is UTF-16 offset 3, as that
    // character takes a surrogate pair.
    const std::int64_t location = utf16OffsetOfCharacter(content, start);
    value = AccessibilityRange{location, utf16OffsetOfCharacter(content, end) - location};
    return AccessibilityError::success;
  }

  AccessibilityError setAttributeValue(const std::string &attribute,
                                       const AccessibilityValue &value) override {
    if (attribute != AccessibilityAttribute::selectedTextRange) {
      return AccessibilityError::attributeUnsupported;
    }
    // Only a non-negative AccessibilityRange is accepted, and any other value type is
    // illegalArgument.
    const auto *range = std::get_if<AccessibilityRange>(&value);
    if (range == nullptr || range->location < 0 || range->length < 0) {
      return AccessibilityError::illegalArgument;
    }
    ElementText element;
    if (const auto error = element.read(object_.get()); error != AccessibilityError::success) {
      return error;
    }
    const Ref<AtspiText> &text = element.text;
    const std::string &content = element.content;
    // The end must lie within the text's UTF-16 length, measured on the text read just now.
    if (range->location + range->length >
        static_cast<std::int64_t>(utf16FromUtf8(content).size())) {
      return AccessibilityError::illegalArgument;
    }
    // Converts back from UTF-16 offsets to the character offsets AT-SPI uses, the reverse of the
    // reading side.
    const auto start = static_cast<gint>(characterOffsetOfUtf16(content, range->location));
    const auto end =
        static_cast<gint>(characterOffsetOfUtf16(content, range->location + range->length));
    Error error;
    gboolean done = FALSE;
    // An empty range only places the caret.
    if (start == end) {
      done = atspi_text_set_caret_offset(text.get(), start, error.out());
    } else {
      // Firefox deletes a selection made this way on a paste but puts the pasted text at its
      // caret: the caret goes to the selection's start first.
      Error caretError;
      atspi_text_set_caret_offset(text.get(), start, caretError.out());
      Error countError;
      const gint selections = atspi_text_get_n_selections(text.get(), countError.out());
      done = selections > 0 ? atspi_text_set_selection(text.get(), 0, start, end, error.out())
                            : atspi_text_add_selection(text.get(), start, end, error.out());
    }
    // Success needs both no GError and a true result from the last selection or caret call.
    return !error.failed() && done ? AccessibilityError::success
                                   : AccessibilityError::cannotComplete;
  }

private:
  Ref<AtspiAccessible> object_;
};

class AtspiAccessibility::SystemWide final : public AccessibilityElement {
public:
  // Holds its owner by reference, so it must not outlive the AtspiAccessibility that made it.
  SystemWide(AtspiAccessibility &owner) : owner_(owner) {}

  AccessibilityError copyAttributeValue(const std::string &attribute,
                                        AccessibilityValue &value) const override {
    if (attribute != AccessibilityAttribute::focusedElement) {
      return AccessibilityError::attributeUnsupported;
    }
    // Refuses before touching the bus. On first use this call also runs the one-time bus setup,
    // including the call time-outs.
    if (!owner_.isProcessTrusted()) {
      return AccessibilityError::apiDisabled;
    }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
      return AccessibilityError::cannotComplete;
    }
    // Shared by every window searched, so maxVisited caps the whole search, not each window.
    std::size_t visited = 0;
    Error error;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint a = 0; !error.failed() && a < apps; ++a) {
      Error childError;
      Ref<AtspiAccessible> app(
          atspi_accessible_get_child_at_index(desktop.get(), a, childError.out()));
      // Applications that cannot be fetched, or that do not have the keys on this display, are
      // skipped.
      if (!app || !holdsKeyboardFocus(app.get())) {
        continue;
      }
      Error windowsError;
      const gint windows = atspi_accessible_get_child_count(app.get(), windowsError.out());
      for (gint w = 0; !windowsError.failed() && w < windows; ++w) {
        Error windowError;
        Ref<AtspiAccessible> window(
            atspi_accessible_get_child_at_index(app.get(), w, windowError.out()));
        // Only the active window holds the keyboard focus.
        if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE)) {
          continue;
        }
        // The first focused object found in an active window ends the search, whether or not it is
        // editable.
        if (auto focused = findFocused(window, visited)) {
          // Only editable text takes a replacement: a terminal exposes its screen as text too,
          // but selecting there only highlights and the paste is appended at its prompt.
          if (!hasState(focused->get(), ATSPI_STATE_EDITABLE)) {
            return AccessibilityError::noValue;
          }
          // The Element gets its own reference to the focused object.
          value = std::shared_ptr<AccessibilityElement>(std::make_shared<Element>(*focused));
          return AccessibilityError::success;
        }
      }
    }
    // Reached when no application, active window or focused object was found within the visit
    // limit.
    return AccessibilityError::noValue;
  }

  AccessibilityError setAttributeValue(const std::string &, const AccessibilityValue &) override {
    return AccessibilityError::attributeUnsupported;
  }

private:
  // Whether `app` is the program with the keys on this display, where the options can tell; a
  // program whose process is not known is not taken for it.
  bool holdsKeyboardFocus(AtspiAccessible *app) const {
    // With no predicate set, every application counts.
    const auto &holds = owner_.options_.holdsKeyboardFocus;
    if (!holds) {
      return true;
    }
    Error error;
    const guint pid = atspi_accessible_get_process_id(app, error.out());
    return !error.failed() && pid != 0 && holds(static_cast<ProcessId>(pid));
  }

  std::optional<Ref<AtspiAccessible>> findFocused(const Ref<AtspiAccessible> &object,
                                                  std::size_t &visited) const {
    // Counts this object before anything else, so the limit includes objects skipped as hidden.
    // Past maxVisited, every later call returns absent at once, ending the whole search.
    if (++visited > owner_.options_.maxVisited) {
      return std::nullopt;
    }
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object.get()));
    if (!states) {
      return std::nullopt;
    }
    // A focused object is returned as found, and its subtree is not searched.
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
      return object;
    }
    // Hidden subtrees hold no focus.
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
        atspi_accessible_get_role(object.get(), nullptr) != ATSPI_ROLE_FRAME) {
      return std::nullopt;
    }
    // Reached only for showing objects and for frames, which are searched even when not reported
    // as showing.
    Error error;
    const gint children = atspi_accessible_get_child_count(object.get(), error.out());
    // Children are searched depth-first in index order, and the first focused one found wins.
    for (gint i = 0; !error.failed() && i < children; ++i) {
      Error childError;
      Ref<AtspiAccessible> child(
          atspi_accessible_get_child_at_index(object.get(), i, childError.out()));
      if (!child) {
        continue;
      }
      if (auto found = findFocused(child, visited)) {
        return found;
      }
    }
    return std::nullopt;
  }

  AtspiAccessibility &owner_;
};

AtspiAccessibility::AtspiAccessibility(AtspiAccessibilityOptions options) : options_(options) {}

AtspiAccessibility::~AtspiAccessibility() = default;

// Probes only once. available_ becomes 0 before the probe, so a failure is cached as no, and later
// calls return the cached answer without touching the bus.
bool AtspiAccessibility::isProcessTrusted() const {
  if (available_ < 0) {
    available_ = 0;
    // Without a session bus the library would try to reach one through X and warn; there is
    // nothing to find then.
    const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // atspi_init returns 0 on success and 1 when already initialised, and both go on to the probe.
    if (bus != nullptr && *bus != '\0' && atspi_init() <= 1) {
      // Both the method-call time-out and the startup time-out are set to callTimeout.
      atspi_set_timeout(static_cast<gint>(options_.callTimeout.count()),
                        static_cast<gint>(options_.callTimeout.count()));
      Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
      if (desktop) {
        Error error;
        // A child count on the desktop serves as the probe, succeeding only when the registry
        // answers.
        atspi_accessible_get_child_count(desktop.get(), error.out());
        available_ = error.failed() ? 0 : 1;
      }
    }
  }
  return available_ == 1;
}

// No prompt exists here, so the flag is ignored.
bool AtspiAccessibility::isProcessTrustedWithOptions(bool) { return isProcessTrusted(); }

std::shared_ptr<AccessibilityElement> AtspiAccessibility::systemWideElement() {
  // Each call makes a new system-wide element bound to this object.
  return std::make_shared<SystemWide>(*this);
}

} // namespace platform
