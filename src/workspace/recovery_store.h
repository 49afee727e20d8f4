#pragma once
// The account-scoped local store of unpublished work: one JSON record per account and report
// scope in <data folder>/report-recovery (the data folder is `data` in the user data folder),
// written so that a crash leaves the previous record whole, plus kept copies of classroom media
// files the teacher attached and the downloaded published media. Used from the GUI thread only.
#include <QString>
#include <optional>
#include <stdexcept>

#include "utils/json_util.h"
#include "workspace/report_mapping.h"

namespace wh::workspace {

inline constexpr const char* RECOVERY_FOLDER_NAME = "report-recovery";

// A recovery record exists but cannot be read or parsed. The message names the file and the
// reason, never its content. Nothing may be written over such a record on a guess.
class RecoveryReadError : public std::runtime_error {
  public:
    RecoveryReadError(const QString& path, const QString& reason);
    const QString& path() const { return path_; }

  private:
    QString path_;
};

// A kept copy of a media file could not be made (the file is unreadable, the disk is full).
// `source()` is the teacher's file; the message is meant for the teacher.
class KeepMediaError : public std::runtime_error {
  public:
    KeepMediaError(const QString& source, const QString& reason);
    const QString& source() const { return source_; }

  private:
    QString source_;
};

class RecoveryStore {
  public:
    // `root` is the data folder; the store lives in its report-recovery subfolder.
    explicit RecoveryStore(const QString& root);

    QString folder() const { return folder_; }
    // <folder>/<sha256 of ["uid", "school", "class", "date"]>.json
    QString path(const QString& uid, const Scope& scope) const;
    // The record; absent only when there is no file or the file holds another account's or
    // scope's record. Throws RecoveryReadError when the file exists but cannot be read, is not
    // JSON or is not a JSON object.
    std::optional<Json> read(const QString& uid, const Scope& scope) const;
    // Adds uid and scope to `value` and replaces the file atomically. Throws
    // std::runtime_error when the record cannot be written (the old file then stays).
    Json write(const QString& uid, const Scope& scope, const Json& value) const;
    // A copy of a local media file that survives the teacher moving or deleting it; the path
    // unchanged when it is not an existing file or already inside the store. Throws
    // KeepMediaError when the copy cannot be made.
    QString keep_media(const QString& path) const;
    // Moves a file of the store that cannot be read out of the way, keeping it under a name
    // that says so (<name>.unreadable-<UTC time>), so that a new record can take its place.
    // Returns the new name; throws std::runtime_error when the file cannot be moved.
    QString set_aside(const QString& file) const;

    // Unpublished work offered to the teacher ("Restore my changes" / "Discard draft") and not
    // decided yet, kept beside the record (<sha256>.offered.json) so that edits made while the
    // offer is shown, which go to the record, cannot replace it. Same read contract as read().
    QString offered_path(const QString& uid, const Scope& scope) const;
    std::optional<Json> read_offered(const QString& uid, const Scope& scope) const;
    Json write_offered(const QString& uid, const Scope& scope, const Json& value) const;
    // Once the teacher decided. Throws std::runtime_error when the file stays.
    void remove_offered(const QString& uid, const Scope& scope) const;
    // The next offer while it is being put in place (<sha256>.offered-next.json): what the
    // teacher typed behind an offer they then restored. Written first, then moved over the
    // offered work (promote_next_offered, an atomic rename) once the record holds that.
    QString next_offered_path(const QString& uid, const Scope& scope) const;
    std::optional<Json> read_next_offered(const QString& uid, const Scope& scope) const;
    Json write_next_offered(const QString& uid, const Scope& scope, const Json& value) const;
    void promote_next_offered(const QString& uid, const Scope& scope) const;
    void remove_next_offered(const QString& uid, const Scope& scope) const;

  private:
    static std::optional<Json> _read_record(const QString& file, const QString& uid,
                                            const Scope& scope);
    Json _write_record(const QString& target, const QString& uid, const Scope& scope,
                       const Json& value) const;

    QString folder_;
};

// The order of two `saved_at` texts: negative when `a` was saved before `b`, zero for the same
// instant, positive after. Compared as instants when both parse (ISO 8601 with "Z", an offset
// or none, "T" or a space, any fraction), else as text.
int compare_saved_at(const QString& a, const QString& b);

// What moving an earlier build's store into this one did.
struct RecoveryFolderMove {
    int records_moved = 0;  // records that were missing here or older than the earlier one
    int records_left = 0;   // earlier records left where they were (older, or unreadable)
    int media_moved = 0;    // kept and downloaded media files
};

// Earlier builds kept the store in `legacy_folder` (report-recovery directly in the user data
// folder). Moves its records and media into `store`'s folder without losing any: a record is
// moved when the store has none of that name; when both exist the one with the later
// `saved_at` ends up in the store and the other in `legacy_folder` under the record's name;
// an unreadable record on either side leaves both where they are. Paths of moved media inside
// the moved records are rewritten to the new place. Throws std::runtime_error when the store's
// folder cannot be created.
RecoveryFolderMove move_legacy_recovery_records(const QString& legacy_folder,
                                                const RecoveryStore& store);
// The same for this computer's folders, at start: <user data>/report-recovery into
// <user data>/data/report-recovery. Logs what it did; never throws.
void move_legacy_recovery_records_on_startup();

}  // namespace wh::workspace
