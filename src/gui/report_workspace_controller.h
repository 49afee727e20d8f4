#pragma once
// The main window's report workspace: the status bar at the top of the window, the publish
// button's text and the enabled controls, wired to the workspace's state machine
// (ReportWorkspaceCore, no widgets), which decides what is saved, offered and published. The
// entry points below only delegate.
#include <QObject>
#include <memory>
#include <optional>

#include "gui/main_window/report_workspace.h"
#include "gui/workspace/workspace_status_bar.h"
#include "gui/workspace/workspace_window_host.h"
#include "workspace/report_workspace_core.h"

namespace wh {

class ReportWorkspaceController : public QObject, public ReportWorkspace, private WorkspaceView {
    Q_OBJECT
  public:
    using ProgressCallback = ReportWorkspaceCore::ProgressCallback;

    explicit ReportWorkspaceController(WorkspaceWindowHost& host, WorkspaceOptions options = {},
                                       QObject* parent = nullptr);
    ~ReportWorkspaceController() override;

    // ReportWorkspace
    void save_local() override { core_->save_local(); }
    void queue_backup() override { core_->queue_backup(); }
    bool loading() const override { return core_->loading(); }
    void set_loading(bool loading) override { core_->set_loading(loading); }
    bool publishing() const override { return core_->publishing(); }
    void signed_in(const std::shared_ptr<TeacherSession>& session) override {
        core_->signed_in(session);
    }
    void signed_out() override { core_->signed_out(); }

    // Publishes the report on screen; blocks while a nested event loop keeps the window alive.
    UploadResult publish(const ProgressCallback& progress_callback = {}) {
        return core_->publish(progress_callback);
    }
    // Last save and backup request; then no more ticks, and no new jobs.
    void close() { core_->close(); }
    void tick() { core_->tick(); }

    // The status bar's buttons.
    void restore_recovery() { core_->restore_recovery(); }
    void discard_recovery() { core_->discard_recovery(); }
    void reload() { core_->reload(); }
    void show_notes_dialog();

    // The notes dialog's text: a heading line per note, then the note; blank line between.
    static QString notes_text(const Json& voice_notes, const Json& children) {
        return voice_notes_text(voice_notes, children);
    }

    WorkspaceStatusBar* status_bar() const { return bar_; }
    ReportWorkspaceCore& core() { return *core_; }
    std::optional<workspace::Scope> scope() const { return core_->scope(); }
    const std::optional<Json>& base() const { return core_->base(); }
    bool published_exists() const { return core_->published_exists(); }
    bool recovery_offered() const { return core_->recovery_offered(); }
    bool backup_in_flight() const { return core_->backup_in_flight(); }
    bool change_waiting() const { return core_->change_waiting(); }
    bool closed() const { return core_->closed(); }
    const Json& voice_notes() const { return core_->voice_notes(); }
    const std::map<QString, QString>& media_ids() const { return core_->media_ids(); }
    const workspace::RecoveryStore& recovery_store() const { return core_->recovery_store(); }
    QString uid() const { return core_->uid(); }
    WorkspaceWorker& worker() { return core_->worker(); }

  private:
    // WorkspaceView
    void show_status(const QString& text, bool actionable) override;
    void set_offer_visible(bool visible) override;
    void set_notes_visible(bool visible) override;
    void show_publish_state(const QString& button_text, const QString& updated_text) override;
    void set_controls_enabled(bool enabled) override;
    void set_account_controls_enabled(bool enabled) override;
    bool ask(const QString& title, const QString& text) override;
    int choose(const QString& title, const QString& text, const QStringList& options) override;

    WorkspaceWindowHost& host_;
    WorkspaceStatusBar* bar_;
    std::unique_ptr<ReportWorkspaceCore> core_;
};

}  // namespace wh
