/*
 * Checks how HostingView turns a closure into a view tree and keeps it current. The tests expect
 * that a tree is rebuilt only when an Observable read during the last build takes a new value, and
 * that appear, disappear and change handlers run only on real transitions. A ComponentView's state
 * is expected to last while the same place in the tree keeps holding it. Inspector drives the tree
 * the way a user would, through text lookup, hover, keys, presses and picker choices, and it
 * throws InspectorError for anything that cannot be found or reached.
 */
#include "platform/ui/Desktop.hpp"
#include "platform/ui/HostingView.hpp"
#include "platform/ui/Inspector.hpp"
#include "platform/ui/Window.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

// A row with hover state of its own, as a custom button style's body.
class HoverRow final : public Component {
public:
  // The button label, which the configure closure of the ComponentView assigns again on every
  // build.
  View label;
  // The component's own state: it starts false, so a freshly made HoverRow shows the primary
  // colour on a clear background.
  Observable<bool> hovered{false};
  View body() override {
    // onHover writes hovered, and the tests expect the row's colours to follow right away, so the
    // body is read again after that write.
    return label.padding(4)
        .background(Rectangle().fill(hovered.get() ? Color::accent() : Color::clear()))
        .foregroundStyle(hovered.get() ? Color::white() : Color::primary())
        .onHover([this](bool inside) { hovered.set(inside); });
  }
};

TEST(HostingView, RendersAgainOnlyWhenSomethingItReadChanged) {
  Observable<int> shown(1);
  Observable<int> other(1);
  HostingView host([&] { return Text("count " + std::to_string(shown.get())); }, {200, 50});
  Inspector inspector(host);
  EXPECT_TRUE(inspector.hasText("count 1"));
  const std::size_t renders = host.renderCount();
  // The closure never reads other, so setting it must not count as a render.
  other.set(2);
  // shown already holds 1, so setting the same value is not a change.
  shown.set(1);
  EXPECT_EQ(host.renderCount(), renders);
  // A real change gives exactly one more render, and the text shows the new value.
  shown.set(3);
  EXPECT_EQ(host.renderCount(), renders + 1);
  EXPECT_TRUE(inspector.hasText("count 3"));
}

TEST(HostingView, AppearDisappearAndChangeHandlersRunOnTransitions) {
  Observable<bool> showBadge(false);
  Observable<int> value(0);
  std::vector<std::string> events;
  HostingView host(
      [&] {
        std::vector<View> items{
            Text("v" + std::to_string(value.get())).onChange(std::to_string(value.get()), [&] {
              events.push_back("changed");
            })};
        if (showBadge.get()) {
          items.push_back(Circle().onAppear([&] { events.push_back("appear"); }).onDisappear([&] {
            events.push_back("disappear");
          }));
        }
        return VStack(items);
      },
      {100, 100});
  // The first build runs with the badge hidden, so nothing appears yet.
  host.layout();
  showBadge.set(true);
  value.set(1);
  // The same value again leaves the watched string as "1", so no second "changed" event is added.
  value.set(1);
  showBadge.set(false);
  EXPECT_EQ(events, (std::vector<std::string>{"appear", "changed", "disappear"}));
  // The badge appears again, adding another "appear", and disappearAll then removes it, so the
  // last event is "disappear".
  showBadge.set(true);
  host.disappearAll();
  EXPECT_EQ(events.back(), "disappear");
}

TEST(HostingView, ViewsAppearAgainWhenAClosedWindowComesBack) {
  Desktop desktop;
  Window window(desktop, makeRect(0, 0, 200, 100), kTitled | kClosable);
  int appeared = 0;
  int disappeared = 0;
  window.setContentView(std::make_unique<HostingView>([&] {
    return Text("menu").onAppear([&] { ++appeared; }).onDisappear([&] { ++disappeared; });
  }));
  window.makeKeyAndOrderFront();
  EXPECT_EQ(appeared, 1);
  // orderOut followed by orderFrontRegardless is expected not to count as a new appearance:
  // appeared stays at 1.
  window.orderOut();
  window.orderFrontRegardless();
  EXPECT_EQ(appeared, 1);
  // Only a close makes the content disappear, and showing the window again counts as a second
  // appearance.
  window.close();
  EXPECT_EQ(disappeared, 1);
  window.makeKeyAndOrderFront();
  EXPECT_EQ(appeared, 2);
}

