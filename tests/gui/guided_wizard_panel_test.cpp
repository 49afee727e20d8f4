// The guided wizard's navigation half: section lists, titles, completion marks, step and child
// navigation, focus-driven selection, read-only mode and the undo hand-over to the host.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "gui/guided_wizard_panel.h"
#include "models/report_model.h"
#include "panel_test_fixture.h"
#include "support/eventually.h"
#include "utils/texts.h"

using namespace wh;

namespace {

// Order matters here. The tests compare the stripped list with this one, and step numbers follow
// it: "Classroom Highlights" sits at index 4 and is titled "Step 5/7". Some tests also read rows
// by fixed index, such as items().at(3) for "Classroom Moments".
const QStringList COMMON_TITLES = {
    "Report Date",          "Class Name",         "Teacher Name", "Classroom Moments",
    "Classroom Highlights", "Today's Activities", "Lunch & Snack"};
// The child section's rows in display order. Tests index into it too: row 1 is "Lunch", row 4 is
// "Learning & Highlights". Adding or moving a step means changing those indexes as well as the
// "/7" in the expected titles.
const QStringList INDIVIDUAL_TITLES = {"Child Name",
                                       "Lunch",
                                       "Nap Time",
                                       "Poo",
                                       "Learning & Highlights",
                                       "Social-Emotional & Wellness",
                                       "Other Notes"};

// The loop copies each string because QString::remove edits in place, and the input is const. The
// removed text includes the leading space, so "Child Name ✓" becomes exactly "Child Name" and can
// be compared with a bare title.
QStringList stripped(const QStringList& items) {
    QStringList out;
    for (QString s : items) out << s.remove(QStringLiteral(" ✓"));
    return out;
}

// Plays the host around the panel. The panel asks for the current child and the roster through
// callbacks, and reports saves and roster moves the same way, so a test steers it by changing
// members and then calling the panel. The panel holds pointers to the base fixture's steps and
// model; as a member of the derived class it is destroyed before them.
class WizardTest : public test::PanelTest {
  protected:
    // Position of the child on screen and number of children in the roster. A position of -1 means
    // the child is not in the roster, so the default {-1, 0} stands for an empty one.
    std::pair<int, int> roster{-1, 0};
    QStringList saves;
    // Deltas the child buttons asked for. They are recorded but not carried out, so a button press
    // alone changes neither current nor roster.
    std::vector<int> roster_moves;
    std::unique_ptr<GuidedWizardPanel> panel;

