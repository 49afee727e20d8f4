#pragma once
// Drives a window the way the teacher does: through its named actions and buttons. Each helper
// fails the running test (ADD_FAILURE) and returns false when the action or button is missing,
// hidden or disabled, so a test cannot reach a command the teacher could not.
#include <QString>

class QAbstractButton;
class QAction;
class QWidget;

namespace wh::test {

// The one action named `object_name` under `root` (menus included); nullptr and a test failure
// when there is none or more than one.
QAction* find_action(QWidget* root, const char* object_name);
// The one button named `object_name` under `root`; nullptr and a test failure otherwise.
QAbstractButton* find_button(QWidget* root, const char* object_name);

// Whether the teacher can reach the action: it is enabled and visible, and so is every menu on
// the way to it and the menu bar. Fails the test only when the action is missing.
bool action_available(QWidget* root, const char* object_name);
// Whether the teacher can click the button: enabled and visible once its window is shown.
bool button_available(QWidget* root, const char* object_name);

// Triggers the action; false (and a test failure) when it is missing, hidden or disabled.
bool trigger_action(QWidget* root, const char* object_name);
// Clicks the button; false (and a test failure) when it is missing, hidden or disabled.
bool click_button(QWidget* root, const char* object_name);

}  // namespace wh::test
