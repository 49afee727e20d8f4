#pragma once
// The main window: the guided wizard on the left, the report editor on the right, the toolbar
// below and the menu bar. It owns the one report model and the index of the child on screen.
// It stores the voice results (and their undo); a hand edit is stored by the editor, which then
// tells the window (on_field_edited), so every field path has one writer.
//
// Its methods are short entry points; the work lives in main_window/:
//   open_version_dialog   File › Open's version list
//   toolbar_and_menus     the toolbar, the menu bar and the window icon (named widgets)
//   action_state          the one rule for what is enabled (applied by _update_action_state)
//   ai_undo_cache         what the wizard's undo puts back
//   version_checks        pure checks of the version flows (operator, configuration, fields)
//   version_flow          Save, Open, New and the preparation before an export
//   commands              Word export, send files, preferences, help
//   exit_signal_bridge    SIGINT/SIGTERM and the process end as Qt signals
//   roster_navigator      the class roster, its cache, moving along it, adding and removing
//   scoped_roster_source  the roster source over the school database's access-scoped lists
//   teacher_sign_in_flow  sign-in at start, login, switch account, sign-out, applying a teacher
//   publish_flow          Publish Report: checks, progress dialog, result boxes
//   report_screen         what those parts need of the window (the window implements it)
// and window_workspace_host, beside this file, is the window as the report workspace
// controller sees it.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "gui/main_window/ai_undo_cache.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/toolbar_and_menus.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "utils/json_util.h"
#include "workspace/upload_result.h"

class QCloseEvent;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace wh {

class ExitSignalBridge;
class GuidedWizardPanel;
class ReportEditorPanel;
class ReportWorkspace;
class ReportWorkspaceController;
class WindowWorkspaceHost;
class RosterNavigator;
class TeacherSignInFlow;
class RosterSource;
struct TeacherSession;

class MainWindow : public QMainWindow, public ReportScreen {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- sign-in ----
    // The start-up sign-in gate: true once a teacher session exists.
    bool require_startup_teacher_login();
    bool try_auto_login_teacher();
    // The toolbar's login button and Account › Switch Account.
    void show_teacher_login_dialog(bool show_success = true);
    // Before a publish: true when a teacher is signed in (asking for a sign-in otherwise).
    bool ensure_teacher_logged_in();
    // Account › Sign Out: a sign-in is asked for at once; without one the application quits.
    void sign_out_teacher_account();
    // Applies a change of the signed-in teacher; called after every change of it.
    void _update_teacher_status_ui();
    void set_quit_application_hook(std::function<void()> hook) {
        quit_application_hook = std::move(hook);
    }

    // ---- the report workspace ----
    void set_workspace(std::shared_ptr<ReportWorkspace> workspace);

    // ---- history read-only state ----
    void _set_history_read_only(const QString& reason);

    // ---- field flows ----
    void on_step_confirmed(const QString& path, const QString& refined_text);
    void on_refinement_undo_requested(const QString& path, const QString& unrefined_text);
    // The editor has stored `value` already: the window empties the roster cache on a change of
    // school or class, refreshes the wizard's child list and requests a local save.
    void on_field_edited(const QString& path, const Json& value);
    void on_field_focused(const QString& path);
    void on_section_changed(const QString& section);
    void on_child_selection_changed(int index);
    void on_wizard_child_index_changed(int index);
    // The local-save request; handed to both panels.
    void _save_temp_version(const QString& step_id);
    void _reset_wizard_to_common_first_step();

    // ---- roster ----
    // Where the access-scoped lists come from. Without a source, or with nobody signed in, the
    // report's own children, class and teacher are the lists.
    void set_roster_source(std::shared_ptr<RosterSource> source);
    Json _list_allowed_roster_children();
    std::pair<int, int> _roster_nav_position(const std::optional<Json>& roster = std::nullopt);
    bool navigate_roster_child(int delta);
    bool _select_report_child_for_view(int index);
    int _find_child_report_index(const QString& child_id, const QString& name) const;
    // After a sign-in change: the child on screen when the selector offers it, else the
    // selector's first child (added to the report when missing).
    void _init_first_allowed_child_from_editor();
    int add_child(const QString& child_name, const QString& child_id = QString(),
                  const QString& gender = QStringLiteral("auto"), bool refresh_children_list = true,
                  bool sync_wizard = true);
    bool remove_child_by_index(int index);

    // ---- local versions ----
    void save_current_version();
    void open_version_dialog();
    void new_report();
    bool _prepare_before_export(const QString& label);
    // False when the restore did not happen (unreadable file, conflict cancelled, model refused).
    bool _restore_version_from_file(const QString& file_path, bool show_message = true,
                                    bool skip_hash_prompt = false);
    bool _restore_version_from_file(const VersionRecord& version, bool show_message = true,
                                    bool skip_hash_prompt = false);
    QString _check_version_operator_access(const VersionRecord& version) const;

