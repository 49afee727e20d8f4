/*
 * Drives the preference dialog with mouse clicks and checks what it shows, stores and reports. A
 * test that needs certain settings writes them before it builds the dialog, because the dialog
 * picks its starting mode from what is stored at that moment. A click on OK then leads to the
 * settings file, the message-box record and the dialog's result, and the tests read these back.
 * Message boxes are answered in test mode, so the click returns without anyone at the screen.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "gui/message_box.h"
#include "gui/preference_dialog.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/settings_manager.h"

namespace {

using wh::Json;
namespace mb = wh::message_box;

// GoogleTest builds a new fixture for each test, so paths_ exists before SetUp runs and one test's
// settings file is not seen by the next. The dialogs are locals of the test bodies and are gone
// before paths_ is.
class PreferenceDialogTest : public ::testing::Test {
  protected:
    // Test mode is set through free functions and outlives a test. MessageBoxTest, for one, ends
    // with it switched off, so it is switched on again here.
    void SetUp() override {
        mb::reset();
        mb::set_test_mode(true);
    }
    void TearDown() override { mb::reset(); }

    QString settings_file() const { return paths_.data.path() + "/configs/config_settings.json"; }
    // The ASSERT macro needs a void function and leaves only this helper when it fails; the
    // calling test goes on.
    void put_settings(const QByteArray& text) const {
        ASSERT_TRUE(wh::test::write_text_file(settings_file(), text));
    }
    // A file that yields no value gives a null Json, so comparing it with an expected object fails
    // as a normal expectation.
    Json stored() const {
        const auto read = wh::read_json_file(settings_file());
        return read.value.value_or(Json());
    }
    // A radio button answers clicks on its indicator and label, at its left end.
    static void choose(QRadioButton* button) {
        // Without a position QTest clicks the centre of the widget, which in a wide button can lie
        // beyond the label. A button 20 pixels high is clicked at (6, 10).
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    static void press_ok(wh::PreferenceDialog& dialog) {
        // Showing a dialog that is already visible changes nothing, so tests may call this with or
        // without their own show().
        dialog.show();
        QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
    }

    // Only the two folders: nothing else of the machine's paths.
    wh::test::TempPathEnvironment paths_{wh::PathEnvironment{}};
};

TEST_F(PreferenceDialogTest, LayoutTextsAndModeInForce) {
    wh::PreferenceDialog dialog;  // no settings file yet: append
    EXPECT_EQ(dialog.windowTitle(), "Preference");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_GE(dialog.minimumWidth(), 560);
    EXPECT_EQ(dialog.initial_mode(), "append");
    EXPECT_TRUE(dialog.append_button()->isChecked());
    EXPECT_FALSE(dialog.overwrite_button()->isChecked());
    EXPECT_EQ(dialog.overwrite_button()->text(), "Overwrite Mode");
    EXPECT_EQ(dialog.append_button()->text(), "Append Mode");
    EXPECT_EQ(dialog.ok_button()->text(), "OK");
    EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
    for (QPushButton* button : {dialog.ok_button(), dialog.cancel_button()}) {
        EXPECT_GE(button->minimumWidth(), 100);
        EXPECT_GE(button->minimumHeight(), 35);
    }

    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Recording Mode:"));
    EXPECT_TRUE(labels.contains("Recorded content will replace existing text."));
    EXPECT_TRUE(labels.contains("Recorded content will be appended to existing text."));

    // The two options exclude each other.
    dialog.show();
    choose(dialog.overwrite_button());
    EXPECT_TRUE(dialog.overwrite_button()->isChecked());
    EXPECT_FALSE(dialog.append_button()->isChecked());
    EXPECT_EQ(dialog.selected_mode(), "overwrite");
}

TEST_F(PreferenceDialogTest, PlatformButtonStyles) {
    // The platform is an argument, so both looks can be checked on one machine; the dialog built
    // further down ties the running platform to its own style.
    const auto mac = wh::PreferenceDialog::button_styles(wh::Platform::MacOS);
    EXPECT_TRUE(mac.ok.contains("#007AFF") && mac.ok.contains("#0056CC") &&
                mac.ok.contains("#004499"));
    EXPECT_TRUE(mac.cancel.contains("#e8e8e8") && mac.cancel.contains("#d0d0d0") &&
                mac.cancel.contains("#c8c8c8"));
    for (wh::Platform other : {wh::Platform::Windows, wh::Platform::Linux}) {
        const auto styles = wh::PreferenceDialog::button_styles(other);
        EXPECT_TRUE(styles.ok.contains("#4CAF50") && styles.ok.contains("#45a049") &&
                    styles.ok.contains("#3d8b40"));
        EXPECT_TRUE(styles.cancel.isEmpty());  // default look
    }
    wh::PreferenceDialog dialog;
    EXPECT_EQ(dialog.ok_button()->styleSheet(),
              wh::PreferenceDialog::button_styles(wh::current_platform()).ok);
}

TEST_F(PreferenceDialogTest, ChangingTheModeSavesKeepsOtherEntriesAndConfirms) {
    put_settings(R"({"teacher_login": {"email": "t@school.test"}, "mobile_upload_mode": "x"})");
    wh::PreferenceDialog dialog;
    EXPECT_TRUE(dialog.append_button()->isChecked());
    dialog.show();
    choose(dialog.overwrite_button());
    press_ok(dialog);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The stored object is compared whole: teacher_login survives, recording_mode is added, and
    // mobile_upload_mode is dropped by the save.
    EXPECT_EQ(stored(), Json({{"teacher_login", {{"email", "t@school.test"}}},
                              {"recording_mode", "overwrite"}}));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Information);
    EXPECT_EQ(shown[0].title, "Settings Saved");
    EXPECT_EQ(shown[0].text,
              "Recording mode has been changed to: overwrite\n\n"
              "The new mode will take effect immediately.");
    // Read through the settings function and not the dialog, so this shows that other code gets
    // the new mode at once.
    EXPECT_EQ(wh::get_recording_mode(), "overwrite");
}

TEST_F(PreferenceDialogTest, SameModeClosesWithoutMessage) {
    struct Case {
        const char* name;
        QByteArray content;
        const char* expected_mode;
    };
    // In the capitals case the dialog starts on overwrite, so OK sees no change and shows no
    // message, yet the file goes from APPEND to overwrite. In the first case mobile_upload_mode
    // disappears too, so OK writes the file even when the mode stays the same.
    const std::vector<Case> cases = {
        {"append kept", R"({"recording_mode": "append", "mobile_upload_mode": "auto"})", "append"},
        // A mode in capitals counts as overwrite: the dialog shows it and OK stores it quietly.
        {"capitals", R"({"recording_mode": "APPEND"})", "overwrite"},
    };
    for (const Case& c : cases) {
        put_settings(c.content);
        wh::PreferenceDialog dialog;
        EXPECT_EQ(dialog.selected_mode(), c.expected_mode) << c.name;
        press_ok(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_TRUE(mb::take_shown().empty()) << c.name;
        EXPECT_EQ(stored(), Json({{"recording_mode", c.expected_mode}})) << c.name;
    }
}

TEST_F(PreferenceDialogTest, CorruptFileIsReplacedByTheChoice) {
    // Text that does not parse counts as no settings: the dialog starts on append, and choosing
    // overwrite is a change that is confirmed with one message.
    put_settings("{oops");
    wh::PreferenceDialog dialog;
    EXPECT_TRUE(dialog.append_button()->isChecked());
    dialog.show();
    choose(dialog.overwrite_button());
    press_ok(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored(), Json({{"recording_mode", "overwrite"}}));
    EXPECT_EQ(mb::take_shown().size(), 1u);
}

TEST_F(PreferenceDialogTest, FailedSaveWarnsAndStaysOpen) {
    // Settings readable from the packaged copy, but the user's configs folder cannot be made.
    ASSERT_TRUE(wh::test::write_text_file(paths_.resources.path() + "/configs/config_settings.json",
                                          R"({"recording_mode": "append"})"));
    // A plain file takes the name of the folder, so creating configs/ and saving below it must
    // fail.
    ASSERT_TRUE(wh::test::write_text_file(paths_.data.path() + "/configs", "a file"));
    wh::PreferenceDialog dialog;
    dialog.show();
    choose(dialog.overwrite_button());
    press_ok(dialog);

    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Warning);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].text, "Failed to save settings. Please check the log file for details.");
    // After a failed save the dialog must stay on screen without being accepted, so the teacher
    // can try again or cancel.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(wh::get_recording_mode(), "append");
}

TEST_F(PreferenceDialogTest, CancelLeavesTheFileAlone) {
    const QByteArray content = R"({"recording_mode": "append", "mobile_upload_mode": "auto"})";
    put_settings(content);
    wh::PreferenceDialog dialog;
    dialog.show();
    choose(dialog.overwrite_button());
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    // Rejected is also the result a dialog holds before it is closed, so the visibility check is
    // what shows that Cancel closed it.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // Comparing the bytes catches a rewrite even with an unchanged mode, since a save would have
    // dropped mobile_upload_mode.
    EXPECT_EQ(wh::test::read_text_file(settings_file()), content);
    EXPECT_TRUE(mb::take_shown().empty());
}

}  // namespace
