#pragma once
// The modal dialog of the "+" button: a new child's name and gender.
#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;

namespace wh {

class AddChildDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AddChildDialog(QWidget* parent = nullptr);
    // The name, trimmed.
    QString child_name() const;
    // "auto", "male" or "female".
    QString gender() const;

  private:
    QLineEdit* _name_edit;
    QComboBox* _gender_combo;
};

}  // namespace wh
