// The login, registration and password-reset dialogs, offscreen, against the emulators; every
// box is answered through the message-box facade.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "accounts/teacher_auth.h"
#include "gui/accounts/teacher_forgot_password_dialog.h"
#include "gui/accounts/teacher_login_dialog.h"
#include "gui/accounts/teacher_register_dialog.h"
#include "gui/message_box.h"
#include "support/account_test_support.h"
#include "support/firebase_emulators.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/temp_data_dir.h"

namespace wh {
namespace {

namespace mb = message_box;

// Fixture for the three account dialogs. Each test starts with one teacher account in the
// emulators and with message boxes recorded instead of displayed. Most tests click a dialog's
// button without running the dialog modally. The click handler finishes its work before click()
// returns, so the checks can follow directly.
class AccountDialogsTest : public test::AccountEmulatorTest {
  protected:
    void SetUp() override {
        test::AccountEmulatorTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be tested
        // here; otherwise the account would be seeded into emulators that are not ready.
        if (HasFatalFailure()) return;
        data_ = std::make_unique<test::TempDataDir>();
        qputenv("WRENHOLLOW_SECRET_KEY", "dialog-test-secret");
        mb::set_test_mode(true);
        mb::reset();
        // The tests type this address and password. The nick name comes back as the session's
        // display name after a successful login.
        seed_account("u-ann", "ann@school.test", "Pw-9sEcret!",
                     {{"role", "teacher"}, {"nick_name", "Miss Ann"}},
                     {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}});
    }
    // Undoes SetUp, with the base class last. GoogleTest calls this even when SetUp stopped early;
    // data_ is then still null and resetting it does nothing.
    void TearDown() override {
        mb::set_test_mode(false);
        qunsetenv("WRENHOLLOW_SECRET_KEY");
        data_.reset();
        test::AccountEmulatorTest::TearDown();
    }
    // Points the auth address at a port where nobody listens. Tests use it to provoke a connection
    // failure, or to prove that bad input is refused before a request goes out, since a request
    // would change the text of the box. emulators().export_hosts() restores the real address.
    void unplug_auth() {
        qputenv("FIREBASE_AUTH_EMULATOR_HOST",
                QByteArray("127.0.0.1:") + QByteArray::number(test::unused_loopback_port()));
    }
    // The button box must have an Ok button, because the pointer is used unchecked.
    static void click_ok(QDialogButtonBox* buttons) {
        buttons->button(QDialogButtonBox::Ok)->click();
    }
    // Held by pointer so that the folder is created after the base SetUp and removed before the
    // base TearDown.
    std::unique_ptr<test::TempDataDir> data_;
};

TEST_F(AccountDialogsTest, LoginShowsItsBusyStateAndSavesTheLoginWhenTicked) {
    TeacherLoginDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Teacher Login");
    // Ticked from the start, so the successful login below saves the credentials without the test
    // touching the box.
    EXPECT_TRUE(dialog.remember_box()->isChecked());
    EXPECT_EQ(dialog.login_button()->text(), "Login");
    EXPECT_EQ(dialog.password_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.email_edit()->placeholderText(), "teacher@school.example");

    // Missing fields: a warning, nothing sent.
    dialog.email_edit()->setText("ann@school.test");
    dialog.login_button()->click();
    auto shown = mb::take_shown();
    // Fatal, because the next lines index the list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Teacher Login");
    EXPECT_EQ(shown[0].text, "Email and password are required.");

    // State of the dialog during sign-in. The controls are enabled again by the time click()
    // returns, so it can only be seen from inside the sign-in function. It starts zeroed: if the
    // function were never called, the check on busy would fail.
    struct Seen {
        bool busy, email, password, remember, create, forgot, buttons;
        QString status;
    } seen{};
    // Takes the snapshot and then calls the real sign_in_teacher, so the session still comes from
    // the emulators. The captured locals stay valid because the function runs only during the
    // click below.
    dialog.set_sign_in([&](const QString& email, const QString& password) {
        seen = {dialog.busy(),
                dialog.email_edit()->isEnabled(),
                dialog.password_edit()->isEnabled(),
                dialog.remember_box()->isEnabled(),
                dialog.create_account_button()->isEnabled(),
                dialog.forgot_password_button()->isEnabled(),
                dialog.buttons()->isEnabled(),
                dialog.status_label()->text()};
        return sign_in_teacher(email, password);
    });
    dialog.password_edit()->setText("Pw-9sEcret!");
    dialog.login_button()->click();
    EXPECT_TRUE(seen.busy);
    // One control left enabled is enough to fail this.
    EXPECT_FALSE(seen.email || seen.password || seen.remember || seen.create || seen.forgot ||
                 seen.buttons);
    EXPECT_EQ(seen.status, "Signing in...");
    EXPECT_TRUE(mb::take_shown().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.session());
    EXPECT_EQ(dialog.session()->display_name, "Miss Ann");
    EXPECT_FALSE(dialog.busy());
    EXPECT_TRUE(dialog.status_label()->text().isEmpty());
    EXPECT_TRUE(dialog.email_edit()->isEnabled());

    const auto saved = load_saved_login_credentials();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, "ann@school.test");

