#pragma once
// Root log of the application: one message handler for every Qt logging category,
// writing "time - name - LEVEL - message" lines to standard error and, once attached,
// to the log file.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace wh {

// Installs the message handler (INFO and above) writing to standard error.
void setup_root_logging();

// Appends log lines to `path` from now on. The file is created readable by its owner only;
// an existing file that others could read is narrowed to its owner (one info line says so).
// Returns false (and logs a warning) when the file cannot be opened.
bool attach_log_file(const QString& path);
void detach_log_file();
QString attached_log_file_path();

// Flushes standard error and the log file.
void flush_log_handlers();

// "2026-12-15 10:00:00,123 - root - INFO - message"
QString format_log_line(const QDateTime& when, const QString& name, const QString& level,
                        const QString& message);
QString log_level_name(QtMsgType type);

}  // namespace wh
