// Version files of the report model: the temporary version data/tmp.json, overwritten by every
// automatic save, and permanent versions data/<yyyy-MM-dd>/Version-<date>-<HHmm>-<trigger>.json,
// one new file per manual save or export. Both are written through "<target>.tmp" beside the
// target (version_file_writer), which the clearing of the temporary data removes.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>

#include "models/report_model.h"
#include "models/version_file_writer.h"
#include "utils/private_folders.h"
#include "utils/resource_path.h"

// Saves, reads, lists and clears the JSON version files of the report model. A save wraps a
// snapshot with its step, description, time, operator and configuration hash, then hands the bytes
// to write_version_file. Version files are read back through read_version_file, whose result keeps
// a missing file apart from an unreadable one, so callers can log the two differently. Restoring
// is such a read followed by restore_snapshot. File failures are logged and come back as an empty
// or false result, while storage errors thrown for the snapshot itself reach the caller.
Q_LOGGING_CATEGORY(lcReportVersions, "models.report_model")

namespace wh {
namespace {

const QString kTempVersionName = QStringLiteral("tmp.json");
const QString kContentConfig = QStringLiteral("configs/config_content.json");
// How many free permanent names a save tries when other saves keep taking them first.
constexpr int kMaxNameAttempts = 100;

// The trigger as used in a file name: every character other than A–Z, a–z, 0–9, "_" and "-"
// becomes "_". An empty trigger counts as "Saved".
QString cleaned_trigger(const QString& trigger) {
    const QString source = trigger.isEmpty() ? QStringLiteral("Saved") : trigger;
    QString out;
    // Works on whole code points, so a character stored as a surrogate pair becomes one "_" and
    // not two. For example "手动 save" gives "___save".
    for (const char32_t cp : source.toUcs4()) {
        const bool keep = (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
                          (cp >= U'0' && cp <= U'9') || cp == U'_' || cp == U'-';
        out += keep ? QChar(static_cast<char16_t>(cp)) : QLatin1Char('_');
    }
    return out;
}

// config_content.json → MD5 of the content configuration in use; empty when it cannot be read.
Json config_fingerprint() {
    // Stays an empty object on failure, so a save still goes through and simply stores no hash.
    Json hashes = Json::object();
    const QString path = get_config_path(kContentConfig);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return hashes;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this check the hash of a partly
    // read file could be stored as the real one.
    if (file.error() != QFileDevice::NoError) return hashes;
    hashes["config_content.json"] =
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
    return hashes;
}

// The first free permanent version path in `folder` for this save time and trigger.
QString permanent_target(const QString& folder, const QDateTime& when, const QString& trigger) {
    // A save at 14:07 with an empty trigger gets a name ending in "-1407-Saved.json"; a second one
    // in the same minute finds that name used and gets "-1407-Saved-1.json", then "-2".
    const QString base = QStringLiteral("Version-") + when.toString(QStringLiteral("yyyy-MM-dd")) +
                         QLatin1Char('-') + when.toString(QStringLiteral("HHmm")) +
                         QLatin1Char('-') + cleaned_trigger(trigger);
    QString candidate = QDir(folder).filePath(base + QStringLiteral(".json"));
    // The name is free only at the moment of this check. write_version_file checks again while it
    // holds the temporary file, and save_version calls this function once more if the name has
    // gone.
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = QDir(folder).filePath(base + QStringLiteral("-%1.json").arg(n));
    return candidate;
}

// Outcome of one read: either `record` is set, or `missing` is true with no error text, or `error`
// tells why the file could not be used.
struct VersionRead {
    std::optional<VersionRecord> record;
    bool missing = false;
    QString error;
};

// Tolerant on purpose of incomplete files: a failed JSON read or a top level that is not an object
// is an error, but absent fields only leave defaults or take the fallbacks below.
VersionRead read_version_file(const QString& path) {
    VersionRead out;
    const QFileInfo info(path);
    // Tested before reading so that absence is not reported as an error; get_version relies on
    // this to stay silent for a file that is gone.
    if (!info.exists()) {
        out.missing = true;
        return out;
    }
    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        out.error = read.error;
        return out;
    }
    const Json& data = *read.value;
    if (!data.is_object()) {
        out.error = QStringLiteral("not a JSON object: %1").arg(path);
        return out;
    }
    VersionRecord record;
    record.file_path = path;
    if (auto it = data.find("snapshot"); it != data.end() && !it->is_null()) record.snapshot = *it;
    record.step_id = json_text(data, "step_id");
    record.description = json_text(data, "description");
    if (auto it = data.find("timestamp"); it != data.end() && it->is_string())
        record.timestamp = parse_iso_datetime(QString::fromStdString(it->get<std::string>()));
    // Covers a timestamp that is absent, not a string or not parseable. The file's modification
    // time then gives get_all_versions something to sort by.
    if (!record.timestamp.isValid()) record.timestamp = info.lastModified();
    if (auto it = data.find("config_hashes"); it != data.end() && !it->is_null())
        record.config_hashes = *it;
    // The top-level operator fields win, and the snapshot's own fields fill in when they are
    // empty. `field` points into `record`, so the assignments change the record itself and must
    // come before it is moved into the result.
    for (auto [field, key] : {std::pair{&record.operator_uid, "operator_uid"},
                              std::pair{&record.operator_role, "operator_role"}}) {
        *field = json_text(data, key);
        if (field->isEmpty() && record.snapshot.is_object())
            *field = json_text(record.snapshot, key);
    }
    out.record = std::move(record);
    return out;
}

// Checks the shape of the name only, four, two and two digits, not whether it is a real calendar
// date.
bool is_dated_folder_name(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return re.match(name).hasMatch();
}

}  // namespace

std::optional<QString> ReportModel::save_version(const QString& step_id, const QString& description,
                                                 bool is_permanent, const QString& trigger) {
    // The snapshot may throw InvalidReportStorageError; nothing is written then.
    const Json snapshot = create_snapshot();
    // Taken once, so that the dated folder, the file name and the stored timestamp agree even when
    // the save runs past midnight or into the next minute.
    const QDateTime now = QDateTime::currentDateTime();
    const Json hashes = config_fingerprint();

    try {
        const QString folder =
            is_permanent ? get_permanent_data_dir(now.date()) : get_temp_data_dir();
        if (!make_private_folder(folder)) {
            qCCritical(lcReportVersions).noquote()
                << QStringLiteral("创建版本目录失败: %1").arg(folder);
            return std::nullopt;
        }
        if (!QFileInfo(folder).isWritable()) {
            qCCritical(lcReportVersions).noquote() << QStringLiteral("保存目录不可写: ") + folder;
            return std::nullopt;
        }
        // The keys are those that read_version_file looks up, so renaming one here needs the same
        // change there. The trigger is stored as given; only the file name uses the cleaned form.
        Json content = Json::object();
        content["snapshot"] = snapshot;
        content["step_id"] = step_id.toStdString();
        content["description"] = description.toStdString();
        content["timestamp"] = iso_local_text(now).toStdString();
        content["trigger"] = trigger.toStdString();
        content["config_hashes"] = hashes;
        content["operator_uid"] = operator_uid.toStdString();
        content["operator_role"] = operator_role.toStdString();
        const QByteArray bytes = QByteArray::fromStdString(dump_pretty(content));

        // Written to "<target>.tmp", forced to disk and renamed over the target: the old file
        // stays whole until the new one is complete. A permanent version never replaces
        // another: when a save elsewhere took the free name meanwhile, the next one is used.
        QString target;
        VersionWriteResult written_file;
        // Each pass asks for a fresh name, because the last one has just been taken. Any other
        // outcome, success or failure, ends the loop at once. If every attempt finds its name
        // taken, `ok` is still false and the last error is logged below.
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            target = is_permanent ? permanent_target(folder, now, trigger)
                                  : QDir(folder).filePath(kTempVersionName);
            written_file = write_version_file(target, bytes, /*replace_existing=*/!is_permanent);
            if (!written_file.target_taken) break;
        }
        if (!written_file.ok) {
            qCCritical(lcReportVersions).noquote()
                << QStringLiteral("写入版本文件失败: %1: %2").arg(target, written_file.error);
            return std::nullopt;
        }
        // Created after the write, so it looks at the file under its final name and not at an
        // earlier state of it.
        const QFileInfo written(target);
        if (!written.isFile() || written.size() <= 0) {
            qCCritical(lcReportVersions).noquote()
                << QStringLiteral("版本文件写入后不存在或为空: %1").arg(target);
            return std::nullopt;
        }
        qCInfo(lcReportVersions).noquote()
            << QStringLiteral("Version saved: %1 (%2 bytes)").arg(target).arg(written.size());
        return target;
    } catch (const std::exception& e) {
        qCCritical(lcReportVersions).noquote()
            << QStringLiteral("保存版本失败: %1").arg(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Returns nothing both for a missing and for an unreadable file, but logs only the second.
std::optional<VersionRecord> ReportModel::get_version(const QString& file_path) const {
    const VersionRead read = read_version_file(file_path);
    if (!read.record && !read.missing)
        qCCritical(lcReportVersions).noquote()
            << QStringLiteral("读取版本文件失败: %1: %2").arg(file_path, read.error);
    return read.record;
}

// Returns false before touching the model when the file gives no record or its snapshot is not an
// object or is empty, so the current report is never replaced by nothing.
bool ReportModel::restore_version(const QString& file_path) {
    const auto record = get_version(file_path);
    if (!record || !record->snapshot.is_object() || record->snapshot.empty()) return false;
    restore_snapshot(record->snapshot);  // InvalidReportStorageError passes through
    return true;
}

// Lists permanent versions oldest first. An empty `date` counts as no date and scans every dated
// folder; a date without a folder gives an empty list.
std::vector<VersionEntry> ReportModel::get_all_versions(const std::optional<QString>& date) const {
    std::vector<VersionEntry> entries;
    const QString data_dir = get_version_data_dir();
    if (!QFileInfo(data_dir).isDir()) return entries;
    try {
        QStringList folders;
        if (date && !date->isEmpty()) {
            const QString folder = QDir(data_dir).filePath(*date);
            if (QFileInfo(folder).isDir()) folders << folder;
        } else {
            const QFileInfoList subdirs = QDir(data_dir).entryInfoList(
                QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
            for (const QFileInfo& sub : subdirs) {
                // Skips other folders in the data directory, which need not hold versions.
                if (is_dated_folder_name(sub.fileName())) folders << sub.absoluteFilePath();
            }
        }
        for (const QString& folder : folders) {
            const QFileInfoList files = QDir(folder).entryInfoList(
                QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& file : files) {
                // The suffix test also passes over what an interrupted save left behind, since
                // "Version-….json.tmp" does not end in ".json".
                if (!file.fileName().endsWith(QLatin1String(".json")) || !file.isFile()) continue;
                const VersionRead read = read_version_file(file.absoluteFilePath());
                if (!read.record) {
                    // One bad file costs only its own entry; the scan goes on with the next.
                    qCWarning(lcReportVersions).noquote()
                        << QStringLiteral("Skipped unreadable version file %1: %2")
                               .arg(file.absoluteFilePath(), read.error);
                    continue;
                }
                // Only the listing fields are kept. The snapshot was read too but is dropped here,
                // so a caller that wants it uses get_version with the path.
                entries.push_back(VersionEntry{read.record->file_path, read.record->step_id,
                                               read.record->description, read.record->timestamp});
            }
        }
    } catch (const std::exception& e) {
        qCCritical(lcReportVersions).noquote()
            << QStringLiteral("扫描版本目录失败: %1").arg(QString::fromUtf8(e.what()));
    }
    // Also runs after a failed scan, so the entries gathered until then are still returned in
    // order. Being stable, it keeps equal timestamps in the folder and file name order of the
    // scan.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const VersionEntry& a, const VersionEntry& b) { return a.timestamp < b.timestamp; });
    return entries;
}

// There is one temporary version at most, as each automatic save replaces the last. Its absence is
// normal and is not logged.
std::optional<VersionRecord> ReportModel::get_latest_temp_version() const {
    const QString path = QDir(get_temp_data_dir()).filePath(kTempVersionName);
    if (!QFileInfo(path).isFile()) return std::nullopt;
    const VersionRead read = read_version_file(path);
    if (!read.record)
        qCWarning(lcReportVersions).noquote()
            << QStringLiteral("Could not read the temporary version %1: %2").arg(path, read.error);
    return read.record;
}

// Works in two passes: first the known temporary names, then any other ".tmp" file in the folder.
// A file that cannot be deleted is only warned about and the result is still true; false means
// that an exception ended the clearing.
bool ReportModel::clear_temp_data() {
    try {
        const QString data_dir = get_temp_data_dir();
        if (!QFileInfo(data_dir).isDir()) return true;
        const QDir dir(data_dir);
        int removed = 0;
        auto warn = [](const QString& path, const QString& why) {
            qCWarning(lcReportVersions).noquote()
                << QStringLiteral("Could not delete temporary file %1: %2").arg(path, why);
        };
        // ".tmp" files may be a save of another running instance: those are left to it.
        auto remove_temporary = [&](const QString& path) {
            QString why;
            if (remove_unless_being_written(path, &why))
                ++removed;
            else
                warn(path, why);
        };
        // version_temp_path only appends its suffix, so with a bare name it gives "tmp.json.tmp",
        // which is resolved against the folder like the others.
        const QStringList named = {kTempVersionName, version_temp_path(kTempVersionName),
                                   QStringLiteral("tmp.tmp")};
        for (const QString& name : named) {
            const QString path = dir.filePath(name);
            if (!QFileInfo(path).isFile()) continue;
            if (name == kTempVersionName) {
                // Needs no check for a running save: writers fill the ".tmp" file beside it and
                // only rename that over this name.
                QFile file(path);
                if (file.remove())
                    ++removed;
                else
                    warn(path, file.errorString());
            } else {
                remove_temporary(path);
            }
        }
        const QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Folders stay, and with them the permanent versions. The known names had their turn
            // above, so a failed one is not tried and warned about twice.
            if (entry.isDir() || named.contains(entry.fileName())) continue;
            const QString lower = entry.fileName().toLower();
            if (lower.endsWith(QLatin1String(".log")) || lower.endsWith(QLatin1String(".txt")) ||
                lower.endsWith(QLatin1String(".md")))
                continue;
            // Compared in lower case, so "A.TMP" is removed as well. Files with other endings are
            // left alone.
            if (lower.endsWith(QLatin1String(".tmp"))) remove_temporary(entry.absoluteFilePath());
        }
        qCInfo(lcReportVersions).noquote()
            << (removed > 0
                    ? QStringLiteral("Temporary data cleared (%1 file(s) removed)").arg(removed)
                    : QStringLiteral("Temporary data cleared (nothing to remove)"));
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcReportVersions).noquote()
            << QStringLiteral("清理临时数据失败: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace wh
