#include "workspace/report_workspace_core.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <future>
#include <set>

#include "accounts/teacher_session.h"
#include "utils/resource_path.h"
#include "utils/texts.h"
#include "workspace/report_workspace_support.h"

Q_LOGGING_CATEGORY(lcWorkspace, "workspace.report_workspace")

namespace wh {

using workspace::ReportApi;
using workspace::ReportApiError;
using workspace::Scope;

using namespace workspace_detail;

ReportWorkspaceCore::ReportWorkspaceCore(WorkspaceHost& host, WorkspaceView& view,
                                         WorkspaceOptions options)
    : _host(host),
      _view(view),
      _options(std::move(options)),
      _data_root(_options.data_root.isEmpty() ? get_version_data_dir() : _options.data_root),
      _store(_data_root),
      _worker(std::make_unique<WorkspaceWorker>(QStringLiteral("report-workspace"))) {
    _refresh_publish_state();
    _timer.setInterval(_options.tick_interval);
    QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    _timer.start();
    // A finished job's completion runs at once on the GUI thread (the timer's), not at the next
    // tick: the report shows as soon as it arrived.
    _worker->set_on_finished([this] {
        QMetaObject::invokeMethod(
            &_timer,
            [this] {
                if (_closed) return;
                try {
                    _worker->drain();
                } catch (const std::exception& error) {
                    // Nothing may escape the event loop; the teacher sees the cause.
                    qCWarning(lcWorkspace) << "Workspace tick failed:" << error.what();
                    _set_status(QString::fromUtf8(error.what()), true);
                }
            },
            Qt::QueuedConnection);
    });
}

ReportWorkspaceCore::~ReportWorkspaceCore() {
    _worker->set_on_finished(nullptr);
    _timer.stop();
    finish_queued_work();
}

bool ReportWorkspaceCore::finish_queued_work() {
    // Work queued before the close (the last backup) gets a short, bounded chance to run. What
    // does not run stays marked in the record for the next start.
    if (!_closed) return true;
    if (_worker->wait_idle(EXIT_WORK_LIMIT)) {
        // The last backup's answer goes into the record (after the close no completion does
        // more): the next start knows that draft as this computer's own.
        _worker->drain();
        return true;
    }
    qCWarning(lcWorkspace) << "Work of the report workspace dropped at exit";
    return false;
}

QString voice_notes_text(const Json& voice_notes, const Json& children) {
    static const QRegularExpression child_key(QStringLiteral("^children\\[(\\d+)\\]"));
    QStringList blocks;
    if (!voice_notes.is_object()) return {};
    for (const auto& [raw_key, value] : voice_notes.items()) {
        const QString key = from_std(raw_key);
        QString heading = key.mid(key.lastIndexOf(QLatin1Char('.')) + 1);
        heading.replace(QLatin1Char('_'), QLatin1Char(' '));
        if (!heading.isEmpty()) heading[0] = heading[0].toUpper();
        const auto match = child_key.match(key);
        if (match.hasMatch() && children.is_array()) {
            const std::size_t index = match.captured(1).toULongLong();
            if (index < children.size()) {
                const QString name = text_of(children[index], "child_name");
                heading = (name.isEmpty() ? QStringLiteral("Child") : name) +
                          QStringLiteral(" · ") + heading;
            }
        }
        blocks << heading + QLatin1Char('\n') + json_as_text(value);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// ---- small pieces ----

bool ReportWorkspaceCore::_is_own_draft(const Json& draft) const {
    // The revision the service gave this computer's last draft, with the content it sent: a
    // draft another computer wrote since has another revision.
    if (!_own_draft.is_object() || !draft.is_object()) return false;
    const Json& revision = _own_draft.value("revision", Json(nullptr));
    return !revision.is_null() &&
           json_as_text(revision) == json_as_text(draft.value("revision", Json(nullptr))) &&
           to_std(text_of(_own_draft, "fingerprint")) == workspace::report_fingerprint(draft);
}

void ReportWorkspaceCore::_note_own_draft(const QString& uid, const Scope& scope, const Json& own) {
    try {
        if (std::optional<Json> stored = _store.read(uid, scope)) {
            (*stored)["own_draft"] = own;
            _store.write(uid, scope, *stored);
        }
    } catch (const std::exception& error) {
        // Only the offer at the next start is less sure: the record's content still decides.
        qCWarning(lcWorkspace) << "Own draft not noted:" << error.what();
    }
}

Scope ReportWorkspaceCore::_model_scope() const {
    return workspace::scope_of(Json{{"common", _host.report_model().common}});
}

void ReportWorkspaceCore::_set_status(const QString& text, bool actionable) {
    _view.show_status(text, actionable);
}

void ReportWorkspaceCore::_refresh_publish_state() {
    using texts::LABELS;
    const QString button = texts::get(
        LABELS, _published_exists ? "toolbar_republish_report" : "toolbar_publish_report");
    QString updated;
    if (_loading) {
        updated = QStringLiteral("Loading…");
    } else if (_published_exists) {
        const QDateTime when = parse_time(json_as_text(_published_at));
        updated = when.isValid() && !_published_at.is_null()
                      ? QStringLiteral("Last updated ") +
                            when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                      : QStringLiteral("Published · update time unavailable");
    } else if (_api) {
        updated = QStringLiteral("Not published yet");
    }
    _view.show_publish_state(button, updated);
}

void ReportWorkspaceCore::_set_busy(bool busy) {
    _refresh_publish_state();
    const bool enabled = !busy;
    _host.set_editor_enabled(enabled);
    _host.set_wizard_enabled(enabled);
    _view.set_controls_enabled(enabled);
}

Json ReportWorkspaceCore::_capture_snapshot() {
    Json snapshot = _host.report_model().create_snapshot();
    Json notes = _voice_notes.is_object() ? _voice_notes : Json::object();
    const QString transcript = _host.editable_transcript().trimmed();
    if (!transcript.isEmpty()) {
        QString target = _host.current_step_target();
        target = target.isEmpty() ? QStringLiteral("Voice note")
                                  : target.replace(QStringLiteral("{current_child_index}"),
                                                   QString::number(_host.current_child_index()));
        notes[to_std(target)] = to_std(transcript);
    }
    snapshot["voice_notes"] = notes;
    return snapshot;
}

// ---- local saves and backups ----

std::optional<Json> ReportWorkspaceCore::_checkpoint(bool dirty,
                                                     const std::optional<Json>& snapshot,
                                                     bool backup_pending) {
    const std::optional<Json>& source = snapshot ? snapshot : _last_snapshot;
    if (!source || !_base || !_scope) return std::nullopt;
    // A record that is there but could not be read is never written over.
    if (_store_blocked) throw std::runtime_error(to_std(*_store_blocked));
    _media_problem.clear();
    Json stored = *source;
    // Local media files the service does not have yet are kept in the store, so the record
    // survives the teacher moving or deleting them.
    if (stored.contains("common") && stored["common"].contains("classroom_moments") &&
        stored["common"]["classroom_moments"].is_array()) {
        for (Json& entry : stored["common"]["classroom_moments"]) {
            if (!entry.is_string()) continue;
            const QString path = from_std(entry.get<std::string>());
            if (workspace::is_media_reference(path) || _media_ids.count(path)) continue;
            try {
                entry = to_std(_store.keep_media(path));
            } catch (const std::exception& error) {
                // The text is saved all the same; the entry keeps the teacher's path.
                qCWarning(lcWorkspace) << "Media file not kept:" << error.what();
                _media_problem = QString::fromUtf8(error.what());
            }
        }
    }
    Json record = {{"snapshot", stored},
                   {"base", *_base},
                   {"media_ids", to_json(_media_ids)},
                   {"dirty", dirty},
                   {"saved_at", to_std(workspace::utc_now())},
                   {"published_exists", _published_exists},
                   {"published_at", _published_at},
                   // A change whose private backup has not been made yet: the next start
                   // makes it when this run could not.
                   {"backup_pending", dirty && (backup_pending || _changed_at.has_value())}};
    if (_own_draft.is_object()) record["own_draft"] = _own_draft;
    return _store.write(_uid, *_scope, record);
}

bool ReportWorkspaceCore::_checkpoint_or_report(bool dirty, const std::optional<Json>& snapshot,
                                                bool backup_pending) {
    try {
        _checkpoint(dirty, snapshot, backup_pending);
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Recovery record not written:" << error.what();
        _set_status(QStringLiteral("Automatic save failed: %1. Keep this window open.")
                        .arg(QString::fromUtf8(error.what())),
                    true);
        return false;
    }
}

void ReportWorkspaceCore::_show_saved_status() {
    if (_media_problem.isEmpty()) {
        _set_status(QStringLiteral("Unpublished changes · saved on this computer"));
    } else {
        _set_status(QStringLiteral("Unpublished changes · saved on this computer, but a photo or "
                                   "video could not be kept with them: %1")
                        .arg(_media_problem),
                    true);
    }
}

void ReportWorkspaceCore::save_local() {
    if (_loading || _publishing || !_base || !_last_snapshot || _closed ||
        _host.read_only_history())
        return;
    const auto save_failed = [this](const char* what, const std::exception& error) {
        qCWarning(lcWorkspace) << what << error.what();
        _set_status(QStringLiteral("Automatic save failed: %1. Keep this window open.")
                        .arg(QString::fromUtf8(error.what())),
                    true);
    };
    Json snapshot;
    try {
        snapshot = _capture_snapshot();
    } catch (const std::exception& error) {
        // A model that cannot be captured (an illegal care value) cannot be saved either.
        save_failed("Report not captured:", error);
        return;
    }
    if (!_scope || workspace::scope_of(snapshot) != *_scope) return;  // the tick opens it
    std::string key = workspace::snapshot_key(snapshot);
    if (key == _last_snapshot_key) {
        // Back to what the record holds while a change could not be saved: that is what the
        // private backup takes now.
        if (_unsaved_snapshot) {
            _unsaved_snapshot.reset();
            _unsaved_key.clear();
            _changed_at = _options.now();
        }
        return;
    }
    try {
        _checkpoint(true, snapshot, /*backup_pending=*/true);
    } catch (const std::exception& error) {
        save_failed("Recovery record not written:", error);
        // Not on this computer's disk: the private backup takes what is on screen, once per
        // change (the record is tried again at every tick).
        if (key != _unsaved_key) {
            _voice_notes = snapshot["voice_notes"];
            _unsaved_snapshot = std::move(snapshot);
            _unsaved_key = std::move(key);
            _changed_at = _options.now();
            if (_recovery) _edited_during_offer = true;
        }
        return;
    }
    _unsaved_snapshot.reset();
    _unsaved_key.clear();
    _voice_notes = snapshot["voice_notes"];
    _last_snapshot = std::move(snapshot);
    _last_snapshot_key = std::move(key);
    _changed_at = _options.now();
    if (_recovery) _edited_during_offer = true;
    _show_saved_status();
}

void ReportWorkspaceCore::queue_backup() {
    if (!_changed_at || !_base || _cloud_pending || !_scope || !_api) return;
    // While unpublished work is offered the private draft stays as it is (it may be what is
    // offered); the change waits for the teacher's decision.
    if (_recovery) return;
    // What is on screen: the record on disk when it could be written, else what could not.
    const std::optional<Json>& source = _unsaved_snapshot ? _unsaved_snapshot : _last_snapshot;
    if (!source) return;
    Json draft;
    try {
        draft = workspace::to_report(*source, *_base, _media_ids);
    } catch (const workspace::InvalidValueError& error) {
        // A new child has no id before publishing: the change stays waiting.
        _set_status(error.message(), true);
        return;
    }
    _changed_at.reset();
    _cloud_pending = true;
    const int generation = _generation;
    const Scope scope = *_scope;
    std::shared_ptr<ReportApi> api = _api;
    const std::vector<std::string> unconfirmed = _unconfirmed_keys;
    const std::string sent_key = workspace::content_key(draft);
    const std::string sent_fingerprint = workspace::report_fingerprint(draft);
    const QString uid = _uid;
    _worker->submit(
        [api, draft, scope, unconfirmed]() -> Json {
            try {
                return api->save(draft);
            } catch (const ReportApiError& conflict) {
                if (conflict.status() != 409) throw;
                // A conflict may be this computer's own earlier backup whose reply was lost:
                // the service's draft tells.
                Json answer;
                try {
                    answer = api->private_draft(scope);
                } catch (const std::exception&) {
                    throw conflict;
                }
                const Json current = answer.value("draft", Json(nullptr));
                if (!current.is_object()) throw conflict;
                const std::string current_key = workspace::content_key(current);
                if (current_key == workspace::content_key(draft))
                    return Json{{"revision", current.value("revision", Json(nullptr))}};
                if (std::find(unconfirmed.begin(), unconfirmed.end(), current_key) ==
                    unconfirmed.end())
                    throw conflict;
                Json again = draft;
                again["revision"] = current.value("revision", Json(nullptr));
                return api->save(again);
            }
        },
        [this, generation, scope, sent_key, sent_fingerprint, uid](const Json& result,
                                                                   std::exception_ptr error) {
            _cloud_pending = false;
            const Json own = {
                {"revision", error ? Json(nullptr) : result.value("revision", Json())},
                {"fingerprint", sent_fingerprint}};
            if (generation != _generation || _closed) {
                // Another report is open by now, or the window closed: the record of this one
                // still learns which draft this computer wrote.
                if (!error) _note_own_draft(uid, scope, own);
                return;
            }
            if (error && transfer_failure(error)) _unconfirmed_keys.push_back(sent_key);
            if (!error) _unconfirmed_keys.clear();
            if (error) {
                qCWarning(lcWorkspace) << "Backup failed:" << error_text(error);
                if (error_status(error) == 409) {
                    _set_status(QStringLiteral("Saved on this computer · cloud draft changed "
                                               "elsewhere"),
                                true);
                } else {
                    _set_status(QStringLiteral("Saved on this computer · cloud backup unavailable"),
                                true);
                    _changed_at = _options.now();
                }
                return;
            }
            const Json revision = result.value("revision", Json(nullptr));
            if (_base) (*_base)["revision"] = revision;
            _own_draft = own;
            try {
                if (std::optional<Json> stored = _store.read(_uid, scope)) {
                    (*stored)["base"]["revision"] = revision;
                    (*stored)["own_draft"] = own;
                    // Backed up, unless a newer change waits for its own backup.
                    if (!_changed_at) (*stored)["backup_pending"] = false;
                    _store.write(_uid, scope, *stored);
                }
            } catch (const std::exception& e) {
                qCWarning(lcWorkspace) << "Revision not stored:" << e.what();
            }
            // A local save that keeps failing keeps its warning.
            if (!_changed_at && !_unsaved_snapshot)
                _set_status(QStringLiteral("Unpublished changes · privately backed up"));
        });
}

void ReportWorkspaceCore::tick() {
    if (_closed) return;
    try {
        _worker->drain();
        if (_host.read_only_history() || !_api || _loading || _publishing || !_base) return;
        const Scope current = _model_scope();
        if (_scope && current != *_scope && current.complete()) {
            queue_backup();
            _open(current);
            return;
        }
        save_local();
        if (_changed_at && _options.now() - *_changed_at >= _options.backup_delay) queue_backup();
    } catch (const std::exception& error) {
        // Nothing may escape the event loop; the teacher sees the cause.
        qCWarning(lcWorkspace) << "Workspace tick failed:" << error.what();
        _set_status(QString::fromUtf8(error.what()), true);
    }
}

// ---- sign-in ----

void ReportWorkspaceCore::signed_in(const std::shared_ptr<TeacherSession>& session) {
    if (_closed || !session) return;
    save_local();
    queue_backup();
    _uid = session->uid;
    _api = std::make_shared<ReportApi>(session, _data_root, _options.api_base_url);
    if (_options.api_timeout) _api->timeout = *_options.api_timeout;
    const ReportModel& model = _host.report_model();
    _open(Scope{json_text(model.common, "school_id"), json_text(model.common, "class_id"),
                _options.today().toString(QStringLiteral("yyyy-MM-dd"))});
}

void ReportWorkspaceCore::signed_out() {
    save_local();
    queue_backup();
    ++_generation;
    _api.reset();
    _uid.clear();
    _base.reset();
    _published_exists = false;
    _published_at = nullptr;
    _forget_recovery();
    _store_blocked.reset();
    _last_snapshot.reset();
    _last_snapshot_key.clear();
    _unsaved_snapshot.reset();
    _unsaved_key.clear();
    _unconfirmed_keys.clear();
    _own_draft = nullptr;
    _changed_at.reset();
    _loading = false;
    _view.set_offer_visible(false);
    _view.set_notes_visible(false);
    _set_busy(true);
    _view.set_account_controls_enabled(true);
    _set_status(QStringLiteral("Sign in to load today's report."));
}

// ---- showing ----

void ReportWorkspaceCore::_apply(const Json& snapshot) {
    const bool was_loading = _loading;
    _loading = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore_loading{_loading, was_loading};

    ReportModel& model = _host.report_model();
    model.restore_snapshot(snapshot);
    const auto session = _host.session();
    model.set_operator_context(_uid, session ? session->role : QString());
    _host.clear_read_only_history();
    const int index = model.get_child_count() > 0 ? 0 : -1;
    _host.set_current_child_index(index);
    _host.reload_editor();
    _host.set_wizard_child_index(index);
    _host.reset_wizard_to_first_step();
    _host.apply_read_only_state();
    _host.clear_transcript();
    const Json notes = snapshot.value("voice_notes", Json::object());
    _voice_notes = notes.is_object() ? notes : Json::object();
    _view.set_notes_visible(!_voice_notes.empty());
    _last_snapshot = _capture_snapshot();
    _last_snapshot_key = workspace::snapshot_key(*_last_snapshot);
}

void ReportWorkspaceCore::close() {
    if (_closed) return;
    save_local();
    queue_backup();
    _closed = true;
    ++_generation;
    _timer.stop();
    _worker->shutdown();
}

}  // namespace wh
