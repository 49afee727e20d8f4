// The workspace's state machine without widgets, against the devserver's report service: what
// happens to the teacher's work while a recovery is offered (and across a kill), unreadable
// recovery files and kept media, answers without a scope, reports that cannot be shown,
// interrupted and half-failed publishes, the last backup at exit, and which private draft is
// this computer's own backup rather than another computer's work.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <deque>

#include "accounts/teacher_session.h"
#include "support/devserver_peer_test.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/quick_workspace_options.h"
#include "support/report_service_control.h"
#include "support/report_snapshot.h"
#include "support/temp_data_dir.h"
#include "workspace/report_mapping.h"
#include "workspace/report_workspace_core.h"

using wh::Json;
using wh::ReportWorkspaceCore;
using wh::test::eventually;
using wh::workspace::Scope;

namespace {

const QDate kToday(2026, 12, 15);
const Scope kScope{"s1", "c1", "2026-12-15"};
const std::string kScopeKey = "s1|c1|2026-12-15";
const QString kUid = "teacher-1";

// The main window as the workspace sees it: a model, the panels' flags, and what the teacher
// would see of the status row and the two publish questions.
class HeadlessHost : public wh::WorkspaceHost, public wh::WorkspaceView {
  public:
    wh::ReportModel& report_model() override { return model; }
    std::shared_ptr<wh::TeacherSession> session() const override { return session_ptr; }
    int current_child_index() const override { return child_index; }
    void set_current_child_index(int index) override { child_index = index; }
    void set_editor_enabled(bool enabled) override { editor_enabled = enabled; }
    void set_wizard_enabled(bool) override {}
    void reload_editor() override {}
    void set_wizard_child_index(int) override {}
    QString editable_transcript() const override { return {}; }
    QString current_step_target() const override { return {}; }
    void clear_transcript() override {}
    bool read_only_history() const override { return false; }
    void clear_read_only_history() override {}
    void reset_wizard_to_first_step() override {}
    void apply_read_only_state() override {}
    std::optional<wh::VersionRecord> startup_temp_version() const override { return {}; }

