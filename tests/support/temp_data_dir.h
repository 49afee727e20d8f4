#pragma once
// A private user data folder for one test: WRENHOLLOW_DATA_DIR points at a fresh
// temporary folder for the fixture's lifetime.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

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

// Writes `text` to `path` (creating folders); returns false on failure.
bool write_text_file(const QString& path, const QByteArray& text);
QByteArray read_text_file(const QString& path);

}  // namespace wh::test
