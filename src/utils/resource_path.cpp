/*
 * Works out where packaged resources, the school's settings and the user's data are found. The
 * lookups start from a PathEnvironment, either the one injected by a test or one detected anew on
 * each call, so nothing is cached and a changed environment variable counts from the next call. A
 * configuration file is looked for in the user data folder, then in the school's folder, then
 * among the packaged resources. Asking for the user data folder may create it.
 */
#include "utils/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "utils/override_slot.h"
#include "utils/private_folders.h"

#ifndef WRENHOLLOW_SOURCE_DIR
#define WRENHOLLOW_SOURCE_DIR "."
#endif
// Where an installed build on Linux finds the school's settings.
#ifndef WRENHOLLOW_DEFAULT_SYSTEM_CONFIG_DIR
#define WRENHOLLOW_DEFAULT_SYSTEM_CONFIG_DIR "/etc/wrenhollow"
#endif

namespace wh {
namespace {

constinit OverrideSlot<PathEnvironment> injected_env;

// applicationDirPath needs an application object. Before one exists, the link under /proc gives
// the folder, and where there is no /proc the working folder stands in.
QString executable_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists()) return QFileInfo(self.symLinkTarget()).absolutePath();
    return QDir::currentPath();
}

PathEnvironment detect_environment() {
    PathEnvironment env;
#ifdef WRENHOLLOW_PACKAGED
    env.packaged = true;
#endif
    env.platform = current_platform();
    env.executable_dir = executable_dir();
    env.source_root = QStringLiteral(WRENHOLLOW_SOURCE_DIR);
    env.home = QDir::homePath();
    env.appdata = qEnvironmentVariable("APPDATA");
    env.xdg_data_home = qEnvironmentVariable("XDG_DATA_HOME");
    // A value of blanks alone counts as unset; any other is kept untrimmed.
    if (env.xdg_data_home.trimmed().isEmpty()) env.xdg_data_home = env.home + "/.local/share";
    env.data_dir_override = qEnvironmentVariable("WRENHOLLOW_DATA_DIR").trimmed();
    env.system_config_dir = qEnvironmentVariable("WRENHOLLOW_SYSTEM_CONFIG_DIR").trimmed();
    // Needs the platform set above. Elsewhere the folder stays empty, which the lookups below read
    // as "no school settings".
    if (env.system_config_dir.isEmpty() && env.platform == Platform::Linux)
        env.system_config_dir = QStringLiteral(WRENHOLLOW_DEFAULT_SYSTEM_CONFIG_DIR);
    return env;
}

// Creates `dir` when missing (owner-only: it holds the teacher's data); gives `fallback` when
// that fails.
QString ensure_dir_or(const QString& dir, const QString& fallback) {
    if (make_private_folder(dir)) return dir;
    return fallback;
}

}  // namespace

// Gives the platform the program was built for; builds for neither macOS nor Windows count as
// Linux. An injected environment does not change it, but does change platform_name.
Platform current_platform() {
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#else
    return Platform::Linux;
#endif
}

QString platform_name() {
    switch (current_path_environment().platform) {
        case Platform::MacOS:
            return QStringLiteral("Darwin");
        case Platform::Windows:
            return QStringLiteral("Windows");
        case Platform::Linux:
            break;
    }
    return QStringLiteral("Linux");
}

PathEnvironment current_path_environment() {
    // An injected environment is used whole; none of its empty fields are filled in from the
    // machine.
    if (std::optional<PathEnvironment> injected = injected_env.get()) return *std::move(injected);
    return detect_environment();
}

void set_path_environment_for_tests(std::optional<PathEnvironment> env) {
    injected_env.set(std::move(env));
}

bool is_packaged_mode() {
    return current_path_environment().packaged;
}

// Joins with exactly one slash: "/data//" and "/configs/a.json" give "/data/configs/a.json". The
// second part is treated as relative even when it starts with a slash. A left side of "/" is kept,
// so "/" and "etc" give "/etc".
QString join_path(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    QString left = a;
    while (left.size() > 1 && (left.endsWith('/') || left.endsWith('\\'))) left.chop(1);
    QString right = b;
    while (right.startsWith('/') || right.startsWith('\\')) right.remove(0, 1);
    if (left == "/") return left + right;
    return left + '/' + right;
}

