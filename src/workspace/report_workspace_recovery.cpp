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

void ReportWorkspaceCore::show_recovery() {
    if (!recovery_) return;
    // With two pieces of work the first time is this computer's.
    const Json& first =
        other_recovery_ && !recovery_is_offered_file_ ? *other_recovery_ : *recovery_;
    QString text = QStringLiteral("Latest published report · your unpublished changes from ") +
                   saved_time_text(json_text(first, "saved_at")) +
                   QStringLiteral(" are available.");
    if (!same_publish_time(text_of(first.value("base", Json::object()), "publishedUpdatedAt"),
                           json_as_text(published_at_.is_null() ? Json("") : published_at_)))
        text += QStringLiteral(" A newer report was published after this draft.");
    if (other_recovery_) {
        const Json& second = &first == &*recovery_ ? *other_recovery_ : *recovery_;
        text += QLatin1Char(' ') +
                texts::fill(texts::DIALOGS_MAIN, "workspace_offer_other_computer",
                            {{"other", saved_time_text(json_text(second, "saved_at"))}});
    }
    view_.set_offer_visible(true);
    set_open_status(text);
}

// ---- the bar's buttons ----

void ReportWorkspaceCore::forget_recovery() {
    recovery_.reset();
    recovery_is_offered_file_ = false;
    other_recovery_.reset();
    other_is_offered_file_ = false;
    edited_during_offer_ = false;
}

void ReportWorkspaceCore::drop_offered_file() {
    if (!recovery_is_offered_file_ || !scope_) return;
    try {
        store_.remove_offered(uid_, *scope_);
    } catch (const std::exception& error) {
        // It is offered again at the next open: nothing is lost.
        qCWarning(lcWorkspace) << "Offered work not removed:" << error.what();
    }
}

void ReportWorkspaceCore::restore_recovery() {
    if (!recovery_ || !base_ || !scope_) return;
    if (other_recovery_ && !choose_offer()) return;
    restore_chosen();
}

bool ReportWorkspaceCore::choose_offer() {
    {
        // Two pieces of work: the teacher chooses; the other stays offered.
        const Json& local = recovery_is_offered_file_ ? *recovery_ : *other_recovery_;
        const Json& other = recovery_is_offered_file_ ? *other_recovery_ : *recovery_;
        const int chosen =
            view_.choose(texts::get(texts::DIALOGS_MAIN, "workspace_choose_restore_title"),
                         texts::fill(texts::DIALOGS_MAIN, "workspace_choose_restore_body",
                                     {{"local", saved_time_text(json_text(local, "saved_at"))},
                                      {"other", saved_time_text(json_text(other, "saved_at"))}}),
                         {texts::get(texts::DIALOGS_MAIN, "workspace_restore_this_computer"),
                          texts::get(texts::DIALOGS_MAIN, "workspace_restore_other_computer"),
                          texts::get(texts::LABELS, "btn_cancel")});
        if (chosen != 0 && chosen != 1) return false;
        const bool want_local = chosen == 0;
        if (want_local != recovery_is_offered_file_) {
            std::swap(recovery_, other_recovery_);
            std::swap(recovery_is_offered_file_, other_is_offered_file_);
        }
    }
    return true;
}

