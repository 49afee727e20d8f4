// The main window's local versions: Save, Open (the version list, the operator check, the
// configuration conflict, refused versions), New, the Word export's confirmations and result
// box, and saving on every way the application ends. Commands are reached through the window's
// named actions and buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/open_version_dialog.h"
#include "gui/main_window/report_workspace.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/main_window/version_checks.h"
#include "gui/report_editor_panel.h"
#include "gui/report_workspace_controller.h"
#include "panel_test_support.h"
#include "support/offscreen_app.h"
#include "support/ui_driver.h"
#include "utils/resource_path.h"

using namespace wh;

namespace {

// A recorder without a microphone: a take runs from start to stop.
class QuietRecorder : public WizardRecorder {
  public:
    // Read by tests as well: it still being set after a refused New shows that the take was not
    // stopped.
    std::atomic_bool recording{false};
    std::vector<bool> cleanups;  // terminate_backend of each cleanup
    // Succeeds without touching any device, so a voice step can become busy on a machine that has
    // no audio input.
    bool start_recording() override {
        recording = true;
        return true;
    }
    // The exchange reads and clears the flag in one step. The first stop after a start yields a
    // value holding an empty string, and a further stop yields nullopt.
    std::optional<QString> stop_recording() override {
        if (!recording.exchange(false)) return std::nullopt;
        return QString();
    }
    bool get_is_recording() const override { return recording; }
    // Ends a running take without handing out a result. The recorded flag lets a test tell New,
    // which passes false, from closing the window, which passes true.
    void cleanup(bool terminate_backend) override {
        recording = false;
        cleanups.push_back(terminate_backend);
    }
};

// Records the URLs the window asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // Called by name through QDesktopServices::setUrlHandler, so it must remain a slot called
    // "open" that takes one QUrl. The URL is noted and no other program is started.
    void open(const QUrl& url) { urls << url; }
};

// Runs a real main window on a temporary data folder with recorded message boxes and a recorder
// that needs no device. Tests trigger the window's own actions and then compare the model, the
// files on disk and the boxes that were shown.
class VersionLifecycleTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    // Shared with the wizard panels through the factory. New builds a second panel, and because
    // that one gets the same recorder, the cleanups of old and new panels collect in one place.
    std::shared_ptr<QuietRecorder> recorder = std::make_shared<QuietRecorder>();
    std::unique_ptr<MainWindow> window;

    // The content configuration and the recorder factory come first, so the window finds both when
    // it builds its panels.
    void SetUp() override {
        test::seed_content_config(data);
        // The factory is static and not tied to this fixture. Capturing a shared pointer, and not
        // the fixture itself, lets it keep the recorder alive on its own.
        auto rec = recorder;
        GuidedWizardPanel::set_recorder_factory([rec] { return rec; });
        window = std::make_unique<MainWindow>();
    }
    // The window goes while the data folder, the box test mode and the factory are still in place,
    // so whatever its destruction does stays inside the test. The factory is cleared last, so that
    // the next test starts without this recorder.
    void TearDown() override {
        window.reset();
        GuidedWizardPanel::set_recorder_factory({});
    }

    QString tmp_json() const { return data.file("data/tmp.json"); }
    static QString today() { return QDate::currentDate().toString("yyyy-MM-dd"); }

    // A permanent version written by a separate model, as another session would have left it.
    QString write_version(const QString& class_name, const QString& uid,
                          const std::function<void(Json&)>& edit = {}) {
        // A model of its own keeps the window's open report out of it. An empty uid skips the
        // operator context, which gives a version without an operator.
        ReportModel other;
        other.set_field("common.class_name", class_name, "user", true);
        other.add_child("Ann");
        if (!uid.isEmpty()) other.set_operator_context(uid, "teacher");
        const std::optional<QString> path = other.save_version("saved.by.test", "", true);
        EXPECT_TRUE(path);
        // A failed save returns an empty string after the failed EXPECT. Without an edit the file
        // is left exactly as the model wrote it.
        if (!path || !edit) return path.value_or(QString());
        // The edit is made in the saved file and not in the model, so a test can produce contents
        // that a model would refuse or would not write itself, such as an illegal value or a
        // missing snapshot.
        Json file = read_json_file(*path).value.value();
        edit(file);
        write_json_file_atomic(*path, file);
        return *path;
    }
    // The whole report as one value; comparing it before and after an action catches a change in
    // places the test does not name.
    Json report_state() { return window->model().to_dict(); }
    // File › Open with the only version of today, confirmed with Yes; the boxes shown after the
    // confirmation.
    std::vector<message_box::Shown> open_todays_version_from_menu() {
        // The action opens a modal dialog and does not return until that is closed, so the dialog
        // has to be worked from a timer running inside its event loop. This flag keeps the later
        // ticks, 20 ms apart, from clicking a second time.
        bool drove = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<OpenVersionDialog*>(QApplication::activeModalWidget());
            if (!dialog || drove) return;
            drove = true;
            EXPECT_EQ(dialog->version_list->count(), 1);
            dialog->version_list->setCurrentRow(0);
            // Queued before the click, because the confirmation is asked while the OK button is
            // being handled.
            message_box::queue_answer(QMessageBox::Yes);
            // If the button cannot be clicked the dialog is rejected, since otherwise its event
            // loop, and with it this function, would go on waiting.
            if (!test::click_button(dialog, "open_version_ok_btn")) dialog->reject();
        });
        poll.start();
        // A last resort after ten seconds: it closes whatever modal widget is still up so that the
        // test run does not hang. It captures nothing and may therefore fire after this function
        // has returned.
        QTimer::singleShot(10000, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        EXPECT_TRUE(test::trigger_action(window.get(), "open_action"));
        poll.stop();
        EXPECT_TRUE(drove) << "the version list was shown";
        std::vector<message_box::Shown> shown = message_box::take_shown();
        // The confirmation is checked and taken off here, so callers count only the boxes that
        // opening the version itself brought up. If it is missing, the test fails and the boxes
        // are returned as they came.
        if (shown.empty() || shown.front().title != "Confirm Open") {
            ADD_FAILURE() << "the opening was not confirmed";
            return shown;
        }
        shown.erase(shown.begin());
        return shown;
    }
    // Drains the recorded boxes, so a later take_shown() starts empty; a test that needs the texts
    // as well has to take the boxes itself.
    QStringList titles() {
        QStringList out;
        for (const auto& b : message_box::take_shown()) out << b.title;
        return out;
    }
};