    // The next dialog opens with the saved login; signing in with the box cleared removes it.
    TeacherLoginDialog again;
    EXPECT_EQ(again.email_edit()->text(), "ann@school.test");
    // The password is checked only here, through the field the second dialog fills from the saved
    // login.
    EXPECT_EQ(again.password_edit()->text(), "Pw-9sEcret!");
    EXPECT_TRUE(again.remember_box()->isChecked());
    again.remember_box()->setChecked(false);
    again.login_button()->click();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_FALSE(load_saved_login_credentials());
}

TEST_F(AccountDialogsTest, FailedLoginWarnsAndStaysOpenWithWhatWasTyped) {
    TeacherLoginDialog dialog;
    dialog.email_edit()->setText("ann@school.test");
    dialog.password_edit()->setText("wrong-pass");
    dialog.login_button()->click();
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Warning);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Teacher login failed: Email or password is incorrect.");
    EXPECT_FALSE(dialog.session());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The typed password stays so that the user can correct it instead of starting over.
    EXPECT_EQ(dialog.password_edit()->text(), "wrong-pass");
    EXPECT_TRUE(dialog.login_button()->isEnabled());

    // The service does not answer: its own text, and the dialog is usable again.
    unplug_auth();
    // The right password this time, so the lost connection is the only possible cause of failure.
    dialog.password_edit()->setText("Pw-9sEcret!");
    dialog.login_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    // Only the beginning is compared, as the rest may carry details of the network error.
    EXPECT_TRUE(shown[0].text.startsWith("Teacher login failed: Connection error"))
        << shown[0].text.toStdString();
    EXPECT_FALSE(dialog.busy());
}

// The credentials are correct and the remember box is ticked by default, so what fails is the
// saving step after sign-in. The login must then count as failed as a whole: no acceptance, and no
// session left for the caller after Cancel.
TEST_F(AccountDialogsTest, CancelAfterAFailedSaveGivesNoSession) {
    // A file where the settings folder should be: the login cannot be saved.
    ASSERT_TRUE(test::write_text_file(data_->file("configs"), "not a folder"));
    TeacherLoginDialog dialog;
    dialog.email_edit()->setText("ann@school.test");
    dialog.password_edit()->setText("Pw-9sEcret!");
    dialog.login_button()->click();
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith("Teacher login failed: ")) << shown[0].text.toStdString();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.reject();
    EXPECT_FALSE(dialog.session());
}

TEST_F(AccountDialogsTest, RegistrationChecksInputFirstAndHandsTheEmailToTheLogin) {
    // The code is stored in upper case while the forms below type ab12cd. Registration can only
    // succeed if the case is evened out first.
    ASSERT_TRUE(emulators().put_document(
        "parent_affiliation_codes/AB12CD",
        {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"c1"}}}));
    TeacherRegisterDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Create Account");
    dialog.first_name_edit()->setText("Bo");
    dialog.last_name_edit()->setText("Ng");
    // The blanks around the address are deliberate; the login dialog must later receive it without
    // them.
    dialog.email_edit()->setText(" bo@school.test ");
    dialog.password_edit()->setText("Reg-5ecret");
    dialog.code_edit()->setText("ab12cd");
    // Only the phone number is missing, and that alone must stop the registration.
    click_ok(dialog.buttons());
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Create Account");
    EXPECT_EQ(shown[0].text, "All fields are required.");

    dialog.phone_edit()->setText("555");
    // Five characters, one short of the minimum of six.
    dialog.password_edit()->setText("12345");
    unplug_auth();  // nothing may be sent for these
    click_ok(dialog.buttons());
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Password must be at least 6 characters.");
    // The registration below needs the auth emulator again.
    emulators().export_hosts();

    // Through the login dialog's link: the new address lands in its e-mail field.
    TeacherLoginDialog login;
    login.password_edit()->setText("kept-as-typed");
    // Clicking the create-account button opens a modal dialog and does not return until it closes.
    // The input is therefore queued beforehand and runs inside the modal dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* reg = qobject_cast<TeacherRegisterDialog*>(QApplication::activeModalWidget());
        if (!reg) {
            ADD_FAILURE() << "no register dialog";
            return;
        }
        reg->first_name_edit()->setText("Bo");
        reg->last_name_edit()->setText("Ng");
        reg->email_edit()->setText(" bo@school.test ");
        reg->phone_edit()->setText("555");
        reg->password_edit()->setText("Reg-5ecret");
        reg->code_edit()->setText("ab12cd");
        reg->buttons()->button(QDialogButtonBox::Ok)->click();
        // A refused registration leaves the dialog open, and the outer click would never return.
        // Rejecting it turns a hang into ordinary failed checks.
        if (reg->isVisible()) reg->reject();
    });
    login.create_account_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Information);
    EXPECT_EQ(shown[0].title, "Success");
    EXPECT_EQ(shown[0].text, "Account created. You can sign in now.");
    EXPECT_EQ(login.email_edit()->text(), "bo@school.test");
    EXPECT_EQ(login.password_edit()->text(), "kept-as-typed");
    // Ann from the fixture and Bo; the two refused attempts above created no account.
    EXPECT_EQ(emulators().list_users().size(), 2u);

    // The same code again: the service's refusal inside the dialog's text.
    TeacherRegisterDialog second;
    second.first_name_edit()->setText("Cy");
    second.last_name_edit()->setText("Ng");
    // A fresh address, so that only the used code can be the reason for the refusal.
    second.email_edit()->setText("cy@school.test");
    second.phone_edit()->setText("555");
    second.password_edit()->setText("Reg-5ecret");
    second.code_edit()->setText("AB12CD");
    click_ok(second.buttons());
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Registration failed: Affiliation code has already been used.");
    EXPECT_TRUE(second.registered_email().isEmpty());
}