    // ---- ending ----
    void _signal_handler(int signal_number);
    void _auto_save_on_exit();
    void _force_save_on_exit();

    // ---- commands ----
    void export_word();
    void show_send_files_dialog();
    void show_preference_dialog();
    void show_about();
    void check_for_updates_manual();

    // ---- publishing ----
    using ProgressCallback = std::function<void(int value, int total, const QString& text)>;
    void upload_to_mobile();
    // Publishes through the workspace controller; returns when publishing has ended.
    UploadResult _run_mobile_upload_task_sync(const ProgressCallback& progress_callback);
    // Logs the result and shows it; (ok, the result's user message).
    std::pair<bool, QString> _handle_mobile_upload_result(const UploadResult& result,
                                                          const QString& success_dialog_text,
                                                          bool show_success_dialog = true,
                                                          bool show_failure_dialog = true);

    // ---- update worker ----
    void keep_update_fetch_worker(QObject* worker);
    void clear_update_fetch_worker(QObject* worker);

    // ---- the report's screen, as the window's parts see it ----
    ReportModel& model() override { return *report_model; }
    StepManager& steps() override { return *step_manager; }
    void replace_report(std::unique_ptr<ReportModel> model, std::unique_ptr<StepManager> steps,
                        Json global_style) override;
    GuidedWizardPanel* wizard() override { return wizard_panel; }
    ReportEditorPanel* editor() override { return editor_panel; }
    void set_panels_visible(bool visible) override;
    QWidget* dialog_parent() override { return this; }
    int current_child() const override { return current_child_index; }
    void set_current_child(int index) override { current_child_index = index; }
    void show_child(int index) override { on_child_selection_changed(index); }
    void request_local_save(const QString& step_id) override { _save_temp_version(step_id); }
    bool prepare_before_export(const QString& label) override {
        return _prepare_before_export(label);
    }
    void ensure_all_fields_initialized() override { _ensure_all_fields_initialized(); }
    bool history_read_only() const override { return _history_read_only; }
    QString history_read_only_reason() const override { return _history_read_only_reason; }
    void set_history_read_only(const QString& reason) override { _set_history_read_only(reason); }
    bool guard_writable_history() override { return _guard_writable_history(); }
    QString version_operator_access(const VersionRecord& version) const override {
        return _check_version_operator_access(version);
    }
    bool restore_version(const QString& file_path) override {
        return _restore_version_from_file(file_path);
    }
    std::shared_ptr<TeacherSession> session() const override;
    QString teacher_uid() const override { return _current_teacher_uid(); }
    QString teacher_role() const override { return _current_teacher_role(); }
    bool ensure_teacher_signed_in() override { return ensure_teacher_logged_in(); }
    void update_teacher_status() override { _update_teacher_status_ui(); }
    void show_teacher_status(const TeacherSession* session) override;
    ReportWorkspace* report_workspace() override { return workspace.get(); }
    void quit_application() override { _quit_application(); }
    // The sign-in flow, which holds the signed-in teacher.
    TeacherSignInFlow& sign_in() { return *_sign_in; }
    void update_action_state() override { _update_action_state(); }
    void set_publishing(bool publishing) override { _publishing = publishing; }
    void reset_wizard_to_first_step() override { _reset_wizard_to_common_first_step(); }
    UploadResult publish(const ProgressCallback& progress_callback) override;
    RosterNavigator& roster() override { return *_roster; }

    // For tests: the read-only history state without a stored reason (its fallback text).
    void forget_history_read_only_reason_for_tests() { _history_read_only_reason.clear(); }

