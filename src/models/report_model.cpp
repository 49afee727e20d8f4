/*
 * Keeps one report as JSON: a common section, a list of child sections, and two maps keyed by
 * field path that hold each tracked value's source and dirty mark. Field writes pass through
 * _store_field, which normalises the value before set_field or set_field_untracked changes the
 * maps. Snapshots leave through _state_dict and come back through restore_snapshot. Care values
 * are checked against fixed lists in both directions, and an illegal one raises
 * InvalidReportStorageError. A list of identities runs parallel to the children, so code that adds
 * or removes a child has to change both.
 */
#include "models/report_model.h"

#include <QDate>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>
#include <atomic>
#include <cstdio>
#include <set>

#include "utils/child_gender.h"

Q_LOGGING_CATEGORY(lcReportModel, "models.report_model")

namespace wh {

// These keys may not live in a child section: normalize_child_care_fields erases them,
// _store_field refuses them and get_field reports them as absent.
const QStringList _FORBIDDEN_CHILD_STORAGE_KEYS = {"care_note", "care_pee_count", "cares",
                                                   "care_notes", "daily_diary"};
// Values are trimmed and lower-cased before they are looked up in the three care lists, so an
// entry with a capital letter here would not match.
const QStringList _ALLOWED_CARE_LUNCH_AMOUNTS = {"none", "a little", "about half",
                                                 "most", "all",      "extra"};
const QStringList _ALLOWED_CARE_NAP_DURATIONS = {
    "none",        "15 min",      "30 min",      "45 min",      "1 hr",        "1 hr 15 min",
    "1 hr 30 min", "1 hr 45 min", "2 hr",        "2 hr 15 min", "2 hr 30 min", "2 hr 45 min",
    "3 hr",        "3 hr 15 min", "3 hr 30 min", "3 hr 45 min", "4 hr"};
const QStringList _ALLOWED_CARE_POO_COUNTS = {"none",    "1 time",  "2 times",          "3 times",
                                              "4 times", "5 times", "more than 5 times"};
const Json DEFAULT_CARE_VALUES = {
    {"care_lunch_amount", "none"}, {"care_nap_duration", "none"}, {"care_poo_count", "none"}};
// is_child_absent reads these: one non-blank text among them makes the child present.
const QStringList _ATTENDANCE_TEXT_FIELDS = {"learning_highlights", "social_emotional_wellness",
                                             "other_notes"};

namespace {

// The care keys are checked in this order, so with several illegal values the error names the
// first one here.
const char* const kCareKeys[] = {"care_lunch_amount", "care_nap_duration", "care_poo_count"};

QString care_error_message(const std::string& key, const QString& value) {
    const QString quoted = QLatin1Char('\'') + value + QLatin1Char('\'');
    if (key == "care_lunch_amount")
        return QStringLiteral("孩子数据：care_lunch_amount 取值非法（") + quoted +
               QStringLiteral("），仅允许 none / a little / about half / most / all / extra。");
    if (key == "care_nap_duration")
        return QStringLiteral("孩子数据：care_nap_duration 取值非法（") + quoted +
               QStringLiteral("）。");
    return QStringLiteral("孩子数据：care_poo_count 取值非法（") + quoted + QStringLiteral("）。");
}

// A key that is neither lunch nor nap gets the poo list, so callers pass keys from kCareKeys only.
const QStringList& allowed_values(const std::string& key) {
    if (key == "care_lunch_amount") return _ALLOWED_CARE_LUNCH_AMOUNTS;
    if (key == "care_nap_duration") return _ALLOWED_CARE_NAP_DURATIONS;
    return _ALLOWED_CARE_POO_COUNTS;
}

bool is_forbidden_child_key(const std::string& key) {
    return _FORBIDDEN_CHILD_STORAGE_KEYS.contains(QString::fromStdString(key));
}

Json text_json(const QString& s) {
    return Json(s.toStdString());
}

// Items of a list as trimmed texts, blank ones dropped.
Json texts_of_list(const Json& list) {
    Json out = Json::array();
    for (const Json& item : list) {
        const QString text = json_as_text(item).trimmed();
        if (!text.isEmpty()) out.push_back(text_json(text));
    }
    return out;
}

// The line breaks a text may contain, as the line splitter of the media list knows them.
const QRegularExpression& line_break_re() {
    // The pair \r\n stands before the single characters, so it counts as one break and not two.
    static const QRegularExpression re(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{001C}\\x{001D}\\x{001E}\\x{0085}"
                       "\\x{2028}\\x{2029}]"));
    return re;
}

// "children[<index>]" prefix of a dirty-mark path, or -1.
qsizetype child_index_of_path(const QString& path) {
    const auto parsed = parse_field_path(path);
    // A common path and a text that does not parse both give -1, which matches no child's index.
    if (!parsed || parsed->is_common) return -1;
    return parsed->index;
}

// Keys are collected first and erased afterwards, because erasing inside the loop would invalidate
// the iterator it advances.
void drop_tracking_of_child(Json& field_dirty, Json& field_source, qsizetype index) {
    std::vector<std::string> doomed;
    for (auto it = field_dirty.begin(); it != field_dirty.end(); ++it) {
        if (child_index_of_path(QString::fromStdString(it.key())) == index)
            doomed.push_back(it.key());
    }
    for (const auto& key : doomed) {
        field_dirty.erase(key);
        field_source.erase(key);
    }
}

// Works on the key's prefix without parsing it, so a malformed key that starts with "children[" is
// removed as well.
void drop_children_tracking(Json& map) {
    std::vector<std::string> doomed;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key().rfind("children[", 0) == 0) doomed.push_back(it.key());
    }
    for (const auto& key : doomed) map.erase(key);
}

