/*
 * Makes the Firebase Authentication REST calls for a user's own sign-in and turns their answers
 * into result structs. Each call picks its base address anew, stops before the transport when the
 * emulator host is refused, and otherwise passes the response through _result_of, so refusals,
 * error statuses and transport failures all reach the caller as a message. UserTokenCredentials
 * builds on this: it holds one ID token and refresh token under a mutex, hands out the Bearer
 * header, and replaces the tokens through refresh_id_token.
 */
#include "platform/firebase_auth.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

#include "platform/emulator_hosts.h"
#include "platform/http.h"

Q_LOGGING_CATEGORY(lcFirebaseAuth, "platform.firebase_auth")

namespace wh::firebase {

namespace {

// http://HOST/<service host>/v1 when the emulator is named, else the service's https origin;
// no address but the reason when the named emulator host is refused.
struct Base {
    // Empty exactly when refusal is filled in.
    std::string url;
    QString refusal;
};
Base _base(const char* service_host) {
    const EmulatorHost emulator = emulator_host(AUTH_EMULATOR_HOST_ENV);
    // Checked before set(), because a refused host counts as set too and would otherwise be used.
    if (!emulator.error.isEmpty()) return {{}, emulator.error};
    if (emulator.set())
        return {"http://" + emulator.host.toStdString() + "/" + service_host + "/v1", {}};
    return {std::string("https://") + service_host + "/v1", {}};
}

// A call that was never made: the emulator host is refused.
AuthResult _refused(const QString& reason) {
    AuthResult result;
    result.message = reason;
    return result;
}

// Sets ok only for a successful response whose body is a JSON object, since callers look up fields
// in it by name. The status is copied in every case, so an unreadable answer still shows what the
// server returned.
AuthResult _result_of(const http::Response& response) {
    AuthResult result;
    result.status = response.status;
    if (response.ok()) {
        auto parsed = response.json();
        if (parsed && parsed->is_object()) {
            result.ok = true;
            result.body = std::move(*parsed);
        } else {
            result.message = QStringLiteral("Unexpected answer from Firebase Authentication.");
        }
        return result;
    }
    if (response.is_status()) {
        result.message = error_message_of_body(response.body);
        // An error answer with a blank body still gets a text, such as "HTTP 503".
        if (result.message.trimmed().isEmpty())
            result.message = QStringLiteral("HTTP %1").arg(response.status);
        return result;
    }
    // Transport failures, time-outs: their own text, unmapped.
    result.message = response.describe();
    return result;
}

AuthResult _identity_toolkit(http::Transport& transport, const char* operation,
                             const QString& web_api_key, const Json& body) {
    const Base base = _base("identitytoolkit.googleapis.com");
    if (!base.refusal.isEmpty()) return _refused(base.refusal);
    const std::string url =
        base.url + "/accounts:" + operation + "?key=" + http::url_encode(web_api_key.toStdString());
    auto response =
        transport.perform(http::json_request("POST", url, body, {}, IDENTITY_TOOLKIT_TIMEOUT));
    AuthResult result = _result_of(response);
    // The URL carries the API key and the body may carry a password, so the log line is built from
    // the operation and the message instead.
    if (!result.ok)
        qCInfo(lcFirebaseAuth).noquote()
            << QStringLiteral("accounts:%1 refused: %2")
                   .arg(QLatin1String(operation),
                        response.is_status() ? result.message : QStringLiteral("no answer"));
    return result;
}

}  // namespace

// An empty string means that the emulator host is refused; the reason is not passed on here.
std::string identity_toolkit_base() {
    return _base("identitytoolkit.googleapis.com").url;
}
std::string secure_token_base() {
    return _base("securetoken.googleapis.com").url;
}

// Takes error.message from a Firebase error body: {"error":{"message":"EMAIL_EXISTS"}} gives
// "EMAIL_EXISTS". Anything else, including text that is not JSON (the parser throws) or an "error"
// that is a plain string, comes back as the whole body.
QString error_message_of_body(const std::string& body) {
    try {
        const Json parsed = Json::parse(body);
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
            const Json& error = parsed["error"];
            if (error.contains("message") && error["message"].is_string())
                return QString::fromStdString(error["message"].get<std::string>());
        }
    } catch (const std::exception&) {
    }
    return QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
}

AuthResult sign_in_with_password(const QString& web_api_key, const QString& email,
                                 const QString& password, http::Transport& transport) {
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    // Sent exactly as typed, unlike the email: spaces may belong to a password.
    body["password"] = password.toStdString();
    body["returnSecureToken"] = true;
    return _identity_toolkit(transport, "signInWithPassword", web_api_key, body);
}

AuthResult sign_up(const QString& web_api_key, const QString& email, const QString& password,
                   http::Transport& transport) {
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    // Asks for an ID token and a refresh token in the answer, so a new account is signed in at
    // once.
    body["returnSecureToken"] = true;
    return _identity_toolkit(transport, "signUp", web_api_key, body);
}

