// The main window: composition, what is enabled, the history read-only guard, the AI undo cache
// and the field flows that join the wizard, the editor and the model. Commands are reached
// through their named actions and buttons, as the teacher reaches them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "accounts/teacher_session.h"
#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/preference_dialog.h"
#include "gui/report_editor_panel.h"
#include "gui/send_files_dialog.h"
#include "panel_test_support.h"
#include "support/eventually.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/tls_test_ca.h"
#include "support/ui_driver.h"
#include "utils/resource_path.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

using namespace wh;

namespace {

// A school database with one class of one child.
class OneChildRoster : public RosterSource {
  public:
    // The list of classes is empty and both arguments are ignored; the cache test below reads
    // children and never asks for classes.
    Json list_allowed_classes(const TeacherSession*) override { return Json::array(); }
    // Whatever teacher or class is asked for, the answer is the same single child. A reread after
    // a class change can't be told apart by its rows, so the test looks at the cache key instead.
    Json list_allowed_children(const TeacherSession*, const QString&, const QString&) override {
        return Json::array({Json{{"child_id", "k1"}, {"name", "Ann"}, {"gender", "female"}}});
    }
    QStringList list_selectable_teacher_nicknames(const TeacherSession*, const QString&,
                                                  const QString&) override {
        return {};
    }
};

// Runs `open` (which shows a modal dialog of type T) and hands the dialog to `drive` once it is
// up; true when the dialog was seen.
template <typename T>
bool drive_modal(const std::function<void()>& open, const std::function<void(T*)>& drive) {
    // A modal dialog normally keeps `open` from returning until it closes, so the dialog is driven
    // from timers that fire in its own event loop.
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    // The cast gives null both when no modal widget is up and when it is of another type, so
    // polling simply goes on past either case.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || seen) return;
        // Set before `drive` runs: if `drive` spins the event loop, a further tick must not drive
        // the same dialog twice.
        seen = true;
        drive(dialog);
    });
    poll.start();
    // A way out after 10 seconds: whatever modal widget is then active gets closed, whether it has
    // the wrong type or `drive` left it open. Otherwise `open` would block the test run.
    QTimer::singleShot(10000, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    open();
    return seen;
}

// Gives every test a main window over its own data directory, with message boxes recorded instead
// of answered by hand. Members are destroyed in reverse order, so the window goes before the box
// mode and the directory it was built on; keep them declared in this order.
class MainWindowTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    std::unique_ptr<MainWindow> window;
    // The ids passed to local_save_requested, oldest first, so `saves.last()` is the latest
    // request. They are requests by name; the tests compare them as text.
    QStringList saves;

    void SetUp() override {
        // The content config has to be in place before the window is constructed, which is why the
        // window is built here and not as a member initialiser.
        test::seed_content_config(data);
        window = std::make_unique<MainWindow>();
        QObject::connect(window.get(), &MainWindow::local_save_requested,
                         [this](const QString& id) { saves << id; });
    }
    QString tmp_json() const { return data.file("data/tmp.json"); }
    // Editor keys name a child's field as "child.x", meaning the child on screen, while the model
    // and the signals use "children[1].x" with an index. The result is null when the key has no
    // QTextEdit, as for a combo box.
    QTextEdit* editor_text(const QString& key) {
        return qobject_cast<QTextEdit*>(window->editor()->field_widget(key));
    }
    // Gives back the index add_child returned for the last name, or -1 for an empty list.
    int add_children(std::initializer_list<const char*> names) {
        int last = -1;
        for (const char* n : names) last = window->model().add_child(n);
        return last;
    }
};

