/*
 * Converts reports both ways from the COMMON and CHILD tables, so from_report, to_report and
 * content_key handle the same set of text fields. Small readers first turn missing or null JSON
 * into empty values, which lets the conversions run on partial input. Photos are local paths in a
 * snapshot and media ids in a record; a media reference stands in for a path when no local file is
 * known. content_key feeds report_fingerprint, which cloud_has_unpublished_changes compares with
 * the discard mark stored in the record.
 */
#include "workspace/report_mapping.h"

#include <QDateTime>
#include <QTimeZone>
#include <chrono>

#include "models/report_model.h"
#include "workspace/canonical_json.h"

namespace wh::workspace {

// content_key writes each of these service keys even when the record lacks it, so adding or
// renaming a pair changes every fingerprint, and discard marks stored earlier stop matching.
const KeyMap COMMON = {
    {"schoolId", "school_id"},
    {"classId", "class_id"},
    {"reportDate", "report_date"},
    {"className", "class_name"},
    {"reportTeacher", "teacher_name"},
    {"classroomHighlights", "classroom_highlights"},
    {"todayActivities", "today_activities"},
    {"lunchSnack", "lunch_snack"},
};

// Only text fields belong here, because both conversions write the values as strings. The mediaIds
// list is therefore copied separately. Service keys that start with "care" default to "none", the
// others to the empty text.
const KeyMap CHILD = {
    {"childId", "child_id"},
    {"childName", "child_name"},
    {"gender", "gender"},
    {"learningHighlights", "learning_highlights"},
    {"socialEmotionalWellness", "social_emotional_wellness"},
    {"otherNotes", "other_notes"},
    {"careLunchAmount", "care_lunch_amount"},
    {"careNapDuration", "care_nap_duration"},
    {"carePooCount", "care_poo_count"},
};

// to_report copies these as they are, then replaces revision with a whole number.
const std::array<const char*, 3> META = {"publishedUpdatedAt", "revision", "lastSyncedAt"};

namespace {

// Searching backwards from position 0 can match only at the start, so this is a case-sensitive
// prefix test: "careNapDuration" passes, "childName" does not.
bool _is_care_key(const std::string& key) {
    return key.rfind("care", 0) == 0;
}

// One shared constant, so that functions returning a reference have something lasting to refer to.
const Json& _empty_object() {
    static const Json empty = Json::object();
    return empty;
}

// The object under `key`, or an empty object.
const Json& _object_at(const Json& record, const char* key) {
    // The result refers into `record` or to the shared empty object, so `record` must outlive its
    // use.
    if (!record.is_object()) return _empty_object();
    auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : _empty_object();
}

// The list under `key`; empty when missing or null.
Json _list_at(const Json& record, const std::string& key) {
    if (!record.is_object()) return Json::array();
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return Json::array();
    // A value of another type is passed on unchanged. _texts_of reads it as an empty list, while
    // content_key and the mediaIds copies keep it.
    return *it;
}

// The value as text; missing and null give the empty text.
QString _text_at(const Json& object, const std::string& key) {
    return json_text(object, key, QString());
}

Json _text(const QString& s) {
    return Json(s.toStdString());
}

// The pointers refer into `record`, which must stay alive and unchanged while they are used.
// Entries may be of any type; the loops over children treat a non-object as an empty child, so a
// row is never skipped.
std::vector<const Json*> _entries(const Json& record, const char* key) {
    std::vector<const Json*> out;
    if (!record.is_object()) return out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    for (const Json& entry : *it) out.push_back(&entry);
    return out;
}

QStringList _texts_of(const Json& list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const Json& item : list) out << json_as_text(item);
    return out;
}

// Gives 0 for whatever cannot be read as a whole number. A float loses its fraction (3.9 gives 3),
// true gives 1, and text is trimmed before it is parsed.
long long _revision_of(const Json& base) {
    if (!base.is_object()) return 0;
    auto it = base.find("revision");
    if (it == base.end() || it->is_null()) return 0;
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
    if (it->is_number_float()) return static_cast<long long>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    bool ok = false;
    const long long parsed = json_as_text(*it).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

}  // namespace

QString media_id_of_reference(const QString& entry) {
    const QString prefix = QString::fromLatin1(MEDIA_REFERENCE_PREFIX);
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
}

bool is_media_reference(const QString& entry) {
    return entry.startsWith(QString::fromLatin1(MEDIA_REFERENCE_PREFIX));
}

QString media_reference(const QString& media_id) {
    return QString::fromLatin1(MEDIA_REFERENCE_PREFIX) + media_id;
}

// Without a "common" object all three parts are empty, and complete() is false.
Scope scope_of(const Json& snapshot) {
    const Json& common = _object_at(snapshot, "common");
    return {_text_at(common, "school_id"), _text_at(common, "class_id"),
            _text_at(common, "report_date")};
}

std::string content_key(const Json& record) {
    Json content = Json::object();
    for (const auto& [service_key, model_key] : COMMON) {
        (void)model_key;
        auto it = record.is_object() ? record.find(service_key) : record.end();
        // Only a missing key becomes the empty text here; a stored null stays null and gives a
        // different key.
        content[service_key] = (record.is_object() && it != record.end()) ? *it : Json("");
    }
    Json children = Json::array();
    for (const Json* entry : _entries(record, "children")) {
        const Json& child = entry->is_object() ? *entry : _empty_object();
        Json item = Json::object();
        for (const auto& [service_key, model_key] : CHILD) {
            (void)model_key;
            auto it = child.find(service_key);
            // Missing and falsy child values fall back to the defaults the conversions use. A care
            // field that from_report filled with "none" thus gives the same text as one that was
            // never set.
            if (it != child.end() && json_truthy(*it)) {
                item[service_key] = *it;
            } else {
                item[service_key] = _is_care_key(service_key) ? "none" : "";
            }
        }
        item["mediaIds"] = _list_at(child, "mediaIds");
        children.push_back(std::move(item));
    }
    content["children"] = std::move(children);
    for (const char* key : {"classroomMomentsMediaIds", "absentChildIds", "disabledChildIds"})
        content[key] = _list_at(record, key);
    return canonical_json(content, /*ascii_only=*/false);
}

// Records that differ only in keys content_key leaves out, such as revision, share a fingerprint.
std::string report_fingerprint(const Json& record) {
    return sha256_hex(content_key(record));
}

std::string snapshot_key(const Json& snapshot) {
    Json parts = Json::object();
    for (const char* key : {"common", "children", "pending_disabled_children", "voice_notes"}) {
        auto it = snapshot.is_object() ? snapshot.find(key) : snapshot.end();
        // A missing part and a null part give the same text. field_dirty and field_source are left
        // out, so a change in them alone does not count as a local change.
        parts[key] = (snapshot.is_object() && it != snapshot.end()) ? *it : Json(nullptr);
    }
    return canonical_json(parts, /*ascii_only=*/false);
}

bool cloud_has_unpublished_changes(const Json& record) {
    if (!record.is_object()) return true;
    auto synced = record.find("last_synced_revision");
    if (synced != record.end()) {
        auto revision = record.find("revision");
        // A missing revision compares as null, so it equals only a last_synced_revision that is
        // null itself.
        const Json current = revision == record.end() ? Json(nullptr) : *revision;
        if (*synced == current) return false;
    }
    // The mark is the fingerprint of the content that was discarded. Any later edit to that
    // content changes the fingerprint, the mark no longer matches, and the record counts as
    // changed again.
    auto discarded = record.find("desktop_discarded_content");
    if (discarded != record.end() && discarded->is_string() &&
        discarded->get<std::string>() == report_fingerprint(record))
        return false;
    return true;
}

Json from_report(const Json& record, const std::map<QString, QString>& media_paths) {
    Json common = Json::object();
    for (const auto& [service_key, model_key] : COMMON)
        common[model_key] = _text(_text_at(record, service_key));
    Json moments = Json::array();
    for (const QString& id : _texts_of(_list_at(record, "classroomMomentsMediaIds"))) {
        auto found = media_paths.find(id);
        moments.push_back(_text(found != media_paths.end() ? found->second : media_reference(id)));
    }
    common["classroom_moments"] = std::move(moments);
    common["classroom_moments_skip"] = false;

    const QStringList absent = _texts_of(_list_at(record, "absentChildIds"));
    Json children = Json::array();
    for (const Json* entry : _entries(record, "children")) {
        const Json& child = entry->is_object() ? *entry : _empty_object();
        Json item = Json::object();
        for (const auto& [service_key, model_key] : CHILD) {
            QString value = _text_at(child, service_key);
            if (value.isEmpty() && _is_care_key(service_key)) value = QStringLiteral("none");
            item[model_key] = _text(value);
        }
        item["_report_media_ids"] = _list_at(child, "mediaIds");
        // Remembers that the record did not list this child as absent; to_report needs it to
        // decide who goes on the absent list.
        item["_published_present"] = !absent.contains(_text_at(child, "childId"));
        children.push_back(std::move(item));
    }

    Json snapshot = Json::object();
    snapshot["common"] = std::move(common);
    snapshot["children"] = std::move(children);
    snapshot["pending_disabled_children"] = Json::array();
    snapshot["field_dirty"] = Json::object();
    snapshot["field_source"] = Json::object();
    return snapshot;
}

Json to_report(const Json& snapshot, const Json& base,
               const std::map<QString, QString>& media_ids) {
    const Json& common = _object_at(snapshot, "common");
    Json record = Json::object();
    for (const auto& [service_key, model_key] : COMMON)
        record[service_key] = _text(_text_at(common, model_key));
    for (const char* key : META) {
        auto it = base.is_object() ? base.find(key) : base.end();
        record[key] = (base.is_object() && it != base.end()) ? *it : Json(nullptr);
    }
    // Must follow the loop above, which copies the base's raw value. A missing or null revision
    // becomes 0 here.
    record["revision"] = _revision_of(base);

    Json children = Json::array();
    Json absent = Json::array();
    for (const Json* entry : _entries(snapshot, "children")) {
        const Json& child = entry->is_object() ? *entry : _empty_object();
        const QString child_id = _text_at(child, "child_id").trimmed();
        // One child with a blank id stops the whole conversion, so no partial record is returned.
        if (child_id.isEmpty()) throw InvalidValueError(NEW_CHILD_BACKUP_MESSAGE);
        Json item = Json::object();
        for (const auto& [service_key, model_key] : CHILD) {
            QString value = _text_at(child, model_key);
            if (value.isEmpty() && _is_care_key(service_key)) value = QStringLiteral("none");
            item[service_key] = _text(value);
        }
        item["mediaIds"] = _list_at(child, "_report_media_ids");
        children.push_back(std::move(item));
        const auto present = child.find("_published_present");
        const bool published_present =
            present != child.end() && present->is_boolean() && present->get<bool>();
        // A child the record had as present stays off the list even when is_child_absent holds. A
        // missing or non-boolean flag counts as false, so for a child added locally
        // is_child_absent alone decides.
        if (is_child_absent(child) && !published_present) absent.push_back(_text(child_id));
    }
    record["children"] = std::move(children);
    record["absentChildIds"] = std::move(absent);

    Json disabled = Json::array();
    for (const Json* entry : _entries(snapshot, "pending_disabled_children")) {
        const QString id = _text_at(*entry, "child_id");
        // Unlike a child in the list above, an entry without an id is skipped, not refused.
        if (!id.isEmpty()) disabled.push_back(_text(id));
    }
    record["disabledChildIds"] = std::move(disabled);

    Json moment_ids = Json::array();
    for (const QString& entry : _texts_of(_list_at(common, "classroom_moments"))) {
        if (is_media_reference(entry)) {
            moment_ids.push_back(_text(media_id_of_reference(entry)));
            continue;
        }
        auto found = media_ids.find(entry);
        // A local photo with no media id yet, or an empty one, is left out of the record.
        if (found != media_ids.end() && !found->second.isEmpty())
            moment_ids.push_back(_text(found->second));
    }
    record["classroomMomentsMediaIds"] = std::move(moment_ids);
    return record;
}

QString utc_now() {
    using namespace std::chrono;
    // A single clock reading supplies both the seconds and the fraction, so they cannot come from
    // different instants.
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(micros / 1000000, QTimeZone::utc());
    // The fraction is padded to six digits: 1234567000042 microseconds split into 1234567 seconds
    // and 42, written ".000042+00:00".
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral(".%1+00:00").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace wh::workspace