    void show_status(const QString& text, bool) override { status = text; }
    void set_offer_visible(bool visible) override { offer_visible = visible; }
    void set_notes_visible(bool) override {}
    void show_publish_state(const QString&, const QString&) override {}
    void set_controls_enabled(bool) override {}
    void set_account_controls_enabled(bool) override {}
    int choose(const QString& title, const QString&, const QStringList& options) override {
        asked << title;
        offered_choices = options;
        if (choices.empty()) return -1;
        const int choice = choices.front();
        choices.pop_front();
        return choice;
    }
    bool ask(const QString& title, const QString&) override {
        asked << title;
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    wh::ReportModel model;
    std::shared_ptr<wh::TeacherSession> session_ptr;
    int child_index = -1;
    bool editor_enabled = true;
    bool offer_visible = false;
    QString status;
    QStringList asked;
    std::deque<bool> answers;
    std::deque<int> choices;
    QStringList offered_choices;
};

class WorkspaceCoreTest : public wh::test::DevserverPeerTest {
  protected:
    void SetUp() override {
        DevserverPeerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wh::test::seed_report_service(
            *server_,
            {{"classes", Json::array({{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflowers"}}})},
             {"rosters",
              {{"s1|c1", Json::array({{{"id", "k1"}, {"name", "Ann"}, {"gender", "girl"}}})}}}}));
    }

    void TearDown() override { core_.reset(); }

    // A workspace with short intervals, as a freshly started program would make it (the
    // previous one is dropped without closing: what a kill leaves behind stays on disk).
    ReportWorkspaceCore& start(int timeout_ms = 3000) {
        core_.reset();
        host_ = std::make_unique<HeadlessHost>();
        host_->model.set_field("common.school_id", "s1", "user");
        host_->model.set_field("common.class_id", "c1", "user");
        wh::WorkspaceOptions options = wh::test::quick_workspace_options(*server_, kToday);
        options.data_root = data_.path();
        options.api_timeout = std::chrono::milliseconds(timeout_ms);
        core_ = std::make_unique<ReportWorkspaceCore>(*host_, *host_, options);
        return *core_;
    }

    void sign_in() {
        const auto session = demo_session(kUid);
        ASSERT_FALSE(session->id_token.isEmpty());
        host_->session_ptr = session;
        core_->signed_in(session);
        ASSERT_TRUE(eventually([&] { return !core_->loading(); }, 8000));
    }

    void seed_published(const QString& highlights, const Json& extra = Json::object()) {
        Json record = {{"schoolId", "s1"},
                       {"classId", "c1"},
                       {"reportDate", "2026-12-15"},
                       {"className", "Sunflowers"},
                       {"reportTeacher", "Ms Lee"},
                       {"classroomHighlights", highlights.toStdString()},
                       {"children", Json::array({{{"childId", "k1"}, {"childName", "Ann"}}})},
                       {"classroomMomentsMediaIds", Json::array()},
                       {"publishedUpdatedAt", "2026-12-15T08:30:00Z"},
                       {"revision", 1},
                       {"last_synced_revision", 1}};
        record.update(extra);
        ASSERT_TRUE(
            wh::test::seed_report_service(*server_, {{"published", {{kScopeKey, record}}}}));
    }

    // The dirty record an earlier session of this teacher left behind.
    void write_local_record(const QString& highlights,
                            const QString& saved_at = "2026-12-15T09:05:00+00:00") {
        store().write(kUid, kScope,
                      {{"snapshot", wh::test::report_snapshot_with(highlights)},
                       {"base", {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}}},
                       {"media_ids", Json::object()},
                       {"dirty", true},
                       {"saved_at", saved_at.toStdString()}});
    }

    // This teacher's private draft, saved by another computer.
    void save_draft_elsewhere(const QString& highlights) {
        auto session = demo_session(kUid);
        wh::workspace::ReportApi other(session, data_.path() + "/other",
                                       wh::test::report_api_url(*server_));
        // On top of this account's draft when there is one, else of the published report.
        Json draft = other.private_draft(kScope).value("draft", Json(nullptr));
        if (!draft.is_object()) draft = other.load(kScope);
        draft["classroomHighlights"] = highlights.toStdString();
        other.save(draft);
    }

    wh::workspace::RecoveryStore store() const {
        return wh::workspace::RecoveryStore(data_.path());
    }
    std::optional<Json> local_record() const { return store().read(kUid, kScope); }
    QString local_highlights() const {
        const auto record = local_record();
        return record ? wh::json_text(record->at("snapshot")["common"], "classroom_highlights")
                      : QString();
    }
    QString highlights() const {
        return wh::json_text(host_->model.common, "classroom_highlights");
    }
    Json draft_of() const {
        const Json drafts = wh::test::report_records(*server_).value("drafts", Json::object());
        const std::string key = kUid.toStdString() + "|" + kScopeKey;
        return drafts.contains(key) ? drafts[key]["draft"] : Json(nullptr);
    }
    void edit(const QString& text) {
        host_->model.set_field("common.classroom_highlights", text, "user");
        core_->save_local();
    }
    // Photo files of the given contents, named photo.jpg, photo2.jpg, …, put on screen as the
    // classroom moments; their paths.
    QStringList add_photos(const QStringList& contents) {
        QStringList paths;
        Json moments = Json::array();
        for (int i = 0; i < contents.size(); ++i) {
            const QString path = data_.file(i == 0 ? QStringLiteral("photo.jpg")
                                                   : QStringLiteral("photo%1.jpg").arg(i + 1));
            EXPECT_TRUE(wh::test::write_text_file(path, contents[i].toUtf8()));
            paths << path;
            moments.push_back(path.toStdString());
        }
        host_->model.set_field("common.classroom_moments", moments, "user");
        return paths;
    }
    // Publishes while something ends every event loop `quit_after_ms` in (a quit on SIGTERM),
    // then closes the workspace as the window does; the publish's result.
    wh::UploadResult publish_interrupted_by_quit(int quit_after_ms) {
        QTimer::singleShot(quit_after_ms, [] { QCoreApplication::exit(0); });
        const wh::UploadResult result = core_->publish();
        // exit() leaves the next loop's start stopped until an exec() has run.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        return result;
    }
    // The next case of a table: no workspace, no records, the stand-in as new.
    void start_afresh() {
        core_.reset();
        QDir(store().folder()).removeRecursively();
        ASSERT_TRUE(server_->reset());
        SetUp();
    }
    // Long enough for a backup to have been made, had one been due.
    static void wait_past_backup_delay() { QTest::qWait(600); }

    wh::test::TempDataDir data_;
    std::unique_ptr<HeadlessHost> host_;
    std::unique_ptr<ReportWorkspaceCore> core_;
};

}  // namespace

// ---- edits while a recovery is offered ----

TEST_F(WorkspaceCoreTest, EditsWhileALocalRecordIsOfferedSurviveAKillWithTheOffer) {
    seed_published("Published text");
    write_local_record("My local text");
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    edit("Typed during the offer");
    wait_past_backup_delay();
    // The private draft is not replaced while the teacher has not decided.
    EXPECT_TRUE(draft_of().is_null());

    // Killed: the next start shows what was typed and still offers the earlier work.
    start();
    sign_in();
    EXPECT_EQ(highlights(), "Typed during the offer");
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_TRUE(host_->offer_visible);
    core_->restore_recovery();
    EXPECT_TRUE(host_->asked.isEmpty());
    EXPECT_EQ(highlights(), "My local text");
    EXPECT_EQ(local_highlights(), "My local text");
    EXPECT_FALSE(core_->recovery_offered());
    EXPECT_TRUE(host_->status.contains("offered at the next load")) << host_->status.toStdString();

    // What was typed behind the offer is the next offer: killed again, it comes back.
    start();
    sign_in();
    EXPECT_EQ(highlights(), "My local text");
    ASSERT_TRUE(core_->recovery_offered());
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "Typed during the offer");
}

TEST_F(WorkspaceCoreTest, KilledWhileOfferedWithoutEditsOffersTheSameWorkAgain) {
    seed_published("Published text");
    write_local_record("My local text");
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    wait_past_backup_delay();
    start();
    sign_in();
    EXPECT_EQ(highlights(), "Published text");
    ASSERT_TRUE(core_->recovery_offered());
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "My local text");
    // Decided: the next load offers nothing.
    core_->reload();
    ASSERT_TRUE(eventually([&] { return !core_->loading(); }));
    EXPECT_EQ(highlights(), "Published text");
    ASSERT_TRUE(core_->recovery_offered());  // the restored work, unpublished, as before
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "My local text");
    EXPECT_FALSE(QFileInfo::exists(store().offered_path(kUid, kScope)));
}

TEST_F(WorkspaceCoreTest, DiscardAfterEditsKeepsTheEditsAsUnpublishedWork) {
    seed_published("Published text");
    write_local_record("My local text");
    start();
    sign_in();
    edit("Typed during the offer");
    core_->discard_recovery();
    ASSERT_TRUE(eventually([&] { return !core_->loading(); }));
    EXPECT_FALSE(core_->recovery_offered());
    EXPECT_EQ(highlights(), "Typed during the offer");
    ASSERT_TRUE(local_record().has_value());
    EXPECT_TRUE(local_record()->value("dirty", false));
    EXPECT_EQ(local_highlights(), "Typed during the offer");
    // They are backed up like any other change.
    ASSERT_TRUE(eventually([&] {
        return draft_of().is_object() &&
               draft_of()["classroomHighlights"] == "Typed during the offer";
    }));
}

