/*
 * Builds a tree of Node values behind View handles: free functions make leaf or container nodes,
 * and each modifier returns a new View instead of changing the one it is called on. A modifier
 * either copies the node and changes fields on the copy (modified, modifiedContent) or puts a new
 * node of another kind above it (wrapped), and that choice decides whether repeated calls merge or
 * nest. Style fields keep the first value set, opacity and scale multiply, hidden and disabled
 * combine with or, and change and key handlers accumulate. identityOf and Key::description turn
 * nodes and keys into text.
 */
#include "platform/ui/View.hpp"

#include "platform/ui/ViewBehaviour.hpp"

namespace platform::ui {

// The name comes from the kind's behaviour, so identities follow behaviourOf.
const char *toString(NodeKind kind) { return behaviourOf(kind).name(); }

std::string identityOf(const std::string &parent, const std::string &slot, const Node &node) {
  // Parent, slot and kind name, then the component type and id when present: a component of type
  // "Card" with id "x" under "root" in slot "0" gives "root/0:NAME<Card>#x", where NAME is the
  // kind's name.
  std::string identity = parent + "/" + slot + ":" + toString(node.kind);
  if (node.kind == NodeKind::component) {
    identity += "<" + node.as<ComponentContent>().type + ">";
  }
  if (!node.id.empty()) {
    identity += "#" + node.id;
  }
  return identity;
}

std::string PickerContent::shownOption() const {
  // With no index function, or an index outside options, the picker shows an empty string.
  if (!selectedIndex) {
    return {};
  }
  const int index = selectedIndex();
  // The negative check comes before the size_t cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<std::size_t>(index) >= options.size()) {
    return {};
  }
  return options[static_cast<std::size_t>(index)];
}

std::string Key::description() const {
  switch (kind) {
  case Kind::escape:
    return "Escape";
  case Kind::returnKey:
    return "Return";
  case Kind::tab:
    return "Tab";
  case Kind::space:
    return "Space";
  case Kind::deleteKey:
    return "Delete";
  case Kind::forwardDelete:
    return "Forward Delete";
  case Kind::left:
    return "Left";
  case Kind::right:
    return "Right";
  case Kind::up:
    return "Up";
  case Kind::down:
    return "Down";
  case Kind::home:
    return "Home";
  case Kind::end:
    return "End";
  case Kind::pageUp:
    return "Page Up";
  case Kind::pageDown:
    return "Page Down";
  case Kind::character:
    break;
  }
  // Character keys, and any kind the switch does not name, read as their single character.
  return std::string(1, character);
}

namespace {

std::shared_ptr<Node> makeNode(NodeKind kind, NodeContent content = {}) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->content = std::move(content);
  return node;
}

} // namespace

// A default View is an empty-kind node, which is also what EmptyView returns.
View::View() : node_(makeNode(NodeKind::empty)) {}

View View::modified(const std::function<void(Node &)> &change) const {
  // The change runs on a copy, so the View this was called on, and anything sharing its node,
  // keeps the old values.
  auto copy = std::make_shared<Node>(*node_);
  change(*copy);
  return View(std::move(copy));
}

template <class T> View View::modifiedContent(const std::function<void(T &)> &change) const {
  // On a node with another content type a content modifier returns the view unchanged, so fill on
  // a Text does nothing.
  if (!std::holds_alternative<T>(node_->content)) {
    return *this;
  }
  return modified([&](Node &n) { change(std::get<T>(n.content)); });
}

View View::wrapped(NodeKind kind, const std::function<void(Node &)> &setUp) const {
  auto node = makeNode(kind);
  // This view becomes the new node's only child, and setUp then fills in the content, so each
  // wrapping modifier adds one level.
  node->children.push_back(*this);
  setUp(*node);
  return View(std::move(node));
}

View View::padding(unsigned edges, double amount) const {
  EdgeInsets insets;
  // edges is a bit mask: kTop | kBottom with 8 gives top and bottom 8, and leading and trailing 0.
  insets.top = (edges & kTop) ? amount : 0;
  insets.leading = (edges & kLeading) ? amount : 0;
  insets.bottom = (edges & kBottom) ? amount : 0;
  insets.trailing = (edges & kTrailing) ? amount : 0;
  return padding(insets);
}

View View::padding(EdgeInsets insets) const {
  return wrapped(NodeKind::padding, [&](Node &n) { n.content = PaddingContent{insets}; });
}

View View::frame(std::optional<double> width, std::optional<double> height,
                 Alignment alignment) const {
  // Fixed frame: only width and height are set, and the min and max fields keep their defaults.
  return wrapped(NodeKind::frame, [&](Node &n) {
    FrameContent frame;
    frame.width = width;
    frame.height = height;
    frame.alignment = alignment;
    n.content = frame;
  });
}