void ReportWorkspaceCore::restore_chosen() {
    if (!recovery_ || !base_ || !scope_) return;
    // What was typed while the offer was shown is on disk first.
    save_local();
    // Kept when the offer is restored: it becomes the next offer, beside the record. Only when
    // that place holds other undecided work (a dirty record hidden by a later draft) the
    // teacher is asked instead.
    std::optional<Json> typed;
    if (edited_during_offer_) {
        const bool slot_free =
            recovery_is_offered_file_ || !QFileInfo::exists(store_.offered_path(uid_, *scope_));
        if (!slot_free) {
            if (!view_.ask(QStringLiteral("Replace your edits?"),
                           QStringLiteral("You changed the report after your unpublished changes "
                                          "were offered. Restore the earlier changes in place of "
                                          "what you typed since?")))
                return;
        } else {
            try {
                typed = store_.read(uid_, *scope_);
                if (!typed || !typed->value("dirty", false))
                    throw std::runtime_error("what was typed is not saved on this computer");
                store_.write_next_offered(uid_, *scope_, *typed);
            } catch (const std::exception& error) {
                qCWarning(lcWorkspace) << "Edits not kept aside:" << error.what();
                set_status(QStringLiteral("Changes not restored: %1. Your edits stay on screen.")
                               .arg(QString::fromUtf8(error.what())),
                           true);
                return;
            }
        }
    }
    const Json previous_base = *base_;
    const auto previous_media_ids = media_ids_;
    try {
        const Json recovery = *recovery_;
        Json base = recovery.value("base", Json::object());
        base["revision"] = base_->value("revision", Json(nullptr));
        base_ = base;
        media_ids_ = to_map(recovery.value("media_ids", Json::object()));
        apply(with_scope(recovery.value("snapshot", Json::object()), *scope_));
        view_.set_offer_visible(false);
        const bool saved = checkpoint_or_report(true, std::nullopt, /*backup_pending=*/true);
        // The restored work is the record now; until it is, the offered copy stays.
        if (saved && typed) {
            try {
                store_.promote_next_offered(uid_, *scope_);
            } catch (const std::exception& error) {
                // The next open puts it in place.
                qCWarning(lcWorkspace) << "Edits not moved into the offer:" << error.what();
            }
        } else if (saved) {
            drop_offered_file();
        }
        std::optional<Json> still_offered = saved ? other_recovery_ : std::nullopt;
        const bool still_offered_is_file = other_is_offered_file_;
        forget_recovery();
        changed_at_ = options_.now();
        if (still_offered) {
            // The restored work is what the teacher has now: restoring the other keeps it.
            recovery_ = std::move(still_offered);
            recovery_is_offered_file_ = still_offered_is_file;
            edited_during_offer_ = true;
            view_.set_offer_visible(true);
            set_status(texts::get(texts::DIALOGS_MAIN, "workspace_other_still_offered"), true);
        } else if (saved && typed) {
            set_status(QStringLiteral("Recovered unpublished changes · review before publishing. "
                                      "What you typed meanwhile is kept on this computer and "
                                      "offered at the next load."),
                       true);
        } else if (saved) {
            set_status(QStringLiteral("Recovered unpublished changes · review before publishing"));
        }
    } catch (const std::exception& error) {
        // The model kept what it showed: so do the base and the media ids.
        qCWarning(lcWorkspace) << "Changes not restored:" << error.what();
        base_ = previous_base;
        media_ids_ = previous_media_ids;
        set_status(QString::fromUtf8(error.what()), true);
    }
}

void ReportWorkspaceCore::discard_recovery() {
    if (!recovery_ || loading_ || !base_ || !api_) return;
    save_local();  // what was typed meanwhile is kept (below)
    loading_ = true;
    set_busy(true);
    Json record = *base_;
    record["desktop_discarded_content"] = workspace::report_fingerprint(*base_);
    const int generation = generation_;
    std::shared_ptr<ReportApi> api = api_;
    worker_->submit(
        [api, record] { return api->save(record); },
        [this, generation, record](const Json& result, std::exception_ptr error) {
            if (generation != generation_ || closed_) return;
            loading_ = false;
            set_busy(false);
            if (error) {
                set_status(QStringLiteral("Draft was not discarded: %1. Reload and "
                                          "try again.")
                               .arg(error_text(error)),
                           true);
                return;
            }
            if (base_) (*base_)["revision"] = result.value("revision", Json(nullptr));
            // The discarded draft is this computer's own write.
            own_draft_ = {{"revision", result.value("revision", Json(nullptr))},
                          {"fingerprint", workspace::report_fingerprint(record)}};
            const bool keep_edits = edited_during_offer_;
            view_.set_offer_visible(false);
            // What was typed while the offer was shown is unpublished work of its own: it stays
            // dirty and is backed up like any other change.
            const bool saved = keep_edits ? checkpoint_or_report(true, std::nullopt, true)
                                          : checkpoint_or_report(false);
            // The offered copy goes once the record no longer holds the offered work (also
            // when it was the second of two pieces of work offered).
            if (other_is_offered_file_) recovery_is_offered_file_ = true;
            if (saved) drop_offered_file();
            forget_recovery();
            if (!saved) return;
            if (keep_edits) changed_at_ = options_.now();
            set_status(QStringLiteral("Draft discarded · latest loaded report retained"));
        });
}

void ReportWorkspaceCore::reload() {
    if (loading_ || publishing_ || !api_ || closed_) return;
    save_local();
    queue_backup();
    open(scope_ ? *scope_
                : Scope{QString(), QString(),
                        options_.today().toString(QStringLiteral("yyyy-MM-dd"))});
}

// ---- publishing ----

}  // namespace wh
