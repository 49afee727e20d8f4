#pragma once
// What the workspace's state machine shares between its files (opening and saving, the offered
// work, publishing): its fixed texts and the small conversions between records, scopes and
// media maps. Internal to the workspace library.
#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>
#include <exception>
#include <map>

#include "utils/json_util.h"
#include "utils/texts.h"
#include "workspace/recovery_store.h"
#include "workspace/report_api.h"
#include "workspace/report_mapping.h"

Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)

namespace wh::workspace_detail {

using workspace::ReportApiError;
using workspace::Scope;

inline const QString LOAD_FIRST_MESSAGE =
    QStringLiteral("Load the latest report before publishing.");
inline const QString SCOPE_CHANGED_MESSAGE = QStringLiteral(
    "The report date or class changed. Wait for that report to load before publishing.");
inline const QString UPLOADING_MEDIA = QStringLiteral("Uploading report media…");
// How long the process's end waits for queued work after the close.
inline constexpr std::chrono::milliseconds EXIT_WORK_LIMIT{4000};

// The record's text under `key`; missing and null give the empty text.
inline QString text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    return json_text(record, key);
}

// The teacher-facing text of a failure.
inline QString error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ReportApiError& e) {
        return e.message();
    } catch (const workspace::ReportTransferError& e) {
        return e.message();
    } catch (const workspace::InvalidValueError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

inline long error_status(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ReportApiError& e) {
        return e.status();
    } catch (...) {
        return 0;
    }
}

inline std::map<QString, QString> to_map(const Json& object) {
    std::map<QString, QString> map;
    if (!object.is_object()) return map;
    for (const auto& [key, value] : object.items()) map[from_std(key)] = json_as_text(value);
    return map;
}

inline Json to_json(const std::map<QString, QString>& map) {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[to_std(key)] = to_std(value);
    return object;
}

// media id → path becomes path → media id.
inline std::map<QString, QString> inverse(const std::map<QString, QString>& map) {
    std::map<QString, QString> result;
    for (const auto& [key, value] : map) result[value] = key;
    return result;
}

inline Scope scope_from_json(const Json& list) {
    Scope scope;
    if (list.is_array() && list.size() == 3) {
        scope.school_id = json_as_text(list[0]);
        scope.class_id = json_as_text(list[1]);
        scope.report_date = json_as_text(list[2]);
    }
    return scope;
}

inline Json scope_to_json(const Scope& scope) {
    return Json::array(
        {to_std(scope.school_id), to_std(scope.class_id), to_std(scope.report_date)});
}

// A report the service answered without (or with empty) school, class or date is the report of
// the scope it was asked for: the model must always know which report it holds.
inline Json with_scope(Json snapshot, const Scope& scope) {
    Json& common = snapshot["common"];
    if (!common.is_object()) common = Json::object();
    const std::pair<const char*, const QString*> keys[] = {{"school_id", &scope.school_id},
                                                           {"class_id", &scope.class_id},
                                                           {"report_date", &scope.report_date}};
    for (const auto& [key, value] : keys) {
        if (json_text(common, key).isEmpty()) common[key] = to_std(*value);
    }
    return snapshot;
}

// The scope the report was opened for fills the scope keys a service answer left out or empty.
inline Json with_record_scope(Json record, const Scope& scope) {
    if (!record.is_object()) return record;
    const std::pair<const char*, const QString*> keys[] = {{"schoolId", &scope.school_id},
                                                           {"classId", &scope.class_id},
                                                           {"reportDate", &scope.report_date}};
    for (const auto& [key, value] : keys) {
        if (json_text(record, key).isEmpty()) record[key] = to_std(*value);
    }
    return record;
}

// The report a recovery record stands for, when all of it would travel: absent when a child
// has no id yet, a photo or video is not on the service yet, or voice notes ride with it (none
// of these would be in a published report that has the same content).
inline std::optional<Json> record_as_report(const Json& record) {
    const Json snapshot = record.value("snapshot", Json::object());
    const Json notes = snapshot.value("voice_notes", Json::object());
    if (notes.is_object() && !notes.empty()) return std::nullopt;
    try {
        Json report = workspace::to_report(snapshot, record.value("base", Json::object()),
                                           to_map(record.value("media_ids", Json::object())));
        const Json moments =
            snapshot.value("common", Json::object()).value("classroom_moments", Json::array());
        const std::size_t sent = report.value("classroomMomentsMediaIds", Json::array()).size();
        if (moments.is_array() && moments.size() != sent) return std::nullopt;
        return report;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True when the record's work is exactly the published report's content.
inline bool record_equals_report(const Json& record, const Json& published) {
    const std::optional<Json> report = record_as_report(record);
    return report && workspace::content_key(*report) == workspace::content_key(published);
}

// A failure of the transfer (a lost or broken reply), not an answer of the service.
inline bool transfer_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const workspace::ReportTransferError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Two publish times name the same publish: the same instant when both are times ("Z" and
// "+00:00" alike), else the same text.
inline bool same_publish_time(const QString& a, const QString& b) {
    return workspace::compare_saved_at(a, b) == 0;
}

inline const QString SET_ASIDE_MESSAGE = QStringLiteral(
    "The copy of this report saved on this computer could not be read. It was put aside, and "
    "what is on screen is saved from now on.");

inline std::string record_key(const Json& record) {
    return workspace::snapshot_key(record.value("snapshot", Json::object()));
}

// A record that could not be read nor put aside: nothing is written over it.
inline const QString READ_FAILED_MESSAGE = QStringLiteral(
    "The copy of this report saved on this computer could not be read or put aside, so "
    "changes are not saved on this computer; they are still backed up privately. Keep this "
    "window open.");

// ISO 8601 ("Z", an offset or none; a space instead of "T"; up to microseconds).
inline QDateTime parse_time(const QString& text) {
    QString value = text.trimmed();
    if (value.size() > 10 && value[10] == QLatin1Char(' ')) value[10] = QLatin1Char('T');
    // Qt reads at most milliseconds: cut longer fractions.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    value.replace(fraction, QStringLiteral("\\1"));
    return QDateTime::fromString(value, Qt::ISODateWithMs);
}

}  // namespace wh::workspace_detail
