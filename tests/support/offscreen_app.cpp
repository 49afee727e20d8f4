/*
 * Launches the application as a child process without a display and follows it through its
 * standard error. start() prepares the environment, and the other methods add output to log_ while
 * they wait. The log accumulates, so text that arrived during an earlier wait satisfies a later
 * one at once.
 */
#include "support/offscreen_app.h"

#include <csignal>

#include <QElapsedTimer>
#include <QProcessEnvironment>

namespace wh::test {

QString OffscreenApp::program() {
    return QStringLiteral(WH_TEST_BIN_DIR "/wrenhollow");
}

bool OffscreenApp::start(const QString& data_path, const QStringList& unset) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WRENHOLLOW_DATA_DIR", data_path);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("JACK_NO_START_SERVER", "1");
    // Loopback only: a closed local port as the update source.
    env.insert("WRENHOLLOW_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest.json");
    // Removal comes last, so a test can also unset the variables inserted above.
    for (const QString& name : unset) env.remove(name);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(program(), {});
    return process_.waitForStarted(10000);
}

bool OffscreenApp::wait_for_log(const QByteArray& text) {
    QElapsedTimer waited;
    waited.start();
    // Ends when the text appears, after about 30 seconds, or when the process exits. The short 200
    // ms waits let these conditions be checked again even if nothing is printed.
    while (!log_.contains(text) && waited.elapsed() < 30000 &&
           process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        log_ += process_.readAllStandardError();
    }
    // Picks up output still unread when the loop ended because the process exited.
    log_ += process_.readAllStandardError();
    return log_.contains(text);
}

// True means the process ended within 20 seconds, whatever its exit code; the last output is
// collected either way.
bool OffscreenApp::signal_and_wait(int signal_number) {
    ::kill(static_cast<pid_t>(process_.processId()), signal_number);
    const bool ended = process_.waitForFinished(20000);
    log_ += process_.readAllStandardError();
    return ended;
}

}  // namespace wh::test