TEST_F(MainWindowTest, CompositionToolbarAndMenus) {
    EXPECT_EQ(window->windowTitle(), "Wrenhollow");
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    // The window starts maximized, so its own geometry depends on the screen; normalGeometry is
    // the size it returns to when restored.
    EXPECT_EQ(window->normalGeometry().size(), QSize(1600, 900));
    window->show();
    // The layouts have to run before the panel positions below mean anything, and that needs the
    // window on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect wizard = window->wizard()->geometry();
    const QRect editor = window->editor()->geometry();
    // QRect::right() is left + width - 1, so a strict comparison already means that the panels
    // share no pixel column.
    EXPECT_LT(wizard.right(), editor.left()) << "the wizard sits left of the editor";
    // Equal halves, with two pixels of slack for an odd width shared between two panels.
    EXPECT_LE(std::abs(wizard.width() - editor.width()), 2);
    EXPECT_LT(editor.bottom(), window->toolbar()->geometry().top());

    EXPECT_EQ(window->teacher_status()->text(), "Not logged in");
    EXPECT_EQ(window->teacher_login_button()->text(), "Teacher Login");
    EXPECT_EQ(window->upload_mobile_button()->text(), "Publish Report");
    EXPECT_EQ(window->upload_mobile_button()->toolTip(), "Publish this report to families.");
    EXPECT_TRUE(window->upload_mobile_button()->styleSheet().contains("#2E7D32"));
    EXPECT_EQ(test::find_button(window.get(), "export_word_btn")->text(), "Export to Word");
    EXPECT_EQ(test::find_button(window.get(), "send_files_btn")->text(), "Send Files");
    EXPECT_TRUE(window->report_updated()->toolTip().startsWith("Time of the latest"));

    QStringList menus;
    for (QAction* a : window->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"File", "Account", "About"}));
    QStringList file_items;
    auto* file_menu = window->findChild<QMenu*>("file_menu");
    ASSERT_TRUE(file_menu);
    // Separators are written as "-" so that the grouping of the items is compared along with their
    // order.
    for (QAction* a : file_menu->actions())
        file_items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(file_items,
              (QStringList{"New", "Open", "Save", "-", "Export", "Send", "-", "Preference"}));
    EXPECT_EQ(test::find_action(window.get(), "help_action")->text(), "Help");
    EXPECT_EQ(test::find_action(window.get(), "check_updates_action")->text(),
              "Check for Updates…");
    EXPECT_FALSE(window->windowIcon().isNull()) << "the packaged logo.ico";

    // The wizard starts on Report Date with the editor's common section.
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label), "Step 1/7: Report Date");
    EXPECT_FALSE(window->editor()->common_group->isHidden());
}

// Every command is named and reachable at start; one rule decides what the read-only history,
// the sign-in and publishing turn off.
TEST_F(MainWindowTest, WhatIsEnabledFollowsOneRule) {
    // These are object names, not the visible texts, so a change of wording leaves this test
    // alone.
    const std::vector<const char*> actions = {
        "new_action",           "open_action",       "save_action",           "export_word_action",
        "send_action",          "preference_action", "switch_account_action", "sign_out_action",
        "check_updates_action", "help_action"};
    const std::vector<const char*> buttons = {"teacher_login_btn", "upload_mobile_btn",
                                              "export_word_btn", "send_files_btn"};
    // Collects actions first and then buttons, in the order of the two lists. `everything` is
    // built the same way, which is what lets the lists be compared with a plain ==.
    auto available = [&] {
        QStringList out;
        for (const char* a : actions)
            if (test::action_available(window.get(), a)) out << a;
        for (const char* b : buttons)
            if (test::button_available(window.get(), b)) out << b;
        return out;
    };
    QStringList everything;
    for (const char* a : actions) everything << a;
    for (const char* b : buttons) everything << b;
    EXPECT_EQ(available(), everything);

    // Every menu item carries a name.
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
        // Separators, entries that open a submenu and entries without text are not commands, so
        // they need no name.
        if (a->isSeparator() || a->menu() || a->text().isEmpty()) continue;
        EXPECT_FALSE(a->objectName().isEmpty()) << a->text().toStdString();
    }

    // Read-only history: only Publish goes off (Save and Export explain their refusal).
    window->_set_history_read_only("History.");
    // Switching to read-only also shows the reason in a message box; it is taken out of the record
    // here.
    message_box::take_shown();
    QStringList without_publish = everything;
    without_publish.removeAll("upload_mobile_btn");
    EXPECT_EQ(available(), without_publish);
    EXPECT_TRUE(editor_text("common.lunch_snack")->isReadOnly());

    // A signed-in teacher changes nothing of that.
    window->sign_in().set_session_for_tests(std::make_shared<TeacherSession>());
    // The session is put in through a test hook, so the rule is run again explicitly before the
    // state is read.
    window->update_action_state();
    EXPECT_EQ(available(), without_publish);

    // While publishing nothing can be started and the panels are read-only.
    window->_set_history_read_only(QString());
    window->set_publishing(true);
    window->update_action_state();
    EXPECT_TRUE(available().isEmpty()) << available().join(", ").toStdString();
    EXPECT_TRUE(editor_text("common.lunch_snack")->isReadOnly());
    EXPECT_FALSE(window->wizard()->record_btn->isEnabled());

    window->set_publishing(false);
    window->update_action_state();
    // Leaving the publishing state must bring back the full list and the editable fields, not just
    // the Publish button.
    EXPECT_EQ(available(), everything);
    EXPECT_FALSE(editor_text("common.lunch_snack")->isReadOnly());
}

