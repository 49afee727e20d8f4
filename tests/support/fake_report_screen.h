/*
 * Stands in for the window behind the ReportScreen interface and keeps what callers do in public
 * members. The constructor loads the steps, builds both panels and routes their callbacks to the
 * navigator or back here; a child picked in the editor comes in as a signal, passes through
 * show_child and reaches the wizard and the `saves` list. The panels hold pointers to the model,
 * the step manager and this object, so these must outlive them and member order matters at
 * teardown.
 */
#pragma once
// The report's screen as the window's parts see it, without the main window: a real model on
// the content configuration, real panels wired to a real roster navigator, and plain members
// for what tests set or read back (the session, the read-only state, the local saves).
// Showing a child does what the window does: both panels show it and, unless the history is
// read-only, the selection is saved.
#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "accounts/teacher_session.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "models/step_model.h"

namespace wh::test {

class FakeReportScreen : public wh::ReportScreen {
  public:
    // Builds the panels; the content configuration must be in place (seed_content_config).
    FakeReportScreen() {
        LoadedSteps loaded = load_steps_from_json();
        style = loaded.global_style;
        step_manager = std::make_unique<StepManager>(std::move(loaded.steps));
        // Both lambdas go through `this` when called, so a test that sets child_index later is
        // seen by panels already built. The panels therefore depend on this object staying at its
        // address.
        auto child = [this] { return child_index; };
        auto save = [this](const QString& step_id) { request_local_save(step_id); };
        wizard_panel = new GuidedWizardPanel(
            step_manager.get(), &report_model, style, child, save,
            [this](int delta) { return navigator.navigate_roster_child(delta); },
            [this] { return navigator.roster_nav_position(std::nullopt); }, &host);
        editor_panel = new ReportEditorPanel(
            &report_model, step_manager.get(), child,
            [this](const QString& name, const QString& id, const QString& gender) {
                return navigator.add_child(name, id, gender);
            },
            [this](int index) { navigator.remove_child_by_index(index); }, save,
            [this]() -> const TeacherSession* { return session_ptr.get(); },
            [this] { return navigator.list_allowed_roster_children(); },
            [this] { return navigator.class_options(); },
            [this](const QString& school_id, const QString& class_id) {
                return navigator.teacher_options(school_id, class_id);
            },
            &host);
        // No receiver object is given, so the connection lasts as long as the editor panel. The
        // slot uses both panels, so the signal is connected after they are built.
        QObject::connect(editor_panel, &ReportEditorPanel::child_selection_changed,
                         [this](int index) { show_child(index); });
    }
    // Cleans up while the members are still alive; the panels themselves are deleted afterwards,
    // when `host` is destroyed.
    ~FakeReportScreen() override { wizard_panel->cleanup(true); }

    ReportModel& model() override { return report_model; }
    StepManager& steps() override { return *step_manager; }
    // The panels keep the pointers they got in the constructor, so a swap is not supported: the
    // arguments are dropped and the test is marked failed, though it runs on.
    void replace_report(std::unique_ptr<ReportModel>, std::unique_ptr<StepManager>, Json) override {
        ADD_FAILURE() << "replace_report is not expected here";
    }
    GuidedWizardPanel* wizard() override { return wizard_panel; }
    ReportEditorPanel* editor() override { return editor_panel; }
    void set_panels_visible(bool visible) override { panels_visible = visible; }
    QWidget* dialog_parent() override { return &host; }

    int current_child() const override { return child_index; }
    void set_current_child(int index) override { child_index = index; }
    void show_child(int index) override {
        editor_panel->set_current_child_index(index, read_only || index < 0);
        // Set before the wizard is called, so anything it asks through the `child` callback
        // meanwhile already gives the new index. On a writable history, index 2 ends by recording
        // "children[2].selected" and -1 "children.cleared".
        child_index = index;
        wizard_panel->show_child(index);
        if (!read_only)
            request_local_save(index < 0 ? QStringLiteral("children.cleared")
                                         : QStringLiteral("children[%1].selected").arg(index));
    }

    void request_local_save(const QString& step_id) override { saves << step_id; }
    bool prepare_before_export(const QString&) override { return prepare_ok; }
    void ensure_all_fields_initialized() override {}

    bool history_read_only() const override { return read_only; }
    QString history_read_only_reason() const override { return read_only_reason; }
    // The reason is also the flag: a text locks the history, an empty one unlocks it.
    void set_history_read_only(const QString& reason) override {
        read_only = !reason.isEmpty();
        read_only_reason = reason;
    }
    bool guard_writable_history() override { return !read_only; }
    QString version_operator_access(const VersionRecord&) const override { return {}; }
    bool restore_version(const QString&) override { return false; }

    // The session: the sign-in flow's when a test hands one over, else `session_ptr`.
    std::shared_ptr<TeacherSession> session() const override {
        return sign_in ? sign_in->session() : session_ptr;
    }
    QString teacher_uid() const override {
        // The sign-in flow wins whenever it is set, even with an empty uid; with neither flow nor
        // session the answer is an empty string.
        return sign_in ? sign_in->uid() : session_ptr ? session_ptr->uid : QString();
    }
    QString teacher_role() const override {
        return sign_in ? sign_in->role() : session_ptr ? session_ptr->role : QString();
    }
    bool ensure_teacher_signed_in() override { return session_ptr != nullptr; }
    void update_teacher_status() override {}
    void show_teacher_status(const TeacherSession* teacher) override {
        // "nobody" records a call with null and stays distinct from the initial empty string,
        // which means no call yet.
        status_shown_for = teacher ? teacher->uid : QStringLiteral("nobody");
    }
    ReportWorkspace* report_workspace() override { return nullptr; }
    void quit_application() override { ++quits; }

    void update_action_state() override {}
    void set_publishing(bool value) override { publishing = value; }
    void reset_wizard_to_first_step() override { wizard_panel->show_first_common_step(); }

    RosterNavigator& roster() override { return navigator; }
    UploadResult publish(const ProgressCallback& progress) override {
        // Counted before the hook runs, so a failed publish counts too.
        ++publishes;
        if (on_publish) return on_publish(progress);
        return {false, QStringLiteral("Publishing is not available here.")};
    }

    ReportModel report_model;
    std::unique_ptr<StepManager> step_manager;
    Json style = Json::object();
    // Gets this object while it is still under construction: the members below are not initialised
    // yet at this point.
    RosterNavigator navigator{*this};
    GuidedWizardPanel* wizard_panel = nullptr;
    ReportEditorPanel* editor_panel = nullptr;
    std::shared_ptr<TeacherSession> session_ptr;
    TeacherSignInFlow* sign_in = nullptr;
    QString status_shown_for;
    int child_index = -1;
    bool read_only = false;
    QString read_only_reason;
    bool panels_visible = true;
    bool publishing = false;
    int quits = 0;
    bool prepare_ok = true;
    int publishes = 0;
    std::function<UploadResult(const ProgressCallback&)> on_publish;
    QStringList saves;
    // Last, so that the panels go before the model and the steps they hold.
    QWidget host;
};

}  // namespace wh::test
