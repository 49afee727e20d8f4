#pragma once
// Firebase Authentication's public REST interfaces, called with the project's web API key:
// Identity Toolkit v1 (password sign-in, sign-up, password-reset e-mail; and with the user's own
// ID token: reading, renaming and deleting that account) and Secure Token v1 (renewing the ID
// token). Calls block; every exchange goes through the given transport (the pooled HTTP one by
// default) and its TLS trust rule.
//
// With FIREBASE_AUTH_EMULATOR_HOST=host:port set, the same paths go over plain http to that
// host (http://HOST/identitytoolkit.googleapis.com/v1/...,
// http://HOST/securetoken.googleapis.com/v1/token), as the Firebase SDKs do; a host that is not
// this computer is refused (platform/emulator_hosts) and the call fails with the reason.
#include <QString>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/firestore_client.h"
#include "platform/http.h"
#include "utils/json_util.h"

namespace wh::firebase {

constexpr std::chrono::seconds IDENTITY_TOOLKIT_TIMEOUT{20};
constexpr std::chrono::seconds SECURE_TOKEN_TIMEOUT{45};

// Outcome of one call. `ok` with the answer's JSON object, or not ok with the text the
// callers map: the service's `error.message` when the body has one, else the whole body
// (HTTP refusals); the transport failure's own text otherwise. `status` is the HTTP status
// (0 when no answer came).
struct AuthResult {
    bool ok = false;
    Json body = Json::object();
    QString message;
    long status = 0;
};

// Base addresses (no trailing slash), honouring FIREBASE_AUTH_EMULATOR_HOST; empty when the
// emulator host it names is refused.
std::string identity_toolkit_base();  // https://identitytoolkit.googleapis.com/v1
std::string secure_token_base();      // https://securetoken.googleapis.com/v1

// POST {identity_toolkit_base}/accounts:signInWithPassword?key=... with email (trimmed),
// password and returnSecureToken true.
AuthResult sign_in_with_password(const QString& web_api_key, const QString& email,
                                 const QString& password,
                                 http::Transport& transport = http::default_transport());
// POST .../accounts:signUp, same body.
AuthResult sign_up(const QString& web_api_key, const QString& email, const QString& password,
                   http::Transport& transport = http::default_transport());
// POST .../accounts:sendOobCode with requestType PASSWORD_RESET and email (trimmed).
AuthResult send_password_reset(const QString& web_api_key, const QString& email,
                               http::Transport& transport = http::default_transport());

struct RenewedTokens {
    QString id_token;
    QString refresh_token;
};
// POST {secure_token_base}/token?key=... form body grant_type=refresh_token&refresh_token=...
// (45 s). On success `body` holds the answer and `renewed` its id_token and refresh_token (empty
// when the answer has none: keep the old one). An answer without a non-empty id_token is a
// failed renewal (not ok, no `renewed`).
struct RenewResult : AuthResult {
    std::optional<RenewedTokens> renewed;
};
RenewResult refresh_id_token(const QString& web_api_key, const QString& refresh_token,
                             http::Transport& transport = http::default_transport());

// ---- as the signed-in user (the web API key and the user's own ID token) ------------------

// POST .../accounts:lookup with idToken: the answer's `users` holds the account (localId,
// email, displayName, disabled, customAttributes as a JSON text).
AuthResult lookup_account(const QString& web_api_key, const QString& id_token,
                          http::Transport& transport = http::default_transport());
// POST .../accounts:update with idToken and displayName (an empty name removes it).
AuthResult update_account_display_name(const QString& web_api_key, const QString& id_token,
                                       const QString& display_name,
                                       http::Transport& transport = http::default_transport());
// POST .../accounts:delete with idToken: the account deletes itself.
AuthResult delete_account(const QString& web_api_key, const QString& id_token,
                          http::Transport& transport = http::default_transport());

// The claims of an ID token (its payload, read without checking the signature: the token came
// from the service over TLS and is only used to address the same service); {} when unreadable.
Json id_token_claims(const QString& id_token);

// The signed-in user's own tokens as Firestore credentials: "Bearer <ID token>", renewed through
// Secure Token after a first 401. Safe to share between threads.
class UserTokenCredentials : public FirestoreCredentials {
  public:
    UserTokenCredentials(QString web_api_key, QString id_token, QString refresh_token,
                         std::shared_ptr<http::Transport> transport = nullptr);
    std::string authorization(const FirestoreTarget& target) override;
    bool renew() override;
    QString id_token() const;

  private:
    mutable std::mutex mutex_;
    QString web_api_key_;
    QString id_token_;
    QString refresh_token_;
    std::shared_ptr<http::Transport> transport_;
};

// The message of an Identity Toolkit refusal body: error.message when the body is a JSON
// object holding one, else the body whole (decoded as UTF-8, bad bytes replaced).
QString error_message_of_body(const std::string& body);

}  // namespace wh::firebase
