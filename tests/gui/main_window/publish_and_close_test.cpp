// The window with its report workspace controller against the devserver's report service:
// Publish Report from the toolbar (success with a new photo, a failure that keeps the edit), a
// close request while publishing, closing through the controller's last save (and over another
// teacher's version opened read-only), edits saved at once, a window without a report service
// address, and the selectors' refills, which never become the teacher's edits (a failed class
// list, File > New after a colleague's read-only version).
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "accounts/teacher_session.h"
#include "gui/gui_main.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/message_box.h"
#include "gui/panel_test_support.h"
#include "gui/report_editor_panel.h"
#include "gui/report_workspace_controller.h"
#include "support/devserver_peer_test.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/report_service_control.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/ui_driver.h"
#include "utils/resource_path.h"
#include "workspace/recovery_store.h"
#include "workspace/report_api.h"

using namespace wh;
using test::eventually;
namespace mb = message_box;

namespace {

// The school database's lists for one class, held in memory. While `unreachable` is set every
// list answers as the school database's lists do when they cannot be read: empty.
class OneClassRoster : public RosterSource {
  public:
    bool unreachable = false;
    Json list_allowed_classes(const TeacherSession* session) override {
        if (!session || unreachable) return Json::array();
        return Json::array({{{"school_id", "s1"}, {"class_id", "c1"}, {"name", "Sunflowers"}}});
    }
    Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                               const QString& class_id) override {
        if (!session || unreachable || school_id != "s1" || class_id != "c1") return Json::array();
        return Json::array({{{"child_id", "k1"}, {"name", "Ann"}, {"gender", "female"}}});
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession* session, const QString&,
                                                  const QString&) override {
        return session && !unreachable ? QStringList{session->display_name} : QStringList{};
    }
};