TEST_F(AccountDialogsTest, ResetRequestNeedsAnAddressAndReportsTheOutcome) {
    TeacherForgotPasswordDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Forgot Password");
    // No @ sign, so the dialog must refuse it by itself; the auth service is unplugged to prove
    // that.
    dialog.email_edit()->setText("ann.school.test");
    unplug_auth();
    click_ok(dialog.buttons());
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Forgot Password");
    EXPECT_EQ(shown[0].text, "Email");
    emulators().export_hosts();
    EXPECT_TRUE(emulators().oob_codes().empty());

    // Well formed but not registered, so this refusal comes from the service.
    dialog.email_edit()->setText("nobody@school.test");
    click_ok(dialog.buttons());
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to send reset email: Email or password is incorrect.");

    // From the login dialog: the address comes back into its field.
    TeacherLoginDialog login;
    // Queued before the click for the same reason as in the registration test: the modal dialog
    // blocks until it is closed.
    QTimer::singleShot(0, [&] {
        auto* forgot =
            qobject_cast<TeacherForgotPasswordDialog*>(QApplication::activeModalWidget());
        if (!forgot) {
            ADD_FAILURE() << "no forgot-password dialog";
            return;
        }
        forgot->email_edit()->setText(" ann@school.test ");
        forgot->buttons()->button(QDialogButtonBox::Ok)->click();
        if (forgot->isVisible()) forgot->reject();
    });
    login.forgot_password_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Success");
    EXPECT_EQ(shown[0].text, "Password reset email sent to ann@school.test.");
    EXPECT_EQ(login.email_edit()->text(), "ann@school.test");
    // Exactly one reset code, so neither refused request above produced one.
    EXPECT_EQ(emulators().oob_codes().size(), 1u);
}

TEST_F(AccountDialogsTest, NoSecretInTheLogOrTheBoxes) {
    ASSERT_TRUE(emulators().put_document(
        "parent_affiliation_codes/SEC1",
        {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"c1"}}}));
    // Created before the first dialog so that it catches the log lines of every step.
    test::LogCapture log;
    TeacherLoginDialog login;
    login.email_edit()->setText("ann@school.test");
    login.password_edit()->setText("Wrong-9sEcret!");
    login.login_button()->click();
    login.password_edit()->setText("Pw-9sEcret!");
    login.login_button()->click();
    // The session's tokens are among the secrets searched for below.
    ASSERT_TRUE(login.session());

    TeacherRegisterDialog reg;
    reg.first_name_edit()->setText("Di");
    reg.last_name_edit()->setText("Ng");
    reg.email_edit()->setText("di@school.test");
    reg.phone_edit()->setText("555");
    reg.password_edit()->setText("Reg-5ecret!");
    reg.code_edit()->setText("SEC1");
    click_ok(reg.buttons());
    TeacherForgotPasswordDialog forgot;
    forgot.email_edit()->setText("di@school.test");
    click_ok(forgot.buttons());

    QStringList everything = log.lines();
    // The boxes are taken only once, here, so the list covers all the steps above.
    for (const auto& box : mb::take_shown()) everything << box.title << box.text << box.informative;
    const QString all = everything.join('\n');
    // Index 3 is the fourth line of the PEM text, inside the key data and past the BEGIN line. A
    // single line is still found if the key was logged with other line breaks.
    const QString key_line = test::account_test_service_account().private_pem().section('\n', 3, 3);
    for (const QString& secret :
         {QStringLiteral("Pw-9sEcret!"), QStringLiteral("Wrong-9sEcret!"),
          QStringLiteral("Reg-5ecret!"), login.session()->id_token, login.session()->refresh_token,
          QString(test::TEST_WEB_API_KEY), key_line}) {
        // Every string contains the empty string, so an empty secret would make the search
        // meaningless.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(all.contains(secret))
            << "secret shown or logged: " << secret.left(6).toStdString();
    }
    // Shows that the capture worked; with an empty log the checks above would pass without proving
    // anything.
    EXPECT_TRUE(all.contains("Registered account:")) << all.toStdString();
}

}  // namespace
}  // namespace wh
