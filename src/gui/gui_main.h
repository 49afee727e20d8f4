#pragma once
// The main window: the guided wizard on the left, the report editor on the right, the toolbar
// below and the menu bar. It owns the one report model and the index of the child on screen,
// and routes every field change between the two panels and the model.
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
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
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

    // ---- commands ----
    void show_preference_dialog();
    void show_about();

    // ---- update worker ----
    void keep_update_fetch_worker(QObject* worker);
    void clear_update_fetch_worker(QObject* worker);

  signals:
    // Emitted by every local-save request (the workspace controller saves on it).
    void local_save_requested(const QString& step_id);

  private:
    void init_ui();
    void _build_panels();
    QWidget* create_toolbar();
    void create_menu_bar();
    void _setup_window_icon();
    void _show_child(int index, bool store_previous, const QString& save_step_id);
    void _save_temp_version_file(const QString& path);
    bool _update_editor_field(const QString& path, const Json& value);
};

}  // namespace wh