TEST_F(WorkspaceCoreTest, ARestoreCutShortKeepsBothPiecesOfWork) {
    // A kill during a restore that kept the edits aside: after the edits were put beside the
    // offer, and after the record took the offered work.
    const struct {
        const char* name;
        const char* record;
        const char* shown;
        const char* offered;
    } cuts[] = {{"edits put aside", "Typed text", "Typed text", "Offered text"},
                {"record took the offer", "Offered text", "Offered text", "Typed text"}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        seed_published("Published text");
        write_local_record(cut.record, "2026-12-15T09:10:00+00:00");
        Json offered = *local_record();
        offered["snapshot"] = wh::test::report_snapshot_with("Offered text");
        offered["saved_at"] = "2026-12-15T09:05:00+00:00";
        store().write_offered(kUid, kScope, offered);
        Json typed = offered;
        typed["snapshot"] = wh::test::report_snapshot_with("Typed text");
        store().write_next_offered(kUid, kScope, typed);
        start();
        sign_in();
        EXPECT_EQ(highlights(), cut.shown);
        ASSERT_TRUE(core_->recovery_offered());
        EXPECT_FALSE(QFileInfo::exists(store().next_offered_path(kUid, kScope)));
        core_->restore_recovery();
        EXPECT_EQ(highlights(), cut.offered);
        core_.reset();
        for (const QString& path : {store().path(kUid, kScope), store().offered_path(kUid, kScope)})
            QFile::remove(path);
    }
}

TEST_F(WorkspaceCoreTest, ALaterDraftDoesNotHideTheDirtyLocalRecordFromAKill) {
    seed_published("Published text");
    write_local_record("Older local work", "2026-12-15T09:00:00+00:00");
    save_draft_elsewhere("Other computer");  // saved now: later than the local record
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    edit("Typed during the offer");
    wait_past_backup_delay();
    EXPECT_EQ(draft_of()["classroomHighlights"], "Other computer");

    start();
    sign_in();
    EXPECT_EQ(highlights(), "Typed during the offer");
    ASSERT_TRUE(core_->recovery_offered());
    // Both are offered; the other computer's is chosen. The place beside the record holds the
    // older local work: replacing the edits is asked.
    host_->choices = {1};
    host_->answers = {false};
    core_->restore_recovery();
    EXPECT_EQ(host_->asked, (QStringList{"Restore which changes?", "Replace your edits?"}));
    EXPECT_EQ(highlights(), "Typed during the offer");
    host_->choices = {1};
    host_->answers = {true};
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "Other computer");
    // The older local work is still offered.
    ASSERT_TRUE(core_->recovery_offered());
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "Older local work");
}

// ---- unreadable recovery files, media that cannot be kept ----

