// The report workspace's publish steps: new children, media uploads, the published record.
#include "workspace/report_workspace_core.h"

#include <QFileInfo>
#include <algorithm>

#include "workspace/report_workspace_support.h"

namespace wh {

using namespace workspace_detail;
using workspace::ReportApi;
using workspace::ReportApiError;
using workspace::Scope;

void ReportWorkspaceCore::_checkpoint_quietly(const Json& snapshot) {
    // What the service confirmed (a child's id, a media id) is kept on this computer when it
    // can be; publishing itself does not need the local disk.
    try {
        _checkpoint(true, snapshot);
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Recovery record not written while publishing:" << error.what();
    }
}

UploadResult ReportWorkspaceCore::publish(const ProgressCallback& progress_callback) {
    if (_loading || _publishing || !_base || !_api || _closed) return {false, LOAD_FIRST_MESSAGE};
    if (!_scope || _model_scope() != *_scope) return {false, SCOPE_CHANGED_MESSAGE};

    save_local();
    queue_backup();
    _publishing = true;
    _set_busy(true);
    struct EndPublishing {
        ReportWorkspaceCore* self;
        ~EndPublishing() {
            self->_publishing = false;
            self->_set_busy(false);
        }
    } end_publishing{this};

    const Scope scope = *_scope;
    std::shared_ptr<ReportApi> api = _api;
    try {
        // Every job submitted before (a backup in flight) ends first.
        _worker->wait_work([] { return Json(); });
        const Json latest = _worker->wait_work([api, scope] { return api->load(scope); });
        _published_at = latest.value("publishedUpdatedAt", Json(nullptr));
        _published_exists = !text_of(latest, "publishedUpdatedAt").isEmpty();
        _refresh_publish_state();

        // The report on screen as it would be published now; absent while a new child or a new
        // photo still has to go up first.
        const auto on_screen = [&]() -> std::optional<Json> {
            const Json now = _capture_snapshot();
            const Json record = {{"snapshot", now},
                                 {"base", latest},
                                 {"media_ids", workspace_detail::to_json(_media_ids)}};
            return record_as_report(record);
        };
        const std::string latest_key = workspace::content_key(latest);
        const bool published_changed = !same_publish_time(text_of(latest, "publishedUpdatedAt"),
                                                          text_of(*_base, "publishedUpdatedAt"));
        if (published_changed && _published_exists) {
            // An earlier publish of this computer whose reply was lost: the families already
            // see what is on screen.
            const std::optional<Json> report = on_screen();
            if (report && workspace::content_key(*report) == latest_key) {
                qCInfo(lcWorkspace) << "The report on screen was published already";
                _finish_published(latest);
                return {true,
                        QStringLiteral("Published successfully. Families see the latest report.")};
            }
        }
        if (published_changed) {
            if (!_view.ask(QStringLiteral("A newer report is published"),
                           QStringLiteral("Another teacher or device published a newer report. "
                                          "Replace it with your current changes?\n\nChoose No "
                                          "to keep your draft and load the latest report for "
                                          "review."))) {
                _set_status(QStringLiteral("Publishing cancelled · your draft is saved. Load "
                                           "latest published to review."),
                            true);
                return {false, QStringLiteral("Publishing cancelled. Your changes are saved; use "
                                              "Load latest published to review.")};
            }
        } else if (json_as_text(latest.value("revision", Json(nullptr))) !=
                       json_as_text(_base->value("revision", Json(nullptr))) &&
                   !_own_draft_is_current(scope)) {
            if (!_view.ask(QStringLiteral("Your cloud draft changed"),
                           QStringLiteral("Your account saved a different draft on another "
                                          "device. Publish the report shown on this computer?")))
                return {false,
                        QStringLiteral("Publishing cancelled. Your local draft is retained.")};
        }

        Json snapshot = _capture_snapshot();
        ReportModel& model = _host.report_model();
        // New children first: the report names them by id.
        for (std::size_t i = 0; i < snapshot["children"].size(); ++i) {
            Json& child = snapshot["children"][i];
            if (!text_of(child, "child_id").isEmpty()) continue;
            const QString name = text_of(child, "child_name");
            const QString gender =
                child.contains("gender") ? text_of(child, "gender") : QStringLiteral("auto");
            const Json id = _worker->wait_work([api, scope, name, gender] {
                return Json(to_std(api->create_child(scope, name, gender)));
            });
            // Only an id the service gave is recorded.
            if (!id.is_string() || id.get<std::string>().empty())
                throw std::runtime_error("The report service did not confirm the new child.");
            child["child_id"] = id;
            // The service's id is no one's edit of the report.
            if (i < model.children.size())
                model.set_field_untracked(QStringLiteral("children[%1].child_id").arg(i), id);
            _checkpoint_quietly(snapshot);
        }

        const Json moments = snapshot["common"].value("classroom_moments", Json::array());
        const int total = std::max<int>(1, static_cast<int>(moments.size()));
        for (std::size_t i = 0; i < moments.size(); ++i) {
            if (!moments[i].is_string()) continue;
            const QString path = from_std(moments[i].get<std::string>());
            if (workspace::is_media_reference(path) || _media_ids.count(path)) continue;
            if (progress_callback) progress_callback(static_cast<int>(i), total, UPLOADING_MEDIA);
            const Json media_id = _worker->wait_work(
                [api, path, scope] { return Json(to_std(api->upload_media(path, scope))); });
            if (!media_id.is_string() || media_id.get<std::string>().empty())
                throw std::runtime_error("The report service did not confirm the upload.");
            _media_ids[path] = json_as_text(media_id);
            _checkpoint_quietly(snapshot);
        }

        const Json record = workspace::to_report(snapshot, latest, _media_ids);
        const QString sent_at = text_of(latest, "publishedUpdatedAt");
        const Json published = _worker->wait_work([api, record, scope, sent_at]() -> Json {
            try {
                return api->publish(record);
            } catch (const workspace::ReportTransferError&) {
                // The reply was lost or broken: the service may have published all the same.
                // The published report tells; when it cannot be read the failure stands.
                const std::exception_ptr lost = std::current_exception();
                try {
                    const Json now = api->load(scope);
                    if (!same_publish_time(text_of(now, "publishedUpdatedAt"), sent_at) &&
                        !text_of(now, "publishedUpdatedAt").isEmpty() &&
                        workspace::content_key(with_record_scope(now, scope)) ==
                            workspace::content_key(record)) {
                        qCInfo(lcWorkspace) << "Published; the reply was lost";
                        return now;
                    }
                } catch (const std::exception& again) {
                    qCWarning(lcWorkspace) << "Publish not confirmed:" << again.what();
                }
                std::rethrow_exception(lost);
            }
        });

        _base = published;
        _published_at = published.value("publishedUpdatedAt", Json(nullptr));
        _published_exists = !text_of(published, "publishedUpdatedAt").isEmpty();
        snapshot["pending_disabled_children"] = Json::array();
        model.clear_pending_disabled_children();
        _last_snapshot = snapshot;
        _last_snapshot_key = workspace::snapshot_key(snapshot);
        // An offer left undecided stays on disk (beside the record) and comes back at the next
        // open: publishing is not a decision about it.
        _forget_recovery();
        _changed_at.reset();
        _view.set_offer_visible(false);
        try {
            _checkpoint(false);
            _set_status(QStringLiteral("Published successfully · families see this report"));
        } catch (const std::exception& error) {
            // Published all the same: the local record is what failed, and is reported as such.
            qCWarning(lcWorkspace)
                << "Recovery record not written after publishing:" << error.what();
            _set_status(QStringLiteral("Published successfully · families see this report. "
                                       "Automatic save failed: %1. Keep this window open.")
                            .arg(QString::fromUtf8(error.what())),
                        true);
        }
        return {true, QStringLiteral("Published successfully. Families see the latest report.")};
    } catch (...) {
        const QString why = error_text(std::current_exception());
        qCWarning(lcWorkspace) << "Not published:" << why;
        _set_status(QStringLiteral("Not published · your draft is saved: ") + why, true);
        return {false, why};
    }
}

void ReportWorkspaceCore::_finish_published(const Json& published) {
    _base = published;
    _published_at = published.value("publishedUpdatedAt", Json(nullptr));
    _published_exists = !text_of(published, "publishedUpdatedAt").isEmpty();
    Json snapshot = _capture_snapshot();
    snapshot["pending_disabled_children"] = Json::array();
    _host.report_model().clear_pending_disabled_children();
    _last_snapshot = snapshot;
    _last_snapshot_key = workspace::snapshot_key(snapshot);
    _unsaved_snapshot.reset();
    _unsaved_key.clear();
    _unconfirmed_keys.clear();
    _forget_recovery();
    _changed_at.reset();
    _view.set_offer_visible(false);
    _refresh_publish_state();
    try {
        _checkpoint(false);
        _set_status(QStringLiteral("Published successfully · families see this report"));
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Recovery record not written after publishing:" << error.what();
        _set_status(QStringLiteral("Published successfully · families see this report. "
                                   "Automatic save failed: %1. Keep this window open.")
                        .arg(QString::fromUtf8(error.what())),
                    true);
    }
}

bool ReportWorkspaceCore::_own_draft_is_current(const Scope& scope) {
    // The revision moved on without a publish: this account's draft was saved since the last
    // revision this computer knows. When that draft is this computer's own (a backup whose
    // reply was lost, or what is on screen), it is no other device's work.
    std::shared_ptr<ReportApi> api = _api;
    Json answer;
    try {
        answer = _worker->wait_work([api, scope] { return api->private_draft(scope); });
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Private draft not read:" << error.what();
        return false;
    }
    const Json draft = answer.value("draft", Json(nullptr));
    if (!draft.is_object()) return false;
    const std::string key = workspace::content_key(draft);
    if (std::find(_unconfirmed_keys.begin(), _unconfirmed_keys.end(), key) !=
        _unconfirmed_keys.end())
        return true;
    try {
        return key == workspace::content_key(
                          workspace::to_report(_capture_snapshot(), *_base, _media_ids));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace wh
