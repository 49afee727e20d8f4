// Input that must not reach a value the teacher is not working in: the mouse wheel over an
// unfocused drop-down or date scrolls the form instead of editing it, and Tab never moves the
// focus into the section that is hidden.
#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "gui/gui_main.h"
#include "gui/panel_test_support.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"

using namespace wh;

namespace {

// One notch of the wheel, turned down, over the middle of `widget`, as the window system
// delivers it (a spontaneous event: the application may give the focus by wheel and hands an
// event the widget ignores on to its parents); true when it was accepted.
bool turn_wheel(QWidget* widget) {
    const QPointF pos = QRectF(widget->rect()).center();
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);  // sendEvent would make it synthetic
    return event.isAccepted();
}

class EditorInputTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    ReportModel model;
    std::unique_ptr<StepManager> steps;
    int current = -1;
    std::unique_ptr<ReportEditorPanel> panel;

    void make(const QString& section) {
        steps = std::make_unique<StepManager>(
            load_steps_from_json(test::seed_content_config(data)).steps);
        panel = std::make_unique<ReportEditorPanel>(
            &model, steps.get(), [this] { return current; },
            [this](const QString& name, const QString& id, const QString& gender) {
                return model.add_child(name, id, gender);
            },
            [](int) {}, [](const QString&) {}, [] { return nullptr; },
            [this] {
                Json roster = Json::array();
                for (int i = 0; i < model.get_child_count(); ++i)
                    roster.push_back({{"child_id", ""},
                                      {"name", to_std(model.get_child_name(i))},
                                      {"gender", "auto"}});
                return roster;
            });
        QObject::connect(panel.get(), &ReportEditorPanel::child_selection_changed,
                         [this](int index) {
                             panel->set_current_child_index(index);
                             current = index;
                         });
        panel->refresh_children_list();
        panel->set_current_child_index(0);
        current = 0;
        panel->show_section(section);
        panel->resize(500, 320);  // shorter than the form, so the form can scroll
        panel->show();
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    QComboBox* select_field(const QString& key) {
        return qobject_cast<QComboBox*>(panel->field_widget(key));
    }
    QTextEdit* text_field(const QString& key) {
        return qobject_cast<QTextEdit*>(panel->field_widget(key));
    }
    // The children's sections, compared before and after.
    Json children() { return model.create_snapshot()["children"]; }
};

TEST_F(EditorInputTest, TheWheelScrollsTheFormInsteadOfEditingUnfocusedValues) {
    model.add_child("Ann");
    model.add_child("Ben");
    make("child");
    QScrollBar* scroll = panel->scroll_area->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the form must be taller than the panel";
    const Json before = children();
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    QSignalSpy selections(panel.get(), &ReportEditorPanel::child_selection_changed);
    QComboBox* lunch = select_field("child.care_lunch_amount");
    QComboBox* wheeled[] = {lunch, select_field("child.care_poo_count"), panel->child_gender_combo,
                            panel->child_name_combo};
    for (QComboBox* combo : wheeled) {
        SCOPED_TRACE(combo->objectName().toStdString() + " " + combo->currentText().toStdString());
        ASSERT_NE(QApplication::focusWidget(), combo);
        const int index = combo->currentIndex();
        const int scrolled = scroll->value();
        turn_wheel(combo);
        EXPECT_EQ(combo->currentIndex(), index);
        EXPECT_GT(scroll->value(), scrolled) << "the wheel goes to the scroll area";
        scroll->setValue(0);
    }
    // Letters over a closed drop-down without the focus select nothing either ("a little").
    QTest::keyClick(lunch, Qt::Key_A);
    EXPECT_EQ(lunch->currentText(), "none");
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(selections.count(), 0);
    EXPECT_EQ(children(), before);
    EXPECT_FALSE(model.is_dirty("children[0].care_lunch_amount"));

    // With the focus the wheel and the letters work as usual.
    lunch->setFocus();
    ASSERT_TRUE(lunch->hasFocus());
    EXPECT_TRUE(turn_wheel(lunch));
    EXPECT_EQ(lunch->currentText(), "a little");
    EXPECT_EQ(json_text(model.children[0], "care_lunch_amount"), "a little");
    EXPECT_TRUE(model.is_dirty("children[0].care_lunch_amount"));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.last().at(0).toString(), "children[0].care_lunch_amount");
    QTest::keyClick(lunch, Qt::Key_E);
    EXPECT_EQ(lunch->currentText(), "extra");
}