// ---- the version list ----

TEST_F(VersionLifecycleTest, DateWithoutVersionsShowsOneInertItem) {
    // Built directly and not executed, so its members can be checked and its buttons clicked
    // without a nested event loop.
    OpenVersionDialog dialog(window->model(), window.get());
    EXPECT_EQ(dialog.windowTitle(), "Open Previous Version");
    EXPECT_EQ(dialog.date_edit->date(), QDate::currentDate());
    EXPECT_TRUE(dialog.date_edit->calendarPopup());
    ASSERT_EQ(dialog.version_list->count(), 1);
    QListWidgetItem* item = dialog.version_list->item(0);
    EXPECT_EQ(item->text(), "No versions available for selected date");
    EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable);
    EXPECT_FALSE(item->flags() & Qt::ItemIsEnabled);
    // Even as the current row the message item must not pass for a version, so OK neither asks for
    // a confirmation nor accepts the dialog.
    dialog.version_list->setCurrentRow(0);
    dialog.ok_button->click();
    EXPECT_TRUE(message_box::take_shown().empty()) << "no confirmation for the empty item";
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.chosen());
}

TEST_F(VersionLifecycleTest, VersionsOfTheSameMinuteNewestFirstAndOpenedAfterConfirmation) {
    window->sign_in().set_operator_for_tests("u1", "");
    auto& model = window->model();
    // The saved versions carry the same operator as the signed-in account, which is why opening
    // one later brings no read-only warning.
    model.set_operator_context("u1", "teacher");
    model.set_field("common.class_name", "Early", "user", true);
    const QString first = model.save_version("common.class_name", "", true).value();
    // Gives the second save a later time stamp, so that newest first has a definite answer.
    QTest::qWait(5);
    model.set_field("common.class_name", "Late", "user", true);
    const QString second = model.save_version("", "", true).value();
    // File names carry the time to the minute only. The second save of that minute gets "-1" after
    // "Saved" and so does not overwrite the first.
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(second).fileName().endsWith("-Saved-1.json"));

    // Both lie in today's folder; each item shows its file's save time to the second.
    EXPECT_EQ(QFileInfo(first).absolutePath(),
              QFileInfo(data.file("data/" + today())).absoluteFilePath());
    EXPECT_EQ(QFileInfo(second).absolutePath(), QFileInfo(first).absolutePath());
    // Derives the expected text from the file itself: the first 19 characters of a stamp like
    // 2025-01-15T09:30:12.345 with the T replaced give "2025-01-15 09:30:12".
    const auto shown_time = [](const QString& path) {
        const std::string stamp = read_json_file(path).value.value()["timestamp"];
        return QString::fromStdString(stamp).left(19).replace('T', ' ');
    };
    OpenVersionDialog dialog(model, window.get());
    ASSERT_EQ(dialog.version_list->count(), 2);
    const QStringList items = test::list_texts(dialog.version_list);
    EXPECT_EQ(items[0], shown_time(second))
        << "the newer version has neither description nor step id";
    EXPECT_EQ(items[1], shown_time(first) + " - common.class_name");
    // The newest version is preselected, so a plain OK would open that one; the opening below has
    // to pick the other row itself.
    EXPECT_EQ(dialog.version_list->currentRow(), 0);

    // Another date empties the list.
    dialog.date_edit->setDate(QDate::currentDate().addDays(-3));
    EXPECT_EQ(test::list_texts(dialog.version_list),
              QStringList{"No versions available for selected date"});

    // Through the window: open the older version, confirmed with Yes.
    model.set_field("common.class_name", "Unsaved", "user", true);
    // The model holds "Unsaved" at this point, so finding "Early" afterwards proves that the
    // version replaced the edit. The window makes its own dialog, which has to be found as the
    // active modal widget.
    bool drove = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* open = qobject_cast<OpenVersionDialog*>(QApplication::activeModalWidget());
        if (!open || drove) return;
        drove = true;
        // Row 1 is the older version, the one saved with "Early"; its text was taken from the
        // first dialog and is expected again in the confirmation.
        open->version_list->setCurrentRow(1);
        message_box::queue_answer(QMessageBox::Yes);
        test::click_button(open, "open_version_ok_btn");
    });
    poll.start();
    ASSERT_TRUE(test::trigger_action(window.get(), "open_action"));
    poll.stop();
    ASSERT_TRUE(drove);
    const auto shown = message_box::take_shown();
    // A single box means that neither the operator check nor the configuration check had anything
    // to say.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Confirm Open");
    EXPECT_EQ(shown[0].text, "Are you sure you want to open this version?\n\n" + items[1] +
                                 "\n\nUnsaved changes will be lost.");
    EXPECT_EQ(json_text(window->model().common, "class_name"), "Early");
    EXPECT_FALSE(window->history_read_only());
}