TEST_F(WorkspaceCoreTest, AnUnreadableRecordIsSetAsideAndSavingGoesOn) {
    const struct {
        const char* name;
        QByteArray content;
        bool load_fails;
    } cases[] = {{"truncated", "{\"snapshot\": {\"common\": trunc", false},
                 {"random bytes", QByteArray("\x8f\x01\xfe\x7fzz\x00q", 8), false},
                 {"empty", "", false},
                 {"not an object", "[1, 2, 3]", false},
                 {"truncated, failed load", "{\"snapshot\": {\"common\": trunc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed_published("Published text");
        const QString path = store().path(kUid, kScope);
        ASSERT_TRUE(QDir().mkpath(store().folder()));
        ASSERT_TRUE(wh::test::write_text_file(path, c.content));
        if (c.load_fails) {
            ASSERT_TRUE(
                server_->queue_answer("GET", "/portal/api/report", 503, {{"error", "Down."}}));
        }
        start();
        sign_in();
        // Said once, in plain words: no file names, no parser output.
        EXPECT_TRUE(host_->status.contains("could not be read")) << host_->status.toStdString();
        EXPECT_FALSE(host_->status.contains(".json")) << host_->status.toStdString();
        EXPECT_FALSE(host_->status.contains(store().folder())) << host_->status.toStdString();
        // The unreadable file is kept, under a name that says so.
        const QStringList aside = QDir(store().folder()).entryList({"*unreadable*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
        QFile kept(store().folder() + "/" + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.content);
        if (!c.load_fails) {
            // A fresh record from what is on screen, saved and backed up as usual.
            EXPECT_EQ(highlights(), "Published text");
            edit("Typed after the open");
            EXPECT_EQ(local_highlights(), "Typed after the open");
            ASSERT_TRUE(eventually([&] {
                return draft_of().is_object() &&
                       draft_of()["classroomHighlights"] == "Typed after the open";
            }));
        }
        ASSERT_NO_FATAL_FAILURE(start_afresh());
    }
}

TEST_F(WorkspaceCoreTest, AMediaFileThatCannotBeKeptDoesNotStopTextSaves) {
    start();
    sign_in();
    const QString photo = data_.file("photo.jpg");
    ASSERT_TRUE(wh::test::write_text_file(photo, "picture bytes"));
    // The kept copies' folder cannot be made: a file stands where it belongs.
    ASSERT_TRUE(wh::test::write_text_file(store().folder() + "/media", "in the way"));
    host_->model.set_field("common.classroom_moments", Json::array({photo.toStdString()}), "user");
    edit("Text with a photo");
    EXPECT_EQ(local_highlights(), "Text with a photo");
    EXPECT_TRUE(host_->status.contains("photo or video")) << host_->status.toStdString();
    edit("More text");
    EXPECT_EQ(local_highlights(), "More text");
}

// ---- answers without a scope, reports that cannot be shown ----

TEST_F(WorkspaceCoreTest, APublishedAnswerWithoutScopeTakesTheOpenedScope) {
    const struct {
        const char* name;
        Json body;
    } answers[] = {
        {"no scope keys", {{"className", "Sunflowers"}, {"classroomHighlights", "Shown"}}},
        {"empty object", Json::object()},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        ASSERT_TRUE(server_->queue({{"method", "GET"},
                                    {"path", "/portal/api/report"},
                                    {"status", 200},
                                    {"body", answer.body}}));
        start();
        sign_in();
        EXPECT_EQ(wh::json_text(host_->model.common, "class_id"), "c1");
        EXPECT_EQ(wh::json_text(host_->model.common, "report_date"), "2026-12-15");
        host_->model.set_field("common.classroom_highlights", "Typed", "user");
        core_->tick();
        EXPECT_EQ(local_highlights(), "Typed");
        core_.reset();
        QFile::remove(store().path(kUid, kScope));
    }
}

// An empty 2xx body is no JSON at all: a failed load like any transfer failure, shown as one,
// with nothing typed that could be lost (the editor stays off until a reload succeeds).
TEST_F(WorkspaceCoreTest, AnEmptyPublishedAnswerIsAFailedLoad) {
    ASSERT_TRUE(server_->queue(
        {{"method", "GET"}, {"path", "/portal/api/report"}, {"status", 200}, {"body", ""}}));
    start();
    sign_in();
    EXPECT_TRUE(host_->status.startsWith("Could not load this report: "))
        << host_->status.toStdString();
    EXPECT_FALSE(host_->editor_enabled);
    EXPECT_EQ(wh::json_text(host_->model.common, "class_id"), "c1");
    EXPECT_EQ(wh::json_text(host_->model.common, "report_date"), "2026-12-15");
}

TEST_F(WorkspaceCoreTest, AReportThatCannotBeShownStillShowsTheDirtyLocalRecord) {
    for (const bool not_an_object : {false, true}) {
        SCOPED_TRACE(not_an_object ? "not an object" : "care value outside the value set");
        if (not_an_object) {
            ASSERT_TRUE(server_->queue({{"method", "GET"},
                                        {"path", "/portal/api/report"},
                                        {"status", 200},
                                        {"body", Json::array({1, 2})}}));
        } else {
            seed_published("Published text",
                           {{"children", Json::array({{{"childId", "k1"},
                                                       {"childName", "Ann"},
                                                       {"careLunchAmount", "a feast"}}})}});
        }
        write_local_record("My local text");
        start();
        sign_in();
        EXPECT_EQ(highlights(), "My local text");
        EXPECT_TRUE(host_->editor_enabled);
        edit("Goes on");
        EXPECT_EQ(local_highlights(), "Goes on");
        core_.reset();
    }
}

// ---- publishing ----

TEST_F(WorkspaceCoreTest, AnInterruptedPublishRecordsNothingUnconfirmed) {
    const struct {
        const char* name;
        const char* path;
    } steps[] = {{"new child", "/portal/api/children"},
                 {"media upload", "/portal/api/media/uploads"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        start();
        sign_in();
        host_->model.add_child("Ben", QString(), "male");
        const QString photo = data_.file("photo.jpg");
        ASSERT_TRUE(wh::test::write_text_file(photo, "picture bytes"));
        host_->model.set_field("common.classroom_moments", Json::array({photo.toStdString()}),
                               "user");
        core_->save_local();
        ASSERT_TRUE(server_->queue_delay("POST", step.path, 1500));
        // Something ends every event loop (a quit on SIGTERM) while the service works.
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        const auto result = core_->publish();
        // exit() leaves the next loop's start stopped until an exec() has run.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        EXPECT_FALSE(result.ok);
        const auto record = local_record();
        ASSERT_TRUE(record.has_value());
        for (const auto& [path, id] : record->at("media_ids").items())
            EXPECT_NE(id, "None") << path;
        for (const Json& child : record->at("snapshot")["children"])
            EXPECT_FALSE(child.contains("child_id") && child["child_id"].is_null());
        const Json& ben = host_->model.children.back();
        EXPECT_FALSE(ben.contains("child_id") && ben["child_id"].is_null());
        ASSERT_TRUE(eventually([&] { return core_->worker().pending() == 0; }, 6000));
        core_.reset();
        QFile::remove(store().path(kUid, kScope));
    }
}

TEST_F(WorkspaceCoreTest, APublishWhoseLastLocalSaveFailsIsReportedAsDone) {
    start();
    sign_in();
    edit("To families");
    const QString path = store().path(kUid, kScope);
    ASSERT_TRUE(server_->queue_delay("POST", "/portal/api/report/sync", 800));
    // While the service publishes, the record's place is taken: the last local save fails.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (server_->received("POST", "/portal/api/report/sync").empty()) return;
        watch.stop();
        QFile::remove(path);
        QDir().mkpath(path + "/blocked");
    });
    watch.start();
    const auto result = core_->publish();
    EXPECT_TRUE(result.ok) << result.user_message.toStdString();
    EXPECT_EQ(result.user_message, "Published successfully. Families see the latest report.");
    EXPECT_EQ(wh::test::report_records(*server_)["published"][kScopeKey]["classroomHighlights"],
              "To families");
    EXPECT_TRUE(host_->status.startsWith("Published successfully")) << host_->status.toStdString();
    EXPECT_TRUE(host_->status.contains("Automatic save failed")) << host_->status.toStdString();
    QDir(path).removeRecursively();
}

// ---- the last backup at exit ----

TEST_F(WorkspaceCoreTest, TheExitBackupRunsAfterWorkQueuedBeforeIt) {
    start();
    sign_in();
    // Work the worker is still busy with when the window closes.
    core_->worker().submit(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return Json();
        },
        {});
    edit("Last words");
    core_->close();
    core_.reset();
    ASSERT_TRUE(draft_of().is_object());
    EXPECT_EQ(draft_of()["classroomHighlights"], "Last words");
}

TEST_F(WorkspaceCoreTest, ABackupThatCouldNotRunIsMadeAtTheNextStart) {
    start();
    sign_in();
    // The backup of the first edit is still on its way (and fails) when the second is made and
    // the window closes: the second is never sent.
    ASSERT_TRUE(server_->queue({{"method", "PUT"},
                                {"path", "/portal/api/report"},
                                {"status", 503},
                                {"delay_ms", 600},
                                {"body", {{"error", "Busy."}}}}));
    edit("First");
    ASSERT_TRUE(eventually([&] { return core_->backup_in_flight(); }));
    edit("Second");
    core_->close();
    core_.reset();
    EXPECT_TRUE(draft_of().is_null());

    // The next start finds the service's report unavailable and shows the offline copy.
    ASSERT_TRUE(server_->queue_answer("GET", "/portal/api/report", 503, {{"error", "Down."}}));
    start();
    sign_in();
    EXPECT_EQ(highlights(), "Second");
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    EXPECT_EQ(draft_of()["classroomHighlights"], "Second");
}

// ---- disk faults, lost replies, offered work ----

TEST_F(WorkspaceCoreTest, ALocalSaveThatFailsStillBacksUpWhatIsOnScreen) {
    start();
    sign_in();
    ASSERT_TRUE(local_record().has_value());
    {
        // A full disk: no record can be written.
        wh::test::FileSizeLimit full(16);
        ASSERT_TRUE(full.active());
        edit("Typed on a full disk");
        EXPECT_TRUE(host_->status.startsWith("Automatic save failed"))
            << host_->status.toStdString();
        ASSERT_TRUE(eventually([&] {
            return draft_of().is_object() &&
                   draft_of()["classroomHighlights"] == "Typed on a full disk";
        }));
        EXPECT_TRUE(host_->status.startsWith("Automatic save failed"))
            << host_->status.toStdString();
        EXPECT_NE(local_highlights(), "Typed on a full disk");
    }
    // Space again: the record catches up at the next tick.
    core_->tick();
    EXPECT_EQ(local_highlights(), "Typed on a full disk");
    EXPECT_TRUE(QDir(store().folder()).entryList({"*.tmp"}, QDir::Files).isEmpty());
}

TEST_F(WorkspaceCoreTest, AReplyLostAfterTheServiceStoredTheDraftStopsNothing) {
    for (const char* fault : {"drop", "cut"}) {
        SCOPED_TRACE(fault);
        start();
        sign_in();
        ASSERT_TRUE(server_->queue(
            {{"method", "PUT"}, {"path", "/portal/api/report"}, {"reply_fault", fault}}));
        edit("First");
        ASSERT_TRUE(eventually([&] {
            return draft_of().is_object() && draft_of()["classroomHighlights"] == "First" &&
                   !core_->backup_in_flight();
        }));
        edit("Second");
        ASSERT_TRUE(eventually([&] {
            return draft_of().is_object() && draft_of()["classroomHighlights"] == "Second";
        })) << host_->status.toStdString();
        ASSERT_TRUE(eventually([&] {
            return host_->status == "Unpublished changes · privately backed up";
        })) << host_->status.toStdString();
        const auto result = core_->publish();
        EXPECT_TRUE(result.ok) << result.user_message.toStdString();
        EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(start_afresh());
    }
}

TEST_F(WorkspaceCoreTest, ADraftThatReallyDiffersIsStillAConflict) {
    start();
    sign_in();
    save_draft_elsewhere("Other computer");
    edit("This computer");
    ASSERT_TRUE(eventually([&] {
        return host_->status == "Saved on this computer · cloud draft changed elsewhere";
    })) << host_->status.toStdString();
    EXPECT_EQ(draft_of()["classroomHighlights"], "Other computer");
    host_->answers = {false};
    const auto result = core_->publish();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(host_->asked, QStringList{"Your cloud draft changed"});
}

TEST_F(WorkspaceCoreTest, APublishWhoseReplyWasLostIsReportedAsPublished) {
    for (const char* fault : {"drop", "cut"}) {
        SCOPED_TRACE(fault);
        start();
        sign_in();
        edit("To families");
        ASSERT_TRUE(server_->queue(
            {{"method", "POST"}, {"path", "/portal/api/report/sync"}, {"reply_fault", fault}}));
        const auto result = core_->publish();
        EXPECT_TRUE(result.ok) << result.user_message.toStdString();
        EXPECT_TRUE(host_->status.startsWith("Published successfully"))
            << host_->status.toStdString();
        EXPECT_TRUE(core_->published_exists());
        // The next publish is an ordinary one.
        edit("More for families");
        const auto again = core_->publish();
        EXPECT_TRUE(again.ok) << again.user_message.toStdString();
        EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(start_afresh());
    }
}

TEST_F(WorkspaceCoreTest, ARetryAfterAnUnconfirmedPublishFindsItPublished) {
    start();
    sign_in();
    edit("To families");
    // The reply is lost, and so is the check that follows it.
    ASSERT_TRUE(server_->queue(
        {{"method", "POST"}, {"path", "/portal/api/report/sync"}, {"reply_fault", "drop"}}));
    ASSERT_TRUE(server_->queue({{"method", "GET"},
                                {"path", "/portal/api/report"},
                                {"status", 503},
                                {"body", {{"error", "Down."}}}}));
    const auto first = core_->publish();
    EXPECT_FALSE(first.ok);
    const auto retry = core_->publish();
    EXPECT_TRUE(retry.ok) << retry.user_message.toStdString();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
    EXPECT_TRUE(host_->status.startsWith("Published successfully")) << host_->status.toStdString();
    EXPECT_EQ(server_->received("POST", "/portal/api/report/sync").size(), 1u);
}

TEST_F(WorkspaceCoreTest, OffersCompareSavedTimesAsInstants) {
    // The private draft was saved at 10:00 UTC; which of the two is offered.
    const struct {
        const char* local_saved_at;
        const char* draft_updated_at;
        const char* offered;
    } cases[] = {
        {"2026-12-15T10:00:00.000001+00:00", "2026-12-15T10:00:00Z", "Local work"},
        {"2026-12-15T10:00:00+00:00", "2026-12-15T10:00:00Z", "Local work"},  // tie: local
        {"2026-12-15T11:30:00+01:00", "2026-12-15T10:00:00Z", "Local work"},
        {"2026-12-15T12:00:00+03:00", "2026-12-15T10:00:00Z", "Draft work"},
        {"2026-12-15T09:59:59.9+00:00", "2026-12-15T10:00:00Z", "Draft work"},
        {"2026-12-15T10:00:00.400+00:00", "2026-12-15T10:00:00.5Z", "Draft work"},
        {"2026-12-15T10:00:00.600+00:00", "2026-12-15T11:00:00.5+01:00", "Local work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local_saved_at) + " / " + c.draft_updated_at);
        // Nothing published: the newer of the two is restored at once (the other stays
        // offered).
        write_local_record("Local work", c.local_saved_at);
        const Json draft = {{"schoolId", "s1"},
                            {"classId", "c1"},
                            {"reportDate", "2026-12-15"},
                            {"classroomHighlights", "Draft work"},
                            {"children", Json::array({{{"childId", "k1"}, {"childName", "Ann"}}})},
                            {"revision", 0}};
        ASSERT_TRUE(
            server_->queue({{"method", "GET"},
                            {"path", "/portal/api/report/draft"},
                            {"status", 200},
                            {"body", {{"draft", draft}, {"updatedAt", c.draft_updated_at}}}}));
        start();
        sign_in();
        EXPECT_EQ(highlights(), c.offered);
        EXPECT_TRUE(core_->recovery_offered());
        core_.reset();
        QDir(store().folder()).removeRecursively();
    }
}

TEST_F(WorkspaceCoreTest, WorkEqualToThePublishedReportIsNotOffered) {
    // Killed after the publish went through, before the clean record was written.
    seed_published("Published text");
    Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    Json snapshot = wh::workspace::from_report(published);
    snapshot["voice_notes"] = Json::object();
    store().write(kUid, kScope,
                  {{"snapshot", snapshot},
                   {"base", {{"publishedUpdatedAt", "2026-12-15T08:00:00Z"}, {"revision", 0}}},
                   {"media_ids", Json::object()},
                   {"dirty", true},
                   {"saved_at", "2026-12-15T09:05:00+00:00"}});
    start();
    sign_in();
    EXPECT_FALSE(core_->recovery_offered()) << host_->status.toStdString();
    EXPECT_EQ(host_->status, "Latest published report");
    EXPECT_FALSE(local_record()->value("dirty", true));
}

TEST_F(WorkspaceCoreTest, AScopeLessPublishedAnswerIsShownAsThePublishedReport) {
    // This computer's record is clean; the report was published since, from this account's
    // draft (not marked as synced), and the service answers the published report without its
    // scope.
    seed_published("Newer published text", {{"publishedUpdatedAt", "2026-12-15T11:00:00Z"}});
    store().write(kUid, kScope,
                  {{"snapshot", wh::test::report_snapshot_with("Earlier text")},
                   {"base", {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}}},
                   {"media_ids", Json::object()},
                   {"dirty", false},
                   {"saved_at", "2026-12-15T09:05:00+00:00"}});
    Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    Json draft = published;
    draft["last_synced_revision"] = nullptr;
    for (const char* key : {"schoolId", "classId", "reportDate"}) published.erase(key);
    ASSERT_TRUE(server_->queue(
        {{"method", "GET"}, {"path", "/portal/api/report"}, {"status", 200}, {"body", published}}));
    ASSERT_TRUE(
        server_->queue({{"method", "GET"},
                        {"path", "/portal/api/report/draft"},
                        {"status", 200},
                        {"body", {{"draft", draft}, {"updatedAt", "2026-12-15T11:00:01Z"}}}}));
    start();
    sign_in();
    EXPECT_EQ(highlights(), "Newer published text");
    EXPECT_FALSE(core_->recovery_offered()) << host_->status.toStdString();
    EXPECT_TRUE(core_->published_exists());
    EXPECT_EQ(host_->status, "Latest published report");
    EXPECT_EQ(wh::json_text(core_->base().value(), "classId"), "c1");
}

TEST_F(WorkspaceCoreTest, RestoreAfterAQuitDuringAPhotoUploadBringsThePhotoBack) {
    seed_published("Published text");
    start();
    sign_in();
    add_photos({"picture bytes"});
    edit("Text with a photo");
    ASSERT_TRUE(server_->queue_delay("POST", "/portal/api/media/uploads", 1500));
    // SIGTERM while the upload is held: every event loop ends, then the window closes.
    EXPECT_FALSE(publish_interrupted_by_quit(300).ok);
    core_->close();
    core_.reset();

    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered()) << host_->status.toStdString();
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "Text with a photo");
    const Json moments = host_->model.common.value("classroom_moments", Json::array());
    ASSERT_EQ(moments.size(), 1u) << moments.dump();
    QFile kept(wh::from_std(moments[0].get<std::string>()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("picture bytes"));
    ASSERT_EQ(local_record()->at("snapshot")["common"]["classroom_moments"].size(), 1u);
}

