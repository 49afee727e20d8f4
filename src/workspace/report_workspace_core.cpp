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

namespace {

// Whether the private draft is work this record already holds.
bool record_holds_draft(const Json& record, const Json& draft, const std::string& draft_key,
                        const QString& downloads) {
    try {
        const auto media_ids = to_map(record.value("media_ids", Json::object()));
        Json report = workspace::to_report(record.value("snapshot", Json::object()),
                                           record.value("base", Json::object()), media_ids);
        if (workspace::content_key(report) == draft_key) return true;
        // This computer's own backup made before some of the record's photos went up (a quit
        // while publishing): the same work without the ids of those uploads. Downloaded media
        // and media references are never such uploads.
        std::set<std::string> uploaded;
        for (const auto& [path, id] : media_ids) {
            if (!workspace::is_media_reference(path) &&
                !QDir::cleanPath(path).startsWith(downloads))
                uploaded.insert(to_std(id));
        }
        if (uploaded.empty()) return false;
        std::set<std::string> in_draft;
        for (const Json& id : draft.value("classroomMomentsMediaIds", Json::array()))
            if (id.is_string()) in_draft.insert(id.get<std::string>());
        Json kept = Json::array();
        for (const Json& id : report.value("classroomMomentsMediaIds", Json::array())) {
            if (id.is_string() && uploaded.count(id.get<std::string>()) &&
                !in_draft.count(id.get<std::string>()))
                continue;
            kept.push_back(id);
        }
        report["classroomMomentsMediaIds"] = kept;
        return workspace::content_key(report) == draft_key;
    } catch (const std::exception&) {
        return false;  // a record that cannot be mapped holds no draft
    }
}

}  // namespace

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

// ---- opening a scope ----

void ReportWorkspaceCore::_open(const Scope& requested) {
    if (!_api || _closed) return;
    ++_generation;
    _loading = true;
    _published_exists = false;
    _published_at = nullptr;
    _view.set_notes_visible(false);
    _changed_at.reset();
    _forget_recovery();
    _own_draft = nullptr;
    _store_blocked.reset();
    _record_set_aside = false;
    _unsaved_snapshot.reset();
    _unsaved_key.clear();
    _unconfirmed_keys.clear();
    _view.set_offer_visible(false);
    _set_busy(true);
    _set_status(QStringLiteral("Loading latest published report…"));
    const int generation = _generation;
    std::shared_ptr<ReportApi> api = _api;
    auto work = [api, requested]() -> Json {
        Scope target = requested;
        if (target.school_id.isEmpty() || target.class_id.isEmpty()) {
            const Json boot = api->bootstrap();
            const Json selection = boot.value("lastSelection", Json(nullptr));
            const Json classes = boot.value("classes", Json::array());
            std::optional<Json> chosen;
            if (classes.is_array()) {
                for (const Json& entry : classes) {
                    if (selection.is_object() &&
                        text_of(entry, "id") == text_of(selection, "classId") &&
                        text_of(entry, "schoolId") == text_of(selection, "schoolId")) {
                        chosen = entry;
                        break;
                    }
                }
                if (!chosen && !classes.empty()) chosen = classes.front();
            }
            if (!chosen)
                throw ReportApiError(QStringLiteral("No class is available for this account."));
            target.school_id = text_of(*chosen, "schoolId");
            target.class_id = text_of(*chosen, "id");
        }
        // The published report and the private draft in parallel.
        auto draft_answer =
            std::async(std::launch::async, [api, target] { return api->private_draft(target); });
        const Json published = api->load(target);
        Json draft = nullptr;
        Json updated_at = "";
        try {
            const Json answer = draft_answer.get();
            if (answer.is_object() && answer.contains("draft") && answer["draft"].is_object()) {
                draft = answer["draft"];
                updated_at = to_std(text_of(answer, "updatedAt"));
            }
        } catch (const std::exception& error) {
            qCInfo(lcWorkspace) << "No private draft:" << error.what();
        }
        if (draft.is_object() && (workspace::scope_of(workspace::from_report(draft)) != target ||
                                  !workspace::cloud_has_unpublished_changes(draft))) {
            draft = nullptr;
        }
        const auto published_media = api->materialize(published);
        std::map<QString, QString> draft_media;
        if (draft.is_object() && workspace::content_key(draft) != workspace::content_key(published))
            draft_media = api->materialize(draft);
        return Json{{"target", scope_to_json(target)},
                    {"published", published},
                    {"draft", draft},
                    {"updated_at", updated_at},
                    {"published_media", to_json(published_media)},
                    {"draft_media", to_json(draft_media)}};
    };
    _worker->submit(work, [this, generation, requested](const Json& result,
                                                        std::exception_ptr error) {
        if (generation != _generation || _closed) return;
        QString why;
        try {
            if (error)
                _on_open_failed(requested, error_text(error));
            else
                _on_opened(result);
            return;
        } catch (const std::exception& e) {
            qCWarning(lcWorkspace) << "Report not shown:" << e.what();
            why = QString::fromUtf8(e.what());
        }
        if (!error) {
            // The report loaded but cannot be shown (for example an illegal care value in
            // it): like a failed load, the local record is shown when there is one.
            try {
                _forget_recovery();
                _view.set_offer_visible(false);
                _on_open_failed(scope_from_json(result["target"]), why);
                return;
            } catch (const std::exception& again) {
                qCWarning(lcWorkspace) << "Local record not shown:" << again.what();
                why = QString::fromUtf8(again.what());
            }
        }
        // Nothing of it is saved: the report stays disabled.
        _loading = false;
        _base.reset();
        _last_snapshot.reset();
        _last_snapshot_key.clear();
        _forget_recovery();
        _view.set_offer_visible(false);
        _set_busy(false);
        _host.set_editor_enabled(false);
        _host.set_wizard_enabled(false);
        _set_status(QStringLiteral("Could not load this report: %1. Click Load latest published to "
                                   "retry.")
                        .arg(why),
                    true);
    });
}

