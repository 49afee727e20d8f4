// Which editor field each step gets, read through field paths: built-in common fields are left
// to the code, the child's name to its selector, and the rest come in ascending step order.
#include <gtest/gtest.h>

#include "gui/editor/step_fields.h"

using namespace wh;

namespace {

// The id fills the first three constructor arguments, so a result can be traced back through
// step_id; apart from it, a step differs in its target path and its order.
Step step(const char* id, const char* target, int order) {
    return Step(id, id, id, QString::fromUtf8(target), QStringLiteral("paragraph"), order);
}

TEST(StepFields, StepsBecomeCommonAndChildFieldsInOrder) {
    StepManager steps;
    // The steps are listed out of order on purpose: lunch (20) stands before highlights (10), so a
    // result in list order would fail the comparisons below.
    steps.steps = {
        step("notes", "children[{current_child_index}].other_notes", 30),
        step("lunch", "common.lunch_snack", 20),
        step("date", "common.report_date", 1),
        step("moments", "common.classroom_moments", 4),
        step("name", "children[{current_child_index}].child_name", 0),
        step("care", "children[{current_child_index}].care_nap_duration", 25),
        step("dotted", "children[{current_child_index}].extra.mood", 26),
        step("fixed", "children[2].fixed_index", 27),
        step("highlights", "common.classroom_highlights", 10),
        step("broken", "children[x].broken", 5),
        step("other", "teacher.note", 6),
    };

    QStringList common;
    for (const auto& [path, s] : editor::common_content_steps(&steps)) common << path.to_string();
    EXPECT_EQ(common, (QStringList{"common.classroom_highlights", "common.lunch_snack"}));

    QStringList all_common;
    // Here the built-in fields stay in, giving orders 1, 4, 10, 20; teacher.note is dropped
    // because its path is not under common.
    for (const auto& [path, s] : editor::common_steps(&steps)) all_common << s.step_id;
    EXPECT_EQ(all_common, (QStringList{"date", "moments", "highlights", "lunch"}));

    QStringList child;
    // Orders 25, 26, 27, 30. The name is the last path segment, so extra.mood yields mood, and a
    // literal index such as children[2] counts like the placeholder. children[x] is dropped.
    for (const auto& [field_name, s] : editor::child_field_steps(&steps)) child << field_name;
    EXPECT_EQ(child, (QStringList{"care_nap_duration", "mood", "fixed_index", "other_notes"}));

    EXPECT_TRUE(editor::is_built_in_common_field(*FieldPath::parse("common.teacher_name")));
    EXPECT_FALSE(editor::is_built_in_common_field(*FieldPath::parse("common.lunch_snack")));
    // The section decides as well as the name: report_date is built in under common but not under
    // a child.
    EXPECT_FALSE(editor::is_built_in_common_field(FieldPath::child(0, "report_date")));
    EXPECT_TRUE(editor::child_field_steps(nullptr).empty());
}

}  // namespace