TEST_F(VersionLifecycleTest, ConfirmationAnsweredNoKeepsTheDialogOpen) {
    // Gives the list one real version, which is preselected, so the click on OK reaches the
    // question without a choice being made first.
    window->model().save_version("", "", true);
    OpenVersionDialog dialog(window->model(), window.get());
    message_box::queue_answer(QMessageBox::No);
    dialog.ok_button->click();
    EXPECT_EQ(titles(), QStringList{"Confirm Open"});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.chosen());
}

// ---- opening a version ----

TEST_F(VersionLifecycleTest, VersionWithoutOperatorOpensReadOnly) {
    window->sign_in().set_operator_for_tests("u1", "");
    // The empty uid leaves the version without an operator. Such a version may be read, but it
    // cannot be matched to the account that is signed in.
    write_version("Sunflowers", "");
    auto shown = open_todays_version_from_menu();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text,
              "This history version has no operator UID, so it can only be opened "
              "in read-only mode.");
    EXPECT_TRUE(window->history_read_only());
    EXPECT_FALSE(test::button_available(window.get(), "upload_mobile_btn"));
    EXPECT_EQ(json_text(window->model().common, "class_name"), "Sunflowers");
    // Opening moves the window to the first child, here the only one, and the wizard back to its
    // first step.
    EXPECT_EQ(window->current_child(), 0);
    EXPECT_EQ(window->editor()->child_name_combo->currentText(), "Ann");
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label), "Step 1/7: Report Date");

    // Save and Export are refused with the reason; nothing is written.
    const size_t before = window->model().get_all_versions(today()).size();
    // Both commands are tried in a row, and each must answer with the window's current reason.
    EXPECT_TRUE(test::trigger_action(window.get(), "save_action"));
    EXPECT_TRUE(test::click_button(window.get(), "export_word_btn"));
    shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) EXPECT_EQ(box.text, window->history_read_only_reason());
    // An unchanged count and the missing tmp.json show that the refusal comes ahead of the
    // preparation that would write the temp version.
    EXPECT_EQ(window->model().get_all_versions(today()).size(), before);
    EXPECT_FALSE(QFileInfo::exists(tmp_json()));
}

TEST_F(VersionLifecycleTest, VersionOfAnotherTeacherOpensReadOnly) {
    window->sign_in().set_operator_for_tests("u1", "");
    write_version("Daisies", "u2");
    // at() fails the test with an exception if no box was shown, where front() would read from an
    // empty list.
    EXPECT_EQ(open_todays_version_from_menu().at(0).text,
              "The operator UID in this history version does not match the current signed-in "
              "account, and it has been switched to read-only.");
    EXPECT_TRUE(window->history_read_only());
    // The teacher's own version ends the read-only state.
    ASSERT_TRUE(window->_restore_version_from_file(write_version("Mine", "u1")));
    // The version's uid equals the signed-in one, so no box appears. Being read-only belongs to
    // the version that is open and is decided again at each of these restores.
    EXPECT_TRUE(message_box::take_shown().empty());
    EXPECT_FALSE(window->history_read_only());
    EXPECT_TRUE(window->upload_mobile_button()->isEnabled());
}

