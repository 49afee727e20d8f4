#pragma once
// Keeps the report on screen in step with the school's report service, published first: loads
// the published report of the class and date, offers (or restores) the teacher's unpublished
// work from the local recovery store or the private draft, saves every change locally within a
// tick and backs it up as the private draft a while after the last change, and publishes with
// new children and media. All state lives on the GUI thread; network work runs on one worker.
#include <QDate>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "gui/main_window/report_workspace.h"
#include "gui/workspace/upload_result.h"
#include "gui/workspace/workspace_host.h"
#include "gui/workspace/workspace_status_bar.h"
#include "gui/workspace/workspace_worker.h"
#include "utils/json_util.h"
#include "workspace/recovery_store.h"
#include "workspace/report_api.h"
#include "workspace/report_mapping.h"

namespace wh {

struct WorkspaceOptions {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds tick_interval{400};
    // A backup follows this long after the last local change.
    std::chrono::milliseconds backup_delay{8000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    // The data folder (`data` in the user data folder when empty).
    QString data_root;
    // The service address (the configured one when absent) and the client's time-out.
    std::optional<QString> api_base_url;
    std::optional<std::chrono::milliseconds> api_timeout;
};

class ReportWorkspaceController : public QObject, public ReportWorkspace {
    Q_OBJECT
  public:
    using ProgressCallback = std::function<void(int index, int total, const QString& text)>;

    explicit ReportWorkspaceController(WorkspaceHost& host, WorkspaceOptions options = {},
                                       QObject* parent = nullptr);
    ~ReportWorkspaceController() override;

    // ReportWorkspace
    void save_local() override;
    void queue_backup() override;
    bool loading() const override { return loading_; }
    void set_loading(bool loading) override { loading_ = loading; }
    bool publishing() const override { return publishing_; }
    void signed_in(const std::shared_ptr<TeacherSession>& session) override;
    void signed_out() override;

    // Publishes the report on screen; blocks while a nested event loop keeps the window alive.
    UploadResult publish(const ProgressCallback& progress_callback = {});
    // Last save and backup request; then no more ticks, and no new jobs.
    void close();
    void tick();

    // The status bar's buttons.
    void restore_recovery();
    void discard_recovery();
    void reload();
    void show_notes_dialog();

    // The notes dialog's text: a heading line per note, then the note; blank line between.
    static QString notes_text(const Json& voice_notes, const Json& children);

    WorkspaceStatusBar* status_bar() const { return bar_; }
    std::optional<workspace::Scope> scope() const { return scope_; }
    const std::optional<Json>& base() const { return base_; }
    bool published_exists() const { return published_exists_; }
    bool recovery_offered() const { return recovery_.has_value(); }
    bool backup_in_flight() const { return cloud_pending_; }
    bool change_waiting() const { return changed_at_.has_value(); }
    bool closed() const { return closed_; }
    const Json& voice_notes() const { return voice_notes_; }
    const std::map<QString, QString>& media_ids() const { return media_ids_; }
    const workspace::RecoveryStore& recovery_store() const { return store_; }
    QString uid() const { return uid_; }
    WorkspaceWorker& worker() { return *worker_; }

  private:
    void open(const workspace::Scope& scope);
    void on_open_failed(const workspace::Scope& requested, const QString& error);
    void on_opened(const Json& result);
    std::optional<Json> migrate_legacy(const workspace::Scope& scope, const Json& published);
    void apply(const Json& snapshot);
    void show_recovery();
    std::optional<Json> checkpoint(bool dirty, const std::optional<Json>& snapshot = std::nullopt);
    // checkpoint() that reports a failed write in the status bar instead of throwing.
    void checkpoint_or_report(bool dirty, const std::optional<Json>& snapshot = std::nullopt);
    Json capture_snapshot();
    workspace::Scope model_scope() const;
    void set_busy(bool busy);
    void set_status(const QString& text, bool actionable = false);
    void refresh_publish_state();
    void set_offer_visible(bool visible);

    WorkspaceHost& host_;
    WorkspaceOptions options_;
    QString data_root_;
    workspace::RecoveryStore store_;
    WorkspaceStatusBar* bar_;
    QTimer timer_;
    std::unique_ptr<WorkspaceWorker> worker_;

    std::shared_ptr<workspace::ReportApi> api_;
    QString uid_;
    std::optional<workspace::Scope> scope_;
    std::optional<Json> base_;
    bool published_exists_ = false;
    Json published_at_ = nullptr;
    std::optional<Json> last_snapshot_;
    std::string last_snapshot_key_;
    std::map<QString, QString> media_ids_;
    std::optional<Json> recovery_;
    Json voice_notes_ = Json::object();
    bool loading_ = false;
    bool publishing_ = false;
    bool closed_ = false;
    int generation_ = 0;
    std::optional<WorkspaceOptions::Clock::time_point> changed_at_;
    bool cloud_pending_ = false;
};

}  // namespace wh