QString trimmed_text(const Json& object, const char* key) {
    return json_text(object, key).trimmed();
}

// The uid or role of a snapshot: the top-level value when truthy, else the one in its
// `operator` map.
QString snapshot_operator_value(const Json& snapshot, const char* top_key, const char* map_key) {
    auto top = snapshot.find(top_key);
    // An empty top-level text is not truthy, so {"operator_uid": "", "operator": {"uid": "u1"}}
    // gives "u1".
    if (top != snapshot.end() && json_truthy(*top)) return json_as_text(*top).trimmed();
    auto op = snapshot.find("operator");
    if (op != snapshot.end() && op->is_object()) {
        auto inner = op->find(map_key);
        if (inner != op->end() && json_truthy(*inner)) return json_as_text(*inner).trimmed();
    }
    return QString();
}

}  // namespace

InvalidReportStorageError::InvalidReportStorageError(const QString& message)
    : std::invalid_argument(message.toStdString()) {}

// ---------------------------------------------------------------------------------------------
// Field paths

std::optional<FieldPath> parse_field_path(const QString& path) {
    return FieldPath::parse(path);
}

// ---------------------------------------------------------------------------------------------
// Normalisers

void normalize_child_care_fields(Json& child) {
    // Changes the child in place: forbidden keys go, blank care values get their default, then
    // each value is checked. A throw in the last step leaves the earlier changes behind, so a
    // caller that must keep the old child works on a copy, as _store_field does.
    if (!child.is_object()) return;
    for (const QString& key : _FORBIDDEN_CHILD_STORAGE_KEYS) {
        const std::string k = key.toStdString();
        if (child.contains(k)) {
            child.erase(k);
            qCWarning(lcReportModel).noquote()
                << QStringLiteral("Dropped forbidden legacy child key: %1").arg(key);
        }
    }
    for (const char* key : kCareKeys) {
        auto it = child.find(key);
        // Missing and blank values become "none" before the check below, which can therefore read
        // each care key without testing that it exists.
        if (it == child.end() || json_as_text(*it).trimmed().isEmpty()) child[key] = "none";
    }
    for (const char* key : kCareKeys) {
        // The stored form is the trimmed, lower-case one: " About Half " is accepted and kept as
        // "about half".
        const QString value = json_as_text(child[key]).trimmed().toLower();
        if (!allowed_values(key).contains(value))
            throw InvalidReportStorageError(care_error_message(key, value));
        child[key] = value.toStdString();
    }
}

