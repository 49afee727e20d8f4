#pragma once
// The account-scoped local store of unpublished work: one JSON record per account and report
// scope in <data folder>/report-recovery, written so that a crash leaves the previous record
// whole, plus kept copies of classroom media files the teacher attached. Used from the GUI
// thread only.
#include <QString>
#include <optional>

#include "utils/json_util.h"
#include "workspace/report_mapping.h"

namespace wh::workspace {

class RecoveryStore {
  public:
    // `root` is the data folder; the store lives in its report-recovery subfolder.
    explicit RecoveryStore(const QString& root);

    QString folder() const { return folder_; }
    // <folder>/<sha256 of ["uid", "school", "class", "date"]>.json
    QString path(const QString& uid, const Scope& scope) const;
    // The record, or absent when there is none for this account and scope. Throws
    // std::runtime_error when the file is there but cannot be read or parsed, so that nobody
    // takes it for "no record" and writes over it.
    std::optional<Json> read(const QString& uid, const Scope& scope) const;
    // Adds uid and scope to `value` and replaces the file atomically. Throws
    // std::runtime_error when the record cannot be written (the old file then stays).
    Json write(const QString& uid, const Scope& scope, const Json& value) const;
    // A copy of a local media file that survives the teacher moving or deleting it; the path
    // unchanged when it is not an existing file or already inside the store.
    QString keep_media(const QString& path) const;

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

}  // namespace wh::workspace
