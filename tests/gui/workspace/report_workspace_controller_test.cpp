// The report workspace controller against the devserver's report service, through a host that
// stands in for the main window: opening a class (published first, offers, restores), local
// saves and private backups, discards, publishing with new children and media, and the
// service's faults while editing and while publishing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

#include "accounts/teacher_session.h"
#include "gui/message_box.h"
#include "gui/report_workspace_controller.h"
#include "support/devserver_peer_test.h"
#include "support/eventually.h"
#include "support/fake_workspace_host.h"
#include "support/quick_workspace_options.h"
#include "support/report_service_control.h"
#include "support/report_snapshot.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "workspace/report_mapping.h"

using wh::Json;
using wh::ReportWorkspaceController;
using wh::test::eventually;
using wh::workspace::Scope;
namespace mb = wh::message_box;

using FakeHost = wh::test::FakeWorkspaceWindowHost;

namespace {

// Tests hand this day to the controller through the options, so the dates expected below hold on
// whatever day the suite runs.
const QDate kToday(2026, 12, 15);
const Scope kScope{"s1", "c1", "2026-12-15"};
// The devserver keeps a published report under school, class and date joined by bars. draft_of()
// puts the teacher's uid in front of the same key, so the text here has to match kScope.
const std::string kScopeKey = "s1|c1|2026-12-15";

// Runs each test against a devserver holding two classes, with FakeHost in place of the window. A
// test first prepares the service, the local record or the host's class, then calls
// make_controller() and sign_in(), and after that acts through the controller. Results are read
// from three places: the host and status bar for what the teacher sees, the recovery store for
// what is on disk, and records() for what the service holds. sign_in() uses controller_ directly,
// so make_controller() has to come first.
class WorkspaceControllerTest : public wh::test::DevserverPeerTest {
  protected:
    void SetUp() override {
        DevserverPeerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before server_ is used.
        if (HasFatalFailure()) return;
        // In test mode a question is answered from queue_answer() and no dialog waits for a click.
        // This state is shared by the whole process, hence the reset before each test.
        mb::set_test_mode(true);
        mb::reset();
        // c1 comes first in the list, and the test of the default class relies on that order. Only
        // c1 gets a roster, so Ann is the one child known at the start.
        ASSERT_TRUE(wh::test::seed_report_service(
            *server_,
            {{"classes", Json::array({{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflowers"}},
                                      {{"id", "c2"}, {"schoolId", "s1"}, {"name", "Tulips"}}})},
             {"rosters",
              {{"s1|c1", Json::array({{{"id", "k1"}, {"name", "Ann"}, {"gender", "girl"}}})}}}}));
    }

    void TearDown() override {
        // The controller goes first, while the host and the server it works with still exist and
        // message boxes are still in test mode.
        controller_.reset();
        mb::set_test_mode(false);
    }

    // The controller with short intervals; the client gives up after `timeout_ms`.
    ReportWorkspaceController& make_controller(int timeout_ms = 3000) {
        wh::WorkspaceOptions options = wh::test::quick_workspace_options(*server_, kToday);
        // The delay leaves time to check the status of the local save before the backup replaces
        // it, and still keeps the tests quick.
        options.backup_delay = std::chrono::milliseconds(300);
        options.api_timeout = std::chrono::milliseconds(timeout_ms);
        controller_ = std::make_unique<ReportWorkspaceController>(host_, options);
        return *controller_;
    }

    // Signs `uid` in and waits for the report to load.
    void sign_in(const QString& uid = "teacher-1") {
        const auto session = demo_session(uid);
        ASSERT_FALSE(session->id_token.isEmpty());
        // Host and controller are given the same session object. The sign-out test repeats these
        // steps by hand because it must not wait for the load.
        host_.session_ptr = session;
        controller_->signed_in(session);
        ASSERT_TRUE(wait_loaded());
    }

    bool wait_loaded(int ms = 8000) {
        // Loading also ends when the load fails, so a true result says nothing about success.
        // Tests of failed loads go through sign_in() too and then check the status.
        return eventually([&] { return !controller_->loading(); }, ms);
    }

    // A published report of kScope, as another device published it.
    void seed_published(const QString& highlights, const QString& when = "2026-12-15T08:30:00Z",
                        int revision = 1) {
        // The sync time and revision repeat the published ones, so the record describes a report
        // without later changes. The default time and revision 1 are the values that tests put
        // into a draft's base when the draft should count as made from this publish.
        Json record = {{"schoolId", "s1"},
                       {"classId", "c1"},
                       {"reportDate", "2026-12-15"},
                       {"className", "Sunflowers"},
                       {"reportTeacher", "Ms Lee"},
                       {"classroomHighlights", highlights.toStdString()},
                       {"todayActivities", ""},
                       {"lunchSnack", ""},
                       {"children", Json::array({{{"childId", "k1"}, {"childName", "Ann"}}})},
                       {"classroomMomentsMediaIds", Json::array()},
                       {"absentChildIds", Json::array()},
                       {"disabledChildIds", Json::array()},
                       {"publishedUpdatedAt", when.toStdString()},
                       {"revision", revision},
                       {"lastSyncedAt", when.toStdString()},
                       {"last_synced_revision", revision}};
        // The seed names only the published reports. The classes from SetUp stay, which lets a
        // sign-in without a chosen class still open c1.
        ASSERT_TRUE(
            wh::test::seed_report_service(*server_, {{"published", {{kScopeKey, record}}}}));
    }

    // Writes a recovery record for kScope whose snapshot holds `highlights`.
    void write_local_record(const QString& highlights, bool dirty, const QString& saved_at,
                            const Json& base) {
        // Uses the controller's own data folder, so the record must be written before sign_in()
        // for the load to find it. The base tells which published time and revision the local text
        // started from.
        wh::workspace::RecoveryStore(data_.path() + "/data")
            .write("teacher-1", kScope,
                   {{"snapshot", wh::test::report_snapshot_with(highlights)},
                    {"base", base},
                    {"media_ids", Json::object()},
                    {"dirty", dirty},
                    {"saved_at", saved_at.toStdString()}});
    }

    QString status() const { return controller_->status_bar()->label()->text(); }
    QString highlights() const { return wh::json_text(host_.model.common, "classroom_highlights"); }
    Json records() const { return wh::test::report_records(*server_); }
    // Looks up a key such as "teacher-1|s1|c1|2026-12-15". Without a draft it gives a JSON null,
    // so callers can poll with is_object() until a backup has arrived, or check is_null() to show
    // that none was sent.
    Json draft_of(const QString& uid = "teacher-1") const {
        const Json drafts = records().value("drafts", Json::object());
        const std::string key = uid.toStdString() + "|" + kScopeKey;
        return drafts.contains(key) ? drafts[key]["draft"] : Json(nullptr);
    }
    // A new store reads the file from disk, so the tests check what was really written and not
    // what the controller holds in memory.
    std::optional<Json> local_record() const {
        return wh::workspace::RecoveryStore(data_.path() + "/data").read("teacher-1", kScope);
    }
    // An edit as the window makes it, followed by its local save.
    void edit(const QString& text) {
        host_.model.set_field("common.classroom_highlights", text, "user");
        // Saving directly avoids waiting for the controller to notice the change. The cloud backup
        // is not part of this call; it follows after backup_delay.
        controller_->save_local();
    }

    wh::test::TempDataDir data_;
    FakeHost host_;
    // Declared last and therefore destroyed first, before the host it refers to and the folder it
    // writes to.
    std::unique_ptr<ReportWorkspaceController> controller_;
};

}  // namespace

TEST_F(WorkspaceControllerTest, StartsSignedOutWithTheBarHidden) {
    auto& controller = make_controller();
    // isVisibleTo() tells whether the bar would show if the window did. The window itself is not
    // shown in this test, so isVisible() would be false whatever the controller did.
    EXPECT_FALSE(controller.status_bar()->isVisibleTo(&host_.window));
    EXPECT_EQ(status(), "Sign in to load today's report.");
    EXPECT_EQ(host_.publish.text(), "Publish Report");
    EXPECT_EQ(controller.worker().thread_name(), "report-workspace-0");
    // Nothing to publish before a report is loaded.
    const auto result = controller.publish();
    // The refusal comes back as a result with a text for the teacher; no question is asked and
    // nothing is sent.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.user_message, "Load the latest report before publishing.");
}

TEST_F(WorkspaceControllerTest, WithoutClassTheLastSelectionIsOpenedForToday) {
    // The service remembers the class this teacher last loaded.
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = "teacher-1";
    session->id_token = wh::test::issue_demo_tokens(*server_, "teacher-1").id_token;
    // Loading a report is what makes the service remember the class. The date is two weeks earlier
    // on purpose, so the check below can tell a remembered class from a remembered date.
    wh::workspace::ReportApi(session, data_.path() + "/data", wh::test::report_api_url(*server_))
        .load({"s1", "c2", "2026-12-01"});

    make_controller();
    sign_in();
    ASSERT_TRUE(controller_->scope().has_value());
    // School and class come from the remembered selection, the date from the controller's own
    // today: 2026-12-15 and not 2026-12-01.
    EXPECT_EQ(*controller_->scope(), (Scope{"s1", "c2", "2026-12-15"}));
    EXPECT_EQ(wh::json_text(host_.model.common, "class_name"), "Tulips");
    EXPECT_EQ(status(), "New report · not published");
    EXPECT_EQ(host_.updated.text(), "Not published yet");
    EXPECT_TRUE(host_.editor_enabled);
    // A clean record is kept for the scope.
    EXPECT_EQ(wh::workspace::RecoveryStore(data_.path() + "/data")
                  .read("teacher-1", {"s1", "c2", "2026-12-15"})
                  ->value("dirty", true),
              false);
}

TEST_F(WorkspaceControllerTest, RecordsAreKeptInTheDataFolder) {
    make_controller();
    sign_in();
    edit("Planted sunflowers");
    // sha256 of ["teacher-1", "s1", "c1", "2026-12-15"], in <user data>/data/report-recovery.
    const QString record = data_.path() +
                           "/data/report-recovery/"
                           "84f034ee0bc1c5afc35d72c1ee7f72940ba5da1f5481758527b6083fc3805c78.json";
    // Reads the file by its literal name instead of asking RecoveryStore for the path. A change to
    // the folder, to the hashed values or to their order fails here; with such a change, records
    // already on a teacher's computer would no longer be found.
    const wh::JsonReadResult read = wh::read_json_file(record);
    ASSERT_TRUE(read.value.has_value()) << read.error.toStdString();
    EXPECT_EQ((*read.value)["snapshot"]["common"]["classroom_highlights"], "Planted sunflowers");
    EXPECT_FALSE(QFileInfo::exists(data_.path() + "/report-recovery"));
}

TEST_F(WorkspaceControllerTest, WithoutLastSelectionTheFirstClassIsOpened) {
    make_controller();
    sign_in();
    // Neither the host nor the service names a class, so the first of the list is opened, with
    // today's date.
    EXPECT_EQ(*controller_->scope(), kScope);
    EXPECT_EQ(host_.model.get_child_count(), 1);  // the class's roster
}

TEST_F(WorkspaceControllerTest, DirtyLocalRecordIsOfferedThenRestoredAndBackedUp) {
    seed_published("Published text");
    // The base equals the published time and revision, so the draft was made from the report now
    // shown. The status below therefore has no remark about a newer report.
    write_local_record("My local text", true, "2026-12-15T09:05:00.123456+00:00",
                       {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}});
    host_.model.set_field("common.school_id", "s1", "user");
    host_.model.set_field("common.class_id", "c1", "user");
    make_controller();
    sign_in();

