// The wizard's step logic without widgets: section lists, the flat sequence and positions in
// it, step numbers, path rules, the completion rule, the step texts and the transcript rules.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "gui/wizard/step_completion.h"
#include "gui/wizard/step_sequence.h"
#include "gui/wizard/step_text.h"
#include "gui/wizard/transcript_rules.h"
#include "models/report_model.h"

using namespace wh;

namespace {

// Checks step logic through plain values: steps are built by hand or taken from
// make_hard_coded_steps, ordered by a StepSequence and judged against a ReportModel that the
// completion tests fill field by field. Flat positions are pairs of a zero-based index and a
// total, while step numbers start at one. The helpers here turn UTF-8 literals, step lists and
// HTML into values that compare directly.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The flag picks the path prefix and with it the section: content("snack", true, 2) joins the
// class list, content("notes", false, 5) the list repeated for each child.
Step content(const char* id, bool common, int order) {
    const QString path =
        common ? u("common.") + u(id) : QString::fromLatin1(CHILD_TARGET_PREFIX) + u(id);
    return Step(u(id), u(id), u("Tell about {child_name}."), path, u("paragraph"), order);
}

// Keeps the order of the steps, so one comparison checks both which steps are listed and where.
QStringList ids(const std::vector<Step>& steps) {
    QStringList out;
    for (const Step& s : steps) out << s.step_id;
    return out;
}

// Rendering through QTextDocument drops the tags and decodes the entities, which leaves the text a
// reader would see.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// Members are initialised in declaration order, so seq has to stay below the two lists it is built
// from.
class StepSequenceTest : public ::testing::Test {
  protected:
    std::vector<Step> hard = make_hard_coded_steps();
    // Out of order on purpose; equal orders keep the configuration's order. The content step
    // on the hard-coded class path is not listed.
    std::vector<Step> steps = {content("activities", true, 2), content("highlights", true, 1),
                               content("snack", true, 2),      content("class_name", true, 0),
                               content("notes", false, 5),     content("learning", false, 4)};
    StepSequence seq{hard, steps};
};

// Four hard-coded steps come first, then content by order: highlights (1) moves ahead of
// activities and snack, which share 2 and stay as configured.
TEST_F(StepSequenceTest, SectionListsPutHardCodedStepsFirstAndSortStably) {
    EXPECT_EQ(ids(seq.section_steps(true)),
              QStringList({"report_date", "class_name", "teacher_name", "classroom_moments",
                           "highlights", "activities", "snack"}));
    EXPECT_EQ(ids(seq.section_steps(false)), QStringList({"child_name", "learning", "notes"}));
    EXPECT_EQ(seq.first_hard_coded(true)->step_id, "report_date");
    EXPECT_EQ(seq.first_hard_coded(false)->step_id, "child_name");
}

// With two children the layout is 7 class entries at 0 to 6, the first child's three at 7 to 9 and
// the second child's at 10 to 12.
TEST_F(StepSequenceTest, FlatSequenceAndPositions) {
    const auto flat = seq.flat_sequence(2);
    // Fatal on purpose: the lines below index up to entry 10 and would read past the end of a
    // shorter list.
    ASSERT_EQ(flat.size(), 7u + 2u * 3u);
    EXPECT_EQ(flat[7].section, "child");
    EXPECT_EQ(flat[7].child_index, 0);
    EXPECT_TRUE(flat[7].hard_coded);
    EXPECT_EQ(flat[10].step.step_id, "child_name");
    EXPECT_EQ(flat[10].child_index, 1);
    EXPECT_EQ(flat[0].child_index, -1);

    const Step notes = steps[4];
    // 7 class entries + 1 child before it * 3 steps + offset 2 for notes = index 12 of 13.
    EXPECT_EQ(seq.flat_position(notes, 1, 2), std::make_pair(12, 13));
    // The current child is clamped into the children.
    EXPECT_EQ(seq.flat_position(notes, 5, 2), std::make_pair(12, 13));
    // An index of -1 is clamped to the first child: 7 + 0 * 3 + 2 = 9.
    EXPECT_EQ(seq.flat_position(notes, -1, 2), std::make_pair(9, 13));
    // Without children an Individual step counts as the first entry.
    EXPECT_EQ(seq.flat_position(notes, -1, 0), std::make_pair(0, 7));
    EXPECT_EQ(seq.flat_position(std::nullopt, 0, 0), std::make_pair(0, 7));
    const std::vector<Step> none;
    const std::vector<Step> no_hard;
    // An empty sequence has no first entry to fall back on, so the index is -1, whatever the
    // number of children.
    EXPECT_EQ(StepSequence(no_hard, none).flat_position(notes, 0, 3), std::make_pair(-1, 0));
}

// In the class section 4 hard-coded steps and 4 content steps make 8; highlights follows
// class_name among the content steps, hence 4 + 2 = 6.
TEST_F(StepSequenceTest, StepNumbersCountHardCodedThenContentSteps) {
    // The unlisted "class_name" content step (order 0) still counts in the title.
    EXPECT_EQ(seq.step_number(steps[1]), std::make_pair(6, 8));
    EXPECT_EQ(seq.step_number(hard[0]), std::make_pair(1, 8));
    // learning follows the single hard-coded child step, child_name, and notes makes the third.
    EXPECT_EQ(seq.step_number(steps[5]), std::make_pair(2, 3));
}

TEST(StepPathRules, PlaceholdersAndVoiceDisabledFields) {
    const QString path = u("children[{current_child_index}].care_nap_duration");
    // A negative index means no child is chosen, and the placeholder stays in the path.
    EXPECT_EQ(resolve_step_path(path, -1), path);
    EXPECT_EQ(resolve_step_path(path, 3), "children[3].care_nap_duration");
    EXPECT_TRUE(is_unresolved_child_path(path));
    // The block comes from the unresolved placeholder, not from the field: the same notes path
    // with a real index passes on the next line.
    EXPECT_TRUE(is_voice_blocked_path(u("children[{current_child_index}].notes")));
    EXPECT_FALSE(is_voice_blocked_path(u("children[0].notes")));
    for (const char* p :
         {"common.report_date", "common.classroom_moments", "children[2].child_name",
          "children[0].care_lunch_amount", "children[1].care_poo_count"})
        EXPECT_TRUE(is_voice_disabled_path(u(p))) << p;
    EXPECT_FALSE(is_voice_disabled_path(u("common.highlights")));
    EXPECT_TRUE(is_hard_coded_path(u("children[{current_child_index}].child_name")));
    // care_lunch_amount refuses voice yet is not a hard-coded step, so neither rule can stand in
    // for the other.
    EXPECT_FALSE(is_hard_coded_path(u("children[0].care_lunch_amount")));
}

TEST(StepCompletion, ContentHardCodedAndChildSteps) {
    ReportModel model;
    model.add_child(u("Amy"));
    // Blank text has to count as unfilled, or a stray space would complete the step.
    model.set_field(u("common.highlights"), u("  "));
    const Step highlights = content("highlights", true, 1);
    const Step learning = content("learning", false, 4);
    const Step child_name = make_hard_coded_steps()[4];
    EXPECT_FALSE(is_step_completed(model, highlights, std::nullopt, 0));
    model.set_field(u("common.highlights"), u("Painting"));
    EXPECT_TRUE(is_step_completed(model, highlights, std::nullopt, 0));
    // Report date is filled by the model itself.
    EXPECT_TRUE(is_step_completed(model, make_hard_coded_steps()[0], std::nullopt, -1));

    model.set_field(u("children[0].learning"), u("Counted to ten"));
    EXPECT_TRUE(is_step_completed(model, learning, 0, 0));
    EXPECT_FALSE(is_step_completed(model, learning, std::nullopt, -1));  // no child index
    // The model holds one child, so index 1 points past the end and must give false rather than
    // read a missing child.
    EXPECT_FALSE(is_step_completed(model, learning, 1, -1));             // out of range
    EXPECT_TRUE(is_step_completed(model, child_name, 0, 0));
    EXPECT_FALSE(is_step_completed(model, child_name, -1, -1));
}

// Either media or the skip mark completes this step; here the mark alone does it, with no file
// listed.
TEST(StepCompletion, ClassroomMomentsMediaOrSkipMark) {
    const Step moments = make_hard_coded_steps()[3];
    ReportModel model;
    EXPECT_FALSE(is_step_completed(model, moments, std::nullopt, -1));
    model.set_field(u("common.classroom_moments_skip"), u("Yes"));
    EXPECT_TRUE(is_step_completed(model, moments, std::nullopt, -1));

    // Entries are trimmed and blank ones dropped. A string may hold a JSON array or one path per
    // line, but a JSON object in a string gives no entries instead of being taken for a file name.
    const std::vector<std::pair<Json, QStringList>> media = {
        {Json::array({" a.jpg ", "", "b.mp4"}), {"a.jpg", "b.mp4"}},
        {Json("[\"a.jpg\", \" \"]"), {"a.jpg"}},
        {Json("{\"a\": 1}"), {}},
        {Json("a.jpg\n\n b.mp4 "), {"a.jpg", "b.mp4"}},
        {Json(nullptr), {}},
    };
    for (const auto& [value, expected] : media)
        EXPECT_EQ(classroom_moments_entries(value), expected) << value.dump();
    // The match ignores case and surrounding blanks.
    for (const char* yes : {"y", "1", "TRUE", " skipped "})
        EXPECT_TRUE(classroom_moments_skipped(Json(yes))) << yes;
    EXPECT_FALSE(classroom_moments_skipped(Json("no")));
    EXPECT_TRUE(classroom_moments_skipped(Json(true)));
}

TEST(StepText, TitlePromptAndNotices) {
    EXPECT_EQ(step_title_html(5, 7, u("Lunch & Snack"), QString()), "Step 5/7: Lunch &amp; Snack");
    // The name must be escaped: unescaped, "<Amy>" would be parsed as a tag and vanish from the
    // plain text.
    const QString titled = step_title_html(2, 7, u("Nap Time"), u("<Amy>"));
    EXPECT_TRUE(titled.contains("#A7804B"));
    EXPECT_EQ(plain(titled), "[<Amy>] Step 2/7: Nap Time");

    // Without a child both spellings of the placeholder become "the child".
    EXPECT_EQ(fill_step_prompt(u("How was {child_name}? {小朋友}"), -1, QString()),
              "How was the child? the child");
    EXPECT_EQ(fill_step_prompt(u("How was {child_name}?"), 0, u("Amy")), "How was Amy?");
    // A chosen child with no name keeps the placeholder visible instead of leaving a gap in the
    // sentence.
    EXPECT_EQ(fill_step_prompt(u("How was {child_name}?"), 0, QString()), "How was {child_name}?");

    ReportModel model;
    model.add_child(u("Amy"));
    model.set_field(u("common.classroom_moments"), Json::array({"a.jpg", "b.mp4"}));
    EXPECT_TRUE(voice_disabled_notice(&model, u("common.classroom_moments"))
                    .startsWith("Current value: ['a.jpg', 'b.mp4']\n\n"));
    EXPECT_TRUE(voice_disabled_notice(&model, u("children[0].care_nap_duration"))
                    .startsWith("Current value: none"));
    // The whole string is compared, so this also proves that no current-value line precedes the
    // notice here.
    EXPECT_EQ(voice_disabled_notice(&model, u("common.teacher_name")),
              "This field does not support voice or text input. Please enter or select directly "
              "in the right panel editor.");
    EXPECT_EQ(voice_disabled_notice(&model, u("children[{current_child_index}].child_name")),
              "Please select a child first in the right panel editor.");
}

// The arguments are the append flag, the text on screen, the remembered text and the new take.
// Without the flag the take replaces the text untrimmed; with it both parts are trimmed and joined
// by one space.
TEST(TranscriptRules, TakesJoinByRecordingMode) {
    EXPECT_EQ(merge_take(false, u("old"), u("old"), u(" new ")), " new ");
    EXPECT_EQ(merge_take(true, u(" first "), QString(), u(" second ")), "first second");
    // The remembered text steps in only because the text on screen is empty.
    EXPECT_EQ(merge_take(true, QString(), u("remembered"), u("second")), "remembered second");
    EXPECT_EQ(merge_take(true, QString(), QString(), u(" only ")), "only");
    EXPECT_EQ(merge_take(true, u("kept"), QString(), QString()), "kept");
    // Failure is recognised from the text alone, so an ordinary sentence must not match.
    EXPECT_TRUE(is_failure_text(u("OpenAI 转录失败: 401")));
    EXPECT_FALSE(is_failure_text(u("Amy napped.")));
}

}  // namespace
