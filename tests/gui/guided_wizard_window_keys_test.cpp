// The guide's keys in the real window, typed as the teacher types them: Escape clears the
// guide's collected takes only from the guide, holding Space never presses an editor button
// (it dictates instead), and the media list's Move Up / Move Down act on the selected photo and
// keep the focus on the clicked button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <memory>

#include "accounts/teacher_session.h"
#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/report_editor_panel.h"
#include "panel_test_support.h"
#include "support/eventually.h"
#include "utils/settings_manager.h"

using namespace wh;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A microphone without a device: every take transcribes to the same words.
class WordsRecorder : public WizardRecorder {
  public:
    std::atomic_int starts{0};
    std::atomic_bool recording{false};
    bool no_microphone = false;  // a take ends at once: no usable input device
    bool start_recording() override {
        ++starts;
        recording = !no_microphone;
        return true;
    }
    QString take_failure() const override {
        return no_microphone ? u("no default input device") : QString();
    }
    std::optional<QString> stop_recording() override {
        if (!recording.exchange(false)) return std::nullopt;
        return u("Words of the take.");
    }
    bool get_is_recording() const override { return recording; }
    void cleanup(bool) override { recording = false; }
};

class WindowKeysTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    std::shared_ptr<WordsRecorder> recorder = std::make_shared<WordsRecorder>();
    std::unique_ptr<MainWindow> window;
    GuidedWizardPanel* wizard = nullptr;
    ReportEditorPanel* editor = nullptr;

    void SetUp() override {
        test::seed_content_config(data);
        save_settings(Json{{"recording_mode", "append"}});
        auto rec = recorder;
        GuidedWizardPanel::set_recorder_factory([rec] { return rec; });
        window = std::make_unique<MainWindow>();
        wizard = window->wizard();
        editor = window->editor();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        GuidedWizardPanel::set_recorder_factory({});
    }
    QString wizard_box() const { return wizard->transcript_text->toPlainText(); }
    QStringList media() const { return test::list_texts(editor->classroom_moments_list); }
    void set_media(const QStringList& entries) {
        Json list = Json::array();
        for (const QString& e : entries) list.push_back(e.toStdString());
        window->model().set_field(u("common.classroom_moments"), list, u("user"));
        editor->update_field(u("common.classroom_moments"), list);
        ASSERT_EQ(media(), entries);
        ASSERT_TRUE(editor->classroom_moments_list->isVisible());
    }
    void click_media(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QListWidget* list = editor->classroom_moments_list;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    void hold_space_on(QWidget* target) {
        ASSERT_NE(target, nullptr);
        QTest::keyPress(target, Qt::Key_Space);
        QTest::keyRelease(target, Qt::Key_Space);
        QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    }
};