// Takes a list, a JSON list written as text, or plain text with one item per line, and returns a
// list of trimmed, non-blank texts. "a\n\n b " gives ["a", "b"]. A null pointer stands for a
// missing key and gives an empty list.
Json normalize_classroom_moments(const Json* value) {
    if (!value || value->is_null()) return Json::array();
    if (value->is_array()) return texts_of_list(*value);
    const QString text = json_as_text(*value).trimmed();
    if (text.isEmpty()) return Json::array();
    if (text.startsWith(QLatin1Char('['))) {
        const std::string raw = text.toStdString();
        // With exceptions off, a failed parse yields a discarded value, for which is_array is
        // false. Text such as "[draft] walk" then falls through to the line splitter and stays one
        // item.
        Json parsed = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_array()) return texts_of_list(parsed);
    }
    Json out = Json::array();
    for (const QString& line : text.split(line_break_re())) {
        const QString item = line.trimmed();
        if (!item.isEmpty()) out.push_back(text_json(item));
    }
    return out;
}

// A boolean counts as it is; other values are true only when their text is in the list below,
// whatever its case. "Skip" is true, while "no", an empty text and unknown words are false.
bool normalize_classroom_moments_skip(const Json* value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    static const QStringList yes = {"y", "1", "true", "yes", "skip", "skipped"};
    return yes.contains(json_as_text(*value).trimmed().toLower());
}

// Rebuilds the list with four trimmed text keys per record, dropping other keys. Records without a
// child_id are left out, and for a repeated id the first record wins: ids "7", " 7 " and "" leave
// one record.
Json normalize_pending_disabled_children(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    std::set<QString> seen;
    for (const Json& item : value) {
        if (!item.is_object()) continue;
        const QString child_id = trimmed_text(item, "child_id");
        if (child_id.isEmpty() || seen.count(child_id)) continue;
        seen.insert(child_id);
        out.push_back(Json{{"school_id", trimmed_text(item, "school_id").toStdString()},
                           {"class_id", trimmed_text(item, "class_id").toStdString()},
                           {"child_id", child_id.toStdString()},
                           {"child_name", trimmed_text(item, "child_name").toStdString()}});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Dates

QString iso_local_text(const QDateTime& when) {
    // The text carries no zone, and parse_iso_datetime reads such a text as local time again.
    const QDateTime local = when.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int ms = local.time().msec();
    // Milliseconds are written as six digits of microseconds, and a zero fraction is left out: 45
    // ms becomes 45000 and is written ".045000".
    if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

QDateTime parse_iso_datetime(const QString& input) {
    // Groups 1 to 3 are the date, 4 to 7 hour, minute, second and fraction, and 8 the zone. The
    // time may stop after the hour or be missing altogether; a zone is accepted only after a time.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                       "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
                       "(Z|[+-]\\d{2}(?::?\\d{2}(?::?\\d{2})?)?)?)?$"));
    const auto m = re.match(input.trimmed());
    if (!m.hasMatch()) return QDateTime();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digits, not the calendar: "2024-02-30" matches and is turned away here.
    if (!date.isValid()) return QDateTime();
    int ms = 0;
    // Padding and cutting to three digits gives milliseconds without rounding: "5" becomes "5000"
    // and then 500, while "123456" becomes 123.
    if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0,
                     m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    // Catches hours, minutes or seconds out of range, such as hour 24.
    if (!time.isValid()) return QDateTime();
    if (!m.hasCaptured(8)) return QDateTime(date, time);  // local time
    const QString zone = m.captured(8);
    int offset = 0;
    // The offset is read from the digits without colons: "+05:30" becomes "0530" and 5 * 3600 + 30
    // * 60 = 19800 seconds, and "-03" becomes -10800.
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        const int seconds = digits.size() >= 6 ? digits.mid(4, 2).toInt() : 0;
        if (hours > 23 || minutes > 59 || seconds > 59) return QDateTime();
        offset = hours * 3600 + minutes * 60 + seconds;
        if (zone.startsWith(QLatin1Char('-'))) offset = -offset;
    }
    // Texts with a zone are converted, so callers get local time in both cases.
    return QDateTime(date, time, QTimeZone(offset)).toLocalTime();
}

// ---------------------------------------------------------------------------------------------
// ReportModel