TEST_F(WorkspaceCoreTest, AQuitAfterAPhotoWentUpOffersThisComputersWorkAloneWithItsPhotos) {
    seed_published("Published text");
    start();
    sign_in();
    const QString first = data_.file("first.jpg");
    const QString second = data_.file("second.jpg");
    ASSERT_TRUE(wh::test::write_text_file(first, "first picture"));
    ASSERT_TRUE(wh::test::write_text_file(second, "second picture"));
    host_->model.set_field("common.classroom_moments",
                           Json::array({first.toStdString(), second.toStdString()}), "user");
    edit("Text with two photos");
    // The backup made as the publish starts has neither photo; the first goes up, the second's
    // upload is held when the program is told to quit.
    ASSERT_TRUE(server_->queue({{"method", "POST"}, {"path", "/portal/api/media/uploads"}}));
    ASSERT_TRUE(server_->queue_delay("POST", "/portal/api/media/uploads", 1500));
    EXPECT_FALSE(publish_interrupted_by_quit(900).ok);
    core_->close();
    core_.reset();
    ASSERT_EQ(local_record()->at("media_ids").size(), 1u) << "the first photo went up";
    ASSERT_TRUE(draft_of().is_object()) << "a backup without the photos was made";
    seed_published("Published elsewhere", {{"publishedUpdatedAt", "2026-12-15T10:00:00Z"}});

    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered()) << host_->status.toStdString();
    EXPECT_TRUE(host_->status.contains("A newer report was published after this draft"))
        << host_->status.toStdString();
    // This computer's own earlier backup is not another computer's work.
    EXPECT_FALSE(host_->status.contains("another computer")) << host_->status.toStdString();
    core_->restore_recovery();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
    EXPECT_FALSE(core_->recovery_offered());
    EXPECT_EQ(highlights(), "Text with two photos");
    EXPECT_EQ(host_->model.common.value("classroom_moments", Json::array()).size(), 2u);
    EXPECT_EQ(local_record()->at("snapshot")["common"]["classroom_moments"].size(), 2u);

    host_->answers = {true};  // replace the report published elsewhere
    const auto result = core_->publish();
    ASSERT_TRUE(result.ok) << result.user_message.toStdString();
    const Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    EXPECT_EQ(published["classroomHighlights"], "Text with two photos");
    EXPECT_EQ(published["classroomMomentsMediaIds"].size(), 2u) << published.dump();
}

