#pragma once
// The one daily report open in the application: a common section, an ordered list of child
// sections, who wrote each field last and whether a teacher edited it by hand. Every panel
// reads and writes it through field paths ("common.<key>", "children[<index>].<key>").
//
// The module also holds the rules every copy of a report obeys: the three daily-care values
// come from fixed sets and are never blank, legacy child keys are never stored, and a child
// counts as absent when its three text sections are blank.
//
// The version files (tmp.json and the dated permanent versions) are methods of ReportModel;
// their file rules live in report_versions.cpp.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "models/field_path.h"
#include "utils/json_util.h"

namespace wh {

// An illegal daily-care value in a child section. what() is the teacher-facing text (UTF-8).
class InvalidReportStorageError : public std::invalid_argument {
  public:
    explicit InvalidReportStorageError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Legacy child keys that are dropped whenever a child map is normalised.
extern const QStringList _FORBIDDEN_CHILD_STORAGE_KEYS;
// Allowed daily-care values, in display order.
extern const QStringList _ALLOWED_CARE_LUNCH_AMOUNTS;
extern const QStringList _ALLOWED_CARE_NAP_DURATIONS;
extern const QStringList _ALLOWED_CARE_POO_COUNTS;
// care_lunch_amount, care_nap_duration, care_poo_count → "none".
extern const Json DEFAULT_CARE_VALUES;
// The three text sections that decide whether a child attended.
extern const QStringList _ATTENDANCE_TEXT_FIELDS;

inline const QString CARE_LUNCH_NONE_PHRASE = QStringLiteral("Did not eat lunch.");
inline const QString CARE_NAP_NONE_PHRASE = QStringLiteral("Did not nap.");
inline const QString CARE_POO_NONE_PHRASE = QStringLiteral("No poo today.");

// Absent when `path` is not a field path (FieldPath::parse; kept for callers holding texts).
std::optional<FieldPath> parse_field_path(const QString& path);

// What a version file read back gives.
struct VersionRecord {
    QString file_path;
    Json snapshot = Json::object();
    QString step_id;
    QString description;
    QDateTime timestamp;  // the file's timestamp, else the file's modification time
    Json config_hashes = Json::object();
    QString operator_uid;
    QString operator_role;
};

// One entry of the permanent version list.
struct VersionEntry {
    QString file_path;
    QString step_id;
    QString description;
    QDateTime timestamp;
};

class ReportModel {
  public:
    ReportModel();

    // The state. Callers read these directly; writes go through the operations below.
    Json common = Json::object();
    Json children = Json::array();
    Json field_dirty = Json::object();   // path → true
    Json field_source = Json::object();  // path → "user" / "ai" / …
    QString operator_uid;
    QString operator_role;
    Json pending_disabled_children = Json::array();

    // Writes a field. False for a non-path, a forbidden child key or any failure other than an
    // illegal care value, which throws InvalidReportStorageError (the value stays stored).
    bool set_field(const QString& path, const Json& value, const QString& source = "ai",
                   bool mark_dirty = false);
    bool set_field(const QString& path, const QString& value, const QString& source = "ai",
                   bool mark_dirty = false);
    bool set_field(const QString& path, const char* value, const QString& source = "ai",
                   bool mark_dirty = false);
    // Writes a field that no one edited (an id the service issued, the class the signed-in
    // account's scope gives): the value is stored as set_field stores it, and the path keeps no
    // source and no dirty mark, so it is never shown or kept as a teacher's or the AI's edit.
    bool set_field_untracked(const QString& path, const Json& value);
    // The stored value; absent for a non-path, an index out of range, a missing or forbidden key.
    std::optional<Json> get_field(const QString& path) const;
    bool is_dirty(const QString& path) const;

