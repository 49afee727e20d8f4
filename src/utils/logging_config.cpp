/*
 * Turns Qt log messages into single text lines and sends them to standard error and, while one is
 * attached, to a log file. Qt calls the installed handler from whichever thread logs; the handler
 * formats the line first, then takes the mutex for writing. The file object is shared state, and
 * attaching, detaching, flushing and writing go through that same mutex. The mutex is not
 * recursive and the handler locks it, so nothing may log while holding it.
 */
#include "utils/logging_config.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace wh {
namespace {

QMutex& log_mutex() {
    static QMutex mutex;
    return mutex;
}

// Callers must hold log_mutex() for as long as they use the returned reference, since another
// thread may replace or delete the file.
std::unique_ptr<QFile>& log_file() {
    static std::unique_ptr<QFile> file;
    return file;
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    // A message without a category, or in Qt's default one, is shown as "root"; one from a named
    // category keeps that name, such as "utils.secret_manager".
    QString name = QString::fromUtf8(context.category ? context.category : "default");
    if (name == QLatin1String("default")) name = QStringLiteral("root");
    const QByteArray line =
        (format_log_line(QDateTime::currentDateTime(), name, log_level_name(type), msg) + '\n')
            .toUtf8();
    QMutexLocker lock(&log_mutex());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    if (auto& file = log_file(); file && file->isOpen()) {
        file->write(line);
        // Flushed after each line, so lines already logged are not left in the QFile buffer if the
        // process dies.
        file->flush();
    }
    // Comes last so that the fatal message has been written to both outputs before the process
    // ends.
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

QString log_level_name(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("DEBUG");
        case QtInfoMsg:
            return QStringLiteral("INFO");
        case QtWarningMsg:
            return QStringLiteral("WARNING");
        case QtCriticalMsg:
            return QStringLiteral("ERROR");
        case QtFatalMsg:
            return QStringLiteral("CRITICAL");
    }
    // Reached only for a value outside the enumerators above.
    return QStringLiteral("INFO");
}

QString format_log_line(const QDateTime& when, const QString& name, const QString& level,
                        const QString& message) {
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")) + QStringLiteral(" - ") + name +
           QStringLiteral(" - ") + level + QStringLiteral(" - ") + message;
}

void setup_root_logging() {
    // INFO and above for every category; Qt's own chatter stays at warning level.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*.info=false"));
    qInstallMessageHandler(message_handler);
}

bool attach_log_file(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    // The log holds children's names and reports: created readable by its owner only, and an
    // older file that others could read is narrowed before anything more is written to it.
    const QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, owner_only)) {
        qWarning().noquote() << "Could not open log file" << path << ":" << file->errorString();
        return false;
    }
    // Stays -1 unless the mode was really changed; otherwise holds the earlier permission bits for
    // the message below.
    int narrowed_from = -1;
#ifdef Q_OS_UNIX
    // The permissions passed to open() apply only when the file is created, so an existing file is
    // checked here. With mode 0644, 0644 & 0077 is 0044, so the mode becomes 0600 and 0644 is
    // remembered.
    struct stat info {};
    if (::fstat(file->handle(), &info) == 0 && (info.st_mode & 0077) != 0) {
        if (::fchmod(file->handle(), info.st_mode & 0700) == 0) {
            narrowed_from = int(info.st_mode & 0777);
        } else {
            qWarning().noquote() << "Could not make the log file" << path
                                 << "readable by its owner only:" << std::strerror(errno);
        }
    }
#endif
    {
        QMutexLocker lock(&log_mutex());
        // The assignment deletes a previously attached QFile, which closes it; under the lock no
        // handler can be writing to it.
        log_file() = std::move(file);
    }
    // Logged only after the lock is released, because the handler takes it again. The file is
    // attached by now, so the line lands in it too.
    if (narrowed_from >= 0) {
        qInfo().noquote() << QStringLiteral(
                                 "Log file %1 was readable by other accounts (mode %2); it is "
                                 "now readable by its owner only.")
                                 .arg(path)
                                 .arg(narrowed_from, 4, 8, QLatin1Char('0'));
    }
    return true;
}

void detach_log_file() {
    QMutexLocker lock(&log_mutex());
    log_file().reset();
}

QString attached_log_file_path() {
    QMutexLocker lock(&log_mutex());
    return log_file() ? log_file()->fileName() : QString();
}

void flush_log_handlers() {
    QMutexLocker lock(&log_mutex());
    std::fflush(stderr);
    if (auto& file = log_file(); file && file->isOpen()) file->flush();
}

}  // namespace wh
