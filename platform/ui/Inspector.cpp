/*
 * Lets tests read and drive a hosted view tree the way a user would. Every query walks the current
 * layout afresh: elements() flattens it, parent before child, into Element copies, and each finder
 * returns the first match in that order. Each action finds its target in the layout and throws
 * InspectorError when none qualifies. It then either calls the node's own handler or builds an
 * EventDispatcher for the view, with the window's desktop when there is a window.
 */
#include "platform/ui/Inspector.hpp"

#include "platform/ui/Desktop.hpp"
#include "platform/ui/ViewBehaviour.hpp"
#include "platform/ui/Window.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

Element elementOf(const LayoutNode &ln) {
  const Node &node = *ln.node;
  Element e;
  e.identity = ln.identity;
  e.kind = node.kind;
  e.id = node.id;
  e.frame = ln.frame;
  e.opacity = ln.opacity;
  e.hidden = ln.hidden;
  e.disabled = node.disabled;
  e.font = ln.environment.font;
  e.foreground = ln.environment.foreground;
  e.environment = ln.environment;
  e.node = &node;
  // The kind's behaviour supplies the text and symbol shown, and a colour it gives overrides the
  // inherited foreground.
  Shown shown = behaviourOf(node.kind).shown(node);
  e.text = std::move(shown.text);
  e.symbol = std::move(shown.symbol);
  if (shown.foreground) {
    e.foreground = *shown.foreground;
  }
  return e;
}

void collect(const LayoutNode &ln, std::vector<Element> &out) {
  // Pre-order, with a parent before its children; the finders' first-match results follow this
  // order.
  out.push_back(elementOf(ln));
  for (const LayoutNode &child : ln.children) {
    collect(child, out);
  }
}

// True when the subtree shows `label` as a visible text or symbol.
bool shows(const LayoutNode &ln, const std::string &label) {
  // A hidden or fully transparent node hides its whole subtree, so nothing under it counts.
  if (ln.hidden || ln.opacity <= 0) {
    return false;
  }
  const Shown shown = behaviourOf(ln.node->kind).shown(*ln.node);
  // An empty text or symbol never matches, even against an empty label.
  if ((!shown.text.empty() && shown.text == label) ||
      (!shown.symbol.empty() && shown.symbol == label)) {
    return true;
  }
  for (const LayoutNode &child : ln.children) {
    if (shows(child, label)) {
      return true;
    }
  }
  return false;
}

const LayoutNode *inspectedEditor(const LayoutNode &root) {
  return findFirst(root, [](const LayoutNode &ln) {
    return ln.node->kind == NodeKind::textEditor && isUsable(ln);
  });
}

} // namespace

Inspector::Inspector(Window &window) : window_(&window) {}

HostingView &Inspector::view() const {
  // An inspector made from a window follows the window's current content view; otherwise view_ is
  // used.
  HostingView *view = window_ != nullptr ? window_->contentView() : view_;
  if (view == nullptr) {
    throw InspectorError("the window has no content view");
  }
  return *view;
}

std::vector<Element> Inspector::elements() const {
  std::vector<Element> out;
  // Rebuilt on each call, so every result reflects the layout at the time of the query.
  collect(view().layout(), out);
  return out;
}

std::vector<std::string> Inspector::texts() const {
  std::vector<std::string> out;
  for (const Element &e : elements()) {
    if (e.visible() &&
        (e.kind == NodeKind::text || e.kind == NodeKind::link || e.kind == NodeKind::textEditor)) {
      out.push_back(e.text);
    }
  }
  return out;
}

bool Inspector::hasText(const std::string &text) const { return findText(text).has_value(); }

std::optional<Element> Inspector::findText(const std::string &text) const {
  for (const Element &e : elements()) {
    // Takes the first visible text, link or editor whose whole text equals `text`; a partial match
    // does not count.
    if (e.visible() && e.text == text &&
        (e.kind == NodeKind::text || e.kind == NodeKind::link || e.kind == NodeKind::textEditor)) {
      return e;
    }
  }
  return std::nullopt;
}

std::vector<std::string> Inspector::symbols() const {
  std::vector<std::string> out;
  for (const Element &e : elements()) {
    if (e.visible() && e.kind == NodeKind::symbol) {
      out.push_back(e.symbol);
    }
  }
  return out;
}