class PublishAndCloseTest : public test::DevserverPeerTest {
  protected:
    void SetUp() override {
        DevserverPeerTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. This check stops the
        // set-up here, before server_ is dereferenced.
        if (HasFatalFailure()) return;
        test::seed_content_config(data_);
        // The service keys its rosters by school and class joined with a bar, here "s1|c1". The
        // class entry carries the same two ids in its id and schoolId.
        ASSERT_TRUE(test::seed_report_service(
            *server_,
            {{"classes", Json::array({{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflowers"}}})},
             {"rosters",
              {{"s1|c1", Json::array({{{"id", "k1"}, {"name", "Ann"}, {"gender", "girl"}}})}}}}));
    }

    // The window is destroyed while the fixture's members and the server are still there, so
    // nothing it does on the way out meets a missing object.
    void TearDown() override { window_.reset(); }

    // The window as the application makes it, with the devserver as its report service.
    void make_window(bool with_service = true) {
        if (with_service)
            set_env(workspace::REPORT_API_URL_ENV, test::report_api_url(*server_).toUtf8());
        window_ = std::make_unique<MainWindow>();
        roster_ = std::make_shared<OneClassRoster>();
        window_->set_roster_source(roster_);
        window_->show();
    }

    // Signs the teacher in as the sign-in flow does, then waits for today's report.
    void sign_in() {
        const auto session = demo_session("teacher-1");
        ASSERT_FALSE(session->id_token.isEmpty());
        window_->sign_in().set_teacher(session);
        ASSERT_TRUE(eventually([&] { return !controller().loading(); }, 8000));
        ASSERT_TRUE(controller().base().has_value()) << status().toStdString();
        mb::take_shown();
    }

    ReportWorkspaceController& controller() { return *window_->controller(); }
    ReportModel& model() { return window_->model(); }
    QString status() { return controller().status_bar()->label()->text(); }
    static workspace::Scope scope() {
        return {"s1", "c1", QDate::currentDate().toString("yyyy-MM-dd")};
    }
    static std::string scope_key() {
        const workspace::Scope s = scope();
        return (s.school_id + "|" + s.class_id + "|" + s.report_date).toStdString();
    }
    std::optional<Json> local_record() const {
        return workspace::RecoveryStore(get_user_data_path() + "/data").read("teacher-1", scope());
    }
    QString recorded_highlights() const {
        const std::optional<Json> record = local_record();
        return record ? json_text(record->at("snapshot")["common"], "classroom_highlights")
                      : QString();
    }
    // The files directly in data/ (the temporary version and its leftovers) with their bytes.
    using DataFolderFiles = std::map<QString, QByteArray>;
    DataFolderFiles data_folder_files() const {
        DataFolderFiles files;
        const QDir folder(data_.file("data"));
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            files[name] = test::read_text_file(folder.filePath(name));
        return files;
    }
    // An edit in the editor: the model changes, then the window's field flow runs.
    void edit_highlights(const QString& text) {
        model().set_field("common.classroom_highlights", text, "user");
        window_->on_field_edited("common.classroom_highlights", Json(text.toStdString()));
    }

    // A version of this class and date saved by another teacher, opened: it shows read-only.
    void open_colleague_version(const QString& school_id, const QString& class_id,
                                const std::optional<QString>& class_name = std::nullopt,
                                const QString& teacher_name = {}) {
        ReportModel other;
        other.set_field("common.school_id", school_id, "user");
        other.set_field("common.class_id", class_id, "user");
        if (class_name) other.set_field("common.class_name", *class_name, "user");
        if (!teacher_name.isEmpty()) other.set_field("common.teacher_name", teacher_name, "user");
        other.set_field("common.report_date", scope().report_date, "user");
        other.set_field("common.classroom_highlights", "Another teacher's text", "user");
        other.set_operator_context("teacher-9", "teacher");
        const std::optional<QString> version = other.save_version("by.another.teacher", "", true);
        ASSERT_TRUE(version.has_value());
        ASSERT_TRUE(window_->_restore_version_from_file(*version));
        mb::take_shown();
        ASSERT_TRUE(window_->history_read_only());
    }

    test::TempDataDir data_;
    test::MessageBoxTestMode boxes_;
    std::unique_ptr<MainWindow> window_;
    std::shared_ptr<OneClassRoster> roster_;
};

// The marks a snapshot holds for one field: "source|dirty".
QString marks_of(const Json& snapshot, const char* path) {
    const Json dirty = snapshot.value("field_dirty", Json::object());
    return json_text(snapshot.value("field_source", Json::object()), path) + "|" +
           (dirty.value(path, false) ? "dirty" : "clean");
}

}  // namespace

TEST_F(PublishAndCloseTest, WindowHostsTheControllerAndItsStatusBarComesFirst) {
    make_window();
    ASSERT_TRUE(window_->controller());
    EXPECT_EQ(window_->report_workspace(),
              static_cast<ReportWorkspace*>(window_->controller().get()));
    EXPECT_EQ(window_->central_layout()->itemAt(0)->widget(), controller().status_bar());
    EXPECT_EQ(status(), "Sign in to load today's report.");
    // Nothing is asked of the service before a sign-in.
    QTest::qWait(500);
    EXPECT_TRUE(server_->received("GET", "/portal/api/report").empty());
}

TEST_F(PublishAndCloseTest, PublishFromTheToolbarSendsTheTextsAndTheNewPhotos) {
    make_window();
    sign_in();
    Json photos = Json::array();
    for (const char* name : {"moment.jpg", "second.png"}) {
        const QString photo = data_.file(name);
        ASSERT_TRUE(test::write_text_file(photo, "picture bytes"));
        photos.push_back(photo.toStdString());
    }
    model().set_field("common.classroom_moments", photos, "user");
    edit_highlights("Painted the sky");

    // While publishing every command is off and a close request is ignored.
    // The progress dialog counts the photos.
    bool seen_publishing = false, commands_off = true, closed_while_publishing = false;
    QStringList progress_seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!controller().publishing()) return;
        seen_publishing = true;
        if (auto* dialog = window_->findChild<QProgressDialog*>("mobile_upload_progress")) {
            const QString seen =
                QString("%1|%2 of %3|%4|%5")
                    .arg(dialog->windowTitle())
                    .arg(dialog->value())
                    .arg(dialog->maximum())
                    .arg(dialog->labelText())
                    .arg(dialog->isVisible() && dialog->windowModality() == Qt::WindowModal
                             ? "shown, modal"
                             : "not shown modal");
            if (!progress_seen.contains(seen)) progress_seen << seen;
        }
        commands_off = commands_off && !window_->menu_actions().save_action->isEnabled() &&
                       !window_->upload_mobile_button()->isEnabled() &&
                       !window_->editor()->isEnabled();
        window_->close();
        closed_while_publishing = closed_while_publishing || window_->is_closing();
    });
    watcher.start(20);
    ASSERT_TRUE(server_->queue_delay("POST", "/portal/api/report/sync", 600));
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    watcher.stop();

    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Success");
    EXPECT_EQ(shown[0].text, "Published this report to families.");
    EXPECT_TRUE(seen_publishing);
    EXPECT_TRUE(commands_off);
    EXPECT_TRUE(
        progress_seen.contains("Publishing Report|1 of 2|Uploading report media…|shown, modal"))
        << progress_seen.join("\n").toStdString();
    EXPECT_TRUE(progress_seen.first().endsWith("|shown, modal"));
    EXPECT_FALSE(closed_while_publishing);
    EXPECT_TRUE(window_->isVisible()) << "the close request during publishing was ignored";
    EXPECT_FALSE(controller().closed());

