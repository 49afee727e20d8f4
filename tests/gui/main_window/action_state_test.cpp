// The one rule for what the main window lets the teacher do, without a window.
#include <gtest/gtest.h>

#include <vector>

#include "gui/main_window/action_state.h"

using namespace wh;

namespace {

ActionState everything_on() {
    return ActionState{};
}

ActionState publish_off() {
    ActionState s;
    s.publish = false;
    s.panels_read_only = true;
    return s;
}

ActionState everything_off() {
    ActionState s;
    s.new_report = s.open_version = s.save_version = s.export_word = s.send_files = false;
    s.preferences = s.switch_account = s.sign_out = s.check_updates = s.help = false;
    s.teacher_login = s.publish = false;
    s.panels_read_only = true;
    return s;
}

TEST(ActionStateTest, EveryCombinationOfTheWindowStates) {
    struct Case {
        const char* name;
        ActionStateInputs in;
        ActionState expected;
    };
    // {history_read_only, signed_in, busy, publishing}
    const std::vector<Case> cases = {
        {"editing, signed out", {false, false, false, false}, everything_on()},
        {"editing, signed in", {false, true, false, false}, everything_on()},
        // Signed out (at start, or after Sign Out until the dialog is answered): the login
        // button, Switch Account and Sign Out all lead to the login dialog, so they stay on,
        // and Publish asks for a sign-in itself.
        {"signed out, busy", {false, false, true, false}, everything_on()},
        // New answers "Busy" itself, so it stays reachable while the wizard works.
        {"wizard busy", {false, true, true, false}, everything_on()},
        // Save and Export stay on: their guard says why they are refused.
        {"read-only history", {true, true, false, false}, publish_off()},
        {"read-only history, signed out", {true, false, false, false}, publish_off()},
        {"read-only history, busy", {true, false, true, false}, publish_off()},
        {"publishing", {false, true, false, true}, everything_off()},
        {"publishing, busy", {false, true, true, true}, everything_off()},
        {"publishing, signed out", {false, false, false, true}, everything_off()},
        {"publishing a read-only history", {true, true, false, true}, everything_off()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ActionState got = decide_action_state(c.in);
        EXPECT_EQ(got.publish, c.expected.publish);
        EXPECT_EQ(got.save_version, c.expected.save_version);
        EXPECT_EQ(got.new_report, c.expected.new_report);
        EXPECT_EQ(got.panels_read_only, c.expected.panels_read_only);
        EXPECT_TRUE(got == c.expected);
    }
}

}  // namespace
