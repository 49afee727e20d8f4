#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the openssl command at test time in a private temporary folder.
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace wh::test {

struct TestCertificates {
    bool ok = false;
    QString error;    // why it failed, when !ok
    QString dir;      // folder holding the files
    QString ca_cert;  // PEM: the CA certificate (what a client trusts)
    QString ca_key;
    QString server_cert;  // PEM: server certificate signed by the CA (SAN 127.0.0.1, localhost)
    QString server_key;   // PEM: its private key (unencrypted)
};

// Makes a CA and a server certificate into `dir` (created when missing). `name` ends up in
// the CA's common name, so two calls give two unrelated authorities.
TestCertificates make_test_certificates(const QString& dir, const QString& name = "Test CA");

// Owns a temporary folder with one CA and server certificate; removed on destruction.
class TlsTestCa {
  public:
    explicit TlsTestCa(const QString& name = "Test CA");
    bool ok() const { return certs_.ok; }
    const TestCertificates& certs() const { return certs_; }
    QString ca_cert() const { return certs_.ca_cert; }
    QString server_cert() const { return certs_.server_cert; }
    QString server_key() const { return certs_.server_key; }
    QString error() const { return certs_.error; }

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    TestCertificates certs_;
};

}  // namespace wh::test
