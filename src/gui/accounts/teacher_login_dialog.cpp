#include "gui/accounts/teacher_login_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/teacher_auth.h"
#include "gui/accounts/teacher_forgot_password_dialog.h"
#include "gui/accounts/teacher_register_dialog.h"
#include "gui/message_box.h"
#include "gui/styles.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcLoginDialog, "gui.accounts.teacher_login_dialog")

namespace wh {

namespace {

QString auth_text(const char* key) {
    return texts::get(texts::DIALOGS_AUTH, key);
}

QPushButton* make_link_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromLatin1(ACCOUNT_LINK_BUTTON_STYLE));
    // Push buttons in a dialog are auto-default, so without this Enter on a focused link would
    // open its dialog instead of pressing OK.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TeacherLoginDialog::TeacherLoginDialog(QWidget* parent)
    : QDialog(parent), sign_in_(&sign_in_teacher) {
    setWindowTitle(auth_text("dialog_title"));
    setModal(true);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(auth_text("intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout();
    email_ = new QLineEdit(this);
    email_->setPlaceholderText(auth_text("email_placeholder"));
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(auth_text("email_label"), email_);
    form->addRow(auth_text("password_label"), password_);
    layout->addLayout(form);

    auto* row = new QHBoxLayout();
    remember_ = new QCheckBox(auth_text("remember_checkbox"), this);
    remember_->setChecked(true);
    create_account_ = make_link_button(auth_text("create_account"), this);
    forgot_password_ = make_link_button(auth_text("forgot_password"), this);
    row->addWidget(remember_);
    row->addStretch(1);
    row->addWidget(create_account_);
    row->addWidget(forgot_password_);
    layout->addLayout(row);

    // Empty except while a sign-in runs; set_busy() writes and clears it.
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setStyleSheet(QString::fromLatin1(ACCOUNT_STATUS_LINE_STYLE));
    layout->addWidget(status_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(auth_text("login_button"));
    layout->addWidget(buttons_);

    // Object names (the accessors' names) let tests and tools find the fields.
    email_->setObjectName(QStringLiteral("email_edit"));
    password_->setObjectName(QStringLiteral("password_edit"));
    remember_->setObjectName(QStringLiteral("remember_box"));
    create_account_->setObjectName(QStringLiteral("create_account_button"));
    forgot_password_->setObjectName(QStringLiteral("forgot_password_button"));
    status_->setObjectName(QStringLiteral("status_label"));
    buttons_->setObjectName(QStringLiteral("buttons"));
    login_button()->setObjectName(QStringLiteral("login_button"));
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel_button"));

    connect(buttons_, &QDialogButtonBox::accepted, this, &TeacherLoginDialog::attempt_login);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TeacherLoginDialog::reject);
    connect(create_account_, &QPushButton::clicked, this,
            &TeacherLoginDialog::open_register_dialog);
    connect(forgot_password_, &QPushButton::clicked, this,
            &TeacherLoginDialog::open_forgot_password_dialog);

    // Saved credentials only fill the fields; signing in still takes a press of OK.
    if (const auto saved = load_saved_login_credentials()) {
        email_->setText(saved->first);
        password_->setText(saved->second);
    }
}

QPushButton* TeacherLoginDialog::login_button() const {
    return buttons_->button(QDialogButtonBox::Ok);
}

// Switches the whole form between editable and locked. Disabling the button box disables OK and
// Cancel with it, and leaving the busy state also clears the status line.
void TeacherLoginDialog::set_busy(bool busy) {
    busy_ = busy;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             email_, password_, remember_, create_account_, forgot_password_, buttons_})
        widget->setEnabled(!busy);
    status_->setText(busy ? auth_text("signing_in") : QString());
}

void TeacherLoginDialog::show_notice(const QString& text) {
    status_->setText(text);
}

void TeacherLoginDialog::attempt_login() {
    // A second call while a sign-in is still running is dropped, even if it comes from code and
    // not from the disabled button.
    if (busy_) return;
    const QString email = email_->text().trimmed();
    const QString password = password_->text();
    if (email.isEmpty() || password.isEmpty()) {
        message_box::warning(this, auth_text("dialog_title"),
                             texts::get(texts::BODY, "teacher_login_missing_fields"));
        return;
    }
    set_busy(true);
    // The sign-in blocks: let the busy state paint first.
    repaint();
    QString failure;
    std::optional<TeacherSession> signed_in;
    try {
        // The result waits in a local variable, so session_ stays untouched until the failure
        // check below has passed.
        signed_in = sign_in_(email, password);
        // Reached only when the sign-in did not throw, so a refused password neither replaces nor
        // clears the saved credentials. An unchecked box removes what an earlier login stored.
        if (remember_->isChecked())
            save_login_credentials(email, password, true);
        else
            clear_saved_login_credentials();
    } catch (const AccountError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Unlocks before any message box opens, so the form is editable again as soon as the warning
    // is closed.
    set_busy(false);
    if (!failure.isEmpty()) {
        qCWarning(lcLoginDialog).noquote() << "Teacher login failed:" << failure;
        message_box::warning(this, texts::get(texts::TITLE, "warning"),
                             texts::fill(texts::BODY, "teacher_login_failed", {{"err", failure}}));
        return;
    }
    session_ = std::move(signed_in);
    accept();
}

// Cancel, Escape and closing the window all arrive here; dropping the session keeps a cancelled
// dialog from handing one out.
void TeacherLoginDialog::reject() {
    session_.reset();
    QDialog::reject();
}

void TeacherLoginDialog::open_register_dialog() {
    TeacherRegisterDialog dialog(this);
    // Only the address is taken over, and the password field keeps what it held. A cancelled
    // registration changes nothing.
    if (dialog.exec() == QDialog::Accepted && !dialog.registered_email().isEmpty())
        email_->setText(dialog.registered_email());
}

void TeacherLoginDialog::open_forgot_password_dialog() {
    TeacherForgotPasswordDialog dialog(this);
    // An address already typed is carried over; a blank one is skipped and leaves the other
    // dialog's placeholder visible.
    if (!email_->text().trimmed().isEmpty()) dialog.email_edit()->setText(email_->text().trimmed());
    if (dialog.exec() != QDialog::Accepted) return;
    // The field can still be read after exec() because the dialog lives until this function
    // returns. The address may have been edited there, so the one used for the reset replaces the
    // one in the login form.
    const QString email = dialog.email_edit()->text().trimmed();
    if (!email.isEmpty()) email_->setText(email);
}

}  // namespace wh
