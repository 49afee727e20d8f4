#pragma once
// The window's side of the teacher's sign-in: the compulsory sign-in at start (automatic with a
// saved login, else the login dialog), the login, switch-account and sign-out commands, and how
// a change of the signed-in teacher is applied to the model, the panels, the toolbar and the
// report workspace. It owns the signed-in teacher: the session and the uid and role the report's
// operator is. The window's entry points of the same names call it. GUI thread only; the
// sign-in itself blocks (the login dialog shows its busy state meanwhile).
#include <QString>
#include <memory>

namespace wh {

class ReportScreen;
struct TeacherSession;

class TeacherSignInFlow {
  public:
    explicit TeacherSignInFlow(ReportScreen& screen) : screen_(screen) {}

    // The signed-in teacher (null: nobody), and the operator of the report, trimmed.
    const std::shared_ptr<TeacherSession>& session() const { return session_; }
    QString uid() const { return uid_.trimmed(); }
    QString role() const { return role_.trimmed(); }

    // True when a teacher is signed in afterwards: already, automatically, or through the
    // dialog (shown without the success message). Until then the report's panels are hidden.
    bool require_startup_teacher_login();
    // Signs in with the saved login; a failure forgets the saved login and, with `failure`,
    // says why there. True on success.
    bool try_auto_login_teacher(QString* failure = nullptr);
    // The modal login dialog; an accepted sign-in replaces the teacher. Cancelling keeps the
    // teacher signed in so far. A non-empty `notice` is shown in the dialog's status line.
    void show_teacher_login_dialog(bool show_success);
    void show_teacher_login_dialog(bool show_success, const QString& notice);
    // True when a teacher is signed in, after asking for a sign-in when nobody is.
    bool ensure_teacher_logged_in();
    // Forgets the teacher and the saved login, then asks for a sign-in at once; a cancelled or
    // failed one quits the application.
    void sign_out_teacher_account();

    // Makes `session` (null: nobody) the signed-in teacher and applies the change.
    void set_teacher(std::shared_ptr<TeacherSession> session);
    // Applies the current teacher: the workspace saves and starts loading, the roster cache is
    // emptied, the model's operator, the toolbar, the editor's selectors and first child, the
    // wizard and the enabled state follow, and the workspace is told who signed in (or out).
    // Signed out, the selectors are empty and the guide and the editor are hidden, so nothing
    // of the last teacher's report can be read behind the login dialog.
    void update_teacher_status_ui();

    // For tests: a session, or an operator without a session, held without applying anything.
    void set_session_for_tests(std::shared_ptr<TeacherSession> session) {
        session_ = std::move(session);
    }
    void set_operator_for_tests(const QString& uid, const QString& role) {
        uid_ = uid;
        role_ = role;
    }

  private:
    ReportScreen& screen_;
    std::shared_ptr<TeacherSession> session_;
    QString uid_;
    QString role_;
};

}  // namespace wh
