#pragma once
// What the report workspace controller needs of the main window, and nothing more, so that the
// controller runs (and is tested) without the window. The window implements it; every call is
// made on the GUI thread.
#include <QString>
#include <memory>
#include <optional>

#include "models/report_model.h"

class QWidget;
class QPushButton;
class QLabel;

namespace wh {

struct TeacherSession;
class WorkspaceStatusBar;

class WorkspaceHost {
  public:
    virtual ~WorkspaceHost() = default;

    // The one report model of the window.
    virtual ReportModel& report_model() = 0;
    // The signed-in session (its role and display name); null when signed out.
    virtual std::shared_ptr<TeacherSession> session() const = 0;
    virtual int current_child_index() const = 0;
    virtual void set_current_child_index(int index) = 0;

    // Parent of the dialogs and message boxes.
    virtual QWidget* dialog_parent() = 0;
    // Puts the status bar first in the window's central layout (the window takes ownership).
    virtual void insert_status_bar(WorkspaceStatusBar* bar) = 0;
    // The publish button and the optional label with the last publish time (may be null).
    virtual QPushButton* publish_button() = 0;
    virtual QLabel* update_label() = 0;
    // The login button (may be null), the toolbar that holds it (may be null) and the menu bar
    // (may be null), enabled together.
    virtual QWidget* login_button() = 0;
    virtual QWidget* toolbar() = 0;
    virtual QWidget* menu_bar() = 0;

    // The two panels.
    virtual void set_editor_enabled(bool enabled) = 0;
    virtual void set_wizard_enabled(bool enabled) = 0;
    // The editor shows the model again.
    virtual void reload_editor() = 0;
    // The wizard follows the child on screen.
    virtual void set_wizard_child_index(int index) = 0;
    // The wizard's transcript box: its text when it is editable (empty otherwise), and the
    // current step's target path template ("children[{current_child_index}].x"; empty without
    // a step or a path).
    virtual QString editable_transcript() const = 0;
    virtual QString current_step_target() const = 0;
    // Empties the transcript box without change signals, and the wizard's current transcript.
    virtual void clear_transcript() = 0;

    // The read-only history state (a permanent version on screen).
    virtual bool read_only_history() const = 0;
    virtual void clear_read_only_history() = 0;
    virtual void reset_wizard_to_first_step() = 0;
    virtual void apply_read_only_state() = 0;

    // The temporary version read at start-up, for the one-time migration of local work.
    virtual std::optional<VersionRecord> startup_temp_version() const = 0;
};

}  // namespace wh