TEST_F(VersionLifecycleTest, ConfigurationConflictOnlyForADifferentStoredHash) {
    window->sign_in().set_operator_for_tests("u1", "");
    const std::optional<QString> current = current_content_config_hash();
    ASSERT_TRUE(current);
    // The same length as the invented hash in the last case below, so that case differs from the
    // real one in its content and not in its form.
    EXPECT_EQ(current->size(), 32);

    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool box;
    };
    // A conflict needs a stored hash that is present and different. The untouched file holds the
    // hash that the save put there, and a missing or empty config_hashes gives nothing to compare,
    // so the first three cases open without a question.
    const std::vector<Case> cases = {
        {"equal hash", {}, false},
        {"no config_hashes", [](Json& f) { f.erase("config_hashes"); }, false},
        {"empty config_hashes", [](Json& f) { f["config_hashes"] = Json::object(); }, false},
        {"other hash",
         [](Json& f) { f["config_hashes"]["config_content.json"] = std::string(32, 'a'); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name doubles as the class name, so the check at the end of the loop shows
        // that this very version arrived in the window.
        const QString path = write_version(c.name, "u1", c.edit);
        if (c.box) {
            // Cancel: the report stays as it was.
            const Json before = report_state();
            // Answers to boxes with their own buttons are positions in the button list: 0 is Open
            // and 1 is Cancel.
            message_box::queue_answer(1);
            EXPECT_FALSE(window->_restore_version_from_file(path));
            const auto shown = message_box::take_shown();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Configuration Conflict");
            EXPECT_EQ(shown[0].buttons, (QStringList{"Open", "Cancel"}));
            // The question comes before the restore touches the model, so cancelling has nothing
            // to undo.
            EXPECT_EQ(report_state(), before);
            // Open goes on.
            message_box::queue_answer(0);
            EXPECT_TRUE(window->_restore_version_from_file(path));
            EXPECT_EQ(titles(), QStringList{"Configuration Conflict"});
            // Without the prompt (a restore that is not by hand) there is no box.
            EXPECT_TRUE(window->_restore_version_from_file(path, true, true));
            EXPECT_TRUE(message_box::take_shown().empty());
        } else {
            EXPECT_TRUE(window->_restore_version_from_file(path));
            EXPECT_TRUE(message_box::take_shown().empty());
        }
        EXPECT_EQ(json_text(window->model().common, "class_name"), c.name);
    }
}

TEST_F(VersionLifecycleTest, RefusedVersionsLeaveTheReportUntouched) {
    window->sign_in().set_operator_for_tests("u1", "");
    window->model().set_field("common.class_name", "Open report", "user", true);
    // Puts the window into a read-only state with a reason of its own. A refused version that
    // cleared or replaced this state would be noticed by the checks below.
    window->_set_history_read_only("Earlier reason.");
    message_box::take_shown();
    const Json before = report_state();

    // An illegal daily-care value: the model refuses the whole snapshot.
    const QString illegal = write_version("Bad", "u1", [](Json& f) {
        // Written straight into the file. The child has valid data apart from this one value,
        // which shows that one bad field is enough to turn the whole version down.
        f["snapshot"]["children"][0]["care_lunch_amount"] = "a mountain";
    });
    EXPECT_FALSE(window->_restore_version_from_file(illegal));
    auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    // The file could be read but its contents were not accepted, which is reported differently
    // from the unreadable files further down.
    EXPECT_EQ(shown[0].text, "Open failed");
    EXPECT_EQ(report_state(), before);
    EXPECT_TRUE(window->history_read_only()) << "the read-only state is unchanged";
    EXPECT_EQ(window->history_read_only_reason(), "Earlier reason.");
    // Silently when no message is wanted.
    EXPECT_FALSE(window->_restore_version_from_file(illegal, false));
    EXPECT_TRUE(message_box::take_shown().empty());

    // Unreadable, without snapshot, missing.
    const QString garbage = data.file("data/garbage.json");
    test::write_text_file(garbage, "{not json");
    const QString no_snapshot = write_version("x", "u1", [](Json& f) { f.erase("snapshot"); });
    // Three ways to have no usable snapshot: the text is not JSON, the key is missing, or the file
    // does not exist. They share one message and leave the report as it was.
    for (const QString& path : {garbage, no_snapshot, data.file("data/missing.json")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(window->_restore_version_from_file(path));
        shown = message_box::take_shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Failed to read version file");
        EXPECT_EQ(report_state(), before);
    }
    // An empty path is refused without a box, unlike the path of a missing file.
    EXPECT_FALSE(window->_restore_version_from_file(QString()));
    EXPECT_TRUE(message_box::take_shown().empty());
}

// ---- Save ----

TEST_F(VersionLifecycleTest, SaveWritesTempAndPermanentVersionWithEveryField) {
    auto& model = window->model();
    model.add_child("Ann");
    // The child was added to the model directly, so the window is told to select it; the editor
    // needs a selected child to have a field for its notes.
    window->on_child_selection_changed(0);
    {
        // Typed in the editor but not yet stored: the preparation stores it.
        auto* notes = qobject_cast<QTextEdit*>(window->editor()->field_widget("child.other_notes"));
        ASSERT_TRUE(notes);
        // Blocking the signals keeps the model from hearing about the text, so it can reach the
        // saved file only if Save collects it from the widget. The block ends with this scope,
        // before Save runs.
        const QSignalBlocker blocker(notes);
        notes->setPlainText("Slept well");
    }
    // Two fields, one common and one of the child, are taken out completely. Save has to put them
    // back as empty strings, so that a stored version has the full set of fields, and must not
    // count that as an edit by the user.
    model.common.erase("lunch_snack");
    model.children[0].erase("learning_highlights");
    ASSERT_TRUE(test::trigger_action(window.get(), "save_action"));

    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Success");
    // One new file in today's folder, named after the save's date and minute.
    const QStringList files = QDir(data.file("data/" + today())).entryList(QDir::Files);
    // One file in the dated folder although Save writes two versions: the temp version lives one
    // level up as data/tmp.json.
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    const QString name = files[0];
    EXPECT_TRUE(
        QRegularExpression("^Version-" + today() + "-\\d{4}-Saved\\.json$").match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(shown[0].text, "Version saved successfully: " + name);

    const Json snapshot = model.get_version(data.file("data/" + today() + "/" + name))->snapshot;
    EXPECT_EQ(snapshot["common"]["lunch_snack"], "");
    EXPECT_EQ(snapshot["children"][0]["learning_highlights"], "");
    EXPECT_EQ(snapshot["children"][0]["other_notes"], "Slept well");
    EXPECT_FALSE(snapshot["field_dirty"].contains("common.lunch_snack"))
        << "initialised fields are not marked";
    ASSERT_TRUE(model.get_latest_temp_version());
    // The temp and the permanent version come from the same prepared state, so their common parts
    // must be equal.
    EXPECT_EQ(model.get_latest_temp_version()->snapshot["common"], snapshot["common"]);
}

TEST_F(VersionLifecycleTest, SaveFailureShowsTheWarning) {
    // The data folder cannot be created: a file stands in its place.
    ASSERT_TRUE(test::write_text_file(data.file("data"), "in the way"));
    ASSERT_TRUE(test::trigger_action(window.get(), "save_action"));
    const auto shown = message_box::take_shown();
    // The warning takes the place of the success message; a second box would mean that both had
    // been shown.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Version save failed. Please check logs for details.");
}

// ---- New ----

TEST_F(VersionLifecycleTest, NewWhileRecordingChangesNothing) {
    // A take runs on a voice step, then another teacher's version is opened read-only.
    window->on_field_focused("common.classroom_highlights");
    // Starts a take through the wizard, on a step that accepts voice, so that the window has a
    // reason to refuse New.
    window->wizard()->toggle_recording();
    ASSERT_TRUE(window->wizard()->is_busy());
    // This version has no operator UID, and that is what puts the window into read-only mode. The
    // warning it raises is drained on the next line to keep the count below exact.
    window->_restore_version_from_file(write_version("History", ""));
    message_box::take_shown();
    ASSERT_TRUE(window->history_read_only());
    // New replaces the model and the panels, so unchanged addresses show that it stopped before
    // doing so.
    ReportModel* model = &window->model();
    GuidedWizardPanel* wizard = window->wizard();
    ASSERT_TRUE(test::trigger_action(window.get(), "new_action"));
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    // The busy notice comes in place of the usual question: nothing is queued here, and it is the
    // single box shown.
    EXPECT_EQ(shown[0].title, "Busy");
    EXPECT_EQ(shown[0].text,
              "Recording / recognizing / refining is in progress.\n\nPlease wait "
              "for it to finish (or stop recording) before creating a new report.");
    EXPECT_EQ(&window->model(), model);
    EXPECT_EQ(window->wizard(), wizard);
    EXPECT_TRUE(window->history_read_only());
    EXPECT_EQ(json_text(model->common, "class_name"), "History");
    // A cleanup would clear this flag and leave an entry in the list, so the two checks together
    // show that the recorder was not touched.
    EXPECT_TRUE(recorder->recording) << "the take goes on";
    EXPECT_TRUE(recorder->cleanups.empty());
}

TEST_F(VersionLifecycleTest, NewAnsweredNoKeepsReadOnly) {
    window->_restore_version_from_file(write_version("History", ""));
    message_box::take_shown();
    // Boxes with standard buttons are answered with the button value, unlike those with their own
    // buttons, which take a position.
    message_box::queue_answer(QMessageBox::No);
    ASSERT_TRUE(test::trigger_action(window.get(), "new_action"));
    EXPECT_EQ(titles(), QStringList{"New Report"});
    EXPECT_TRUE(window->history_read_only());
    EXPECT_EQ(json_text(window->model().common, "class_name"), "History");
    // Closing the question counts as No too (its default).
    ASSERT_TRUE(test::trigger_action(window.get(), "new_action"));
    EXPECT_TRUE(window->history_read_only());
}

TEST_F(VersionLifecycleTest, NewReplacesModelAndPanelsAndRewritesTheTempVersion) {
    window->sign_in().set_operator_for_tests("u1", "teacher");
    window->_restore_version_from_file(write_version("History", ""));
    window->on_field_focused("children[0].other_notes");
    // Leaves text in the old panel; the new panel must not show it.
    window->wizard()->transcript_text->setPlainText("left over");
    // Leftovers of different kinds: two temp files that New has to clear away and a log in the
    // same folder that it must keep.
    test::write_text_file(data.file("data/stale.tmp"), "x");
    test::write_text_file(data.file("data/tmp.json.tmp"), "{\"snapshot\": ");  // a killed save
    test::write_text_file(data.file("data/app.log"), "log");
    message_box::take_shown();
    window->show();
    // A QPointer becomes null when its object is destroyed, so the test can hold the old panels
    // and later see that they are gone.
    QPointer<GuidedWizardPanel> old_wizard = window->wizard();
    QPointer<ReportEditorPanel> old_editor = window->editor();

    message_box::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(test::trigger_action(window.get(), "new_action"));
    // The shared recorder has one entry after the swap, that of the old panel. It is false because
    // the new panel goes on using the audio backend.
    EXPECT_EQ(recorder->cleanups, std::vector<bool>{false}) << "the audio backend stays up";
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "New Report");
    EXPECT_EQ(shown[0].text,
              "Are you sure you want to create a new report? Current unsaved "
              "changes will be lost.");
    EXPECT_EQ(shown[1].title, "Success");
    EXPECT_EQ(shown[1].text, "New report created");

    EXPECT_FALSE(window->history_read_only());
    EXPECT_TRUE(window->upload_mobile_button()->isEnabled());
    EXPECT_EQ(window->model().get_child_count(), 0);
    // The report is new, but the teacher is still signed in, so the fresh model must be given the
    // operator again; otherwise its versions would carry no owner.
    EXPECT_EQ(window->model().operator_uid, "u1");
    EXPECT_EQ(window->current_child(), -1);
    EXPECT_NE(window->wizard(), old_wizard.data());
    EXPECT_NE(window->editor(), old_editor.data());
    // The new panels take the places of the old ones, wizard left and editor right. A count of two
    // shows that the old panels have left the row.
    EXPECT_EQ(window->panel_row()->indexOf(window->wizard()), 0);
    EXPECT_EQ(window->panel_row()->indexOf(window->editor()), 1);
    EXPECT_EQ(window->panel_row()->count(), 2);
    EXPECT_TRUE(window->wizard()->isVisible());
    EXPECT_TRUE(window->editor()->isVisible());
    // If repainting is held back during the swap it has to be switched on again, or the window
    // would stay frozen on its old picture.
    EXPECT_TRUE(window->updatesEnabled());
    EXPECT_TRUE(window->centralWidget()->updatesEnabled());
    EXPECT_FALSE(window->wizard()->history_read_only());
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label), "Step 1/7: Report Date");
    EXPECT_FALSE(window->wizard()->transcript_text->toPlainText().contains("left over"));
    // Deferred deletes normally wait for the event loop, which this test does not return to.
    // Sending them by hand lets the old panels be destroyed before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_wizard.isNull());
    EXPECT_TRUE(old_editor.isNull());

    // tmp.json holds the empty report; stale temp files are gone, the log stays.
    const std::optional<VersionRecord> temp = window->model().get_latest_temp_version();
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->snapshot["children"], Json::array());
    EXPECT_EQ(json_text(temp->snapshot["common"], "class_name"), "");
    // The temp version carries the operator too, so it can be matched to the account when it is
    // read back.
    EXPECT_EQ(temp->operator_uid, "u1");
    EXPECT_FALSE(QFileInfo::exists(data.file("data/stale.tmp")));
    EXPECT_FALSE(QFileInfo::exists(data.file("data/tmp.json.tmp")));
    EXPECT_EQ(read_json_file(tmp_json()).value.value()["snapshot"], temp->snapshot);
    EXPECT_TRUE(QFileInfo::exists(data.file("data/app.log")));

    // The new panels are wired: a confirmed step reaches the new model and editor.
    emit window->wizard()->step_confirmed("common.lunch_snack", "Soup");
    // The signal is emitted by the new wizard panel. The value arrives in the model only if the
    // window connected its panels again after the swap.
    EXPECT_EQ(json_text(window->model().common, "lunch_snack"), "Soup");
}

