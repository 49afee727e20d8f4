/*
 * Checks the report model through its public methods and through the Json members it exposes, then
 * the free functions for absence, care sentences and ISO times. A write names a path such as
 * children[2].learning_highlights: the value lands in common or children, while the same path text
 * is the key in field_dirty and field_source, so many tests look at value and tracking together.
 * Snapshot and restore carry all of these at once, which is why those tests compare whole states.
 * Tests share no model; the one process-wide thing touched is the Qt message handler, which
 * LogCapture swaps for its own lifetime.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>
#include <functional>
#include <vector>

#include "models/report_model.h"

using wh::Json;
using wh::ReportModel;

namespace {

// Collects the log lines written while it lives.
class LogCapture {
  public:
    // Owns its texts, so a line can still be read after the handler call that delivered it has
    // returned.
    struct Line {
        QtMsgType type;
        QString category;
        QString message;
    };
    // The target is set before the handler goes in, so the first message already finds a place to
    // go. Only one capture may live at a time: a nested one would take over the target, and its
    // destructor would leave the outer one collecting nothing.
    LogCapture() {
        active() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    // Undoes the constructor in reverse, so the handler is out before its target is cleared.
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    // Matches the severity and the whole message text exactly; the category is recorded but not
    // compared.
    int count(QtMsgType type, const QString& message) const {
        int n = 0;
        for (const Line& line : lines)
            if (line.type == type && line.message == message) ++n;
        return n;
    }
    std::vector<Line> lines;

  private:
    // Qt takes a plain function with no user data, so the handler reaches its object through this
    // static. It is returned by reference so that the constructor and destructor can assign to it.
    static LogCapture*& active() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    // Messages are stored and not passed on to the previous handler, so they do not reach the
    // usual log output while a capture lives. A message without a category gets an empty one, as
    // the context's pointer may be null.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (active())
            active()->lines.push_back(
                {type, QString::fromUtf8(ctx.category ? ctx.category : ""), msg});
    }
    // What the destructor reinstalls; a null here makes Qt go back to its default handler.
    QtMessageHandler previous_ = nullptr;
};

// Turns the expected exception into its message so that a test can compare texts. When nothing is
// thrown the marker text is returned, which makes the comparison fail visibly; an exception of
// another type is not caught and fails the test by itself.
QString error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const wh::InvalidReportStorageError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

TEST(ReportModel, NewModelHasTheCommonDefaults) {
    ReportModel model;
    EXPECT_EQ(model.common["class_name"], "");
    EXPECT_EQ(model.common["teacher_name"], "");
    // Unlike the names, the date does not start empty: it is today's local date in ISO form.
    EXPECT_EQ(model.common["report_date"],
              QDate::currentDate().toString("yyyy-MM-dd").toStdString());
    EXPECT_EQ(model.common["classroom_moments"], Json::array());
    EXPECT_EQ(model.common["classroom_moments_skip"], false);
    EXPECT_EQ(model.get_child_count(), 0);
    EXPECT_TRUE(model.field_dirty.empty());
    EXPECT_TRUE(model.field_source.empty());
    EXPECT_EQ(model.operator_uid, "");
    EXPECT_TRUE(model.pending_disabled_children.empty());
}

TEST(ReportModel, SettingAFarChildCreatesPlaceholders) {
    ReportModel model;
    // The list is empty, so a write to index 2 must first create entries 0, 1 and 2. The two it
    // passes over get an empty name and "none" for the care values, and the written key appears in
    // the third alone.
    ASSERT_TRUE(model.set_field("children[2].learning_highlights", "Built a tower."));
    ASSERT_EQ(model.get_child_count(), 3);
    for (int i = 0; i < 2; ++i) {
        const Json& child = model.children[i];
        EXPECT_EQ(child["child_name"], "");
        EXPECT_EQ(child["care_lunch_amount"], "none");
        EXPECT_EQ(child["care_nap_duration"], "none");
        EXPECT_EQ(child["care_poo_count"], "none");
        EXPECT_FALSE(child.contains("learning_highlights"));
    }
    EXPECT_EQ(*model.get_field("children[2].learning_highlights"), "Built a tower.");
    // The write named no source, so this also pins the default: "ai", which leaves no dirty mark.
    EXPECT_EQ(model.field_source["children[2].learning_highlights"], "ai");
    EXPECT_FALSE(model.is_dirty("children[2].learning_highlights"));
    EXPECT_EQ(model.get_child_name(2), "");
    // The count is 3, so index 3 is one past the end; this and -1 give an empty name instead of
    // failing.
    EXPECT_EQ(model.get_child_name(3), "");
    EXPECT_EQ(model.get_child_name(-1), "");
}

TEST(ReportModel, ForbiddenKeysAndInvalidPaths) {
    ReportModel model;
    // The child entry is created before the key is refused, so a write that returns false can
    // still lengthen the list, here from 0 to 1.
    EXPECT_FALSE(model.set_field("children[0].cares", "x"));
    EXPECT_EQ(model.get_child_count(), 1);  // the placeholder stays
    EXPECT_FALSE(model.get_field("children[0].cares").has_value());
    EXPECT_FALSE(model.field_source.contains("children[0].cares"));
    // A legacy key that slipped into storage is never returned.
    model.children[0]["daily_diary"] = "old";
    EXPECT_FALSE(model.get_field("children[0].daily_diary").has_value());

    // A path needs the common. prefix or a children[n]. part; a bare key is refused even though
    // report_date exists in common.
    EXPECT_FALSE(model.set_field("report_date", "2024-01-01"));
    EXPECT_FALSE(model.get_field("nonsense").has_value());
    EXPECT_FALSE(model.get_field("children[5].child_name").has_value());
    EXPECT_FALSE(model.get_field("common.missing").has_value());
    // Keys under common are not checked against a list, so a name with spaces and a nested object
    // are both stored as given.
    EXPECT_TRUE(model.set_field("common.anything goes", Json{{"a", 1}}));
    EXPECT_EQ((*model.get_field("common.anything goes"))["a"], 1);
    // A stored null is a value, not an absent one.
    EXPECT_TRUE(model.set_field("common.nothing", Json()));
    // Callers must test has_value() and not compare with null, because the two cases differ: a
    // missing key gives no value, a stored null gives a value that is null.
    ASSERT_TRUE(model.get_field("common.nothing").has_value());
}

TEST(ReportModel, ChildEntryThatIsNotAMapFailsQuietly) {
    ReportModel model;
    model.restore_snapshot(Json{{"children", Json::array({"not a map"})}});
    // The entry is a plain string, which restore_snapshot let through. The write must return false
    // without throwing and without recording a source, or the tracking would describe a value that
    // was never stored.
    EXPECT_FALSE(model.set_field("children[0].learning_highlights", "x"));
    EXPECT_FALSE(model.get_field("children[0].learning_highlights").has_value());
    EXPECT_FALSE(model.field_source.contains("children[0].learning_highlights"));
    EXPECT_TRUE(wh::is_child_absent(model.children[0]));
}

TEST(ReportModel, TrackingFollowsTheSource) {
    ReportModel model;
    const QString path = "common.classroom_highlights";
    model.set_field(path, "typed", "user");
    EXPECT_TRUE(model.is_dirty(path));
    EXPECT_EQ(model.field_source[path.toStdString()], "user");
    model.set_field(path, "restored", "undo");  // any other source keeps the mark
    EXPECT_TRUE(model.is_dirty(path));
    EXPECT_EQ(model.field_source[path.toStdString()], "undo");
    model.set_field(path, "refined", "ai");
    EXPECT_FALSE(model.is_dirty(path));
    // The mark is erased, not set to false, so the presence of a key in field_dirty and is_dirty
    // agree.
    EXPECT_FALSE(model.field_dirty.contains(path.toStdString()));
    // An explicit mark_dirty outranks the source, which on its own would have cleared the mark as
    // the write before it did.
    model.set_field(path, "refined again", "ai", /*mark_dirty=*/true);
    EXPECT_TRUE(model.is_dirty(path));
    EXPECT_FALSE(model.is_dirty("common.never_written"));
}