ReportModel::ReportModel() {
    // A new report starts with today's date and with both media keys in their normalised types, a
    // list and a boolean.
    common["class_name"] = "";
    common["teacher_name"] = "";
    common["report_date"] =
        QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    common["classroom_moments"] = Json::array();
    common["classroom_moments_skip"] = false;
}

bool ReportModel::set_field(const QString& path, const QString& value, const QString& source,
                            bool mark_dirty) {
    return set_field(path, text_json(value), source, mark_dirty);
}

bool ReportModel::set_field(const QString& path, const char* value, const QString& source,
                            bool mark_dirty) {
    // A null pointer is stored as an empty text.
    return set_field(path, QString::fromUtf8(value ? value : ""), source, mark_dirty);
}

bool ReportModel::set_field(const QString& path, const Json& value, const QString& source,
                            bool mark_dirty) {
    // The marks change only after the value is stored. A refused write returns here, and an
    // illegal care value leaves by exception, so neither touches the marks.
    if (!_store_field(path, value)) return false;
    const std::string key = path.toStdString();
    field_source[key] = source.toStdString();
    // A "user" write is dirty even without mark_dirty. An "ai" write without mark_dirty clears an
    // earlier mark, and a write from another source leaves the existing mark as it was.
    if (mark_dirty || source == QLatin1String("user"))
        field_dirty[key] = true;
    else if (source == QLatin1String("ai"))
        field_dirty.erase(key);
    return true;
}

// Stores the value and forgets both its source and its dirty mark, so is_dirty is false for the
// path afterwards.
bool ReportModel::set_field_untracked(const QString& path, const Json& value) {
    if (!_store_field(path, value)) return false;
    const std::string key = path.toStdString();
    field_source.erase(key);
    field_dirty.erase(key);
    return true;
}

// Returns false for a path that does not parse, for a forbidden child key and for ordinary
// exceptions; only an illegal care value reaches the caller as an exception.
bool ReportModel::_store_field(const QString& path, const Json& value) {
    try {
        const auto parsed = parse_field_path(path);
        if (!parsed) return false;
        const std::string field_key = parsed->key.toStdString();
        if (parsed->is_common) {
            if (!common.is_object()) common = Json::object();
            if (field_key == "classroom_moments")
                common[field_key] = normalize_classroom_moments(&value);
            else if (field_key == "classroom_moments_skip")
                common[field_key] = normalize_classroom_moments_skip(&value);
            else
                common[field_key] = value;
        } else {
            if (!children.is_array()) children = Json::array();
            // Fills the gap up to the index: a write to children[2] on an empty list creates
            // entries 0, 1 and 2. Each pass adds one identity too, which keeps the two lists
            // equally long.
            while (static_cast<qsizetype>(children.size()) <=
                   static_cast<qsizetype>(parsed->index)) {
                // A placeholder: a blank name and the default care values.
                Json placeholder = Json{{"child_name", ""}};
                normalize_child_care_fields(placeholder);
                children.push_back(std::move(placeholder));
                _child_identities.push_back(_next_identity());
            }
            if (is_forbidden_child_key(field_key)) return false;
            Json& child = children[static_cast<size_t>(parsed->index)];
            // Caught at the end of this method, so the caller sees a plain false.
            if (!child.is_object()) throw std::runtime_error("child section is not a map");
            // Checked on a copy: an illegal care value raises and the child keeps its previous
            // value, so one bad write cannot make every later snapshot and save fail.
            Json updated = child;
            updated[field_key] = value;
            normalize_child_care_fields(updated);
            child = std::move(updated);
        }
        return true;
    } catch (const InvalidReportStorageError&) {
        // This handler has to stand before the general one: the error derives from std::exception
        // and would otherwise be reduced to a false result.
        throw;
    } catch (const std::exception& e) {
        std::printf("set_field failed for %s: %s\n", path.toUtf8().constData(), e.what());
        std::fflush(stdout);
        return false;
    }
}