    const Json published = test::report_records(*server_)["published"][scope_key()];
    EXPECT_EQ(published["classroomHighlights"], "Painted the sky");
    ASSERT_EQ(published["classroomMomentsMediaIds"].size(), 2u);
    EXPECT_FALSE(published["classroomMomentsMediaIds"][1].get<std::string>().empty());
    // Afterwards the window is usable again, and the button says the report is published.
    EXPECT_TRUE(window_->menu_actions().save_action->isEnabled());
    EXPECT_TRUE(window_->upload_mobile_button()->isEnabled());
    EXPECT_EQ(window_->upload_mobile_button()->text(), "Republish Report");
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty() ||
                !window_->findChild<QProgressDialog*>()->isVisible());
    // The window can be closed once publishing has ended.
    window_->close();
    EXPECT_TRUE(window_->is_closing());
}

TEST_F(PublishAndCloseTest, AFailedPublishShowsTheReasonAndKeepsTheEditLocally) {
    make_window();
    sign_in();
    edit_highlights("Kept after the failure");
    // The service's message carries markup: the box shows it as those characters.
    const QString markup = "Service <b>down</b>.<img src=\"file:///etc/hostname\">";
    ASSERT_TRUE(server_->queue_answer("POST", "/portal/api/report/sync", 500,
                                      {{"error", markup.toStdString()}}));
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Failed to publish report: " + markup);
    EXPECT_EQ(shown[0].text_format, Qt::PlainText);
    // So is the account's name from the school database in the toolbar.
    EXPECT_EQ(window_->teacher_status()->textFormat(), Qt::PlainText);
    EXPECT_EQ(recorded_highlights(), "Kept after the failure");
    EXPECT_TRUE(local_record()->value("dirty", false));
    EXPECT_FALSE(test::report_records(*server_)["published"].contains(scope_key()));
    EXPECT_TRUE(window_->upload_mobile_button()->isEnabled());
}

TEST_F(PublishAndCloseTest, PublishOnAFullDiskPublishesAndSaysTheLocalCopyFailed) {
    make_window();
    sign_in();
    edit_highlights("Published from a full disk");
    {
        // No file on this computer can grow: the temporary version is not written.
        const test::FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    }
    EXPECT_EQ(test::report_records(*server_)["published"][scope_key()]["classroomHighlights"],
              "Published from a full disk");
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Published this report to families.");
    EXPECT_EQ(shown[1].title, "Warning");
    EXPECT_TRUE(shown[1].text.contains("could not save")) << shown[1].text.toStdString();
}

