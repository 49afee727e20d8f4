/*
 * Reads the version text from the update configuration and keeps it in a process-wide cache
 * guarded by one mutex. read_app_version goes to the file and falls back to the built-in text;
 * get_app_version calls it only while the cache is empty.
 */
#include "utils/version_info.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <optional>

#include "utils/json_util.h"
#include "utils/resource_path.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcVersion, "utils.version_info")

QMutex& cache_mutex() {
    static QMutex mutex;
    return mutex;
}

std::optional<QString>& cached_version() {
    static std::optional<QString> version;
    return version;
}

}  // namespace

QString read_app_version() {
    const QString relative = QStringLiteral("configs/config_update.json");
    const QString path = is_packaged_mode() ? resource_path(relative) : get_config_path(relative);
    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        // A missing file is an expected case and stays silent; only a file that fails to read is
        // logged.
        if (!read.missing)
            qCWarning(lcVersion).noquote() << "Cannot read the version:" << read.error;
        return QString::fromLatin1(BUILTIN_APP_VERSION);
    }
    if (!read.value->is_object()) return QString::fromLatin1(BUILTIN_APP_VERSION);
    const QString version = json_text(*read.value, "app_version").trimmed();
    if (version.isEmpty()) return QString::fromLatin1(BUILTIN_APP_VERSION);
    return version;
}

QString get_app_version() {
    QMutexLocker lock(&cache_mutex());
    // Reading under the lock makes simultaneous first callers wait for one read. A fallback is
    // cached too, so a file repaired later is not noticed until a reset. read_app_version must not
    // call back into this function, as the mutex is not recursive.
    if (!cached_version()) cached_version() = read_app_version();
    return *cached_version();
}

void reset_app_version_cache_for_tests() {
    QMutexLocker lock(&cache_mutex());
    cached_version().reset();
}

}  // namespace wh