    // With a published report present, the local text is only offered. It must not replace the
    // published one until the teacher asks for it.
    EXPECT_EQ(highlights(), "Published text");
    // The record holds UTC and the status shows local time. Converting 09:05 UTC here, to 10:05 at
    // one hour ahead for example, keeps the test independent of the machine's time zone.
    const QString hhmm =
        QDateTime(QDate(2026, 12, 15), QTime(9, 5), Qt::UTC).toLocalTime().toString("HH:mm");
    EXPECT_EQ(status(), "Latest published report · your unpublished changes from " + hhmm +
                            " are available.");
    EXPECT_TRUE(controller_->status_bar()->restore_button()->isVisibleTo(&host_.window));
    EXPECT_TRUE(controller_->status_bar()->isVisibleTo(&host_.window));
    EXPECT_EQ(host_.publish.text(), "Republish Report");
    EXPECT_TRUE(host_.updated.text().startsWith("Last updated 2026-12-15 "));

    controller_->status_bar()->restore_button()->click();
    EXPECT_EQ(highlights(), "My local text");
    EXPECT_EQ(status(), "Recovered unpublished changes · review before publishing");
    EXPECT_FALSE(controller_->status_bar()->restore_button()->isVisibleTo(&host_.window));
    // Restoring puts the text back on screen but publishes nothing, so the record has to stay
    // dirty.
    EXPECT_TRUE(local_record()->value("dirty", false));
    // The backup follows the (short) delay.
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    EXPECT_EQ(draft_of()["classroomHighlights"], "My local text");
    // The service stores the draft before its answer reaches the controller. Seeing the draft is
    // thus not enough, and the status needs a wait of its own.
    ASSERT_TRUE(
        eventually([&] { return status() == "Unpublished changes · privately backed up"; }));
    // The answer to the backup gives the draft a revision, and the local record takes it as its
    // new base. Later saves then start from the draft the service really holds.
    EXPECT_EQ(local_record()->at("base")["revision"], draft_of()["revision"]);
}

