#pragma once
// The main window: the guided wizard on the left, the report editor on the right, the toolbar
// below and the menu bar. It owns the one report model and the index of the child on screen,
// and routes every field change between the two panels and the model.
#include <QDate>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "models/report_model.h"
#include "models/step_model.h"
#include "utils/json_util.h"

class QAction;
class QCloseEvent;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSocketNotifier;
class QVBoxLayout;
class QWidget;

namespace wh {

class GuidedWizardPanel;
class ReportEditorPanel;
struct TeacherSession;

// What the wizard's undo puts back: the field as it was before the latest AI write.
struct AiUndoRecord {
    Json prev_value = "";  // absent is stored as empty text
    bool prev_dirty = false;
    QString prev_source;  // empty when the field had none
    QString ai_value;
};

// File › "Open": the permanent versions saved on one date, newest first. OK asks for
// confirmation and accepts the dialog; `chosen()` then holds the version to open.
class OpenVersionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit OpenVersionDialog(const ReportModel& model, QWidget* parent = nullptr);

    // Refills the list with the versions saved on `date`.
    void fill_versions(const QDate& date);
    // OK: with a version on the current row, the confirmation; Yes accepts the dialog.
    void on_ok();
    const std::optional<VersionEntry>& chosen() const { return _chosen; }
    // "yyyy-MM-dd HH:mm:ss - description" (or the step id; the time stamp alone without both).
    static QString item_text(const VersionEntry& entry);

    QDateEdit* date_edit = nullptr;
    QListWidget* version_list = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    const ReportModel& _model;
    std::vector<VersionEntry> _entries;  // the entries on the list, in list order
    std::optional<VersionEntry> _chosen;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start-up sign-in gate: true once a teacher session exists.
    bool require_startup_teacher_login();

    // ---- state ----
    std::unique_ptr<ReportModel> report_model;
    std::unique_ptr<StepManager> step_manager;
    Json global_style = Json::object();
    int current_child_index = -1;
    std::shared_ptr<TeacherSession> teacher_session;
    bool _history_read_only = false;
    QString _history_read_only_reason;
    std::optional<QStringList> _roster_children_cache_key;
    Json _roster_children_cache = Json::array();
    std::optional<VersionRecord> _legacy_recovery;
    std::map<QString, AiUndoRecord> _ai_undo_cache;
    bool _is_closing = false;
    QPointer<QObject> _update_manifest_worker;
    // The signed-in teacher's uid and role, read through _current_teacher_uid/_role. Set by the
    // sign-in flow (and by tests) until the teacher session carries them.
    QString _teacher_uid;
    QString _teacher_role;
    QString _current_teacher_uid() const;
    QString _current_teacher_role() const;

    // ---- widgets ----
    GuidedWizardPanel* wizard_panel = nullptr;
    ReportEditorPanel* editor_panel = nullptr;
    QWidget* central = nullptr;
    QVBoxLayout* central_layout = nullptr;  // the workspace status bar goes in as item 0
    QHBoxLayout* panel_row = nullptr;
    QWidget* toolbar = nullptr;
    QLabel* teacher_status_label = nullptr;
    QPushButton* teacher_login_btn = nullptr;
    QLabel* report_updated_label = nullptr;
    QPushButton* upload_mobile_btn = nullptr;
    QPushButton* export_word_btn = nullptr;
    QPushButton* send_files_btn = nullptr;

    // Menu items; the commands of later work connect to these.
    QMenu* file_menu = nullptr;
    QMenu* export_menu = nullptr;
    QMenu* account_menu = nullptr;
    QMenu* about_menu = nullptr;
    QAction* new_action = nullptr;
    QAction* open_action = nullptr;
    QAction* save_action = nullptr;
    QAction* export_word_action = nullptr;
    QAction* send_action = nullptr;
    QAction* preference_action = nullptr;
    QAction* switch_account_action = nullptr;
    QAction* sign_out_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* help_action = nullptr;

