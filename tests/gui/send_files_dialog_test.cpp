// The Send Files dialog offscreen: layout, the day's file list, the recipient list questions
// and checks (answered through the message-box facade), and a real send to a loopback SMTP
// server.
#include "gui/send_files_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "export/email_sender.h"
#include "gui/message_box.h"
#include "support/smtp_test_server.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

namespace mb = wh::message_box;
using wh::Json;
using wh::SendFilesDialog;

namespace {

// The configuration file and the loopback server are both given this address and the password
// below, so a login succeeds when the two sides agree. The refused login is made by writing
// another password into the configuration alone.
const QString kSender = QStringLiteral("teacher@school.test");
const QString kPassword = QStringLiteral("app-pass 1234");

// Keeps each test off the real data folder, the screen and the network. A test writes the sender
// configuration, builds the dialog on it, clicks its buttons and then drains the recorded message
// boxes with take_shown(). Answers have to be queued before the click, because the boxes are asked
// while click() runs.
class SendFilesDialogTest : public ::testing::Test {
  protected:
    // Runs before a test body can encrypt a password or build a dialog, so both find the key in
    // place. The cache reset keeps a configuration read by an earlier test from standing in for
    // this test's file.
    void SetUp() override {
        qputenv("WRENHOLLOW_SECRET_KEY", "test-secret-of-the-school");
        wh::reset_sender_config_cache_for_tests();
        mb::reset();
        mb::set_test_mode(true);
    }
    // The CA bundle variable is set by the sending test alone, but it is cleared here so that it
    // also goes when that test leaves early through a failed ASSERT.
    void TearDown() override {
        mb::reset();
        mb::set_test_mode(false);
        qunsetenv("WRENHOLLOW_SECRET_KEY");
        qunsetenv("WRENHOLLOW_CA_BUNDLE");
        wh::reset_sender_config_cache_for_tests();
    }

    // Writes a complete configuration in the layout the sender code reads. The default port suits
    // tests that never connect; the sending test passes the real one. An empty recipient list is a
    // valid input and leads to the placeholder entry in the combo box.
    void write_sender_config(const QStringList& recipients, int port = 1,
                             const QString& password = kPassword) {
        // Started as an explicit array so that a call without recipients still writes an empty
        // list; a default-made value would be written as null.
        Json list = Json::array();
        for (const QString& r : recipients) list.push_back(r.toStdString());
        const Json config = {{"smtp", {{"server", "127.0.0.1"}, {"port", port}, {"use_tls", true}}},
                             {"sender",
                              {{"email", kSender.toStdString()},
                               {"password_encrypted", wh::encrypt_text(password).toStdString()}}},
                             {"recipient_emails", list}};
        // ASSERT needs a function that returns void, so this helper reports a failed write through
        // the test framework and not through a result.
        ASSERT_TRUE(wh::write_json_file_atomic(config_path(), config));
        // The file has just changed under the cache. Without this reset a second call in the same
        // test could leave the old password or port in use, and the sending test depends on that
        // switch.
        wh::reset_sender_config_cache_for_tests();
    }
    QString config_path() const { return paths_.data.file("configs/config_sender.json"); }

    // The day's export folder, written out: reports/<yyyy-MM-dd> in the user data folder.
    QString day_folder(const QDate& day) const {
        // Pads the numbers itself, so the folder name does not depend on a locale: 5 January 2025
        // gives reports/2025-01-05.
        return paths_.data.file(QStringLiteral("reports/%1-%2-%3")
                                    .arg(day.year(), 4, 10, QLatin1Char('0'))
                                    .arg(day.month(), 2, 10, QLatin1Char('0'))
                                    .arg(day.day(), 2, 10, QLatin1Char('0')));
    }
    // A file in the day's report folder with the given age in minutes.
    QString make_report(const QDate& day, const QString& name, int minutes_old) {
        const QString path = day_folder(day) + '/' + name;
        EXPECT_TRUE(wh::test::write_text_file(path, "content of " + name.toUtf8()));
        // The file time can be set only on an open file. ReadWrite opens it without truncating, so
        // the content written above stays.
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        // An age of 30 minutes becomes -1800 seconds from now. The ages decide the order in which
        // the dialog lists the files.
        f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutes_old),
                      QFileDevice::FileModificationTime);
        return path;
    }

    static QStringList rows(const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    static QStringList entries(const QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }

    // As a member it exists before SetUp and outlives TearDown, so config_path() and day_folder()
    // stay valid for the whole test.
    wh::test::TempPathEnvironment paths_;
};