    // A deep copy of the whole report (normalises the model first; may throw
    // InvalidReportStorageError). Keys: common, children, field_dirty, field_source,
    // pending_disabled_children, operator_uid, operator_role, operator {uid, role}, timestamp.
    Json create_snapshot();
    // Replaces the whole state with the snapshot's. Everything is checked before anything is
    // replaced: on an illegal care value it throws InvalidReportStorageError and the model keeps
    // its previous content. A value that is not a map is ignored (logged).
    void restore_snapshot(const Json& snapshot);

    int add_child(const QString& child_name, const QString& child_id = QString(),
                  const QString& gender = QStringLiteral("auto"));
    bool remove_child(int index);
    void clear_children();
    int get_child_count() const;
    QString get_child_name(int index) const;

    void mark_child_pending_disabled(const QString& child_id, const QString& child_name = QString(),
                                     const QString& school_id = QString(),
                                     const QString& class_id = QString());
    void unmark_child_pending_disabled(const QString& child_id);
    void clear_pending_disabled_children();

    void set_operator_context(const QString& uid = QString(), const QString& role = QString());

    // common, children (normalised; may throw), field_dirty, field_source,
    // pending_disabled_children, operator_uid, operator_role — all copies.
    Json to_dict();
    QString to_json(int indent = 2);

    // --- Version files (report_versions.cpp) ---
    // Path of the written file, or absent (logged). Throws only InvalidReportStorageError.
    std::optional<QString> save_version(const QString& step_id = QString(),
                                        const QString& description = QString(),
                                        bool is_permanent = false,
                                        const QString& trigger = QStringLiteral("Saved"));
    std::optional<VersionRecord> get_version(const QString& file_path) const;
    bool restore_version(const QString& file_path);
    // Permanent versions (of one edit date "yyyy-MM-dd", or of every dated folder), oldest first.
    std::vector<VersionEntry> get_all_versions(
        const std::optional<QString>& date = std::nullopt) const;
    std::optional<VersionRecord> get_latest_temp_version() const;
    bool clear_temp_data();

    // --- In-memory identity (never stored) ---
    // Lets a late result check that it still writes into the report and child it was made
    // for. The report identity is renewed by a new model and by restore_snapshot; each child
    // entry keeps its identity across adding and removing other children. 0 = no such child.
    std::uint64_t report_identity() const { return _report_identity; }
    std::uint64_t child_identity(int index) const;

  private:
    // Stores the value under the path (set_field's rules, without its tracking).
    bool _store_field(const QString& path, const Json& value);
    void _normalize_common_media_keys();
    // The state as a map (what to_dict gives; the snapshot adds to it). Normalises the children.
    Json _state_dict();
    static std::uint64_t _next_identity();
    void _renew_identities();

    std::uint64_t _report_identity = _next_identity();
    // One entry per child, kept in step with `children` by the child operations.
    mutable std::vector<std::uint64_t> _child_identities;
};

// Module rules shared by every copy of a report.
bool is_child_absent(const Json& child);
QString format_lunch_report_sentence(const QString& raw);
QString format_nap_report_sentence(const QString& raw);
QString format_poo_report_body(const QString& raw);

// Normalisers used by the model (also useful to callers that build reports by hand).
// Drops forbidden keys (warning each), fills blank care values with "none", lower-cases and
// checks them; throws InvalidReportStorageError on an illegal value. Non-maps are left alone.
void normalize_child_care_fields(Json& child);
Json normalize_classroom_moments(const Json* value);  // nullptr = absent
bool normalize_classroom_moments_skip(const Json* value);
Json normalize_pending_disabled_children(const Json& value);

// Local date-time as ISO 8601 without offset: yyyy-MM-ddTHH:mm:ss, plus ".ffffff"
// (microseconds) when not zero.
QString iso_local_text(const QDateTime& when);
// Parses ISO 8601 date or date-time text (fractions of a second, "Z" or an offset accepted;
// an offset is converted to local time). Invalid QDateTime when the text does not parse.
QDateTime parse_iso_datetime(const QString& text);

}  // namespace wh
