/*
 * Collects the details for a new staff account in a modal form and turns them into one call to
 * register_teacher_account. The constructor routes the OK button to submit() instead of accept(),
 * so the dialog stays open until the registration has gone through. submit() checks the input,
 * makes the call, and on an exception shows the reason and returns with the typed values still in
 * the fields. The address is stored just before the dialog is accepted, so callers read
 * registered_email() after an accepted result.
 */
#include "gui/accounts/teacher_register_dialog.h"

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

TeacherRegisterDialog::TeacherRegisterDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(auth_text("register_title"));
    setModal(true);
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(auth_text("register_intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout();
    first_name_ = new QLineEdit(this);
    last_name_ = new QLineEdit(this);
    email_ = new QLineEdit(this);
    phone_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    code_ = new QLineEdit(this);
    form->addRow(auth_text("register_first_name"), first_name_);
    form->addRow(auth_text("register_last_name"), last_name_);
    form->addRow(auth_text("email_label"), email_);
    form->addRow(auth_text("register_phone"), phone_);
    form->addRow(auth_text("password_label"), password_);
    form->addRow(auth_text("register_affiliation_code"), code_);
    layout->addLayout(form);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the caption changes; the button keeps its OK role and so still emits accepted().
    buttons_->button(QDialogButtonBox::Ok)->setText(auth_text("register_submit"));
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &TeacherRegisterDialog::submit);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TeacherRegisterDialog::reject);
}

void TeacherRegisterDialog::submit() {
    const QString email = email_->text().trimmed();
    const QString first_name = first_name_->text().trimmed();
    const QString last_name = last_name_->text().trimmed();
    const QString phone = phone_->text().trimmed();
    const QString code = code_->text().trimmed();
    // The password is taken exactly as typed, since spaces at its ends may belong to it. The other
    // fields are trimmed, so a phone number of three spaces becomes empty and is refused below.
    const QString password = password_->text();
    const QString title = auth_text("register_title");
    if (email.isEmpty() || first_name.isEmpty() || last_name.isEmpty() || phone.isEmpty() ||
        code.isEmpty() || password.isEmpty()) {
        message_box::warning(this, title, QStringLiteral("All fields are required."));
        return;
    }
    // size() counts UTF-16 units: "abcde" gives 5 and is refused, "abcdef" gives 6 and goes on.
    if (password.size() < 6) {
        message_box::warning(this, title,
                             QStringLiteral("Password must be at least 6 characters."));
        return;
    }
    try {
        register_teacher_account(email, password, first_name, last_name, phone, code);
    } catch (const std::exception& error) {
        // The pointer form of the cast gives null for other exception types instead of throwing,
        // and those fall back to what().
        const auto* account_error = dynamic_cast<const AccountError*>(&error);
        const QString why =
            account_error ? account_error->message() : QString::fromUtf8(error.what());
        message_box::warning(this, texts::get(texts::TITLE, "warning"),
                             texts::fill(texts::DIALOGS_AUTH, "register_failed", {{"err", why}}));
        return;
    }
    registered_email_ = email;
    message_box::information(this, texts::get(texts::TITLE, "success"),
                             auth_text("register_success"));
    accept();
}

}  // namespace wh