TEST_F(WorkspaceControllerTest, DiscardedDraftIsNotOfferedAgain) {
    seed_published("Published text");
    write_local_record("My local text", true, "2026-12-15T09:05:00+00:00",
                       {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}});
    make_controller();
    sign_in();
    ASSERT_TRUE(controller_->recovery_offered());

    controller_->status_bar()->discard_button()->click();
    ASSERT_TRUE(
        eventually([&] { return status() == "Draft discarded · latest loaded report retained"; }));
    EXPECT_FALSE(controller_->recovery_offered());
    EXPECT_EQ(highlights(), "Published text");
    // The local record is kept but marked clean, so the next load finds nothing to offer in it.
    EXPECT_FALSE(local_record()->value("dirty", true));
    const Json draft = draft_of();
    // A discard leaves the draft on the service and marks it with the fingerprint of its own
    // content. The fingerprint is computed here with the mark already in the draft and still
    // matches, so the mark cannot count as content.
    EXPECT_EQ(draft["desktop_discarded_content"], wh::workspace::report_fingerprint(draft));

    // The second load reads the draft back from the service, which shows that the discard lasts
    // beyond the controller's memory.
    controller_->reload();
    ASSERT_TRUE(wait_loaded());
    EXPECT_FALSE(controller_->recovery_offered());
    EXPECT_EQ(status(), "Latest published report");
}

TEST_F(WorkspaceControllerTest, NothingPublishedRestoresTheLocalRecordAtOnce) {
    // A null time and revision 0 form the base of a draft begun when nothing was published.
    write_local_record("Unpublished work", true, "2026-12-15T09:05:00+00:00",
                       {{"publishedUpdatedAt", nullptr}, {"revision", 0}});
    make_controller();
    sign_in();
    EXPECT_EQ(highlights(), "Unpublished work");
    // There is no published text that the draft could hide, so it is restored during the load
    // without a question.
    EXPECT_FALSE(controller_->recovery_offered());
    EXPECT_EQ(status(), "Recovered unpublished changes · review before publishing");
    EXPECT_EQ(host_.publish.text(), "Publish Report");
}