TEST_F(WorkspaceCoreTest, WorkOnThisComputerAndADifferentDraftElsewhereAreBothOffered) {
    seed_published("Published text");
    write_local_record("This computer's work", "2026-12-15T09:00:00+00:00");
    save_draft_elsewhere("Other computer's work");  // saved now: the later of the two
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_EQ(highlights(), "Published text");
    EXPECT_TRUE(host_->status.contains("another computer")) << host_->status.toStdString();

    // Restore asks which; cancelling changes nothing.
    core_->restore_recovery();
    ASSERT_EQ(host_->asked, QStringList{"Restore which changes?"});
    ASSERT_EQ(host_->offered_choices.size(), 3);
    EXPECT_EQ(highlights(), "Published text");
    EXPECT_TRUE(core_->recovery_offered());

    // This computer's work; the other computer's stays offered.
    host_->choices = {0};
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "This computer's work");
    EXPECT_TRUE(core_->recovery_offered());
    EXPECT_TRUE(host_->offer_visible);
    EXPECT_EQ(local_highlights(), "This computer's work");
    // Nothing goes over the other computer's draft while it is offered.
    wait_past_backup_delay();
    EXPECT_EQ(draft_of()["classroomHighlights"], "Other computer's work");

    // Killed now: both are offered again.
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_TRUE(host_->status.contains("another computer")) << host_->status.toStdString();
    host_->choices = {1};
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "Other computer's work");
    // This computer's work is still offered, and comes back when chosen.
    ASSERT_TRUE(core_->recovery_offered());
    core_->restore_recovery();
    EXPECT_EQ(highlights(), "This computer's work");
}

