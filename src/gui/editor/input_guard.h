#pragma once
// Scrolling the editor must never change a value. A wheel turn over a drop-down or the date
// field that the teacher has not focused (and whose list is closed) is passed on to the widgets
// around it, so the scroll area scrolls; a key press reaching such a drop-down is passed on too.
// With the focus in the widget, the wheel and the keys work as usual.
#include <QObject>

class QWidget;

namespace wh::editor {

class InputGuard : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Guards `widget` and stops the wheel from giving it the focus (click and Tab still do).
void guard_against_stray_input(QWidget* widget);

}  // namespace wh::editor
