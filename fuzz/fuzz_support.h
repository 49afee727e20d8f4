#pragma once
// Shared set-up of the fuzz targets: a private data folder, quiet logging, and a helper that
// writes the input into a file for the loaders that read from a path.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace wh::fuzz {

// In memory when the system offers it: the loaders write their files through a synced atomic
// replace, which on a disk would bound a target to a few hundred executions a second.
inline QTemporaryDir& data_dir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/wh-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/wh-fuzz-XXXXXX"));
    return dir;
}

// Call from LLVMFuzzerInitialize: the loaders resolve files under WRENHOLLOW_DATA_DIR.
inline void init(int* argc, char*** argv) {
    static QCoreApplication* app = nullptr;
    if (!app) app = new QCoreApplication(*argc, *argv);
    qputenv("WRENHOLLOW_DATA_DIR", data_dir().path().toUtf8());
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false;*.critical=false");
    QDir().mkpath(data_dir().path() + QStringLiteral("/configs"));
}

// Writes `data` to `relative` inside the data folder and returns the absolute path.
inline QString write_input(const QString& relative, const uint8_t* data, size_t size) {
    const QString path = data_dir().path() + QLatin1Char('/') + relative;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    return path;
}

inline QString text_of(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace wh::fuzz