void ReportWorkspaceCore::_settle_next_offer(const Scope& scope) {
    // A restore that kept the teacher's edits aside was cut short: finish or undo its last step
    // so that every piece of work is in the record or the offer, and nothing is deleted that is
    // held nowhere else.
    const std::optional<Json> next = _read_or_set_aside(_store.next_offered_path(_uid, scope), [&] {
        return _store.read_next_offered(_uid, scope);
    });
    if (!next) return;
    const std::optional<Json> local =
        _read_or_set_aside(_store.path(_uid, scope), [&] { return _store.read(_uid, scope); });
    const std::optional<Json> offered = _read_or_set_aside(
        _store.offered_path(_uid, scope), [&] { return _store.read_offered(_uid, scope); });
    const std::string key = record_key(*next);
    if ((local && record_key(*local) == key) || (offered && record_key(*offered) == key)) {
        _store.remove_next_offered(_uid, scope);  // held elsewhere already
    } else if (!offered || (local && record_key(*local) == record_key(*offered))) {
        _store.promote_next_offered(_uid, scope);  // the offer it replaces is in the record
    } else {
        qCWarning(lcWorkspace) << "A kept edit waits beside the offer:"
                               << _store.next_offered_path(_uid, scope);
    }
}

void ReportWorkspaceCore::_on_open_failed(const Scope& requested, const QString& error) {
    qCWarning(lcWorkspace) << "Report not loaded:" << error;
    _loading = false;
    _scope = requested;
    std::optional<Json> local;
    QString unreadable;
    try {
        local = _read_or_set_aside(_store.path(_uid, requested),
                                   [&] { return _store.read(_uid, requested); });
    } catch (const std::exception& read_error) {
        unreadable = QString::fromUtf8(read_error.what());
    }
    if (local) {
        _own_draft = local->value("own_draft", Json(nullptr));
        _base = local->value("base", Json::object());
        _published_exists = local->value("published_exists", false);
        _published_at = local->value("published_at", Json(nullptr));
        _media_ids = to_map(local->value("media_ids", Json::object()));
        _apply(with_scope(local->value("snapshot", Json::object()), requested));
        // A backup this record still waits for (the last run could not make it) follows.
        if (local->value("dirty", false) && local->value("backup_pending", false))
            _changed_at = _options.now();
        _set_open_status(QStringLiteral("Offline copy recovered · latest published report could "
                                        "not be checked. Reload when connected."),
                         true);
        _set_busy(false);
        return;
    }
    _base.reset();
    _media_ids.clear();
    ReportModel& model = _host.report_model();
    Json common = {{"school_id", to_std(requested.school_id)},
                   {"class_id", to_std(requested.class_id)},
                   {"report_date", to_std(requested.report_date)},
                   {"class_name", to_std(json_text(model.common, "class_name"))}};
    if (auto session = _host.session()) common["teacher_name"] = to_std(session->display_name);
    _apply(Json{{"common", common}, {"children", Json::array()}});
    _last_snapshot.reset();
    _last_snapshot_key.clear();
    if (!unreadable.isEmpty()) {
        _store_blocked = QStringLiteral("the copy saved on this computer could not be read");
        _set_status(READ_FAILED_MESSAGE, true);
    } else {
        _set_open_status(QStringLiteral("Could not load this report: %1. Click Load latest "
                                        "published to retry.")
                             .arg(error),
                         true);
    }
    _set_busy(false);
    // Without a base nothing on screen could be saved: the report stays disabled.
    _host.set_editor_enabled(false);
    _host.set_wizard_enabled(false);
}

