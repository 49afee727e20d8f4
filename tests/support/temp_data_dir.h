#pragma once
// A private user data folder for one test: WRENHOLLOW_DATA_DIR points at a fresh
// temporary folder for the fixture's lifetime.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <optional>

#include "utils/resource_path.h"

namespace wh::test {

class TempDataDir {
  public:
    TempDataDir() : previous_(qgetenv("WRENHOLLOW_DATA_DIR")) {
        qputenv("WRENHOLLOW_DATA_DIR", dir_.path().toUtf8());
    }
    ~TempDataDir() { qputenv("WRENHOLLOW_DATA_DIR", previous_); }
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.path() + '/' + relative; }

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// A private user data folder and a private packaged-resources folder for one test, in place of
// the detected ones from construction to destruction, so no file of the source tree (its
// configs) takes part. The rest of the path environment is `base` (default: as detected).
class TempPathEnvironment {
  public:
    explicit TempPathEnvironment(PathEnvironment base = current_path_environment()) {
        base.packaged = false;
        base.source_root = resources.path();
        base.data_dir_override = data.path();
        set_path_environment_for_tests(base);
    }
    ~TempPathEnvironment() { set_path_environment_for_tests(std::nullopt); }
    TempPathEnvironment(const TempPathEnvironment&) = delete;
    TempPathEnvironment& operator=(const TempPathEnvironment&) = delete;

    TempDataDir data;
    QTemporaryDir resources;
};

// Writes `text` to `path` (creating folders); returns false on failure.
bool write_text_file(const QString& path, const QByteArray& text);
QByteArray read_text_file(const QString& path);

}  // namespace wh::test
