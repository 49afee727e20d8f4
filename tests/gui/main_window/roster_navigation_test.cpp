// The report's roster: moving along the children of the class that the signed-in teacher may
// see, adding a roster child on the way, removing children (pending removal for a child with an
// id) and the roster cache, read once per teacher, school and class.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <map>
#include <memory>

#include "accounts/teacher_session.h"
#include "gui/editor/roster_selectors.h"
#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/panel_test_support.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "support/fake_report_screen.h"

using namespace wh;

namespace {

// An empty gender or id is still written as a key with an empty value, so the roster meets blank
// fields and not absent ones.
Json child_option(const char* id, const char* name, const char* gender) {
    return {{"child_id", id}, {"name", name}, {"gender", gender}};
}

// An in-memory school database that counts how often each list is read.
class MemoryRosterSource : public RosterSource {
  public:
    Json classes = Json::array();
    std::map<QString, Json> children;  // "school|class" -> child options
    int class_reads = 0;
    int child_reads = 0;
    int teacher_reads = 0;

    Json list_allowed_classes(const TeacherSession* session) override {
        // Counted before the session is looked at, so a read without a teacher counts too.
        ++class_reads;
        return session ? classes : Json::array();
    }
    Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                               const QString& class_id) override {
        // Raised even when the class has no entry; the check that an empty roster is cached
        // depends on counting such reads.
        ++child_reads;
        // Looked up with find, so asking for an unknown class gives an empty array and adds no
        // entry to the map.
        const auto it = children.find(school_id + "|" + class_id);
        return session && it != children.end() ? it->second : Json::array();
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession* session, const QString&,
                                                  const QString&) override {
        ++teacher_reads;
        return session ? QStringList{session->display_name} : QStringList{};
    }
};

class RosterNavigationTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    std::shared_ptr<MemoryRosterSource> source = std::make_shared<MemoryRosterSource>();
    std::unique_ptr<test::FakeReportScreen> screen;
    // A reference to the screen's own list, so a test can clear it and then see just the saves
    // that follow.
    QStringList& saves() { return screen->saves; }

    void SetUp() override {
        test::seed_content_config(data);
        source->classes =
            Json::array({{{"school_id", "s1"}, {"class_id", "c1"}, {"name", "Acorns"}},
                         {{"school_id", "s1"}, {"class_id", "c2"}, {"name", "Birches"}}});
        // Ben's gender in capitals and Cai's blank one are there on purpose: the navigation test
        // expects "MALE" to reach the report as "male".
        source->children["s1|c1"] =
            Json::array({child_option("k1", "Ann", "female"), child_option("k2", "Ben", "MALE"),
                         child_option("k3", "Cai", "")});
        source->children["s1|c2"] = Json::array({child_option("k9", "Zoe", "female")});
        screen = std::make_unique<test::FakeReportScreen>();
        auto session = std::make_shared<TeacherSession>();
        session->uid = "u1";
        session->display_name = "Ms Lee";
        session->role = "teacher";
        screen->session_ptr = session;
        screen->roster().set_source(source);
        ReportModel& model = screen->model();
        model.set_field("common.school_id", "s1", "user", true);
        model.set_field("common.class_id", "c1", "user", true);
        model.set_field("common.class_name", "Acorns", "user", true);
    }
    ReportModel& model() { return screen->model(); }
    QString child_id(int index) { return json_text(model().children[index], "child_id"); }
    // Gives an empty string when no child is on screen, since the current index is then below zero
    // and must not be used to look up a name.
    QString on_screen() {
        const int i = screen->current_child();
        return i < 0 ? QString() : model().get_child_name(i);
    }
    // Reads the names the selector really offers, in their order, so the tests see what a teacher
    // would see and not the model's list.
    QStringList selector_items() {
        QStringList out;
        const QComboBox* combo = screen->editor()->child_name_combo;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
};