QString packaged_resources_dir() {
    const PathEnvironment env = current_path_environment();
    if (!env.packaged) return env.source_root;
    switch (env.platform) {
        case Platform::MacOS: {
            // Inside an app bundle the resources sit in Contents/Resources.
            const QString bundled = QDir::cleanPath(env.executable_dir + "/../Resources");
            // The configs folder is the sign that the bundle layout is in use; without it the
            // resources are taken from beside the executable.
            if (QFileInfo(bundled + "/configs").isDir()) return bundled;
            return env.executable_dir;
        }
        case Platform::Windows:
            return env.executable_dir;
        case Platform::Linux: {
            // A system install puts them under share/wrenhollow beside bin/.
            const QString shared = QDir::cleanPath(env.executable_dir + "/../share/wrenhollow");
            if (QFileInfo(shared + "/configs").isDir()) return shared;
            return env.executable_dir;
        }
    }
    return env.executable_dir;
}

QString resource_path(const QString& relative) {
    return join_path(packaged_resources_dir(), relative);
}

QString get_user_data_path() {
    const PathEnvironment env = current_path_environment();
    // The override wins in packaged and development mode alike. It is also its own fallback, so
    // the path is returned even when the folder cannot be created.
    if (!env.data_dir_override.isEmpty())
        return ensure_dir_or(env.data_dir_override, env.data_dir_override);
    // In development the source tree itself is the data folder, and nothing is created.
    if (!env.packaged) return env.source_root;
    switch (env.platform) {
        case Platform::MacOS:
            return ensure_dir_or(join_path(env.home, "Library/Application Support/Wrenhollow"),
                                 env.executable_dir);
        case Platform::Windows:
            if (!env.appdata.isEmpty())
                return ensure_dir_or(join_path(env.appdata, "Wrenhollow"), env.executable_dir);
            return env.executable_dir;
        case Platform::Linux:
            // The executable's folder of a system install is not writable: keep the data in
            // the per-user XDG data folder instead.
            return ensure_dir_or(join_path(env.xdg_data_home, "Wrenhollow"), env.executable_dir);
    }
    return env.executable_dir;
}

// This is the same folder get_user_data_path falls back to on Windows, so the two can be equal. An
// empty result means there is no such folder to migrate from.
QString get_legacy_windows_user_data_path() {
    const PathEnvironment env = current_path_environment();
    if (env.packaged && env.platform == Platform::Windows) return env.executable_dir;
    return QString();
}

// The result need not exist: when no copy is found, the packaged path is returned and the caller
// has to cope with a missing file.
QString get_config_path(const QString& relative) {
    const QString user = join_path(get_user_data_path(), relative);
    if (QFileInfo::exists(user)) return user;
    return get_school_or_packaged_path(relative);
}

QString get_system_config_dir() {
    const PathEnvironment env = current_path_environment();
    // Development runs get an empty path even when the environment variable names a folder.
    return env.packaged ? env.system_config_dir : QString();
}

QString get_school_config_path(const QString& relative) {
    const QString dir = get_system_config_dir();
    // Without this check join_path would return `relative` alone, and the lookup would probe the
    // working folder.
    if (dir.isEmpty()) return QString();
    const QString path = join_path(dir, relative);
    return QFileInfo::exists(path) ? path : QString();
}

QString get_school_or_packaged_path(const QString& relative) {
    const QString school = get_school_config_path(relative);
    return school.isEmpty() ? resource_path(relative) : school;
}

// Only builds the path; the data folder itself is not created here.
QString get_version_data_dir() {
    return join_path(get_user_data_path(), "data");
}

// Same folder as the version data, so files from both uses share one set of names.
QString get_temp_data_dir() {
    return get_version_data_dir();
}

// 15 January 2025 gives "data/2025-01-15". An invalid date formats as empty text, and join_path
// then returns the data folder itself.
QString get_permanent_data_dir(const QDate& date) {
    return join_path(get_version_data_dir(), date.toString(QStringLiteral("yyyy-MM-dd")));
}

}  // namespace wh
