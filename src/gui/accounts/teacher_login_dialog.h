#pragma once
// The login dialog: e-mail, password, "Login automatically", links to registration and
// password reset. OK signs in (blocking, with a visible busy state) and, when accepted, the
// session is in session(). Every box goes through the message-box facade.
#include <QDialog>
#include <functional>
#include <optional>

#include "accounts/teacher_session.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wh {

class TeacherLoginDialog : public QDialog {
    Q_OBJECT
  public:
    using SignIn = std::function<TeacherSession(const QString& email, const QString& password)>;

    explicit TeacherLoginDialog(QWidget* parent = nullptr);

    // The session of a successful sign-in; absent until then (and after a cancel).
    const std::optional<TeacherSession>& session() const { return session_; }
    // The sign-in used by OK (sign_in_teacher unless replaced, e.g. by a test observing it).
    void set_sign_in(SignIn sign_in) { sign_in_ = std::move(sign_in); }

    QLineEdit* email_edit() const { return email_; }
    QLineEdit* password_edit() const { return password_; }
    QCheckBox* remember_box() const { return remember_; }
    QPushButton* create_account_button() const { return create_account_; }
    QPushButton* forgot_password_button() const { return forgot_password_; }
    QLabel* status_label() const { return status_; }
    QPushButton* login_button() const;
    QDialogButtonBox* buttons() const { return buttons_; }
    bool busy() const { return busy_; }
    // Shows `text` in the status line (why the dialog is shown, e.g. a failed automatic login)
    // until the next sign-in attempt.
    void show_notice(const QString& text);

  public slots:
    void attempt_login();
    void open_register_dialog();
    void open_forgot_password_dialog();
    void reject() override;

  private:
    void set_busy(bool busy);

    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* create_account_ = nullptr;
    QPushButton* forgot_password_ = nullptr;
    QLabel* status_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    bool busy_ = false;
    std::optional<TeacherSession> session_;
    SignIn sign_in_;
};

}  // namespace wh
