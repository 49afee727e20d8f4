/*
 * Catches Tab and Shift+Tab before QTextEdit sees them and moves the focus along a list shared
 * with other fields; it also reports when a field gains the focus. The list is borrowed and read
 * at each key press, so it must outlive the widget's use, and fields added to it later still
 * count.
 */
#include "gui/editor/tab_enabled_text_edit.h"

#include <QKeyEvent>

#include "gui/editor/tab_order.h"

namespace wh {

TabEnabledTextEdit::TabEnabledTextEdit(QWidget* parent, std::vector<QWidget*>* tab_order_list,
                                       std::optional<QString> field_path)
    : QTextEdit(parent), tab_order_list(tab_order_list), field_path(std::move(field_path)) {
    setAcceptRichText(false);
    setTabChangesFocus(false);
}

bool TabEnabledTextEdit::_move_focus(bool forward) {
    if (!tab_order_list) return false;
    QWidget* target = editor::next_tab_stop(*tab_order_list, this, forward);
    if (!target) return false;
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool TabEnabledTextEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier; both mean
        // backwards.
        const bool backtab = key->key() == Qt::Key_Backtab ||
                             (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (backtab || key->key() == Qt::Key_Tab) {
            // Without a list or a reachable stop, Qt's own focus chain is tried. The key is
            // consumed even if that moves nothing.
            if (!_move_focus(!backtab)) focusNextPrevChild(!backtab);
            event->accept();
            return true;  // never a tab character
        }
    }
    return QTextEdit::event(event);
}

void TabEnabledTextEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (field_path)
        emit field_focused(*field_path);
    else if (!_field_name.isEmpty())
        emit field_focused(QString());
}

}  // namespace wh
