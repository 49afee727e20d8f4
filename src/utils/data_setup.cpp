/*
 * Gets the user's data folder ready when the program starts. The startup steps run in a fixed
 * order: fill in files from an older Windows folder, refresh the JSON configurations, create the
 * data folders, seed missing configurations, narrow the permissions, and delete what interrupted
 * saves left behind. The helpers report trouble by throwing std::runtime_error through fail(), and
 * run_startup_step turns a throw into a log line, so a failed step does not keep the later ones
 * from running. The steps share no variables: what one hands to the next is the state of the files
 * on disk.
 */
#include "utils/data_setup.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "utils/default_configs.h"
#include "utils/os_platform.h"
#include "utils/private_folders.h"
#include "utils/resource_path.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcSetup, "utils.data_setup")

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Folder names compared the way the system does: separators unified, case folded on Windows.
QString normalized_folder(const QString& path, Platform platform) {
    // Relative paths are resolved against the current folder, and "..", doubled separators and a
    // trailing separator disappear. On Windows "C:\Data\Old\..\Wrenhollow\" becomes
    // "c:/data/wrenhollow". The result is for comparison only, since the lower-casing loses the
    // real spelling.
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
    if (platform == Platform::Windows) clean = clean.toLower();
    return clean;
}

// The text comparison comes first because it also works for folders that do not exist yet. The
// canonical paths then catch two spellings that meet through a symbolic link. A missing path has
// an empty canonical path, so without the isEmpty() test two different missing folders would count
// as the same one.
bool same_folder(const QString& a, const QString& b, Platform platform) {
    if (normalized_folder(a, platform) == normalized_folder(b, platform)) return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// A folder that is already there is accepted as it is, with its permissions unchanged; only a new
// one is made private. Throws when it cannot be created.
void ensure_folder(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    if (!make_private_folder(path)) fail(QStringLiteral("cannot create folder %1").arg(path));
}

// Gives `target` the timestamps and permission bits of `source` (only its owner's bits with
// `owner_only`).
void copy_metadata(const QFileInfo& source, const QString& target, bool owner_only) {
    // The "user" flags describe what this process may do (root may write anything); only the
    // owner, group and other bits are the file's own.
    QFileDevice::Permissions permissions =
        source.permissions() &
        ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // For example, a source with mode 0644 gives 0600 here, and 0755 gives 0700.
    if (owner_only)
        permissions &= QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile file(target);
    // The times are set through an open handle, which needs write access for a moment.
    file.setPermissions(permissions | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // ReadWrite keeps the content that was just copied; WriteOnly alone would truncate the file.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
        file.setFileTime(source.lastRead(), QFileDevice::FileAccessTime);
        file.close();
    } else {
        qCWarning(lcSetup).noquote()
            << "Cannot keep the timestamps of" << target << ":" << file.errorString();
    }
    // The final permissions come last: a read-only source (0444) would otherwise make the target
    // impossible to open for setting the times. Failures here and above are only logged, because
    // the content itself has already arrived.
    if (!QFile::setPermissions(target, permissions))
        qCWarning(lcSetup).noquote() << "Cannot keep the permissions of" << target;
}

// Copies the files of `source_root` that `target_root` lacks, creating every folder.
int copy_missing_tree(const QString& source_root, const QString& target_root) {
    // Files that already exist in the target are neither changed nor counted, so a run that was
    // broken off can simply be repeated. The first file that cannot be copied throws and ends the
    // walk, leaving the earlier copies in place.
    ensure_folder(target_root);
    const QDir source_dir(source_root);
    int copied = 0;
    QDirIterator it(source_root,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The path below the source root is kept: "a/b.json" under `source_root` lands at
        // "a/b.json" under `target_root`.
        const QString target = join_path(target_root, source_dir.relativeFilePath(path));
        if (info.isDir()) {
            ensure_folder(target);
        } else if (info.isFile()) {
            // Makes the copy independent of whether the iterator gave the parent folder before the
            // file.
            ensure_folder(QFileInfo(target).absolutePath());
            if (copy_file_with_metadata(path, target, false)) ++copied;
        }
    }
    return copied;
}

// The school's copy over the packaged one: the school's top-level entries win, entries it
// leaves out keep the packaged value (such as the packaged build's app_version). A school file
// that is not an object replaces the packaged one whole.
Json school_settings_over(const Json& packaged, const Json& school) {
    if (!packaged.is_object() || !school.is_object()) return school;
    Json merged = packaged;
    // Only the top level is merged. Packaged {"v": 1, "a": {"x": 1, "y": 2}} with school {"a":
    // {"x": 5}} gives {"v": 1, "a": {"x": 5}}: "a" is replaced as a whole, so "y" is gone.
    for (auto it = school.begin(); it != school.end(); ++it) merged[it.key()] = it.value();
    return merged;
}

#ifdef Q_OS_UNIX
// Takes the group and other bits away (folders keep or get their owner's rwx). Symbolic links
// are never followed.
void tighten_entry(const QString& path, bool is_folder) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat describes the link itself, whereas chmod below would follow it and change a file that
    // may lie outside the tree. An entry that has vanished since it was listed is passed over in
    // silence.
    if (::lstat(native.constData(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    if (info.st_uid != ::geteuid()) return;  // not ours to change
    const mode_t mode = info.st_mode & 07777;
    // 07700 keeps the owner's bits and the setuid, setgid and sticky bits. A file goes from 0644
    // to 0600 and a folder from 0755 to 0700. A folder with 0500 also becomes 0700, so that its
    // owner can create files in it.
    const mode_t wanted = is_folder ? ((mode & 07700) | 0700) : (mode & 07700);
    if (mode != wanted && ::chmod(native.constData(), wanted) != 0)
        qCWarning(lcSetup).noquote() << "Cannot make" << path << "owner-only";
}

// `skip`: names directly in `root` that are left alone.
void tighten_tree(const QString& root, const QStringList& skip = {}) {
    const QFileInfo top(root);
    if (!top.isDir() || top.isSymLink()) return;
    // The top folder comes before the iterator is created, because listing it needs the owner's
    // read and search bits that this call may have to restore.
    tighten_entry(root, true);
    const QDir top_dir(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() below would answer for the link's destination, so links have to be dropped
        // before it is asked.
        if (info.isSymLink()) continue;
        // The relative path is compared, so "app.log" matches only the entry directly in `root`
        // and not "old/app.log". Naming a folder would spare just the folder entry, not what is
        // inside it.
        if (skip.contains(top_dir.relativeFilePath(path))) continue;
        tighten_entry(path, info.isDir());
    }
}
#endif

}  // namespace

// Case is ignored, so "Config_Sender.JSON" counts too. The startup refresh skips these names; a
// file missing from this test would be overwritten with the packaged or school content at every
// packaged start.
bool is_teachers_own_config(const QString& file_name) {
    const QString lower = file_name.toLower();
    return lower == QStringLiteral("config_settings.json") ||
           lower == QStringLiteral("config_sender.json");
}

// Returns false in one case only: `replace` is off and something already has the target's name.
// Otherwise it returns true after copying, or throws.
bool copy_file_with_metadata(const QString& source, const QString& target, bool replace,
                             bool owner_only) {
    const QFileInfo source_info(source);
    const QFileInfo target_info(target);
    if (!replace) {
        // exists() follows links and is false for a link whose destination is missing, so
        // isSymLink() is needed to treat such a link as taken.
        if (target_info.exists() || target_info.isSymLink()) return false;
        QFile file(source);
        if (!file.copy(target))
            fail(
                QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, file.errorString()));
    } else {
        // QFile::copy refuses an existing target, so replacing goes through memory and
        // write_file_atomic. A source that cannot be opened throws before the target is touched.
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1: %2").arg(source, file.errorString()));
        const QByteArray bytes = file.readAll();
        QString error;
        if (!write_file_atomic(target, bytes, &error, owner_only))
            fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    }
    copy_metadata(source_info, target, owner_only);
    return true;
}

void migrate_windows_user_data_if_needed() {
    const PathEnvironment env = current_path_environment();
    if (env.platform != Platform::Windows) return;
    const QString new_root = get_user_data_path();
    const QString old_root = get_legacy_windows_user_data_path();
    if (new_root.isEmpty() || old_root.isEmpty()) return;
    if (same_folder(new_root, old_root, env.platform)) return;
    if (!QFileInfo(old_root).isDir()) return;
    // The marker makes this a one-time step. Without it, a file the teacher deleted from the new
    // folder would come back from the old one at the next start.
    const QString marker = join_path(new_root, QString::fromLatin1(LEGACY_MIGRATION_MARKER));
    if (QFileInfo::exists(marker)) return;

    int copied = 0;
    for (const char* name : {"configs", "reports", "data", "credentials", "assets"}) {
        const QString source = join_path(old_root, QString::fromLatin1(name));
        // Only these five folders are looked at; files lying directly in the old root stay behind.
        // A folder the old installation never had is no error.
        if (!QFileInfo(source).isDir()) continue;
        copied += copy_missing_tree(source, join_path(new_root, QString::fromLatin1(name)));
    }

    // When none of the five folders existed, nothing has created the new root yet, and the marker
    // needs it. The marker is written after all copies: if one throws, no marker exists and the
    // next start carries on with the files still missing.
    ensure_folder(new_root);
    QString error;
    if (!write_file_atomic(marker, QByteArray("ok\n"), &error, /*owner_only=*/false))
        fail(QStringLiteral("cannot write the migration marker %1: %2").arg(marker, error));
    if (copied > 0)
        qCInfo(lcSetup).noquote() << "Migrated old data from" << old_root << "to" << new_root
                                  << "(only missing files were filled in)";
}

void sync_packaged_json_configs_on_startup() {
    if (!is_packaged_mode()) return;
    const QString packaged = resource_path(QStringLiteral("configs"));
    if (!QFileInfo(packaged).isDir()) {
        qCWarning(lcSetup).noquote() << "Packaged configuration folder not found:" << packaged;
        return;
    }
    const QString user = join_path(get_user_data_path(), QStringLiteral("configs"));
    ensure_folder(user);
    // A build whose data lives beside its resources has nothing to refresh.
    if (same_folder(packaged, user, current_platform())) return;

    const QString school = join_path(get_system_config_dir(), QStringLiteral("configs"));
    // An empty system folder name means there is no school configuration on this system.
    const bool has_school = !get_system_config_dir().isEmpty() && QFileInfo(school).isDir();
    const auto list = [](const QString& folder) {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    };
    // The names of both folders are joined, so a file that only the school provides is delivered
    // as well. A name present in both is handled once, and sorting gives a fixed order because the
    // listing itself is unsorted.
    QStringList names = list(packaged);
    if (has_school) names += list(school);
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    int copied = 0;
    for (const QString& name : names) {
        const QString lower = name.toLower();
        if (!lower.endsWith(QStringLiteral(".json"))) continue;
        // The teacher's own files (settings, e-mail sender and recipients) are only seeded.
        if (is_teachers_own_config(lower)) continue;
        const QString source = join_path(packaged, name);
        const QString school_source = has_school ? join_path(school, name) : QString();
        // A school file takes precedence over the packaged one of the same name. The listing
        // includes folders, so a folder named "x.json" gets this far and is dropped by the
        // isFile() tests.
        const bool from_school = has_school && QFileInfo(school_source).isFile();
        if (!from_school && !QFileInfo(source).isFile()) continue;
        const QString target = join_path(user, name);
        // Each file has its own try block, so one that cannot be read or written does not keep the
        // others from being refreshed.
        try {
            if (!from_school) {
                // Like everything in the user data folder, the copies are the teacher's alone.
                copy_file_with_metadata(source, target, true, /*owner_only=*/true);
            } else {
                const JsonReadResult theirs = read_json_file(school_source);
                if (!theirs.value) {
                    qCWarning(lcSetup).noquote()
                        << "Cannot read the school's configuration file" << school_source << ":"
                        << theirs.error << "- using the packaged copy";
                    // With neither a readable school file nor a packaged one, the user's present
                    // copy stays as it is and is not counted.
                    if (!QFileInfo(source).isFile()) continue;
                    copy_file_with_metadata(source, target, true, /*owner_only=*/true);
                } else {
                    const JsonReadResult ours = read_json_file(source);
                    // Without a readable packaged file there is nothing to merge into, so the
                    // school's content is written alone.
                    const Json content = ours.value
                                             ? school_settings_over(*ours.value, *theirs.value)
                                             : *theirs.value;
                    QString error;
                    if (!write_json_file_atomic(target, content, &error, /*owner_only=*/true))
                        fail(QStringLiteral("cannot write %1: %2").arg(target, error));
                }
            }
            ++copied;
        } catch (const std::exception& e) {
            qCWarning(lcSetup).noquote()
                << "Cannot refresh configuration file" << name << ":" << e.what();
        }
    }
    if (copied > 0)
        qCInfo(lcSetup).noquote() << "Refreshed" << copied
                                  << "configuration file(s) from the packaged copies";
}

void init_version_data_dir() {
    const QString root = get_user_data_path();
    qCInfo(lcSetup).noquote() << "User data folder:" << root;
    qCInfo(lcSetup).noquote() << "Operating system:" << platform_name();
    try {
        const QString folders[] = {join_path(root, QStringLiteral("reports")),
                                   get_version_data_dir()};
        for (const QString& folder : folders) {
            if (!QFileInfo(folder).isDir()) {
                if (!make_private_folder(folder))
                    fail(QStringLiteral("cannot create folder %1").arg(folder));
                qCInfo(lcSetup).noquote() << "Created folder" << folder;
            }
            // An unwritable folder is only reported; the step still succeeds.
            if (!QFileInfo(folder).isWritable())
                qCWarning(lcSetup).noquote() << "Folder is not writable:" << folder;
        }
    } catch (const std::exception& e) {
        qCCritical(lcSetup).noquote() << "Preparing the data folders failed:" << e.what();
        // Rethrown so that the caller learns of the failure too; run_startup_step then returns
        // false.
        throw;
    }
}

// Returns true when the file was created and false when one was already there, whatever it
// contains. Throws when writing fails.
bool ensure_config_file(const QString& relative, const Json& fallback) {
    const QString target = join_path(get_user_data_path(), relative);
    if (QFileInfo::exists(target)) return false;

    // Points either at the caller's fallback or into `packaged`, which therefore has to live until
    // the write below.
    const Json* content = &fallback;
    // The school's own copy when it has one, else the packaged copy.
    const QString packaged_path = get_school_or_packaged_path(relative);
    const JsonReadResult packaged = read_json_file(packaged_path);
    // An unreadable copy, or one whose value json_truthy rejects, leaves the fallback in place.
    // Unlike the refresh, this takes one source whole and merges nothing.
    if (packaged.value && json_truthy(*packaged.value)) content = &*packaged.value;

    QString error;
    if (!write_json_file_atomic(target, *content, &error, /*owner_only=*/true))
        fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    qCInfo(lcSetup).noquote() << "Created missing configuration file" << target;
    return true;
}

// The refresh deliberately passes over config_sender.json, so this is where it gets its first
// content. The other two are created here when the refresh did not deliver them, as in a run that
// is not packaged. Failures are caught per file, so the startup step counts as successful even if
// one could not be created.
void init_config_files() {
    const struct {
        const char* relative;
        const Json& fallback;
    } files[] = {
        {"configs/config_sender.json", DEFAULT_CONFIG_SENDER()},
        {"configs/config_word.json", DEFAULT_CONFIG_WORD()},
        {"configs/config_content.json", DEFAULT_CONFIG_CONTENT()},
    };
    for (const auto& file : files) {
        try {
            ensure_config_file(QString::fromLatin1(file.relative), file.fallback);
        } catch (const std::exception& e) {
            qCWarning(lcSetup).noquote() << "Cannot create" << file.relative << ":" << e.what();
        }
    }
}

bool is_interrupted_save_name(const QString& file_name, bool in_dated_folder) {
    // Names of the present scheme count in any folder; the folder matters only for the earlier
    // scheme below.
    if (is_atomic_write_leftover_name(file_name)) return true;
    // Earlier builds named the temporary file after the target plus "." and six random
    // letters. Six letters may well be a word ("tmp.json.backup"), so that name counts only
    // where the rest of it is a version file's name, in its dated folder.
    static const QRegularExpression earlier(QStringLiteral(
        "^Version-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}-[A-Za-z0-9_-]+\\.json\\.[A-Za-z]{6}$"));
    // In a dated folder a version file's name followed by ".QwErTy" matches, while ".bak" does
    // not, having only three letters. The anchors make the whole name count, so the finished
    // version file ending in ".json" is never matched.
    return in_dated_folder && earlier.match(file_name).hasMatch();
}

int remove_interrupted_save_leftovers(const QDateTime& cutoff) {
    const QString data_dir = get_version_data_dir();
    if (!QFileInfo(data_dir).isDir()) return 0;
    static const QRegularExpression dated(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    struct Folder {
        QString path;
        bool dated;
    };
    // The data folder itself and "report-recovery" are searched for present-scheme names only. If
    // the latter does not exist, its listing is simply empty.
    std::vector<Folder> folders{{data_dir, false},
                                {join_path(data_dir, QStringLiteral("report-recovery")), false}};
    // Links are left out so that nothing is deleted outside the data folder through a linked
    // subfolder. Only direct subfolders with a date as their name are added, and they are not
    // searched any deeper.
    const QFileInfoList subfolders =
        QDir(data_dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& folder : subfolders)
        if (dated.match(folder.fileName()).hasMatch())
            folders.push_back({folder.absoluteFilePath(), true});

    int removed = 0;
    for (const Folder& folder : folders) {
        const QFileInfoList files =
            QDir(folder.path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& file : files) {
            if (!is_interrupted_save_name(file.fileName(), folder.dated)) continue;
            // The comparison is strict: a file changed exactly at the cutoff stays.
            if (!(file.lastModified() < cutoff)) continue;  // possibly a save in progress
            if (QFile::remove(file.absoluteFilePath()))
                ++removed;
            else
                qCWarning(lcSetup).noquote() << "Cannot remove the leftover of an interrupted save:"
                                             << file.absoluteFilePath();
        }
    }
    if (removed > 0)
        qCInfo(lcSetup).noquote() << "Removed" << removed
                                  << "leftover temporary file(s) of interrupted saves in"
                                  << data_dir;
    return removed;
}

void tighten_user_data_folder() {
#ifdef Q_OS_UNIX
    const QString root = get_user_data_path();
    // Nothing is created here; without a data folder there is nothing to narrow.
    if (root.isEmpty() || !QFileInfo(root).isDir()) return;
    // The whole folder only when it is the program's own one (…/Wrenhollow, as the system's
    // per-user folder rules make it). A source tree (development), the executable's folder (the
    // fallback) or a folder named by WRENHOLLOW_DATA_DIR may hold other things: there only the
    // folders that hold the teacher's data.
    const PathEnvironment env = current_path_environment();
    // All conditions must hold before the whole tree is changed. The name alone proves little,
    // since a source checkout or the program's own folder can be called "Wrenhollow" as well.
    const bool own_folder = env.packaged && env.data_dir_override.isEmpty() &&
                            QFileInfo(root).fileName() == QStringLiteral("Wrenhollow") &&
                            !same_folder(root, packaged_resources_dir(), env.platform) &&
                            !same_folder(root, env.executable_dir, env.platform);
    if (own_folder) {
        // app.log is narrowed by the log set-up, which also says so in the log.
        tighten_tree(root, {QStringLiteral("app.log")});
        return;
    }
    // Any of these that does not exist is passed over by tighten_tree.
    for (const char* name : {"reports", "data", "credentials"})
        tighten_tree(join_path(root, QString::fromLatin1(name)));
#endif
}

void remove_interrupted_save_leftovers_on_startup() {
    // With the process start as cutoff, temporary files this run has written since then are kept,
    // while older ones from runs that were cut short are removed.
    remove_interrupted_save_leftovers(os::process_start_time());
}

// Returns whether the step finished without throwing. No exception from the step gets out, not
// even one that is not derived from std::exception.
bool run_startup_step(const QString& name, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcSetup).noquote() << "Startup step" << name << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcSetup).noquote() << "Startup step" << name << "failed: unknown error";
    }
    return false;
}

void prepare_user_data_on_startup() {
    // Migration has to come first because it only fills in missing files: had init_config_files
    // already created config_sender.json, the teacher's old one would never be copied. The results
    // of all steps are ignored here.
    run_startup_step(QStringLiteral("migrate_windows_user_data_if_needed"),
                     migrate_windows_user_data_if_needed);
    run_startup_step(QStringLiteral("sync_packaged_json_configs_on_startup"),
                     sync_packaged_json_configs_on_startup);
    run_startup_step(QStringLiteral("init_version_data_dir"), init_version_data_dir);
    run_startup_step(QStringLiteral("init_config_files"), init_config_files);
    // Runs after the steps that create files, so that their results are narrowed in the same
    // start.
    run_startup_step(QStringLiteral("tighten_user_data_folder"), tighten_user_data_folder);
    run_startup_step(QStringLiteral("remove_interrupted_save_leftovers"),
                     remove_interrupted_save_leftovers_on_startup);
}

}  // namespace wh
