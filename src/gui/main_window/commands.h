#pragma once
// The bodies of the window's side commands: the Word export after its checks, the result box,
// and the send-files, preference and help dialogs. The window's entry points run the guards.
#include <functional>

class QWidget;

namespace wh {

class ReportModel;
class StepManager;

// Export to Word once the guard and the preparation passed: a confirmation for each missing
// part (No stops), the document, an "Exported" permanent version and the result box with
// "Open folder" / "Preview in Word" / "Close".
void run_word_export(QWidget* parent, ReportModel& model, const StepManager* steps);

// The modal send-files dialog; a failure is shown in a warning box.
void show_send_files(QWidget* parent);

// The modal preference dialog; `on_accepted` runs when the teacher accepted it. A failure of
// either is shown in a warning box.
void show_preferences(QWidget* parent, const std::function<void()>& on_accepted);

// The modal "About" dialog with the user guide.
void show_about_dialog(QWidget* parent);

}  // namespace wh