TEST(HostingView, ComponentStateLivesWhileItsPlaceDoes) {
  Observable<bool> present(true);
  HostingView host(
      [&] {
        if (!present.get()) {
          return VStack({Text("gone")});
        }
        return VStack(
            {Button(Text("Row"), [] {}).buttonStyle(ButtonStyle::custom([](const View &label) {
              // The key "HoverRow" names the component; the factory runs only when no HoverRow
              // already sits at this place.
              return ComponentView(
                  "HoverRow", [] { return std::make_shared<HoverRow>(); },
                  [label](Component &c) { static_cast<HoverRow &>(c).label = label; });
            }))});
      },
      {200, 60});
  Inspector inspector(host);
  inspector.hover("Row", true);
  EXPECT_EQ(inspector.findText("Row")->foreground, Color::white());
  // A rebuild with the row still present keeps the same HoverRow, so hovered stays true.
  host.update();
  EXPECT_EQ(inspector.findText("Row")->foreground, Color::white());
  // Taking the button out and putting it back yields a fresh HoverRow, whose hovered is false
  // again, so the text returns to the primary colour.
  present.set(false);
  present.set(true);
  EXPECT_EQ(inspector.findText("Row")->foreground, Color::primary());
}

TEST(Inspector, ShortcutsComeBeforeKeyHandlersAndHiddenButtonsCannotBePressed) {
  std::vector<std::string> events;
  HostingView host(
      [&] {
        // Command+Return matches the Go button's shortcut, which is expected to fire before any
        // onKeyPress handler sees the key.
        return VStack({Button("Go", [&] { events.push_back("go"); })
                           .keyboardShortcut(Key::returnKey(), kCommand),
                       Button("Secret", [&] { events.push_back("secret"); }).hidden(),
                       Text("x").onKeyPress(Key::returnKey(),
                                            [&] {
                                              // Returning false marks the key as not handled, so
                                              // it passes on to the enclosing VStack's handler.
                                              events.push_back("inner");
                                              return false;
                                            })})
            .onKeyPress(Key::returnKey(), [&] {
              events.push_back("outer");
              return true;
            });
      },
      {200, 200});
  Inspector inspector(host);
  EXPECT_TRUE(inspector.key(Key::returnKey(), kCommand));
  EXPECT_TRUE(inspector.key(Key::returnKey()));
  // No shortcut and no handler takes Escape, so key reports false.
  EXPECT_FALSE(inspector.key(Key::escape()));
  // A hidden button stays in the tree but cannot be pressed, and the result is the same error as
  // for a label that does not exist.
  EXPECT_THROW(inspector.press("Secret"), InspectorError);
  EXPECT_THROW(inspector.press("Missing"), InspectorError);
  EXPECT_EQ(events, (std::vector<std::string>{"go", "inner", "outer"}));
}

TEST(Inspector, PickerChoosesAnOfferedOption) {
  Observable<int> selected(0);
  HostingView host(
      [&] {
        return Picker(
                   "", {"Right Option", "Right Command"}, [&] { return selected.get(); },
                   [&](int index) { selected.set(index); })
            .labelsHidden();
      },
      {200, 40});
  Inspector inspector(host);
  // choose finds the option by its text and calls the setter with its index, which is 1 here.
  inspector.choose("Right Command");
  EXPECT_EQ(selected.peek(), 1);
  // The picker node's text is the label of the selected option.
  EXPECT_EQ(inspector.findKind(NodeKind::picker).at(0).text, "Right Command");
  // An option that the picker does not offer throws instead of changing the selection.
  EXPECT_THROW(inspector.choose("Left Option"), InspectorError);
}

} // namespace
} // namespace platform::ui