TEST_F(MainWindowTest, AiUndoCache) {
    auto& model = window->model();
    const QString path = "common.classroom_highlights";
    // Starts from a value the teacher owns, so that the change of source from "user" to "ai" can
    // be seen after the confirmations.
    model.set_field(path, "teacher's own", "user", true);

    window->on_step_confirmed(path, "first");
    // The value just before this call is "first", and that is what the undo below must bring back,
    // not the older "teacher's own".
    window->on_step_confirmed(path, "second");
    EXPECT_EQ(json_text(model.common, "classroom_highlights"), "second");
    EXPECT_EQ(json_text(model.field_source, to_std(path)), "ai");
    // A confirmed AI text does not count as the teacher's own edit, so the dirty mark is gone
    // after it.
    EXPECT_FALSE(model.is_dirty(path));
    EXPECT_EQ(editor_text(path)->toPlainText(), "second");
    EXPECT_TRUE(QFileInfo::exists(tmp_json()));

    window->on_refinement_undo_requested(path, "transcript");
    EXPECT_EQ(json_text(model.common, "classroom_highlights"), "first")
        << "the value from before the second confirmation";
    // The undo restores the source and the dirty mark together with the value: "first" was itself
    // an AI text, so it comes back as "ai" and clean.
    EXPECT_EQ(json_text(model.field_source, to_std(path)), "ai");
    EXPECT_FALSE(model.is_dirty(path));
    EXPECT_EQ(editor_text(path)->toPlainText(), "first");

    // A hand edit after the AI write is discarded by the undo.
    window->on_step_confirmed(path, "third");
    // Key clicks insert at the cursor, so it is moved behind "third" first; the expected text
    // depends on that.
    editor_text(path)->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor_text(path), " edited");
    EXPECT_EQ(json_text(model.common, "classroom_highlights"), "third edited");
    window->on_refinement_undo_requested(path, "transcript");
    EXPECT_EQ(json_text(model.common, "classroom_highlights"), "first");

    // A field with no value and no source comes back as empty text, dirty, from the user.
    const QString fresh = "common.lunch_snack";
    // Removes the key itself, which is a different start from an empty string: there is no earlier
    // value for the cache to hold.
    model.common.erase("lunch_snack");
    window->on_step_confirmed(fresh, "Rice");
    window->on_refinement_undo_requested(fresh, "rice");
    EXPECT_EQ(json_text(model.common, "lunch_snack"), "");
    // An empty text must be stored as a string, not as null and not by leaving the key out again.
    EXPECT_TRUE(model.common["lunch_snack"].is_string());
    EXPECT_TRUE(model.is_dirty(fresh));
    EXPECT_EQ(json_text(model.field_source, to_std(fresh)), "user");
    // The undos so far were silent. Taking the record here also means that the count below belongs
    // to the next call alone.
    EXPECT_TRUE(message_box::take_shown().empty());

    // Nothing cached for a path: a notice, no change.
    const Json before = model.common;
    window->on_refinement_undo_requested("common.today_activities", "x");
    EXPECT_EQ(model.common, before);
    const auto shown = message_box::take_shown();
    // Stops the test when the count is wrong, because the lines below index into the list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Undo Unavailable");
    EXPECT_EQ(shown[0].text, "Nothing to undo for this field.");
}