TEST_F(WorkspaceControllerTest, DraftEqualToPublishedOrMarkedDiscardedIsNotOffered) {
    seed_published("Published text");
    // Another computer of this teacher: a draft equal to the published report, and later one
    // that a discard marked.
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = "teacher-1";
    session->id_token = wh::test::issue_demo_tokens(*server_, "teacher-1").id_token;
    // A folder of its own keeps this second computer's files apart from the controller's, so the
    // two meet only at the service.
    wh::workspace::ReportApi other(session, data_.path() + "/other",
                                   wh::test::report_api_url(*server_));
    Json published = other.load(kScope);
    Json equal = published;
    equal["todayActivities"] = "";  // same content
    // This stores a real draft whose content equals the published report. The load has to compare
    // content, since the mere presence of a draft would lead to an offer.
    const Json saved = other.save(equal);

    make_controller();
    sign_in();
    EXPECT_FALSE(controller_->recovery_offered());
    EXPECT_EQ(status(), "Latest published report");

    Json marked = other.load(kScope);
    marked["classroomHighlights"] = "Thrown away";
    // The save carries the revision of the draft stored before, as an edit made on top of that
    // draft would.
    marked["revision"] = saved["revision"];
    // The fingerprint is taken after the new text is in place, because the mark has to match the
    // content it is stored with.
    marked["desktop_discarded_content"] = wh::workspace::report_fingerprint(marked);
    other.save(marked);
    controller_->reload();
    ASSERT_TRUE(wait_loaded());
    EXPECT_FALSE(controller_->recovery_offered());
    EXPECT_EQ(highlights(), "Published text");

    // The same draft without the mark is offered.
    Json unmarked = marked;
    // Nothing but the mark is removed, and the text still differs from the published one. The
    // offer below therefore shows that the mark alone held it back.
    unmarked.erase("desktop_discarded_content");
    // Saving the marked draft moved the revision on, so it is read again from the service.
    unmarked["revision"] = draft_of()["revision"];
    other.save(unmarked);
    controller_->reload();
    ASSERT_TRUE(wait_loaded());
    EXPECT_TRUE(controller_->recovery_offered());
}

TEST_F(WorkspaceControllerTest, NewChildWaitsForPublishWhichCreatesItFirst) {
    make_controller();
    sign_in();
    host_.model.add_child("Ben", QString(), "male");
    controller_->save_local();
    EXPECT_EQ(status(), "Unpublished changes · saved on this computer");
    // The local save comes first. When the backup falls due, the controller finds a child without
    // an id from the service, so it keeps the draft back and explains why.
    ASSERT_TRUE(eventually([&] {
        return status() ==
               "New child saved on this computer · cloud backup will be available after "
               "publishing.";
    }));
    // The change stays waiting and no draft exists on the service, so until the publish the local
    // record is the only copy.
    EXPECT_TRUE(controller_->change_waiting());
    EXPECT_TRUE(draft_of().is_null());

    const auto result = controller_->publish();
    ASSERT_TRUE(result.ok) << result.user_message.toStdString();
    EXPECT_EQ(result.user_message, "Published successfully. Families see the latest report.");
    EXPECT_EQ(status(), "Published successfully · families see this report");
    // Ann from the roster is at index 0 and Ben at index 1. Publishing writes the id given by the
    // service back into the model, so a later publish can name the same child.
    const QString new_id = wh::json_text(host_.model.children[1], "child_id");
    EXPECT_TRUE(new_id.startsWith("child-"));
    const Json children = server_->received("POST", "/portal/api/children");
    // Exactly one request: the child must not be created twice within a publish.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]["json"]["name"], "Ben");
    EXPECT_EQ(children[0]["json"]["gender"], "male");
    const Json published = records()["published"][kScopeKey];
    EXPECT_EQ(published["children"][1]["childId"], new_id.toStdString());
    EXPECT_EQ(host_.publish.text(), "Republish Report");
    EXPECT_FALSE(local_record()->value("dirty", true));
}

TEST_F(WorkspaceControllerTest, NewerPublishAsksAndNoKeepsEverything) {
    seed_published("First publish");
    make_controller();
    sign_in();
    edit("My edit");
    // Changes the service behind the controller's back. It loaded revision 1 of 08:30 and now
    // finds revision 5 of 10:00 when it publishes.
    seed_published("Another device", "2026-12-15T10:00:00Z", 5);

    // The answer has to be queued before publish(), because the question is asked while that call
    // runs.
    mb::queue_answer(QMessageBox::No);
    const auto result = controller_->publish();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.user_message,
              "Publishing cancelled. Your changes are saved; use Load latest published to review.");
    const auto boxes = mb::take_shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "A newer report is published");
    EXPECT_EQ(status(),
              "Publishing cancelled · your draft is saved. Load latest published to review.");
    EXPECT_EQ(highlights(), "My edit");
    EXPECT_EQ(local_record()->at("snapshot")["common"]["classroom_highlights"], "My edit");
    // After No the other device's report is untouched, and the teacher's text is kept both on
    // screen and on disk.
    EXPECT_EQ(records()["published"][kScopeKey]["classroomHighlights"], "Another device");
    EXPECT_FALSE(controller_->publishing());
    EXPECT_TRUE(host_.editor_enabled);

    // Yes replaces the newer report with the local text, and the earlier refusal does not stand in
    // the way.
    mb::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(controller_->publish().ok);
    EXPECT_EQ(records()["published"][kScopeKey]["classroomHighlights"], "My edit");
}