TEST_F(WorkspaceCoreTest, WorkAddedAfterThisComputersBackupIsOfferedAloneWithoutAChoice) {
    seed_published("Published text");
    start();
    sign_in();
    edit("Backed up text");
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    // After the backup: a new child (it cannot be backed up before it has an id) and more text;
    // the publish creates the child, then fails, and the program is killed.
    host_->model.add_child("Ben", QString(), "male");
    edit("Text after the backup");
    ASSERT_TRUE(
        server_->queue_answer("POST", "/portal/api/report/sync", 503, {{"error", "Down."}}));
    EXPECT_FALSE(core_->publish().ok);
    ASSERT_EQ(draft_of()["classroomHighlights"], "Backed up text");
    ASSERT_EQ(local_record()->at("snapshot")["children"].size(), 2u);
    seed_published("Published elsewhere", {{"publishedUpdatedAt", "2026-12-15T10:00:00Z"}});

    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered()) << host_->status.toStdString();
    EXPECT_TRUE(host_->status.contains("A newer report was published after this draft"))
        << host_->status.toStdString();
    // This computer's own backup, older than its record, is not another computer's work.
    EXPECT_FALSE(host_->status.contains("another computer")) << host_->status.toStdString();
    core_->restore_recovery();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
    EXPECT_FALSE(core_->recovery_offered());
    EXPECT_EQ(highlights(), "Text after the backup");
    ASSERT_EQ(host_->model.children.size(), 2u);
    EXPECT_EQ(wh::json_text(host_->model.children[1], "child_name"), "Ben");

    host_->answers = {true};  // replace the report published elsewhere
    const auto result = core_->publish();
    ASSERT_TRUE(result.ok) << result.user_message.toStdString();
    EXPECT_EQ(host_->asked, QStringList{"A newer report is published"});
    const Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    EXPECT_EQ(published["classroomHighlights"], "Text after the backup");
    EXPECT_EQ(published["children"].size(), 2u) << published.dump();
}