TEST_F(MainWindowTest, ReadOnlyHistoryRefusesWrites) {
    auto& model = window->model();
    window->_set_history_read_only("Another teacher's version.");
    auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Another teacher's version.");
    EXPECT_FALSE(window->upload_mobile_button()->isEnabled());
    EXPECT_TRUE(editor_text("common.lunch_snack")->isReadOnly());
    EXPECT_FALSE(window->wizard()->record_btn->isEnabled());

    // A full copy, so that a write to any common field would show up, not just one to the field
    // being confirmed.
    const Json before = model.common;
    window->on_step_confirmed("common.lunch_snack", "Soup");
    EXPECT_EQ(model.common, before);
    EXPECT_TRUE(editor_text("common.lunch_snack")->toPlainText().isEmpty());
    // Confirming a step normally writes this file, so its absence shows that the refusal came
    // before the temporary save as well.
    EXPECT_FALSE(QFileInfo::exists(tmp_json()));
    shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Another teacher's version.");

    // Without a stored reason the fallback text is shown; Save stays reachable and is refused.
    window->forget_history_read_only_reason_for_tests();
    // The action stays enabled in read-only mode, so triggering it works; the refusal comes from
    // the command itself and arrives as a message.
    EXPECT_TRUE(test::trigger_action(window.get(), "save_action"));
    // at(0) throws when nothing was shown, which fails the test instead of reading past the end of
    // the list.
    EXPECT_EQ(message_box::take_shown().at(0).text,
              "The current history version is read-only and cannot be edited, saved, or "
              "uploaded.");

    window->_set_history_read_only(QString());
    // Setting a reason shows it, but clearing the reason is silent.
    EXPECT_TRUE(message_box::take_shown().empty());
    EXPECT_TRUE(window->upload_mobile_button()->isEnabled());
    EXPECT_TRUE(window->guard_writable_history());
}

TEST_F(MainWindowTest, ConfirmationForAChildNotOnScreen) {
    add_children({"Ann", "Ben"});
    // Puts Ann on screen, so the confirmation for index 1 concerns a child the editor is not
    // showing.
    window->on_child_selection_changed(0);
    window->on_step_confirmed("children[1].learning_highlights", "Ben painted.");
    EXPECT_EQ(json_text(window->model().children[1], "learning_highlights"), "Ben painted.");
    // "child." means Ann here. Her field must stay empty: the index in the path decides where the
    // text goes, not the current selection.
    EXPECT_TRUE(editor_text("child.learning_highlights")->toPlainText().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tmp_json()));
    const std::optional<VersionRecord> temp = window->model().get_latest_temp_version();
    ASSERT_TRUE(temp);
    // The temporary version records the full indexed path of the confirmed field as its step.
    EXPECT_EQ(temp->step_id, "children[1].learning_highlights");
}

TEST_F(MainWindowTest, EditsFocusAndChildSelection) {
    add_children({"Ann", "Ben"});
    {
        // The roster read for the class is read again once the class changes.
        window->set_roster_source(std::make_shared<OneChildRoster>());
        window->sign_in().set_session_for_tests(std::make_shared<TeacherSession>());
        // Reading the children fills the cache and gives it a key; the edit of the class id then
        // has to drop that key, or the old class's children would go on being served.
        window->roster().list_allowed_roster_children();
        ASSERT_TRUE(window->roster().cache_key().has_value());
        window->on_field_edited("common.class_id", "c2");
        EXPECT_FALSE(window->roster().cache_key().has_value());
        // Session and source are taken away again so that the rest of the test works on the
        // report's own children, Ann and Ben.
        window->sign_in().set_session_for_tests(nullptr);
        window->set_roster_source(nullptr);
    }

    window->on_child_selection_changed(1);
    EXPECT_EQ(window->current_child(), 1);
    EXPECT_EQ(saves.last(), "children[1].selected");
    EXPECT_EQ(window->editor()->child_name_combo->currentText(), "Ben");

    // Focusing an editor field moves the wizard; the wizard's section moves the editor.
    window->on_field_focused("children[1].other_notes");
    EXPECT_EQ(window->wizard()->current_level1_index(), 1);
    // isHidden() tells whether the widget itself was hidden, so it works here although the window
    // was never shown; isVisible() would be false in any case.
    EXPECT_TRUE(window->editor()->common_group->isHidden());
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label),
              "[Ben] Step 7/7: Other Notes");

    // A hand edit redraws the wizard's marks and asks for a local save.
    QTest::keyClicks(editor_text("child.other_notes"), "Nap late");
    EXPECT_EQ(saves.last(), "children[1].other_notes");
    // Rows count from zero, so row 6 is step 7 of 7.
    EXPECT_EQ(window->wizard()->level2_list->item(6)->text(), "Other Notes ✓");

    // No child: nothing is stored for Ben, a save with children.cleared.
    {
        // With its signals blocked the editor holds a text the model has not heard of. The block
        // ends before the selection changes, so the signals work again by then.
        const QSignalBlocker blocker(editor_text("child.other_notes"));
        editor_text("child.other_notes")->setPlainText("never stored");
    }
    window->on_child_selection_changed(-1);
    EXPECT_EQ(window->current_child(), -1);
    // Going to no child leaves the unsent text behind: Ben keeps "Nap late". Moving to another
    // child with the wizard does store it, as the next test shows.
    EXPECT_EQ(json_text(window->model().children[1], "other_notes"), "Nap late");
    EXPECT_EQ(saves.last(), "children.cleared");
}

