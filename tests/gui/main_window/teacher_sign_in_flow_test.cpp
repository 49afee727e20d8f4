// Applying a change of teacher over the report's screen, without the main window: the flow holds
// the teacher, who becomes the report's operator; signed out, the report is out of sight.
#include <gtest/gtest.h>

#include <memory>

#include "accounts/teacher_session.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/panel_test_support.h"
#include "models/report_model.h"
#include "support/fake_report_screen.h"

using namespace wh;

namespace {

// Runs one sign-in and one sign-out through the same set_teacher call, with a fake roster source
// that decides its answers from the session pointer alone: a null session gives empty lists. The
// test seeds the model with the school and class ids the fake offers, then checks the flow, model,
// screen and roster after each call.
class OneClassRoster : public RosterSource {
  public:
    int forgets = 0;
    Json list_allowed_classes(const TeacherSession* session) override {
        if (!session) return Json::array();
        return Json::array({Json{{"school_id", "s1"}, {"class_id", "c1"}, {"name", "Acorns"}}});
    }
    // The school and class arguments are ignored, so Ann comes back whichever class is asked for.
    Json list_allowed_children(const TeacherSession* session, const QString&,
                               const QString&) override {
        if (!session) return Json::array();
        return Json::array({Json{{"child_id", "k1"}, {"name", "Ann"}, {"gender", "female"}}});
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession* session, const QString&,
                                                  const QString&) override {
        return session ? QStringList{session->display_name} : QStringList{};
    }
    void forget_reads() override { ++forgets; }
};

TEST(TeacherSignInFlowTest, TheTeacherBecomesTheOperatorAndSigningOutHidesTheReport) {
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    test::seed_content_config(data);
    test::FakeReportScreen screen;
    TeacherSignInFlow flow(screen);
    // The flow takes the screen in its constructor, so the link back can only be set once both
    // exist.
    screen.sign_in = &flow;
    auto source = std::make_shared<OneClassRoster>();
    screen.roster().set_source(source);
    screen.model().set_field("common.school_id", "s1", "user", true);
    screen.model().set_field("common.class_id", "c1", "user", true);

    auto session = std::make_shared<TeacherSession>();
    session->uid = "u1";
    session->role = "teacher";
    session->display_name = "Ms Lee";
    flow.set_teacher(session);
    EXPECT_EQ(flow.session(), session);
    EXPECT_EQ(flow.uid(), "u1");
    EXPECT_EQ(screen.model().operator_uid, "u1");
    EXPECT_EQ(screen.model().operator_role, "teacher");
    EXPECT_EQ(screen.status_shown_for, "u1");
    EXPECT_TRUE(screen.panels_visible);
    // The count starts at the source's construction, so a forget during set_source or set_field
    // would also break the 1.
    EXPECT_EQ(source->forgets, 1) << "the reads of the teacher before are forgotten";
    // The first permitted child is on screen.
    ASSERT_EQ(screen.current_child(), 0);
    EXPECT_EQ(screen.model().get_child_name(0), "Ann");
    // Without a key here, the check after sign-out would pass even if nothing had been cleared.
    ASSERT_TRUE(screen.roster().cache_key().has_value());

    // The local `session` still owns the teacher, so the empty results below come from the flow
    // letting go, not from the object's end.
    flow.set_teacher(nullptr);
    EXPECT_FALSE(flow.session());
    EXPECT_EQ(flow.uid(), "");
    EXPECT_EQ(screen.model().operator_uid, "");
    EXPECT_EQ(screen.status_shown_for, "nobody");
    EXPECT_FALSE(screen.panels_visible);
    EXPECT_FALSE(screen.roster().cache_key().has_value()) << "the roster belongs to the teacher";
}

}  // namespace
