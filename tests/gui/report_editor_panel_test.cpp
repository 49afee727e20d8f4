// The report editor's layout and binding: fields built from the steps, tab order with
// wrap-around, view-to-model and model-to-view flows, child switching and read-only mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "panel_test_fixture.h"
#include "utils/texts.h"

using namespace wh;

namespace {

// Holds the panel under test on top of the base fixture's model, steps and current index. The
// panel works with plain pointers to the model and the steps, so it is declared in the derived
// class: derived members are destroyed before those of the base.
class EditorTest : public test::PanelTest {
  protected:
    // The panel gets this list through a callback, so a test can fill it before it asks for a
    // refresh of the selector.
    Json roster = Json::array();
    std::unique_ptr<ReportEditorPanel> panel;

    // Call this after preparing the model when the panel should start from that data. A null
    // content means the built-in configuration; calling it again replaces steps and panel but
    // keeps the model.
    void make(const Json& content = Json()) {
        load_steps(content);
        panel = std::make_unique<ReportEditorPanel>(
            &model, steps.get(), [this] { return current; },
            [this](const QString& name, const QString& id, const QString& gender) {
                // Children added from the panel go straight into the test's model, so a test can
                // look at the new record there.
                return model.add_child(name, id, gender);
            },
            [](int) {}, [](const QString&) {}, [] { return nullptr; }, [this] { return roster; });
        // The host's answer to a child selection.
        QObject::connect(panel.get(), &ReportEditorPanel::child_selection_changed,
                         [this](int index) {
                             // The panel switches first and current follows. While the panel
                             // stores the child being left, the callback therefore still names
                             // that child; with the two lines swapped it would already name the
                             // next one.
                             panel->set_current_child_index(index);
                             current = index;
                         });
    }
    // Keys name a field of the form, such as child.other_notes, without a child index; model paths
    // carry one, as in children[0].other_notes. The result is null for an unknown key or for a
    // field that is not a text box.
    QTextEdit* text_field(const QString& key) {
        return qobject_cast<QTextEdit*>(panel->field_widget(key));
    }
    QComboBox* select_field(const QString& key) {
        return qobject_cast<QComboBox*>(panel->field_widget(key));
    }
    // Does by hand what the connected handler does for a selection made in the panel, in the same
    // order. An index of -1 means no child.
    void show_child(int index) {
        panel->set_current_child_index(index);
        current = index;
    }
};

TEST_F(EditorTest, FieldsAreBuiltFromTheSteps) {
    // Four options become three entries: the first is trimmed to happy, the blank one is dropped,
    // calm stays, and the number 3 is shown as text at index 2.
    make(test::content_with_extra_step({{"step_id", "mood"},
                                        {"title", "Mood"},
                                        {"prompt_text", "How was the mood"},
                                        {"category", "individual"},
                                        {"input_type", "select"},
                                        {"options", {" happy ", "", "calm", 3}}}));
    for (const char* key :
         {"common.report_date", "common.class_name", "common.teacher_name",
          "common.classroom_moments", "common.classroom_highlights", "common.today_activities",
          "common.lunch_snack", "child.care_lunch_amount", "child.care_nap_duration",
          "child.care_poo_count", "child.learning_highlights", "child.social_emotional_wellness",
          "child.other_notes", "child.mood"})
        EXPECT_NE(panel->field_widget(key), nullptr) << key;
    EXPECT_EQ(text_field("common.classroom_highlights")->placeholderText(),
              "Please describe the class's overall highlights and comments today...");

    QComboBox* nap = select_field("child.care_nap_duration");
    ASSERT_EQ(nap->count(), 17);
    EXPECT_EQ(nap->itemText(5), "1 hr 15 min");
    EXPECT_EQ(nap->currentText(), "none");
    QComboBox* mood = select_field("child.mood");
    EXPECT_EQ(mood->count(), 3);
    EXPECT_EQ(mood->itemText(0), "happy");
    EXPECT_EQ(mood->itemText(2), "3");
    EXPECT_EQ(mood->currentIndex(), -1) << "a select without a care default starts empty";

    // Today's date is written as a user edit without a field_edited signal.
    model.common.erase("report_date");
    make();
    // The date was erased from the model before the panel was built again, so the value found here
    // can only have been written while building it.
    EXPECT_EQ(json_text(model.common, "report_date"), QDate::currentDate().toString("yyyy-MM-dd"));
    EXPECT_TRUE(model.is_dirty("common.report_date"));

    // The panel starts on the common section.
    EXPECT_FALSE(panel->common_group->isHidden());
    EXPECT_TRUE(panel->child_group->isHidden());
    panel->show_section("child");
    EXPECT_TRUE(panel->common_group->isHidden());
    EXPECT_FALSE(panel->child_group->isHidden());
    // A name other than the two sections leaves the child group visible and keeps the separator
    // hidden.
    panel->show_section("other");
    EXPECT_FALSE(panel->child_group->isHidden());
    EXPECT_TRUE(panel->separator->isHidden());
}

TEST_F(EditorTest, TabWalksTheListAndWraps) {
    make();
    panel->show_section("child");
    panel->show();
    panel->activateWindow();
    QApplication::setActiveWindow(panel.get());
    // Qt reports a focus widget only for the active window, so the focus checks below mean nothing
    // until the panel is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));

    const auto& order = panel->tab_order_widgets;
    // Four widgets come first (date, class, teacher, media list), then the three common text
    // fields, then the six child fields: 13 in all.
    ASSERT_EQ(order.size(), 4u + 3u + 6u);
    EXPECT_EQ(order.front(), panel->report_date_input);
    QTextEdit* other_notes = text_field("child.other_notes");
    EXPECT_EQ(order.back(), other_notes);

    other_notes->setFocus();
    // A text box would normally take Tab as a character, so the panel has to catch the key first.
    // From the last widget it wraps to the first, although the child section is the one chosen.
    QTest::keyClick(other_notes, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), panel->report_date_input);
    EXPECT_TRUE(other_notes->toPlainText().isEmpty()) << "no tab character";