TEST_F(EditorInputTest, TheWheelOverTheUnfocusedDateScrollsInsteadOfChangingIt) {
    model.add_child("Ann");
    make("common");
    panel->update_field("common.report_date", "2024-03-10");
    model.set_field("common.report_date", "2024-03-10", "ai");
    QScrollBar* scroll = panel->scroll_area->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    DateEditWithFocus* date = panel->report_date_input;
    text_field("common.lunch_snack")->setFocus();
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    QSignalSpy focus(panel.get(), &ReportEditorPanel::field_focused_signal);

    turn_wheel(date);
    EXPECT_EQ(date->date(), QDate(2024, 3, 10));
    EXPECT_FALSE(date->hasFocus()) << "the wheel does not take the focus";
    EXPECT_GT(scroll->value(), 0);
    EXPECT_EQ(json_text(model.common, "report_date"), "2024-03-10");
    EXPECT_FALSE(model.is_dirty("common.report_date"));
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(focus.count(), 0);

    date->setFocus();
    date->setCurrentSection(QDateTimeEdit::DaySection);
    EXPECT_TRUE(turn_wheel(date));
    EXPECT_NE(date->date(), QDate(2024, 3, 10));
    EXPECT_EQ(json_text(model.common, "report_date"), date->date().toString("yyyy-MM-dd"));
    EXPECT_EQ(edits.count(), 1);
}

TEST_F(EditorInputTest, TabFromTheLastCommonFieldStaysInTheCommonSection) {
    model.add_child("Ann");
    make("common");
    const Json before = children();
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);

    // The care drop-downs follow Lunch & Snack in the tab list, but their section is hidden:
    // Tab wraps to the report date.
    QTextEdit* lunch_snack = text_field("common.lunch_snack");
    lunch_snack->setFocus();
    QTest::keyClick(lunch_snack, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, panel->report_date_input);
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->isVisible());
    // Whatever is typed next lands in no hidden value ("a" would pick "a little").
    QTest::keyClicks(focused, "a2");
    QTest::keyClick(focused, Qt::Key_Down);
    EXPECT_EQ(children(), before);
    for (const QList<QVariant>& edit : edits)
        EXPECT_FALSE(edit.at(0).toString().startsWith("children["))
            << edit.at(0).toString().toStdString();

    // With the report date disabled, the wrap goes to the first field the teacher can see;
    // Shift+Tab from there wraps back to the last visible field, not into the hidden section.
    panel->report_date_input->setEnabled(false);
    lunch_snack->setFocus();
    QTest::keyClick(lunch_snack, Qt::Key_Tab);
    QTextEdit* highlights = text_field("common.classroom_highlights");
    EXPECT_EQ(QApplication::focusWidget(), highlights);
    QTest::keyClick(highlights, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), lunch_snack);
}

TEST_F(EditorInputTest, ShiftTabInTheChildSectionPassesOverTheHiddenCommonFields) {
    model.add_child("Ann");
    make("child");
    QTextEdit* learning = text_field("child.learning_highlights");
    learning->setFocus();
    QTest::keyClick(learning, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), select_field("child.care_poo_count"));
}

// In the window, the report date reached by Tab from the individual section brings the common
// section back: its focus moves the wizard to the Report Date step, whose section is common.
TEST(EditorInWindowTest, TabFromOtherNotesShowsTheReportDate) {
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    test::seed_content_config(data);
    MainWindow window;
    window.model().add_child("Ann");
    window.on_child_selection_changed(0);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ReportEditorPanel* editor = window.editor();
    auto* other_notes = qobject_cast<QTextEdit*>(editor->field_widget("child.other_notes"));
    other_notes->setFocus();
    ASSERT_TRUE(editor->common_group->isHidden()) << "the child's field shows its section";

    QTest::keyClick(other_notes, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor->report_date_input);
    EXPECT_TRUE(editor->report_date_input->isVisible());
    EXPECT_TRUE(editor->child_group->isHidden());
}

}  // namespace