    // ---- read-only views of the window ----
    const std::shared_ptr<ReportWorkspaceController>& controller() const {
        return workspace_controller;
    }
    QPushButton* upload_mobile_button() const { return upload_mobile_btn; }
    QLabel* teacher_status() const { return teacher_status_label; }
    QPushButton* teacher_login_button() const { return teacher_login_btn; }
    QLabel* report_updated() const { return report_updated_label; }
    QWidget* toolbar() const { return _toolbar; }
    QHBoxLayout* panel_row() const { return _panel_row; }
    QVBoxLayout* central_layout() const { return _central_layout; }
    const MenuActions& menu_actions() const { return _menu; }
    bool is_closing() const { return _is_closing; }
    QObject* update_fetch_worker() const { return _update_manifest_worker; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  signals:
    // Emitted by every local-save request (the workspace controller saves on it).
    void local_save_requested(const QString& step_id);

  private:
    // The window as the report workspace controller sees it.
    friend class WindowWorkspaceHost;

    // Ends the application after a sign-out without a new sign-in: closes the window (its last
    // save and the worker stop), which quits. Tests replace it with set_quit_application_hook.
    void _quit_application();

    // The controller that keeps the report in step with the report service. Absent (tests, or
    // before it exists) the window's steps that involve it are skipped.
    std::shared_ptr<ReportWorkspace> workspace;

    // The window's own controller, created with the window and handed to set_workspace. It
    // stays the one that publishes and closes even when a test puts another workspace in.
    std::shared_ptr<ReportWorkspaceController> workspace_controller;

    // Whether a publish runs (the window's publish flow or the controller's own state).
    bool _is_publishing() const;

    // ---- state ----
    std::unique_ptr<ReportModel> report_model;
    std::unique_ptr<StepManager> step_manager;
    Json global_style = Json::object();
    int current_child_index = -1;
    bool _history_read_only = false;
    QString _history_read_only_reason;
    std::optional<VersionRecord> _legacy_recovery;
    AiUndoCache _ai_undo_cache;
    bool _is_closing = false;
    QPointer<QObject> _update_manifest_worker;
    // True while a publish runs; the publish flow sets it and calls _update_action_state().
    bool _publishing = false;
    // The signed-in teacher's uid and role (the sign-in flow holds them).
    QString _current_teacher_uid() const;
    QString _current_teacher_role() const;

    // ---- widgets ----
    GuidedWizardPanel* wizard_panel = nullptr;
    ReportEditorPanel* editor_panel = nullptr;
    QLabel* teacher_status_label = nullptr;
    QPushButton* teacher_login_btn = nullptr;
    QLabel* report_updated_label = nullptr;
    QPushButton* upload_mobile_btn = nullptr;
    QWidget* _central = nullptr;
    QVBoxLayout* _central_layout = nullptr;  // the workspace status bar goes in as item 0
    QHBoxLayout* _panel_row = nullptr;
    QWidget* _toolbar = nullptr;
    QPushButton* _export_word_btn = nullptr;
    QPushButton* _send_files_btn = nullptr;
    MenuActions _menu;  // the menus and their actions; the commands of later work connect here

    // ---- what is enabled ----
    // Decides the enabled state of every action and toolbar button and the panels' read-only
    // state from the read-only history, sign-in, wizard-busy and publishing states. Called on
    // every change of those states; nothing else toggles those widgets. The wizard's busy state
    // is read each time (the wizard does not signal its changes; nothing depends on it yet).
    void _update_action_state();

    // Applies the read-only history state (through _update_action_state).
    void _apply_history_read_only_state();
    bool _guard_writable_history();

    // ---- roster and versions ----
    void _invalidate_roster_children_cache();
    void _clear_roster_cache() { _invalidate_roster_children_cache(); }
    bool _select_roster_child(const Json& entry);
    void _apply_roster_child_at_combo_index(int combo_index);
    void _ensure_all_fields_initialized();

    // A wizard and an editor on the current model and steps, with every callback and
    // connection; the caller places them.
    std::pair<GuidedWizardPanel*, ReportEditorPanel*> _create_panels();
    // The temp version with `step_id`; the result is logged, the teacher is not told.
    void _save_temp_version_file(const QString& step_id);

    // ---- ending ----
    void _register_exit_handlers();
    bool _exit_save_done = false;

    // ---- building ----
    void init_ui();
    QWidget* create_toolbar();
    void create_menu_bar();
    void _build_panels();
    // The workspace controller's close(): its last local save and backup request.
    void _close_workspace_controller();
    // closeEvent's steps 3 to 5, shared with the signal exit.
    void _stop_timers_wizard_and_threads();
    // Whether the wizard is recording, transcribing or refining.
    bool _wizard_is_busy() const;
    void _show_child_in_editor(int index);
    void _save_child_selection(int index);
    bool _update_editor_field(const QString& path, const Json& value);

    void _create_workspace_controller();
    void _swap_panels(GuidedWizardPanel* wizard, ReportEditorPanel* editor);

    std::function<void()> quit_application_hook;
    // The parts that own the roster and the signed-in teacher; they reach the window only as
    // its ReportScreen.
    std::unique_ptr<RosterNavigator> _roster;
    std::unique_ptr<TeacherSignInFlow> _sign_in;
    ExitSignalBridge* _exit_bridge = nullptr;
    std::unique_ptr<WindowWorkspaceHost> _workspace_host;
    // The read-only state last given to the panels, and to which panels.
    bool _panels_read_only_applied = false;
    std::pair<QPointer<ReportEditorPanel>, QPointer<GuidedWizardPanel>> _read_only_applied_to;
};

}  // namespace wh