TEST_F(WorkspaceControllerTest, TwoNewPhotosReportProgress) {
    make_controller();
    sign_in();
    QStringList photos;
    for (const char* name : {"one.jpg", "two.png"}) {
        const QString path = data_.file(QString::fromLatin1(name));
        ASSERT_TRUE(wh::test::write_text_file(path, "picture bytes"));
        photos << path;
    }
    // The model holds file paths. Publishing uploads each file, and the published report names the
    // media by id.
    host_.model.set_field("common.classroom_moments",
                          Json::array({photos[0].toStdString(), photos[1].toStdString()}), "user");
    std::vector<std::tuple<int, int, QString>> progress;
    const auto result = controller_->publish(
        [&](int i, int total, const QString& text) { progress.emplace_back(i, total, text); });
    ASSERT_TRUE(result.ok) << result.user_message.toStdString();
    ASSERT_EQ(progress.size(), 2u);
    // The index counts from 0, so two photos give (0, 2) and (1, 2) and the callback is not called
    // with (2, 2). A progress bar cannot wait for index and total to be equal.
    EXPECT_EQ(progress[0], std::make_tuple(0, 2, QString("Uploading report media…")));
    EXPECT_EQ(progress[1], std::make_tuple(1, 2, QString("Uploading report media…")));
    EXPECT_EQ(records()["published"][kScopeKey]["classroomMomentsMediaIds"].size(), 2u);
    // Published media need no second upload.
    progress.clear();
    ASSERT_TRUE(controller_
                    ->publish([&](int i, int total, const QString& text) {
                        progress.emplace_back(i, total, text);
                    })
                    .ok);
    // The controller remembers what the first publish uploaded. With nothing to upload, the
    // callback is not called at all.
    EXPECT_TRUE(progress.empty());
}

TEST_F(WorkspaceControllerTest, FailedLoadWithoutLocalRecordDisablesTheReport) {
    // The queued answer serves one request only, so the retry further down reaches the real
    // service.
    ASSERT_TRUE(
        server_->queue_answer("GET", "/portal/api/report", 503, {{"error", "Service asleep."}}));
    make_controller();
    host_.model.set_field("common.school_id", "s1", "user");
    host_.model.set_field("common.class_id", "c1", "user");
    host_.model.set_field("common.class_name", "Sunflowers", "user");
    sign_in();
    EXPECT_EQ(status(),
              "Could not load this report: Service asleep.. Click Load latest published to retry.");
    // Without a loaded report or a local copy there is no base to edit from, so editor and wizard
    // are locked and only the reload is left.
    EXPECT_FALSE(host_.editor_enabled);
    EXPECT_FALSE(host_.wizard_enabled);
    EXPECT_TRUE(controller_->status_bar()->reload_button()->isEnabled());
    // Teacher and date are filled in although the load failed, so the window still shows which
    // report the retry is for.
    EXPECT_EQ(wh::json_text(host_.model.common, "teacher_name"), "Ms Lee");
    EXPECT_EQ(wh::json_text(host_.model.common, "report_date"), "2026-12-15");
    EXPECT_EQ(controller_->publish().user_message, "Load the latest report before publishing.");

    controller_->status_bar()->reload_button()->click();
    ASSERT_TRUE(wait_loaded());
    EXPECT_TRUE(host_.editor_enabled);
    EXPECT_EQ(status(), "New report · not published");
}

TEST_F(WorkspaceControllerTest, FailedLoadWithLocalRecordShowsTheOfflineCopy) {
    write_local_record("Offline work", true, "2026-12-15T09:05:00+00:00",
                       {{"publishedUpdatedAt", nullptr}, {"revision", 0}});
    ASSERT_TRUE(server_->queue_answer("GET", "/portal/api/report", 500, {{"error", "Down."}}));
    host_.model.set_field("common.school_id", "s1", "user");
    host_.model.set_field("common.class_id", "c1", "user");
    make_controller();
    sign_in();
    EXPECT_EQ(highlights(), "Offline work");
    EXPECT_EQ(status(),
              "Offline copy recovered · latest published report could not be checked. "
              "Reload when connected.");
    // The local record is what makes the difference from a failed load without one: there is text
    // to work on, so editing stays possible while the published state is unknown.
    EXPECT_TRUE(host_.editor_enabled);
}

TEST_F(WorkspaceControllerTest, IdleTicksWriteNothingAndTheDateChangeOpensTheNewScope) {
    make_controller();
    sign_in();
    const QString path = controller_->recovery_store().path("teacher-1", kScope);
    // The sign-in wrote its clean checkpoint, so an unchanged time below means "not written
    // again", never "not there".
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    const QDateTime written = QFileInfo(path).lastModified();
    // Leaves time for ticks without any change. A tick that rewrote the same content would move
    // the file's time and fail the check below.
    QTest::qWait(150);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
    EXPECT_FALSE(controller_->change_waiting());

    // A permanent version on screen (read-only history) is not the report being written.
    host_.read_only = true;
    // edit() calls save_local() directly, so this shows that the save itself refuses while history
    // is on screen, not just the tick.
    edit("Old version");
    QTest::qWait(100);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
    host_.read_only = false;

    // The text is saved under the 15th, and the date changes before the backup delay is over. The
    // pending backup still belongs to the old date.
    edit("Before the date change");
    host_.model.set_field("common.report_date", "2026-12-16", "user");
    // No controller call follows the date change, so it has to notice the new date itself. Both
    // conditions are needed, since the scope alone does not show that the new report has finished
    // loading.
    ASSERT_TRUE(eventually([&] {
        return controller_->scope() && controller_->scope()->report_date == "2026-12-16" &&
               !controller_->loading();
    }));
    // draft_of() looks under the 15th. A backup dropped by the switch, or sent under the 16th,
    // would fail here.
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    EXPECT_EQ(draft_of()["classroomHighlights"], "Before the date change");
}