    QTextEdit* social = text_field("child.social_emotional_wellness");
    social->setFocus();
    // Going back can arrive as Backtab or as Tab with Shift held. This part sends the first form
    // and the part below sends the second; both must step back.
    QTest::keyClick(social, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), text_field("child.learning_highlights"));

    // From the first common text field back to the widget before it; a hidden media list and
    // the empty (disabled) class and teacher selectors are passed over.
    QTextEdit* highlights = text_field("common.classroom_highlights");
    panel->show_section("common");
    highlights->setFocus();
    QTest::keyClick(highlights, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panel->report_date_input);
    // With a file in it the media list becomes visible, so the same key press now stops there and
    // no longer at the date.
    panel->update_field("common.classroom_moments", Json::array({"a.jpg"}));
    highlights->setFocus();
    QTest::keyClick(highlights, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panel->classroom_moments_list);
}

TEST_F(EditorTest, TypingIntoAChildFieldWithoutChild) {
    model.add_child("Ann");
    make();
    // Ann is in the report but not selected, so the refusal depends on the selection and not on an
    // empty report.
    show_child(-1);
    const Json before = model.create_snapshot()["children"];
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    QTextEdit* notes = text_field("child.other_notes");
    // A single key, so exactly one notice is expected. The character is taken out again, no edit
    // is signalled and the children stay as they were.
    QTest::keyClicks(notes, "x");
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(model.create_snapshot()["children"], before);
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Notice");
    EXPECT_EQ(shown[0].text, "Please select a child first.");
}

TEST_F(EditorTest, EditsReachTheModelAsUserEdits) {
    model.add_child("Ann");
    make();
    show_child(0);
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    QTest::keyClicks(text_field("child.learning_highlights"), "Blocks");
    EXPECT_EQ(json_text(model.children[0], "learning_highlights"), "Blocks");
    EXPECT_TRUE(model.is_dirty("children[0].learning_highlights"));
    // Typing a word can signal several edits, so only the last one is read. It carries the model
    // path with the child's index, not the form key.
    EXPECT_EQ(edits.last().at(0).toString(), "children[0].learning_highlights");

    QTest::keyClicks(text_field("common.lunch_snack"), "Rice");
    EXPECT_EQ(json_text(model.common, "lunch_snack"), "Rice");
    // field_source is a flat object: the whole dotted path is one key.
    EXPECT_EQ(json_text(model.field_source, "common.lunch_snack"), "user");

    select_field("child.care_poo_count")->setCurrentIndex(2);
    EXPECT_EQ(json_text(model.children[0], "care_poo_count"), "2 times");
    // Clearing a care selector is not allowed to leave it empty: both the model and the widget
    // fall back to none.
    select_field("child.care_poo_count")->setCurrentIndex(-1);
    EXPECT_EQ(json_text(model.children[0], "care_poo_count"), "none");
    EXPECT_EQ(select_field("child.care_poo_count")->currentText(), "none");

    // Letters never reach the date; the arrows step it.
    const QDate before = panel->report_date_input->date();
    panel->report_date_input->setFocus();
    QTest::keyClicks(panel->report_date_input, "abc");
    EXPECT_EQ(panel->report_date_input->date(), before);
    // The arrow keys step the current section, so the day is selected before pressing Up.
    panel->report_date_input->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(panel->report_date_input, Qt::Key_Up);
    EXPECT_EQ(json_text(model.common, "report_date"),
              panel->report_date_input->date().toString("yyyy-MM-dd"));
    EXPECT_NE(panel->report_date_input->date(), before);
}

