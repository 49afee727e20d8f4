#pragma once
// Runs build/bin/wrenhollow-devserver for a test: started on a free loopback port, ready when
// the constructor returns (check ok()), stopped by its PID on destruction. The helpers talk
// to its control API (see tools/devserver/control_api.cpp).
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#include "utils/json_util.h"

namespace wh::test {

class DevserverProcess {
  public:
    struct Options {
        QString tls_cert;  // with tls_key: serve HTTPS
        QString tls_key;
        QString tls_ca;  // CA that signed tls_cert, trusted by the control calls
        QString state_file;
        QStringList extra_args;
    };

    DevserverProcess();
    explicit DevserverProcess(Options options);
    ~DevserverProcess();
    DevserverProcess(const DevserverProcess&) = delete;
    DevserverProcess& operator=(const DevserverProcess&) = delete;

    bool ok() const { return port_ > 0; }
    QString error() const { return error_; }
    int port() const { return port_; }
    qint64 pid() const;
    bool tls() const { return !options_.tls_cert.isEmpty(); }
    // "http://127.0.0.1:PORT" (https with TLS), without a trailing slash.
    QString base_url() const;
    // base_url() + "/v1": the value for OPENAI_BASE_URL.
    QString openai_base_url() const { return base_url() + QStringLiteral("/v1"); }

    // Queues one answer spec (or a JSON list of them) as the control API takes it.
    bool queue(const Json& spec) const;
    bool queue_answer(const QString& method, const QString& path, int status, const Json& body,
                      int delay_ms = 0, int times = 1) const;
    // Delays the next matching request, which the route then answers as usual.
    bool queue_delay(const QString& method, const QString& path, int delay_ms) const;
    // Requests received (outside /_control), oldest first, optionally filtered.
    Json received(const QString& method = {}, const QString& path = {}) const;
    bool configure(const Json& settings) const;
    bool reset() const;

    // Raw control calls: the answer's JSON, or null on failure.
    Json control_get(const QString& path) const;
    Json control_post(const QString& path, const Json& body) const;

    // Stops the server (SIGTERM, then SIGKILL after 5 s). Idempotent.
    void stop();

  private:
    void start();

    Options options_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString error_;
};

}  // namespace wh::test
