/*
 * Keeps recovery records as JSON files in one private folder, each named by a hash of its user and
 * scope, with two sibling files per record for offered versions and a media folder for copies of
 * pictures. Record writes go through a synced temporary file and a rename, so a reader finds the
 * old or the new record, not half of one. Reads check the stored user and scope again and separate
 * "no record" from "a record that cannot be read". The last part moves the records and media of an
 * earlier folder into the store, media first because the paths inside the records are rewritten
 * only for files that have arrived.
 */
#include "workspace/recovery_store.h"

#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "utils/private_folders.h"
#include "utils/resource_path.h"
#include "workspace/canonical_json.h"

Q_LOGGING_CATEGORY(lcRecoveryStore, "workspace.recovery_store")

namespace wh::workspace {

namespace {

// Two steps are needed: flush() hands Qt's own buffer to the system, and the sync call makes the
// system put it on the disk. Without the flush, the sync would miss whatever Qt still holds.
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
    // Best effort: a folder that cannot be opened or synced is ignored, since the rename itself
    // has already taken place.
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
    // Both names must lie on the same volume, because a rename does not copy across volumes;
    // callers therefore create their temporary file in the target's folder. The error_code form
    // reports failure without throwing, and `error` is touched only then.
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), code);
    if (code && error) *error = QString::fromStdString(code.message());
    return !code;
}

// The last suffix of a file name with its dot, lower-cased: "IMG.JPG" → ".jpg", "a" → "".
QString _lower_suffix(const QString& file_name) {
    // A dot at the start or at the very end does not count as a suffix: ".hidden" and "a." both
    // give an empty text, and "a.tar.GZ" gives ".gz".
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == file_name.size() - 1) return QString();
    return file_name.mid(dot).toLower();
}

