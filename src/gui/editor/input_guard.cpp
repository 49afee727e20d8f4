#include "gui/editor/input_guard.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace wh::editor {

namespace {

// The teacher is working in the widget: it has the focus or its drop-down list is open.
bool in_use(const QWidget* widget) {
    if (widget->hasFocus()) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->view() && combo->view()->isVisible();
    return false;
}

}  // namespace

bool InputGuard::eventFilter(QObject* watched, QEvent* event) {
    const bool wheel = event->type() == QEvent::Wheel;
    // Letters select items in a drop-down; the date field ignores them by itself.
    const bool combo_key =
        event->type() == QEvent::KeyPress && qobject_cast<const QComboBox*>(watched);
    if (!wheel && !combo_key) return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget || in_use(widget)) return false;
    // Not accepted: the application hands the event on to the parent widgets.
    event->ignore();
    return true;
}

void guard_against_stray_input(QWidget* widget) {
    if (!widget) return;
    // The default (wheel focus) would focus the widget first and so let the wheel change it.
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new InputGuard(widget));
}

}  // namespace wh::editor