// A value no one edited replaces an edit and leaves no mark; it obeys the storage rules.
TEST(ReportModel, UntrackedWriteStoresTheValueAndDropsThePathsMarks) {
    ReportModel model;
    const QString path = "common.class_id";
    model.set_field(path, "typed", "user");
    ASSERT_TRUE(model.set_field_untracked(path, "c1"));
    // Compares the optional itself, so a missing value fails the check instead of being
    // dereferenced.
    EXPECT_EQ(model.get_field(path), Json("c1"));
    EXPECT_FALSE(model.is_dirty(path));
    EXPECT_FALSE(model.field_source.contains(path.toStdString()));

    model.set_field("children[0].child_name", "Mia", "user");
    ASSERT_TRUE(model.set_field_untracked("children[0].child_id", "k1"));
    EXPECT_EQ(model.get_field("children[0].child_id"), Json("k1"));
    EXPECT_TRUE(model.is_dirty("children[0].child_name"));  // other paths keep theirs
    EXPECT_FALSE(model.set_field_untracked("children[0].daily_diary", "legacy"));
    EXPECT_FALSE(model.set_field_untracked("not a path", "x"));
    // Two kinds of refusal: a legacy key or a malformed path returns false, while a known care key
    // with an illegal value throws. Callers of the untracked write have to handle both.
    EXPECT_THROW(model.set_field_untracked("children[0].care_nap_duration", "forever"),
                 wh::InvalidReportStorageError);
}