TEST_F(EditorTest, UpdateFieldShowsOnlyTheChildOnScreen) {
    model.add_child("Ann");
    model.add_child("Ben");
    make();
    show_child(0);
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);

    // The value goes into the model for Ben while Ann is on screen. The update that follows must
    // not touch Ann's text box; Ben's note appears only when the test switches to him at the end.
    model.set_field("children[1].other_notes", "Ben's note", "ai");
    panel->update_field("children[1].other_notes", "Ben's note");
    EXPECT_TRUE(text_field("child.other_notes")->toPlainText().isEmpty());
    panel->update_field("children[0].other_notes", "Ann's note");
    EXPECT_EQ(text_field("child.other_notes")->toPlainText(), "Ann's note");

    panel->update_field("common.class_name", "Sunflowers");
    // An update does not add an unknown class to the selector, so it stays empty.
    EXPECT_EQ(panel->class_input->count(), 0);
    panel->update_field("common.today_activities", "Walk");
    EXPECT_EQ(text_field("common.today_activities")->toPlainText(), "Walk");
    panel->update_field("common.report_date", "not a date");
    // The invalid text before this must not stop later updates. The leap day shows that a real
    // calendar date is taken over.
    panel->update_field("common.report_date", "2024-02-29");
    EXPECT_EQ(panel->report_date_input->date(), QDate(2024, 2, 29));
    panel->update_field("children[zz].other_notes", "x");  // logged, nothing else
    // Values pushed in from outside are display only. If they counted as edits, text from the AI
    // would come back marked as the teacher's.
    EXPECT_EQ(edits.count(), 0);

    show_child(1);
    EXPECT_EQ(text_field("child.other_notes")->toPlainText(), "Ben's note");
    EXPECT_EQ(panel->child_name_combo->currentText(), "Ben");
}

TEST_F(EditorTest, SwitchingChildrenStoresEveryFieldAsUserEdit) {
    model.add_child("Ann");
    model.add_child("Ben");
    model.set_field("children[0].learning_highlights", "AI text", "ai");
    make();
    show_child(0);
    EXPECT_EQ(text_field("child.learning_highlights")->toPlainText(), "AI text");
    // Showing a child does not mark its fields as edited; only the switch away does.
    EXPECT_FALSE(model.is_dirty("children[0].learning_highlights"));
    {
        // A widget change the model has not seen yet.
        const QSignalBlocker blocker(text_field("child.other_notes"));
        // With signals blocked the panel is not told of this text, so it can reach the model only
        // when the switch reads the widgets.
        text_field("child.other_notes")->setPlainText("unsaved");
    }
    show_child(1);
    EXPECT_EQ(json_text(model.children[0], "other_notes"), "unsaved");
    // These cover three cases: text that came from the AI, text the model had not seen, and a care
    // field nobody touched. Each one ends up with user as its source.
    for (const char* key : {"learning_highlights", "other_notes", "care_lunch_amount"}) {
        const QString path = QStringLiteral("children[0].") + key;
        EXPECT_TRUE(model.is_dirty(path)) << key;
        EXPECT_EQ(json_text(model.field_source, to_std(path)), "user") << key;
    }
    EXPECT_TRUE(text_field("child.learning_highlights")->toPlainText().isEmpty());

    // skip_save leaves the model alone.
    {
        const QSignalBlocker blocker(text_field("child.other_notes"));
        text_field("child.other_notes")->setPlainText("discarded");
    }
    // The second argument skips storing the widgets, so the discarded text is lost and Ben's
    // record does not even gain the key. Ann's stored text is then loaded.
    panel->set_current_child_index(0, true);
    current = 0;
    EXPECT_FALSE(model.children[1].contains("other_notes"));
    EXPECT_EQ(text_field("child.other_notes")->toPlainText(), "unsaved");

    // No child: widgets cleared, care fields back to their default.
    select_field("child.care_lunch_amount")->setCurrentIndex(3);
    panel->set_current_child_index(-1, true);
    EXPECT_TRUE(text_field("child.other_notes")->toPlainText().isEmpty());
    EXPECT_EQ(select_field("child.care_lunch_amount")->currentText(), "none");
    EXPECT_EQ(panel->child_name_combo->currentIndex(), -1);
    // With no child the gender selector goes back to auto, so the last child's gender does not
    // stay on screen.
    EXPECT_EQ(panel->child_gender_combo->currentText(), "auto");
}