    // The steps must be loaded first, because steps.get() is handed over at construction. Tests
    // fill the model before or after this call; when they change it afterwards, the panel has to
    // be told to redraw or moved to another step.
    void make(const Json& content = Json()) {
        load_steps(content);
        panel = std::make_unique<GuidedWizardPanel>(
            steps.get(), &model, Json::object(), [this] { return current; },
            [this](const QString& id) { saves << id; },
            [this](int delta) {
                roster_moves.push_back(delta);
                return true;
            },
            [this] { return roster; });
        // The host's answer to child_index_changed: that child becomes current.
        QObject::connect(panel.get(), &GuidedWizardPanel::child_index_changed,
                         [this](int index) { current = index; });
    }
    QString title() const { return test::plain_label_text(panel->step_title_label); }
    QStringList items() const { return test::list_texts(panel->level2_list); }
    // Looks the row up by bare title, so callers need not know whether the step is marked
    // complete. setCurrentRow then drives the panel through the list's own selection change. A
    // failed ASSERT_GE leaves only this helper: the calling test goes on with the former
    // selection, so its later failures may be mere consequences.
    void select_item(const QString& text) {
        const QStringList all = stripped(items());
        const int row = static_cast<int>(all.indexOf(text));
        ASSERT_GE(row, 0) << text.toStdString();
        panel->level2_list->setCurrentRow(row);
    }
};

TEST_F(WizardTest, DefaultListsTitlesAndChildPrefix) {
    make();
    EXPECT_EQ(stripped(items()), COMMON_TITLES);
    EXPECT_EQ(title(), "Step 1/7: Report Date");
    select_item("Classroom Highlights");
    EXPECT_EQ(title(), "Step 5/7: Classroom Highlights");
    EXPECT_EQ(panel->prompt_label->text(),
              "Please describe the class's overall highlights and comments today");
    // A content field takes voice: an editable box and an enabled record button.
    EXPECT_FALSE(panel->transcript_text->isReadOnly());
    EXPECT_TRUE(panel->record_btn->isEnabled());

    model.add_child("Ann");
    current = 0;
    // Created just before the switch, so the count of 1 covers this row change alone.
    QSignalSpy sections(panel.get(), &GuidedWizardPanel::section_changed);
    panel->level1_list->setCurrentRow(1);
    ASSERT_EQ(sections.count(), 1);
    EXPECT_EQ(sections.at(0).at(0).toString(), "child");
    EXPECT_EQ(stripped(items()), INDIVIDUAL_TITLES);
    EXPECT_EQ(title(), "[Ann] Step 1/7: Child Name");
    // Reads the label's raw text, since title() returns the plain text and would lose the colour
    // markup.
    EXPECT_TRUE(panel->step_title_label->text().contains("#A7804B"));
    // Child Name is filled for a named child on screen; the empty text fields are not.
    EXPECT_EQ(items().at(0), "Child Name ✓");
    EXPECT_EQ(items().at(4), "Learning & Highlights");
    // The care selects always hold a value.
    EXPECT_EQ(items().at(1), "Lunch ✓");
}

TEST_F(WizardTest, NextAndPreviousStepCrossSectionsAndChildren) {
    model.add_child("Ann");
    model.add_child("Ben");
    make();
    select_item("Lunch & Snack");
    QSignalSpy sections(panel.get(), &GuidedWizardPanel::section_changed);
    QSignalSpy children(panel.get(), &GuidedWizardPanel::child_index_changed);

    // Nothing in the test sets current. The panel emits child_index_changed(0), the fixture's
    // lambda stores the 0, and the title can then show "[Ann]".
    panel->next_step();
    ASSERT_EQ(sections.count(), 1);
    EXPECT_EQ(sections.at(0).at(0).toString(), "child");
    ASSERT_EQ(children.count(), 1);
    EXPECT_EQ(children.at(0).at(0).toInt(), 0);
    EXPECT_EQ(panel->current_level1_index(), 1);
    EXPECT_EQ(title(), "[Ann] Step 1/7: Child Name");
    // The save callback receives the path of the step just reached, with the child's index filled
    // in, not the path of the step that was left.
    EXPECT_EQ(saves.last(), "children[0].child_name");

    panel->select_step_by_target_path("children[0].other_notes");
    EXPECT_EQ(title(), "[Ann] Step 7/7: Other Notes");
    panel->next_step();
    // The count goes from 1 to 2 across both calls above, so selecting a path for the child
    // already on screen emitted nothing; the second signal comes from next_step.
    ASSERT_EQ(children.count(), 2);
    EXPECT_EQ(children.at(1).at(0).toInt(), 1);
    EXPECT_EQ(title(), "[Ben] Step 1/7: Child Name");
    EXPECT_EQ(saves.last(), "children[1].child_name");

    // Going back over a child boundary lands on the previous child's last step, not on the first.
    panel->prev_step();
    EXPECT_EQ(current, 0);
    EXPECT_EQ(title(), "[Ann] Step 7/7: Other Notes");

    panel->select_step_by_target_path("children[0].child_name");
    // Drops the earlier switch to the child section, so that at(0) below is the switch back to
    // Common.
    sections.clear();
    panel->prev_step();
    ASSERT_EQ(sections.count(), 1);
    EXPECT_EQ(sections.at(0).at(0).toString(), "common");
    EXPECT_EQ(title(), "Step 7/7: Lunch & Snack");
    EXPECT_EQ(current, 0) << "a common entry leaves the current child";
    EXPECT_EQ(saves.last(), "common.lunch_snack");

    // The last step of the last child has nowhere to go.
    panel->select_step_by_target_path("children[0].child_name");
    // The host's child is moved first, so the path below names the child on screen. With 7 common
    // steps and 7 for each of two children, "Other Notes" of child 1 is the last of 21 positions,
    // hence the disabled next button.
    current = 1;
    panel->select_step_by_target_path("children[1].other_notes");
    EXPECT_FALSE(panel->next_step_btn->isEnabled());
    EXPECT_TRUE(panel->prev_step_btn->isEnabled());
}

TEST_F(WizardTest, WithoutChildrenOnlyCommonStepsAreReachable) {
    make();
    EXPECT_EQ(panel->build_flat_step_sequence().size(), 7u);
    // The child section can still be opened without children, but its steps have no place in the
    // flat sequence. The position is then reported as 0, which disables the previous button and
    // makes next_step go to position 1, "Class Name" in Common.
    panel->level1_list->setCurrentRow(1);
    EXPECT_EQ(title(), "Step 1/7: Child Name");
    EXPECT_EQ(panel->current_flat_position(), 0);
    EXPECT_FALSE(panel->prev_step_btn->isEnabled());
    EXPECT_TRUE(panel->next_step_btn->isEnabled());
    panel->next_step();
    EXPECT_EQ(panel->current_level1_index(), 0);
    EXPECT_EQ(title(), "Step 2/7: Class Name");
}

TEST_F(WizardTest, IndividualWithoutCurrentChild) {
    Json content = get_default_content_config();
    // Iterates by reference so that the edit reaches content itself. The prompt carries both
    // placeholder spellings to show that they are replaced alike.
    for (Json& s : content["steps"])
        if (s["step_id"] == "learning_highlights")
            s["prompt_text"] = "What did {child_name} learn? {小朋友} too";
    model.add_child("Ann");
    // The field is filled on purpose: the missing marks below then come from having no current
    // child, not from an empty model.
    model.set_field("children[0].learning_highlights", "Built a tower", "user", true);
    make(content);
    panel->level1_list->setCurrentRow(1);
    EXPECT_EQ(title(), "Step 1/7: Child Name");
    for (const QString& item : items()) EXPECT_FALSE(item.contains("✓")) << item.toStdString();

    select_item("Learning & Highlights");
    EXPECT_EQ(panel->prompt_label->text(), "What did the child learn? the child too");
    EXPECT_TRUE(panel->transcript_text->isReadOnly());
    EXPECT_EQ(panel->transcript_text->toPlainText(),
              texts::get(texts::WIZARD_MESSAGES, "notice_select_child"));
    EXPECT_FALSE(panel->record_btn->isEnabled());
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_FALSE(panel->clear_btn->isEnabled());

    // With the child on screen the name fills the placeholders and the field takes voice.
    current = 0;
    // current is set before this call because the panel reads the child through its callback. The
    // selected step stays the same, while its prompt, editability and completion marks are all
    // worked out again.
    panel->set_current_child_index(0);
    EXPECT_EQ(panel->prompt_label->text(), "What did Ann learn? Ann too");
    EXPECT_FALSE(panel->transcript_text->isReadOnly());
    EXPECT_EQ(items().at(4), "Learning & Highlights ✓");
}

TEST_F(WizardTest, ClassroomMomentsCompletionAndListNotice) {
    make();
    model.set_field("common.classroom_moments_skip", Json("Yes"));
    // The model turns "Yes" into true; the rule also reads raw text.
    EXPECT_TRUE(classroom_moments_skipped(Json("Yes")));
    EXPECT_FALSE(classroom_moments_skipped(Json("no")));
    // Writing to the model does not redraw the list in this fixture, so the test refreshes it
    // after each change before reading the marks.
    panel->refresh_level2_list();
    EXPECT_EQ(items().at(3), "Classroom Moments ✓");

    // Written straight into the model's data, bypassing set_field. With skip false and no entries
    // the mark goes away; below, two entries bring it back while skip is still false. Either
    // condition is enough.
    model.common["classroom_moments_skip"] = false;
    panel->refresh_level2_list();
    EXPECT_EQ(items().at(3), "Classroom Moments");

    model.set_field("common.classroom_moments", Json::array({"a.jpg", "b.mp4"}));
    panel->refresh_level2_list();
    EXPECT_EQ(items().at(3), "Classroom Moments ✓");
    select_item("Classroom Moments");
    EXPECT_EQ(panel->transcript_text->toPlainText(),
              "Current value: ['a.jpg', 'b.mp4']\n\nThis field does not support voice/text input. "
              "Please edit in the right panel editor.");
    EXPECT_TRUE(panel->transcript_text->isReadOnly());

    // A text value in the lenient forms.
    EXPECT_EQ(classroom_moments_entries(Json("[\" x.png \", \"\"]")), QStringList{"x.png"});
    // Text that is not a JSON list is read line by line: lines are trimmed and blank ones dropped,
    // so "one\n\n two " yields "one" and "two".
    EXPECT_EQ(classroom_moments_entries(Json("one\n\n two ")), (QStringList{"one", "two"}));
    // A JSON object is not taken as a list, nor does it fall back to being one plain line; it
    // yields no entries.
    EXPECT_TRUE(classroom_moments_entries(Json("{\"a\": 1}")).isEmpty());
}

TEST_F(WizardTest, CareFieldShowsItsValueAndEmptyFieldTheDefaultNotice) {
    model.add_child("Ann");
    model.set_field("children[0].care_nap_duration", "1 hr", "user", true);
    current = 0;
    make();
    panel->level1_list->setCurrentRow(1);
    select_item("Nap Time");
    EXPECT_EQ(panel->transcript_text->toPlainText(),
              texts::fill(texts::WIZARD_MESSAGES, "notice_voice_disabled_with_value",
                          {{"value", "1 hr"}}));
    panel->level1_list->setCurrentRow(0);
    select_item("Class Name");
    EXPECT_EQ(panel->transcript_text->toPlainText(),
              texts::get(texts::WIZARD_MESSAGES, "notice_voice_disabled"));
}

TEST_F(WizardTest, ContentStepNamedLikeAFixedFieldIsNotListed) {
    make(test::content_with_extra_step(
        {{"step_id", "class_name"}, {"title", "Class (spoken)"}, {"prompt_text", "Say it"}}));
    EXPECT_EQ(stripped(items()), COMMON_TITLES);
    // Counts the steps themselves, which shows that the clashing step is absent from the section
    // and not just left out of the list widget.
    EXPECT_EQ(panel->section_steps(true).size(), 7u);
}

TEST_F(WizardTest, FocusDrivenStepSelection) {
    for (const char* name : {"Ann", "Ben", "Cal"}) model.add_child(name);
    current = 2;
    make();
    QSignalSpy sections(panel.get(), &GuidedWizardPanel::section_changed);
    panel->select_step_by_target_path("children[2].other_notes");
    EXPECT_EQ(panel->current_level1_index(), 1);
    // Compared without stripping: Cal's note is empty, so the row must carry no mark.
    EXPECT_EQ(panel->level2_list->currentItem()->text(), "Other Notes");
    EXPECT_EQ(title(), "[Cal] Step 7/7: Other Notes");

    // A common field without a step switches to Common, which shows Report Date ...
    panel->select_step_by_target_path("common.school_id");
    EXPECT_EQ(panel->current_level1_index(), 0);
    EXPECT_EQ(title(), "Step 1/7: Report Date");
    // ... and does nothing more when Common is already selected.
    select_item("Today's Activities");
    // Forgets the section switches made so far, so the count of 0 below speaks for the next call
    // alone.
    sections.clear();
    panel->select_step_by_target_path("common.school_id");
    EXPECT_EQ(title(), "Step 6/7: Today's Activities");
    EXPECT_EQ(sections.count(), 0);

    panel->select_step_by_target_path("common.teacher_name");
    EXPECT_EQ(title(), "Step 3/7: Teacher Name");
    // Malformed and unknown paths change nothing.
    panel->select_step_by_target_path("children[x].other_notes");
    panel->select_step_by_target_path("elsewhere.other_notes");
    EXPECT_EQ(title(), "Step 3/7: Teacher Name");
}

TEST_F(WizardTest, ChildButtonsFollowTheRosterPosition) {
    model.add_child("Zoe");
    current = 0;
    roster = {-1, 3};  // the child on screen is not in the roster
    make();
    EXPECT_FALSE(panel->next_child_btn->isEnabled()) << "outside Individual";
    panel->level1_list->setCurrentRow(1);
    // From position -1 the next position is 0, which exists in a roster of 3, so next is open.
    // There is nothing before -1, so previous is closed.
    EXPECT_TRUE(panel->next_child_btn->isEnabled());
    EXPECT_FALSE(panel->prev_child_btn->isEnabled());
    EXPECT_EQ(panel->next_child_btn->styleSheet(), NAV_BUTTON_STYLE_ENABLED);
    EXPECT_EQ(panel->prev_child_btn->styleSheet(), NAV_BUTTON_STYLE_DISABLED);
    panel->next_child_btn->click();
    EXPECT_EQ(roster_moves, std::vector<int>{1});

    roster = {2, 3};
    // The panel reads the roster when it updates its buttons, so a changed pair needs this call.
    // At {2, 3} the child is last, since 2 + 1 reaches the count; at {-1, 0} even position 0 does
    // not exist.
    panel->_update_child_nav_buttons();
    EXPECT_TRUE(panel->prev_child_btn->isEnabled());
    EXPECT_FALSE(panel->next_child_btn->isEnabled());
    roster = {-1, 0};
    panel->_update_child_nav_buttons();
    EXPECT_FALSE(panel->next_child_btn->isEnabled());
}

TEST_F(WizardTest, ShowChildRedrawsTheStepMarksAndChildButtons) {
    model.add_child("Ann");
    model.add_child("Ben");
    // Only Ben has a note, so the mark on "Other Notes" must appear when the view moves from Ann
    // to Ben.
    model.set_field("children[1].other_notes", QStringLiteral("Slept well"));
    current = 0;
    roster = {0, 2};
    make();
    panel->level1_list->setCurrentRow(1);
    select_item("Other Notes");
    EXPECT_TRUE(title().startsWith("[Ann] "));
    EXPECT_FALSE(items().contains("Other Notes ✓"));
    EXPECT_TRUE(panel->next_child_btn->isEnabled());

    // The host chose the next child.
    current = 1;
    roster = {1, 2};
    // current and roster are updated before the call because the panel reads them through its
    // callbacks while redrawing.
    panel->show_child(1);
    EXPECT_EQ(title(), "[Ben] Step 7/7: Other Notes");
    EXPECT_TRUE(items().contains("Other Notes ✓"));
    // The selection has to survive the redraw even though the row's text has changed with the new
    // mark.
    EXPECT_EQ(panel->level2_list->currentItem()->text(), "Other Notes ✓");
    EXPECT_FALSE(panel->next_child_btn->isEnabled());
    EXPECT_TRUE(panel->prev_child_btn->isEnabled());

    // In Common only the buttons follow.
    panel->level1_list->setCurrentRow(0);
    current = 0;
    // The roster is still {1, 2}, which would enable the previous button in the child section. It
    // stays disabled because Common is selected.
    panel->show_child(0);
    EXPECT_EQ(title(), "Step 1/7: Report Date");
    EXPECT_FALSE(panel->prev_child_btn->isEnabled());
}

TEST_F(WizardTest, ReadOnlyHistoryKeepsNavigationAndBlocksActions) {
    model.add_child("Ann");
    current = 0;
    make();
    // A step that takes voice, so the disabled controls below are due to read-only mode and not to
    // the kind of field.
    select_item("Classroom Highlights");
    panel->set_history_read_only(true);
    EXPECT_TRUE(panel->transcript_text->isReadOnly());
    EXPECT_FALSE(panel->record_btn->isEnabled());
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_FALSE(panel->clear_btn->isEnabled());
    panel->next_step();
    EXPECT_EQ(title(), "Step 6/7: Today's Activities");
    EXPECT_TRUE(panel->transcript_text->isReadOnly()) << "the display re-applies read-only";
    EXPECT_FALSE(panel->record_btn->isEnabled());
    EXPECT_TRUE(panel->next_step_btn->isEnabled());

    // Lifting the mode must restore the controls at once, without a step change.
    panel->set_history_read_only(false);
    EXPECT_FALSE(panel->transcript_text->isReadOnly());
    EXPECT_TRUE(panel->record_btn->isEnabled());
}

TEST_F(WizardTest, FlashRunsTheActionAndRestoresTheButton) {
    make();
    ASSERT_TRUE(panel->next_step_btn->isEnabled());
    panel->_flash_button(panel->next_step_btn, [this] { panel->next_step(); });
    EXPECT_EQ(panel->next_step_btn->styleSheet(), NAV_BUTTON_STYLE_PRESSED);
    EXPECT_EQ(title(), "Step 1/7: Report Date") << "the action waits 100 ms";
    ASSERT_TRUE(
        wh::test::eventually([this] { return title() == QStringLiteral("Step 2/7: Class Name"); }));
    // The style is awaited separately because the button may be restored later than the action
    // runs.
    ASSERT_TRUE(wh::test::eventually(
        [this] { return panel->next_step_btn->styleSheet() == NAV_BUTTON_STYLE_ENABLED; }));
    // A disabled button does not flash.
    panel->_flash_button(panel->prev_child_btn, [this] { panel->next_step(); });
    // Longer than the 100 ms an action waits, so a wrongly queued one would have run by now. The
    // previous-child button is disabled here because Common is selected.
    QTest::qWait(200);
    EXPECT_EQ(title(), "Step 2/7: Class Name");
}

TEST_F(WizardTest, RefinementHandOverAndUndoSignals) {
    model.add_child("Ann");
    current = 0;
    make();
    panel->level1_list->setCurrentRow(1);
    select_item("Learning & Highlights");
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    QSignalSpy undo(panel.get(), &GuidedWizardPanel::refinement_undo_requested);
    // Acts as the host by writing the confirmed text into the model. The completion mark checked
    // below depends on this, as the panel itself only emits the signal.
    QObject::connect(
        panel.get(), &GuidedWizardPanel::step_confirmed,
        [this](const QString& path, const QString& text) { model.set_field(path, text, "ai"); });

    panel->transcript_text->setPlainText("tower with blocks");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    // Calls the success handler directly with path, original transcript and refined text, so no
    // refinement has to run. The original is kept for undo.
    panel->_on_refinement_succeeded("children[0].learning_highlights", "tower with blocks",
                                    "Ann built a tall tower.");
    ASSERT_EQ(confirmed.count(), 1);
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "children[0].learning_highlights");
    EXPECT_EQ(items().at(4), "Learning & Highlights ✓");
    EXPECT_TRUE(panel->transcript_text->toPlainText().isEmpty());
    // The button tests use isHidden because the panel is never shown here, and isVisible would be
    // false for its children whatever their own state.
    EXPECT_TRUE(panel->confirm_btn->isHidden());
    EXPECT_FALSE(panel->undo_btn->isHidden());
    EXPECT_EQ(panel->undo_btn->text(), "[Backspace] Undo");
    EXPECT_EQ(panel->ui_state(), "undo");

