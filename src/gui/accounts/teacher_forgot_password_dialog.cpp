/*
 * Asks for an e-mail address and requests a password reset for it. OK leads to submit(), which
 * checks the address, sends the request and accepts the dialog only if no exception came back.
 * After a refused address or a failed request the dialog stays open with the typed text, ready for
 * another try.
 */
#include "gui/accounts/teacher_forgot_password_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/affiliation_registration.h"
#include "gui/message_box.h"
#include "utils/texts.h"

namespace wh {

namespace {
QString auth_text(const char* key) {
    return texts::get(texts::DIALOGS_AUTH, key);
}
}  // namespace

TeacherForgotPasswordDialog::TeacherForgotPasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(auth_text("forgot_title"));
    setModal(true);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(auth_text("forgot_intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    email_ = new QLineEdit(this);
    email_->setPlaceholderText(auth_text("email_placeholder"));
    form->addRow(auth_text("email_label"), email_);
    layout->addLayout(form);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(auth_text("forgot_submit"));
    layout->addWidget(buttons_);
    // OK is wired to submit() and not to accept(), so pressing it does not by itself close the
    // dialog.
    connect(buttons_, &QDialogButtonBox::accepted, this, &TeacherForgotPasswordDialog::submit);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TeacherForgotPasswordDialog::reject);
}

void TeacherForgotPasswordDialog::submit() {
    const QString email = email_->text().trimmed();
    // A rough check only: "name" is stopped here, while "a@" passes and is left to the request.
    if (email.isEmpty() || !email.contains('@')) {
        // Nothing is sent for an address that cannot be one.
        message_box::warning(this, auth_text("forgot_title"), auth_text("email_label"));
        return;
    }
    try {
        send_password_reset_email(email);
    } catch (const std::exception& error) {
        // An AccountError carries its own message(); for other exceptions the what() bytes are
        // read as UTF-8.
        const auto* account_error = dynamic_cast<const AccountError*>(&error);
        const QString why =
            account_error ? account_error->message() : QString::fromUtf8(error.what());
        message_box::warning(this, texts::get(texts::TITLE, "warning"),
                             texts::fill(texts::DIALOGS_AUTH, "forgot_failed", {{"err", why}}));
        return;
    }
    message_box::information(
        this, texts::get(texts::TITLE, "success"),
        texts::fill(texts::DIALOGS_AUTH, "forgot_success", {{"email", email}}));
    // Runs once the success box is closed; the field keeps its untrimmed text, so a reader of
    // email_edit() trims it again.
    accept();
}

}  // namespace wh