void ReportWorkspaceCore::_on_opened(const Json& result) {
    _loading = false;
    const Scope target = scope_from_json(result["target"]);
    // An answer without its scope is the report of the scope it was asked for.
    const Json published = with_record_scope(result["published"], target);
    _scope = target;
    _base = published;
    _published_at = published.value("publishedUpdatedAt", Json(nullptr));
    _published_exists = !text_of(published, "publishedUpdatedAt").isEmpty();
    const auto published_media = to_map(result["published_media"]);
    _media_ids = inverse(published_media);
    const Json published_snapshot =
        with_scope(workspace::from_report(published, published_media), target);

    // The record of this scope, and unpublished work offered earlier and not decided yet.
    std::optional<Json> local;
    std::optional<Json> offered;
    try {
        _settle_next_offer(target);
        local = _read_or_set_aside(_store.path(_uid, target),
                                   [&] { return _store.read(_uid, target); });
        offered = _read_or_set_aside(_store.offered_path(_uid, target),
                                     [&] { return _store.read_offered(_uid, target); });
    } catch (const std::exception& read_error) {
        // Never taken for "no record": nothing is written over it while it cannot be read.
        qCWarning(lcWorkspace) << "Recovery record not read:" << read_error.what();
        _store_blocked = QStringLiteral("the copy saved on this computer could not be read");
        _apply(published_snapshot);
        _set_status(READ_FAILED_MESSAGE, true);
        _set_busy(false);
        return;
    }
    if (!local && !offered) local = _migrate_legacy(target, published);
    // The draft this computer wrote last; the record knows it best, else the offered copy.
    _own_draft = local     ? local->value("own_draft", Json(nullptr))
                 : offered ? offered->value("own_draft", Json(nullptr))
                           : Json(nullptr);
    // Work that equals the published report is published (a kill after the publish went
    // through, before the clean record was written): nothing to offer.
    if (offered && record_equals_report(*offered, published)) {
        try {
            _store.remove_offered(_uid, target);
            offered.reset();
        } catch (const std::exception& error) {
            qCWarning(lcWorkspace) << "Published work not removed:" << error.what();
        }
    }
    const bool local_dirty = local && local->value("dirty", false) &&
                             !(!offered && record_equals_report(*local, published));
    // Edits made while the offer was shown (the record moved on from the offered work).
    const bool local_edits = offered && local_dirty && record_key(*local) != record_key(*offered);

    // The local candidate: the undecided offer when there is one, else the dirty record. It is
    // first: it wins a tie.
    std::vector<Json> candidates;
    if (offered)
        candidates.push_back(*offered);
    else if (local_dirty)
        candidates.push_back(*local);
    const bool has_local_candidate = !candidates.empty();
    const Json& draft = result["draft"];
    if (draft.is_object()) {
        const std::string draft_key = workspace::content_key(draft);
        const QString downloads =
            QDir(_store.folder()).filePath(QStringLiteral("published-media")) + QLatin1Char('/');
        const auto holds_draft = [&](const std::optional<Json>& record) {
            return record && record_holds_draft(*record, draft, draft_key, downloads);
        };
        // A draft this computer wrote is never another computer's work: what this computer did
        // since is in its record. Records from before that was noted go by their content.
        if (!_is_own_draft(draft) && !holds_draft(local) && !holds_draft(offered) &&
            draft_key != workspace::content_key(published)) {
            const auto draft_media = to_map(result["draft_media"]);
            candidates.push_back(Json{{"snapshot", workspace::from_report(draft, draft_media)},
                                      {"base", draft},
                                      {"media_ids", to_json(inverse(draft_media))},
                                      {"saved_at", result.value("updated_at", "")},
                                      {"dirty", true}});
        }
    }

    if (local_edits) {
        // What the teacher had on screen: the edits, on the base they were made against and
        // with the revision the service has now.
        Json base = local->value("base", Json::object());
        base["revision"] = published.value("revision", Json(nullptr));
        _base = base;
        for (const auto& [path, id] : to_map(local->value("media_ids", Json::object())))
            _media_ids.emplace(path, id);
        _apply(with_scope(local->value("snapshot", Json::object()), target));
        if (local->value("backup_pending", false)) _changed_at = _options.now();
    } else {
        _apply(published_snapshot);
    }

    std::optional<Json> recovery;
    bool recovery_is_local = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!recovery || workspace::compare_saved_at(json_text(candidates[i], "saved_at"),
                                                     json_text(*recovery, "saved_at")) > 0) {
            recovery = candidates[i];
            recovery_is_local = has_local_candidate && i == 0;
        }
    }
    if (recovery && !offered && local_dirty) {
        // The dirty record, offered or hidden by a later draft, is kept beside the record until
        // the teacher decides: the next edit goes to the record.
        try {
            _store.write_offered(_uid, target, *local);
        } catch (const std::exception& error) {
            qCWarning(lcWorkspace) << "Offered work not kept:" << error.what();
            _store_blocked = QStringLiteral("your unpublished changes could not be kept aside (%1)")
                                 .arg(QString::fromUtf8(error.what()));
        }
    }
    if (recovery) {
        _recovery = recovery;
        _recovery_is_offered_file = recovery_is_local;
        _edited_during_offer = local_edits;
        // Both this computer's work and a different draft of another computer: both offered.
        if (has_local_candidate && candidates.size() == 2) {
            _other_recovery = recovery_is_local ? candidates[1] : candidates[0];
            _other_is_offered_file = !recovery_is_local;
        }
        if (!_published_exists && !local_edits) {
            // The newer one at once; a second piece of work stays offered.
            _set_busy(false);
            _restore_chosen();
            return;
        }
        _show_recovery();
    } else {
        if (_checkpoint_or_report(false))
            _set_open_status(_published_exists ? QStringLiteral("Latest published report")
                                               : QStringLiteral("New report · not published"),
                             _record_set_aside);
    }
    _set_busy(false);
}