TEST_F(RosterNavigationTest, NavigationWalksTheRosterAndStopsAtBothEnds) {
    // No child on screen: next goes to the first roster child, added with id and gender.
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Ann");
    EXPECT_EQ(child_id(0), "k1");
    EXPECT_EQ(json_text(model().children[0], "gender"), "female");
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Cai");
    // The pair is the zero-based place and the roster's length: Cai, third of three, is (2, 3).
    EXPECT_EQ(screen->roster().roster_nav_position(std::nullopt), std::make_pair(2, 3));
    EXPECT_EQ(json_text(model().children[1], "gender"), "male") << "normalized";

    // Past the last: false, nothing changes.
    const Json before = model().children;
    // Emptied here so that the check below speaks only of the refused step and not of the saves
    // made while walking to Cai.
    saves().clear();
    EXPECT_FALSE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Cai");
    EXPECT_EQ(model().children, before);
    EXPECT_TRUE(saves().isEmpty());

    // Back to a child already in the report: shown, not added, saved as a roster move.
    ASSERT_TRUE(screen->roster().navigate_roster_child(-2));
    // A step of -2 from place 2 lands on place 0, so Ann is shown again. She is already in the
    // report under k1, which is why the count stays at 3.
    EXPECT_EQ(on_screen(), "Ann");
    EXPECT_EQ(model().get_child_count(), 3);
    EXPECT_EQ(saves().last(), "children[0].roster_nav");
    EXPECT_EQ(screen->editor()->current_child_index(), 0);
    EXPECT_FALSE(screen->roster().navigate_roster_child(-1)) << "before the first";
    EXPECT_EQ(on_screen(), "Ann");
}

// Two children of the same name are told apart by their ids: Down walks Amy, Emma (k1), Emma
// (k2), Zed and back, never sticking at the first Emma.
TEST_F(RosterNavigationTest, SameNamedChildrenAreWalkedByTheirIds) {
    source->children["s1|c1"] =
        Json::array({child_option("k0", "Amy", ""), child_option("k1", "Emma", "female"),
                     child_option("k2", "Emma", "female"), child_option("k3", "Zed", "male")});
    QStringList walked;
    // Indexes the report with the current child, so it may be called only after a move that
    // succeeded and left a child on screen.
    auto shown_id = [&] { return child_id(screen->current_child()); };
    while (screen->roster().navigate_roster_child(+1)) {
        walked << on_screen() + "/" + shown_id();
        // Four children need four moves, so ten is out of reach unless the walk circles or sticks;
        // the assert then ends the test instead of looping forever.
        ASSERT_LT(walked.size(), 10) << "navigation does not end";
    }
    EXPECT_EQ(walked, QStringList({"Amy/k0", "Emma/k1", "Emma/k2", "Zed/k3"}));
    EXPECT_EQ(screen->roster().roster_nav_position(std::nullopt), std::make_pair(3, 4));
    walked.clear();
    while (screen->roster().navigate_roster_child(-1)) {
        walked << on_screen() + "/" + shown_id();
        ASSERT_LT(walked.size(), 10) << "navigation does not end";
    }
    // Zed is missing from this list because the walk back starts on him, and a child is noted only
    // after a move.
    EXPECT_EQ(walked, QStringList({"Emma/k2", "Emma/k1", "Amy/k0"}));
    // The walk down added four children, the two Emmas separately; the walk back found them all by
    // id and added none.
    EXPECT_EQ(model().get_child_count(), 4);
}

// A child without a place on the roster has position -1. From there a step forward enters at the
// first child and a step back enters at the last, whatever the child's index in the report.
TEST_F(RosterNavigationTest, AChildOffTheRosterMovesToTheRostersEnds) {
    const int hand = screen->roster().add_child("Hand Added");
    ASSERT_GE(hand, 0);
    EXPECT_EQ(screen->roster().roster_nav_position(std::nullopt).first, -1);
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Ann");
    // Takes an index into the report, not a place on the roster, so it can bring back a child whom
    // the roster does not list.
    screen->roster().select_report_child_for_view(hand);
    EXPECT_EQ(on_screen(), "Hand Added");
    ASSERT_TRUE(screen->roster().navigate_roster_child(-1));
    EXPECT_EQ(on_screen(), "Cai");
}

TEST_F(RosterNavigationTest, RemovingMiddleLastAndOnlyChild) {
    // Adds Ann, Ben and Cai in roster order, so that below the report's indexes 0, 1 and 2 match
    // the roster's places.
    for (int i = 0; i < 3; ++i) screen->roster().navigate_roster_child(+1);
    ASSERT_EQ(model().get_child_count(), 3);

    // The answer has to be queued before the call that asks. A "No" makes the removal return false
    // and leaves all three children in the report.
    message_box::queue_answer(QMessageBox::No);
    EXPECT_FALSE(screen->roster().remove_child_by_index(1));
    EXPECT_EQ(model().get_child_count(), 3);
    const auto asked = message_box::take_shown();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Remove Child from Class");
    EXPECT_TRUE(asked[0].text.startsWith("Remove Ben from class?\n\nThis is for children"));

    message_box::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(screen->roster().remove_child_by_index(1));
    EXPECT_EQ(on_screen(), "Cai") << "the next child moves up";
    EXPECT_EQ(saves().last(), "children[1].removed");

    // Index 1 again, but now it is Cai: with Ben gone the report holds Ann and Cai. No child
    // follows Cai, so the screen falls back to Ann.
    message_box::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(screen->roster().remove_child_by_index(1));
    EXPECT_EQ(on_screen(), "Ann") << "the new last child";

    message_box::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(screen->roster().remove_child_by_index(0));
    EXPECT_EQ(screen->current_child(), -1);
    EXPECT_EQ(screen->editor()->current_child_index(), -1);
    // No answer is queued for this call, because an index past the end is refused with false.
    EXPECT_FALSE(screen->roster().remove_child_by_index(0)) << "no child left";
    // Each of the three had an id, so each removal left a pending record, and emptying the report
    // does not drop them.
    EXPECT_EQ(model().pending_disabled_children.size(), 3u);
}

