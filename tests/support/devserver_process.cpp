#include "devserver_process.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>

namespace wh::test {

namespace {

std::unique_ptr<httplib::Client> _client(int port, const DevserverProcess::Options& options) {
    std::unique_ptr<httplib::Client> client;
    if (options.tls_cert.isEmpty()) {
        client = std::make_unique<httplib::Client>("http://127.0.0.1:" + std::to_string(port));
    } else {
        client = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(port));
        if (!options.tls_ca.isEmpty()) client->set_ca_cert_path(options.tls_ca.toStdString());
        // The certificate is checked exactly when a CA file is given; with only a server
        // certificate set, the connection is encrypted but unverified.
        client->enable_server_certificate_verification(!options.tls_ca.isEmpty());
    }
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(30, 0);
    return client;
}

// Folds no connection, a status other than 200 and a body that is not JSON into one null, so
// callers need a single check.
Json _answer(const httplib::Result& result) {
    if (!result || result->status != 200) return nullptr;
    Json parsed = Json::parse(result->body, nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

}  // namespace

DevserverProcess::DevserverProcess() : DevserverProcess(Options{}) {}

DevserverProcess::DevserverProcess(Options options) : options_(std::move(options)) {
    start();
}

DevserverProcess::~DevserverProcess() {
    stop();
}

void DevserverProcess::start() {
    process_ = std::make_unique<QProcess>();
    // Only stderr is passed through to the test's own output; stdout stays readable here, because
    // the port is announced on it.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--port", "0"};
    if (!options_.tls_cert.isEmpty()) {
        args << "--tls-cert" << options_.tls_cert << "--tls-key" << options_.tls_key;
    }
    if (!options_.state_file.isEmpty()) args << "--state" << options_.state_file;
    args << options_.extra_args;
    const QString program = QStringLiteral(WH_TEST_BIN_DIR "/wrenhollow-devserver");
    process_->start(program, args);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(program, process_->errorString());
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits for a complete line, as readLine() would otherwise hand back a partial one with a
    // cut-off port number.
    while (!process_->canReadLine() && timer.elapsed() < 15000 &&
           process_->state() == QProcess::Running) {
        process_->waitForReadyRead(200);
    }
    const QString line = QString::fromUtf8(process_->readLine()).trimmed();
    static const QRegularExpression pattern(
        QStringLiteral("^listening on https?://127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = pattern.match(line);
    // Also reached when the server exited or stayed silent for 15 s: the line is then empty or
    // incomplete and does not match.
    if (!match.hasMatch()) {
        error_ = QStringLiteral("devserver did not start (first line: \"%1\")").arg(line);
        stop();
        return;
    }
    port_ = match.captured(1).toInt();
    // Ready when the control API answers.
    while (timer.elapsed() < 15000) {
        if (!control_get(QStringLiteral("/_control/health")).is_null()) return;
        // Serves as the pause between attempts, and returns early if the server exits.
        process_->waitForFinished(50);
        if (process_->state() != QProcess::Running) break;
    }
    error_ = QStringLiteral("devserver on port %1 does not answer").arg(port_);
    // Cleared after the message has used it, so that later control calls return null at once
    // instead of trying a dead port.
    port_ = 0;
    stop();
}

qint64 DevserverProcess::pid() const {
    return process_ ? process_->processId() : 0;
}

QString DevserverProcess::base_url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls() ? "https" : "http").arg(port_);
}

Json DevserverProcess::control_get(const QString& path) const {
    if (port_ <= 0) return nullptr;
    return _answer(_client(port_, options_)->Get(path.toStdString()));
}

Json DevserverProcess::control_post(const QString& path, const Json& body) const {
    if (port_ <= 0) return nullptr;
    return _answer(
        _client(port_, options_)->Post(path.toStdString(), body.dump(), "application/json"));
}

bool DevserverProcess::queue(const Json& spec) const {
    return !control_post(QStringLiteral("/_control/queue"), spec).is_null();
}

bool DevserverProcess::queue_answer(const QString& method, const QString& path, int status,
                                    const Json& body, int delay_ms, int times) const {
    return queue({{"method", method.toStdString()},
                  {"path", path.toStdString()},
                  {"status", status},
                  {"body", body},
                  {"delay_ms", delay_ms},
                  {"times", times}});
}

bool DevserverProcess::queue_delay(const QString& method, const QString& path, int delay_ms) const {
    return queue(
        {{"method", method.toStdString()}, {"path", path.toStdString()}, {"delay_ms", delay_ms}});
}

Json DevserverProcess::received(const QString& method, const QString& path) const {
    // Encoding keeps a `?` or `&` inside the path from ending the parameter: "/a?b" is sent as
    // "%2Fa%3Fb". Both values go into one arg() call, so a "%2" within an encoded value is not
    // taken for a place marker.
    QString target = QStringLiteral("/_control/requests?method=%1&path=%2")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(method)),
                              QString::fromLatin1(QUrl::toPercentEncoding(path)));
    const Json answer = control_get(target);
    // A failed call gives an empty array as well, the same as when no request matched.
    return answer.is_object() ? answer.value("requests", Json::array()) : Json::array();
}

bool DevserverProcess::configure(const Json& settings) const {
    return !control_post(QStringLiteral("/_control/config"), settings).is_null();
}

bool DevserverProcess::reset() const {
    return !control_post(QStringLiteral("/_control/reset"), Json::object()).is_null();
}

// May be called repeatedly: the failure paths of start() call it and the destructor does so again,
// finding no process the second time.
void DevserverProcess::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();  // SIGTERM to this process's own PID
        // The server gets 5 s to end by itself before it is killed; the second wait lets the
        // killed process be collected before its object is destroyed.
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

}  // namespace wh::test
