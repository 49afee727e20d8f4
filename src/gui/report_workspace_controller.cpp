/*
 * Ties the status bar and the host window's widgets to ReportWorkspaceCore, which takes the
 * decisions. A click on a bar button goes down into the core; the core answers through the
 * WorkspaceView overrides, which set texts, visibility and enabled states or put a question to the
 * teacher. The bar has to exist before the core, and the core before the first click, so the order
 * in the constructor matters. Host widgets are fetched anew at each use and tested for null.
 */
#include "gui/report_workspace_controller.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "gui/message_box.h"
#include "gui/workspace/voice_notes_dialog.h"

namespace wh {

ReportWorkspaceController::ReportWorkspaceController(WorkspaceWindowHost& host,
                                                     WorkspaceOptions options, QObject* parent)
    : QObject(parent), host_(host), bar_(new WorkspaceStatusBar()) {
    host_.insert_status_bar(bar_);
    // WorkspaceView is a private base, so the conversion is made here, inside the class;
    // make_unique has no access to do it.
    core_ = std::make_unique<ReportWorkspaceCore>(host_, static_cast<WorkspaceView&>(*this),
                                                  std::move(options));
    connect(bar_->restore_button(), &QPushButton::clicked, this, [this] { restore_recovery(); });
    connect(bar_->discard_button(), &QPushButton::clicked, this, [this] { discard_recovery(); });
    connect(bar_->reload_button(), &QPushButton::clicked, this, [this] { reload(); });
    connect(bar_->notes_button(), &QPushButton::clicked, this, [this] { show_notes_dialog(); });
    // A quit on SIGINT/SIGTERM leaves the window in place: once it is hidden, the last backup
    // gets its few seconds before the process ends.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        // While closed() is still false, both the hiding and the wait are skipped.
        if (!core_->closed()) return;
        if (QWidget* parent = host_.dialog_parent()) parent->window()->hide();
        core_->finish_queued_work();
    });
}

ReportWorkspaceController::~ReportWorkspaceController() = default;

void ReportWorkspaceController::show_notes_dialog() {
    // The text is built once, before exec(), so an open dialog keeps showing the notes as they
    // were when it opened.
    VoiceNotesDialog dialog(voice_notes_text(core_->voice_notes(), host_.report_model().children),
                            host_.dialog_parent());
    dialog.exec();
}

void ReportWorkspaceController::show_status(const QString& text, bool actionable) {
    bar_->show_status(text, actionable);
}

void ReportWorkspaceController::set_offer_visible(bool visible) {
    bar_->set_offer_visible(visible);
}

void ReportWorkspaceController::set_notes_visible(bool visible) {
    bar_->set_notes_visible(visible);
}

void ReportWorkspaceController::show_publish_state(const QString& button_text,
                                                   const QString& updated_text) {
    if (QPushButton* button = host_.publish_button()) button->setText(button_text);
    if (QLabel* label = host_.update_label()) label->setText(updated_text);
}

// Leaves the notes button alone, so the notes can still be opened while the other controls are
// locked.
void ReportWorkspaceController::set_controls_enabled(bool enabled) {
    bar_->reload_button()->setEnabled(enabled);
    if (QPushButton* button = host_.publish_button()) button->setEnabled(enabled);
    bar_->restore_button()->setEnabled(enabled);
    bar_->discard_button()->setEnabled(enabled);
    set_account_controls_enabled(enabled);
}

void ReportWorkspaceController::set_account_controls_enabled(bool enabled) {
    for (QWidget* widget : {host_.login_button(), host_.toolbar(), host_.menu_bar()}) {
        if (widget) widget->setEnabled(enabled);
    }
}

// Only an explicit Yes gives true; any other result counts as a refusal.
bool ReportWorkspaceController::ask(const QString& title, const QString& text) {
    return message_box::question(host_.dialog_parent(), title, text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

int ReportWorkspaceController::choose(const QString& title, const QString& text,
                                      const QStringList& options) {
    const int chosen = message_box::choose(host_.dialog_parent(), message_box::Icon::Question,
                                           title, text, options, 0, -1);
    // With three options, 0 to 2 pass through and anything else becomes -1, so the caller can
    // index its list after testing for -1 alone.
    return chosen >= 0 && chosen < options.size() ? chosen : -1;
}

}  // namespace wh
