#include "utils/private_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#endif

namespace wh {

bool make_private_folder(const QString& path) {
    if (path.isEmpty()) return false;
#ifdef Q_OS_UNIX
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir()) return true;
    // Walk down from the root, creating what is missing.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0) {
            // The umask may have taken bits away: the mode is set as meant.
            if (::chmod(native.constData(), 0700) != 0) return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(absolute).isDir();
#else
    return QDir().mkpath(path);
#endif
}

}  // namespace wh
