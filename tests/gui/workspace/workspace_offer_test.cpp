// What the report workspace offers when a class opens, against the devserver's report service:
// the teacher's dirty local record and private draft weighed by their save times, the local
// record winning a tie, a draft the local record already holds left out, nothing published
// yet restoring at once, the offer's time text, and the revision the next backup expects
// (the one the service answers now, never the one stored with the offered work).
//
// The program runs in a time zone half an hour off the hour (UTC+05:30), so a time shown in
// the wrong zone shows.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "accounts/teacher_session.h"
#include "gui/message_box.h"
#include "gui/report_workspace_controller.h"
#include "support/devserver_peer_test.h"
#include "support/eventually.h"
#include "support/fake_workspace_host.h"
#include "support/quick_workspace_options.h"
#include "support/report_service_control.h"
#include "support/temp_data_dir.h"

using wh::Json;
using wh::test::eventually;
using wh::workspace::Scope;
namespace mb = wh::message_box;

namespace {

const QDate kToday(2026, 12, 15);
const Scope kScope{"s1", "c1", "2026-12-15"};
const std::string kScopeKey = "s1|c1|2026-12-15";
const char* const kUid = "teacher-1";
const char* const kPublishedAt = "2026-12-15T08:30:00Z";

// The report of kScope as the service stores it, with the given highlights.
Json service_record(const char* highlights, int revision, const char* published_at) {
    return {{"schoolId", "s1"},
            {"classId", "c1"},
            {"reportDate", "2026-12-15"},
            {"className", "Sunflowers"},
            {"reportTeacher", "Ms Lee"},
            {"classroomHighlights", highlights},
            {"todayActivities", ""},
            {"lunchSnack", ""},
            {"children", Json::array({{{"childId", "k1"},
                                       {"childName", "Ann"},
                                       {"gender", "girl"},
                                       {"otherNotes", "Slept well"}}})},
            {"classroomMomentsMediaIds", Json::array()},
            {"absentChildIds", Json::array()},
            {"disabledChildIds", Json::array()},
            {"publishedUpdatedAt", published_at ? Json(published_at) : Json(nullptr)},
            {"revision", revision}};
}

// The same report as a snapshot of the report model, as the local record keeps it.
Json report_snapshot(const char* highlights) {
    return {{"common",
             {{"school_id", "s1"},
              {"class_id", "c1"},
              {"report_date", "2026-12-15"},
              {"class_name", "Sunflowers"},
              {"teacher_name", "Ms Lee"},
              {"classroom_highlights", highlights},
              {"today_activities", ""},
              {"lunch_snack", ""},
              {"classroom_moments", Json::array()},
              {"classroom_moments_skip", false}}},
            {"children", Json::array({{{"child_id", "k1"},
                                       {"child_name", "Ann"},
                                       {"gender", "girl"},
                                       {"other_notes", "Slept well"}}})},
            {"field_dirty", Json::object()},
            {"field_source", Json::object()},
            {"pending_disabled_children", Json::array()},
            {"voice_notes", Json::object()}};
}

struct LocalRecord {
    const char* saved_at;
    bool dirty;
    int base_revision;
    const char* highlights = "Local text";
};

struct PrivateDraft {
    const char* updated_at;  // null: the service's answer has no updatedAt
    int revision;
    const char* highlights = "Draft text";
    const char* published_at = kPublishedAt;  // the publish it was based on
};

struct OfferCase {
    const char* name;
    std::optional<LocalRecord> local;
    std::optional<PrivateDraft> draft;
    std::optional<int> published_revision;  // absent: nothing published for the scope
    // What is shown after the open: "offer" (the published report with the offer of the
    // unpublished work), "restored" (the work restored at once), "both" (this computer's work
    // and a different draft of another computer, both offered; the newer one shown at once
    // when nothing is published), "none" (the published report or the new report, no offer).
    const char* outcome;
    const char* shown_highlights;  // after the open, and after Restore when offered
    const char* offer_time;        // the time text of the offer
    bool newer_published;          // the offer says a newer report was published
    int expected_revision;         // of the backup that follows Restore, or the next edit
};

// Each row: local record {saved_at, dirty, its base's revision}, private draft {updatedAt, its
// revision}, the published report's revision → what is shown and offered, the offer's time,
// and the expectedRevision of the next backup. The service answers a load with the newer of
// the draft's and the published revision; that is the one the next write must name.
// Times: UTC in the stored texts, 05:30 later on the clock the teacher reads.
const OfferCase kCases[] = {
    {"dirty_local_newer_than_draft", LocalRecord{"2026-12-15T10:15:00.000000+00:00", true, 2},
     PrivateDraft{"2026-12-15T09:40:00Z", 4}, 3, "both", "Local text", "15:45", false, 4},
    {"draft_newer_than_dirty_local", LocalRecord{"2026-12-15T09:10:00.000000+00:00", true, 3},
     PrivateDraft{"2026-12-15T11:20:00Z", 5}, 6, "both", "Draft text", "16:50", false, 6},
    {"same_time_the_local_record_wins", LocalRecord{"2026-12-15T09:30:00Z", true, 1},
     PrivateDraft{"2026-12-15T09:30:00Z", 4}, 2, "both", "Local text", "15:00", false, 4},
    {"draft_the_local_record_holds_is_not_the_offer",
     LocalRecord{"2026-12-15T09:00:00.000000+00:00", true, 2},
     PrivateDraft{"2026-12-15T09:31:00Z", 3, "Local text"}, 2, "offer", "Local text", "14:30",
     false, 3},
    {"clean_local_record_holding_the_draft_offers_nothing",
     LocalRecord{"2026-12-15T09:00:00.000000+00:00", false, 2},
     PrivateDraft{"2026-12-15T09:31:00Z", 3, "Local text"}, 2, "none", "Published text", nullptr,
     false, 3},
    {"draft_equal_to_the_published_report_offers_nothing", std::nullopt,
     PrivateDraft{"2026-12-15T09:31:00Z", 4, "Published text"}, 3, "none", "Published text",
     nullptr, false, 4},
    {"clean_local_record_alone_offers_nothing",
     LocalRecord{"2026-12-15T09:00:00.000000+00:00", false, 1}, std::nullopt, 3, "none",
     "Published text", nullptr, false, 3},
    {"draft_based_on_an_older_publish_says_so", std::nullopt,
     PrivateDraft{"2026-12-15T07:05:00Z", 2, "Draft text", "2026-12-14T16:00:00Z"}, 3, "offer",
     "Draft text", "12:35", true, 3},
    {"unreadable_save_time_is_shown_as_it_is", LocalRecord{"yesterday evening", true, 1},
     std::nullopt, 5, "offer", "Local text", "yesterday evening", false, 5},
    {"empty_save_time_is_an_earlier_session", LocalRecord{"", true, 1}, std::nullopt, 5, "offer",
     "Local text", "an earlier session", false, 5},
    {"draft_without_update_time_is_from_an_earlier_session", std::nullopt, PrivateDraft{nullptr, 6},
     4, "offer", "Draft text", "an earlier session", false, 6},
    {"nothing_published_restores_the_newer_local_record_at_once",
     LocalRecord{"2026-12-15T10:00:00.000000+00:00", true, 1},
     PrivateDraft{"2026-12-15T09:00:00Z", 3, "Draft text", nullptr}, std::nullopt, "both",
     "Local text", nullptr, false, 3},
    {"nothing_published_restores_the_newer_draft_at_once",
     LocalRecord{"2026-12-15T08:00:00.000000+00:00", true, 1},
     PrivateDraft{"2026-12-15T09:00:00Z", 3, "Draft text", nullptr}, std::nullopt, "both",
     "Draft text", nullptr, false, 3},
};

class WorkspaceOfferTest : public wh::test::DevserverPeerTest,
                           public ::testing::WithParamInterface<OfferCase> {
  protected:
    static void SetUpTestSuite() {
        qputenv("TZ", "Asia/Kolkata");
        tzset();
        DevserverPeerTest::SetUpTestSuite();
    }

    void SetUp() override {
        DevserverPeerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QDateTime(QDate(2026, 12, 15), QTime(9, 5), QTimeZone::utc())
                      .toLocalTime()
                      .toString("HH:mm"),
                  "14:35")
            << "the time zone of the test did not take";
        mb::set_test_mode(true);
        mb::reset();
        ASSERT_TRUE(wh::test::seed_report_service(
            *server_,
            {{"classes", Json::array({{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflowers"}}})},
             {"rosters",
              {{"s1|c1", Json::array({{{"id", "k1"}, {"name", "Ann"}, {"gender", "girl"}}})}}}}));
    }

    void TearDown() override {
        controller_.reset();
        mb::set_test_mode(false);
    }

    // The teacher's draft as the service stores it, written into its data directly so that
    // its update time is the case's.
    void store_draft(const PrivateDraft& draft) {
        Json all = server_->control_get("/_control/data");
        ASSERT_TRUE(all.is_object() && all.contains("data")) << all.dump();
        Json data = all["data"].value("report_service", Json::object());
        Json entry = {
            {"draft", service_record(draft.highlights, draft.revision, draft.published_at)}};
        if (draft.updated_at) entry["updatedAt"] = draft.updated_at;
        data["drafts"][std::string(kUid) + "|" + kScopeKey] = entry;
        ASSERT_TRUE(
            server_->control_post("/_control/data", {{"report_service", data}}).is_object());
    }

    void write_local_record(const LocalRecord& local) {
        wh::workspace::RecoveryStore(data_.path())
            .write(kUid, kScope,
                   {{"snapshot", report_snapshot(local.highlights)},
                    {"base",
                     {{"publishedUpdatedAt", kPublishedAt}, {"revision", local.base_revision}}},
                    {"media_ids", Json::object()},
                    {"dirty", local.dirty},
                    {"saved_at", local.saved_at}});
    }

    void open_the_class() {
        wh::WorkspaceOptions options = wh::test::quick_workspace_options(*server_, kToday);
        options.data_root = data_.path();
        host_.model.set_field("common.school_id", "s1", "user");
        host_.model.set_field("common.class_id", "c1", "user");
        controller_ = std::make_unique<wh::ReportWorkspaceController>(host_, options);
        const auto session = demo_session(kUid);
        ASSERT_FALSE(session->id_token.isEmpty());
        host_.session_ptr = session;
        controller_->signed_in(session);
        ASSERT_TRUE(eventually([&] { return !controller_->loading(); }, 8000));
    }

    std::string status() const { return controller_->status_bar()->label()->text().toStdString(); }
    std::string highlights() const {
        return wh::json_text(host_.model.common, "classroom_highlights").toStdString();
    }
    bool offer_buttons_shown() const {
        return controller_->status_bar()->restore_button()->isVisibleTo(&host_.window) &&
               controller_->status_bar()->discard_button()->isVisibleTo(&host_.window);
    }
    Json backups() const { return server_->received("PUT", "/portal/api/report"); }

    wh::test::TempDataDir data_;
    wh::test::FakeWorkspaceWindowHost host_;
    std::unique_ptr<wh::ReportWorkspaceController> controller_;
};

// Cases print as their names.
void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

TEST_P(WorkspaceOfferTest, OffersTheNewerWorkAndBacksUpAgainstTheServiceRevision) {
    const OfferCase& c = GetParam();
    if (c.published_revision) {
        ASSERT_TRUE(wh::test::seed_report_service(
            *server_, {{"published",
                        {{kScopeKey, service_record("Published text", *c.published_revision,
                                                    kPublishedAt)}}}}));
    }
    if (c.draft) {
        ASSERT_NO_FATAL_FAILURE(store_draft(*c.draft));
    }
    if (c.local) write_local_record(*c.local);
    ASSERT_NO_FATAL_FAILURE(open_the_class());
    const QString outcome = QString::fromLatin1(c.outcome);

    if (outcome == "both") {
        // Offered side by side; the teacher chooses, the other stays offered, and nothing goes
        // over the private draft before both are decided.
        EXPECT_TRUE(controller_->recovery_offered());
        EXPECT_TRUE(offer_buttons_shown());
        EXPECT_TRUE(QString::fromStdString(status()).startsWith(
                        "Latest published report · your unpublished changes from ") ||
                    !c.published_revision)
            << status();
        if (c.published_revision) {
            EXPECT_NE(status().find(c.offer_time), std::string::npos) << status();
            EXPECT_NE(status().find("another computer"), std::string::npos) << status();
            EXPECT_EQ(highlights(), "Published text");
            const bool newer_is_local = std::string(c.shown_highlights) == "Local text";
            mb::queue_answer(newer_is_local ? 0 : 1);
            controller_->status_bar()->restore_button()->click();
            const auto boxes = mb::take_shown();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Restore which changes?");
        }
        EXPECT_EQ(highlights(), c.shown_highlights);
        EXPECT_TRUE(controller_->recovery_offered());
        EXPECT_EQ(status(),
                  "Recovered unpublished changes · review before publishing. The other "
                  "unpublished changes are still offered.");
        QTest::qWait(400);
        EXPECT_TRUE(backups().empty());
        return;
    }
    if (outcome == "offer") {
        EXPECT_TRUE(controller_->recovery_offered());
        EXPECT_TRUE(offer_buttons_shown());
        EXPECT_EQ(highlights(), "Published text") << "the published report is shown first";
        std::string expected =
            std::string("Latest published report · your unpublished changes from ") + c.offer_time +
            " are available.";
        if (c.newer_published) expected += " A newer report was published after this draft.";
        EXPECT_EQ(status(), expected);
        EXPECT_TRUE(backups().empty()) << "nothing is backed up before the teacher decides";
        controller_->status_bar()->restore_button()->click();
        EXPECT_FALSE(controller_->recovery_offered());
        EXPECT_EQ(status(), "Recovered unpublished changes · review before publishing");
    } else if (outcome == "restored") {
        EXPECT_FALSE(controller_->recovery_offered());
        EXPECT_FALSE(offer_buttons_shown());
        EXPECT_EQ(status(), "Recovered unpublished changes · review before publishing");
    } else {
        EXPECT_FALSE(controller_->recovery_offered());
        EXPECT_FALSE(offer_buttons_shown());
        EXPECT_EQ(status(),
                  c.published_revision ? "Latest published report" : "New report · not published");
    }
    EXPECT_EQ(highlights(), c.shown_highlights);

    // The next backup: the one that follows Restore, or the one after an edit.
    if (outcome == "none") {
        host_.model.set_field("common.classroom_highlights", "Typed after opening", "user");
        controller_->save_local();
    }
    ASSERT_TRUE(eventually([&] { return !backups().empty(); }, 5000)) << status();
    const Json sent = backups()[0]["json"];
    EXPECT_EQ(sent["expectedRevision"], c.expected_revision);
    EXPECT_EQ(sent["draft"]["classroomHighlights"],
              outcome == "none" ? "Typed after opening" : c.shown_highlights);
    // The service took it: the revision was the current one.
    EXPECT_TRUE(
        eventually([&] { return status() == "Unpublished changes · privately backed up"; }, 5000))
        << status();
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkspaceOfferTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
