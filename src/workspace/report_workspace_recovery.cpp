// The report workspace's offered work: showing it, Restore my changes and Discard draft.
#include "workspace/report_workspace_core.h"

#include <QFileInfo>

#include "workspace/report_workspace_support.h"

namespace wh {

using namespace workspace_detail;
using workspace::ReportApi;
using workspace::ReportApiError;
using workspace::Scope;

namespace {

// A saved time as the offer shows it: local hours and minutes.
QString saved_time_text(const QString& saved_at) {
    if (saved_at.isEmpty()) return QStringLiteral("an earlier session");
    const QDateTime parsed = parse_time(saved_at);
    return parsed.isValid() ? parsed.toLocalTime().toString(QStringLiteral("HH:mm")) : saved_at;
}

}  // namespace

void ReportWorkspaceCore::_show_recovery() {
    if (!_recovery) return;
    // With two pieces of work the first time is this computer's.
    const Json& first =
        _other_recovery && !_recovery_is_offered_file ? *_other_recovery : *_recovery;
    QString text = QStringLiteral("Latest published report · your unpublished changes from ") +
                   saved_time_text(json_text(first, "saved_at")) +
                   QStringLiteral(" are available.");
    if (!same_publish_time(text_of(first.value("base", Json::object()), "publishedUpdatedAt"),
                           json_as_text(_published_at.is_null() ? Json("") : _published_at)))
        text += QStringLiteral(" A newer report was published after this draft.");
    if (_other_recovery) {
        const Json& second = &first == &*_recovery ? *_other_recovery : *_recovery;
        text += QLatin1Char(' ') +
                texts::fill(texts::DIALOGS_MAIN, "workspace_offer_other_computer",
                            {{"other", saved_time_text(json_text(second, "saved_at"))}});
    }
    _view.set_offer_visible(true);
    _set_open_status(text);
}

// ---- the bar's buttons ----

void ReportWorkspaceCore::_forget_recovery() {
    _recovery.reset();
    _recovery_is_offered_file = false;
    _other_recovery.reset();
    _other_is_offered_file = false;
    _edited_during_offer = false;
}

void ReportWorkspaceCore::_drop_offered_file() {
    if (!_recovery_is_offered_file || !_scope) return;
    try {
        _store.remove_offered(_uid, *_scope);
    } catch (const std::exception& error) {
        // It is offered again at the next open: nothing is lost.
        qCWarning(lcWorkspace) << "Offered work not removed:" << error.what();
    }
}

void ReportWorkspaceCore::restore_recovery() {
    if (!_recovery || !_base || !_scope) return;
    if (_other_recovery && !_choose_offer()) return;
    _restore_chosen();
}

bool ReportWorkspaceCore::_choose_offer() {
    {
        // Two pieces of work: the teacher chooses; the other stays offered.
        const Json& local = _recovery_is_offered_file ? *_recovery : *_other_recovery;
        const Json& other = _recovery_is_offered_file ? *_other_recovery : *_recovery;
        const int chosen =
            _view.choose(texts::get(texts::DIALOGS_MAIN, "workspace_choose_restore_title"),
                         texts::fill(texts::DIALOGS_MAIN, "workspace_choose_restore_body",
                                     {{"local", saved_time_text(json_text(local, "saved_at"))},
                                      {"other", saved_time_text(json_text(other, "saved_at"))}}),
                         {texts::get(texts::DIALOGS_MAIN, "workspace_restore_this_computer"),
                          texts::get(texts::DIALOGS_MAIN, "workspace_restore_other_computer"),
                          texts::get(texts::LABELS, "btn_cancel")});
        if (chosen != 0 && chosen != 1) return false;
        const bool want_local = chosen == 0;
        if (want_local != _recovery_is_offered_file) {
            std::swap(_recovery, _other_recovery);
            std::swap(_recovery_is_offered_file, _other_is_offered_file);
        }
    }
    return true;
}

void ReportWorkspaceCore::_restore_chosen() {
    if (!_recovery || !_base || !_scope) return;
    // What was typed while the offer was shown is on disk first.
    save_local();
    // Kept when the offer is restored: it becomes the next offer, beside the record. Only when
    // that place holds other undecided work (a dirty record hidden by a later draft) the
    // teacher is asked instead.
    std::optional<Json> typed;
    if (_edited_during_offer) {
        const bool slot_free =
            _recovery_is_offered_file || !QFileInfo::exists(_store.offered_path(_uid, *_scope));
        if (!slot_free) {
            if (!_view.ask(QStringLiteral("Replace your edits?"),
                           QStringLiteral("You changed the report after your unpublished changes "
                                          "were offered. Restore the earlier changes in place of "
                                          "what you typed since?")))
                return;
        } else {
            try {
                typed = _store.read(_uid, *_scope);
                if (!typed || !typed->value("dirty", false))
                    throw std::runtime_error("what was typed is not saved on this computer");
                _store.write_next_offered(_uid, *_scope, *typed);
            } catch (const std::exception& error) {
                qCWarning(lcWorkspace) << "Edits not kept aside:" << error.what();
                _set_status(QStringLiteral("Changes not restored: %1. Your edits stay on screen.")
                                .arg(QString::fromUtf8(error.what())),
                            true);
                return;
            }
        }
    }
    const Json previous_base = *_base;
    const auto previous_media_ids = _media_ids;
    try {
        const Json recovery = *_recovery;
        Json base = recovery.value("base", Json::object());
        base["revision"] = _base->value("revision", Json(nullptr));
        _base = base;
        _media_ids = to_map(recovery.value("media_ids", Json::object()));
        _apply(with_scope(recovery.value("snapshot", Json::object()), *_scope));
        _view.set_offer_visible(false);
        const bool saved = _checkpoint_or_report(true, std::nullopt, /*backup_pending=*/true);
        // The restored work is the record now; until it is, the offered copy stays.
        if (saved && typed) {
            try {
                _store.promote_next_offered(_uid, *_scope);
            } catch (const std::exception& error) {
                // The next open puts it in place.
                qCWarning(lcWorkspace) << "Edits not moved into the offer:" << error.what();
            }
        } else if (saved) {
            _drop_offered_file();
        }
        std::optional<Json> still_offered = saved ? _other_recovery : std::nullopt;
        const bool still_offered_is_file = _other_is_offered_file;
        _forget_recovery();
        _changed_at = _options.now();
        if (still_offered) {
            // The restored work is what the teacher has now: restoring the other keeps it.
            _recovery = std::move(still_offered);
            _recovery_is_offered_file = still_offered_is_file;
            _edited_during_offer = true;
            _view.set_offer_visible(true);
            _set_status(texts::get(texts::DIALOGS_MAIN, "workspace_other_still_offered"), true);
        } else if (saved && typed) {
            _set_status(QStringLiteral("Recovered unpublished changes · review before publishing. "
                                       "What you typed meanwhile is kept on this computer and "
                                       "offered at the next load."),
                        true);
        } else if (saved) {
            _set_status(QStringLiteral("Recovered unpublished changes · review before publishing"));
        }
    } catch (const std::exception& error) {
        // The model kept what it showed: so do the base and the media ids.
        qCWarning(lcWorkspace) << "Changes not restored:" << error.what();
        _base = previous_base;
        _media_ids = previous_media_ids;
        _set_status(QString::fromUtf8(error.what()), true);
    }
}

void ReportWorkspaceCore::discard_recovery() {
    if (!_recovery || _loading || !_base || !_api) return;
    save_local();  // what was typed meanwhile is kept (below)
    _loading = true;
    _set_busy(true);
    Json record = *_base;
    record["desktop_discarded_content"] = workspace::report_fingerprint(*_base);
    const int generation = _generation;
    std::shared_ptr<ReportApi> api = _api;
    _worker->submit(
        [api, record] { return api->save(record); },
        [this, generation, record](const Json& result, std::exception_ptr error) {
            if (generation != _generation || _closed) return;
            _loading = false;
            _set_busy(false);
            if (error) {
                _set_status(QStringLiteral("Draft was not discarded: %1. Reload and "
                                           "try again.")
                                .arg(error_text(error)),
                            true);
                return;
            }
            if (_base) (*_base)["revision"] = result.value("revision", Json(nullptr));
            // The discarded draft is this computer's own write.
            _own_draft = {{"revision", result.value("revision", Json(nullptr))},
                          {"fingerprint", workspace::report_fingerprint(record)}};
            const bool keep_edits = _edited_during_offer;
            _view.set_offer_visible(false);
            // What was typed while the offer was shown is unpublished work of its own: it stays
            // dirty and is backed up like any other change.
            const bool saved = keep_edits ? _checkpoint_or_report(true, std::nullopt, true)
                                          : _checkpoint_or_report(false);
            // The offered copy goes once the record no longer holds the offered work (also
            // when it was the second of two pieces of work offered).
            if (_other_is_offered_file) _recovery_is_offered_file = true;
            if (saved) _drop_offered_file();
            _forget_recovery();
            if (!saved) return;
            if (keep_edits) _changed_at = _options.now();
            _set_status(QStringLiteral("Draft discarded · latest loaded report retained"));
        });
}

void ReportWorkspaceCore::reload() {
    if (_loading || _publishing || !_api || _closed) return;
    save_local();
    queue_backup();
    _open(_scope ? *_scope
                 : Scope{QString(), QString(),
                         _options.today().toString(QStringLiteral("yyyy-MM-dd"))});
}

// ---- publishing ----

}  // namespace wh
