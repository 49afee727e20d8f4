#pragma once
// A real SMTP server on 127.0.0.1 for the e-mail tests: tests/support/smtp_server.py (Debian's
// aiosmtpd under the system Python), with a test CA and server certificate made by openssl.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace wh::test {

struct TestCertificates {
    QString ca;    // CA certificate (PEM) that signed the server certificate
    QString cert;  // server certificate for 127.0.0.1 and localhost
    QString key;   // its private key
    bool ok = false;
};
// Makes a fresh CA and server certificate in `dir`; `error` says why when ok is false.
TestCertificates make_test_certificates(const QString& dir, QString* error = nullptr);

struct ReceivedMail {
    QByteArray raw;           // the message as received
    nlohmann::json envelope;  // mail_from, rcpt_tos, login, tls
};

class SmtpTestServer {
  public:
    // mode: "normal", "noauth", "notls" or "silent" (see smtp_server.py).
    SmtpTestServer(QString mode, QString user, QString password, TestCertificates certs);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    int port() const { return port_; }
    std::vector<ReceivedMail> received() const;
    // Number of QUIT commands the server has answered.
    int quit_count() const;
    // The commands of each connection so far, by connection number, in order ("EHLO",
    // "STARTTLS", "AUTH PLAIN", "MAIL", ..., "QUIT"), ending with "CLOSED" once it closed.
    std::map<int, QStringList> sessions() const;

  private:
    QString mode_, user_, password_;
    TestCertificates certs_;
    QTemporaryDir out_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace wh::test
