/*
 * Maps the window's states to command flags without touching a widget: history mode withholds
 * Publish and locks the panels, and a running publish, tested last, replaces that outcome with
 * everything off.
 */
#include "gui/main_window/action_state.h"

namespace wh {

ActionState decide_action_state(const ActionStateInputs& in) {
    ActionState out;
    out.publish = !in.history_read_only;
    out.panels_read_only = in.history_read_only;
    if (in.publishing) {
        out = ActionState{};
        out.new_report = out.open_version = out.save_version = out.export_word = false;
        out.send_files = out.preferences = out.switch_account = out.sign_out = false;
        out.check_updates = out.help = out.teacher_login = out.publish = false;
        out.panels_read_only = true;
    }
    return out;
}

}  // namespace wh