TEST_F(RosterNavigationTest, ARemovedChildVanishesAtOnceAndAddingItsIdBringsItBack) {
    screen->roster().navigate_roster_child(+1);
    screen->roster().navigate_roster_child(+1);
    screen->editor()->refresh_children_list();
    EXPECT_EQ(selector_items(), (QStringList{"Ann", "Ben", "Cai"}));
    message_box::queue_answer(QMessageBox::Yes);
    ASSERT_TRUE(screen->roster().remove_child_by_index(1));  // Ben, k2
    ASSERT_EQ(model().pending_disabled_children.size(), 1u);
    // A reference into the model's pending list, so it may be read only until the list changes;
    // adding k2 again further down empties it.
    const Json& record = model().pending_disabled_children[0];
    EXPECT_EQ(json_text(record, "child_id"), "k2");
    EXPECT_EQ(json_text(record, "child_name"), "Ben");
    EXPECT_EQ(json_text(record, "school_id"), "s1");
    EXPECT_EQ(json_text(record, "class_id"), "c1");
    EXPECT_EQ(selector_items(), (QStringList{"Ann", "Cai"}));
    // The pending removal already shortens the roster from 3 to 2, although the source still
    // returns all three children.
    EXPECT_EQ(screen->roster().roster_nav_position(std::nullopt).second, 2);
    // From Ann the next roster child is now Cai.
    screen->roster().select_report_child_for_view(0);
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Cai");

    // Adding the id again withdraws its pending removal, which is what lets the selector offer Ben
    // once more, in his old place between Ann and Cai.
    const int back = screen->roster().add_child("Ben", "k2", "male");
    ASSERT_GE(back, 0);
    EXPECT_TRUE(model().pending_disabled_children.empty());
    EXPECT_EQ(selector_items(), (QStringList{"Ann", "Ben", "Cai"}));
    EXPECT_EQ(screen->roster().add_child("Ben", "k2"), back) << "a second add finds the same child";
    EXPECT_EQ(model().get_child_count(), 3);
    // A hand-added name that a report child already has adds nothing and keeps the screen.
    const int shown = screen->current_child();
    // The result is the index of the Ann already in the report, which is 0, and not a new child.
    EXPECT_EQ(screen->roster().add_child("Ann"), 0);
    EXPECT_EQ(screen->current_child(), shown);
    // A name of nothing but spaces gives -1 and adds no child.
    EXPECT_EQ(screen->roster().add_child("  "), -1);
    EXPECT_EQ(model().get_child_count(), 3);
}

