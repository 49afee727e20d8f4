#pragma once
// The crash-safe writer of version files. The bytes go to "<target>.tmp" beside the target
// (tmp.json.tmp for the temporary version), are forced to disk and only then renamed over the
// target, so a reader sees the old file or the new one, whole, and a save killed half-way
// leaves at most that ".tmp" file behind: the next save of the same target reuses it, and the
// clearing of the temporary data removes it.
//
// Two programs may save into one data folder at once (the application started twice). The
// fixed temporary name must then never be written by both: a writer holds an exclusive lock
// on the temporary file from opening it until it is renamed or removed, and whoever removes a
// ".tmp" file of the data folder takes the same lock first.
#include <QByteArray>
#include <QString>

namespace wh {

struct VersionWriteResult {
    bool ok = false;
    // Only when the existing target had to be kept: another save took that name first.
    bool target_taken = false;
    QString error;  // why the write failed, for the log
};

// Writes `bytes` to `target` through "<target>.tmp". With `replace_existing` false an existing
// target is never replaced (the result says `target_taken`; the caller picks another name).
// Waits a few seconds at most for another save of the same target to finish. On failure the
// temporary file is removed and the old target is untouched.
VersionWriteResult write_version_file(const QString& target, const QByteArray& bytes,
                                      bool replace_existing);

// The temporary name of `target`'s save: `target` + ".tmp".
QString version_temp_path(const QString& target);

// Removes the file at `path` unless a save is writing it right now. True when it was removed;
// false (with `error` set) when it is being written or could not be removed.
bool remove_unless_being_written(const QString& path, QString* error = nullptr);

}  // namespace wh
