#pragma once
// The report service's record (camel-case keys) and the report model's snapshot (snake-case
// keys): the mapping both ways, the content fingerprint that compares reports and marks a
// discarded draft, and the canonical snapshot text that detects local changes. Pure
// functions, no input or output.
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "utils/json_util.h"

namespace wh::workspace {

// A report's identity: school id, class id, report date (year-month-day).
struct Scope {
    QString school_id;
    QString class_id;
    QString report_date;

    bool operator==(const Scope&) const = default;
    bool complete() const {
        return !school_id.isEmpty() && !class_id.isEmpty() && !report_date.isEmpty();
    }
    QStringList to_list() const { return {school_id, class_id, report_date}; }
};

// An input the mapping or an upload refuses. message() is the teacher-facing text.
class InvalidValueError : public std::invalid_argument {
  public:
    explicit InvalidValueError(const QString& message)
        : std::invalid_argument(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

  private:
    QString message_;
};

// Service key → model key.
using KeyMap = std::vector<std::pair<std::string, std::string>>;
extern const KeyMap COMMON;
extern const KeyMap CHILD;
// Keys a report made on this computer takes over from the record it is based on.
extern const std::array<const char*, 3> META;

inline constexpr const char* MEDIA_REFERENCE_PREFIX = "wh-media://";
inline const QString NEW_CHILD_BACKUP_MESSAGE = QStringLiteral(
    "New child saved on this computer · cloud backup will be available after publishing.");

// The media id of a "wh-media://" reference; empty for anything else.
QString media_id_of_reference(const QString& entry);
bool is_media_reference(const QString& entry);
QString media_reference(const QString& media_id);

Scope scope_of(const Json& snapshot);

// Canonical text of a record's content (meta keys excluded) and its lower-case hex SHA-256.
std::string content_key(const Json& record);
std::string report_fingerprint(const Json& record);

// Canonical text of a snapshot's common, children, pending_disabled_children and voice_notes.
std::string snapshot_key(const Json& snapshot);

// False when the record's last_synced_revision equals its revision, or when it carries the
// discard mark of its own content; true otherwise.
bool cloud_has_unpublished_changes(const Json& record);

// A snapshot for ReportModel::restore_snapshot. `media_paths`: media id → local file.
Json from_report(const Json& record, const std::map<QString, QString>& media_paths = {});

// A record from a snapshot, taking the meta keys from `base`. `media_ids`: local path (or
// reference) → media id. Throws InvalidValueError for a child without id.
Json to_report(const Json& snapshot, const Json& base,
               const std::map<QString, QString>& media_ids = {});

// The current UTC time, "2026-12-15T10:00:00.123456+00:00".
QString utc_now();

}  // namespace wh::workspace