TEST_F(EditorTest, ChoosingAChildInTheSelector) {
    model.add_child("Ann", "c1", "female");
    model.add_child("Ben");
    // Ben has no id on either side, so he can be matched only by name. His gender is in capitals
    // to show that it is stored in lower case, and the blank name leaves three entries out of
    // four.
    roster = Json::parse(R"([{"child_id": "c1", "name": "Ann", "gender": "female"},
                             {"child_id": "", "name": "Ben", "gender": "MALE"},
                             {"child_id": "c3", "name": "Cal", "gender": "female"},
                             {"child_id": "c4", "name": " ", "gender": "male"}])");
    make();
    panel->refresh_children_list();
    ASSERT_EQ(panel->child_name_combo->count(), 3) << "nameless entries are left out";
    QSignalSpy focus(panel.get(), &ReportEditorPanel::field_focused_signal);
    // The argument is a position in the selector. The panel finds the matching child of the report
    // and signals its index, and the handler set up in make moves current to it.
    panel->on_child_name_selected(1);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(json_text(model.children[1], "gender"), "male");
    EXPECT_EQ(panel->child_gender_combo->currentText(), "male");
    EXPECT_EQ(focus.last().at(0).toString(), "children[1].child_name");

    // A roster child missing from the report is added with its id and gender.
    panel->on_child_name_selected(2);
    // Three children and not four: Cal was added once, and choosing Ben before had not created a
    // second Ben.
    ASSERT_EQ(model.get_child_count(), 3);
    EXPECT_EQ(json_text(model.children[2], "child_id"), "c3");
    EXPECT_EQ(current, 2);
    EXPECT_EQ(focus.last().at(0).toString(), "children[2].child_name");
}

TEST_F(EditorTest, AnIllegalCareOptionIsCaughtAndShown) {
    Json content = get_default_content_config();
    // The extra option is put into the configuration, so the selector offers it, while the model
    // still refuses it as a care value.
    for (Json& s : content["steps"])
        if (s["step_id"] == "care_lunch_amount") s["options"].push_back("lots");
    model.add_child("Ann");
    make(content);
    show_child(0);
    QComboBox* lunch = select_field("child.care_lunch_amount");
    // Setting the index runs the panel's handler inside a Qt signal. Exceptions must not pass
    // through Qt's signal delivery, so the refusal has to end in a message box.
    EXPECT_NO_THROW(lunch->setCurrentIndex(lunch->findText("lots")));
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_TRUE(shown[0].text.contains("care_lunch_amount")) << shown[0].text.toStdString();
    // Switching away stores the widgets again: the refusal is shown, nothing escapes.
    EXPECT_NO_THROW(panel->set_current_child_index(-1));
}

TEST_F(EditorTest, ReadOnlyModeBlocksEveryWrite) {
    model.add_child("Ann");
    model.set_field("common.class_name", "Sunflowers", "user", true);
    make();
    show_child(0);
    panel->set_history_read_only(true);
    EXPECT_TRUE(text_field("child.other_notes")->isReadOnly());
    EXPECT_TRUE(text_field("common.lunch_snack")->isReadOnly());
    EXPECT_FALSE(panel->report_date_input->isEnabled());
    EXPECT_FALSE(panel->class_input->isEnabled());
    EXPECT_FALSE(select_field("child.care_nap_duration")->isEnabled());
    EXPECT_TRUE(panel->child_name_combo->isEnabled()) << "browsing children stays possible";
    for (QPushButton* b : {panel->add_child_btn, panel->delete_child_btn,
                           panel->classroom_moments_upload_btn, panel->classroom_moments_skip_btn})
        EXPECT_FALSE(b->isEnabled());

    // Disabled widgets already stop the teacher, so the handlers are called directly here to show
    // that they refuse writes by themselves. The snapshot is taken after the switch to read-only,
    // which keeps earlier changes out of the comparison.
    const Json before = model.create_snapshot();
    panel->on_field_changed("common.lunch_snack", "Soup");
    panel->on_child_gender_changed("female");
    panel->save_current_child_data();
    const Json after = model.create_snapshot();
    // Only the common and children parts are compared, as these hold the report's contents.
    EXPECT_EQ(after["common"], before["common"]);
    EXPECT_EQ(after["children"], before["children"]);

    panel->set_history_read_only(false);
    EXPECT_FALSE(text_field("child.other_notes")->isReadOnly());
    EXPECT_TRUE(panel->report_date_input->isEnabled());
}

TEST_F(EditorTest, ClassroomMomentsListFollowsTheModel) {
    make();
    EXPECT_TRUE(panel->classroom_moments_list->isHidden());
    // These are bare names with no files behind them: the list shows names as given, while the
    // preview needs an image it can load.
    panel->update_field("common.classroom_moments", Json::array({"a.jpg", "b.mp4"}));
    EXPECT_EQ(test::list_texts(panel->classroom_moments_list), (QStringList{"a.jpg", "b.mp4"}));
    EXPECT_FALSE(panel->classroom_moments_list->isHidden());
    // Once the report has media there is nothing left to skip, so the button is disabled.
    EXPECT_FALSE(panel->classroom_moments_skip_btn->isEnabled());
    EXPECT_EQ(panel->classroom_moments_preview_list->count(), 0) << "no readable image";
}

}  // namespace
