// Context help for the controls of a dialog: every control that names a
// help topic in its kHelpTopicProperty gets the one-item menu "Помощь" on a
// right click (kHelpItemText), which calls `showHelp` with the topic. Dialogs whose controls
// have other menus of their own (the main window's panel) build those menus
// themselves and add the same item.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace kadex {

// Installs the menu on `root` and every widget below it that carries a
// non-empty topic now; `showHelp` is called on the user-interface thread.
void offerHelpMenus(QWidget* root, std::function<void(const std::u16string& topic)> showHelp);

}  // namespace kadex