TEST_F(MainWindowTest, NextStepMovesTheWindowToTheNextChild) {
    add_children({"Ann", "Ben"});
    window->on_child_selection_changed(0);
    // Other Notes is the last of a child's seven steps, so the next step from here has to cross
    // over to the next child.
    window->on_field_focused("children[0].other_notes");
    {
        // The teacher's text that the model has not seen yet.
        const QSignalBlocker blocker(editor_text("child.other_notes"));
        editor_text("child.other_notes")->setPlainText("Ann's late note");
    }
    // The order inside this step matters: Ann's text has to be stored under index 0 before the
    // editor is loaded with Ben, or it would be lost or end up with him.
    window->wizard()->next_step();
    EXPECT_EQ(window->current_child(), 1);
    EXPECT_EQ(window->editor()->child_name_combo->currentText(), "Ben");
    EXPECT_EQ(json_text(window->model().children[0], "other_notes"), "Ann's late note");
    EXPECT_TRUE(editor_text("child.other_notes")->toPlainText().isEmpty());
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label),
              "[Ben] Step 1/7: Child Name");
    // Looks through the whole list, since other save requests may come after the selection.
    EXPECT_TRUE(saves.contains("children[1].selected"));
}

TEST_F(MainWindowTest, RosterNavigationOverTheReportChildren) {
    add_children({"Ann", "Ben", "Cal"});
    window->wizard()->level1_list->setCurrentRow(1);
    // The pair is the current position and the number of children: -1 of 3 while no child is
    // chosen. Next can then go to 0, but there is nothing before -1, so Previous is off.
    EXPECT_EQ(window->_roster_nav_position(), std::make_pair(-1, 3));
    EXPECT_TRUE(window->wizard()->next_child_btn->isEnabled());
    EXPECT_FALSE(window->wizard()->prev_child_btn->isEnabled());
    window->wizard()->next_child_btn->click();
    EXPECT_EQ(window->current_child(), 0);
    window->wizard()->next_child_btn->click();
    EXPECT_EQ(window->current_child(), 1);
    // Moving with these buttons ends in a save id of its own, ".roster_nav", where a choice in the
    // editor ends in ".selected".
    EXPECT_EQ(saves.last(), "children[1].roster_nav");
    EXPECT_TRUE(window->wizard()->prev_child_btn->isEnabled());
}

TEST_F(MainWindowTest, ResetPutsTheWizardOnReportDate) {
    add_children({"Ann"});
    // Moves away from the start first; without it the checks below would hold even if the reset
    // did nothing.
    window->on_field_focused("children[0].other_notes");
    window->_reset_wizard_to_common_first_step();
    EXPECT_EQ(window->wizard()->current_level1_index(), 0);
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label), "Step 1/7: Report Date");
    EXPECT_FALSE(window->editor()->common_group->isHidden());
}