// Returns a copy, so changing the result does not change the model. A bad path, a forbidden key,
// an index past the end, a section that is not a map and a missing key all give an absent value,
// unlike a stored null, which is returned.
std::optional<Json> ReportModel::get_field(const QString& path) const {
    try {
        const auto parsed = parse_field_path(path);
        if (!parsed) return std::nullopt;
        const std::string field_key = parsed->key.toStdString();
        const Json* section = nullptr;
        if (parsed->is_common) {
            section = &common;
        } else {
            if (is_forbidden_child_key(field_key)) return std::nullopt;
            if (!children.is_array() ||
                static_cast<qsizetype>(parsed->index) >= static_cast<qsizetype>(children.size()))
                return std::nullopt;
            section = &children[static_cast<size_t>(parsed->index)];
        }
        if (!section->is_object()) return std::nullopt;
        auto it = section->find(field_key);
        if (it == section->end()) return std::nullopt;
        return *it;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ReportModel::is_dirty(const QString& path) const {
    // Marks restored from a snapshot can hold other JSON than true, so the value is tested for
    // truth and not just for presence.
    auto it = field_dirty.find(path.toStdString());
    return it != field_dirty.end() && json_truthy(*it);
}

void ReportModel::_normalize_common_media_keys() {
    if (!common.is_object()) common = Json::object();
    auto moments = common.find("classroom_moments");
    // A missing key is passed as a null pointer and gets its empty value, so both media keys exist
    // in the wanted type when this method returns.
    common["classroom_moments"] =
        normalize_classroom_moments(moments == common.end() ? nullptr : &*moments);
    auto skip = common.find("classroom_moments_skip");
    common["classroom_moments_skip"] =
        normalize_classroom_moments_skip(skip == common.end() ? nullptr : &*skip);
}

Json ReportModel::create_snapshot() {
    // Runs before _state_dict copies the common section, so the snapshot and the model both hold
    // the normalised media keys.
    _normalize_common_media_keys();
    Json snapshot = _state_dict();
    // The operator is written here as a map and by _state_dict as two flat keys; restore_snapshot
    // prefers the flat ones when they are not empty.
    snapshot["operator"] =
        Json{{"uid", operator_uid.toStdString()}, {"role", operator_role.toStdString()}};
    snapshot["timestamp"] = iso_local_text(QDateTime::currentDateTime()).toStdString();
    return snapshot;
}

void ReportModel::restore_snapshot(const Json& snapshot) {
    if (!snapshot.is_object()) {
        qCWarning(lcReportModel) << "Ignored a report snapshot that is not a map";
        return;
    }
    // Build the whole new state first, so an illegal care value leaves the model untouched.
    auto member = [&snapshot](const char* key) -> const Json* {
        auto it = snapshot.find(key);
        return it == snapshot.end() ? nullptr : &*it;
    };
    // A missing section or one of the wrong type counts as empty: restoring replaces the whole
    // state and does not merge it with the present one.
    const Json* c = member("common");
    Json new_common = (c && c->is_object()) ? *c : Json::object();
    const Json* ch = member("children");
    Json new_children = (ch && ch->is_array()) ? *ch : Json::array();
    for (Json& child : new_children) normalize_child_care_fields(child);  // may throw
    const Json* d = member("field_dirty");
    Json new_dirty = (d && d->is_object()) ? *d : Json::object();
    const Json* s = member("field_source");
    Json new_source = (s && s->is_object()) ? *s : Json::object();
    const Json* p = member("pending_disabled_children");
    // A missing list is passed as a null value, which the normaliser turns into an empty list.
    Json new_pending = normalize_pending_disabled_children(p ? *p : Json());

    common = std::move(new_common);
    _normalize_common_media_keys();
    children = std::move(new_children);
    field_dirty = std::move(new_dirty);
    field_source = std::move(new_source);
    operator_uid = snapshot_operator_value(snapshot, "operator_uid", "uid");
    // Lower-cased as in set_operator_context, so the role compares the same whichever way it was
    // set.
    operator_role = snapshot_operator_value(snapshot, "operator_role", "role").toLower();
    pending_disabled_children = std::move(new_pending);
    // Comes after the children are replaced, because the number of new identities follows their
    // count. The report gets a new identity too, even when the restored content is the same.
    _renew_identities();
}

int ReportModel::add_child(const QString& child_name, const QString& child_id,
                           const QString& gender) {
    Json child = Json::object();
    child["child_name"] = child_name.toStdString();
    child["gender"] = normalize_child_gender(gender).toStdString();
    // A child without an id has no child_id key at all, rather than an empty one.
    if (!child_id.isEmpty()) child["child_id"] = child_id.toStdString();
    normalize_child_care_fields(child);
    if (!children.is_array()) children = Json::array();
    child_identity(0);  // brings the identities in step before adding one
    children.push_back(std::move(child));
    _child_identities.push_back(_next_identity());
    // The new child goes at the end, so its index is the new count minus one.
    return static_cast<int>(children.size()) - 1;
}

bool ReportModel::remove_child(int index) {
    // Nothing has changed when this returns false.
    if (!children.is_array() || index < 0 || index >= static_cast<int>(children.size()))
        return false;
    drop_tracking_of_child(field_dirty, field_source, index);
    child_identity(0);  // brings the identities in step before erasing
    children.erase(static_cast<size_t>(index));
    // Erased at the same position as the child, so the children behind it keep their identities
    // while their indexes fall by one.
    _child_identities.erase(_child_identities.begin() + index);
    // Placeholders (blank names) go too, from the last entry down.
    for (qsizetype i = static_cast<qsizetype>(children.size()) - 1; i >= 0; --i) {
        const Json& child = children[static_cast<size_t>(i)];
        if (json_text(child, "child_name").trimmed().isEmpty()) {
            children.erase(static_cast<size_t>(i));
            _child_identities.erase(_child_identities.begin() + i);
            drop_tracking_of_child(field_dirty, field_source, i);
        }
    }
    return true;
}

// Empties the child side of the report, including the pending list; the common section and its
// marks stay.
void ReportModel::clear_children() {
    children = Json::array();
    _child_identities.clear();
    pending_disabled_children = Json::array();
    drop_children_tracking(field_dirty);
    drop_children_tracking(field_source);
}

int ReportModel::get_child_count() const {
    return children.is_array() ? static_cast<int>(children.size()) : 0;
}

QString ReportModel::get_child_name(int index) const {
    // An empty result is also what a placeholder child gives, so it does not prove that the index
    // was out of range.
    if (index < 0 || index >= get_child_count()) return QString();
    return json_text(children[static_cast<size_t>(index)], "child_name");
}

void ReportModel::mark_child_pending_disabled(const QString& child_id, const QString& child_name,
                                              const QString& school_id, const QString& class_id) {
    const QString id = child_id.trimmed();
    if (id.isEmpty()) return;
    // Normalising first trims the stored ids and removes duplicates, so the comparison below is
    // exact and the first match is the only one.
    pending_disabled_children = normalize_pending_disabled_children(pending_disabled_children);
    for (Json& record : pending_disabled_children) {
        if (json_text(record, "child_id") != id) continue;
        auto update = [&record](const char* key, const QString& value) {
            // Blank arguments do not overwrite: a second call for the same child with an empty
            // class_id keeps the class already recorded.
            if (!value.trimmed().isEmpty()) record[key] = value.trimmed().toStdString();
        };
        update("school_id", school_id);
        update("class_id", class_id);
        update("child_name", child_name);
        return;
    }
    pending_disabled_children.push_back(Json{{"school_id", school_id.trimmed().toStdString()},
                                             {"class_id", class_id.trimmed().toStdString()},
                                             {"child_id", id.toStdString()},
                                             {"child_name", child_name.trimmed().toStdString()}});
}

void ReportModel::unmark_child_pending_disabled(const QString& child_id) {
    const QString id = child_id.trimmed();
    // A blank id leaves the list exactly as it is, without even normalising it.
    if (id.isEmpty()) return;
    const Json list = normalize_pending_disabled_children(pending_disabled_children);
    Json kept = Json::array();
    for (const Json& record : list) {
        if (json_text(record, "child_id") != id) kept.push_back(record);
    }
    pending_disabled_children = std::move(kept);
}

void ReportModel::clear_pending_disabled_children() {
    pending_disabled_children = Json::array();
}

void ReportModel::set_operator_context(const QString& uid, const QString& role) {
    operator_uid = uid.trimmed();
    operator_role = role.trimmed().toLower();
}

// Not const, since _state_dict normalises the children in the model itself. Unlike
// create_snapshot, it leaves the media keys as they are and adds no operator map or timestamp.
Json ReportModel::to_dict() {
    return _state_dict();
}

Json ReportModel::_state_dict() {
    if (!children.is_array()) children = Json::array();
    // The children can be changed without the setters, so their care values are checked again
    // here. An illegal one raises, and no state is returned.
    for (Json& child : children) normalize_child_care_fields(child);
    Json out = Json::object();
    out["common"] = common;
    out["children"] = children;
    out["field_dirty"] = field_dirty;
    out["field_source"] = field_source;
    out["pending_disabled_children"] = pending_disabled_children;
    out["operator_uid"] = operator_uid.toStdString();
    out["operator_role"] = operator_role.toStdString();
    return out;
}

QString ReportModel::to_json(int indent) {
    // Invalid UTF-8 is replaced by the replacement character instead of making dump throw, and
    // other non-ASCII text is written as it is. A negative indent gives a single line.
    return QString::fromStdString(
        to_dict().dump(indent, ' ', false, Json::error_handler_t::replace));
}

// ---------------------------------------------------------------------------------------------
// Module rules

bool is_child_absent(const Json& child) {
    // Care values do not count: a child whose only entry is lunch "most" is absent, and so is a
    // section that is not a map.
    if (!child.is_object()) return true;
    for (const QString& key : _ATTENDANCE_TEXT_FIELDS) {
        if (!json_text(child, key.toStdString()).trimmed().isEmpty()) return false;
    }
    return true;
}

QString format_lunch_report_sentence(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty()) return QString();
    const QString lower = value.toLower();
    if (lower == QLatin1String("none")) return CARE_LUNCH_NONE_PHRASE;
    if (lower == QLatin1String("extra")) return QStringLiteral("Had extra lunch.");
    // Other amounts go into the sentence in their given case: "most" gives "Ate most meal."
    return QStringLiteral("Ate ") + value + QStringLiteral(" meal.");
}

QString format_nap_report_sentence(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty()) return QString();
    if (value.toLower() == QLatin1String("none")) return CARE_NAP_NONE_PHRASE;
    // A text that already ends a sentence stays as it is; "1 hr 15 min" becomes "1 hr 15 min."
    if (value.endsWith(QLatin1Char('.')) || value.endsWith(QLatin1Char('!')) ||
        value.endsWith(QLatin1Char('?')))
        return value;
    return value + QLatin1Char('.');
}

