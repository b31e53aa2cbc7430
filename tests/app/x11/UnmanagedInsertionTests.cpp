#include "tests/app/x11/InsertionFixture.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xutil.h>

namespace murmurquill {
namespace {

using namespace insertion;

// A top-level window of `instance` (WM_CLASS) is on screen.
bool shows(platform::X11Connection &peer, const std::string &instance) {
  platform::X11Connection::ErrorTrap trap(peer);
  Window root = 0, parent = 0;
  Window *children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (XQueryTree(peer.display(), peer.rootWindow(), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(peer.display(), children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable && XGetClassHint(peer.display(), children[i], &hint)) {
        found = hint.res_name != nullptr && instance == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    XFree(children);
  }
  return found;
}

// Without a window manager the keys go to the program under the pointer, and so does the
// dictation, by that program's own route: xedit has no paste key (Shift+Insert would paste
// PRIMARY there as Latin-1). The window manager that ran before left its properties on the root.
TEST_F(InsertionTest, WithoutAWindowManagerXeditUnderThePointerGetsTheTextTyped) {
  if (!installed("/usr/bin/xedit")) {
    GTEST_SKIP() << "needs xedit";
  }
  windowManager.reset();
  ASSERT_TRUE(eventually([&] { return !hasWindowManager(); }));
  XSetInputFocus(peer->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(peer->display(), False);
  const auto file = folder.path() / "notes.txt";
  std::ofstream(file) << "tail\n";
  start("env LC_ALL=C xedit " + file.string());
  ASSERT_TRUE(eventually([&] { return shows(*peer, "xedit"); }));
  // Unmanaged, xedit's window is at the root's origin; its text is in the lower part.
  XWarpPointer(peer->display(), None, peer->rootWindow(), 0, 0, 0, 0, 300, 300);
  XSync(peer->display(), False);
  EXPECT_EQ(poster->focusedWindowClass().first, "xedit");
  const std::string text = "Dictated into xedit, caf\xC3\xA9 and all. ";
  ASSERT_EQ(injector->inject(text), TextInjector::InjectResult::injected);
  main->advance(TextInjector::kRestoreDelay);
  pressControl(7);
  pressControl(1);
  ASSERT_TRUE(eventually([&] { return readFile(file).size() >= text.size() + 4; }))
      << readFile(file);
  // In the C locale xedit keeps and saves its text in Latin-1 (e acute is the byte 0xE9); a
  // paste of the UTF-8 text from PRIMARY would have made it two characters, 0xC3 0xA9.
  EXPECT_EQ(readFile(file), "Dictated into xedit, caf\xE9 and all. tail\n");
  expectTheUsersClipboardBack();
}

} // namespace
} // namespace murmurquill