View View::frame(std::optional<double> minWidth, std::optional<double> maxWidth,
                 std::optional<double> minHeight, std::optional<double> maxHeight,
                 Alignment alignment) const {
  // Flexible frame: any bound passed empty stays unset.
  return wrapped(NodeKind::frame, [&](Node &n) {
    FrameContent frame;
    frame.minWidth = minWidth;
    frame.maxWidth = maxWidth;
    frame.minHeight = minHeight;
    frame.maxHeight = maxHeight;
    frame.alignment = alignment;
    n.content = frame;
  });
}

View View::background(const View &view) const {
  // background puts its view in DecorationContent's first list and overlay in the second; each
  // call wraps again, so two backgrounds make two decorated levels.
  return wrapped(NodeKind::decorated, [&](Node &n) { n.content = DecorationContent{{view}, {}}; });
}

View View::overlay(const View &view) const {
  return wrapped(NodeKind::decorated, [&](Node &n) { n.content = DecorationContent{{}, {view}}; });
}

View View::font(const Font &font) const {
  return modified([&](Node &n) {
    // An unset font is filled, and a set one is kept, so the first font applied wins:
    // Text("a").font(A).font(B) keeps A. The next four modifiers follow the same rule.
    if (!n.font) {
      n.font = font;
    }
  });
}

View View::foregroundStyle(const Color &color) const {
  return modified([&](Node &n) {
    if (!n.foreground) {
      n.foreground = color;
    }
  });
}

View View::tint(const Color &color) const {
  return modified([&](Node &n) {
    if (!n.tint) {
      n.tint = color;
    }
  });
}

View View::controlSize(ControlSize size) const {
  return modified([&](Node &n) {
    if (!n.controlSize) {
      n.controlSize = size;
    }
  });
}

View View::buttonStyle(const ButtonStyle &style) const {
  return modified([&](Node &n) {
    if (!n.buttonStyle) {
      n.buttonStyle = style;
    }
  });
}

View View::opacity(double value) const {
  // Multiplies with the current value, so two calls of 0.5 scale it by 0.25; scaleEffect works the
  // same way.
  return modified([&](Node &n) { n.opacity *= value; });
}

View View::scaleEffect(double value) const {
  return modified([&](Node &n) { n.scale *= value; });
}

View View::hidden(bool isHidden) const {
  // Once hidden, a later hidden(false) cannot unhide the node; disabled works the same way.
  return modified([&](Node &n) { n.hidden = n.hidden || isHidden; });
}

View View::disabled(bool isDisabled) const {
  return modified([&](Node &n) { n.disabled = n.disabled || isDisabled; });
}

View View::shadow(const Shadow &shadow) const {
  // Unlike the style modifiers above, shadow, animation, transition, shortcut and id overwrite, so
  // the last call wins.
  return modified([&](Node &n) { n.shadow = shadow; });
}

View View::animation(const Animation &animation, std::string value) const {
  return modified([&](Node &n) {
    // The animation and its value are always set together from one call.
    n.animation = animation;
    n.animationValue = std::move(value);
  });
}

View View::transition(const Transition &transition) const {
  return modified([&](Node &n) { n.transition = transition; });
}

View View::keyboardShortcut(Key key, unsigned modifiers) const {
  return modified([&](Node &n) { n.shortcut = KeyboardShortcut{key, modifiers}; });
}

View View::multilineTextAlignment(TextAlignment alignment) const {
  return modifiedContent<TextContent>([&](TextContent &t) { t.alignment = alignment; });
}

View View::id(std::string identifier) const {
  return modified([&](Node &n) { n.id = std::move(identifier); });
}

View View::labelsHidden() const {
  return modifiedContent<PickerContent>([](PickerContent &p) { p.labelHidden = true; });
}

View View::fill(const Color &color) const {
  return modifiedContent<ShapeContent>([&](ShapeContent &s) { s.fill = color; });
}

View View::stroke(const Color &color, double lineWidth) const {
  return modifiedContent<ShapeContent>([&](ShapeContent &s) {
    s.stroke = color;
    s.lineWidth = lineWidth;
  });
}

View View::onAppear(std::function<void()> action) const {
  // Appear, disappear and hover handlers replace any earlier one, while onChange and onKeyPress
  // append, so one node can hold several change and key handlers.
  return modified([&](Node &n) { n.onAppear = std::move(action); });
}

View View::onDisappear(std::function<void()> action) const {
  return modified([&](Node &n) { n.onDisappear = std::move(action); });
}

View View::onHover(std::function<void(bool)> action) const {
  return modified([&](Node &n) { n.onHover = std::move(action); });
}

