#pragma once
// The report workspace's state machine, without widgets: keeps the report on screen in step
// with the school's report service, published first. It loads the published report of the
// class and date, offers (or restores) the teacher's unpublished work from the local recovery
// store or the private draft, saves every change locally within a tick and backs it up as the
// private draft a while after the last change, and publishes with new children and media. All
// state lives on the GUI thread; network work runs on one worker. It reaches the window only
// through WorkspaceHost (model side) and WorkspaceView (what the teacher sees).
#include <QDate>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/json_util.h"
#include "workspace/recovery_store.h"
#include "workspace/report_api.h"
#include "workspace/report_mapping.h"
#include "workspace/upload_result.h"
#include "workspace/workspace_host.h"
#include "workspace/workspace_worker.h"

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

// The notes dialog's text: a heading line per note, then the note; blank line between.
QString voice_notes_text(const Json& voice_notes, const Json& children);

class ReportWorkspaceCore {
  public:
    using ProgressCallback = std::function<void(int index, int total, const QString& text)>;

    ReportWorkspaceCore(WorkspaceHost& host, WorkspaceView& view, WorkspaceOptions options = {});
    ~ReportWorkspaceCore();
    ReportWorkspaceCore(const ReportWorkspaceCore&) = delete;
    ReportWorkspaceCore& operator=(const ReportWorkspaceCore&) = delete;

    void save_local();
    void queue_backup();
    bool loading() const { return loading_; }
    void set_loading(bool loading) { loading_ = loading; }
    bool publishing() const { return publishing_; }
    void signed_in(const std::shared_ptr<TeacherSession>& session);
    void signed_out();

    // Publishes the report on screen; blocks while a nested event loop keeps the window alive.
    UploadResult publish(const ProgressCallback& progress_callback = {});
    // Last save and backup request; then no more ticks, and no new jobs.
    void close();
    // After close(), waits a few seconds at most for the queued work (the last backup); false
    // when some had to be left. The destructor does it too.
    bool finish_queued_work();
    void tick();

    // The status row's buttons.
    void restore_recovery();
    void discard_recovery();
    void reload();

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
    // Finishes (or undoes) a restore that was cut short while it kept edits aside.
    void settle_next_offer(const workspace::Scope& scope);
    std::optional<Json> migrate_legacy(const workspace::Scope& scope, const Json& published);
    void apply(const Json& snapshot);
    void show_recovery();
    // With two pieces of work offered: asks which to restore and makes it the recovery; false
    // when the teacher chose neither.
    bool choose_offer();
    // Restores the recovery; a second piece of work stays offered.
    void restore_chosen();
    // `backup_pending`: the record waits for its private backup (also when a change waits).
    std::optional<Json> checkpoint(bool dirty, const std::optional<Json>& snapshot = std::nullopt,
                                   bool backup_pending = false);
    // checkpoint() that reports a failed write in the status row instead of throwing.
    bool checkpoint_or_report(bool dirty, const std::optional<Json>& snapshot = std::nullopt,
                              bool backup_pending = false);
    void show_saved_status();
    // A dirty checkpoint during a publish; a failure is logged (the publish goes on).
    void checkpoint_quietly(const Json& snapshot);
    // A file of the store read through `read`; one that cannot be read is moved aside (kept
    // under a name that says so) and counts as absent, and the teacher is told once.
    std::optional<Json> read_or_set_aside(const QString& path,
                                          const std::function<std::optional<Json>()>& read);
    // The status that follows an open, with the notice of a record put aside first.
    void set_open_status(const QString& text, bool actionable = false);
    // After a publish (or one found done): the published record is the base, the record clean.
    void finish_published(const Json& published);
    // The account's private draft is this computer's own work (asked before the publish
    // question about another device's draft).
    bool own_draft_is_current(const workspace::Scope& scope);
    void forget_recovery();
    // Removes the offered work kept beside the record once the teacher decided on it.
    void drop_offered_file();
    Json capture_snapshot();
    workspace::Scope model_scope() const;
    void set_busy(bool busy);
    void set_status(const QString& text, bool actionable = false);
    void refresh_publish_state();

    WorkspaceHost& host_;
    WorkspaceView& view_;
    WorkspaceOptions options_;
    QString data_root_;
    workspace::RecoveryStore store_;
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
    // The offer is the work kept beside the record (not the private draft).
    bool recovery_is_offered_file_ = false;
    // A second piece of unpublished work offered with the first: this computer's record and
    // this account's different private draft from another computer. The teacher chooses which
    // to restore; the other stays offered until decided.
    std::optional<Json> other_recovery_;
    bool other_is_offered_file_ = false;
    // The teacher changed the report while the offer was shown.
    bool edited_during_offer_ = false;
    // Why nothing may be written to this scope's record (it is there but cannot be read).
    std::optional<QString> store_blocked_;
    // A record of this scope could not be read and was put aside during the open.
    bool record_set_aside_ = false;
    // What is on screen while it could not be saved on this computer (a full disk): the
    // backup sends it all the same.
    std::optional<Json> unsaved_snapshot_;
    std::string unsaved_key_;
    // The private draft this computer wrote last for this scope, as the service confirmed it:
    // {revision, fingerprint}, null when none is known. A draft with both is this computer's
    // own work, never another computer's; every checkpoint carries it.
    Json own_draft_ = nullptr;
    bool is_own_draft(const Json& draft) const;
    // Notes this computer's own draft ({revision, fingerprint}) in the record of (uid, scope).
    void note_own_draft(const QString& uid, const workspace::Scope& scope, const Json& own);
    // Content keys of drafts and reports this computer sent whose reply did not arrive.
    std::vector<std::string> unconfirmed_keys_;
    // The last checkpoint's media file that could not be kept (empty when none).
    QString media_problem_;
    Json voice_notes_ = Json::object();
    bool loading_ = false;
    bool publishing_ = false;
    bool closed_ = false;
    int generation_ = 0;
    std::optional<WorkspaceOptions::Clock::time_point> changed_at_;
    bool cloud_pending_ = false;
};

}  // namespace wh
