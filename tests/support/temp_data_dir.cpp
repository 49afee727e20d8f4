/*
 * Reads and writes whole files for tests, making missing parent folders on a write and giving an
 * empty array for a file that cannot be opened.
 */
#include "temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wh::test {

bool write_text_file(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text) == text.size();
}

QByteArray read_text_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace wh::test
