/*
 * Routes key events to the wizard panel according to the widget that receives them.
 * WizardKeyFilter serves the transcript box and the two lists: it claims certain keys at the
 * ShortcutOverride stage, so that Qt delivers them as key presses, and acts when those arrive.
 * WindowSpaceRouter listens on the whole application and picks out plain Space meant for other
 * widgets of the panel's window. Both hand Space to a SpaceKeyFilter, and a true result stops the
 * event from reaching the widget.
 */
#include "gui/wizard/key_filter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include "gui/guided_wizard_panel.h"
#include "gui/wizard/space_key_filter.h"

namespace wh {

namespace {

// Qt reports the main key as Key_Return and the keypad one as Key_Enter.
bool is_return(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
bool is_undo_key(const QKeyEvent* e) {
    return e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
}

}  // namespace

WizardKeyFilter::WizardKeyFilter(GuidedWizardPanel* panel, SpaceKeyFilter* space)
    : QObject(panel), _panel(panel), _space(space) {}

bool WizardKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    // The cast holds because all three types let through above, ShortcutOverride included, arrive
    // as QKeyEvent.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool box = watched == _panel->transcript_text;
    const bool list = watched == _panel->level1_list || watched == _panel->level2_list;
    if (!box && !list) return false;
    if (type == QEvent::ShortcutOverride) return _shortcut_override(watched, key);
    return list ? _list_key(key) : _box_key(key);
}

bool WizardKeyFilter::_shortcut_override(QObject* watched, QKeyEvent* event) {
    // The read-only box decides itself about the keys it handles (Left only at position 0,
    // ...), so they reach it as key presses instead of triggering the panel's shortcuts.
    const bool box = watched == _panel->transcript_text;
    if (box && _panel->transcript_text->isReadOnly()) {
        switch (event->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Backspace:
            case Qt::Key_Delete:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
                // Accepting the override makes Qt skip the shortcut and send an ordinary KeyPress,
                // which _box_key() then receives.
                event->accept();
                return true;
            default:
                break;
        }
    }
    // Lists claim only Space; the override for their other keys goes on to the list undecided.
    if (!box && event->key() == Qt::Key_Space) {
        event->accept();
        return true;
    }
    return false;
}

bool WizardKeyFilter::_undo_if_shown() {
    QPushButton* undo = _panel->undo_btn;
    // False lets the key go on to the widget when there is nothing to undo.
    if (undo->isHidden() || !undo->isEnabled()) return false;
    _panel->undo_last_refinement();
    return true;
}

bool WizardKeyFilter::_list_key(QKeyEvent* event) {
    // Tried before the press test, so that key releases reach the Space handling too.
    if (_space->handle(event)) return true;
    if (event->type() != QEvent::KeyPress) return false;
    if (event->key() == Qt::Key_Left) {
        _panel->_flash_button(_panel->prev_step_btn, [p = _panel] { p->prev_step(); });
        return true;
    }
    if (event->key() == Qt::Key_Right) {
        _panel->_flash_button(_panel->next_step_btn, [p = _panel] { p->next_step(); });
        return true;
    }
    if (is_undo_key(event)) return _undo_if_shown();
    return false;
}

bool WizardKeyFilter::_box_key(QKeyEvent* event) {
    QPlainTextEdit* box = _panel->transcript_text;
    const bool press = event->type() == QEvent::KeyPress;
    // Returns true even when neither action is possible, so Return never adds a line break to the
    // editable box. Modifiers are not looked at: Shift+Return confirms as well.
    auto confirm = [this] {
        if (_panel->confirm_btn->isEnabled() && !_panel->confirm_btn->isHidden())
            _panel->confirm_step();
        else if (_panel->retry_offered())
            _panel->retry_transcription();
        return true;
    };
    auto clear = [this] {
        if (_panel->clear_btn->isEnabled()) _panel->clear_transcript();
        return true;
    };
    if (!box->isReadOnly()) {
        if (!press) return false;
        if (is_return(event)) return confirm();
        if (event->key() == Qt::Key_Escape) return clear();
        // An empty box has nothing to delete: the undo key undoes the refinement instead.
        if (is_undo_key(event) && box->toPlainText().isEmpty()) return _undo_if_shown();
        return false;
    }
    if (_space->handle(event)) return true;
    // The press of Return or Escape is always taken below, so the matching release is kept from
    // the box too.
    if (!press) return is_return(event) || event->key() == Qt::Key_Escape;
    if (is_return(event)) return confirm();
    if (event->key() == Qt::Key_Escape) return clear();
    if (is_undo_key(event)) return _undo_if_shown();
    // With 5 characters, Left changes the step only at position 0 and Right only at 5; from 1 to 4
    // both go on to the box. In an empty box both values are 0, so either key changes the step.
    const int position = box->textCursor().position();
    const int length = box->toPlainText().length();
    auto flash = [this](QPushButton* button, void (GuidedWizardPanel::*action)()) {
        // A disabled button leaves the arrow key to the box.
        if (!button->isEnabled()) return false;
        _panel->_flash_button(button, [p = _panel, action] { (p->*action)(); });
        return true;
    };
    if (event->key() == Qt::Key_Left && position == 0)
        return flash(_panel->prev_step_btn, &GuidedWizardPanel::prev_step);
    if (event->key() == Qt::Key_Right && position >= length)
        return flash(_panel->next_step_btn, &GuidedWizardPanel::next_step);
    if (event->key() == Qt::Key_Up)
        return flash(_panel->prev_child_btn, &GuidedWizardPanel::prev_child);
    if (event->key() == Qt::Key_Down)
        return flash(_panel->next_child_btn, &GuidedWizardPanel::next_child);
    return false;
}

WindowSpaceRouter::WindowSpaceRouter(GuidedWizardPanel* panel, SpaceKeyFilter* space)
    : QObject(panel), _panel(panel), _space(space) {
    // From here on the filter sees the events of every object in the GUI thread, so eventFilter()
    // tests the event type and key before anything about widgets.
    qApp->installEventFilter(this);
}

WindowSpaceRouter::~WindowSpaceRouter() {
    // qApp is null once the application object has been destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

bool WindowSpaceRouter::keeps_space(const QObject* widget) {
    // The first matching type decides. Read-only editors give Space away, while a spin box keeps
    // it even when read-only.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(widget)) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

bool WindowSpaceRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
    // Qt offers a key to the native window object before the focused widget. That object is no
    // QWidget, so the cast gives null and the same Space is not handled twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || _panel->is_disposed() || !_panel->isVisible()) return false;
    // Only the panel's own window, and only what the panel does not handle itself.
    if (widget->window() != _panel->window()) return false;
    if (widget == _panel || _panel->isAncestorOf(widget)) return false;
    if (keeps_space(widget)) return false;
    return _space->handle(key);
}

}  // namespace wh
