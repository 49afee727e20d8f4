// Publish Report over the report's screen, without the main window: what refuses a publish,
// the publishing mark around it, and what a success and a failure leave behind.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <utility>

#include "accounts/teacher_session.h"
#include "gui/main_window/publish_flow.h"
#include "gui/main_window/roster_source.h"
#include "gui/message_box.h"
#include "gui/panel_test_support.h"
#include "models/report_model.h"
#include "support/fake_report_screen.h"

using namespace wh;

namespace {

// A school database that records which class it was told to read again.
class ForgettingRoster : public RosterSource {
  public:
    // Each entry reads "school|class" in call order, so a test can check the ids that were passed
    // and the number of calls at once.
    QStringList forgotten;
    Json list_allowed_classes(const TeacherSession*) override { return Json::array(); }
    Json list_allowed_children(const TeacherSession*, const QString&, const QString&) override {
        // The same single child comes back for whatever teacher, school and class are asked for,
        // which is enough to give the roster something to cache.
        return Json::array({Json{{"child_id", "k1"}, {"name", "Ann"}, {"gender", "female"}}});
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession*, const QString&,
                                                  const QString&) override {
        return {};
    }
    void forget_class_reads(const QString& school_id, const QString& class_id) override {
        forgotten << school_id + "|" + class_id;
    }
};

class PublishFlowTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    // Shared with the screen's roster through set_source, while the fixture keeps its own handle
    // to look at what was forgotten after a publish.
    std::shared_ptr<ForgettingRoster> source = std::make_shared<ForgettingRoster>();
    std::unique_ptr<test::FakeReportScreen> screen;

    void SetUp() override {
        test::seed_content_config(data);
        screen = std::make_unique<test::FakeReportScreen>();
        auto session = std::make_shared<TeacherSession>();
        session->uid = "u1";
        screen->session_ptr = session;
        screen->roster().set_source(source);
        // The spaces around the school id are deliberate: the success test expects "s1|c1" to be
        // forgotten, so the id has to be trimmed on its way from the model to the source.
        screen->model().set_field("common.school_id", " s1 ", "user", true);
        screen->model().set_field("common.class_id", "c1", "user", true);
    }
};

// Two refusals in a row, with one reason each: the read-only mark is taken off before the session
// is dropped, so the second call can be stopped only by the missing teacher. The counters are
// checked once, after both.
TEST_F(PublishFlowTest, AReadOnlyReportOrNobodySignedInIsNeverPublished) {
    screen->set_history_read_only("A colleague's version.");
    publish_flow::upload_to_mobile(*screen);
    screen->set_history_read_only(QString());
    screen->session_ptr.reset();
    publish_flow::upload_to_mobile(*screen);
    EXPECT_EQ(screen->publishes, 0);
    EXPECT_TRUE(screen->saves.isEmpty());
    EXPECT_TRUE(source->forgotten.isEmpty());
}

TEST_F(PublishFlowTest, ASuccessReadsTheClassAgainAndSavesWithThePublishingMarkAroundIt) {
    bool marked_while_publishing = false;
    // Runs in the middle of the publish, the one moment when the mark can be seen set; after the
    // call returns it must be down again.
    screen->on_publish = [&](const ReportScreen::ProgressCallback& progress) {
        marked_while_publishing = screen->publishing;
        progress(1, 2, QStringLiteral("Uploading"));
        return UploadResult(true, QStringLiteral("done"));
    };
    // Fills the roster cache first. Without this read the cache key would have no value from the
    // start, and the later check that a publish clears it would prove nothing.
    screen->roster().list_allowed_roster_children();
    ASSERT_TRUE(screen->roster().cache_key().has_value());

    publish_flow::upload_to_mobile(*screen);

    EXPECT_EQ(screen->publishes, 1);
    EXPECT_TRUE(marked_while_publishing);
    EXPECT_FALSE(screen->publishing);
    EXPECT_EQ(source->forgotten, QStringList{"s1|c1"});
    EXPECT_FALSE(screen->roster().cache_key().has_value());
    EXPECT_EQ(screen->saves, QStringList{"mobile.uploaded"});
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Published this report to families.");
}

// Both troubles are set up together: the local copy cannot be prepared and the upload fails. The
// publish still runs, and two boxes follow in a fixed order, first the upload's own reason, then
// the warning about the local copy.
TEST_F(PublishFlowTest, AFailureSaysWhyAndAMissingLocalCopyIsSaidWhateverTheOutcome) {
    screen->prepare_ok = false;
    screen->on_publish = [](const ReportScreen::ProgressCallback&) {
        return UploadResult(false, QStringLiteral("boom"));
    };

    publish_flow::upload_to_mobile(*screen);

    EXPECT_FALSE(screen->publishing);
    EXPECT_TRUE(screen->saves.isEmpty());
    // A failed publish leaves the class as it was read, unlike a success, which makes the source
    // forget it.
    EXPECT_TRUE(source->forgotten.isEmpty());
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Failed to publish report: boom");
    EXPECT_EQ(shown[1].text,
              "This computer could not save its copy of the report (the disk may be full or "
              "read-only). Keep this window open until saving works again.");
}

}  // namespace