TEST(ReportModel, ClassroomMomentsAreNormalisedToAListOfTexts) {
    struct Case {
        const char* name;
        Json value;
        Json expected;
    };
    // Text is split at line ends, trimmed, and blank lines are dropped. Text that parses as a JSON
    // array gives its entries, while "[a.png" only looks like one and is kept as a file name. In a
    // list, entries are trimmed too and the number 7 becomes the text "7". Blank and null both end
    // as an empty list, so readers of the field can rely on an array.
    const std::vector<Case> cases = {
        {"lines", Json("  a.jpg \n\n   \r\n b.mov  "), Json::array({"a.jpg", "b.mov"})},
        {"json array text", Json(R"( ["one.png"] )"), Json::array({"one.png"})},
        {"not quite an array", Json("[a.png"), Json::array({"[a.png"})},
        {"list", Json::array({" x.jpg ", "", "  ", 7}), Json::array({"x.jpg", "7"})},
        {"blank text", Json("   "), Json::array()},
        {"null", Json(), Json::array()},
        {"media reference", Json("wh-media://abc"), Json::array({"wh-media://abc"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportModel model;
        ASSERT_TRUE(model.set_field("common.classroom_moments", c.value));
        EXPECT_EQ(model.common["classroom_moments"], c.expected);
    }
}

TEST(ReportModel, ClassroomMomentsSkipIsABoolean) {
    // Text is trimmed and compared without regard to case, so " YES " counts as true. The text
    // "0", empty text and null are all false; being non-empty is not enough.
    const std::vector<std::pair<Json, bool>> cases = {
        {Json("Skipped"), true}, {Json(" YES "), true}, {Json("y"), true},   {Json(1), true},
        {Json("true"), true},    {Json(true), true},    {Json("no"), false}, {Json(false), false},
        {Json(""), false},       {Json(), false},       {Json("0"), false},
    };
    for (const auto& [value, expected] : cases) {
        // The cases have no names, so the input itself labels a failure.
        SCOPED_TRACE(value.dump());
        ReportModel model;
        ASSERT_TRUE(model.set_field("common.classroom_moments_skip", value));
        EXPECT_EQ(model.common["classroom_moments_skip"], expected);
    }
}

TEST(ReportModel, CareValuesAreLowerCasedAndChecked) {
    ReportModel model;
    model.add_child("Ann");
    ASSERT_TRUE(model.set_field("children[0].care_lunch_amount", "  About Half  "));
    EXPECT_EQ(*model.get_field("children[0].care_lunch_amount"), "about half");
    ASSERT_TRUE(model.set_field("children[0].care_nap_duration", "1 HR 30 MIN"));
    EXPECT_EQ(*model.get_field("children[0].care_nap_duration"), "1 hr 30 min");
    // Blank text is not an illegal value: it is trimmed to nothing and stored as "none".
    ASSERT_TRUE(model.set_field("children[0].care_poo_count", "   "));
    EXPECT_EQ(*model.get_field("children[0].care_poo_count"), "none");

    struct Case {
        const char* key;
        const char* value;
        QString message;
    };
    // Messages quote the value after trimming and lower-casing, so " Lots " is reported as 'lots'.
    // Only the lunch message lists the allowed values.
    const Case cases[] = {
        {"care_lunch_amount", " Lots ",
         QStringLiteral("孩子数据：care_lunch_amount 取值非法（'lots'），仅允许 none / a little / "
                        "about half / most / all / extra。")},
        {"care_nap_duration", "5 hr",
         QStringLiteral("孩子数据：care_nap_duration 取值非法（'5 hr'）。")},
        {"care_poo_count", "6 times",
         QStringLiteral("孩子数据：care_poo_count 取值非法（'6 times'）。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ReportModel m;
        m.add_child("Ben");
        const QString path = QStringLiteral("children[0].") + c.key;
        // Gives the rejected write something to damage: a value, a source and a dirty mark.
        ASSERT_TRUE(m.set_field(path, "none", "user"));
        // The source is "ai" on purpose. If tracking were updated before the value was checked,
        // the source would change from "user" and the dirty mark would be gone.
        EXPECT_EQ(error_of([&] { m.set_field(path, c.value, "ai"); }), c.message);
        // The child keeps its previous value and tracking, and snapshots still work.
        EXPECT_EQ(m.children[0][c.key], "none");
        EXPECT_EQ(m.field_source[path.toStdString()], "user");
        EXPECT_TRUE(m.is_dirty(path));
        EXPECT_NO_THROW(m.create_snapshot());
        EXPECT_NO_THROW(m.to_dict());
    }
}

TEST(ReportModel, NormalisingDropsLegacyKeysWithOneWarningEach) {
    LogCapture log;
    ReportModel model;
    // One care key for each path through normalising: lunch needs lower-casing, nap is blank, poo
    // is missing altogether, and care_notes is no longer allowed.
    Json child = {{"child_name", "Ann"},
                  {"care_lunch_amount", "All"},
                  {"care_nap_duration", ""},
                  {"care_notes", "legacy"}};
    model.restore_snapshot(Json{{"children", Json::array({child})}});
    const Json& restored = model.children[0];
    EXPECT_EQ(restored["care_nap_duration"], "none");
    EXPECT_EQ(restored["care_lunch_amount"], "all");
    EXPECT_EQ(restored["care_poo_count"], "none");
    EXPECT_FALSE(restored.contains("care_notes"));
    EXPECT_EQ(log.count(QtWarningMsg, "Dropped forbidden legacy child key: care_notes"), 1);
    int warnings = 0;
    for (const auto& line : log.lines) warnings += line.type == QtWarningMsg;
    // Counts all warnings of the restore, so filling in "none" and lower-casing "All" must stay
    // silent; dropping a key is the one change reported.
    EXPECT_EQ(warnings, 1);
}

TEST(ReportModel, SnapshotSharesNothingWithTheModel) {
    ReportModel model;
    // Uid and role are both trimmed, but only the role is lower-cased.
    model.set_operator_context("  uid-1 ", " Lead_Teacher ");
    model.add_child("Ann", "c1", "FEMALE");
    model.set_field("children[0].learning_highlights", "Painted.", "user");
    model.mark_child_pending_disabled("c9", "Zed");
    // Removed directly so that create_snapshot has something to fill in. It puts the defaults back
    // into the model itself, so taking a snapshot is not a read-only step.
    model.common.erase("classroom_moments");
    model.common.erase("classroom_moments_skip");

    Json snap = model.create_snapshot();
    const std::vector<std::string> keys = {
        "common",       "children",      "field_dirty", "field_source", "pending_disabled_children",
        "operator_uid", "operator_role", "operator",    "timestamp"};
    std::vector<std::string> got;
    for (auto it = snap.begin(); it != snap.end(); ++it) got.push_back(it.key());
    // Compares the order as well as the names: the keys must come out as written, not sorted,
    // where "children" would precede "common".
    EXPECT_EQ(got, keys);
    // Both media keys exist again, in the model and the snapshot.
    EXPECT_EQ(model.common["classroom_moments"], Json::array());
    EXPECT_EQ(snap["common"]["classroom_moments_skip"], false);
    EXPECT_EQ(snap["operator"], (Json{{"uid", "uid-1"}, {"role", "lead_teacher"}}));
    EXPECT_EQ(snap["children"][0]["gender"], "female");
    EXPECT_TRUE(wh::parse_iso_datetime(QString::fromStdString(snap["timestamp"].get<std::string>()))
                    .isValid());

    // Changing one side leaves the other alone.
    snap["children"][0]["learning_highlights"] = "changed";
    snap["common"]["classroom_moments"].push_back("x.jpg");
    snap["field_dirty"].clear();
    snap["pending_disabled_children"].clear();
    EXPECT_EQ(*model.get_field("children[0].learning_highlights"), "Painted.");
    EXPECT_TRUE(model.common["classroom_moments"].empty());
    EXPECT_TRUE(model.is_dirty("children[0].learning_highlights"));
    EXPECT_EQ(model.pending_disabled_children.size(), 1u);

    // A fresh snapshot is needed, as the first one has been altered above.
    const Json snap2 = model.create_snapshot();
    model.set_field("children[0].learning_highlights", "again");
    EXPECT_EQ(snap2["children"][0]["learning_highlights"], "Painted.");

    // Restoring, then changing the model, leaves the snapshot alone too.
    ReportModel other;
    other.restore_snapshot(snap2);
    other.set_field("children[0].other_notes", "x");
    EXPECT_FALSE(snap2["children"][0].contains("other_notes"));
}

TEST(ReportModel, RestoreReplacesTheWholeState) {
    ReportModel model;
    // Each part of the state gets something old here, so that a restore which merged instead of
    // replacing would leave a trace.
    model.set_field("common.classroom_highlights", "old", "user");
    model.add_child("Old");
    model.set_operator_context("old-uid", "admin");
    model.mark_child_pending_disabled("c1", "Ann");

    // There is no field_dirty here, so the old mark must vanish and not survive by omission. Of
    // the four pending entries one remains: " c2 " is trimmed, the second c2 merges into it
    // without wiping the name Bo, the blank id is dropped, and "junk" is not a map.
    const Json snapshot = {
        {"common", {{"class_name", "Rainbow"}, {"classroom_moments", "a.jpg\nb.jpg"}}},
        {"children", Json::array({{{"child_name", "Ann"}, {"care_poo_count", "2 Times"}}})},
        {"field_source", {{"common.class_name", "user"}}},
        {"operator", {{"uid", " op-7 "}, {"role", " Teacher "}}},
        {"pending_disabled_children", Json::array({{{"child_id", " c2 "}, {"child_name", " Bo "}},
                                                   {{"child_id", "c2"}},
                                                   {{"child_id", "  "}},
                                                   "junk"})},
    };
    model.restore_snapshot(snapshot);
    EXPECT_EQ(model.common["class_name"], "Rainbow");
    EXPECT_FALSE(model.common.contains("classroom_highlights"));
    EXPECT_FALSE(model.common.contains("report_date"));  // missing keys stay missing
    EXPECT_EQ(model.common["classroom_moments"], Json::array({"a.jpg", "b.jpg"}));
    // The media keys are the exception to missing keys staying missing: the snapshot had no skip
    // value, yet false is filled in.
    EXPECT_EQ(model.common["classroom_moments_skip"], false);
    EXPECT_EQ(model.children[0]["care_poo_count"], "2 times");
    EXPECT_TRUE(model.field_dirty.empty());
    EXPECT_EQ(model.field_source, (Json{{"common.class_name", "user"}}));
    EXPECT_EQ(model.operator_uid, "op-7");
    EXPECT_EQ(model.operator_role, "teacher");
    // The ids the entry did not carry are stored as empty text, so a pending entry has all four
    // keys.
    EXPECT_EQ(
        model.pending_disabled_children,
        Json::array(
            {{{"school_id", ""}, {"class_id", ""}, {"child_id", "c2"}, {"child_name", "Bo"}}}));

    // The top-level operator fields win over the operator map.
    model.restore_snapshot(Json{{"operator_uid", "top"},
                                {"operator_role", "ADMIN"},
                                {"operator", {{"uid", "inner"}, {"role", "teacher"}}}});
    EXPECT_EQ(model.operator_uid, "top");
    EXPECT_EQ(model.operator_role, "admin");
    // An operator that is not a map counts as none, leaving the uid empty. The snapshot has no
    // children either, and a missing list empties the model's.
    model.restore_snapshot(Json{{"operator", "not a map"}});
    EXPECT_EQ(model.operator_uid, "");
    EXPECT_EQ(model.get_child_count(), 0);
}

TEST(ReportModel, RestoreWithAnIllegalCareValueKeepsTheWholePreviousReport) {
    ReportModel model;
    model.set_field("common.classroom_highlights", "We planted beans.", "user");
    model.add_child("Ann", "c1");
    model.set_field("children[0].learning_highlights", "Counted to ten.", "user");
    model.set_operator_context("uid-1", "teacher");
    model.mark_child_pending_disabled("c5", "Eve");
    // to_dict serves as the whole state for comparison; a snapshot would not do, as it also
    // carries a timestamp.
    const Json before = model.to_dict();

    // Everything but the nap value is legal, so any part copied into the model before the children
    // are checked would show up in the comparison below.
    const Json bad = {
        {"common", {{"class_name", "Other"}}},
        {"children", Json::array({{{"child_name", "Bo"}, {"care_nap_duration", "all day"}}})},
        {"field_dirty", Json::object()},
        {"operator_uid", "someone-else"},
    };
    EXPECT_EQ(error_of([&] { model.restore_snapshot(bad); }),
              QStringLiteral("孩子数据：care_nap_duration 取值非法（'all day'）。"));
    EXPECT_EQ(model.to_dict(), before);

    // A value that is not a map changes nothing either.
    model.restore_snapshot(Json("garbage"));
    EXPECT_EQ(model.to_dict(), before);
}

TEST(ReportModel, AddChildBuildsANormalisedEntry) {
    ReportModel model;
    // The return value is the index of the new entry, which callers can use to build its paths.
    EXPECT_EQ(model.add_child("Ann", "c1", " Female "), 0);
    EXPECT_EQ(model.add_child("Bo", "", "boy"), 1);
    // The whole entry is compared, so an extra key would fail too. " Female " is trimmed and
    // lower-cased; for the second child "boy" is not an accepted gender and becomes "auto", and
    // its empty id is left out instead of stored as empty text.
    EXPECT_EQ(model.children[0], (Json{{"child_name", "Ann"},
                                       {"gender", "female"},
                                       {"child_id", "c1"},
                                       {"care_lunch_amount", "none"},
                                       {"care_nap_duration", "none"},
                                       {"care_poo_count", "none"}}));
    EXPECT_EQ(model.children[1]["gender"], "auto");
    EXPECT_FALSE(model.children[1].contains("child_id"));
    // Adding a child is not a tracked write; sources appear only when fields are set.
    EXPECT_TRUE(model.field_source.empty());
    EXPECT_EQ(model.get_child_name(1), "Bo");
}

TEST(ReportModel, RemoveChildDropsItsMarksAndTrailingPlaceholders) {
    ReportModel model;
    model.add_child("Ann");
    model.add_child("Bo");
    // A blank name is what makes an entry a placeholder: the note written to this child below does
    // not save it from being removed.
    model.add_child("  ");
    model.set_field("children[1].other_notes", "x", "user");
    model.set_field("children[1].learning_highlights", "y", "ai");  // source only, no mark
    model.set_field("children[0].other_notes", "z", "user");
    model.set_field("children[2].other_notes", "w", "user");

    EXPECT_FALSE(model.remove_child(3));
    EXPECT_FALSE(model.remove_child(-1));
    EXPECT_EQ(model.get_child_count(), 3);

    // Removing Bo moves the blank-named child from index 2 to 1, where it is last and is trimmed
    // as well, so the count goes from 3 to 1. Trimming stops at Ann, who has a name.
    ASSERT_TRUE(model.remove_child(1));
    ASSERT_EQ(model.get_child_count(), 1);
    EXPECT_EQ(model.get_child_name(0), "Ann");
    EXPECT_FALSE(model.field_dirty.contains("children[1].other_notes"));
    EXPECT_FALSE(model.field_source.contains("children[1].other_notes"));
    // Marks are found among the dirty marks only; a source entry without one stays.
    EXPECT_TRUE(model.field_source.contains("children[1].learning_highlights"));
    EXPECT_TRUE(model.is_dirty("children[0].other_notes"));
    // The blank-named child sat at index 1 once Bo was gone: its marks at index 1 went too,
    // while its old marks at index 2 are not renumbered.
    EXPECT_TRUE(model.is_dirty("children[2].other_notes"));
}

TEST(ReportModel, ClearChildrenEmptiesChildrenPendingAndTheirTracking) {
    ReportModel model;
    model.add_child("Ann", "c1");
    model.set_field("children[0].other_notes", "x", "user");
    model.set_field("common.lunch_snack", "rice", "user");
    model.mark_child_pending_disabled("c1", "Ann");
    model.clear_children();
    EXPECT_EQ(model.get_child_count(), 0);
    EXPECT_TRUE(model.pending_disabled_children.empty());
    // Only paths under children lose their tracking; the edit to a common field keeps its mark and
    // its source.
    EXPECT_EQ(model.field_dirty, (Json{{"common.lunch_snack", true}}));
    EXPECT_EQ(model.field_source, (Json{{"common.lunch_snack", "user"}}));
}

TEST(ReportModel, PendingDisabledChildren) {
    ReportModel model;
    model.mark_child_pending_disabled("  ", "Nobody");
    EXPECT_TRUE(model.pending_disabled_children.empty());

    model.mark_child_pending_disabled(" c1 ", " Ann ", "s1", "k1");
    // The same id updates the existing entry instead of adding a second. Empty arguments leave
    // what is there and others replace it: the name Ann and school s1 stay, while class k1 becomes
    // k2.
    model.mark_child_pending_disabled("c1", "", "", "k2");
    ASSERT_EQ(model.pending_disabled_children.size(), 1u);
    EXPECT_EQ(
        model.pending_disabled_children[0],
        (Json{{"school_id", "s1"}, {"class_id", "k2"}, {"child_id", "c1"}, {"child_name", "Ann"}}));

    model.mark_child_pending_disabled("c2", "Bo");
    // A blank id matches nothing and must not be taken as a request to clear the list.
    model.unmark_child_pending_disabled(" ");
    EXPECT_EQ(model.pending_disabled_children.size(), 2u);
    model.unmark_child_pending_disabled(" c1");
    ASSERT_EQ(model.pending_disabled_children.size(), 1u);
    EXPECT_EQ(model.pending_disabled_children[0]["child_id"], "c2");
    model.clear_pending_disabled_children();
    EXPECT_TRUE(model.pending_disabled_children.empty());
}

TEST(ReportModel, ToDictAndToJson) {
    ReportModel model;
    model.set_operator_context("u", "Teacher");
    model.set_field("common.class_name", "彩虹班");
    model.add_child("Ann", "", "auto");
    // Written straight into the Json, past the checks of set_field, to show that to_dict
    // normalises the children itself: "MOST" comes out as "most".
    model.children[0]["care_lunch_amount"] = "MOST";
    const Json dict = model.to_dict();
    std::vector<std::string> keys;
    for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
    // The same leading keys as a snapshot, in the same order, but without the operator map and the
    // timestamp.
    EXPECT_EQ(keys, (std::vector<std::string>{"common", "children", "field_dirty", "field_source",
                                              "pending_disabled_children", "operator_uid",
                                              "operator_role"}));
    EXPECT_EQ(dict["children"][0]["care_lunch_amount"], "most");
    EXPECT_EQ(dict["operator_role"], "teacher");

    const QString text = model.to_json();
    EXPECT_TRUE(text.contains(QStringLiteral("\"class_name\": \"彩虹班\"")));
    EXPECT_TRUE(text.startsWith("{\n  \"common\": {\n    \""));
    EXPECT_EQ(Json::parse(text.toStdString()), dict);
    // An indent of 0 still breaks lines and only drops the leading spaces; the default is two
    // spaces per level.
    EXPECT_TRUE(model.to_json(0).startsWith("{\n\"common\""));
}

TEST(ReportModel, AbsenceRule) {
    EXPECT_TRUE(wh::is_child_absent(Json("Ann")));
    // Care values do not count as presence: with lunch "all" and "2 times" set, the child is still
    // absent because its report texts are blank. Null text counts as blank, and one text with
    // content is enough to make the child present.
    EXPECT_TRUE(wh::is_child_absent(Json{{"child_name", "Ann"},
                                         {"learning_highlights", "  "},
                                         {"social_emotional_wellness", "\n"},
                                         {"care_lunch_amount", "all"},
                                         {"care_poo_count", "2 times"}}));
    EXPECT_TRUE(wh::is_child_absent(Json{{"child_name", "Ann"}, {"other_notes", nullptr}}));
    EXPECT_FALSE(
        wh::is_child_absent(Json{{"child_name", "Ann"}, {"other_notes", " - wore a hat"}}));
}

TEST(ReportModel, CareSentences) {
    // Holds a function pointer so that one table can drive all three formatters.
    struct Case {
        QString (*format)(const QString&);
        const char* in;
        const char* out;
    };
    // Empty input gives empty output, which keeps a value nobody entered apart from "none", which
    // gets its own sentence. Lunch and nap keep the letter case they are given, while a recognised
    // poo count is lower-cased and gets a full stop; other poo text, such as "Soft", is only
    // trimmed. The nap sentence adds a full stop unless the text already ends in one, or in an
    // exclamation or question mark.
    const Case cases[] = {
        {wh::format_lunch_report_sentence, "All", "Ate All meal."},
        {wh::format_lunch_report_sentence, " about half ", "Ate about half meal."},
        {wh::format_lunch_report_sentence, "NONE", "Did not eat lunch."},
        {wh::format_lunch_report_sentence, "Extra", "Had extra lunch."},
        {wh::format_lunch_report_sentence, "  ", ""},
        {wh::format_nap_report_sentence, "", ""},
        {wh::format_nap_report_sentence, "None", "Did not nap."},
        {wh::format_nap_report_sentence, "1 hr 30 min", "1 hr 30 min."},
        {wh::format_nap_report_sentence, "Slept well!", "Slept well!"},
        {wh::format_nap_report_sentence, "Napped?", "Napped?"},
        {wh::format_nap_report_sentence, "Done.", "Done."},
        {wh::format_poo_report_body, "2 Times", "2 times."},
        {wh::format_poo_report_body, "More Than 5 Times", "more than 5 times."},
        {wh::format_poo_report_body, " none ", "No poo today."},
        {wh::format_poo_report_body, "  Soft  ", "Soft"},
        {wh::format_poo_report_body, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.format(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

TEST(IsoTimes, LocalTextHasMicrosecondsOnlyWhenNotZero) {
    const QDate day(2024, 1, 15);
    EXPECT_EQ(wh::iso_local_text(QDateTime(day, QTime(14, 30, 5))), "2024-01-15T14:30:05");
    // QTime holds milliseconds, so the six digits are the milliseconds padded on both sides: 123
    // gives .123000 and 7 gives .007000.
    EXPECT_EQ(wh::iso_local_text(QDateTime(day, QTime(14, 30, 5, 123))),
              "2024-01-15T14:30:05.123000");
    EXPECT_EQ(wh::iso_local_text(QDateTime(day, QTime(9, 0, 0, 7))), "2024-01-15T09:00:00.007000");
}

TEST(IsoTimes, ParsesTheFormsVersionFilesHold) {
    const QDate day(2024, 1, 15);
    struct Case {
        const char* text;
        QDateTime expected;  // invalid = does not parse
    };
    // Text without a zone is read as local time, and a date alone as its midnight. An offset is
    // subtracted to reach UTC, so 14:30:05+02:00 is 12:30:05 UTC. Of the fraction .123456 only 123
    // milliseconds remain, as QTime keeps nothing finer. A month 13 or an hour 25 makes the whole
    // text invalid instead of rolling over.
    const Case cases[] = {
        {"2024-01-15T14:30:05", QDateTime(day, QTime(14, 30, 5))},
        {"2024-01-15T14:30:05.123456", QDateTime(day, QTime(14, 30, 5, 123))},
        {"2024-01-15 14:30", QDateTime(day, QTime(14, 30))},
        {"2024-01-15", QDateTime(day, QTime(0, 0))},
        {"2024-01-15T14:30:05Z", QDateTime(day, QTime(14, 30, 5), QTimeZone::utc()).toLocalTime()},
        {"2024-01-15T14:30:05+02:00",
         QDateTime(day, QTime(12, 30, 5), QTimeZone::utc()).toLocalTime()},
        {"not a date", QDateTime()},
        {"2024-13-01T00:00:00", QDateTime()},
        {"2024-01-15T25:00:00", QDateTime()},
        {"15/01/2024", QDateTime()},
        {"", QDateTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime got = wh::parse_iso_datetime(QString::fromUtf8(c.text));
        // Stops at a validity mismatch, since the comparison of instants below means nothing for
        // an invalid time.
        ASSERT_EQ(got.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            // Compares instants and not clock readings, so the cases with a zone hold wherever the
            // tests run.
            EXPECT_EQ(got.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch());
        }
    }
    // Round trip of the written form.
    const QDateTime when(day, QTime(8, 5, 9, 450));
    // The 450 milliseconds are written as .450000 and must come back as 450, so a time that is
    // saved and read again stays equal.
    EXPECT_EQ(wh::parse_iso_datetime(wh::iso_local_text(when)), when);
}