// ---- Export to Word ----

TEST_F(VersionLifecycleTest, ExportAsksThreeTimesAndNoStops) {
    const QString reports = data.file("reports");
    // Moves the No one question further in each round. For no_at = 2 the answers are Yes, Yes, No
    // and three boxes are expected; for 0 the first question already ends the export.
    for (int no_at = 0; no_at < 3; ++no_at) {
        SCOPED_TRACE(no_at);
        for (int i = 0; i < no_at; ++i) message_box::queue_answer(QMessageBox::Yes);
        message_box::queue_answer(QMessageBox::No);
        ASSERT_TRUE(test::click_button(window.get(), "export_word_btn"));
        const auto shown = message_box::take_shown();
        ASSERT_EQ(shown.size(), static_cast<size_t>(no_at + 1));
        const QStringList expected = {"Class name is not filled. Do you still want to export?",
                                      "Teacher name is not filled. Do you still want to export?",
                                      "No children added. Do you still want to export?"};
        for (int i = 0; i <= no_at; ++i) {
            EXPECT_EQ(shown[i].title, "Confirm");
            EXPECT_EQ(shown[i].text, expected[i]);
        }
        // The questions come before any writing, so a No leaves neither a reports folder nor a
        // version behind.
        EXPECT_FALSE(QFileInfo::exists(reports));
        EXPECT_TRUE(window->model().get_all_versions(today()).empty());
    }

    // Yes to all three: the document, an "Exported" version and the result box.
    UrlRecorder recorder;
    // Sends file URLs to the recorder so that no file manager opens. The handler has to be unset
    // before this local object goes out of scope, since Qt would otherwise keep calling it.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    for (int i = 0; i < 3; ++i) message_box::queue_answer(QMessageBox::Yes);
    // Answers are used in the order they were queued: three times Yes for the questions, then
    // position 0 for the result box.
    message_box::queue_answer(0);  // Open folder
    ASSERT_TRUE(test::trigger_action(window.get(), "export_word_action"));
    QDesktopServices::unsetUrlHandler("file");
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].title, "Export successful");
    EXPECT_EQ(shown[3].buttons, (QStringList{"Open folder", "Preview in Word", "Close"}));
    const QStringList versions = QDir(data.file("data/" + today())).entryList(QDir::Files);
    // A finished export stores one permanent version, marked by its name as exported, next to
    // those made with Save.
    ASSERT_EQ(versions.size(), 1) << versions.join(", ").toStdString();
    EXPECT_TRUE(versions[0].endsWith("-Exported.json")) << versions[0].toStdString();
    ASSERT_EQ(recorder.urls.size(), 1);
    const QString folder = recorder.urls[0].toLocalFile();
    // The URL must point at a folder below the reports folder, and the next check finds the
    // document in it.
    EXPECT_TRUE(QDir(folder).absolutePath().startsWith(QDir(reports).absolutePath()));
    EXPECT_FALSE(QDir(folder).entryList({"*.docx"}).isEmpty());
}