    panel->undo_last_refinement();
    // Undo hands the host the path and the original transcript. The panel puts that transcript
    // back in its box and swaps the buttons, but reverting the model is left to the host, which
    // this fixture does not do.
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.at(0).at(0).toString(), "children[0].learning_highlights");
    EXPECT_EQ(undo.at(0).at(1).toString(), "tower with blocks");
    EXPECT_EQ(panel->transcript_text->toPlainText(), "tower with blocks");
    EXPECT_TRUE(panel->undo_btn->isHidden());
    EXPECT_FALSE(panel->confirm_btn->isHidden());
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    // Undo is spent: a second press asks nothing of the host.
    panel->undo_last_refinement();
    EXPECT_EQ(undo.count(), 1);
}

TEST_F(WizardTest, RedrawingTheSameStepKeepsTheTranscript) {
    make();
    select_item("Today's Activities");
    panel->transcript_text->setPlainText("We went for a walk");
    panel->refresh_level2_list();  // what a hand edit in the editor causes
    EXPECT_EQ(panel->transcript_text->toPlainText(), "We went for a walk");
    EXPECT_EQ(panel->current_transcript(), "We went for a walk");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    // Moving to a different step, unlike a redraw of the same one, empties both the box and the
    // stored transcript.
    panel->next_step();
    EXPECT_TRUE(panel->transcript_text->toPlainText().isEmpty());
    EXPECT_TRUE(panel->current_transcript().isEmpty());
}

TEST_F(WizardTest, FailureTextsAreNotContent) {
    // Blank text counts as a failure too, and matching ignores case, as "ERROR" in the next line
    // shows.
    EXPECT_TRUE(is_failure_text("   "));
    EXPECT_TRUE(is_failure_text("Network ERROR while sending"));
    EXPECT_TRUE(is_failure_text("语音识别失败: timeout"));
    EXPECT_FALSE(is_failure_text("We read a story about bears"));
    model.add_child("Ann");
    current = 0;
    make();
    select_item("Classroom Highlights");
    // The message stays in the box for the user to read, but current_transcript() reports it as
    // empty and confirm stays disabled, so it cannot be sent on as report content. Replacing it
    // with ordinary text enables confirm again.
    panel->transcript_text->setPlainText("Unable to recognize speech");
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_TRUE(panel->current_transcript().isEmpty());
    panel->transcript_text->setPlainText("Painted leaves");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    EXPECT_EQ(panel->current_transcript(), "Painted leaves");
}

}  // namespace
