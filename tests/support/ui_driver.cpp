/*
 * Finds actions and buttons by object name under a root widget and operates them only if a user
 * could reach them. Lookups go through find_one, which fails the test unless exactly one object
 * matches. A blocker function then gives the reason the control is out of reach, or an empty
 * string. The availability checks turn that into a bool, while trigger_action and click_button
 * report it as a test failure and leave the control alone.
 */
#include "support/ui_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace wh::test {

namespace {

// Searches all levels below `root`. A duplicate name is refused because picking one of the matches
// would be arbitrary.
template <typename T>
T* find_one(QWidget* root, const char* kind, const char* object_name) {
    if (!root) {
        ADD_FAILURE() << "no window to look for " << kind << " \"" << object_name << "\" in";
        return nullptr;
    }
    const QList<T*> found = root->findChildren<T*>(QString::fromLatin1(object_name));
    if (found.size() == 1) return found.front();
    ADD_FAILURE() << (found.isEmpty() ? "no " : "more than one ") << kind << " named \""
                  << object_name << "\"";
    return nullptr;
}

// Empty when the teacher can reach `action`, else why not.
QString action_blocker(QAction* action, QWidget* root) {
    if (!action->isVisible()) return QStringLiteral("hidden");
    if (!action->isEnabled()) return QStringLiteral("disabled");
    // The menus on the way: each one's own entry must be reachable too.
    for (QObject* parent = action->parent(); parent && parent != root; parent = parent->parent()) {
        if (auto* menu = qobject_cast<QMenu*>(parent)) {
            // Asks the menu's entry, not the menu: a popup that is not open is itself invisible.
            if (!menu->menuAction()->isVisible())
                return QStringLiteral("in the hidden menu ") + menu->objectName();
            if (!menu->menuAction()->isEnabled() || !menu->isEnabled())
                return QStringLiteral("in the disabled menu ") + menu->objectName();
        } else if (auto* bar = qobject_cast<QMenuBar*>(parent)) {
            if (!bar->isEnabled()) return QStringLiteral("in a disabled menu bar");
            // A native menu bar is drawn by the platform, so its widget's visibility tells
            // nothing.
            if (!bar->isNativeMenuBar() && !bar->isVisibleTo(bar->window()))
                return QStringLiteral("in a hidden menu bar");
        }
    }
    return {};
}

QString button_blocker(QAbstractButton* button) {
    // Visibility is relative to the window, so a window not yet shown does not hide its buttons,
    // but a hidden panel inside it does.
    if (!button->isVisibleTo(button->window())) return QStringLiteral("hidden");
    if (!button->isEnabled()) return QStringLiteral("disabled");
    return {};
}

}  // namespace

QAction* find_action(QWidget* root, const char* object_name) {
    return find_one<QAction>(root, "action", object_name);
}

QAbstractButton* find_button(QWidget* root, const char* object_name) {
    return find_one<QAbstractButton>(root, "button", object_name);
}

bool action_available(QWidget* root, const char* object_name) {
    QAction* action = find_action(root, object_name);
    // Only a failed lookup fails the test; a blocked action just gives false.
    return action && action_blocker(action, root).isEmpty();
}

bool button_available(QWidget* root, const char* object_name) {
    QAbstractButton* button = find_button(root, object_name);
    return button && button_blocker(button).isEmpty();
}

bool trigger_action(QWidget* root, const char* object_name) {
    QAction* action = find_action(root, object_name);
    if (!action) return false;
    if (const QString why = action_blocker(action, root); !why.isEmpty()) {
        ADD_FAILURE() << "action \"" << object_name
                      << "\" cannot be triggered: " << why.toStdString();
        return false;
    }
    action->trigger();
    return true;
}

bool click_button(QWidget* root, const char* object_name) {
    QAbstractButton* button = find_button(root, object_name);
    if (!button) return false;
    if (const QString why = button_blocker(button); !why.isEmpty()) {
        ADD_FAILURE() << "button \"" << object_name
                      << "\" cannot be clicked: " << why.toStdString();
        return false;
    }
    // click() does nothing on a disabled button, so without the check above a test could go on as
    // if it had been pressed.
    button->click();
    return true;
}

}  // namespace wh::test
