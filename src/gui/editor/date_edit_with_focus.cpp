/*
 * Reports the field path both when the field itself gets the focus and when its calendar opens,
 * and lets a short list of keys through to the base class.
 */
#include "gui/editor/date_edit_with_focus.h"

#include <QCalendarWidget>
#include <QKeyEvent>

namespace wh {

DateEditWithFocus::DateEditWithFocus(QWidget* parent, const QString& field_path)
    : QDateEdit(parent), field_path(field_path) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    setDate(QDate::currentDate());
    // The calendar is a widget of its own, so its opening is seen through an event filter.
    // calendarWidget() is null until the pop-up is switched on, hence the order above.
    if (QCalendarWidget* calendar = calendarWidget()) calendar->installEventFilter(this);
}

void DateEditWithFocus::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            QDateEdit::keyPressEvent(event);
            return;
        default:
            // An ignored key event travels on to the parent widget.
            event->ignore();  // a date is chosen in the calendar or stepped with the arrows
            return;
    }
}

void DateEditWithFocus::focusInEvent(QFocusEvent* event) {
    QDateEdit::focusInEvent(event);
    emit field_focused(field_path);
}

bool DateEditWithFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == calendarWidget() && event->type() == QEvent::Show)
        emit field_focused(field_path);
    // The Show event is watched, not consumed, so the calendar still opens.
    return QDateEdit::eventFilter(watched, event);
}

}  // namespace wh
