#pragma once
// The one rule for what the window lets the teacher do: from the window's states to the enabled
// state of every command and the panels' read-only state. MainWindow::_update_action_state()
// applies it; nothing else toggles those widgets.
namespace wh {

struct ActionStateInputs {
    bool history_read_only = false;  // a history version the teacher may not edit is on screen
    bool signed_in = false;          // a teacher session is held
    bool busy = false;               // the wizard is recording, transcribing or refining
    bool publishing = false;         // a publish is running
};

struct ActionState {
    // Menu commands.
    bool new_report = true;
    bool open_version = true;
    bool save_version = true;
    bool export_word = true;
    bool send_files = true;
    bool preferences = true;
    bool switch_account = true;
    bool sign_out = true;
    bool check_updates = true;
    bool help = true;
    // Toolbar buttons (Export and Send follow their menu commands).
    bool teacher_login = true;
    bool publish = true;
    // The editor's and the wizard's read-only state.
    bool panels_read_only = false;

    bool operator==(const ActionState&) const = default;
};

// Save and Export stay enabled in the read-only history state: their guard tells the teacher
// why they are refused. New stays enabled while the wizard is busy: it answers "Busy". Signing
// out changes nothing here: the login button, Switch Account and Sign Out all lead to the login
// dialog, and Publish asks for a sign-in itself. While publishing every command is off and the
// panels are read-only.
ActionState decide_action_state(const ActionStateInputs& in);

}  // namespace wh
