/*
 * Builds the status icon's menu as a flat list of rows, each holding a label and an action. The
 * refine and login rows are toggles whose checkmarks and labels are read from the model when the
 * list is built, so the list must be rebuilt to show a change. Actions capture copies of the
 * model, openWindow and openMenu by value and act on them when clicked.
 */
#include "app/presenters/StatusMenuItems.hpp"

namespace murmurquill {

namespace ui = platform::ui;

std::vector<ui::StatusMenuItem> statusMenuItems(const MenuBarView::Model &model,
                                                MenuBarView::OpenWindow openWindow,
                                                std::function<void()> openMenu) {
  std::vector<ui::StatusMenuItem> items;
  items.push_back({"Open Murmurquill", openMenu});
  items.push_back({{}, {}, /*separator=*/true});
  items.push_back({"About Murmurquill", [openWindow] { openWindow(MenuBarView::Window::about); }});
  items.push_back(
      {"Permissions & Setup", [openWindow] { openWindow(MenuBarView::Window::setup); }});
  // The label changes with whether a language model is available at build time; the click flips
  // refine from its current state, not from the checkmark shown.
  ui::StatusMenuItem refine{
      model.refine.languageModelAvailable() ? "AI Refine  Ctrl+Super+R" : "Refine  Ctrl+Super+R",
      [model] { model.refine.setRefineEnabled(!model.refine.refineEnabled()); }};
  refine.toggle = true;
  refine.checked = model.refine.refineEnabled();
  items.push_back(refine);
  ui::StatusMenuItem login{"Open at Login", [model] {
                             // The status is read again at click time, so the row toggles from the
                             // current login state even if the list is stale.
                             if (model.loginItem.loginItemStatus() ==
                                 platform::LoginItemStatus::enabled) {
                               model.loginItem.unregisterLoginItem();
                             } else {
                               model.loginItem.registerLoginItem();
                             }
                           }};
  login.toggle = true;
  login.checked = model.loginItem.loginItemStatus() == platform::LoginItemStatus::enabled;
  items.push_back(login);
  items.push_back({{}, {}, /*separator=*/true});
  // The panel's menu closes at the click: an answer the updater does not show itself shows in
  // the menu window's status line.
  items.push_back({"Check for Updates\u2026", [model, openMenu] {
                     model.app.checkForUpdates();
                     // The note is read right after checkForUpdates returns; only a non-empty note
                     // opens the menu window.
                     if (!model.app.updateCheckNote().empty()) {
                       openMenu();
                     }
                   }});
  items.push_back({"Quit Murmurquill", [model] { model.app.quit(); }});
  return items;
}

} // namespace murmurquill