// Nanoseconds since 1970-01-01 UTC, on every system.
long long _mtime_ns(const QString& path) {
#ifdef _WIN32
    // A file whose time cannot be read gives 0 on every system, which keep_media takes into its
    // key like any other time.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                GetFileExInfoStandard, &data))
        return 0;
    // FILETIME counts 100 ns steps since 1601-01-01.
    const long long ticks = (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
    // Worked example: 116444736000000010 ticks are 10 ticks past 1970, and 10 times 100 gives 1000
    // ns.
    constexpr long long TICKS_1601_TO_1970 = 116444736000000000LL;
    return (ticks - TICKS_1601_TO_1970) * 100LL;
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

// The message is stored as UTF-8, so whoever shows what() has to read it back as UTF-8. The path
// is kept apart so that a caller can act on the file, for example hand it to set_aside.
RecoveryReadError::RecoveryReadError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("The recovery record %1 cannot be read: %2")
                             .arg(path, reason)
                             .toStdString()),
      path_(path) {}

KeepMediaError::KeepMediaError(const QString& source, const QString& reason)
    : std::runtime_error(QStringLiteral("No copy of %1 could be kept on this computer: %2")
                             .arg(source, reason)
                             .toStdString()),
      source_(source) {}

// Only works out the folder's path. Nothing is created on disk until the first write or kept media
// file.
RecoveryStore::RecoveryStore(const QString& root)
    : folder_(QDir(root).filePath(QString::fromLatin1(RECOVERY_FOLDER_NAME))) {}

// Hashes the JSON array of user, school, class and date. The JSON quoting keeps the parts apart,
// so "ab","c" and "a","bc" give different names. The order of the parts and the ASCII-only form
// belong to the file name: changing either would leave existing records unfound.
QString RecoveryStore::path(const QString& uid, const Scope& scope) const {
    Json names = Json::array({uid.toStdString(), scope.school_id.toStdString(),
                              scope.class_id.toStdString(), scope.report_date.toStdString()});
    const std::string hash = sha256_hex(canonical_json(names, /*ascii_only=*/true));
    return QDir(folder_).filePath(QString::fromStdString(hash) + QStringLiteral(".json"));
}

std::optional<Json> RecoveryStore::read(const QString& uid, const Scope& scope) const {
    return _read_record(path(uid, scope), uid, scope);
}

namespace {

// The keys of a recovery record; anything else found in a file is not carried on.
bool _record_key(const std::string& key) {
    // Applied on reading as well as on writing. A new top-level field has to be added here, or it
    // is dropped without any message.
    static const char* const keys[] = {
        "snapshot",     "base",           "media_ids", "dirty", "saved_at", "published_exists",
        "published_at", "backup_pending", "own_draft", "uid",   "scope"};
    for (const char* known : keys)
        if (key == known) return true;
    return false;
}

Json _known_keys_only(const Json& record) {
    Json kept = Json::object();
    for (const auto& [key, value] : record.items())
        if (_record_key(key)) kept[key] = value;
    return kept;
}

}  // namespace

// Three outcomes: absent when there is no file or it belongs to another user or scope, an
// exception when the file is there but is no usable JSON object, and otherwise the record cut down
// to its known keys.
std::optional<Json> RecoveryStore::_read_record(const QString& file, const QString& uid,
                                                const Scope& scope) {
    const JsonReadResult result = read_json_file(file);
    if (!result.value) {
        if (result.missing) return std::nullopt;
        // A record that is there but cannot be read is not "no record": whoever would write a
        // new one over it must not.
        qCWarning(lcRecoveryStore).noquote() << result.error;
        throw RecoveryReadError(file, result.error);
    }
    const Json& record = *result.value;
    if (!record.is_object()) {
        qCWarning(lcRecoveryStore).noquote() << file << "holds no recovery record";
        throw RecoveryReadError(file, QStringLiteral("not a recovery record"));
    }
    // The file name already stands for the user and scope. This second check catches a file that
    // was copied or renamed to this name, so one user's work is not shown to another.
    const auto stored_uid = record.find("uid");
    if (stored_uid == record.end() || !stored_uid->is_string() ||
        stored_uid->get<std::string>() != uid.toStdString())
        return std::nullopt;
    const auto stored_scope = record.find("scope");
    if (stored_scope == record.end() || !stored_scope->is_array() || stored_scope->size() != 3)
        return std::nullopt;
    // The comparison relies on to_list() giving school, class and date in the order in which
    // _write_record stores them.
    const QStringList expected = scope.to_list();
    for (int i = 0; i < 3; ++i) {
        const Json& item = (*stored_scope)[static_cast<std::size_t>(i)];
        if (!item.is_string() || item.get<std::string>() != expected[i].toStdString())
            return std::nullopt;
    }
    return _known_keys_only(record);
}

Json RecoveryStore::write(const QString& uid, const Scope& scope, const Json& value) const {
    return _write_record(path(uid, scope), uid, scope, value);
}

// Writes one record in full and returns it as stored, with user and scope included. Any failure up
// to the rename throws and leaves the previous file at `target` untouched.
Json RecoveryStore::_write_record(const QString& target, const QString& uid, const Scope& scope,
                                  const Json& value) const {
    Json record = value.is_object() ? _known_keys_only(value) : Json::object();
    // Set after the copy, so they replace whatever uid or scope the caller's value carried; a
    // mismatch would make _read_record ignore the file.
    record["uid"] = uid.toStdString();
    record["scope"] = Json::array({scope.school_id.toStdString(), scope.class_id.toStdString(),
                                   scope.report_date.toStdString()});
    if (!make_private_folder(folder_))
        throw std::runtime_error("cannot create the folder " + folder_.toStdString());

    // completeBaseName() drops only the last suffix: "ab12.offered.json" gives "ab12.offered" and
    // a temporary name such as "ab12.offered-XXXXXX.tmp", with the X's replaced by random
    // characters.
    const QString stem = QFileInfo(target).completeBaseName();
    QTemporaryFile temp(QDir(folder_).filePath(stem + QStringLiteral("-XXXXXX.tmp")));
    temp.setAutoRemove(true);  // removed in every case unless renamed into place
    if (!temp.open())
        throw std::runtime_error("cannot create a temporary file in " + folder_.toStdString() +
                                 ": " + temp.errorString().toStdString());
    const std::string text = dump_pretty(record);
    // A short write, as on a full disk, counts as failure. The sync has to come before the rename,
    // or a crash could leave the final name on a file whose content never reached the disk.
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

// Returns the path of a private copy, so a record can still show a picture after the original is
// moved or deleted. A path that is no existing file, or that already lies in the store, comes back
// unchanged.
QString RecoveryStore::keep_media(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return path;
    const QString resolved = info.canonicalFilePath();
    // Empty while the folder does not exist yet, in which case nothing can lie inside it.
    const QString store = QFileInfo(folder_).canonicalFilePath();
    // The added '/' keeps a neighbour out: with the store at /data/rec, the file
    // /data/rec-old/a.jpg must not count as being inside.
    if (!store.isEmpty() && resolved.startsWith(store + QLatin1Char('/'))) return path;

    // The key is made of path, modification time and size, not of the bytes. An unchanged picture
    // finds its earlier copy without being read again, an edited one gets a new copy, and the same
    // picture in two folders is kept twice.
    const QString key = resolved + QLatin1Char('|') + QString::number(_mtime_ns(resolved)) +
                        QLatin1Char('|') + QString::number(info.size());
    const QString media_folder = QDir(folder_).filePath(QStringLiteral("media"));
    const QString kept = QDir(media_folder)
                             .filePath(QString::fromStdString(sha256_hex(key.toStdString())) +
                                       _lower_suffix(info.fileName()));
    // The final name appears only through the rename at the end, after the whole copy succeeded,
    // so its presence is enough to reuse it.
    if (QFileInfo::exists(kept)) return kept;
    if (!make_private_folder(media_folder))
        throw KeepMediaError(path,
                             QStringLiteral("the folder %1 cannot be created").arg(media_folder));
    const QString partial = kept + QStringLiteral(".tmp");
    // QFile::copy refuses to overwrite, so the remains of an interrupted copy would otherwise
    // block every later try for this picture.
    QFile::remove(partial);
    QFile source(resolved);
    if (!source.copy(partial)) {
        QFile::remove(partial);
        throw KeepMediaError(path, source.errorString());
    }
    // The copy takes the original's modes; the kept file is the teacher's alone.
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString error;
    if (!_replace(partial, kept, &error)) {
        QFile::remove(partial);
        throw KeepMediaError(path, error);
    }
    return kept;
}

// Cuts the five characters of ".json" and adds the new ending: "ab12.json" has 9 characters, the
// first 4 stay, and the result is "ab12.offered.json". The file thus sits beside its record and
// shares its hash.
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

// A file that is not there counts as removed; only a file that exists and resists deletion throws.
void RecoveryStore::remove_offered(const QString& uid, const Scope& scope) const {
    const QString file = offered_path(uid, scope);
    if (QFile::exists(file) && !QFile::remove(file))
        throw std::runtime_error("cannot remove " + file.toStdString());
    _sync_folder(folder_);
}

// Holds an offered version in waiting. read_offered goes on seeing the earlier one until
// promote_next_offered puts this file in its place.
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

// One rename both replaces the offered record and removes the waiting one, so there is no moment
// without an offered record if one existed before. It throws when write_next_offered has left
// nothing to promote.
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

// Keeps an unreadable file under another name, so a new record can be written without destroying
// it. The new name no longer ends in .json, so neither the normal reads nor the folder move pick
// it up.
QString RecoveryStore::set_aside(const QString& file) const {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    QString target = file + QStringLiteral(".unreadable-") + stamp;
    // QFile::rename does not overwrite, so a name already taken in the same millisecond gets "-2",
    // then "-3", and so on.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target =
            file + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(file, target))
        throw std::runtime_error("cannot move " + file.toStdString() + " aside");
    _sync_folder(folder_);
    return target;
}

namespace {

// A record's saved_at as an instant when it parses (UTC with "+00:00" or "Z", or a local time
// without offset as the one-time migration writes); invalid otherwise.
QDateTime _saved_instant(const QString& text) {
    // Position 10 is the first character after a date of the form yyyy-MM-dd. A blank there
    // becomes the 'T' of the ISO form, so both spellings are read alike.
    QString value = text.trimmed();
    if (value.size() > 10 && value[10] == QLatin1Char(' ')) value[10] = QLatin1Char('T');
    // Cuts the fraction to three digits without rounding: ".123999" becomes ".123".
    // compare_saved_at looks at the digits cut off here when two instants are equal.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    value.replace(fraction, QStringLiteral("\\1"));
    return QDateTime::fromString(value, Qt::ISODateWithMs);
}

// True when `a` was saved after `b`.
bool _saved_later(const Json& a, const Json& b) {
    // Strictly later: records with equal times give false, which makes the folder move keep the
    // one already in the store.
    return compare_saved_at(json_text(a, "saved_at"), json_text(b, "saved_at")) > 0;
}

}  // namespace

// Negative, zero or positive as `a` is earlier than, equal to or later than `b`; only the sign has
// a meaning. Instants are compared, so 10:00+02:00 equals 08:00Z.
int compare_saved_at(const QString& a, const QString& b) {
    const QDateTime a_time = _saved_instant(a);
    const QDateTime b_time = _saved_instant(b);
    if (a_time.isValid() && b_time.isValid()) {
        // Microseconds count: a fraction beyond milliseconds breaks a tie of the instants.
        if (a_time != b_time) return a_time < b_time ? -1 : 1;
        // Takes digits four to six of the fraction, with zeros added on the right: ".123456" gives
        // 456, ".1234" gives 400, and ".5" gives 0. Without the added zeros, 4 would count as less
        // than 39 for ".1234" against ".123039".
        const auto micros = [](const QString& text) {
            static const QRegularExpression fraction(QStringLiteral("\\.(\\d+)"));
            const auto match = fraction.match(text);
            return match.hasMatch()
                       ? (match.captured(1) + QStringLiteral("000000")).mid(3, 3).toInt()
                       : 0;
        };
        return micros(a) - micros(b);
    }
    // When at least one text is no valid time, plain text order decides, and an empty text comes
    // before any other.
    return QString::compare(a, b);
}

namespace {

// A recovery record read for the move: absent when unreadable or not an object.
std::optional<Json> _read_legacy_record(const QString& file) {
    // Unlike _read_record, this logs and returns nothing instead of throwing, so one damaged file
    // does not stop the move of the others. It checks no owner and keeps unknown keys, as the
    // record is only carried over.
    const JsonReadResult result = read_json_file(file);
    if (!result.value || !result.value->is_object()) {
        qCWarning(lcRecoveryStore).noquote()
            << "earlier recovery record left where it is:"
            << (result.value ? QStringLiteral("%1 holds no record").arg(file) : result.error);
        return std::nullopt;
    }
    return result.value;
}

// Moves the files of `legacy/sub` into `target/sub` that are not there yet (media files are
// named by their content's key, so one of the same name is the same file). Returns how many.
int _move_media(const QString& legacy, const QString& target, const QString& sub) {
    const QDir from(QDir(legacy).filePath(sub));
    if (!from.exists()) return 0;
    const QString to = QDir(target).filePath(sub);
    int moved = 0;
    for (const QString& name : from.entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(QLatin1String(".tmp"))) continue;  // an unfinished copy
        const QString destination = QDir(to).filePath(name);
        // A file already in the store is not overwritten, and the earlier one stays where it is,
        // which also keeps the earlier folder from being removed at the end.
        if (QFileInfo::exists(destination)) continue;
        // Created only once a file really has to move, so an empty earlier folder leaves no trace
        // in the store.
        if (!make_private_folder(to))
            throw std::runtime_error("cannot create the folder " + to.toStdString());
        if (QFile::rename(from.filePath(name), destination)) {
            ++moved;
        } else {
            qCWarning(lcRecoveryStore).noquote()
                << "earlier media file left where it is:" << from.filePath(name);
        }
    }
    return moved;
}

// Media paths inside a record that point into the earlier folder now point into the store, for
// the files that are there.
void _rebase_media_paths(Json& record, const QStringList& legacy_prefixes, const QString& folder) {
    // Swaps the earlier folder for the store: with the prefix /old/rec/, the path
    // /old/rec/media/a.jpg keeps "media/a.jpg" and gets the store's folder in front. If no file is
    // there, the result is absent and the path stays, so a picture that was left behind is still
    // found.
    const auto rebased = [&](const std::string& path) -> std::optional<std::string> {
        const QString text = QString::fromStdString(path);
        for (const QString& prefix : legacy_prefixes) {
            if (!text.startsWith(prefix)) continue;
            const QString moved = QDir(folder).filePath(text.mid(prefix.size()));
            if (QFileInfo::exists(moved)) return moved.toStdString();
        }
        return std::nullopt;
    };
    const auto snapshot = record.find("snapshot");
    if (snapshot != record.end() && snapshot->is_object()) {
        const auto common = snapshot->find("common");
        if (common != snapshot->end() && common->is_object()) {
            const auto moments = common->find("classroom_moments");
            if (moments != common->end() && moments->is_array()) {
                for (Json& entry : *moments) {
                    if (!entry.is_string()) continue;
                    if (auto path = rebased(entry.get<std::string>())) entry = *path;
                }
            }
        }
    }
    // Here the paths are the keys, which cannot be changed in place, so the object is built anew.
    // Its keys have to be changed together with the snapshot's paths, or the ids would no longer
    // match their pictures.
    if (record.contains("media_ids") && record["media_ids"].is_object()) {
        Json ids = Json::object();
        for (const auto& [path, id] : record["media_ids"].items())
            ids[rebased(path).value_or(path)] = id;
        record["media_ids"] = std::move(ids);
    }
}

bool _write_record_file(const QString& path, const Json& record, QString* error) {
    return write_file_atomic(path, QByteArray::fromStdString(dump_pretty(record)), error,
                             /*owner_only=*/true);
}

}  // namespace

