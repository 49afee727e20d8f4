/*
 * Gives the workspace code its access to the window: each method passes a request on to the
 * window's fields, panels or methods, and no state is kept here. Calls that act on the editor or
 * wizard panel do nothing while that panel is null, and the text queries then return an empty
 * string. Widget getters hand out the window's pointers as they are, so the caller tests them.
 */
#include "gui/window_workspace_host.h"

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/report_editor_panel.h"
#include "gui/workspace/workspace_status_bar.h"

namespace wh {

// The pointer is followed without a test, so the window must already hold a model when this is
// called.
ReportModel& WindowWorkspaceHost::report_model() {
    return *w_.report_model;
}

std::shared_ptr<TeacherSession> WindowWorkspaceHost::session() const {
    return w_.session();
}

int WindowWorkspaceHost::current_child_index() const {
    return w_.current_child_index;
}

// Moves the window and the editor only; the wizard has its own call, set_wizard_child_index().
void WindowWorkspaceHost::set_current_child_index(int index) {
    w_.current_child_index = index;
    // The editor shows the same child (its widgets are not stored: they show the new model).
    if (w_.editor_panel) w_.editor_panel->set_current_child_index(index, true);
}

QWidget* WindowWorkspaceHost::dialog_parent() {
    return &w_;
}

void WindowWorkspaceHost::insert_status_bar(WorkspaceStatusBar* bar) {
    // First in the central layout; the central widget owns it from now on.
    w_._central_layout->insertWidget(0, bar);
}

QPushButton* WindowWorkspaceHost::publish_button() {
    return w_.upload_mobile_btn;
}

QLabel* WindowWorkspaceHost::update_label() {
    return w_.report_updated_label;
}

QWidget* WindowWorkspaceHost::login_button() {
    return w_.teacher_login_btn;
}

QWidget* WindowWorkspaceHost::toolbar() {
    return w_._toolbar;
}

QWidget* WindowWorkspaceHost::menu_bar() {
    return w_.menuBar();
}

void WindowWorkspaceHost::set_editor_enabled(bool enabled) {
    if (w_.editor_panel) w_.editor_panel->setEnabled(enabled);
}

void WindowWorkspaceHost::set_wizard_enabled(bool enabled) {
    if (w_.wizard_panel) w_.wizard_panel->setEnabled(enabled);
}

void WindowWorkspaceHost::reload_editor() {
    if (w_.editor_panel) w_.editor_panel->load_from_model();
}

void WindowWorkspaceHost::set_wizard_child_index(int index) {
    if (w_.wizard_panel) w_.wizard_panel->set_current_child_index(index);
}

QString WindowWorkspaceHost::editable_transcript() const {
    const GuidedWizardPanel* wizard = w_.wizard_panel;
    // A read-only box holds a notice and not the teacher's words, so it counts as empty. The
    // caller can't tell a missing panel, a read-only box and a blank one apart.
    if (!wizard || !wizard->transcript_text || wizard->transcript_text->isReadOnly()) return {};
    return wizard->transcript_text->toPlainText();
}

QString WindowWorkspaceHost::current_step_target() const {
    if (!w_.wizard_panel) return {};
    const std::optional<Step> step = w_.wizard_panel->displayed_step();
    // The empty string stands both for no panel and for a panel that shows no step.
    return step ? step->target_path : QString();
}

void WindowWorkspaceHost::clear_transcript() {
    if (w_.wizard_panel) w_.wizard_panel->clear_transcript();
}

bool WindowWorkspaceHost::read_only_history() const {
    return w_._history_read_only;
}

void WindowWorkspaceHost::clear_read_only_history() {
    // Ends the state without a message; what is enabled follows.
    w_._set_history_read_only(QString());
}

void WindowWorkspaceHost::reset_wizard_to_first_step() {
    w_._reset_wizard_to_common_first_step();
}

void WindowWorkspaceHost::apply_read_only_state() {
    w_._apply_history_read_only_state();
}

// Returns a copy and leaves the window's record in place, so asking again gives the same answer
// until the window changes it.
std::optional<VersionRecord> WindowWorkspaceHost::startup_temp_version() const {
    return w_._legacy_recovery;
}

}  // namespace wh
