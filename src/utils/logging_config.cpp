#include "utils/logging_config.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <memory>

namespace wh {
namespace {

QMutex& log_mutex() {
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<QFile>& log_file() {
    static std::unique_ptr<QFile> file;
    return file;
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    QString name = QString::fromUtf8(context.category ? context.category : "default");
    if (name == QLatin1String("default")) name = QStringLiteral("root");
    const QByteArray line =
        (format_log_line(QDateTime::currentDateTime(), name, log_level_name(type), msg) + '\n')
            .toUtf8();
    QMutexLocker lock(&log_mutex());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    if (auto& file = log_file(); file && file->isOpen()) {
        file->write(line);
        file->flush();
    }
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
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning().noquote() << "Could not open log file" << path << ":" << file->errorString();
        return false;
    }
    QMutexLocker lock(&log_mutex());
    log_file() = std::move(file);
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