TEST_F(PublishAndCloseTest, PublishWhileSignedOutAsksForASignInAndCancelStops) {
    make_window();
    mb::take_shown();
    // "Teacher Login Required" answered with Cancel.
    mb::queue_answer(QMessageBox::Cancel);
    // The snapshot's capture time is not part of the report.
    auto report_now = [this] {
        auto snapshot = model().create_snapshot();
        snapshot.erase("timestamp");
        return snapshot;
    };
    const auto before = report_now();
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    const auto shown = mb::take_shown();
    // Only the first box is fixed by this test, so more boxes may follow it. The unchanged report
    // and the absence of a sync request show that Cancel really stopped the command.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].title, "Teacher Login Required");
    EXPECT_EQ(report_now(), before);
    EXPECT_TRUE(server_->received("POST", "/portal/api/report/sync").empty());
}

TEST_F(PublishAndCloseTest, EditsAreSavedAtOnceAndClosingMakesTheLastSave) {
    make_window();
    sign_in();
    // The field flow's local-save request saves without waiting for the tick.
    edit_highlights("Saved at once");
    EXPECT_EQ(recorded_highlights(), "Saved at once");
    // A change the tick has not seen yet is saved by the close.
    model().set_field("common.classroom_highlights", "Typed just before closing", "user");
    const DataFolderFiles temp_before = data_folder_files();
    window_->close();
    EXPECT_TRUE(window_->is_closing());
    EXPECT_TRUE(controller().closed());
    EXPECT_EQ(recorded_highlights(), "Typed just before closing");
    // The exit save is the workspace's alone: the close writes no temporary version.
    EXPECT_EQ(data_folder_files(), temp_before);
}

// Another teacher's version opened read-only is not this teacher's report: neither the ticks
// nor the exit save write it over the teacher's recovery record, and closing leaves the model
// as it was shown.
TEST_F(PublishAndCloseTest, ClosingOverAReadOnlyVersionKeepsTheRecoveryRecordAndTheModel) {
    make_window();
    sign_in();
    edit_highlights("My own unpublished work");
    const std::optional<Json> record_before = local_record();
    ASSERT_TRUE(record_before.has_value());
    ASSERT_EQ(recorded_highlights(), "My own unpublished work");

    // The same class and date, saved by another teacher: it opens read-only.
    ASSERT_NO_FATAL_FAILURE(open_colleague_version("s1", "c1"));
    ASSERT_EQ(json_text(model().common, "classroom_highlights"), "Another teacher's text");
    const Json model_before = model().to_dict();
    const DataFolderFiles temp_before = data_folder_files();

    QTest::qWait(1000);  // a few of the controller's ticks
    EXPECT_EQ(local_record(), record_before) << "a tick wrote the read-only version";
    window_->close();
    EXPECT_TRUE(controller().closed());
    EXPECT_EQ(local_record(), record_before) << "the exit save wrote the read-only version";
    EXPECT_EQ(model().to_dict(), model_before);
    EXPECT_EQ(data_folder_files(), temp_before);
    // The backup the close requested carries the teacher's own work.
    const auto backed_up = [&] {
        return test::report_records(*server_)["drafts"]["teacher-1|" + scope_key()]["draft"];
    };
    ASSERT_TRUE(eventually([&] { return backed_up().is_object(); }, 8000));
    EXPECT_EQ(backed_up()["classroomHighlights"], "My own unpublished work");
}

