// The report workspace opening a scope: the published report, the draft and this computer's
// records read, the offer decided, and what is shown first.
#include <QDir>
#include <QFileInfo>
#include <future>
#include <set>

#include "utils/resource_path.h"
#include "utils/texts.h"
#include "workspace/report_workspace_core.h"
#include "workspace/report_workspace_support.h"

namespace wh {

using workspace::ReportApi;
using workspace::ReportApiError;
using workspace::Scope;

using namespace workspace_detail;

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

}  // namespace wh
