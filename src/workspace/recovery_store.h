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
    // The record, or absent when missing, unparsable or stored for another account or scope.
    std::optional<Json> read(const QString& uid, const Scope& scope) const;
    // Adds uid and scope to `value` and replaces the file atomically. Throws
    // std::runtime_error when the record cannot be written (the old file then stays).
    Json write(const QString& uid, const Scope& scope, const Json& value) const;
    // A copy of a local media file that survives the teacher moving or deleting it; the path
    // unchanged when it is not an existing file or already inside the store.
    QString keep_media(const QString& path) const;

  private:
    QString folder_;
};

}  // namespace wh::workspace
