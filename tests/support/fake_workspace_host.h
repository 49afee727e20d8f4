/*
 * Implements the WorkspaceWindowHost interface on a bare window, so the controller can run without
 * the real main window. Calls from the controller land in members: switches and the child index
 * are stored, reloads are counted, and a few calls do nothing. Tests set the session, transcript,
 * step target and startup version first and read the members afterwards.
 */
#pragma once
// The main window as the report workspace controller sees it, with real widgets where the
// controller touches them and plain members for what tests set or read back.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounts/teacher_session.h"
#include "gui/workspace/workspace_window_host.h"
#include "models/report_model.h"

namespace wh::test {

class FakeWorkspaceWindowHost : public wh::WorkspaceWindowHost {
  public:
    FakeWorkspaceWindowHost() {
        auto* layout = new QVBoxLayout(&window);
        // A braced list needs one element type, so both pointers are cast to the common base.
        for (QWidget* w : {static_cast<QWidget*>(&publish), static_cast<QWidget*>(&updated)})
            layout->addWidget(w);
    }
    wh::ReportModel& report_model() override { return model; }
    std::shared_ptr<wh::TeacherSession> session() const override { return session_ptr; }
    int current_child_index() const override { return child_index; }
    void set_current_child_index(int index) override { child_index = index; }
    QWidget* dialog_parent() override { return &window; }
    void insert_status_bar(wh::WorkspaceStatusBar* bar) override {
        // The cast holds because the constructor installs a QVBoxLayout. Index 0 puts the bar
        // above the publish button, and the layout makes `window` its parent and so its owner.
        static_cast<QVBoxLayout*>(window.layout())->insertWidget(0, bar);
    }
    QPushButton* publish_button() override { return &publish; }
    QLabel* update_label() override { return &updated; }
    QWidget* login_button() override { return &login; }
    QWidget* toolbar() override { return &toolbar_widget; }
    QWidget* menu_bar() override { return &menu; }
    void set_editor_enabled(bool enabled) override { editor_enabled = enabled; }
    void set_wizard_enabled(bool enabled) override { wizard_enabled = enabled; }
    void reload_editor() override { ++editor_reloads; }
    void set_wizard_child_index(int) override {}
    QString editable_transcript() const override { return transcript; }
    QString current_step_target() const override { return step_target; }
    void clear_transcript() override { transcript.clear(); }
    bool read_only_history() const override { return read_only; }
    void clear_read_only_history() override { read_only = false; }
    void reset_wizard_to_first_step() override {}
    void apply_read_only_state() override {}
    std::optional<wh::VersionRecord> startup_temp_version() const override { return temp; }

    wh::ReportModel model;
    std::shared_ptr<wh::TeacherSession> session_ptr;
    int child_index = -1;
    // Declared before the button and label that its layout adopts as children: they are destroyed
    // first and detach themselves, so the window does not try to delete members.
    QWidget window;
    QPushButton publish;
    QLabel updated;
    QWidget login, toolbar_widget, menu;
    bool editor_enabled = true, wizard_enabled = true, read_only = false;
    int editor_reloads = 0;
    QString transcript, step_target;
    std::optional<wh::VersionRecord> temp;
};

}  // namespace wh::test