    // ---- history read-only state ----
    void _set_history_read_only(const QString& reason);
    void _apply_history_read_only_state();
    bool _guard_writable_history();

    // ---- field flows ----
    void on_step_confirmed(const QString& path, const QString& refined_text);
    void on_refinement_undo_requested(const QString& path, const QString& unrefined_text);
    void on_field_edited(const QString& path, const Json& value);
    void on_field_focused(const QString& path);
    void on_section_changed(const QString& section);
    void on_child_selection_changed(int index);
    void on_wizard_child_index_changed(int index);
    // The local-save request; handed to both panels.
    void _save_temp_version(const QString& step_id);
    void _show_child_in_editor(int index);
    void _save_child_selection(int index);
    void _reset_wizard_to_common_first_step();

    // ---- roster (from the report until the access-scoped lists are wired in) ----
    Json _list_allowed_roster_children();
    std::pair<int, int> _roster_nav_position(const std::optional<Json>& roster = std::nullopt);
    bool navigate_roster_child(int delta);
    int add_child(const QString& child_name, const QString& child_id = QString(),
                  const QString& gender = QStringLiteral("auto"), bool refresh_children_list = true,
                  bool sync_wizard = true);
    bool remove_child_by_index(int index);
    void _clear_roster_cache();

    // ---- local versions ----
    void save_current_version();
    void open_version_dialog();
    void new_report();
    bool _prepare_before_export(const QString& label);
    void _ensure_all_fields_initialized();
    // False when the restore did not happen (unreadable file, conflict cancelled, model refused).
    bool _restore_version_from_file(const QString& file_path, bool show_message = true,
                                    bool skip_hash_prompt = false);
    bool _restore_version_from_file(const VersionRecord& version, bool show_message = true,
                                    bool skip_hash_prompt = false);
    QString _check_version_operator_access(const VersionRecord& version) const;
    // MD5 (lower-case hex) of configs/config_content.json; absent when it cannot be read.
    static std::optional<QString> _current_content_config_hash();
    static bool _version_config_conflicts(const VersionRecord& version);

    // ---- ending ----
    void _register_exit_handlers();
    void _signal_handler(int signal_number);
    void _auto_save_on_exit();
    void _force_save_on_exit();
    bool _exit_save_done = false;

    // ---- commands ----
    void export_word();
    void show_send_files_dialog();
    void show_preference_dialog();
    void show_about();
    void check_for_updates_manual();

    // ---- update worker ----
    void keep_update_fetch_worker(QObject* worker);
    void clear_update_fetch_worker(QObject* worker);

  protected:
    void closeEvent(QCloseEvent* event) override;

  signals:
    // Emitted by every local-save request (the workspace controller saves on it).
    void local_save_requested(const QString& step_id);

  private:
    void init_ui();
    // Creates a wizard and an editor on the current model and steps, with every callback and
    // connection; the caller places them.
    std::pair<GuidedWizardPanel*, ReportEditorPanel*> _create_panels();
    void _build_panels();
    void _swap_panels(GuidedWizardPanel* wizard, ReportEditorPanel* editor);
    // The workspace controller's close(): its last local save and backup request. Until the
    // controller exists the window writes the temp version here itself.
    void _close_workspace_controller();
    // closeEvent's steps 3 to 5, shared with the signal exit.
    void _stop_timers_wizard_and_threads();
    void _on_signal_notifier();
    // Whether the wizard is recording, transcribing or refining.
    bool _wizard_is_busy() const;
    QWidget* create_toolbar();
    void create_menu_bar();
    void _setup_window_icon();
    void _show_child(int index, bool store_previous, const QString& save_step_id);
    void _save_temp_version_file(const QString& path);
    bool _update_editor_field(const QString& path, const Json& value);
    void _show_export_result(const QString& message, const std::optional<QString>& file_path);

    QSocketNotifier* _signal_notifier = nullptr;
};

}  // namespace wh