TEST_F(WorkspaceControllerTest, VoiceNotesTravelWithTheRecordAndFormTheNotesText) {
    make_controller();
    sign_in();
    // The placeholder is filled with child_index when the note is saved, so the key becomes
    // "children[0].other_notes" and stays with that child when the wizard moves on.
    host_.step_target = "children[{current_child_index}].other_notes";
    host_.child_index = 0;
    host_.transcript = "  Ann built a tower  ";
    controller_->save_local();
    const Json notes = local_record()->at("snapshot")["voice_notes"];
    // The blanks around the transcript are trimmed before it is stored.
    EXPECT_EQ(notes["children[0].other_notes"], "Ann built a tower");
    // Four kinds of heading: index 0 is Ann, so her name comes first; a common field gets its name
    // in words; index 3 lies beyond the one child present, so the name is left out; a key without
    // a path is used as it is. The sections keep the order given.
    EXPECT_EQ(
        ReportWorkspaceController::notes_text({{"children[0].other_notes", "Ann built a tower"},
                                               {"common.today_activities", "Painting"},
                                               {"children[3].learning_highlights", "x"},
                                               {"Voice note", "loose"}},
                                              host_.model.children),
        "Ann · Other notes\nAnn built a tower\n\nToday activities\nPainting\n\n"
        "Learning highlights\nx\n\nVoice note\nloose");
}

TEST_F(WorkspaceControllerTest, TempVersionOfThisTeacherIsMigratedOnce) {
    seed_published("Published text");
    wh::ReportModel old;
    old.set_field("common.school_id", "s1", "user");
    old.set_field("common.class_id", "c1", "user");
    old.set_field("common.report_date", "2026-12-15", "user");
    old.set_field("common.classroom_highlights", "Legacy work", "user");
    wh::VersionRecord temp;
    temp.snapshot = old.create_snapshot();
    // The temporary version names the teacher who signs in below, which is what lets it become
    // this teacher's recovery record.
    temp.operator_uid = "teacher-1";
    // This time has no zone, so 07:45 appears unchanged both in the status and in saved_at, unlike
    // the UTC times of ordinary records.
    temp.timestamp = QDateTime(QDate(2026, 12, 15), QTime(7, 45));
    host_.temp = temp;
    make_controller();
    sign_in();
    ASSERT_TRUE(controller_->recovery_offered());
    EXPECT_EQ(status(),
              "Latest published report · your unpublished changes from 07:45 are "
              "available. A newer report was published after this draft.");
    // The old version does not say which publish it started from. This text cannot equal a real
    // published time, so the draft counts as older than the published report and the status warns
    // of that.
    EXPECT_EQ(local_record()->at("base")["publishedUpdatedAt"], "legacy-unverified");
    EXPECT_EQ(local_record()->at("saved_at"), "2026-12-15 07:45:00");
}

TEST_F(WorkspaceControllerTest, LateLoadAfterSignOutIsIgnored) {
    seed_published("Published text");
    // Holds the answer back for 400 ms, so the load is still under way when the sign-out comes.
    ASSERT_TRUE(server_->queue_delay("GET", "/portal/api/report", 400));
    make_controller();
    const auto tokens = wh::test::issue_demo_tokens(*server_, "teacher-1");
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = "teacher-1";
    session->id_token = tokens.id_token;
    host_.session_ptr = session;
    controller_->signed_in(session);
    EXPECT_TRUE(controller_->loading());
    EXPECT_EQ(host_.updated.text(), "Loading…");
    controller_->signed_out();
    // Loading ends at once for the window, even though the request is still running on the worker.
    EXPECT_FALSE(controller_->loading());
    EXPECT_TRUE(host_.login.isEnabled());
    EXPECT_TRUE(host_.menu.isEnabled());
    EXPECT_FALSE(host_.editor_enabled);
    // First the worker has to finish the late request, then the short wait lets its result reach
    // the GUI thread. Without both, the checks could pass simply because the answer had not
    // arrived yet.
    ASSERT_TRUE(eventually([&] { return controller_->worker().pending() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(highlights(), "");  // the late report was not shown
    EXPECT_EQ(status(), "Sign in to load today's report.");
    EXPECT_FALSE(controller_->base().has_value());
    EXPECT_EQ(host_.updated.text(), "");
}

TEST_F(WorkspaceControllerTest, CloseRequestsALastBackupAndIgnoresItsCompletion) {
    make_controller();
    sign_in();
    // Only the model is changed and save_local() is not called, so close() has to pick up this
    // last edit itself.
    host_.model.set_field("common.classroom_highlights", "Last words", "user");
    controller_->close();
    EXPECT_TRUE(controller_->closed());
    EXPECT_EQ(local_record()->at("snapshot")["common"]["classroom_highlights"], "Last words");
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    EXPECT_EQ(draft_of()["classroomHighlights"], "Last words");
    controller_->worker().drain();
    // The backup has reached the service, yet the status still speaks of the local save: after
    // close() the completion no longer touches the window.
    EXPECT_EQ(status(), "Unpublished changes · saved on this computer");
    EXPECT_EQ(controller_->publish().user_message, "Load the latest report before publishing.");
}

TEST_F(WorkspaceControllerTest, AQuitAfterCloseHidesTheWindowAndLetsTheLastBackupRun) {
    make_controller();
    sign_in();
    host_.window.show();
    // The worker is still busy with earlier work when the signal's quit comes.
    controller_->worker().submit(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return Json();
        },
        {});
    edit("Last words");
    controller_->close();
    // The exit is posted as an event because exit() has no effect before exec() has started the
    // loop.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_FALSE(host_.window.isVisible());
    // There is no polling here on purpose. The last backup must already be at the service when
    // exec() returns, since a real program would end at this point.
    ASSERT_TRUE(draft_of().is_object());
    EXPECT_EQ(draft_of()["classroomHighlights"], "Last words");
}

TEST_F(WorkspaceControllerTest, RecoveredVoiceNotesShowTheNotesButtonAndDialog) {
    wh::ReportModel model;
    model.set_field("common.school_id", "s1", "user");
    model.set_field("common.class_id", "c1", "user");
    model.set_field("common.report_date", "2026-12-15", "user");
    Json snapshot = model.create_snapshot();
    // Notes are not part of the model, so they are added to the snapshot by hand. Revision 0 with
    // nothing published makes the load restore this record at once.
    snapshot["voice_notes"] = {{"common.lunch_snack", "Apples"}};
    wh::workspace::RecoveryStore(data_.path() + "/data")
        .write("teacher-1", kScope,
               {{"snapshot", snapshot},
                {"base", {{"revision", 0}}},
                {"media_ids", Json::object()},
                {"dirty", true},
                {"saved_at", "2026-12-15T09:00:00+00:00"}});
    make_controller();
    sign_in();
    auto* notes = controller_->status_bar()->notes_button();
    ASSERT_TRUE(notes->isVisibleTo(&host_.window));
    EXPECT_TRUE(controller_->status_bar()->isVisibleTo(&host_.window));
    QString shown_title, shown_text;
    // The timer has to be set before the click. The click opens a modal dialog with an event loop
    // of its own and returns only once that is closed, so the checks run from inside that loop.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        shown_title = dialog->windowTitle();
        shown_text = dialog->findChild<QPlainTextEdit*>()->toPlainText();
        EXPECT_EQ(dialog->size(), QSize(650, 400));
        // Closing the dialog is what lets notes->click() return; without it the test would hang.
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "Close") button->click();
    });
    notes->click();
    EXPECT_EQ(shown_title, "Recovered voice notes · not published");
    EXPECT_EQ(shown_text, "Lunch snack\nApples");
    // The notes travel on with later saves.
    edit("More");
    // The save builds a new snapshot from the model, so the recovered notes have to be carried
    // over or they would be lost with the next edit.
    EXPECT_EQ(local_record()->at("snapshot")["voice_notes"]["common.lunch_snack"], "Apples");
}