TEST_F(VersionLifecycleTest, ExportWithEverythingFilledPreviewsTheFile) {
    auto& model = window->model();
    model.set_field("common.class_name", "Sunflowers", "user", true);
    model.set_field("common.teacher_name", "Ms. Lee", "user", true);
    model.add_child("Ann");
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // Position 1 in the result box. It opens the document itself, where position 0 opens its
    // folder.
    message_box::queue_answer(1);  // Preview in Word
    ASSERT_TRUE(test::click_button(window.get(), "export_word_btn"));
    QDesktopServices::unsetUrlHandler("file");
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u) << "no confirmation when everything is filled";
    ASSERT_EQ(recorder.urls.size(), 1);
    const QString file = recorder.urls[0].toLocalFile();
    EXPECT_TRUE(file.endsWith(".docx"));
    EXPECT_TRUE(QFileInfo(file).isFile());
}

TEST_F(VersionLifecycleTest, ExportFailureShowsTheMessageAndAddsNoVersion) {
    auto& model = window->model();
    // Class name, teacher name and a child are what the three questions ask about. With them
    // filled in, the export runs straight to the failure and its box is the single one shown.
    model.set_field("common.class_name", "Sunflowers", "user", true);
    model.set_field("common.teacher_name", "Ms. Lee", "user", true);
    model.add_child("Ann");
    // The reports folder cannot be made: a file stands in its place.
    ASSERT_TRUE(test::write_text_file(data.file("reports"), "in the way"));
    ASSERT_TRUE(test::trigger_action(window.get(), "export_word_action"));
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_FALSE(shown[0].text.isEmpty());
    // The permanent version is recorded after the document has been written, so a failed export
    // adds none. The temp version belongs to the preparation and is there already.
    EXPECT_TRUE(model.get_all_versions(today()).empty());
    EXPECT_TRUE(QFileInfo::exists(tmp_json())) << "the preparation still wrote the temp version";
}