std::optional<Json> ReportWorkspaceCore::_read_or_set_aside(
    const QString& path, const std::function<std::optional<Json>()>& read) {
    try {
        return read();
    } catch (const workspace::RecoveryReadError& error) {
        // The reason (and the file) go to the log; the teacher is told in plain words.
        qCWarning(lcWorkspace) << "Unreadable recovery file:" << error.what();
        const QString kept = _store.set_aside(path);  // throws when it cannot be moved
        qCWarning(lcWorkspace) << "Unreadable recovery file kept as" << kept;
        _record_set_aside = true;
        return std::nullopt;
    }
}

void ReportWorkspaceCore::_set_open_status(const QString& text, bool actionable) {
    if (_record_set_aside) {
        _set_status(SET_ASIDE_MESSAGE + QLatin1Char(' ') + text, true);
        _record_set_aside = false;  // said once
        return;
    }
    _set_status(text, actionable);
}

std::optional<Json> ReportWorkspaceCore::_migrate_legacy(const Scope& scope,
                                                         const Json& published) {
    const std::optional<VersionRecord> temp = _host.startup_temp_version();
    if (!temp || temp->operator_uid != _uid || workspace::scope_of(temp->snapshot) != scope)
        return std::nullopt;
    Json base = published;
    if (!text_of(base, "publishedUpdatedAt").isEmpty())
        base["publishedUpdatedAt"] = "legacy-unverified";
    const QDateTime stamp = temp->timestamp.toLocalTime();
    QString saved_at = stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (stamp.time().msec() != 0)
        saved_at += QStringLiteral(".%1").arg(stamp.time().msec() * 1000, 6, 10, QLatin1Char('0'));
    try {
        qCInfo(lcWorkspace) << "Moving the earlier local work into the recovery store";
        return _store.write(_uid, scope,
                            Json{{"snapshot", temp->snapshot},
                                 {"base", base},
                                 {"media_ids", Json::object()},
                                 {"dirty", true},
                                 {"saved_at", to_std(saved_at)}});
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Earlier local work not moved:" << error.what();
        return std::nullopt;
    }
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
