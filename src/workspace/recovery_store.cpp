#include "workspace/recovery_store.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "utils/private_folders.h"
#include "workspace/canonical_json.h"

Q_LOGGING_CATEGORY(lcRecoveryStore, "workspace.recovery_store")

namespace wh::workspace {

namespace {

bool _sync_file(QFile& file) {
    if (!file.flush()) return false;
#ifdef _WIN32
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Makes the rename itself durable (POSIX only; Windows has no folder handles to sync).
void _sync_folder(const QString& folder) {
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

// Atomic replace on every platform (MoveFileEx with replace on Windows).
bool _replace(const QString& from, const QString& to, QString* error) {
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), code);
    if (code && error) *error = QString::fromStdString(code.message());
    return !code;
}

// The last suffix of a file name with its dot, lower-cased: "IMG.JPG" → ".jpg", "a" → "".
QString _lower_suffix(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == file_name.size() - 1) return QString();
    return file_name.mid(dot).toLower();
}

long long _mtime_ns(const QString& path) {
#ifdef _WIN32
    struct _stat64 info {};
    if (::_wstat64(reinterpret_cast<const wchar_t*>(path.utf16()), &info) != 0) return 0;
    return static_cast<long long>(info.st_mtime) * 1000000000LL;
#else
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
#ifdef __APPLE__
    return static_cast<long long>(info.st_mtimespec.tv_sec) * 1000000000LL +
           info.st_mtimespec.tv_nsec;
#else
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
#endif
#endif
}

}  // namespace

RecoveryStore::RecoveryStore(const QString& root)
    : folder_(QDir(root).filePath(QStringLiteral("report-recovery"))) {}

QString RecoveryStore::path(const QString& uid, const Scope& scope) const {
    Json names = Json::array({uid.toStdString(), scope.school_id.toStdString(),
                              scope.class_id.toStdString(), scope.report_date.toStdString()});
    const std::string hash = sha256_hex(canonical_json(names, /*ascii_only=*/true));
    return QDir(folder_).filePath(QString::fromStdString(hash) + QStringLiteral(".json"));
}

std::optional<Json> RecoveryStore::read(const QString& uid, const Scope& scope) const {
    return _read_record(path(uid, scope), uid, scope);
}

std::optional<Json> RecoveryStore::_read_record(const QString& file, const QString& uid,
                                                const Scope& scope) {
    const JsonReadResult result = read_json_file(file);
    if (!result.value) {
        if (result.missing) return std::nullopt;
        // A record that is there but cannot be read is not "no record": whoever would write a
        // new one over it must not.
        qCWarning(lcRecoveryStore).noquote() << result.error;
        throw std::runtime_error(result.error.toStdString());
    }
    const Json& record = *result.value;
    if (!record.is_object())
        throw std::runtime_error("the recovery record " + file.toStdString() +
                                 " is not a JSON object");
    const auto stored_uid = record.find("uid");
    if (stored_uid == record.end() || !stored_uid->is_string() ||
        stored_uid->get<std::string>() != uid.toStdString())
        return std::nullopt;
    const auto stored_scope = record.find("scope");
    if (stored_scope == record.end() || !stored_scope->is_array() || stored_scope->size() != 3)
        return std::nullopt;
    const QStringList expected = scope.to_list();
    for (int i = 0; i < 3; ++i) {
        const Json& item = (*stored_scope)[static_cast<std::size_t>(i)];
        if (!item.is_string() || item.get<std::string>() != expected[i].toStdString())
            return std::nullopt;
    }
    return record;
}

Json RecoveryStore::write(const QString& uid, const Scope& scope, const Json& value) const {
    return _write_record(path(uid, scope), uid, scope, value);
}

