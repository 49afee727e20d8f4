// The window with its report workspace controller against the devserver's report service:
// Publish Report from the toolbar (success with a new photo, a failure that keeps the edit), a
// close request while publishing, closing through the controller's last save (and over another
// teacher's version opened read-only), edits saved at once, and a window without a report
// service address.
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <map>
#include <memory>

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

// The school database's lists for one class, held in memory.
class OneClassRoster : public RosterSource {
  public:
    Json list_allowed_classes(const TeacherSession* session) override {
        if (!session) return Json::array();
        return Json::array({{{"school_id", "s1"}, {"class_id", "c1"}, {"name", "Sunflowers"}}});
    }
    Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                               const QString& class_id) override {
        if (!session || school_id != "s1" || class_id != "c1") return Json::array();
        return Json::array({{{"child_id", "k1"}, {"name", "Ann"}, {"gender", "female"}}});
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession* session, const QString&,
                                                  const QString&) override {
        return session ? QStringList{session->display_name} : QStringList{};
    }
};

class PublishAndCloseTest : public test::DevserverPeerTest {
  protected:
    void SetUp() override {
        DevserverPeerTest::SetUp();
        if (HasFatalFailure()) return;
        test::seed_content_config(data_);
        ASSERT_TRUE(test::seed_report_service(
            *server_,
            {{"classes", Json::array({{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflowers"}}})},
             {"rosters",
              {{"s1|c1", Json::array({{{"id", "k1"}, {"name", "Ann"}, {"gender", "girl"}}})}}}}));
    }

    void TearDown() override { window_.reset(); }

    // The window as the application makes it, with the devserver as its report service.
    void make_window(bool with_service = true) {
        if (with_service)
            set_env(workspace::REPORT_API_URL_ENV, test::report_api_url(*server_).toUtf8());
        window_ = std::make_unique<MainWindow>();
        window_->set_roster_source(std::make_shared<OneClassRoster>());
        window_->show();
    }

    // Signs the teacher in as the sign-in flow does, then waits for today's report.
    void sign_in() {
        const auto session = demo_session("teacher-1");
        ASSERT_FALSE(session->id_token.isEmpty());
        teacher_sign_in_flow::set_teacher(*window_, session);
        ASSERT_TRUE(eventually([&] { return !controller().loading(); }, 8000));
        ASSERT_TRUE(controller().base().has_value()) << status().toStdString();
        mb::take_shown();
    }

    ReportWorkspaceController& controller() { return *window_->workspace_controller; }
    ReportModel& model() { return *window_->report_model; }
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

    test::TempDataDir data_;
    test::MessageBoxTestMode boxes_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(PublishAndCloseTest, WindowHostsTheControllerAndItsStatusBarComesFirst) {
    make_window();
    ASSERT_TRUE(window_->workspace_controller);
    EXPECT_EQ(window_->workspace.get(),
              static_cast<ReportWorkspace*>(window_->workspace_controller.get()));
    EXPECT_EQ(window_->_central_layout->itemAt(0)->widget(), controller().status_bar());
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
        commands_off = commands_off && !window_->_menu.save_action->isEnabled() &&
                       !window_->upload_mobile_btn->isEnabled() &&
                       !window_->editor_panel->isEnabled();
        window_->close();
        closed_while_publishing = closed_while_publishing || window_->_is_closing;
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
    EXPECT_TRUE(window_->_menu.save_action->isEnabled());
    EXPECT_TRUE(window_->upload_mobile_btn->isEnabled());
    EXPECT_EQ(window_->upload_mobile_btn->text(), "Republish Report");
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty() ||
                !window_->findChild<QProgressDialog*>()->isVisible());
    // The window can be closed once publishing has ended.
    window_->close();
    EXPECT_TRUE(window_->_is_closing);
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
    EXPECT_EQ(window_->teacher_status_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(recorded_highlights(), "Kept after the failure");
    EXPECT_TRUE(local_record()->value("dirty", false));
    EXPECT_FALSE(test::report_records(*server_)["published"].contains(scope_key()));
    EXPECT_TRUE(window_->upload_mobile_btn->isEnabled());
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
    EXPECT_TRUE(window_->_is_closing);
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
    ReportModel other;
    other.set_field("common.school_id", "s1", "user");
    other.set_field("common.class_id", "c1", "user");
    other.set_field("common.report_date", scope().report_date, "user");
    other.set_field("common.classroom_highlights", "Another teacher's text", "user");
    other.set_operator_context("teacher-9", "teacher");
    const std::optional<QString> version = other.save_version("by.another.teacher", "", true);
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(window_->_restore_version_from_file(*version));
    mb::take_shown();
    ASSERT_TRUE(window_->_history_read_only);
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
    teacher_sign_in_flow::set_teacher(*window_, session);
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
    EXPECT_FALSE(window_->upload_mobile_btn->isEnabled());
    // Reached another way, the command is refused with the reason.
    window_->upload_to_mobile();
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Opened read-only for this test.");
    EXPECT_TRUE(server_->received("POST", "/portal/api/report/sync").empty());
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty());
}