std::optional<Element> Inspector::findSymbol(const std::string &name) const {
  for (const Element &e : elements()) {
    if (e.visible() && e.kind == NodeKind::symbol && e.symbol == name) {
      return e;
    }
  }
  return std::nullopt;
}

std::optional<Element> Inspector::findById(const std::string &id) const {
  // Unlike the text and symbol finders, findById and findKind do not check visibility.
  for (const Element &e : elements()) {
    if (e.id == id) {
      return e;
    }
  }
  return std::nullopt;
}

std::vector<Element> Inspector::findKind(NodeKind kind) const {
  std::vector<Element> out;
  for (const Element &e : elements()) {
    if (e.kind == kind) {
      out.push_back(e);
    }
  }
  return out;
}

EventDispatcher Inspector::dispatcher() const {
  // A new dispatcher is built for each call. Without a window it gets no desktop.
  return EventDispatcher(view(), window_ != nullptr ? &window_->desktop() : nullptr, window_);
}

void Inspector::press(const std::string &label) {
  // The button need not carry the label itself. Any visible text or symbol in its subtree counts,
  // and the first such button in pre-order is clicked.
  const LayoutNode *button = findFirst(view().layout(), [&](const LayoutNode &ln) {
    return ln.node->kind == NodeKind::button && isUsable(ln) && shows(ln, label);
  });
  if (button == nullptr) {
    throw InspectorError("no visible, enabled button shows \"" + label + "\"");
  }
  behaviourOf(NodeKind::button).click(*button, nullptr, std::nullopt);
}

void Inspector::setText(const std::string &text) {
  const LayoutNode *editor = inspectedEditor(view().layout());
  if (editor == nullptr || !editor->node->as<TextEditorContent>().text.set) {
    throw InspectorError("no visible text editor");
  }
  // Copied before the call so the callable lives through it, even if setting the text rebuilds the
  // node that held it.
  const auto set = editor->node->as<TextEditorContent>().text.set;
  set(text);
}

void Inspector::type(const std::string &text) {
  if (!dispatcher().insertText(text)) {
    throw InspectorError("no visible text editor");
  }
}

void Inspector::hover(const std::string &target, bool inside) {
  // Innermost first, so the nearest view with a hover handler wins over an enclosing one that also
  // shows the target.
  for (const LayoutNode *ln : innermostFirst(view().layout())) {
    if (ln->node->onHover && !ln->hidden && shows(*ln, target)) {
      // Copied for the same reason as the setter in setText.
      const auto handler = ln->node->onHover;
      handler(inside);
      return;
    }
  }
  throw InspectorError("no view with a hover handler shows \"" + target + "\"");
}

void Inspector::choose(const std::string &option) {
  const LayoutNode *picker = findFirst(view().layout(), [&](const LayoutNode &ln) {
    if (ln.node->kind != NodeKind::picker || !isUsable(ln)) {
      return false;
    }
    const auto &options = ln.node->as<PickerContent>().options;
    // A picker qualifies only if one of its options equals `option` exactly.
    return std::find(options.begin(), options.end(), option) != options.end();
  });
  if (picker == nullptr || !picker->node->as<PickerContent>().select) {
    throw InspectorError("no visible picker offers \"" + option + "\"");
  }
  const PickerContent &content = picker->node->as<PickerContent>();
  // With duplicate options, the first match gives the index.
  const auto index =
      std::find(content.options.begin(), content.options.end(), option) - content.options.begin();
  // Copied so the callable lives through the call, as in setText.
  const auto select = content.select;
  select(static_cast<int>(index));
}

bool Inspector::key(Key key, unsigned modifiers) { return dispatcher().key(key, modifiers); }

bool Inspector::deleteBackward() { return dispatcher().deleteBackward(); }

bool Inspector::click(Point point) { return dispatcher().click(point); }

EventDispatcher::Press Inspector::pressPointer(Point point, unsigned modifiers) {
  return dispatcher().press(point, modifiers);
}

void Inspector::dragSelection(Point point) { dispatcher().dragSelection(point); }

bool Inspector::moveFromBackground(Point pressedAt, Point point) {
  return dispatcher().moveFromBackground(pressedAt, point);
}

bool Inspector::scroll(Point point, double delta) { return dispatcher().scroll(point, delta); }

void Inspector::pointerMoved(std::optional<Point> point, std::set<std::string> &inside) {
  // `inside` belongs to the caller and is passed by reference, so its contents carry over from one
  // call to the next.
  dispatcher().pointerMoved(point, inside);
}

} // namespace platform::ui