QString format_poo_report_body(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty()) return QString();
    const QString lower = value.toLower();
    if (lower == QLatin1String("none")) return CARE_POO_NONE_PHRASE;
    // Only a listed count is lower-cased and given a full stop, so "2 Times" becomes "2 times.";
    // other text is returned trimmed but otherwise unchanged.
    if (_ALLOWED_CARE_POO_COUNTS.contains(lower)) return lower + QLatin1Char('.');
    return value;
}

// ---------------------------------------------------------------------------------------------
// In-memory identity

std::uint64_t ReportModel::_next_identity() {
    // One counter serves all models in the process, so reports and children do not share a number.
    // It starts at 1, which leaves 0 for "no such child", and is atomic so that models on
    // different threads can draw from it.
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

void ReportModel::_renew_identities() {
    _report_identity = _next_identity();
    _child_identities.clear();
    // Called for its side effect: it fills the emptied list with one new identity per child.
    child_identity(0);
}

std::uint64_t ReportModel::child_identity(int index) const {
    // `children` is public: entries added or dropped without the child operations get fresh
    // identities at the end, so the list always matches the children's count.
    const size_t count = children.is_array() ? children.size() : 0;
    // Surplus identities are cut from the end, so code that removes a child from the middle has to
    // erase the matching identity itself, as remove_child does.
    if (_child_identities.size() > count) _child_identities.resize(count);
    while (_child_identities.size() < count) _child_identities.push_back(_next_identity());
    // The list is already in step at this point, which is why callers can pass 0 even when there
    // are no children and ignore the result.
    if (index < 0 || static_cast<size_t>(index) >= count) return 0;
    return _child_identities[static_cast<size_t>(index)];
}

}  // namespace wh