// Both panels draw real content side by side and the editor's form fits its half without a
// horizontal scroll bar. WH_SCREENSHOT_PATH saves the picture for a look.
TEST_F(MainWindowTest, RendersBothPanelsReadably) {
    add_children({"Ann", "Ben", "Cal"});
    auto& model = window->model();
    model.set_field("common.class_name", "Sunflowers", "user", true);
    model.set_field("children[1].learning_highlights",
                    "Ben built a bridge with the long red rods and counted them aloud.", "ai");
    // The values above were written straight to the model, so the editor has to be told to read
    // them.
    window->editor()->load_from_model();
    window->on_child_selection_changed(1);
    window->on_field_focused("children[1].learning_highlights");
    window->wizard()->transcript_text->setPlainText("he also helped tidy the shelves");
    // The size of a maximised window on a common laptop screen (the offscreen screen is small).
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Gives pending layout and paint events time to run before the picture is taken.
    QTest::qWait(50);
    EXPECT_FALSE(window->editor()->scroll_area->horizontalScrollBar()->isVisible());

    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray path = qgetenv("WH_SCREENSHOT_PATH"); !path.isEmpty())
        shot.save(QString::fromLocal8Bit(path));
    // Counts the different colours in a widget's part of the picture, sampling every third pixel
    // both ways. A blank panel has a handful, while text with smoothed edges and framed controls
    // gives many; the limit of 20 below tells them apart.
    auto colours = [&shot](QWidget* w) {
        // The picture covers the whole window, so the widget's corner is converted to window
        // coordinates before it is used as a pixel position.
        const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        QSet<QRgb> seen;
        for (int y = r.top(); y < r.bottom(); y += 3)
            for (int x = r.left(); x < r.right(); x += 3) seen.insert(shot.pixel(x, y));
        return seen.size();
    };
    EXPECT_GT(colours(window->wizard()), 20);
    EXPECT_GT(colours(window->editor()), 20);
    EXPECT_EQ(test::plain_label_text(window->wizard()->step_title_label),
              "[Ben] Step 5/7: Learning & Highlights");
}

// The side commands open their dialogs from the menu and the toolbar.
TEST_F(MainWindowTest, HelpShowsTheGuideInAFixedLabel) {
    // Copied out of the dialog while it is up, because the checks after drive_modal run when it
    // has been closed.
    QSize label_size;
    QFont label_font;
    QString label_text;
    int wrapped_height = 0;
    const bool seen = drive_modal<QDialog>(
        [this] { test::trigger_action(window.get(), "help_action"); },
        [&](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "About");
            EXPECT_GE(dialog->minimumWidth(), 1000);
            const auto labels = dialog->findChildren<QLabel*>();
            // A failed ASSERT leaves this lambda, not the test, and the Close click is then
            // skipped; the 10-second timer in drive_modal closes the dialog in that case.
            ASSERT_EQ(labels.size(), 1);
            QLabel* guide = labels[0];
            label_size = guide->size();
            label_font = guide->font();
            label_text = guide->text();
            EXPECT_TRUE(guide->wordWrap());
            EXPECT_EQ(guide->minimumSize(), guide->maximumSize()) << "a fixed size";
            // Measures the same text in the same font, wrapped at 940 pixels. The height of 100000
            // is just room enough not to limit the result.
            wrapped_height =
                QFontMetrics(guide->font())
                    .boundingRect(QRect(0, 0, 940, 100000), Qt::TextWordWrap, guide->text())
                    .height();
            auto* close = test::find_button(dialog, "about_close_btn");
            ASSERT_TRUE(close);
            EXPECT_EQ(close->text(), "Close");
            // Closing the dialog is what lets the trigger call return and drive_modal finish.
            test::click_button(dialog, "about_close_btn");
        });
    ASSERT_TRUE(seen);
    EXPECT_EQ(label_text, texts::get(texts::DIALOGS_ABOUT, "content"));
    EXPECT_EQ(label_font.family(), "Arial");
    EXPECT_EQ(label_font.pointSize(), 10);
    EXPECT_EQ(label_size.width(), 940);
    // The label is ten pixels taller than the measured text: a guide that wraps to 600 pixels
    // needs a label of 610.
    EXPECT_EQ(label_size.height(), wrapped_height + 10);
    // Guards the measurement itself: an empty or one-line guide would satisfy the height rule too.
    EXPECT_GT(wrapped_height, QFontMetrics(label_font).height() * 5) << "the guide wraps";
}

TEST_F(MainWindowTest, PreferenceChangeReachesTheWizardAtOnce) {
    // Clear is shown in append mode only; switch to the other mode and back.
    for (int round = 0; round < 2; ++round) {
        // The target is the opposite of the current mode, so two rounds cover both directions
        // whichever mode the settings start with.
        const bool to_append = get_recording_mode() != "append";
        // Before the change: starting from "overwrite", to_append is true and Clear is still
        // hidden. After OK the same flag means that Clear is shown, hence the negation further
        // down.
        EXPECT_EQ(window->wizard()->clear_btn->isHidden(), to_append);
        const bool seen = drive_modal<PreferenceDialog>(
            [this] { test::trigger_action(window.get(), "preference_action"); },
            [to_append](PreferenceDialog* dialog) {
                (to_append ? dialog->append_button() : dialog->overwrite_button())->click();
                // The choice is accepted with OK before the setting and the wizard are checked.
                dialog->ok_button()->click();
            });
        ASSERT_TRUE(seen);
        EXPECT_EQ(get_recording_mode(), to_append ? "append" : "overwrite");
        EXPECT_EQ(window->wizard()->clear_btn->isHidden(), !to_append);
    }
}