TEST_F(RosterNavigationTest, TheRosterIsReadOncePerTeacherSchoolAndClass) {
    screen->editor()->refresh_role_based_options();  // what a sign-in does
    EXPECT_EQ(screen->editor()->class_input->count(), 2);
    // Drops whatever the editor's refresh may have read, so the baseline taken next starts from an
    // empty cache and the count after it is exact.
    screen->roster().invalidate_cache();
    const int reads = source->child_reads;
    screen->roster().navigate_roster_child(+1);
    screen->roster().navigate_roster_child(+1);
    screen->roster().roster_nav_position(std::nullopt);
    // Two moves and one position query share a single read: the first move fills the cache and the
    // other two calls use it.
    EXPECT_EQ(source->child_reads, reads + 1);

    // Storing another class through the editor reads the new class's roster once.
    message_box::queue_answer(QMessageBox::Yes);
    screen->editor()->class_input->setCurrentIndex(1);
    EXPECT_EQ(editor::common_text(model(), "class_id"), "c2");
    EXPECT_EQ(selector_items(), (QStringList{"Zoe"}));
    const int after_switch = source->child_reads;
    // The count stood at reads + 1 before the switch, so a greater one shows that c2 was read.
    // From here on after_switch is the baseline, and neither a refused move nor a position query
    // may raise it.
    EXPECT_GT(after_switch, reads + 1);
    EXPECT_EQ(on_screen(), "Zoe");
    EXPECT_FALSE(screen->roster().navigate_roster_child(+1));
    screen->roster().roster_nav_position(std::nullopt);
    EXPECT_EQ(source->child_reads, after_switch);

    // An empty roster is cached like any other.
    source->children.erase("s1|c2");
    screen->roster().invalidate_cache();
    EXPECT_FALSE(screen->roster().navigate_roster_child(+1));
    EXPECT_FALSE(screen->roster().navigate_roster_child(-1));
    EXPECT_EQ(source->child_reads, after_switch + 1);

    // Another teacher is another key.
    screen->session()->uid = "u2";
    screen->roster().roster_nav_position(std::nullopt);
    EXPECT_EQ(source->child_reads, after_switch + 2);
}

TEST_F(RosterNavigationTest, ReadOnlyHistoryWalksTheReportsChildrenWithoutSaving) {
    // Added straight to the model and before the read-only mark is set. Neither child is on the
    // class roster, so reaching them shows that the walk follows the report itself.
    model().add_child("Xia", "", "auto");
    model().add_child("Yul", "", "auto");
    screen->set_history_read_only("A colleague's version.");
    saves().clear();
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Xia");
    ASSERT_TRUE(screen->roster().navigate_roster_child(+1));
    EXPECT_EQ(on_screen(), "Yul");
    EXPECT_FALSE(screen->roster().navigate_roster_child(+1));
    // The length is 2, the report's own children, and not the 3 that the class roster holds.
    EXPECT_EQ(screen->roster().roster_nav_position(std::nullopt), std::make_pair(1, 2));
    EXPECT_TRUE(saves().isEmpty());
    EXPECT_EQ(model().get_child_count(), 2);
}

TEST_F(RosterNavigationTest, FirstPermittedChildAfterSignIn) {
    // The order matters: the class choices are refreshed first, then the list of children, and
    // only then is the first child picked from what the editor offers.
    screen->editor()->refresh_role_based_options();
    screen->editor()->refresh_children_list();
    screen->roster().init_first_allowed_child_from_editor();
    EXPECT_EQ(on_screen(), "Ann");
    EXPECT_EQ(child_id(0), "k1");
    EXPECT_EQ(screen->wizard()->current_level1_index(), 0) << "the wizard stays on Common";
    // The child on screen is kept when the selector offers it.
    screen->roster().navigate_roster_child(+1);
    screen->roster().init_first_allowed_child_from_editor();
    EXPECT_EQ(on_screen(), "Ben");
    // Signed out with an empty roster: no child on screen.
    source->children.clear();
    screen->roster().invalidate_cache();
    screen->editor()->refresh_children_list();
    screen->roster().init_first_allowed_child_from_editor();
    EXPECT_EQ(screen->current_child(), -1);
}

// Checks the two rules directly on plain JSON, with no screen, session or cache involved.
TEST(RosterRules, PositionAndPendingFilter) {
    const Json roster = Json::array(
        {child_option("a", "Same", ""), child_option("b", "Bo", ""), child_option("c", "Cy", "")});
    // The entry with the matching id wins over an earlier namesake; the name counts only when
    // no entry has the id.
    EXPECT_EQ(roster_navigator::roster_position(roster, "c", "Same"), 2);
    // No entry has the id "x", so the name decides and "Same" is found at 0.
    EXPECT_EQ(roster_navigator::roster_position(roster, "x", "Same"), 0);
    EXPECT_EQ(roster_navigator::roster_position(roster, "", "Bo"), 1);
    // Spaces around the id are ignored, so " c " matches "c" at 2 even with no name to fall back
    // on.
    EXPECT_EQ(roster_navigator::roster_position(roster, " c ", ""), 2);
    // A child with neither id nor name matches nothing and gives -1.
    EXPECT_EQ(roster_navigator::roster_position(roster, "", ""), -1);
    const Json pending = Json::array({{{"child_id", " b "}}});
    // The pending id " b " is trimmed before it is compared, so Bo is left out and a and c remain
    // in their order, with c moving up from 2 to 1.
    const Json left = roster_navigator::without_pending_removals(roster, pending);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(json_text(left[1], "child_id"), "c");
}

}  // namespace
