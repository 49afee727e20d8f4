#pragma once
// A date field with a calendar pop-up. Letters are ignored, so a date cannot be typed: it is
// chosen in the calendar or stepped with the arrow keys.
#include <QDateEdit>
#include <QString>

namespace wh {

class DateEditWithFocus : public QDateEdit {
    Q_OBJECT
  public:
    explicit DateEditWithFocus(QWidget* parent = nullptr, const QString& field_path = {});
    QString field_path;

  signals:
    // On focus in and when the calendar opens.
    void field_focused(const QString& path);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace wh