AuthResult send_password_reset(const QString& web_api_key, const QString& email,
                               http::Transport& transport) {
    Json body = Json::object();
    // The same operation sends several kinds of mail; this field selects the password reset.
    body["requestType"] = "PASSWORD_RESET";
    body["email"] = email.trimmed().toStdString();
    return _identity_toolkit(transport, "sendOobCode", web_api_key, body);
}

RenewResult refresh_id_token(const QString& web_api_key, const QString& refresh_token,
                             http::Transport& transport) {
    const Base base = _base("securetoken.googleapis.com");
    if (!base.refusal.isEmpty()) {
        RenewResult refused;
        static_cast<AuthResult&>(refused) = _refused(base.refusal);
        return refused;
    }
    const std::string url = base.url + "/token?key=" + http::url_encode(web_api_key.toStdString());
    // The token endpoint takes a form body, not JSON like the account operations.
    auto response = transport.perform(http::form_request(
        url, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token.toStdString()}}, {},
        SECURE_TOKEN_TIMEOUT));
    RenewResult result;
    static_cast<AuthResult&>(result) = _result_of(response);
    // Read again below, but only while ok is still true, which means that the check here found a
    // non-empty string.
    const auto id_token = result.body.find("id_token");
    if (result.ok && (id_token == result.body.end() || !id_token->is_string() ||
                      id_token->get<std::string>().empty())) {
        // Nothing was renewed: the caller keeps the tokens it has.
        result.ok = false;
        result.message = QStringLiteral("The token renewal answer holds no ID token.");
    }
    if (result.ok) {
        // The refresh token is optional in the answer: without one it stays empty, and renew()
        // then keeps the old one.
        const auto refresh = result.body.find("refresh_token");
        result.renewed = RenewedTokens{QString::fromStdString(id_token->get<std::string>()),
                                       refresh != result.body.end() && refresh->is_string()
                                           ? QString::fromStdString(refresh->get<std::string>())
                                           : QString()};
    } else {
        qCInfo(lcFirebaseAuth) << "Token renewal failed with status" << response.status;
    }
    return result;
}

AuthResult lookup_account(const QString& web_api_key, const QString& id_token,
                          http::Transport& transport) {
    return _identity_toolkit(transport, "lookup", web_api_key,
                             Json{{"idToken", id_token.toStdString()}});
}

AuthResult update_account_display_name(const QString& web_api_key, const QString& id_token,
                                       const QString& display_name, http::Transport& transport) {
    // No new tokens are requested, so the caller goes on with those it has. An empty name is sent
    // as a request to delete the attribute rather than as an empty displayName.
    Json body = {{"idToken", id_token.toStdString()}, {"returnSecureToken", false}};
    if (display_name.isEmpty())
        body["deleteAttribute"] = Json::array({"DISPLAY_NAME"});
    else
        body["displayName"] = display_name.toStdString();
    return _identity_toolkit(transport, "update", web_api_key, body);
}

AuthResult delete_account(const QString& web_api_key, const QString& id_token,
                          http::Transport& transport) {
    return _identity_toolkit(transport, "delete", web_api_key,
                             Json{{"idToken", id_token.toStdString()}});
}

// Decodes the middle part of "header.payload.signature". The signature is not checked, so the
// claims show what the token says and do not prove that it is genuine. Text without a dot gives an
// empty object.
Json id_token_claims(const QString& id_token) {
    const QStringList parts = id_token.split('.');
    if (parts.size() < 2) return Json::object();
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // and so ends as {}.
    const Json claims = Json::parse(payload.toStdString(), nullptr, false);
    return claims.is_object() ? claims : Json::object();
}

UserTokenCredentials::UserTokenCredentials(QString web_api_key, QString id_token,
                                           QString refresh_token,
                                           std::shared_ptr<http::Transport> transport)
    : web_api_key_(std::move(web_api_key)),
      id_token_(std::move(id_token)),
      refresh_token_(std::move(refresh_token)),
      transport_(http::transport_or_default(std::move(transport))) {}

// The target is ignored: the same user token goes with every request. The header is built under
// the lock, so it cannot mix with a renewal in progress.
std::string UserTokenCredentials::authorization(const FirestoreTarget&) {
    std::lock_guard lock(mutex_);
    return "Bearer " + id_token_.toStdString();
}

QString UserTokenCredentials::id_token() const {
    std::lock_guard lock(mutex_);
    return id_token_;
}

bool UserTokenCredentials::renew() {
    // Held during the whole network exchange. Threads asking for the token meanwhile wait and then
    // get the new one, and two renewals run one after the other, the second with the refresh token
    // the first left behind.
    std::lock_guard lock(mutex_);
    if (refresh_token_.isEmpty() || web_api_key_.isEmpty()) return false;
    const RenewResult result = refresh_id_token(web_api_key_, refresh_token_, *transport_);
    // On failure both stored tokens stay as they were.
    if (!result.ok || !result.renewed || result.renewed->id_token.isEmpty()) {
        qCWarning(lcFirebaseAuth).noquote() << "Renewing the sign-in failed:" << result.message;
        return false;
    }
    id_token_ = result.renewed->id_token;
    if (!result.renewed->refresh_token.isEmpty()) refresh_token_ = result.renewed->refresh_token;
    return true;
}

}  // namespace wh::firebase