// ---- ending ----

// Counts the window's requests to its report workspace.
class CountingWorkspace : public ReportWorkspace {
  public:
    // Counts the call and writes nothing, so a save that went round the workspace would show up as
    // a file on disk.
    void save_local() override { ++saves; }
    void queue_backup() override { ++backups; }
    bool loading() const override { return false; }
    void set_loading(bool) override {}
    // Switched by the test while the window holds the same object, to put the window into and out
    // of a running publication.
    bool publishing() const override { return publishing_now; }
    void signed_in(const std::shared_ptr<TeacherSession>&) override {}
    void signed_out() override {}
    int saves = 0;
    int backups = 0;
    bool publishing_now = false;
};

TEST_F(VersionLifecycleTest, CloseSavesOnceThroughTheWorkspaceAndTheExitHookThenDoesNothing) {
    auto counting = std::make_shared<CountingWorkspace>();
    window->set_workspace(counting);
    window->model().set_field("common.class_name", "Typed before closing", "user", true);
    window->show();
    // A close request while publishing leaves the window open and saves nothing.
    counting->publishing_now = true;
    // While publishing, the close request is turned down as a whole: the window stays visible and
    // is not marked as closing, so the later request can still run in full.
    window->close();
    EXPECT_FALSE(window->is_closing());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(counting->saves, 0);
    counting->publishing_now = false;

    window->close();
    EXPECT_TRUE(window->is_closing());
    EXPECT_TRUE(window->wizard()->is_disposed());
    // Checked before front() is used, which would be undefined on an empty list.
    ASSERT_FALSE(recorder->cleanups.empty());
    EXPECT_TRUE(recorder->cleanups.front()) << "closing ends the audio backend";
    EXPECT_TRUE(window->controller()->closed()) << "the window's controller was closed";
    // Closing asks the workspace for one save and one backup. The two counters are separate, so
    // leaving out either request is noticed.
    EXPECT_EQ(counting->saves, 1);
    EXPECT_EQ(counting->backups, 1);
    // The exit save is the workspace's: no temp version is written.
    EXPECT_FALSE(QFileInfo::exists(tmp_json()));

    // Calls the exit hooks by hand as a normal end of the program could after the window has
    // closed. They must recognise that the save is done; a second one would raise the counter to
    // 2.
    window->_auto_save_on_exit();
    window->_force_save_on_exit();
    EXPECT_EQ(counting->saves, 1) << "saved once only";
}

