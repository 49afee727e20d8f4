/*
 * Swaps in a Qt message handler that appends to a list, and restores the earlier handler on
 * destruction. Qt takes a plain function pointer, so the list and its mutex are static, and a new
 * capture clears what an earlier one recorded. Queries work on the copy made by lines(), so
 * logging threads wait only while it is taken.
 */
#pragma once
// Records every log line while alive, as "LEVEL|category|message".
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>
#include <string>

namespace wh::test {

class LogCapture {
  public:
    LogCapture() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    // Nested captures must end in reverse order of creation, or the wrong handler is put back.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The level has to fill the whole first field, but `part` may match anywhere in the line,
    // including the category.
    bool has(const QString& level, const QString& part) const {
        for (const QString& line : lines())
            if (line.startsWith(level + '|') && line.contains(part)) return true;
        return false;
    }
    std::string dump() const { return lines().join('\n').toStdString(); }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const char* level = type == QtCriticalMsg  ? "ERROR"
                            : type == QtWarningMsg ? "WARNING"
                            : type == QtInfoMsg    ? "INFO"
                                                   : "DEBUG";
        std::lock_guard lock(mutex_);
        // The arg() call with several values fills all places in one pass, so a "%1" inside a
        // logged message stays as it is.
        lines_ << QStringLiteral("%1|%2|%3")
                      .arg(QLatin1String(level),
                           QString::fromUtf8(context.category ? context.category : ""), message);
    }
    static inline std::mutex mutex_;
    static inline QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace wh::test
