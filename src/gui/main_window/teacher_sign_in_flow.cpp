#include "gui/main_window/teacher_sign_in_flow.h"

#include <QDialog>
#include <QWidget>
#include <exception>
#include <optional>

#include "accounts/firebase_access.h"
#include "accounts/teacher_auth.h"
#include "accounts/teacher_session.h"
#include "gui/accounts/teacher_login_dialog.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/answering_wait.h"
#include "gui/main_window/logging.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/report_workspace.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/scoped_roster_source.h"
#include "gui/message_box.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "platform/http.h"
#include "utils/texts.h"
#include "workspace/report_api.h"

namespace wh {

namespace {

QString error_text(const std::exception& error) {
    if (const auto* account = dynamic_cast<const AccountError*>(&error)) return account->message();
    return QString::fromUtf8(error.what());
}

// One step of applying a sign-in change: a failure is logged and the next steps still run, so
// the toolbar and the workspace never disagree with the session held.
template <typename Step>
void apply_step(const char* what, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote()
            << "Applying the sign-in change failed at" << what << "-" << error_text(e);
    }
}

// The modal login dialog; the session when it was accepted with one.
std::optional<TeacherSession> run_login_dialog(QWidget* parent, const QString& notice = {}) {
    TeacherLoginDialog dialog(parent);
    if (!notice.isEmpty()) dialog.show_notice(notice);
    // The password check and the account's reads run while the window keeps answering.
    dialog.set_sign_in([](const QString& email, const QString& password) {
        return run_answering([email, password] { return sign_in_teacher(email, password); });
    });
    qCInfo(lcMainWindow).noquote() << "Showing the teacher login dialog.";
    if (dialog.exec() != QDialog::Accepted || !dialog.session()) return std::nullopt;
    return dialog.session();
}

void show_login_failure(QWidget* parent, const std::exception& e) {
    const QString err = error_text(e);
    qCCritical(lcMainWindow).noquote() << "Teacher login failed:" << err;
    message_box::warning(parent, texts::get(texts::TITLE, "warning"),
                         texts::fill(texts::BODY, "teacher_login_failed", {{"err", err}}));
}

}  // namespace

bool TeacherSignInFlow::require_startup_teacher_login() {
    ReportScreen& w = screen_;
    // How this desktop reaches Firebase, said once at start (emulators, an admin credential).
    announce_firebase_configuration();
    if (session_) return true;
    // A real run reads the lists from the school database (also for the empty signed-out
    // lists), unless another source was plugged in.
    if (!w.roster().source()) w.roster().set_source(std::make_shared<ScopedListsRosterSource>());
    // Whatever the window holds from before stays out of sight until a teacher is signed in.
    w.set_panels_visible(false);
    QString failure;
    if (try_auto_login_teacher(&failure)) return true;
    show_teacher_login_dialog(
        false, failure.isEmpty()
                   ? QString()
                   : texts::fill(texts::DIALOGS_AUTH, "auto_login_failed", {{"err", failure}}));
    return session_ != nullptr;
}

bool TeacherSignInFlow::try_auto_login_teacher(QString* failure) {
    const auto saved = load_saved_login_credentials();
    if (!saved) return false;
    std::optional<TeacherSession> session;
    try {
        session =
            run_answering([login = *saved] { return sign_in_teacher(login.first, login.second); });
    } catch (const std::exception& e) {
        // The next start asks again instead of failing the same way.
        qCWarning(lcMainWindow).noquote() << "Automatic teacher login failed:" << error_text(e);
        if (failure) *failure = error_text(e);
        clear_saved_login_credentials();
        return false;
    }
    set_teacher(std::make_shared<TeacherSession>(std::move(*session)));
    qCInfo(lcMainWindow).noquote() << "Teacher signed in automatically:" << session_->summary();
    return true;
}

void TeacherSignInFlow::show_teacher_login_dialog(bool show_success) {
    show_teacher_login_dialog(show_success, QString());
}

void TeacherSignInFlow::show_teacher_login_dialog(bool show_success, const QString& notice) {
    ReportScreen& w = screen_;
    try {
        std::optional<TeacherSession> session = run_login_dialog(w.dialog_parent(), notice);
        if (!session) return;
        set_teacher(std::make_shared<TeacherSession>(std::move(*session)));
        qCInfo(lcMainWindow).noquote() << "Teacher signed in:" << session_->summary();
        if (show_success)
            message_box::information(w.dialog_parent(), texts::get(texts::TITLE, "success"),
                                     texts::fill(texts::BODY, "teacher_login_success",
                                                 {{"summary", session_->summary()}}));
    } catch (const std::exception& e) {
        show_login_failure(w.dialog_parent(), e);
    }
}