// SIGTERM and SIGINT to the real application: the save runs on the GUI thread and the process
// ends with code 0.
TEST(VersionLifecycleProcessTest, SignalsSaveAndExitWithZero) {
    // The test starts the real program as a child process, so a missing binary is reported here
    // and not as a puzzling timeout later.
    ASSERT_TRUE(QFileInfo(test::OffscreenApp::program()).isExecutable());
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        // Each signal gets its own data folder and process, so files left by the first run cannot
        // decide the second.
        test::TempDataDir data;
        test::seed_content_config(data);
        test::OffscreenApp app;
        ASSERT_TRUE(app.start(data.path()));
        // Held by reference, so the checks after the signal also see the lines logged since then.
        const QByteArray& log = app.log();
        ASSERT_TRUE(app.wait_for_log("Main window shown.")) << log.toStdString();
        // Gives the work after start-up a moment to settle. tmp.json being absent now shows that
        // the start itself does not write it.
        QTest::qWait(300);
        EXPECT_FALSE(QFileInfo::exists(data.file("data/tmp.json")));
        ASSERT_TRUE(app.signal_and_wait(signal_number));
        // A process killed by the signal would end as a crash, and its exit code would then mean
        // nothing, so the kind of exit is checked ahead of the code.
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(app.process().exitCode(), 0) << log.toStdString();
        // On Linux the expected lines are "Received signal 15" for SIGTERM and "Received signal 2"
        // for SIGINT, which shows that the program's own handling ran.
        EXPECT_TRUE(
            log.contains(QByteArray("Received signal ") + QByteArray::number(signal_number)))
            << log.toStdString();

        // The save went through the report workspace's close, not the temp version.
        EXPECT_TRUE(log.contains("Report workspace closed: last local save and backup requested."))
            << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(data.file("data/tmp.json")));
    }
}

}  // namespace

#include "version_lifecycle_test.moc"
