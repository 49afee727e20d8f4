#pragma once
// The main window as the report workspace controller sees it: the model, the session, the child
// on screen, the widgets it enables and the panels, reached only through their public methods.
#include "gui/workspace/workspace_window_host.h"

namespace wh {

class MainWindow;

class WindowWorkspaceHost : public WorkspaceWindowHost {
  public:
    explicit WindowWorkspaceHost(MainWindow& window) : w_(window) {}

    ReportModel& report_model() override;
    std::shared_ptr<TeacherSession> session() const override;
    int current_child_index() const override;
    void set_current_child_index(int index) override;

    QWidget* dialog_parent() override;
    void insert_status_bar(WorkspaceStatusBar* bar) override;
    QPushButton* publish_button() override;
    QLabel* update_label() override;
    QWidget* login_button() override;
    QWidget* toolbar() override;
    QWidget* menu_bar() override;

    void set_editor_enabled(bool enabled) override;
    void set_wizard_enabled(bool enabled) override;
    void reload_editor() override;
    void set_wizard_child_index(int index) override;
    QString editable_transcript() const override;
    QString current_step_target() const override;
    void clear_transcript() override;

    bool read_only_history() const override;
    void clear_read_only_history() override;
    void reset_wizard_to_first_step() override;
    void apply_read_only_state() override;

    std::optional<VersionRecord> startup_temp_version() const override;

  private:
    MainWindow& w_;
};

}  // namespace wh
