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
    bool loading() const { return _loading; }
    void set_loading(bool loading) { _loading = loading; }
    bool publishing() const { return _publishing; }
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

    std::optional<workspace::Scope> scope() const { return _scope; }
    const std::optional<Json>& base() const { return _base; }
    bool published_exists() const { return _published_exists; }
    bool recovery_offered() const { return _recovery.has_value(); }
    bool backup_in_flight() const { return _cloud_pending; }
    bool change_waiting() const { return _changed_at.has_value(); }
    bool closed() const { return _closed; }
    const Json& voice_notes() const { return _voice_notes; }
    const std::map<QString, QString>& media_ids() const { return _media_ids; }
    const workspace::RecoveryStore& recovery_store() const { return _store; }
    QString uid() const { return _uid; }
    WorkspaceWorker& worker() { return *_worker; }

  private:
    void _open(const workspace::Scope& scope);
    void _on_open_failed(const workspace::Scope& requested, const QString& error);
    void _on_opened(const Json& result);
    // Finishes (or undoes) a restore that was cut short while it kept edits aside.
    void _settle_next_offer(const workspace::Scope& scope);
    std::optional<Json> _migrate_legacy(const workspace::Scope& scope, const Json& published);
    void _apply(const Json& snapshot);
    void _show_recovery();
    // With two pieces of work offered: asks which to restore and makes it the recovery; false
    // when the teacher chose neither.
    bool _choose_offer();
    // Restores the recovery; a second piece of work stays offered.
    void _restore_chosen();
    // `backup_pending`: the record waits for its private backup (also when a change waits).
    std::optional<Json> _checkpoint(bool dirty, const std::optional<Json>& snapshot = std::nullopt,
                                    bool backup_pending = false);
    // _checkpoint() that reports a failed write in the status row instead of throwing.
    bool _checkpoint_or_report(bool dirty, const std::optional<Json>& snapshot = std::nullopt,
                               bool backup_pending = false);
    void _show_saved_status();
    // A dirty checkpoint during a publish; a failure is logged (the publish goes on).
    void _checkpoint_quietly(const Json& snapshot);
    // A file of the store read through `read`; one that cannot be read is moved aside (kept
    // under a name that says so) and counts as absent, and the teacher is told once.
    std::optional<Json> _read_or_set_aside(const QString& path,
                                           const std::function<std::optional<Json>()>& read);
    // The status that follows an open, with the notice of a record put aside first.
    void _set_open_status(const QString& text, bool actionable = false);
    // After a publish (or one found done): the published record is the base, the record clean.
    void _finish_published(const Json& published);
    // The account's private draft is this computer's own work (asked before the publish
    // question about another device's draft).
    bool _own_draft_is_current(const workspace::Scope& scope);
    void _forget_recovery();
    // Removes the offered work kept beside the record once the teacher decided on it.
    void _drop_offered_file();
    Json _capture_snapshot();
    workspace::Scope _model_scope() const;
    void _set_busy(bool busy);
    void _set_status(const QString& text, bool actionable = false);
    void _refresh_publish_state();

    WorkspaceHost& _host;
    WorkspaceView& _view;
    WorkspaceOptions _options;
    QString _data_root;
    workspace::RecoveryStore _store;
    QTimer _timer;
    std::unique_ptr<WorkspaceWorker> _worker;

    std::shared_ptr<workspace::ReportApi> _api;
    QString _uid;
    std::optional<workspace::Scope> _scope;
    std::optional<Json> _base;
    bool _published_exists = false;
    Json _published_at = nullptr;
    std::optional<Json> _last_snapshot;
    std::string _last_snapshot_key;
    std::map<QString, QString> _media_ids;
    std::optional<Json> _recovery;
    // The offer is the work kept beside the record (not the private draft).
    bool _recovery_is_offered_file = false;
    // A second piece of unpublished work offered with the first: this computer's record and
    // this account's different private draft from another computer. The teacher chooses which
    // to restore; the other stays offered until decided.
    std::optional<Json> _other_recovery;
    bool _other_is_offered_file = false;
    // The teacher changed the report while the offer was shown.
    bool _edited_during_offer = false;
    // Why nothing may be written to this scope's record (it is there but cannot be read).
    std::optional<QString> _store_blocked;
    // A record of this scope could not be read and was put aside during the open.
    bool _record_set_aside = false;
    // What is on screen while it could not be saved on this computer (a full disk): the
    // backup sends it all the same.
    std::optional<Json> _unsaved_snapshot;
    std::string _unsaved_key;
    // The private draft this computer wrote last for this scope, as the service confirmed it:
    // {revision, fingerprint}, null when none is known. A draft with both is this computer's
    // own work, never another computer's; every checkpoint carries it.
    Json _own_draft = nullptr;
    bool _is_own_draft(const Json& draft) const;
    // Notes this computer's own draft ({revision, fingerprint}) in the record of (uid, scope).
    void _note_own_draft(const QString& uid, const workspace::Scope& scope, const Json& own);
    // Content keys of drafts and reports this computer sent whose reply did not arrive.
    std::vector<std::string> _unconfirmed_keys;
    // The last checkpoint's media file that could not be kept (empty when none).
    QString _media_problem;
    Json _voice_notes = Json::object();
    bool _loading = false;
    bool _publishing = false;
    bool _closed = false;
    int _generation = 0;
    std::optional<WorkspaceOptions::Clock::time_point> _changed_at;
    bool _cloud_pending = false;
};

}  // namespace wh
