// The window's sign-in against the emulators: the start-up gate (cancelled, automatic, a saved
// login that no longer works), Switch Account and Sign Out from the Account menu, the order in
// which a change of teacher reaches the report workspace, the selectors filled from the school
// database and the roster read once per teacher, school and class. The login dialog is driven
// as a teacher would: fields typed and buttons clicked while its exec() runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "accounts/teacher_auth.h"
#include "accounts/teacher_session.h"
#include "gui/accounts/teacher_login_dialog.h"
#include "gui/editor/roster_selectors.h"
#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/report_workspace.h"
#include "gui/main_window/scoped_roster_source.h"
#include "gui/panel_test_support.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "support/account_test_support.h"
#include "support/firebase_emulators.h"
#include "support/ui_driver.h"

namespace wh {
namespace {

namespace mb = message_box;

constexpr const char* ANN_EMAIL = "ann@school.test";
constexpr const char* ANN_PASSWORD = "Pw-9sEcret!";
constexpr const char* ANN_SUMMARY = "Miss Ann (teacher, 2 class(es))";
constexpr const char* BO_EMAIL = "bo@school.test";
constexpr const char* BO_PASSWORD = "Bo-7pass!x";

// Records what the window asks of the workspace, with what the window showed at that moment.
class RecordingWorkspace : public ReportWorkspace {
  public:
    explicit RecordingWorkspace(MainWindow* window) : window_(window) {}
    QStringList events;

    void save_local() override { events << "save_local " + state(); }
    void queue_backup() override { events << "queue_backup"; }
    bool loading() const override { return loading_; }
    void set_loading(bool on) override {
        loading_ = on;
        events << QStringLiteral("set_loading %1").arg(on);
    }
    bool publishing() const override { return false; }
    void signed_in(const std::shared_ptr<TeacherSession>& session) override {
        loading_ = false;
        events << "signed_in " + session->uid + " " + state();
    }
    void signed_out() override {
        loading_ = false;
        events << "signed_out " + state();
    }

  private:
    // The model's operator and the toolbar's status as the workspace sees them.
    QString state() const {
        return "[" + window_->model().operator_uid + "|" + window_->teacher_status()->text() + "]";
    }
    MainWindow* window_;
    bool loading_ = false;
};

// The school database's lists, counting the child-list reads that reach the database, by
// "school|class" (a list asked without a class id is empty without a read).
class CountingRosterSource : public ScopedListsRosterSource {
  public:
    std::map<QString, int> child_reads;
    Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                               const QString& class_id) override {
        if (!school_id.isEmpty() && !class_id.isEmpty()) ++child_reads[school_id + "|" + class_id];
        return ScopedListsRosterSource::list_allowed_children(session, school_id, class_id);
    }
};

// Answers the login dialogs that open while it lives: `act` gets each one; a dialog still open
// afterwards is cancelled, so a test never hangs on it.
class LoginDialogAnswerer {
  public:
    explicit LoginDialogAnswerer(std::function<void(TeacherLoginDialog&)> act)
        : act_(std::move(act)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<TeacherLoginDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == last_) return;
            last_ = dialog;
            ++seen;
            act_(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        poll_.start();
    }
    int seen = 0;

  private:
    std::function<void(TeacherLoginDialog&)> act_;
    QTimer poll_;
    TeacherLoginDialog* last_ = nullptr;
};

// Types the login and clicks Login, finding the fields by their object names as a tool would.
void type_login(TeacherLoginDialog& dialog, const QString& email, const QString& password) {
    auto* email_edit = dialog.findChild<QLineEdit*>("email_edit");
    auto* password_edit = dialog.findChild<QLineEdit*>("password_edit");
    auto* login = dialog.findChild<QPushButton*>("login_button");
    ASSERT_TRUE(email_edit && password_edit && login) << "the login dialog's fields are named";
    email_edit->setText(email);
    password_edit->setText(password);
    login->click();
}

// Every text a person can read in the visible widgets of `window` (its title, labels, buttons,
// fields that show what is typed, combo boxes with their items, list rows).
QStringList visible_texts(QWidget* window) {
    QStringList out{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            out << label->text();
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            if (line->echoMode() == QLineEdit::Normal) out << line->text();
        } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
            out << text->toPlainText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            out << plain->toPlainText();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            out << combo->currentText();
            for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            out << button->text();
        }
    }
    return out;
}

// The texts among `texts` that hold any of `secrets` as whole words.
QStringList leaked(const QStringList& texts, const QStringList& secrets) {
    QStringList out;
    for (const QString& secret : secrets) {
        const QRegularExpression word("\\b" + QRegularExpression::escape(secret) + "\\b");
        for (const QString& text : texts)
            if (word.match(text).hasMatch()) out << text;
    }
    return out;
}

class TeacherSignInTest : public test::AccountEmulatorTest {
  protected:
    void SetUp() override {
        test::AccountEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        data_ = std::make_unique<test::TempDataDir>();
        test::seed_content_config(*data_);
        qputenv("WRENHOLLOW_SECRET_KEY", "sign-in-test-secret");
        mb::set_test_mode(true);
        mb::reset();

        auto& e = emulators();
        ASSERT_TRUE(e.put_document("schools/s1", {{"name", "Maple"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1",
                                   {{"name", "Acorns"}, {"class_teacher_ids", {"u-ann", "u-bo"}}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c2", {{"name", "Birches"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k1",
                                   {{"name", "Ava"}, {"gender", "Female"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k2",
                                   {{"name", "Ben"}, {"gender", "male"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c2/children/k9", {{"name", "Zoe"}}));
        seed_account("u-ann", ANN_EMAIL, ANN_PASSWORD,
                     {{"role", "teacher"}, {"nick_name", "Miss Ann"}},
                     {{"school_ids", {"s1"}}, {"class_ids", {"c1", "c2"}}, {"child_ids", {"*"}}});
        seed_account("u-bo", BO_EMAIL, BO_PASSWORD, {{"role", "admin"}, {"nick_name", "Mr Bo"}},
                     {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_ids", {"*"}}});

        window_ = std::make_unique<MainWindow>();
        workspace_ = std::make_shared<RecordingWorkspace>(window_.get());
        window_->set_workspace(workspace_);
        window_->set_quit_application_hook([this] { ++quits_; });
    }
    void TearDown() override {
        window_.reset();
        mb::set_test_mode(false);
        qunsetenv("WRENHOLLOW_SECRET_KEY");
        data_.reset();
        test::AccountEmulatorTest::TearDown();
    }

    QString status() const { return window_->teacher_status()->text(); }
    QString login_text() const { return window_->teacher_login_button()->text(); }
    QString uid() const { return window_->session() ? window_->session()->uid : ""; }
    ReportModel& model() { return window_->model(); }
    // Signs Ann in through the saved login, as a start with "Login automatically" does.
    void sign_in_ann() {
        save_login_credentials(ANN_EMAIL, ANN_PASSWORD, true);
        ASSERT_TRUE(window_->require_startup_teacher_login());
        ASSERT_EQ(uid(), "u-ann");
        workspace_->events.clear();
        mb::take_shown();
    }

    std::unique_ptr<test::TempDataDir> data_;
    std::unique_ptr<MainWindow> window_;
    std::shared_ptr<RecordingWorkspace> workspace_;
    int quits_ = 0;
};

TEST_F(TeacherSignInTest, CancellingTheStartUpLoginGivesFalse) {
    EXPECT_EQ(status(), "Not logged in");
    EXPECT_EQ(login_text(), "Teacher Login");
    // Without a web API key the dialog says so at once and stays open; then Cancel.
    qunsetenv("WRENHOLLOW_FIREBASE_WEB_API_KEY");
    std::vector<mb::Shown> boxes;
    LoginDialogAnswerer answer([&](TeacherLoginDialog& d) {
        EXPECT_TRUE(d.email_edit()->text().isEmpty()) << "nothing saved";
        EXPECT_TRUE(d.status_label()->text().isEmpty()) << "no automatic login was tried";
        type_login(d, ANN_EMAIL, ANN_PASSWORD);
        boxes = mb::take_shown();
        EXPECT_TRUE(d.isVisible());
        auto* cancel = d.findChild<QPushButton*>("cancel_button");
        ASSERT_TRUE(cancel);
        cancel->click();
    });
    EXPECT_FALSE(window_->require_startup_teacher_login());
    EXPECT_EQ(answer.seen, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_EQ(boxes[0].text, "Teacher login failed: " + MISSING_WEB_API_KEY_TEXT);
    EXPECT_FALSE(window_->session());
    EXPECT_TRUE(workspace_->events.isEmpty()) << "nothing applied";
    EXPECT_TRUE(mb::take_shown().empty());
}

TEST_F(TeacherSignInTest, SavedLoginSignsInWithoutTheDialogAndAppliesInOrder) {
    save_login_credentials(ANN_EMAIL, ANN_PASSWORD, true);
    LoginDialogAnswerer answer([](TeacherLoginDialog&) {});
    ASSERT_TRUE(window_->require_startup_teacher_login());
    EXPECT_EQ(answer.seen, 0);
    EXPECT_EQ(uid(), "u-ann");
    EXPECT_TRUE(mb::take_shown().empty()) << "no success box at start";
    EXPECT_EQ(status(), ANN_SUMMARY);
    EXPECT_EQ(login_text(), "Switch Account");
    EXPECT_EQ(model().operator_uid, "u-ann");
    EXPECT_EQ(model().operator_role, "teacher");
    // The workspace saved what was there before anything changed, and heard of the teacher
    // after the model and the toolbar followed.
    EXPECT_EQ(workspace_->events,
              (QStringList{"save_local [|Not logged in]", "queue_backup", "set_loading 1",
                           QStringLiteral("signed_in u-ann [u-ann|%1]").arg(ANN_SUMMARY)}));
    // A second call with a teacher signed in asks nothing.
    EXPECT_TRUE(window_->require_startup_teacher_login());
    EXPECT_EQ(workspace_->events.size(), 4);
}

TEST_F(TeacherSignInTest, AWrongSavedPasswordIsForgottenAndTheDialogAsks) {
    save_login_credentials(ANN_EMAIL, "old-password", true);
    bool saved_when_shown = true;
    QString notice;
    LoginDialogAnswerer answer([&](TeacherLoginDialog& d) {
        saved_when_shown = load_saved_login_credentials().has_value();
        notice = d.status_label()->text();
        EXPECT_TRUE(d.email_edit()->text().isEmpty());
        type_login(d, ANN_EMAIL, ANN_PASSWORD);
    });
    ASSERT_TRUE(window_->require_startup_teacher_login());
    EXPECT_EQ(answer.seen, 1);
    EXPECT_FALSE(saved_when_shown);
    // The dialog says why it asks.
    EXPECT_EQ(notice, "Automatic login failed: Email or password is incorrect.");
    EXPECT_EQ(uid(), "u-ann");
    EXPECT_TRUE(mb::take_shown().empty()) << "no success box at start";
    // "Login automatically" was ticked: the new login is saved.
    const auto saved = load_saved_login_credentials();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->second, ANN_PASSWORD);
}

TEST_F(TeacherSignInTest, SwitchAccountCancelledKeepsTheTeacherAndAcceptedReplacesIt) {
    sign_in_ann();
    {
        LoginDialogAnswerer answer([](TeacherLoginDialog& d) { d.reject(); });
        ASSERT_TRUE(test::trigger_action(window_.get(), "switch_account_action"));
        EXPECT_EQ(answer.seen, 1);
    }
    EXPECT_EQ(uid(), "u-ann");
    EXPECT_EQ(status(), ANN_SUMMARY);
    EXPECT_TRUE(workspace_->events.isEmpty());
    EXPECT_TRUE(mb::take_shown().empty());

    {
        LoginDialogAnswerer answer(
            [](TeacherLoginDialog& d) { type_login(d, BO_EMAIL, BO_PASSWORD); });
        ASSERT_TRUE(test::click_button(window_.get(), "teacher_login_btn"));
        EXPECT_EQ(answer.seen, 1);
    }
    EXPECT_EQ(uid(), "u-bo");
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Success");
    EXPECT_EQ(shown[0].text, "Logged in as Mr Bo (admin, 1 class(es)).");
    ASSERT_EQ(workspace_->events.size(), 4);
    EXPECT_EQ(workspace_->events[0], QStringLiteral("save_local [u-ann|%1]").arg(ANN_SUMMARY));
    EXPECT_TRUE(workspace_->events[3].startsWith("signed_in u-bo [u-bo|Mr Bo (admin"));
}

TEST_F(TeacherSignInTest, SignOutThenCancelQuits) {
    sign_in_ann();
    QString status_during_dialog;
    bool saved_during_dialog = true;
    LoginDialogAnswerer answer([&](TeacherLoginDialog& d) {
        status_during_dialog = status() + " / " + login_text();
        saved_during_dialog = load_saved_login_credentials().has_value();
        EXPECT_EQ(quits_, 0);
        d.reject();
    });
    ASSERT_TRUE(test::trigger_action(window_.get(), "sign_out_action"));
    EXPECT_EQ(answer.seen, 1);
    EXPECT_EQ(status_during_dialog, "Not logged in / Teacher Login");
    EXPECT_FALSE(saved_during_dialog) << "signing out forgets the saved login";
    EXPECT_FALSE(window_->session());
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(model().operator_uid, "");
    EXPECT_EQ(workspace_->events,
              (QStringList{QStringLiteral("save_local [u-ann|%1]").arg(ANN_SUMMARY), "queue_backup",
                           "set_loading 1", "signed_out [|Not logged in]"}));
}

// On a shared computer the next person must not read the last teacher's report: signed out,
// the selectors are empty and nothing of the report is visible behind the login dialog.
TEST_F(TeacherSignInTest, SignedOutNothingOfTheReportIsReadable) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    sign_in_ann();
    auto* highlights =
        qobject_cast<QTextEdit*>(window_->editor()->field_widget("common.classroom_highlights"));
    ASSERT_TRUE(highlights);
    highlights->setFocus();
    QTest::keyClicks(highlights, "Tower of blocks");
    const QStringList secrets = {"Acorns", "Birches", "Ava", "Ben", "Miss Ann", "Tower of blocks"};
    // What can be read with the editor on the common section, then on the first child's.
    auto readable = [&] {
        window_->on_field_focused("common.classroom_highlights");
        QStringList texts = visible_texts(window_.get());
        window_->on_field_focused("children[0].child_name");
        return texts + visible_texts(window_.get());
    };
    // Signed in, all of it is on screen (the reading sees what a person sees).
    const QStringList before = readable();
    for (const QString& secret : secrets)
        EXPECT_FALSE(leaked(before, {secret}).isEmpty()) << secret.toStdString() << " not shown";

    QStringList during;
    int class_items = -1, teacher_items = -1, child_items = -1;
    LoginDialogAnswerer answer([&](TeacherLoginDialog& d) {
        during = readable();
        class_items = window_->editor()->class_input->count();
        teacher_items = window_->editor()->teacher_input->count();
        child_items = window_->editor()->child_name_combo->count();
        d.reject();
    });
    ASSERT_TRUE(test::trigger_action(window_.get(), "sign_out_action"));
    ASSERT_EQ(answer.seen, 1);
    EXPECT_EQ(leaked(during, secrets), QStringList()) << "readable behind the login dialog";
    EXPECT_TRUE(during.contains("Not logged in"));
    EXPECT_EQ(class_items, 0);
    EXPECT_EQ(teacher_items, 0);
    EXPECT_EQ(child_items, 0);
    EXPECT_EQ(quits_, 1);
}

TEST_F(TeacherSignInTest, SignOutThenAnotherTeacherSignsIn) {
    sign_in_ann();
    LoginDialogAnswerer answer([](TeacherLoginDialog& d) { type_login(d, BO_EMAIL, BO_PASSWORD); });
    window_->sign_out_teacher_account();
    EXPECT_EQ(uid(), "u-bo");
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(mb::take_shown().empty());
    EXPECT_FALSE(window_->editor()->isHidden()) << "the report is back for the new teacher";
    EXPECT_FALSE(window_->wizard()->isHidden());
    EXPECT_EQ(window_->editor()->class_input->currentText(), "Acorns");
    ASSERT_EQ(workspace_->events.size(), 8);
    EXPECT_TRUE(workspace_->events[3].startsWith("signed_out"));
    EXPECT_TRUE(workspace_->events[7].startsWith("signed_in u-bo"));
}

TEST_F(TeacherSignInTest, EnsureLoggedInAsksFirst) {
    mb::queue_answer(QMessageBox::Cancel);
    EXPECT_FALSE(window_->ensure_teacher_logged_in());
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Teacher Login Required");
    EXPECT_EQ(shown[0].text, "Please log in with a teacher account before uploading to mobile.");

    mb::queue_answer(QMessageBox::Ok);
    LoginDialogAnswerer answer(
        [](TeacherLoginDialog& d) { type_login(d, ANN_EMAIL, ANN_PASSWORD); });
    EXPECT_TRUE(window_->ensure_teacher_logged_in());
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, QStringLiteral("Logged in as %1.").arg(ANN_SUMMARY));
    EXPECT_TRUE(window_->ensure_teacher_logged_in()) << "signed in: no question";
    EXPECT_TRUE(mb::take_shown().empty());
}

TEST_F(TeacherSignInTest, SelectorsComeFromTheSchoolDatabase) {
    // A report of a class this teacher may not use, under another teacher's name: the class
    // gives way to the teacher's scope without becoming an edit; the name the list lacks stays
    // until the teacher chooses one.
    model().set_field("common.school_id", "s9", "user", true);
    model().set_field("common.class_id", "c9", "user", true);
    model().set_field("common.class_name", "Elsewhere", "user", true);
    model().set_field("common.teacher_name", "Someone Else", "user", true);
    sign_in_ann();
    ReportEditorPanel& editor = *window_->editor();
    auto items = [](const QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    };
    EXPECT_EQ(items(editor.class_input), (QStringList{"Acorns", "Birches"}));
    EXPECT_EQ(editor::common_text(model(), "class_id"), "c1");
    EXPECT_EQ(editor::common_text(model(), "class_name"), "Acorns");
    for (const char* path : {"common.school_id", "common.class_id", "common.class_name"}) {
        EXPECT_FALSE(model().field_source.contains(path)) << path;
        EXPECT_FALSE(model().is_dirty(path)) << path;
    }
    // A teacher is only ever offered their own name.
    EXPECT_EQ(items(editor.teacher_input), (QStringList{"Someone Else", "Miss Ann"}));
    EXPECT_EQ(editor::common_text(model(), "teacher_name"), "Someone Else");
    editor.teacher_input->setCurrentIndex(1);
    EXPECT_EQ(editor::common_text(model(), "teacher_name"), "Miss Ann");
    EXPECT_EQ(json_text(model().field_source, "common.teacher_name"), "user");
    // The first permitted child is on screen, with its id and gender.
    ASSERT_EQ(window_->current_child(), 0);
    EXPECT_EQ(model().get_child_name(0), "Ava");
    EXPECT_EQ(json_text(model().children[0], "child_id"), "k1");
    EXPECT_EQ(json_text(model().children[0], "gender"), "female");
}

TEST_F(TeacherSignInTest, TheRosterIsReadOncePerTeacherSchoolAndClass) {
    auto counting = std::make_shared<CountingRosterSource>();
    window_->set_roster_source(counting);
    sign_in_ann();
    EXPECT_EQ(counting->child_reads["s1|c1"], 1) << "the sign-in read the roster of Acorns";
    ASSERT_TRUE(window_->navigate_roster_child(+1));
    EXPECT_EQ(model().get_child_name(window_->current_child()), "Ben");
    EXPECT_FALSE(window_->navigate_roster_child(+1));
    EXPECT_EQ(window_->_roster_nav_position(), std::make_pair(1, 2));
    window_->editor()->refresh_children_list();
    EXPECT_EQ(counting->child_reads["s1|c1"], 1) << "no second read for the same class";

    // Another class stored through the editor: its roster is read once.
    mb::queue_answer(QMessageBox::Yes);
    window_->editor()->class_input->setCurrentIndex(1);
    EXPECT_EQ(editor::common_text(model(), "class_id"), "c2");
    EXPECT_EQ(counting->child_reads["s1|c2"], 1);
    EXPECT_EQ(model().get_child_name(window_->current_child()), "Zoe");
    EXPECT_FALSE(window_->navigate_roster_child(+1));
    EXPECT_EQ(window_->_roster_nav_position(), std::make_pair(0, 1));
    EXPECT_EQ(counting->child_reads["s1|c2"], 1);

    // Another teacher is another key: Bo's sign-in reads Acorns again, for Bo.
    const int acorns_reads = counting->child_reads["s1|c1"];
    LoginDialogAnswerer answer([](TeacherLoginDialog& d) { type_login(d, BO_EMAIL, BO_PASSWORD); });
    window_->show_teacher_login_dialog(false);
    ASSERT_EQ(uid(), "u-bo");
    EXPECT_EQ(editor::common_text(model(), "class_id"), "c1") << "Bo may only use Acorns";
    EXPECT_EQ(counting->child_reads["s1|c1"], acorns_reads + 1);
}

}  // namespace
}  // namespace wh