TEST_F(MainWindowTest, SendFilesFromToolbarAndMenuAlsoWhenReadOnly) {
    window->_set_history_read_only("History.");
    // Takes out the notice from switching to read-only, so the check at the end sees just what the
    // two commands show.
    message_box::take_shown();
    int opened = 0;
    for (auto open : std::vector<std::function<void()>>{
             [this] { test::click_button(window.get(), "send_files_btn"); },
             [this] { test::trigger_action(window.get(), "send_action"); }}) {
        EXPECT_TRUE(drive_modal<SendFilesDialog>(open, [&](SendFilesDialog* dialog) {
            ++opened;
            // Cancelled at once: the test is about the dialog opening, not about sending.
            dialog->cancel_button()->click();
        }));
    }
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(message_box::take_shown().empty()) << "no read-only refusal";
}

// Each "Check for Updates" keeps its running fetch worker until its own answer: when two checks
// overlap and the first is answered first, the second stays kept until its answer too.
TEST_F(MainWindowTest, CheckForUpdatesKeepsEachWorkerUntilItsOwnAnswer) {
    test::TlsTestCa ca("Update Check CA");
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    // The window's fetch has to accept the certificate of the local server, so the test CA is
    // named before the first check starts.
    const test::ScopedEnv trust("WRENHOLLOW_CA_BUNDLE", ca.ca_cert());
    // The manifest server holds each request until the test lets it answer (404).
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int released = 0;
    test::LoopbackHttpServer server(ca.server_cert(), ca.server_key());
    server.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The arrival number decides which release frees a request: release(1) lets the first one
        // answer, while the second has number 2 and waits for release(2).
        const int mine = ++arrived;
        // Waiting gives up the mutex, so a second request can arrive while the first is held.
        // After 30 seconds the handler answers even without a release.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released >= mine; });
        res.status = 404;
    });
    ASSERT_TRUE(server.start());
    const auto release = [&](int count) {
        std::lock_guard lock(mutex);
        released = count;
        changed.notify_all();
    };
    const auto arrived_count = [&] {
        std::lock_guard lock(mutex);
        return arrived;
    };
    // However the test ends, no request stays held.
    const std::shared_ptr<void> release_all(nullptr, [&](void*) { release(1000); });
    const test::ScopedEnv source("WRENHOLLOW_UPDATE_MANIFEST_URL",
                                 server.url("/latest.json").c_str());

    ASSERT_TRUE(test::trigger_action(window.get(), "check_updates_action"));
    // The second check must not start before the first request is in, or the arrival numbers might
    // not match the order of the checks.
    ASSERT_TRUE(test::eventually([&] { return arrived_count() == 1; }, 30000));
    // A QPointer turns null when its object is deleted, so holding it does not keep the worker
    // alive or leave a dangling pointer.
    const QPointer<QObject> first = window->update_fetch_worker();
    ASSERT_TRUE(first) << "kept while it runs";
    ASSERT_TRUE(test::trigger_action(window.get(), "check_updates_action"));
    ASSERT_TRUE(test::eventually([&] { return arrived_count() == 2; }, 30000));
    const QPointer<QObject> second = window->update_fetch_worker();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    release(1);  // the first check's answer
    // shown() leaves the record in place where take_shown() empties it, so the count goes from 1
    // here to 2 after the second answer.
    ASSERT_TRUE(test::eventually([] { return message_box::shown().size() == 1; }, 30000));
    // The first answer has to let go of its own worker. Clearing whatever is current would drop
    // the second one while its request is still held.
    EXPECT_EQ(window->update_fetch_worker(), second) << "the running check stays kept";

    release(2);
    ASSERT_TRUE(test::eventually([] { return message_box::shown().size() == 2; }, 30000));
    // With both answers in, no worker is kept any more.
    EXPECT_FALSE(window->update_fetch_worker());
    for (const auto& box : message_box::take_shown()) {
        EXPECT_EQ(box.title, "Warning");
        EXPECT_TRUE(box.text.contains("HTTP 404")) << box.text.toStdString();
    }
}

}  // namespace