Json RecoveryStore::_write_record(const QString& target, const QString& uid, const Scope& scope,
                                  const Json& value) const {
    Json record = value.is_object() ? value : Json::object();
    record["uid"] = uid.toStdString();
    record["scope"] = Json::array({scope.school_id.toStdString(), scope.class_id.toStdString(),
                                   scope.report_date.toStdString()});
    if (!make_private_folder(folder_))
        throw std::runtime_error("cannot create the folder " + folder_.toStdString());

    const QString stem = QFileInfo(target).completeBaseName();
    QTemporaryFile temp(QDir(folder_).filePath(stem + QStringLiteral("-XXXXXX.tmp")));
    temp.setAutoRemove(true);  // removed in every case unless renamed into place
    if (!temp.open())
        throw std::runtime_error("cannot create a temporary file in " + folder_.toStdString() +
                                 ": " + temp.errorString().toStdString());
    const std::string text = dump_pretty(record);
    if (temp.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !_sync_file(temp))
        throw std::runtime_error("cannot write " + temp.fileName().toStdString() + ": " +
                                 temp.errorString().toStdString());
    const QString temp_path = temp.fileName();
    temp.close();
    QString error;
    if (!_replace(temp_path, target, &error))
        throw std::runtime_error("cannot replace " + target.toStdString() + ": " +
                                 error.toStdString());
    temp.setAutoRemove(false);  // the name now belongs to the target
    _sync_folder(folder_);
    return record;
}

QString RecoveryStore::keep_media(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return path;
    const QString resolved = info.canonicalFilePath();
    const QString store = QFileInfo(folder_).canonicalFilePath();
    if (!store.isEmpty() && resolved.startsWith(store + QLatin1Char('/'))) return path;

    const QString key = resolved + QLatin1Char('|') + QString::number(_mtime_ns(resolved)) +
                        QLatin1Char('|') + QString::number(info.size());
    const QString media_folder = QDir(folder_).filePath(QStringLiteral("media"));
    const QString kept = QDir(media_folder)
                             .filePath(QString::fromStdString(sha256_hex(key.toStdString())) +
                                       _lower_suffix(info.fileName()));
    if (QFileInfo::exists(kept)) return kept;
    if (!make_private_folder(media_folder))
        throw std::runtime_error("cannot create the folder " + media_folder.toStdString());
    const QString partial = kept + QStringLiteral(".tmp");
    QFile::remove(partial);
    if (!QFile::copy(resolved, partial))
        throw std::runtime_error("cannot copy " + resolved.toStdString() + " into the store");
    // The copy takes the original's modes; the kept file is the teacher's alone.
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString error;
    if (!_replace(partial, kept, &error)) {
        QFile::remove(partial);
        throw std::runtime_error("cannot keep " + resolved.toStdString() + ": " +
                                 error.toStdString());
    }
    return kept;
}

QString RecoveryStore::offered_path(const QString& uid, const Scope& scope) const {
    const QString record = path(uid, scope);
    return record.left(record.size() - 5) + QStringLiteral(".offered.json");
}

std::optional<Json> RecoveryStore::read_offered(const QString& uid, const Scope& scope) const {
    return _read_record(offered_path(uid, scope), uid, scope);
}

Json RecoveryStore::write_offered(const QString& uid, const Scope& scope, const Json& value) const {
    return _write_record(offered_path(uid, scope), uid, scope, value);
}

void RecoveryStore::remove_offered(const QString& uid, const Scope& scope) const {
    const QString file = offered_path(uid, scope);
    if (QFile::exists(file) && !QFile::remove(file))
        throw std::runtime_error("cannot remove " + file.toStdString());
    _sync_folder(folder_);
}

QString RecoveryStore::next_offered_path(const QString& uid, const Scope& scope) const {
    const QString record = path(uid, scope);
    return record.left(record.size() - 5) + QStringLiteral(".offered-next.json");
}

std::optional<Json> RecoveryStore::read_next_offered(const QString& uid, const Scope& scope) const {
    return _read_record(next_offered_path(uid, scope), uid, scope);
}

Json RecoveryStore::write_next_offered(const QString& uid, const Scope& scope,
                                       const Json& value) const {
    return _write_record(next_offered_path(uid, scope), uid, scope, value);
}

void RecoveryStore::promote_next_offered(const QString& uid, const Scope& scope) const {
    QString error;
    if (!_replace(next_offered_path(uid, scope), offered_path(uid, scope), &error))
        throw std::runtime_error("cannot replace " + offered_path(uid, scope).toStdString() + ": " +
                                 error.toStdString());
    _sync_folder(folder_);
}

void RecoveryStore::remove_next_offered(const QString& uid, const Scope& scope) const {
    const QString file = next_offered_path(uid, scope);
    if (QFile::exists(file) && !QFile::remove(file))
        throw std::runtime_error("cannot remove " + file.toStdString());
    _sync_folder(folder_);
}

}  // namespace wh::workspace