View View::onChange(std::string value, std::function<void()> action) const {
  return modified([&](Node &n) {
    n.onChange.push_back(ChangeHandler{std::move(value), std::move(action)});
  });
}

View View::onKeyPress(Key key, std::function<bool()> action) const {
  return modified([&](Node &n) {
    n.onKeyPress.push_back(KeyPressHandler{key, std::move(action)});
  });
}

View VStack(std::vector<View> children, std::optional<double> spacing,
            HorizontalAlignment alignment) {
  // The unused alignment is default-constructed: a VStack fills only the horizontal one and an
  // HStack only the vertical one.
  auto node = makeNode(NodeKind::vstack, StackContent{spacing, alignment, {}});
  node->children = std::move(children);
  return View(std::move(node));
}

View HStack(std::vector<View> children, std::optional<double> spacing,
            VerticalAlignment alignment) {
  auto node = makeNode(NodeKind::hstack, StackContent{spacing, {}, alignment});
  node->children = std::move(children);
  return View(std::move(node));
}

// Plain text becomes one run with its flag false, built through the runs overload.
View Text(std::string text) { return Text(std::vector<TextRun>{TextRun{std::move(text), false}}); }

View Text(std::vector<TextRun> runs) {
  return View(makeNode(NodeKind::text, TextContent{std::move(runs), {}, {}}));
}

View Symbol(std::string name) {
  return View(makeNode(NodeKind::symbol, SymbolContent{std::move(name), false}));
}

// Uses the same SymbolContent as Symbol, but with the image kind, the flag true and a fixed name.
View AppIcon() { return View(makeNode(NodeKind::image, SymbolContent{"app.icon", true})); }

View Button(std::string title, std::function<void()> action) {
  return Button(Text(std::move(title)), std::move(action));
}

View Button(View label, std::function<void()> action) {
  return View(makeNode(NodeKind::button, ButtonContent{{std::move(label)}, std::move(action)}));
}

View Label(std::string title, std::string symbolName) {
  // A label is an HStack of the symbol followed by the title, 6 apart.
  return HStack({Symbol(std::move(symbolName)), Text(std::move(title))}, 6);
}

View Link(std::string title, std::string url) {
  // A link reuses TextContent with leading alignment and the url as its third field.
  return View(makeNode(
      NodeKind::link,
      TextContent{{TextRun{std::move(title), false}}, TextAlignment::leading, std::move(url)}));
}

View Picker(std::string title, std::vector<std::string> options, std::function<int()> selected,
            std::function<void(int)> select) {
  PickerContent picker;
  picker.title = {TextRun{std::move(title), false}};
  picker.options = std::move(options);
  picker.selectedIndex = std::move(selected);
  picker.select = std::move(select);
  return View(makeNode(NodeKind::picker, std::move(picker)));
}

View TextEditor(Binding<std::string> text) {
  // Only the binding is stored; caret and selection live in a separate TextEditorState kept by the
  // hosting view.
  return View(makeNode(NodeKind::textEditor, TextEditorContent{std::move(text)}));
}

View ProgressView() { return View(makeNode(NodeKind::progress, ProgressContent{})); }

View ProgressView(double value) {
  // The value is stored with the flag true, while LinearProgressView sets the same flag with no
  // value, and ProgressView() keeps ProgressContent's defaults.
  return View(makeNode(NodeKind::progress, ProgressContent{value, true}));
}

View LinearProgressView() {
  return View(makeNode(NodeKind::progress, ProgressContent{std::nullopt, true}));
}

View Spacer(std::optional<double> minLength) {
  return View(makeNode(NodeKind::spacer, SpacerContent{minLength}));
}

View Divider() { return View(makeNode(NodeKind::divider)); }

namespace {
View shapeView(ShapeKind kind, double radius) {
  ShapeContent shape;
  shape.shape = kind;
  // Only the rounded rectangle passes a nonzero radius; the other shapes get 0.
  shape.cornerRadius = radius;
  return View(makeNode(NodeKind::shape, shape));
}
} // namespace

View Rectangle() { return shapeView(ShapeKind::rectangle, 0); }
View RoundedRectangle(double cornerRadius) {
  return shapeView(ShapeKind::roundedRectangle, cornerRadius);
}
View Capsule() { return shapeView(ShapeKind::capsule, 0); }
View Circle() { return shapeView(ShapeKind::circle, 0); }
View EmptyView() { return View(); }

View ComponentView(std::string type, std::function<std::shared_ptr<Component>()> make,
                   std::function<void(Component &)> update) {
  // The type string also goes into identityOf, so components of different types in the same slot
  // get different identities.
  return View(makeNode(NodeKind::component,
                       ComponentContent{std::move(type), std::move(make), std::move(update)}));
}

} // namespace platform::ui