TEST_F(WindowKeysTest, EscapeClearsTheGuideOnlyFromTheGuide) {
    wizard->select_step_by_target_path(u("common.classroom_highlights"));
    wizard->transcript_text->setFocus();
    QTest::keyClicks(wizard->transcript_text, u("Collected take"));
    ASSERT_EQ(wizard_box(), "Collected take");
    ASSERT_TRUE(wizard->clear_btn->isEnabled());

    // The editor field of the same step: Escape there is the editor's own key.
    QWidget* field = editor->field_widget(u("common.classroom_highlights"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(wizard_box(), "Collected take");

    // In the guide's Items list and in its box Escape clears.
    wizard->level2_list->setFocus();
    QTest::keyClick(wizard->level2_list, Qt::Key_Escape);
    EXPECT_EQ(wizard_box(), "");
    QTest::keyClicks(wizard->transcript_text, u("Again"));
    QTest::keyClick(wizard->transcript_text, Qt::Key_Escape);
    EXPECT_EQ(wizard_box(), "");
}

TEST_F(WindowKeysTest, SpaceNeverPressesAnEditorButtonAndMovesKeepTheFocus) {
    set_media({u("/nowhere/a.jpg"), u("/nowhere/b.jpg"), u("/nowhere/c.jpg")});
    QPushButton* down = editor->classroom_moments_move_down_btn;
    QPushButton* clear_all = editor->classroom_moments_clear_btn;

    click_media(0);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(media(),
              (QStringList{u("/nowhere/b.jpg"), u("/nowhere/a.jpg"), u("/nowhere/c.jpg")}));
    EXPECT_EQ(QApplication::focusWidget(), down) << "the focus stays on the clicked button";
    hold_space_on(QApplication::focusWidget());
    EXPECT_EQ(media().size(), 3);

    // The photo reaches the end: Move Down is disabled, and the focus does not pass on to
    // Clear All.
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(media().last(), u("/nowhere/a.jpg"));
    EXPECT_FALSE(down->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), editor->classroom_moments_list)
        << "the focus goes to the moved photo's list, never on to another button";
    hold_space_on(QApplication::focusWidget());
    EXPECT_EQ(media().size(), 3);

    // Clear All itself with the focus: Space goes to the guide, which records a take on its
    // voice step, and nothing is removed.
    wizard->select_step_by_target_path(u("common.classroom_highlights"));
    clear_all->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), clear_all);
    hold_space_on(clear_all);
    EXPECT_EQ(media().size(), 3);
    EXPECT_EQ(recorder->starts.load(), 1);
    EXPECT_TRUE(test::eventually([&] { return wizard_box() == u("Words of the take."); }));

    // A text input keeps Space for typing.
    QWidget* field = editor->field_widget(u("common.today_activities"));
    auto* text = qobject_cast<QTextEdit*>(field);
    ASSERT_NE(text, nullptr);
    text->setFocus();
    QTest::keyClicks(text, u("a b"));
    EXPECT_EQ(text->toPlainText(), "a b");
    EXPECT_EQ(recorder->starts.load(), 1);
}

TEST_F(WindowKeysTest, MoveUpAndDownActOnTheSelectedPhoto) {
    const QString a = u("/nowhere/a.jpg"), b = u("/nowhere/b.jpg"), c = u("/nowhere/c.jpg");
    set_media({a, b, c});
    QListWidget* list = editor->classroom_moments_list;
    QPushButton* up = editor->classroom_moments_move_up_btn;
    QPushButton* down = editor->classroom_moments_move_down_btn;

    // b selected, c the current row (Ctrl+click on c, then again to deselect it).
    click_media(1);
    click_media(2, Qt::ControlModifier);
    click_media(2, Qt::ControlModifier);
    ASSERT_EQ(list->selectedItems().size(), 1);
    ASSERT_EQ(list->selectedItems().first()->text(), b);
    ASSERT_EQ(list->currentRow(), 2);
    ASSERT_TRUE(up->isEnabled());
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(media(), (QStringList{b, a, c}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), b) << "the moved photo stays selected";

    // a selected, c the current row at the end: Move Down moves a.
    click_media(1);
    click_media(2, Qt::ControlModifier);
    click_media(2, Qt::ControlModifier);
    ASSERT_EQ(list->selectedItems().first()->text(), a);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(media(), (QStringList{b, c, a}));

    // Nothing selected: both disabled.
    click_media(2, Qt::ControlModifier);
    ASSERT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(up->isEnabled());
    EXPECT_FALSE(down->isEnabled());
}

// The line that says a take could not start belongs to that take: a change of account ends it.
TEST_F(WindowKeysTest, TheRecordingNoticeEndsWhenTheAccountChanges) {
    wizard->select_step_by_target_path(u("common.classroom_highlights"));
    recorder->no_microphone = true;
    wizard->setFocus();
    QTest::keyPress(wizard, Qt::Key_Space);
    ASSERT_TRUE(test::eventually([&] { return !wizard->record_notice_label->isHidden(); }, 2000));
    QTest::keyRelease(wizard, Qt::Key_Space);
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    ASSERT_FALSE(wizard->record_notice_label->isHidden());
    window->sign_in().set_session_for_tests(nullptr);  // signed out (or another teacher signed in)
    window->_update_teacher_status_ui();
    EXPECT_TRUE(wizard->record_notice_label->isHidden());
}

}  // namespace