bool TeacherSignInFlow::ensure_teacher_logged_in() {
    ReportScreen& w = screen_;
    if (session_) return true;
    const auto answer =
        message_box::question(w.dialog_parent(), texts::get(texts::DIALOGS_AUTH, "required_title"),
                              texts::get(texts::DIALOGS_AUTH, "required_body"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok) return false;
    show_teacher_login_dialog(true);
    return session_ != nullptr;
}

void TeacherSignInFlow::sign_out_teacher_account() {
    ReportScreen& w = screen_;
    try {
        sign_out_teacher(true);
        set_teacher(nullptr);
        qCInfo(lcMainWindow).noquote() << "Teacher signed out.";
        std::optional<TeacherSession> session = run_login_dialog(w.dialog_parent());
        if (!session) {
            qCInfo(lcMainWindow).noquote() << "No teacher signed in after sign-out; quitting.";
            w.quit_application();
            return;
        }
        set_teacher(std::make_shared<TeacherSession>(std::move(*session)));
        qCInfo(lcMainWindow).noquote() << "Teacher signed in:" << session_->summary();
    } catch (const std::exception& e) {
        show_login_failure(w.dialog_parent(), e);
        w.quit_application();
    }
}

void TeacherSignInFlow::set_teacher(std::shared_ptr<TeacherSession> session) {
    ReportScreen& w = screen_;
    // A real run reads the lists from the school database unless another source was plugged in.
    if (session && !w.roster().source())
        w.roster().set_source(std::make_shared<ScopedListsRosterSource>());
    // What the source kept belongs to the teacher signed in so far.
    if (w.roster().source()) w.roster().source()->forget_reads();
    // The report service's connection opens while the lists are read.
    if (session)
        if (const auto service = workspace::configured_report_api_base_url();
            service && http::is_https_or_loopback_url(*service))
            http::default_transport().warm_up(service->toStdString());
    session_ = std::move(session);
    update_teacher_status_ui();
}

void TeacherSignInFlow::update_teacher_status_ui() {
    ReportScreen& w = screen_;
    const TeacherSession* session = session_.get();
    ReportWorkspace* workspace = w.report_workspace();
    if (!session) w.set_panels_visible(false);

    // 1. What is on screen is kept, then the transitional report of the next steps is not
    //    saved as the teacher's changes.
    if (workspace) {
        apply_step("saving", [&] {
            workspace->save_local();
            workspace->queue_backup();
        });
        apply_step("loading", [&] { workspace->set_loading(true); });
    }
    // 2. The roster belongs to the teacher.
    w.roster().invalidate_cache();
    // 3. The operator of the report.
    apply_step("operator", [&] {
        uid_ = session ? session->uid : QString();
        role_ = session ? session->role : QString();
        w.model().set_operator_context(uid_, role_);
    });
    // 4. Toolbar.
    w.show_teacher_status(session);
    // 5. Editor: the teacher's classes and names, the roster, then the first permitted child.
    if (w.editor()) {
        apply_step("selectors", [&] { w.editor()->refresh_role_based_options(); });
        // A class of the last teacher that this one may not use gives way (not an edit).
        apply_step("class", [&] { w.editor()->keep_class_within_scope(); });
        // The roster of the class now chosen, also when no class is left to choose.
        apply_step("children", [&] { w.editor()->refresh_children_list(); });
        apply_step("first child", [&] { w.roster().init_first_allowed_child_from_editor(); });
    }
    // 6. Wizard.
    if (w.wizard()) {
        apply_step("wizard", [&] {
            w.wizard()->_update_child_nav_buttons();
            w.reset_wizard_to_first_step();
        });
    }
    // 7. Read-only history state and what is enabled.
    apply_step("read-only state", [&] { w.update_action_state(); });
    // 8. The workspace loads the class's report for today, or disables it.
    if (workspace) {
        apply_step("workspace", [&] {
            if (session_)
                workspace->signed_in(session_);
            else
                workspace->signed_out();
        });
    }
    if (session) w.set_panels_visible(true);
}

}  // namespace wh