TEST_F(PublishAndCloseTest, WithoutAServiceAddressPublishingIsNotConfigured) {
    make_window(false);
    const auto tokens = test::issue_demo_tokens(*server_, "teacher-1");
    auto session = std::make_shared<TeacherSession>();
    session->uid = "teacher-1";
    session->display_name = "Ms Lee";
    session->role = "teacher";
    session->id_token = tokens.id_token;
    window_->sign_in().set_teacher(session);
    ASSERT_TRUE(eventually([&] { return !controller().loading(); }, 8000));
    EXPECT_TRUE(status().contains("The report service is not configured for this installation."))
        << status().toStdString();
    mb::take_shown();
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Failed to publish report: Load the latest report before publishing.");
    EXPECT_TRUE(server_->received("GET", "/portal/api/report").empty());
}

TEST_F(PublishAndCloseTest, AReadOnlyHistoryVersionIsNotPublished) {
    make_window();
    sign_in();
    window_->_set_history_read_only("Opened read-only for this test.");
    mb::take_shown();
    EXPECT_FALSE(window_->upload_mobile_button()->isEnabled());
    // Reached another way, the command is refused with the reason.
    window_->upload_to_mobile();
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Opened read-only for this test.");
    EXPECT_TRUE(server_->received("POST", "/portal/api/report/sync").empty());
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty());
}

// Refilling the selectors is never the teacher's edit: neither the sign-in and publish with
// nothing typed, nor a class list that cannot be read, changes the class or teacher or marks
// them as edited in the recovery record.
TEST_F(PublishAndCloseTest, ARosterRefreshNeverEditsTheClassOrTheTeacher) {
    make_window();
    sign_in();
    ASSERT_EQ(json_text(model().common, "class_name"), "Sunflowers");
    for (const char* path : {"common.class_name", "common.teacher_name"})
        EXPECT_EQ(marks_of(model().create_snapshot(), path), "|clean") << path;

    // Published with nothing typed: the record does not hold them as edits either.
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    ASSERT_EQ(mb::take_shown().size(), 1u);
    ASSERT_TRUE(local_record().has_value());
    for (const char* path : {"common.class_name", "common.teacher_name"})
        EXPECT_EQ(marks_of(local_record()->at("snapshot"), path), "|clean") << path;

    // The school database and the report service out of reach: the publish fails, the lists
    // come back empty, and the class stays as it was.
    edit_highlights("Written offline");
    roster_->unreachable = true;
    ASSERT_TRUE(server_->queue_answer("POST", "/portal/api/report/sync", 503,
                                      {{"error", "Report service unreachable"}}));
    ASSERT_TRUE(test::click_button(window_.get(), "upload_mobile_btn"));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith("Failed to publish report: "))
        << shown[0].text.toStdString();
    EXPECT_EQ(json_text(model().common, "class_name"), "Sunflowers");
    EXPECT_EQ(json_text(model().common, "class_id"), "c1");
    EXPECT_EQ(window_->editor()->class_input->currentText(), "Sunflowers");
    window_->close();
    const std::optional<Json> record = local_record();
    ASSERT_TRUE(record.has_value());
    const Json& snapshot = record->at("snapshot");
    EXPECT_EQ(json_text(snapshot["common"], "class_name"), "Sunflowers");
    EXPECT_EQ(json_text(snapshot["common"], "classroom_highlights"), "Written offline");
    for (const char* path : {"common.class_name", "common.teacher_name"})
        EXPECT_EQ(marks_of(snapshot, path), "|clean") << path;
}

// Leaving another teacher's read-only version is not an edit: after File > New the recovery
// record and the private draft hold only this teacher's work, never the colleague's class,
// name or text.
struct ColleagueVersion {
    const char* label;
    const char* school_id;
    const char* class_id;
    const char* class_name;
};

void PrintTo(const ColleagueVersion& version, std::ostream* out) {
    *out << version.label;
}

class NewAfterColleagueVersionTest : public PublishAndCloseTest,
                                     public ::testing::WithParamInterface<ColleagueVersion> {};

