#pragma once
// What the window's parts (the roster, the sign-in, the version and the publish flows) need of
// the report's screen: the model and its steps, the panels, the child on screen, the local-save
// request, the read-only history state with its reason, the signed-in teacher's session, the
// panels' visibility and the teacher's status. The main window implements it; the parts' tests
// use a small fake. GUI thread only.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "utils/json_util.h"
#include "workspace/upload_result.h"

class QWidget;

namespace wh {

class GuidedWizardPanel;
class ReportEditorPanel;
class ReportModel;
class ReportWorkspace;
class RosterNavigator;
class StepManager;
struct TeacherSession;
struct VersionRecord;

class ReportScreen {
  public:
    using ProgressCallback = std::function<void(int value, int total, const QString& text)>;

    virtual ~ReportScreen() = default;

    // ---- the report ----
    virtual ReportModel& model() = 0;
    virtual StepManager& steps() = 0;
    // Replaces the model, its steps and the global style, and builds fresh panels on them in
    // place of the old ones (File › New): no child is on screen and nothing is to undo.
    virtual void replace_report(std::unique_ptr<ReportModel> model,
                                std::unique_ptr<StepManager> steps, Json global_style) = 0;

    // ---- the panels (null before they are built) ----
    virtual GuidedWizardPanel* wizard() = 0;
    virtual ReportEditorPanel* editor() = 0;
    // Shows or hides both panels (signed out nothing of the report is readable).
    virtual void set_panels_visible(bool visible) = 0;
    // The parent of the parts' dialogs and message boxes.
    virtual QWidget* dialog_parent() = 0;

    // ---- the child on screen ----
    virtual int current_child() const = 0;
    virtual void set_current_child(int index) = 0;
    // Shows child `index` in the editor and the guide, remembers it and saves the selection
    // (the editor's child selector changing).
    virtual void show_child(int index) = 0;

    // ---- saving ----
    // The local-save request the panels make too: the workspace keeps the report at once.
    virtual void request_local_save(const QString& step_id) = 0;
    // Stores the child on screen, initialises every content field and writes the temp version;
    // false when it was not written.
    virtual bool prepare_before_export(const QString& label) = 0;
    // Every content field of every step initialised in the model.
    virtual void ensure_all_fields_initialized() = 0;

    // ---- the read-only history ----
    virtual bool history_read_only() const = 0;
    virtual QString history_read_only_reason() const = 0;
    // A non-empty reason makes the open report read-only and says so; an empty one ends it.
    virtual void set_history_read_only(const QString& reason) = 0;
    // True when the report may be changed; otherwise the reason is shown.
    virtual bool guard_writable_history() = 0;
    // Why `version` may not be changed by the signed-in teacher; empty when it may.
    virtual QString version_operator_access(const VersionRecord& version) const = 0;
    // Opens a version file in place of the open report; false when nothing was restored.
    virtual bool restore_version(const QString& file_path) = 0;

    // ---- the teacher ----
    virtual std::shared_ptr<TeacherSession> session() const = 0;
    virtual QString teacher_uid() const = 0;
    virtual QString teacher_role() const = 0;
    // True when a teacher is signed in, after asking for a sign-in when nobody is.
    virtual bool ensure_teacher_signed_in() = 0;
    // Applies a change of the teacher to the model, the panels, the toolbar and the workspace.
    virtual void update_teacher_status() = 0;
    // The toolbar's teacher status and login button for `session` (null: nobody).
    virtual void show_teacher_status(const TeacherSession* session) = 0;
    // The report workspace (null: none), told of every change of the teacher.
    virtual ReportWorkspace* report_workspace() = 0;
    // Ends the application (after a sign-out without a new sign-in).
    virtual void quit_application() = 0;

    // ---- what is enabled ----
    virtual void update_action_state() = 0;
    // The publishing mark the action state reads.
    virtual void set_publishing(bool publishing) = 0;
    virtual void reset_wizard_to_first_step() = 0;

    // ---- the roster ----
    // The report's class roster (its source and cache) as this screen walks it.
    virtual RosterNavigator& roster() = 0;

    // ---- publishing ----
    // Publishes through the report workspace controller; returns when publishing has ended.
    virtual UploadResult publish(const ProgressCallback& progress_callback) = 0;
};

}  // namespace wh
