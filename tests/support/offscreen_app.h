#pragma once
// The real application (build/bin/wrenhollow) as a child process: offscreen, with a private
// data folder and a closed local port as its update source, its log read from standard error.
// For tests of how the process itself starts and ends.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace wh::test {

class OffscreenApp {
  public:
    static QString program();

    // Starts it on `data_path`, without the environment variables named in `unset`; false
    // when it did not start.
    bool start(const QString& data_path, const QStringList& unset = {});
    // Reads the log until it holds `text` (30 s at most); whether it does.
    bool wait_for_log(const QByteArray& text);
    // Sends `signal_number` and waits up to 20 s for the end; whether it ended.
    bool signal_and_wait(int signal_number);

    const QByteArray& log() const { return log_; }
    const QProcess& process() const { return process_; }

  private:
    QProcess process_;
    QByteArray log_;
};

}  // namespace wh::test