TEST_P(NewAfterColleagueVersionTest, RecordAndDraftHoldOnlyThisTeachersWork) {
    const ColleagueVersion& c = GetParam();
    make_window();
    sign_in();
    edit_highlights("My own unpublished work");

    ASSERT_NO_FATAL_FAILURE(
        open_colleague_version(c.school_id, c.class_id, QString(c.class_name), "Mr Other"));

    // Ending the read-only state refills the selectors over the colleague's version: no edit.
    QSignalSpy edits(window_->editor(), &ReportEditorPanel::field_edited);
    mb::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(test::trigger_action(window_.get(), "new_action"));
    mb::take_shown();
    EXPECT_FALSE(window_->history_read_only());
    EXPECT_EQ(edits.count(), 0);
    QTest::qWait(600);  // a tick
    window_->close();
    const std::optional<Json> record = local_record();
    ASSERT_TRUE(record.has_value());
    const Json& common = record->at("snapshot")["common"];
    EXPECT_NE(json_text(common, "classroom_highlights"), "Another teacher's text");
    EXPECT_NE(json_text(common, "teacher_name"), "Mr Other");
    EXPECT_EQ(json_text(common, "class_id"), "c1");
    const auto draft = [&] {
        return test::report_records(*server_)["drafts"]["teacher-1|" + scope_key()]["draft"];
    };
    ASSERT_TRUE(eventually([&] { return draft().is_object(); }, 8000));
    EXPECT_NE(draft()["classroomHighlights"], "Another teacher's text");
    EXPECT_NE(draft()["reportTeacher"], "Mr Other");
}

INSTANTIATE_TEST_SUITE_P(Versions, NewAfterColleagueVersionTest,
                         ::testing::Values(ColleagueVersion{"SameClass", "s1", "c1", "Sunflowers"},
                                           ColleagueVersion{"AnotherClass", "s2", "c7",
                                                            "Elsewhere"},
                                           ColleagueVersion{"NoClass", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// Opening the teacher's own version after a colleague's read-only one shows it as it was
// saved: a class and a teacher name the lists lack are neither replaced nor marked as edits.
TEST_F(PublishAndCloseTest, AnEditableVersionAfterAReadOnlyOneKeepsItsClassAndTeacher) {
    make_window();
    sign_in();
    const auto version_of = [&](const QString& uid, const char* teacher) {
        ReportModel saved;
        saved.set_field("common.school_id", "s2");
        saved.set_field("common.class_id", "c7");
        saved.set_field("common.class_name", "Elsewhere");
        saved.set_field("common.teacher_name", teacher);
        saved.add_child("Zed", "k7", "male");
        saved.set_operator_context(uid, "teacher");
        const std::optional<QString> path = saved.save_version("saved.by.test", "", true);
        EXPECT_TRUE(path.has_value());
        return path.value_or(QString());
    };
    ASSERT_TRUE(window_->_restore_version_from_file(version_of("teacher-9", "Mr Other")));
    mb::take_shown();
    ASSERT_TRUE(window_->history_read_only());

    QSignalSpy edits(window_->editor(), &ReportEditorPanel::field_edited);
    ASSERT_TRUE(window_->_restore_version_from_file(version_of("teacher-1", "Mr Unlisted")));
    EXPECT_TRUE(mb::take_shown().empty());
    ASSERT_FALSE(window_->history_read_only());
    EXPECT_EQ(edits.count(), 0);
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"school_id", "s2"},
                                     {"class_id", "c7"},
                                     {"class_name", "Elsewhere"},
                                     {"teacher_name", "Mr Unlisted"}})
        EXPECT_EQ(json_text(model().common, key), value) << key;
    EXPECT_EQ(model().get_child_count(), 1);
    EXPECT_EQ(window_->editor()->class_input->currentText(), "Elsewhere");
    EXPECT_EQ(window_->editor()->teacher_input->currentText(), "Mr Unlisted");
    const Json snapshot = model().create_snapshot();
    for (const char* path : {"common.class_name", "common.teacher_name"})
        EXPECT_NE(marks_of(snapshot, path), "user|dirty") << path;
}
