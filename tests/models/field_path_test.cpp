// Field paths: parsed once from text, written back once, with the model's rules for what is a
// path (any common key; a child index of digits that fits an int; the key runs to the line end).
#include <gtest/gtest.h>

#include <ostream>

#include "models/field_path.h"
#include "models/report_model.h"

// gtest looks PrintTo up in the namespace of the printed type, so this overload has to sit where
// QString lives, which these macros open when Qt is built with a namespace of its own.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace wh {
// Found by gtest through the namespace of FieldPath, so a failed comparison shows the three
// members in readable form.
inline void PrintTo(const FieldPath& p, std::ostream* os) {
    *os << "FieldPath(" << (p.is_common ? "common" : "child") << ", " << p.index << ", \""
        << p.key.toStdString() << "\")";
}
}  // namespace wh

using wh::FieldPath;

namespace {

// One row of the table. When neither parse yields a path, written is null and the loop skips the
// writing checks.
struct Case {
    const char* text;
    std::optional<FieldPath> parsed;     // FieldPath::parse
    std::optional<FieldPath> as_target;  // FieldPath::parse_step_target
    const char* written;                 // to_string of the parsed path
};

// Expected paths spelled out member by member.
std::optional<FieldPath> common(const char* key) {
    // A common path carries index -1, since no child is involved.
    return FieldPath{true, -1, QString::fromUtf8(key)};
}
// Index -1 together with is_common false is the template form, whose child is filled in later.
std::optional<FieldPath> child(int index, const char* key) {
    return FieldPath{false, index, QString::fromUtf8(key)};
}

TEST(FieldPath, ParsesAndWritesEveryForm) {
    const std::optional<FieldPath> none;
    // Some rows mark the edges: children[007].x reads as index 7 and is written back as
    // children[7].x; 2147483647, the largest 32-bit int, passes while 2147483648 is refused. A
    // child key stops at the line break, but a common key keeps it. An empty key is accepted after
    // "common." and refused after a child index.
    const Case cases[] = {
        {"common.lunch_snack", common("lunch_snack"), common("lunch_snack"), "common.lunch_snack"},
        {"common.classroom_highlights", common("classroom_highlights"),
         common("classroom_highlights"), "common.classroom_highlights"},
        {"common.", common(""), common(""), "common."},
        {"common.a.b[1]", common("a.b[1]"), common("a.b[1]"), "common.a.b[1]"},
        {"common.two\nlines", common("two\nlines"), common("two\nlines"), "common.two\nlines"},
        {"children[0].learning_highlights", child(0, "learning_highlights"),
         child(0, "learning_highlights"), "children[0].learning_highlights"},
        {"children[12].a.b", child(12, "a.b"), child(12, "a.b"), "children[12].a.b"},
        {"children[007].x", child(7, "x"), child(7, "x"), "children[7].x"},
        {"children[3].note\nsecond line", child(3, "note"), child(3, "note"), "children[3].note"},
        {"children[2147483647].x", child(2147483647, "x"), child(2147483647, "x"),
         "children[2147483647].x"},
        {"children[2147483648].x", none, none, nullptr},
        {"children[99999999999].x", none, none, nullptr},
        {"children[{current_child_index}].care_poo_count", none, child(-1, "care_poo_count"),
         "children[{current_child_index}].care_poo_count"},
        {"children[{current_child_index}].x", none, child(-1, "x"),
         "children[{current_child_index}].x"},
        {"children[{current_child_index}].", none, none, nullptr},
        {"children[0].", none, none, nullptr},
        {"children[-1].x", none, none, nullptr},
        {"children[x].x", none, none, nullptr},
        {"children[0]x", none, none, nullptr},
        {" children[0].x", none, none, nullptr},
        {"Common.x", none, none, nullptr},
        {"common", none, none, nullptr},
        {"", none, none, nullptr},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FieldPath::parse(text), c.parsed);
        EXPECT_EQ(FieldPath::parse_step_target(text), c.as_target);
        // The model's text entry point follows the same rules.
        EXPECT_EQ(wh::parse_field_path(text), c.parsed);
        // Template rows parse only as a step target, so their written form comes from as_target;
        // rows that parse neither way leave this empty.
        const std::optional<FieldPath> written = c.parsed ? c.parsed : c.as_target;
        if (written) {
            EXPECT_EQ(written->to_string(), QString::fromUtf8(c.written));
            // What is written parses back to the same path.
            EXPECT_EQ(FieldPath::parse_step_target(written->to_string()), written);
        }
    }
}

TEST(FieldPath, ATemplateTakesTheChildOnScreen) {
    const auto target = FieldPath::parse_step_target("children[{current_child_index}].other_notes");
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->is_template());
    // The new path is returned and target stays a template; 4 takes the place of -1.
    const FieldPath concrete = target->with_child_index(4);
    EXPECT_FALSE(concrete.is_template());
    EXPECT_EQ(concrete.to_string(), "children[4].other_notes");
    EXPECT_EQ(FieldPath::common("report_date"), *common("report_date"));
    EXPECT_EQ(FieldPath::child(2, "other_notes"), *child(2, "other_notes"));
    // A common path has no child to replace, so the index 4 has no effect on it.
    EXPECT_EQ(FieldPath::common("report_date").with_child_index(4).to_string(),
              "common.report_date");
}

}  // namespace
