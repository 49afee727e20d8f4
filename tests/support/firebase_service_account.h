#pragma once
// A service account made at test time: a fresh RSA key pair (generated with the openssl
// command), the account document pointing its token_uri wherever the test wants, and a
// loopback token endpoint that checks the RS256 assertion with the public key before it
// hands out an access token.
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>

#include "support/loopback_http_server.h"
#include "utils/json_util.h"

namespace wh::test {

class TestServiceAccount {
  public:
    // Makes the key pair in a private folder (check ok()).
    explicit TestServiceAccount(const QString& project_id = QStringLiteral("demo-wh"),
                                const QString& token_uri = {});

    bool ok() const { return !private_pem_.isEmpty(); }
    QString error() const { return error_; }
    const QString& private_pem() const { return private_pem_; }
    const QString& public_pem() const { return public_pem_; }
    // The service-account document.
    Json account(const QString& token_uri = {}) const;
    // Writes it as a plain JSON file and points WRENHOLLOW_FIREBASE_KEY_PATH at it.
    QString install(const QString& token_uri = {}) const;
    QString client_email() const { return QStringLiteral("admin@demo-wh.iam.test"); }

  private:
    QTemporaryDir dir_;
    QString project_id_;
    QString token_uri_;
    QString private_pem_;
    QString public_pem_;
    QString error_;
};

// The token endpoint of the service-account flow on 127.0.0.1. A request whose assertion
// carries a valid RS256 signature for `public_pem`, the expected issuer and audience and an
// unexpired time gets {"access_token": "test-access-<n>", "expires_in": 3600}; anything else
// gets 400 invalid_grant.
class TokenEndpoint {
  public:
    explicit TokenEndpoint(QString public_pem, QString issuer);
    bool start() { return server_.start(); }
    std::string url() const { return server_.url("/token"); }
    int issued() const { return issued_; }
    int refused() const { return refused_; }
    QString last_token() const;
    QString last_refusal() const;
    // Makes the next answers claim this lifetime (seconds).
    void set_expires_in(int seconds) { expires_in_ = seconds; }
    httplib::Server& server() { return server_.server(); }
    std::string base_url() const { return server_.url(""); }

  private:
    QString public_pem_;
    QString issuer_;
    LoopbackHttpServer server_;
    std::atomic_int issued_{0};
    std::atomic_int refused_{0};
    std::atomic_int expires_in_{3600};
    mutable std::mutex mutex_;
    QString last_token_;
    QString last_refusal_;
};

// True when `jwt` is a well-formed RS256 JWT signed by the key in `public_pem`; `claims`
// receives its payload.
bool verify_rs256_jwt(const std::string& jwt, const QString& public_pem, Json* claims,
                      QString* why = nullptr);

}  // namespace wh::test