TEST_F(WorkspaceCoreTest, TheExitBackupIsKnownAtTheNextStartAsThisComputersOwn) {
    seed_published("Published text");
    start();
    sign_in();
    edit("Last words");
    core_->close();  // the last backup goes out after the close
    core_.reset();
    ASSERT_EQ(draft_of()["classroomHighlights"], "Last words");
    // A later run changed the record and was killed before its backup.
    Json record = *local_record();
    record["snapshot"]["common"]["classroom_highlights"] = "Typed in a later run";
    store().write(kUid, kScope, record);

    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_FALSE(host_->status.contains("another computer")) << host_->status.toStdString();
    core_->restore_recovery();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
    EXPECT_EQ(highlights(), "Typed in a later run");
}

TEST_F(WorkspaceCoreTest, ARecordOfAnEarlierBuildStillKnowsItsBackupByItsContent) {
    // Written before records noted this computer's own draft: its backup from before the
    // photo went up is the record's work without that photo's id.
    seed_published("Published text");
    auto session = demo_session(kUid);
    wh::workspace::ReportApi api(session, data_.path() + "/api",
                                 wh::test::report_api_url(*server_));
    Json snapshot = wh::test::report_snapshot_with("Text with a photo");
    api.save(wh::workspace::to_report(snapshot, api.load(kScope)));
    const QString photo = data_.file("photo.jpg");
    ASSERT_TRUE(wh::test::write_text_file(photo, "picture bytes"));
    snapshot["common"]["classroom_moments"] = Json::array({photo.toStdString()});
    store().write(kUid, kScope,
                  {{"snapshot", snapshot},
                   {"base", {{"publishedUpdatedAt", "2026-12-15T08:30:00Z"}, {"revision", 1}}},
                   {"media_ids", {{photo.toStdString(), "uploaded-here"}}},
                   {"dirty", true},
                   {"saved_at", "2026-12-15T09:05:00+00:00"}});

    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_FALSE(host_->status.contains("another computer")) << host_->status.toStdString();
    core_->restore_recovery();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
    EXPECT_EQ(host_->model.common.value("classroom_moments", Json::array()).size(), 1u);
}

TEST_F(WorkspaceCoreTest, ADraftSavedElsewhereAfterThisComputersBackupIsStillOfferedBeside) {
    seed_published("Published text");
    start();
    sign_in();
    edit("Backed up here");
    ASSERT_TRUE(eventually([&] { return draft_of().is_object(); }));
    edit("Typed after the backup");  // killed before its backup
    start();
    save_draft_elsewhere("Other computer's work");  // on top of this computer's backup
    ASSERT_EQ(draft_of()["classroomHighlights"], "Other computer's work");

    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_TRUE(host_->status.contains("another computer")) << host_->status.toStdString();
    host_->choices = {0};
    core_->restore_recovery();
    EXPECT_EQ(host_->asked, QStringList{"Restore which changes?"});
    EXPECT_EQ(highlights(), "Typed after the backup");
    EXPECT_TRUE(core_->recovery_offered());  // the other computer's work stays offered
}

TEST_F(WorkspaceCoreTest, APublishTimeSpelledWithAnOffsetIsTheSamePublish) {
    seed_published("Published text");  // published at 2026-12-15T08:30:00Z
    store().write(
        kUid, kScope,
        {{"snapshot", wh::test::report_snapshot_with("My local text")},
         {"base", {{"publishedUpdatedAt", "2026-12-15T08:30:00.000+00:00"}, {"revision", 1}}},
         {"media_ids", Json::object()},
         {"dirty", true},
         {"saved_at", "2026-12-15T09:05:00+00:00"}});
    start();
    sign_in();
    ASSERT_TRUE(core_->recovery_offered());
    EXPECT_FALSE(host_->status.contains("A newer report")) << host_->status.toStdString();
    core_->restore_recovery();
    const auto result = core_->publish();
    EXPECT_TRUE(result.ok) << result.user_message.toStdString();
    EXPECT_TRUE(host_->asked.isEmpty()) << host_->asked.join(", ").toStdString();
}

TEST_F(WorkspaceCoreTest, PublishingANewChildAndPhotoNeedsNoLocalDisk) {
    start();
    sign_in();
    host_->model.add_child("Ben", QString(), "male");
    add_photos({"picture bytes"});
    edit("With Ben and a photo");
    wh::test::FileSizeLimit full(16);
    ASSERT_TRUE(full.active());
    const auto result = core_->publish();
    EXPECT_TRUE(result.ok) << result.user_message.toStdString();
    const Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    EXPECT_EQ(published["children"].size(), 2u);
    EXPECT_EQ(published["classroomMomentsMediaIds"].size(), 1u);
    EXPECT_TRUE(host_->status.contains("Automatic save failed")) << host_->status.toStdString();
}

TEST_F(WorkspaceCoreTest, AQuitWhileThePublishIsOnItsWayOffersNothingThatWasPublished) {
    seed_published("Published text");
    start();
    sign_in();
    add_photos({"picture bytes"});
    edit("Text with a photo");
    // The photo is uploaded; the publish reaches the service, which finishes it after the
    // program was told to quit.
    ASSERT_TRUE(server_->queue_delay("POST", "/portal/api/report/sync", 1200));
    EXPECT_FALSE(publish_interrupted_by_quit(600).ok);
    core_->close();
    core_.reset();
    const Json published = wh::test::report_records(*server_)["published"][kScopeKey];
    ASSERT_EQ(published["classroomHighlights"], "Text with a photo");

    start();
    sign_in();
    EXPECT_FALSE(core_->recovery_offered()) << host_->status.toStdString();
    EXPECT_EQ(highlights(), "Text with a photo");
    EXPECT_EQ(host_->model.common.value("classroom_moments", Json::array()).size(), 1u);
}
