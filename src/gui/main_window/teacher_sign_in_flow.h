#pragma once
// The window's side of the teacher's sign-in: the compulsory sign-in at start (automatic with a
// saved login, else the login dialog), the login, switch-account and sign-out commands, and how
// a change of the signed-in teacher is applied to the model, the panels, the toolbar and the
// report workspace. The window's entry points of the same names call these. GUI thread only;
// the sign-in itself blocks (the login dialog shows its busy state meanwhile).
#include <memory>

class QString;

namespace wh {

class MainWindow;
struct TeacherSession;

namespace teacher_sign_in_flow {

// True when a teacher is signed in afterwards: already, automatically, or through the dialog
// (shown without the success message). Until then the report's panels are hidden.
bool require_startup_teacher_login(MainWindow& window);
// Signs in with the saved login; a failure forgets the saved login and, with `failure`, says
// why there. True on success.
bool try_auto_login_teacher(MainWindow& window, QString* failure = nullptr);
// The modal login dialog; an accepted sign-in replaces the teacher. Cancelling keeps the
// teacher signed in so far. A non-empty `notice` is shown in the dialog's status line.
void show_teacher_login_dialog(MainWindow& window, bool show_success);
void show_teacher_login_dialog(MainWindow& window, bool show_success, const QString& notice);
// True when a teacher is signed in, after asking for a sign-in when nobody is.
bool ensure_teacher_logged_in(MainWindow& window);
// Forgets the teacher and the saved login, then asks for a sign-in at once; a cancelled or
// failed one quits the application.
void sign_out_teacher_account(MainWindow& window);

// Makes `session` (null: nobody) the signed-in teacher and applies the change.
void set_teacher(MainWindow& window, std::shared_ptr<TeacherSession> session);
// Applies the current teacher: the workspace saves and starts loading, the roster cache is
// emptied, the model's operator, the toolbar, the editor's selectors and first child, the
// wizard and the enabled state follow, and the workspace is told who signed in (or out).
// Signed out, the selectors are empty and the guide and the editor are hidden, so nothing of
// the last teacher's report can be read behind the login dialog.
void update_teacher_status_ui(MainWindow& window);

}  // namespace teacher_sign_in_flow
}  // namespace wh