// Moves what the store lacks or holds in an older state, and counts what was moved and what was
// left. It can be run again: files that were moved are gone from the earlier folder, and the rest
// are judged afresh.
RecoveryFolderMove move_legacy_recovery_records(const QString& legacy_folder,
                                                const RecoveryStore& store) {
    RecoveryFolderMove result;
    const QDir legacy(legacy_folder);
    // The empty name needs its own test, because an empty QDir means the working folder, which
    // exists.
    if (legacy_folder.isEmpty() || !legacy.exists()) return result;
    const QString folder = store.folder();
    const QString legacy_canonical = QFileInfo(legacy_folder).canonicalFilePath();
    // Canonical paths are compared, so a link from one folder to the other is recognised and the
    // store is not moved into itself.
    if (legacy_canonical == QFileInfo(folder).canonicalFilePath()) return result;
    if (!make_private_folder(folder))
        throw std::runtime_error("cannot create the folder " + folder.toStdString());

    result.media_moved += _move_media(legacy_folder, folder, QStringLiteral("media"));
    result.media_moved += _move_media(legacy_folder, folder, QStringLiteral("published-media"));
    // Records may hold the folder's path as given or with its links resolved, so both spellings
    // are looked for.
    QStringList prefixes{QDir::cleanPath(legacy_folder) + QLatin1Char('/')};
    if (!legacy_canonical.isEmpty() && legacy_canonical + QLatin1Char('/') != prefixes[0])
        prefixes << legacy_canonical + QLatin1Char('/');

    // The pattern also takes in the .offered.json and .offered-next.json files, each handled as a
    // record of its own, but not .tmp, .older or set-aside files.
    for (const QString& name : legacy.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString old_file = legacy.filePath(name);
        const QString new_file = QDir(folder).filePath(name);
        std::optional<Json> old_record = _read_legacy_record(old_file);
        if (!old_record) {
            ++result.records_left;
            continue;
        }
        // Stays absent when the name is free in the store; further down, that selects the plain
        // move instead of the exchange.
        std::optional<Json> current;
        if (QFileInfo::exists(new_file)) {
            current = _read_legacy_record(new_file);
            // An unreadable record here cannot be judged: both stay as they are.
            if (!current || !_saved_later(*old_record, *current)) {
                ++result.records_left;
                continue;
            }
        }
        _rebase_media_paths(*old_record, prefixes, folder);
        QString error;
        if (current) {
            // The earlier record is newer: park the one it replaces beside it first, so at every
            // moment both exist somewhere; afterwards the older one takes the earlier name.
            const QString parked = old_file + QStringLiteral(".older");
            // The order of the two writes matters: the store's file is replaced only after its
            // present content is parked. If the second write fails, the store and the earlier file
            // both stay as they were, with the parked copy beside them.
            if (!_write_record_file(parked, *current, &error) ||
                !_write_record_file(new_file, *old_record, &error)) {
                qCWarning(lcRecoveryStore).noquote()
                    << "earlier recovery record left where it is:" << old_file << error;
                ++result.records_left;
                continue;
            }
            QFile::remove(old_file);
            // The earlier file had to be removed first because QFile::rename does not overwrite.
            // At the next start this name holds the older record, so it is left alone and the two
            // are not exchanged again.
            if (!QFile::rename(parked, old_file))
                qCWarning(lcRecoveryStore).noquote() << "older recovery record kept as" << parked;
            // An exchange counts on both sides: the newer record has moved, and the older one now
            // lies in the earlier folder.
            ++result.records_moved;
            ++result.records_left;
            continue;
        }
        // The new file is written before the earlier one is removed, so a failure leaves the
        // record at its earlier place.
        if (!_write_record_file(new_file, *old_record, &error)) {
            qCWarning(lcRecoveryStore).noquote()
                << "earlier recovery record left where it is:" << old_file << error;
            ++result.records_left;
            continue;
        }
        QFile::remove(old_file);
        ++result.records_moved;
    }
    // An emptied earlier folder goes; anything left in it stays.
    legacy.rmdir(QStringLiteral("media"));
    legacy.rmdir(QStringLiteral("published-media"));
    QDir().rmdir(legacy_folder);
    return result;
}

// Runs the move from the user data folder into the version data folder. Exceptions are logged and
// go no further, so a failed move does not keep the program from starting.
void move_legacy_recovery_records_on_startup() {
    try {
        const QString legacy =
            QDir(get_user_data_path()).filePath(QString::fromLatin1(RECOVERY_FOLDER_NAME));
        const RecoveryFolderMove moved =
            move_legacy_recovery_records(legacy, RecoveryStore(get_version_data_dir()));
        // Silent when there was nothing to do, which is the normal case once the earlier folder is
        // gone.
        if (moved.records_moved || moved.media_moved || moved.records_left)
            qCInfo(lcRecoveryStore).noquote()
                << QStringLiteral(
                       "recovery records of earlier builds: %1 moved into the data folder, %2 "
                       "left in %3, %4 media files moved")
                       .arg(moved.records_moved)
                       .arg(moved.records_left)
                       .arg(legacy)
                       .arg(moved.media_moved);
    } catch (const std::exception& error) {
        qCWarning(lcRecoveryStore).noquote()
            << "recovery records of earlier builds not moved:" << QString::fromUtf8(error.what());
    }
}

}  // namespace wh::workspace
