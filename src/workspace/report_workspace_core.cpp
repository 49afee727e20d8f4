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
    : host_(host),
      view_(view),
      options_(std::move(options)),
      data_root_(options_.data_root.isEmpty() ? get_version_data_dir() : options_.data_root),
      store_(data_root_),
      worker_(std::make_unique<WorkspaceWorker>(QStringLiteral("report-workspace"))) {
    refresh_publish_state();
    timer_.setInterval(options_.tick_interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
    // A finished job's completion runs at once on the GUI thread (the timer's), not at the next
    // tick: the report shows as soon as it arrived.
    worker_->set_on_finished([this] {
        QMetaObject::invokeMethod(
            &timer_,
            [this] {
                if (closed_) return;
                try {
                    worker_->drain();
                } catch (const std::exception& error) {
                    // Nothing may escape the event loop; the teacher sees the cause.
                    qCWarning(lcWorkspace) << "Workspace tick failed:" << error.what();
                    set_status(QString::fromUtf8(error.what()), true);
                }
            },
            Qt::QueuedConnection);
    });
}

ReportWorkspaceCore::~ReportWorkspaceCore() {
    worker_->set_on_finished(nullptr);
    timer_.stop();
    finish_queued_work();
}

bool ReportWorkspaceCore::finish_queued_work() {
    // Work queued before the close (the last backup) gets a short, bounded chance to run. What
    // does not run stays marked in the record for the next start.
    if (!closed_) return true;
    if (worker_->wait_idle(EXIT_WORK_LIMIT)) {
        // The last backup's answer goes into the record (after the close no completion does
        // more): the next start knows that draft as this computer's own.
        worker_->drain();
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

bool ReportWorkspaceCore::is_own_draft(const Json& draft) const {
    // The revision the service gave this computer's last draft, with the content it sent: a
    // draft another computer wrote since has another revision.
    if (!own_draft_.is_object() || !draft.is_object()) return false;
    const Json& revision = own_draft_.value("revision", Json(nullptr));
    return !revision.is_null() &&
           json_as_text(revision) == json_as_text(draft.value("revision", Json(nullptr))) &&
           to_std(text_of(own_draft_, "fingerprint")) == workspace::report_fingerprint(draft);
}

void ReportWorkspaceCore::note_own_draft(const QString& uid, const Scope& scope, const Json& own) {
    try {
        if (std::optional<Json> stored = store_.read(uid, scope)) {
            (*stored)["own_draft"] = own;
            store_.write(uid, scope, *stored);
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

Scope ReportWorkspaceCore::model_scope() const {
    return workspace::scope_of(Json{{"common", host_.report_model().common}});
}

void ReportWorkspaceCore::set_status(const QString& text, bool actionable) {
    view_.show_status(text, actionable);
}

void ReportWorkspaceCore::refresh_publish_state() {
    using texts::LABELS;
    const QString button = texts::get(
        LABELS, published_exists_ ? "toolbar_republish_report" : "toolbar_publish_report");
    QString updated;
    if (loading_) {
        updated = QStringLiteral("Loading…");
    } else if (published_exists_) {
        const QDateTime when = parse_time(json_as_text(published_at_));
        updated = when.isValid() && !published_at_.is_null()
                      ? QStringLiteral("Last updated ") +
                            when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                      : QStringLiteral("Published · update time unavailable");
    } else if (api_) {
        updated = QStringLiteral("Not published yet");
    }
    view_.show_publish_state(button, updated);
}

void ReportWorkspaceCore::set_busy(bool busy) {
    refresh_publish_state();
    const bool enabled = !busy;
    host_.set_editor_enabled(enabled);
    host_.set_wizard_enabled(enabled);
    view_.set_controls_enabled(enabled);
}

Json ReportWorkspaceCore::capture_snapshot() {
    Json snapshot = host_.report_model().create_snapshot();
    Json notes = voice_notes_.is_object() ? voice_notes_ : Json::object();
    const QString transcript = host_.editable_transcript().trimmed();
    if (!transcript.isEmpty()) {
        QString target = host_.current_step_target();
        target = target.isEmpty() ? QStringLiteral("Voice note")
                                  : target.replace(QStringLiteral("{current_child_index}"),
                                                   QString::number(host_.current_child_index()));
        notes[to_std(target)] = to_std(transcript);
    }
    snapshot["voice_notes"] = notes;
    return snapshot;
}

// ---- local saves and backups ----

std::optional<Json> ReportWorkspaceCore::checkpoint(bool dirty, const std::optional<Json>& snapshot,
                                                    bool backup_pending) {
    const std::optional<Json>& source = snapshot ? snapshot : last_snapshot_;
    if (!source || !base_ || !scope_) return std::nullopt;
    // A record that is there but could not be read is never written over.
    if (store_blocked_) throw std::runtime_error(to_std(*store_blocked_));
    media_problem_.clear();
    Json stored = *source;
    // Local media files the service does not have yet are kept in the store, so the record
    // survives the teacher moving or deleting them.
    if (stored.contains("common") && stored["common"].contains("classroom_moments") &&
        stored["common"]["classroom_moments"].is_array()) {
        for (Json& entry : stored["common"]["classroom_moments"]) {
            if (!entry.is_string()) continue;
            const QString path = from_std(entry.get<std::string>());
            if (workspace::is_media_reference(path) || media_ids_.count(path)) continue;
            try {
                entry = to_std(store_.keep_media(path));
            } catch (const std::exception& error) {
                // The text is saved all the same; the entry keeps the teacher's path.
                qCWarning(lcWorkspace) << "Media file not kept:" << error.what();
                media_problem_ = QString::fromUtf8(error.what());
            }
        }
    }
    Json record = {{"snapshot", stored},
                   {"base", *base_},
                   {"media_ids", to_json(media_ids_)},
                   {"dirty", dirty},
                   {"saved_at", to_std(workspace::utc_now())},
                   {"published_exists", published_exists_},
                   {"published_at", published_at_},
                   // A change whose private backup has not been made yet: the next start
                   // makes it when this run could not.
                   {"backup_pending", dirty && (backup_pending || changed_at_.has_value())}};
    if (own_draft_.is_object()) record["own_draft"] = own_draft_;
    return store_.write(uid_, *scope_, record);
}

bool ReportWorkspaceCore::checkpoint_or_report(bool dirty, const std::optional<Json>& snapshot,
                                               bool backup_pending) {
    try {
        checkpoint(dirty, snapshot, backup_pending);
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Recovery record not written:" << error.what();
        set_status(QStringLiteral("Automatic save failed: %1. Keep this window open.")
                       .arg(QString::fromUtf8(error.what())),
                   true);
        return false;
    }
}

void ReportWorkspaceCore::show_saved_status() {
    if (media_problem_.isEmpty()) {
        set_status(QStringLiteral("Unpublished changes · saved on this computer"));
    } else {
        set_status(QStringLiteral("Unpublished changes · saved on this computer, but a photo or "
                                  "video could not be kept with them: %1")
                       .arg(media_problem_),
                   true);
    }
}

void ReportWorkspaceCore::save_local() {
    if (loading_ || publishing_ || !base_ || !last_snapshot_ || closed_ ||
        host_.read_only_history())
        return;
    const auto save_failed = [this](const char* what, const std::exception& error) {
        qCWarning(lcWorkspace) << what << error.what();
        set_status(QStringLiteral("Automatic save failed: %1. Keep this window open.")
                       .arg(QString::fromUtf8(error.what())),
                   true);
    };
    Json snapshot;
    try {
        snapshot = capture_snapshot();
    } catch (const std::exception& error) {
        // A model that cannot be captured (an illegal care value) cannot be saved either.
        save_failed("Report not captured:", error);
        return;
    }
    if (!scope_ || workspace::scope_of(snapshot) != *scope_) return;  // the tick opens it
    std::string key = workspace::snapshot_key(snapshot);
    if (key == last_snapshot_key_) {
        // Back to what the record holds while a change could not be saved: that is what the
        // private backup takes now.
        if (unsaved_snapshot_) {
            unsaved_snapshot_.reset();
            unsaved_key_.clear();
            changed_at_ = options_.now();
        }
        return;
    }
    try {
        checkpoint(true, snapshot, /*backup_pending=*/true);
    } catch (const std::exception& error) {
        save_failed("Recovery record not written:", error);
        // Not on this computer's disk: the private backup takes what is on screen, once per
        // change (the record is tried again at every tick).
        if (key != unsaved_key_) {
            voice_notes_ = snapshot["voice_notes"];
            unsaved_snapshot_ = std::move(snapshot);
            unsaved_key_ = std::move(key);
            changed_at_ = options_.now();
            if (recovery_) edited_during_offer_ = true;
        }
        return;
    }
    unsaved_snapshot_.reset();
    unsaved_key_.clear();
    voice_notes_ = snapshot["voice_notes"];
    last_snapshot_ = std::move(snapshot);
    last_snapshot_key_ = std::move(key);
    changed_at_ = options_.now();
    if (recovery_) edited_during_offer_ = true;
    show_saved_status();
}

void ReportWorkspaceCore::queue_backup() {
    if (!changed_at_ || !base_ || cloud_pending_ || !scope_ || !api_) return;
    // While unpublished work is offered the private draft stays as it is (it may be what is
    // offered); the change waits for the teacher's decision.
    if (recovery_) return;
    // What is on screen: the record on disk when it could be written, else what could not.
    const std::optional<Json>& source = unsaved_snapshot_ ? unsaved_snapshot_ : last_snapshot_;
    if (!source) return;
    Json draft;
    try {
        draft = workspace::to_report(*source, *base_, media_ids_);
    } catch (const workspace::InvalidValueError& error) {
        // A new child has no id before publishing: the change stays waiting.
        set_status(error.message(), true);
        return;
    }
    changed_at_.reset();
    cloud_pending_ = true;
    const int generation = generation_;
    const Scope scope = *scope_;
    std::shared_ptr<ReportApi> api = api_;
    const std::vector<std::string> unconfirmed = unconfirmed_keys_;
    const std::string sent_key = workspace::content_key(draft);
    const std::string sent_fingerprint = workspace::report_fingerprint(draft);
    const QString uid = uid_;
    worker_->submit(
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
            cloud_pending_ = false;
            const Json own = {
                {"revision", error ? Json(nullptr) : result.value("revision", Json())},
                {"fingerprint", sent_fingerprint}};
            if (generation != generation_ || closed_) {
                // Another report is open by now, or the window closed: the record of this one
                // still learns which draft this computer wrote.
                if (!error) note_own_draft(uid, scope, own);
                return;
            }
            if (error && transfer_failure(error)) unconfirmed_keys_.push_back(sent_key);
            if (!error) unconfirmed_keys_.clear();
            if (error) {
                qCWarning(lcWorkspace) << "Backup failed:" << error_text(error);
                if (error_status(error) == 409) {
                    set_status(QStringLiteral("Saved on this computer · cloud draft changed "
                                              "elsewhere"),
                               true);
                } else {
                    set_status(QStringLiteral("Saved on this computer · cloud backup unavailable"),
                               true);
                    changed_at_ = options_.now();
                }
                return;
            }
            const Json revision = result.value("revision", Json(nullptr));
            if (base_) (*base_)["revision"] = revision;
            own_draft_ = own;
            try {
                if (std::optional<Json> stored = store_.read(uid_, scope)) {
                    (*stored)["base"]["revision"] = revision;
                    (*stored)["own_draft"] = own;
                    // Backed up, unless a newer change waits for its own backup.
                    if (!changed_at_) (*stored)["backup_pending"] = false;
                    store_.write(uid_, scope, *stored);
                }
            } catch (const std::exception& e) {
                qCWarning(lcWorkspace) << "Revision not stored:" << e.what();
            }
            // A local save that keeps failing keeps its warning.
            if (!changed_at_ && !unsaved_snapshot_)
                set_status(QStringLiteral("Unpublished changes · privately backed up"));
        });
}

void ReportWorkspaceCore::tick() {
    if (closed_) return;
    try {
        worker_->drain();
        if (host_.read_only_history() || !api_ || loading_ || publishing_ || !base_) return;
        const Scope current = model_scope();
        if (scope_ && current != *scope_ && current.complete()) {
            queue_backup();
            open(current);
            return;
        }
        save_local();
        if (changed_at_ && options_.now() - *changed_at_ >= options_.backup_delay) queue_backup();
    } catch (const std::exception& error) {
        // Nothing may escape the event loop; the teacher sees the cause.
        qCWarning(lcWorkspace) << "Workspace tick failed:" << error.what();
        set_status(QString::fromUtf8(error.what()), true);
    }
}

// ---- sign-in ----

void ReportWorkspaceCore::signed_in(const std::shared_ptr<TeacherSession>& session) {
    if (closed_ || !session) return;
    save_local();
    queue_backup();
    uid_ = session->uid;
    api_ = std::make_shared<ReportApi>(session, data_root_, options_.api_base_url);
    if (options_.api_timeout) api_->timeout = *options_.api_timeout;
    const ReportModel& model = host_.report_model();
    open(Scope{json_text(model.common, "school_id"), json_text(model.common, "class_id"),
               options_.today().toString(QStringLiteral("yyyy-MM-dd"))});
}

void ReportWorkspaceCore::signed_out() {
    save_local();
    queue_backup();
    ++generation_;
    api_.reset();
    uid_.clear();
    base_.reset();
    published_exists_ = false;
    published_at_ = nullptr;
    forget_recovery();
    store_blocked_.reset();
    last_snapshot_.reset();
    last_snapshot_key_.clear();
    unsaved_snapshot_.reset();
    unsaved_key_.clear();
    unconfirmed_keys_.clear();
    own_draft_ = nullptr;
    changed_at_.reset();
    loading_ = false;
    view_.set_offer_visible(false);
    view_.set_notes_visible(false);
    set_busy(true);
    view_.set_account_controls_enabled(true);
    set_status(QStringLiteral("Sign in to load today's report."));
}

// ---- opening a scope ----

void ReportWorkspaceCore::open(const Scope& requested) {
    if (!api_ || closed_) return;
    ++generation_;
    loading_ = true;
    published_exists_ = false;
    published_at_ = nullptr;
    view_.set_notes_visible(false);
    changed_at_.reset();
    forget_recovery();
    own_draft_ = nullptr;
    store_blocked_.reset();
    record_set_aside_ = false;
    unsaved_snapshot_.reset();
    unsaved_key_.clear();
    unconfirmed_keys_.clear();
    view_.set_offer_visible(false);
    set_busy(true);
    set_status(QStringLiteral("Loading latest published report…"));
    const int generation = generation_;
    std::shared_ptr<ReportApi> api = api_;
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
    worker_->submit(work, [this, generation, requested](const Json& result,
                                                        std::exception_ptr error) {
        if (generation != generation_ || closed_) return;
        QString why;
        try {
            if (error)
                on_open_failed(requested, error_text(error));
            else
                on_opened(result);
            return;
        } catch (const std::exception& e) {
            qCWarning(lcWorkspace) << "Report not shown:" << e.what();
            why = QString::fromUtf8(e.what());
        }
        if (!error) {
            // The report loaded but cannot be shown (for example an illegal care value in
            // it): like a failed load, the local record is shown when there is one.
            try {
                forget_recovery();
                view_.set_offer_visible(false);
                on_open_failed(scope_from_json(result["target"]), why);
                return;
            } catch (const std::exception& again) {
                qCWarning(lcWorkspace) << "Local record not shown:" << again.what();
                why = QString::fromUtf8(again.what());
            }
        }
        // Nothing of it is saved: the report stays disabled.
        loading_ = false;
        base_.reset();
        last_snapshot_.reset();
        last_snapshot_key_.clear();
        forget_recovery();
        view_.set_offer_visible(false);
        set_busy(false);
        host_.set_editor_enabled(false);
        host_.set_wizard_enabled(false);
        set_status(QStringLiteral("Could not load this report: %1. Click Load latest published to "
                                  "retry.")
                       .arg(why),
                   true);
    });
}

void ReportWorkspaceCore::settle_next_offer(const Scope& scope) {
    // A restore that kept the teacher's edits aside was cut short: finish or undo its last step
    // so that every piece of work is in the record or the offer, and nothing is deleted that is
    // held nowhere else.
    const std::optional<Json> next = read_or_set_aside(store_.next_offered_path(uid_, scope), [&] {
        return store_.read_next_offered(uid_, scope);
    });
    if (!next) return;
    const std::optional<Json> local =
        read_or_set_aside(store_.path(uid_, scope), [&] { return store_.read(uid_, scope); });
    const std::optional<Json> offered = read_or_set_aside(
        store_.offered_path(uid_, scope), [&] { return store_.read_offered(uid_, scope); });
    const std::string key = record_key(*next);
    if ((local && record_key(*local) == key) || (offered && record_key(*offered) == key)) {
        store_.remove_next_offered(uid_, scope);  // held elsewhere already
    } else if (!offered || (local && record_key(*local) == record_key(*offered))) {
        store_.promote_next_offered(uid_, scope);  // the offer it replaces is in the record
    } else {
        qCWarning(lcWorkspace) << "A kept edit waits beside the offer:"
                               << store_.next_offered_path(uid_, scope);
    }
}

void ReportWorkspaceCore::on_open_failed(const Scope& requested, const QString& error) {
    qCWarning(lcWorkspace) << "Report not loaded:" << error;
    loading_ = false;
    scope_ = requested;
    std::optional<Json> local;
    QString unreadable;
    try {
        local = read_or_set_aside(store_.path(uid_, requested),
                                  [&] { return store_.read(uid_, requested); });
    } catch (const std::exception& read_error) {
        unreadable = QString::fromUtf8(read_error.what());
    }
    if (local) {
        own_draft_ = local->value("own_draft", Json(nullptr));
        base_ = local->value("base", Json::object());
        published_exists_ = local->value("published_exists", false);
        published_at_ = local->value("published_at", Json(nullptr));
        media_ids_ = to_map(local->value("media_ids", Json::object()));
        apply(with_scope(local->value("snapshot", Json::object()), requested));
        // A backup this record still waits for (the last run could not make it) follows.
        if (local->value("dirty", false) && local->value("backup_pending", false))
            changed_at_ = options_.now();
        set_open_status(QStringLiteral("Offline copy recovered · latest published report could "
                                       "not be checked. Reload when connected."),
                        true);
        set_busy(false);
        return;
    }
    base_.reset();
    media_ids_.clear();
    ReportModel& model = host_.report_model();
    Json common = {{"school_id", to_std(requested.school_id)},
                   {"class_id", to_std(requested.class_id)},
                   {"report_date", to_std(requested.report_date)},
                   {"class_name", to_std(json_text(model.common, "class_name"))}};
    if (auto session = host_.session()) common["teacher_name"] = to_std(session->display_name);
    apply(Json{{"common", common}, {"children", Json::array()}});
    last_snapshot_.reset();
    last_snapshot_key_.clear();
    if (!unreadable.isEmpty()) {
        store_blocked_ = QStringLiteral("the copy saved on this computer could not be read");
        set_status(READ_FAILED_MESSAGE, true);
    } else {
        set_open_status(QStringLiteral("Could not load this report: %1. Click Load latest "
                                       "published to retry.")
                            .arg(error),
                        true);
    }
    set_busy(false);
    // Without a base nothing on screen could be saved: the report stays disabled.
    host_.set_editor_enabled(false);
    host_.set_wizard_enabled(false);
}

void ReportWorkspaceCore::on_opened(const Json& result) {
    loading_ = false;
    const Scope target = scope_from_json(result["target"]);
    // An answer without its scope is the report of the scope it was asked for.
    const Json published = with_record_scope(result["published"], target);
    scope_ = target;
    base_ = published;
    published_at_ = published.value("publishedUpdatedAt", Json(nullptr));
    published_exists_ = !text_of(published, "publishedUpdatedAt").isEmpty();
    const auto published_media = to_map(result["published_media"]);
    media_ids_ = inverse(published_media);
    const Json published_snapshot =
        with_scope(workspace::from_report(published, published_media), target);

    // The record of this scope, and unpublished work offered earlier and not decided yet.
    std::optional<Json> local;
    std::optional<Json> offered;
    try {
        settle_next_offer(target);
        local =
            read_or_set_aside(store_.path(uid_, target), [&] { return store_.read(uid_, target); });
        offered = read_or_set_aside(store_.offered_path(uid_, target),
                                    [&] { return store_.read_offered(uid_, target); });
    } catch (const std::exception& read_error) {
        // Never taken for "no record": nothing is written over it while it cannot be read.
        qCWarning(lcWorkspace) << "Recovery record not read:" << read_error.what();
        store_blocked_ = QStringLiteral("the copy saved on this computer could not be read");
        apply(published_snapshot);
        set_status(READ_FAILED_MESSAGE, true);
        set_busy(false);
        return;
    }
    if (!local && !offered) local = migrate_legacy(target, published);
    // The draft this computer wrote last; the record knows it best, else the offered copy.
    own_draft_ = local     ? local->value("own_draft", Json(nullptr))
                 : offered ? offered->value("own_draft", Json(nullptr))
                           : Json(nullptr);
    // Work that equals the published report is published (a kill after the publish went
    // through, before the clean record was written): nothing to offer.
    if (offered && record_equals_report(*offered, published)) {
        try {
            store_.remove_offered(uid_, target);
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
            QDir(store_.folder()).filePath(QStringLiteral("published-media")) + QLatin1Char('/');
        const auto holds_draft = [&](const std::optional<Json>& record) {
            return record && record_holds_draft(*record, draft, draft_key, downloads);
        };
        // A draft this computer wrote is never another computer's work: what this computer did
        // since is in its record. Records from before that was noted go by their content.
        if (!is_own_draft(draft) && !holds_draft(local) && !holds_draft(offered) &&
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
        base_ = base;
        for (const auto& [path, id] : to_map(local->value("media_ids", Json::object())))
            media_ids_.emplace(path, id);
        apply(with_scope(local->value("snapshot", Json::object()), target));
        if (local->value("backup_pending", false)) changed_at_ = options_.now();
    } else {
        apply(published_snapshot);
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
            store_.write_offered(uid_, target, *local);
        } catch (const std::exception& error) {
            qCWarning(lcWorkspace) << "Offered work not kept:" << error.what();
            store_blocked_ = QStringLiteral("your unpublished changes could not be kept aside (%1)")
                                 .arg(QString::fromUtf8(error.what()));
        }
    }
    if (recovery) {
        recovery_ = recovery;
        recovery_is_offered_file_ = recovery_is_local;
        edited_during_offer_ = local_edits;
        // Both this computer's work and a different draft of another computer: both offered.
        if (has_local_candidate && candidates.size() == 2) {
            other_recovery_ = recovery_is_local ? candidates[1] : candidates[0];
            other_is_offered_file_ = !recovery_is_local;
        }
        if (!published_exists_ && !local_edits) {
            // The newer one at once; a second piece of work stays offered.
            set_busy(false);
            restore_chosen();
            return;
        }
        show_recovery();
    } else {
        if (checkpoint_or_report(false))
            set_open_status(published_exists_ ? QStringLiteral("Latest published report")
                                              : QStringLiteral("New report · not published"),
                            record_set_aside_);
    }
    set_busy(false);
}

std::optional<Json> ReportWorkspaceCore::read_or_set_aside(
    const QString& path, const std::function<std::optional<Json>()>& read) {
    try {
        return read();
    } catch (const workspace::RecoveryReadError& error) {
        // The reason (and the file) go to the log; the teacher is told in plain words.
        qCWarning(lcWorkspace) << "Unreadable recovery file:" << error.what();
        const QString kept = store_.set_aside(path);  // throws when it cannot be moved
        qCWarning(lcWorkspace) << "Unreadable recovery file kept as" << kept;
        record_set_aside_ = true;
        return std::nullopt;
    }
}

void ReportWorkspaceCore::set_open_status(const QString& text, bool actionable) {
    if (record_set_aside_) {
        set_status(SET_ASIDE_MESSAGE + QLatin1Char(' ') + text, true);
        record_set_aside_ = false;  // said once
        return;
    }
    set_status(text, actionable);
}

std::optional<Json> ReportWorkspaceCore::migrate_legacy(const Scope& scope, const Json& published) {
    const std::optional<VersionRecord> temp = host_.startup_temp_version();
    if (!temp || temp->operator_uid != uid_ || workspace::scope_of(temp->snapshot) != scope)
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
        return store_.write(uid_, scope,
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

void ReportWorkspaceCore::apply(const Json& snapshot) {
    const bool was_loading = loading_;
    loading_ = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore_loading{loading_, was_loading};

    ReportModel& model = host_.report_model();
    model.restore_snapshot(snapshot);
    const auto session = host_.session();
    model.set_operator_context(uid_, session ? session->role : QString());
    host_.clear_read_only_history();
    const int index = model.get_child_count() > 0 ? 0 : -1;
    host_.set_current_child_index(index);
    host_.reload_editor();
    host_.set_wizard_child_index(index);
    host_.reset_wizard_to_first_step();
    host_.apply_read_only_state();
    host_.clear_transcript();
    const Json notes = snapshot.value("voice_notes", Json::object());
    voice_notes_ = notes.is_object() ? notes : Json::object();
    view_.set_notes_visible(!voice_notes_.empty());
    last_snapshot_ = capture_snapshot();
    last_snapshot_key_ = workspace::snapshot_key(*last_snapshot_);
}

void ReportWorkspaceCore::close() {
    if (closed_) return;
    save_local();
    queue_backup();
    closed_ = true;
    ++generation_;
    timer_.stop();
    worker_->shutdown();
}

}  // namespace wh
