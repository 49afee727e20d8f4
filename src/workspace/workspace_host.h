#pragma once
// What the report workspace needs of the main window, and nothing more, so that the workspace's
// state machine runs (and is tested) without the window or any widget. `WorkspaceHost` is the
// window's model side (the model, the session, the child on screen, the two panels);
// `WorkspaceView` is what the teacher sees of the workspace (the status row, the publish
// button's text, the enabled controls, the two publish questions). Every call is made on the
// GUI thread.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "models/report_model.h"

namespace wh {

struct TeacherSession;

class WorkspaceHost {
  public:
    virtual ~WorkspaceHost() = default;

    // The one report model of the window.
    virtual ReportModel& report_model() = 0;
    // The signed-in session (its role and display name); null when signed out.
    virtual std::shared_ptr<TeacherSession> session() const = 0;
    virtual int current_child_index() const = 0;
    virtual void set_current_child_index(int index) = 0;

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

class WorkspaceView {
  public:
    virtual ~WorkspaceView() = default;

    // The status row: the text; it shows when the message needs the teacher (actionable), an
    // offer is shown or the notes button is.
    virtual void show_status(const QString& text, bool actionable) = 0;
    // "Restore my changes" and "Discard draft".
    virtual void set_offer_visible(bool visible) = 0;
    // "Recovered voice notes".
    virtual void set_notes_visible(bool visible) = 0;
    // The publish button's text and the label with the last publish time.
    virtual void show_publish_state(const QString& button_text, const QString& updated_text) = 0;
    // "Load latest published", the publish button, the offer's buttons, the login button, its
    // toolbar and the menu bar.
    virtual void set_controls_enabled(bool enabled) = 0;
    // Only the login button, its toolbar and the menu bar (signed out).
    virtual void set_account_controls_enabled(bool enabled) = 0;
    // A Yes/No question, No being the default; true for Yes.
    virtual bool ask(const QString& title, const QString& text) = 0;
    // A choice among `options` (buttons in this order, the first the default); the index of
    // the one chosen, -1 when the box was closed without a choice.
    virtual int choose(const QString& title, const QString& text, const QStringList& options) = 0;
};

}  // namespace wh
