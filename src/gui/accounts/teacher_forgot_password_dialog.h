#pragma once
// Requesting a password-reset e-mail. Accepted after the request was sent; the login dialog
// then takes the address from email_edit().
#include <QDialog>

class QLineEdit;
class QDialogButtonBox;

namespace wh {

class TeacherForgotPasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TeacherForgotPasswordDialog(QWidget* parent = nullptr);

    QLineEdit* email_edit() const { return email_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  public slots:
    void submit();

  private:
    QLineEdit* email_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace wh