TEST_F(WorkspaceControllerTest, FailedDiscardKeepsTheOffer) {
    seed_published("Published text");
    write_local_record("My local text", true, "2026-12-15T09:05:00+00:00",
                       {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}});
    make_controller();
    sign_in();
    // Queued after the sign-in and before the click. A discard saves the marked draft with PUT, so
    // this failure hits the discard and not the load.
    ASSERT_TRUE(server_->queue_answer("PUT", "/portal/api/report", 500, {{"error", "Nope."}}));
    controller_->status_bar()->discard_button()->click();
    ASSERT_TRUE(eventually([&] { return !controller_->loading(); }));
    EXPECT_EQ(status(), "Draft was not discarded: Nope.. Reload and try again.");
    // The service did not take the mark, so both the offer and the dirty flag stay. Clearing
    // either would lose the draft without a confirmed discard.
    EXPECT_TRUE(controller_->recovery_offered());
    EXPECT_TRUE(local_record()->value("dirty", false));
}

TEST_F(WorkspaceControllerTest, DraftSavedOnAnotherDeviceAsksBeforePublishing) {
    make_controller();
    sign_in();
    edit("Shown here");
    // The controller's own backup has to arrive first, so that it knows one state of the cloud
    // draft before another device changes it.
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    // The same account saves another draft elsewhere.
    Json other = draft_of();
    // The copy keeps the current revision, so the service takes it as a normal save and the draft
    // moves on without the controller knowing.
    other["classroomHighlights"] = "Saved elsewhere";
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = "teacher-1";
    session->id_token = wh::test::issue_demo_tokens(*server_, "teacher-1").id_token;
    wh::workspace::ReportApi(session, data_.path() + "/other", wh::test::report_api_url(*server_))
        .save(other);

    mb::queue_answer(QMessageBox::No);
    const auto result = controller_->publish();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.user_message, "Publishing cancelled. Your local draft is retained.");
    const auto boxes = mb::take_shown();
    ASSERT_EQ(boxes.size(), 1u);
    // This is a separate question from the one about a newer published report. Here nothing is
    // published and only the private draft differs.
    EXPECT_EQ(boxes[0].title, "Your cloud draft changed");
    EXPECT_EQ(highlights(), "Shown here");

    mb::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(controller_->publish().ok);
    EXPECT_EQ(records()["published"][kScopeKey]["classroomHighlights"], "Shown here");
}

TEST_F(WorkspaceControllerTest, AReportThatCannotBeShownStaysDisabled) {
    seed_published("Published text");
    Json bad = records()["published"][kScopeKey];
    // The service answers normally, and it is the mapping into the model that refuses this value.
    bad["children"][0]["careLunchAmount"] = "a feast";  // outside the value set
    ASSERT_TRUE(wh::test::seed_report_service(*server_, {{"published", {{kScopeKey, bad}}}}));
    make_controller();
    sign_in();
    EXPECT_TRUE(status().startsWith("Could not load this report: ")) << status().toStdString();
    EXPECT_FALSE(host_.editor_enabled);
    // The base stays empty, so publish() is refused and the report that could not be shown is not
    // overwritten from an empty editor.
    EXPECT_FALSE(controller_->base().has_value());
    EXPECT_EQ(controller_->publish().user_message, "Load the latest report before publishing.");
}

// ---- faults of the service ----

struct Fault {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    int status;        // 0: no answer queued
    int delay_ms;      // past the client's time-out when set
    const char* body;  // sent as it is (not JSON, or JSON that is no object); else an error object
    bool expire_tokens;  // every ID token refused (renewed once)
};

