#pragma once
// Creating a staff account with an invitation code. Accepted after a successful registration,
// with the new address in registered_email().
#include <QDialog>

class QLineEdit;
class QDialogButtonBox;

namespace wh {

class TeacherRegisterDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TeacherRegisterDialog(QWidget* parent = nullptr);

    QString registered_email() const { return registered_email_; }

    QLineEdit* first_name_edit() const { return first_name_; }
    QLineEdit* last_name_edit() const { return last_name_; }
    QLineEdit* email_edit() const { return email_; }
    QLineEdit* phone_edit() const { return phone_; }
    QLineEdit* password_edit() const { return password_; }
    QLineEdit* code_edit() const { return code_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  public slots:
    void submit();

  private:
    QLineEdit* first_name_ = nullptr;
    QLineEdit* last_name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* code_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QString registered_email_;
};

}  // namespace wh