TEST_F(SendFilesDialogTest, LayoutAndLooks) {
    write_sender_config({});
    SendFilesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Send Files");
    EXPECT_EQ(dialog.minimumSize(), QSize(500, 300));
    EXPECT_TRUE(dialog.isModal());
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->spacing(), 15);
    EXPECT_EQ(layout->contentsMargins(), QMargins(20, 20, 20, 20));

    // The texts are compared as one list, which fixes the order of the labels and also fails if a
    // further label turns up in the dialog.
    QStringList labels;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        labels << l->text();
        EXPECT_TRUE(l->styleSheet().contains("bold"));
        EXPECT_TRUE(l->styleSheet().contains("12px"));
    }
    EXPECT_EQ(labels, (QStringList{"Recipient Email:", "Select Date:", "Select File:"}));

    EXPECT_FALSE(dialog.recipient_combo()->isEditable());
    EXPECT_EQ(dialog.recipient_combo()->minimumHeight(), 35);
    EXPECT_EQ(dialog.recipient_combo()->minimumWidth(), 200);
    // With no recipients configured the combo box is not left empty; it holds a placeholder text
    // that the delete and send actions must not take for an address.
    EXPECT_EQ(entries(dialog.recipient_combo()), QStringList{"No email addresses available"});
    EXPECT_EQ(dialog.add_email_button()->text(), "+");
    EXPECT_EQ(dialog.add_email_button()->toolTip(), "Add New Email");
    EXPECT_EQ(dialog.add_email_button()->maximumWidth(), 30);
    EXPECT_EQ(dialog.delete_email_button()->text(), "-");
    EXPECT_EQ(dialog.delete_email_button()->toolTip(), "Delete Current Email");
    EXPECT_EQ(dialog.date_edit()->date(), QDate::currentDate());
    EXPECT_TRUE(dialog.date_edit()->calendarPopup());
    EXPECT_EQ(dialog.file_list()->minimumHeight(), 200);

    EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
    EXPECT_EQ(dialog.send_button()->text(), "Send");
    EXPECT_TRUE(dialog.send_button()->isDefault());
    for (QPushButton* b : {dialog.cancel_button(), dialog.send_button()})
        EXPECT_EQ(b->minimumSize(), QSize(100, 35));
    // Focus is asked for after the dialog has been shown and its pending events have run, since
    // showing is what hands the focus out.
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.focusWidget(), dialog.send_button());

    // Green Send and the system look of Cancel here; blue and grey on macOS.
    EXPECT_TRUE(dialog.send_button()->styleSheet().contains("#4CAF50"));
    EXPECT_TRUE(dialog.cancel_button()->styleSheet().isEmpty());
    // The platform is an argument, so the looks for macOS and Windows can be checked on whatever
    // system the test runs on. The style sheet checks just above depend on the host instead.
    const auto mac = SendFilesDialog::button_styles(wh::Platform::MacOS);
    for (const char* part : {"#007AFF", "#0056CC", "#004499", "white", "border-radius: 5px"})
        EXPECT_TRUE(mac.send.contains(part)) << part;
    for (const char* part :
         {"#e8e8e8", "#333333", "#d0d0d0", "#d8d8d8", "#c0c0c0", "#c8c8c8", "#b0b0b0", "bold"})
        EXPECT_TRUE(mac.cancel.contains(part)) << part;
    const auto other = SendFilesDialog::button_styles(wh::Platform::Windows);
    for (const char* part : {"#4CAF50", "#45a049", "#3d8b40"})
        EXPECT_TRUE(other.send.contains(part)) << part;
}

TEST_F(SendFilesDialogTest, FileListOfTheDay) {
    write_sender_config({"parent@example.org"});
    const QDate today = QDate::currentDate();
    // The ages run against the order of creation: 30, 20 and 10 minutes must come out as
    // print.PDF, version.JSON, DailyReport.docx, newest first. The capital letters in two of the
    // extensions show that the filter ignores case.
    const QString docx = make_report(today, "DailyReport.docx", 30);
    make_report(today, "version.JSON", 20);
    const QString pdf = make_report(today, "print.PDF", 10);
    // The newest file of the day, yet of a type the dialog does not offer. If it slipped through
    // it would take the first row and the selection.
    make_report(today, "notes.txt", 1);
    // A directory whose name ends like a document; it must stay out of the list because it cannot
    // be attached.
    QDir().mkpath(day_folder(today) + "/folder.docx");

    SendFilesDialog dialog;
    auto* list = dialog.file_list();
    EXPECT_EQ(rows(list), (QStringList{"print.PDF", "version.JSON", "DailyReport.docx"}));
    // The newest file is selected from the start, so Send works without a click in the list.
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), "print.PDF");
    // The row shows the bare file name; the absolute path travels in the item's data, and that is
    // what identifies the file on disk.
    EXPECT_EQ(list->item(0)->data(SendFilesDialog::PathRole).toString(),
              QFileInfo(pdf).absoluteFilePath());
    EXPECT_EQ(list->item(2)->data(SendFilesDialog::PathRole).toString(),
              QFileInfo(docx).absoluteFilePath());

    // A day without an export folder: one row that cannot be selected; Send asks for a file.
    dialog.date_edit()->setDate(today.addDays(-3));
    EXPECT_EQ(rows(list), QStringList{"No files found for selected date"});
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable);
    // Current and selected are different states of a row. The message row is made current here,
    // and Send must still find that no file has been chosen.
    list->setCurrentRow(0);
    dialog.send_button()->click();
    // Taking the boxes also empties the record, so the next count in this test starts from zero.
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Warning);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Please select a file to send.");

    // Another day's folder, named as the export names it.
    ASSERT_TRUE(
        wh::test::write_text_file(paths_.data.file("reports/2025-01-15/DailyReport.docx"), "x"));
    // Changing the date refills the list from disk, which is why the file has to be written before
    // this line.
    dialog.date_edit()->setDate(QDate(2025, 1, 15));
    EXPECT_EQ(rows(list), QStringList{"DailyReport.docx"});
    EXPECT_EQ(
        list->item(0)->data(SendFilesDialog::PathRole).toString(),
        QFileInfo(paths_.data.file("reports/2025-01-15/DailyReport.docx")).absoluteFilePath());

    // Back to today: the file vanished meanwhile.
    dialog.date_edit()->setDate(today);
    // The order matters: the list was refilled and print.PDF preselected while the file was still
    // there. The row therefore outlives the file, and Send has to look at the disk again before it
    // mails anything.
    QFile::remove(pdf);
    dialog.send_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Selected file does not exist.");
}

TEST_F(SendFilesDialogTest, AddingAndDeletingRecipients) {
    write_sender_config({"parent@example.org"});
    SendFilesDialog dialog;
    auto* combo = dialog.recipient_combo();

    // An address without a full stop after its last at sign: refused, the file untouched.
    const QByteArray before = wh::test::read_text_file(config_path());
    // The queued text answers the input box. The warning that follows needs no answer, so one
    // queued entry covers both recorded boxes.
    mb::queue_answer("  grandpa@localhost ");
    dialog.add_email_button()->click();
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "text");
    EXPECT_EQ(shown[0].title, "Add Email");
    EXPECT_EQ(shown[0].text, "Enter email address:");
    EXPECT_EQ(shown[1].title, "Warning");
    EXPECT_EQ(shown[1].text, "Please enter a valid email address.");
    EXPECT_EQ(wh::test::read_text_file(config_path()), before);

    // An empty or blank entry gets the same warning and the dialog stays open; Cancel says
    // nothing.
    dialog.show();
    // An empty answer is not the same as none: a queued empty text stands for pressing OK on an
    // empty field, while an empty queue stands for Cancel.
    for (const char* typed : {"", "   "}) {
        SCOPED_TRACE(typed);
        mb::queue_answer(typed);
        dialog.add_email_button()->click();
        shown = mb::take_shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].icon, mb::Icon::Warning);
        EXPECT_EQ(shown[1].title, "Warning");
        EXPECT_EQ(shown[1].text, "Please enter a valid email address.");
        EXPECT_TRUE(dialog.isVisible());
    }
    dialog.add_email_button()->click();  // nothing queued: the input box is cancelled
    // One box is the input box itself; a second one would mean that cancelling had produced a
    // warning.
    EXPECT_EQ(mb::take_shown().size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(wh::test::read_text_file(config_path()), before);

    struct Step {
        const char* typed;
        mb::Icon icon;
        QString title, text;
    };
    // The steps build on each other. The first is trimmed and added, giving two addresses; the
    // second repeats it exactly and is refused; the third differs in one capital letter and counts
    // as a new address, giving three.
    const std::vector<Step> steps = {
        {" grandma@example.org ", mb::Icon::Information, "Success",
         "Email 'grandma@example.org' has been added."},
        {"grandma@example.org", mb::Icon::Warning, "Warning",
         "Email 'grandma@example.org' already exists or failed to add."},
        {"Grandma@example.org", mb::Icon::Information, "Success",
         "Email 'Grandma@example.org' has been added."},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.typed);
        mb::queue_answer(s.typed);
        dialog.add_email_button()->click();
        shown = mb::take_shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].icon, s.icon);
        EXPECT_EQ(shown[1].title, s.title);
        EXPECT_EQ(shown[1].text, s.text);
    }
    EXPECT_EQ(entries(combo),
              (QStringList{"parent@example.org", "grandma@example.org", "Grandma@example.org"}));
    EXPECT_EQ(combo->currentText(), "Grandma@example.org");  // the new address is selected
    // The file keeps the scrambled password and never gets the plain one.
    const QByteArray written = wh::test::read_text_file(config_path());
    EXPECT_TRUE(written.contains("password_encrypted"));
    EXPECT_FALSE(written.contains(kPassword.toUtf8()));

    // Deleting: No (also the default answer) keeps it; Yes removes it.
    combo->setCurrentIndex(0);
    mb::queue_answer(QMessageBox::No);
    dialog.delete_email_button()->click();
    dialog.delete_email_button()->click();  // nothing queued: the default, No
    shown = mb::take_shown();
    // These two boxes are the two questions. After Yes the count is also two, but there it is one
    // question followed by its result.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Confirm Delete");
    EXPECT_EQ(shown[0].text, "Are you sure you want to delete 'parent@example.org'?");
    EXPECT_EQ(combo->count(), 3);
    mb::queue_answer(QMessageBox::Yes);
    dialog.delete_email_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Success");
    EXPECT_EQ(shown[1].text, "Email 'parent@example.org' has been deleted.");
    EXPECT_EQ(entries(combo), (QStringList{"grandma@example.org", "Grandma@example.org"}));

    // Removed behind the dialog's back: the delete fails.
    ASSERT_TRUE(wh::remove_recipient_email("grandma@example.org"));
    // The combo box still offers the address that has just left the file. The question is
    // therefore asked as usual, and the failure shows up when the removal finds nothing to remove.
    mb::queue_answer(QMessageBox::Yes);
    dialog.delete_email_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Failed to delete email 'grandma@example.org'.");
}

TEST_F(SendFilesDialogTest, PlaceholderRecipient) {
    write_sender_config({});
    // With a sendable file in place, the warning on Send can come from the recipient alone.
    make_report(QDate::currentDate(), "DailyReport.docx", 1);
    SendFilesDialog dialog;
    dialog.delete_email_button()->click();
    dialog.send_button()->click();
    const auto shown = mb::take_shown();
    // One box per click: deleting the placeholder is turned down without a confirmation question.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "No email selected to delete.");
    EXPECT_EQ(shown[1].text, "Please select a recipient email address.");
}

TEST_F(SendFilesDialogTest, SendsTheChosenFile) {
    QTemporaryDir certs_dir;
    QString error;
    const auto certs = wh::test::make_test_certificates(certs_dir.path(), &error);
    ASSERT_TRUE(certs.ok) << error.toStdString();
    // The configuration asks for TLS, and the server's certificate comes from an authority made
    // for this test. The client must be pointed at that authority before the first send or the
    // handshake would fail ahead of the login.
    qputenv("WRENHOLLOW_CA_BUNDLE", certs.ca.toUtf8());
    wh::test::SmtpTestServer server("normal", kSender, kPassword, certs);
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    make_report(QDate::currentDate(), "DailyReport-2025-01-15.docx", 1);

    // A refused login: the authentication message with the server's own text; dialog stays.
    write_sender_config({"parent@example.org"}, server.port(), "wrong");
    // The configuration is written after the server has started because it needs the server's
    // port, and before the dialog is built because the combo box takes its recipients from it.
    SendFilesDialog dialog;
    dialog.show();
    dialog.send_button()->click();
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Critical);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_TRUE(shown[0].text.startsWith(QString::fromUtf8("邮件发送失败: 邮箱认证失败")));
    EXPECT_TRUE(shown[0].text.contains("535 5.7.8 Authentication credentials invalid"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(server.received().empty());

    // The dialog stays open while the password is replaced underneath it. The second click can
    // succeed only if sending takes its settings at that moment and not when the dialog was made.
    write_sender_config({"parent@example.org"}, server.port());
    dialog.send_button()->click();
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Information);
    EXPECT_EQ(shown[0].title, "Info");
    EXPECT_EQ(shown[0].text, QString::fromUtf8("邮件已成功发送到: parent@example.org"));
    EXPECT_TRUE(dialog.isVisible());
    const auto mails = server.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].raw.contains("Subject: [Wrenhollow] DailyReport-2025-01-15.docx\r\n"));
    EXPECT_TRUE(mails[0].raw.contains("filename=\"DailyReport-2025-01-15.docx\""));
    const QByteArray body = QByteArray(
        "Please find attached: DailyReport-2025-01-15.docx\n\nThis file is automatically "
        "generated by Wrenhollow.");
    // The body travels as Base64, which is broken into lines, so only its start is compared. 60
    // characters stand for exactly 45 bytes, here the text up to "DailyReport-2025-01-15.", and
    // stay within the first line.
    EXPECT_TRUE(mails[0].raw.contains(body.toBase64().left(60)));
}

}  // namespace