// The 1500 ms delay goes with make_controller(1000) in the tests below: the client gives up after
// one second while the service still answers later. Raising that time-out above the delay would
// turn this row into a plain success.
const Fault kFaults[] = {
    {"server_error", 500, 0, nullptr, false}, {"timeout", 0, 1500, nullptr, false},
    {"conflict", 409, 0, nullptr, false},     {"garbage", 200, 0, "<html>not json", false},
    {"null_answer", 200, 0, "null", false},   {"list_answer", 200, 0, "[]", false},
    {"text_answer", 200, 0, "\"x\"", false},  {"empty_answer", 200, 0, "", false},
    {"expired_tokens", 0, 0, nullptr, true},
};

// Runs two tests over each row of kFaults: one with the fault in the backup, one with it in the
// publish.
class WorkspaceFaultTest : public WorkspaceControllerTest,
                           public ::testing::WithParamInterface<Fault> {
  protected:
    // Called after sign_in(), so the fault meets the request named here and not the first load.
    void inject(const char* method, const char* path) {
        const Fault& fault = GetParam();
        // Checked first, because this row has neither a status nor a delay and would otherwise
        // queue an answer with status 0.
        if (fault.expire_tokens) {
            ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));
        } else if (fault.delay_ms) {
            // Only the answer is late. The service still carries out the request, so a change the
            // client takes for failed may be stored after all.
            ASSERT_TRUE(server_->queue_delay(method, path, fault.delay_ms));
        } else {
            Json spec = {{"method", method}, {"path", path}, {"status", fault.status}};
            // The test is for a null pointer and not for an empty text, so "" is sent as an empty
            // body while nullptr gives the error object.
            spec["body"] = fault.body ? Json(fault.body) : Json{{"error", "Injected."}};
            ASSERT_TRUE(server_->queue(spec));
        }
    }
};

TEST_P(WorkspaceFaultTest, WhileEditingTheLocalRecordKeepsTheEditAndPublishLaterWorks) {
    const Fault& fault = GetParam();
    make_controller(1000);
    sign_in();
    inject("PUT", "/portal/api/report");
    edit("Edit during the fault");
    EXPECT_EQ(local_record()->at("snapshot")["common"]["classroom_highlights"],
              "Edit during the fault");
    // Three outcomes: refused tokens are renewed and the backup succeeds, 409 means another copy
    // of the draft, and each other fault leaves the cloud unavailable. An answer of 200 with an
    // unusable body belongs to the last group, so the status code alone does not count as success.
    const QString expected = fault.expire_tokens ? "Unpublished changes · privately backed up"
                             : fault.status == 409
                                 ? "Saved on this computer · cloud draft changed elsewhere"
                                 : "Saved on this computer · cloud backup unavailable";
    ASSERT_TRUE(eventually([&] { return status() == expected; }, 6000)) << status().toStdString();
    // A change waits only where trying again can help. After success nothing is left to send, and
    // a conflict is not retried by itself.
    EXPECT_EQ(controller_->change_waiting(), !fault.expire_tokens && fault.status != 409);
    if (!fault.expire_tokens && fault.status != 409) {
        // Retried after the delay.
        ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }, 6000));
    }
    // A retry or a late request may still be running, so the test lets it end before it publishes.
    ASSERT_TRUE(eventually([&] { return !controller_->backup_in_flight(); }, 6000));
    const auto result = controller_->publish();
    ASSERT_TRUE(result.ok) << result.user_message.toStdString();
    EXPECT_EQ(records()["published"][kScopeKey]["classroomHighlights"], "Edit during the fault");
}

TEST_P(WorkspaceFaultTest, WhilePublishingTheDraftStaysAndALaterPublishWorks) {
    const Fault& fault = GetParam();
    make_controller(1000);
    sign_in();
    edit("Edit to publish");
    // Publishing ends with this request. The draft is saved by then, so a failure here must leave
    // it as it was.
    inject("POST", "/portal/api/report/sync");
    const auto result = controller_->publish();
    // The renewed token lets the same publish succeed, so there is no failed state to check for
    // this row.
    if (fault.expire_tokens) {
        EXPECT_TRUE(result.ok) << result.user_message.toStdString();
        return;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(status().startsWith("Not published · your draft is saved: "))
        << status().toStdString();
    // The bar and the returned result have to give the same reason, since the caller shows one and
    // the bar the other.
    EXPECT_EQ(status(), "Not published · your draft is saved: " + result.user_message);
    EXPECT_EQ(local_record()->at("snapshot")["common"]["classroom_highlights"], "Edit to publish");
    EXPECT_TRUE(host_.editor_enabled);
    if (fault.delay_ms) QTest::qWait(fault.delay_ms);  // the late answer publishes it anyway
    ASSERT_TRUE(eventually([&] { return !controller_->backup_in_flight(); }, 6000));
    // If the late request did publish, the service holds a newer report than the controller knows
    // and a question follows. In the other rows the answer may stay unused.
    mb::queue_answer(QMessageBox::Yes);  // a late answer may have published it meanwhile
    const auto again = controller_->publish();
    ASSERT_TRUE(again.ok) << again.user_message.toStdString();
    EXPECT_EQ(records()["published"][kScopeKey]["classroomHighlights"], "Edit to publish");
}

// Nine faults and two tests give eighteen cases, each ending in the fault's name, such as
// "timeout", so a failure shows its row at once.
INSTANTIATE_TEST_SUITE_P(Faults, WorkspaceFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });
