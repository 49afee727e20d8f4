#pragma once
// Sets (or, with a null value, removes) one environment variable for the life of the object,
// then puts back what was there before.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace wh::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name, value.constData()) {}
    ScopedEnv(const char* name, const QString& value) : ScopedEnv(name, value.toUtf8()) {}
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray previous_;
};

}  // namespace wh::test
