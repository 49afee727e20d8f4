/*
 * Acts on a Firebase project with a service account's key. The constructor checks the account;
 * after that, user-record calls take their endpoints from _auth_endpoints() and go through
 * _call(), while document calls are handed to a FirestoreClient that gets its authorisation back
 * from this object through AdminCredentials. Both paths send a fixed owner token to an emulator,
 * and otherwise the bearer token from access_token(), which signs a JWT, exchanges it and caches
 * the answer under a mutex. Failures of the exchange and of _call() are thrown as AdminError, and
 * _as_admin() turns the document client's FirebaseErrors into the same type.
 */
#include "platform/firebase_admin.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QLoggingCategory>

#include "platform/emulator_hosts.h"
#include "platform/http.h"

Q_LOGGING_CATEGORY(lcFirebaseAdmin, "platform.firebase_admin")

namespace wh::firebase {

namespace {

constexpr const char* DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";
constexpr const char* SCOPES =
    "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/datastore "
    "https://www.googleapis.com/auth/identitytoolkit "
    "https://www.googleapis.com/auth/userinfo.email";
// Renew the access token this long before the service says it expires.
constexpr qint64 TOKEN_MARGIN_SECONDS = 300;

// JWT parts use the URL-safe alphabet without "=" padding: a 256-byte signature becomes 342
// characters, not 344.
std::string _base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The BIO reads straight from the memory of `pem` without copying it, so `pem` must stay unchanged
// until BIO_free. Text that is not a readable PEM key gives a null pointer, which the constructor
// uses as its key check and _sign_rs256() as its failure case.
PkeyPtr _read_private_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

std::optional<QByteArray> _sign_rs256(const std::string& pem, const std::string& data) {
    PkeyPtr key = _read_private_key(pem);
    if (!key) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return std::nullopt;
    std::optional<QByteArray> signature;
    size_t length = 0;
    // EVP_DigestSignFinal runs twice: with a null buffer it reports the largest possible signature
    // length, then it writes the signature and sets `length` to the real size, to which the buffer
    // is cut. If any step fails, `signature` stays empty, and control still reaches the one
    // EVP_MD_CTX_free below.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestSignUpdate(ctx, data.data(), data.size()) == 1 &&
        EVP_DigestSignFinal(ctx, nullptr, &length) == 1) {
        QByteArray bytes(static_cast<qsizetype>(length), '\0');
        if (EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(bytes.data()), &length) ==
            1) {
            bytes.resize(static_cast<qsizetype>(length));
            signature = bytes;
        }
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

// Gives an empty string when `object` is not an object, the key is absent or its value is not a
// string, so callers need just one emptiness test and no exception handling for odd JSON.
QString _text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// ---- endpoints and the default client ----------------------------------------------------------

AdminEndpoints AdminEndpoints::from_environment() {
    AdminEndpoints endpoints;
    const EmulatorHost auth = emulator_host(AUTH_EMULATOR_HOST_ENV);
    const EmulatorHost store = emulator_host(FIRESTORE_EMULATOR_HOST_ENV);
    // A refused host still sets the emulator flag and the http base address below. The refusal
    // text must therefore be checked before the base is used, as _auth_endpoints() does for the
    // user-record calls.
    endpoints.auth_refusal = auth.error;
    endpoints.firestore_refusal = store.error;
    const QString auth_host = auth.host;
    const QString store_host = store.host;
    endpoints.auth_emulator = !auth_host.isEmpty();
    endpoints.identity_toolkit =
        endpoints.auth_emulator
            ? "http://" + auth_host.toStdString() + "/identitytoolkit.googleapis.com/v1"
            : "https://identitytoolkit.googleapis.com/v1";
    endpoints.firestore_emulator = !store_host.isEmpty();
    endpoints.firestore = endpoints.firestore_emulator
                              ? "http://" + store_host.toStdString() + "/v1"
                              : "https://firestore.googleapis.com/v1";
    return endpoints;
}

namespace {
std::mutex default_mutex;
std::shared_ptr<FirebaseAdmin> default_instance;
}  // namespace

std::shared_ptr<FirebaseAdmin> FirebaseAdmin::default_client() {
    // The caller gets its own shared_ptr, so a client in use stays alive when set_default_client()
    // replaces it from another thread.
    std::lock_guard lock(default_mutex);
    return default_instance;
}

void FirebaseAdmin::set_default_client(std::shared_ptr<FirebaseAdmin> client) {
    std::lock_guard lock(default_mutex);
    default_instance = std::move(client);
}

// ---- the client ------------------------------------------------------------------------------

namespace {

// The admin's authorisation of its Firestore calls.
class AdminCredentials : public FirestoreCredentials {
  public:
    explicit AdminCredentials(FirebaseAdmin& admin) : admin_(admin) {}
    std::string authorization(const FirestoreTarget& target) override {
        // The branch keeps a real access token from being made for an emulator. In the other case
        // the call may block on a token exchange and may throw AdminError.
        return target.emulator ? std::string("Bearer owner")
                               : "Bearer " + admin_.access_token().toStdString();
    }

  private:
    // A plain reference, so the FirebaseAdmin must outlive whatever holds these credentials. It
    // also ties them to one address, which holds because FirebaseAdmin cannot be copied.
    FirebaseAdmin& admin_;
};

}  // namespace

// The delegated constructor checks the account first and builds a Firestore client without a
// target. That client is then replaced by one bound to the given endpoints, so the Firestore calls
// and the user-record calls use the same fixed set.
FirebaseAdmin::FirebaseAdmin(const Json& account, AdminEndpoints endpoints)
    : FirebaseAdmin(account) {
    fixed_endpoints_ = std::move(endpoints);
    FirestoreTarget target;
    target.base = fixed_endpoints_->firestore;
    target.emulator = fixed_endpoints_->firestore_emulator;
    target.refusal = fixed_endpoints_->firestore_refusal;
    firestore_ = std::make_unique<FirestoreClient>(
        project_id_, std::make_shared<AdminCredentials>(*this), target);
}

AdminEndpoints FirebaseAdmin::endpoints() const {
    // Without fixed endpoints the environment is read again on each call, so a changed emulator
    // variable takes effect on the next request.
    return fixed_endpoints_ ? *fixed_endpoints_ : AdminEndpoints::from_environment();
}

AdminEndpoints FirebaseAdmin::_auth_endpoints() const {
    AdminEndpoints e = endpoints();
    if (!e.auth_refusal.isEmpty()) throw AdminError(e.auth_refusal);
    return e;
}

FirebaseAdmin::FirebaseAdmin(const Json& account) {
    if (!account.is_object())
        throw AdminError(QStringLiteral("the service account is not a JSON object"));
    const QString type = _text(account, "type");
    // A missing type is accepted; a different one is refused here, so that the message names the
    // real cause and not a field which that kind of credential lacks.
    if (!type.isEmpty() && type != QLatin1String("service_account"))
        throw AdminError(
            QStringLiteral("the credential type is \"%1\", not \"service_account\"").arg(type));
    project_id_ = _text(account, "project_id").trimmed();
    client_email_ = _text(account, "client_email").trimmed();
    private_key_id_ = _text(account, "private_key_id").trimmed();
    private_key_pem_ = _text(account, "private_key").toStdString();
    token_uri_ = _text(account, "token_uri").trimmed().toStdString();
    // The token address is also the audience claim of the JWT, so the default has to be in place
    // before the first access_token() call.
    if (token_uri_.empty()) token_uri_ = DEFAULT_TOKEN_URI;
    if (project_id_.isEmpty())
        throw AdminError(QStringLiteral("the service account has no project_id"));
    if (client_email_.isEmpty())
        throw AdminError(QStringLiteral("the service account has no client_email"));
    // The key is parsed once here just to test it and then dropped. The PEM text is kept, and each
    // signature parses it again.
    if (private_key_pem_.empty() || !_read_private_key(private_key_pem_))
        throw AdminError(QStringLiteral("the service account's private_key is not a readable key"));
    firestore_ =
        std::make_unique<FirestoreClient>(project_id_, std::make_shared<AdminCredentials>(*this));
}

FirebaseAdmin::~FirebaseAdmin() = default;

std::string make_service_account_jwt(const QString& client_email, const QString& key_id,
                                     const std::string& private_key_pem,
                                     const std::string& audience, qint64 issued_at) {
    Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    // The key id is optional in the account, so the header leaves "kid" out instead of sending an
    // empty one.
    if (!key_id.isEmpty()) header["kid"] = key_id.toStdString();
    // The assertion is valid for one hour: issued at 1000, it expires at 4600. This is separate
    // from the life of the access token it is exchanged for.
    const Json claims = {{"iss", client_email.toStdString()},
                         {"scope", SCOPES},
                         {"aud", audience},
                         {"iat", issued_at},
                         {"exp", issued_at + 3600}};
    // The signature covers exactly these encoded characters. The same string must be sent, since
    // dumping the JSON again with any difference would make the signature invalid.
    const std::string signing_input = _base64url(QByteArray::fromStdString(header.dump())) + "." +
                                      _base64url(QByteArray::fromStdString(claims.dump()));
    const auto signature = _sign_rs256(private_key_pem, signing_input);
    if (!signature) throw AdminError(QStringLiteral("cannot sign with the service account's key"));
    return signing_input + "." + _base64url(*signature);
}

QString FirebaseAdmin::access_token() {
    // The lock is held across the network exchange. Threads that arrive meanwhile wait and then
    // find the fresh token, instead of each starting an exchange of its own.
    std::lock_guard lock(token_mutex_);
    // Taken before the request, so the time the exchange takes counts against the token's life and
    // the cached expiry errs on the early side.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!token_.isEmpty() && now < token_valid_until_) return token_;
    const std::string assertion = make_service_account_jwt(
        client_email_, private_key_id_, private_key_pem_, token_uri_, now.toSecsSinceEpoch());
    const auto response = http::post_form(
        token_uri_,
        {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}},
        {}, ADMIN_TIMEOUT);
    if (!response.ok()) {
        // The token endpoint's body holds only an error code and description.
        qCWarning(lcFirebaseAdmin).noquote()
            << "Service-account token exchange failed:" << response.describe(200);
        throw AdminError(QStringLiteral("Service-account token exchange failed: ") +
                         response.describe(200));
    }
    const auto answer = response.json();
    const QString token = answer ? _text(*answer, "access_token") : QString();
    if (token.isEmpty())
        throw AdminError(QStringLiteral("The token endpoint answered without an access token."));
    // One hour is assumed when the answer gives no numeric "expires_in". Looking the key up is
    // fine here because a non-empty token already proves that the answer is an object.
    qint64 lifetime = 3600;
    if (answer->contains("expires_in") && (*answer)["expires_in"].is_number())
        lifetime = (*answer)["expires_in"].get<qint64>();
    token_ = token;
    // A lifetime of 3600 s is cached for 3300 s. One of 200 s would give -100, which is raised to
    // 0: the token is still returned to this caller, but the next call exchanges again. Token and
    // expiry are set only after every check has passed, so a failed exchange changes neither.
    token_valid_until_ = now.addSecs(std::max<qint64>(lifetime - TOKEN_MARGIN_SECONDS, 0));
    qCInfo(lcFirebaseAdmin) << "Service-account access token obtained, valid for" << lifetime
                            << "s";
    return token_;
}

std::string FirebaseAdmin::_auth_header(bool emulator) {
    return emulator ? std::string("Bearer owner") : "Bearer " + access_token().toStdString();
}

// Sends one authorised request and returns the parsed answer. `what` names the operation at the
// start of the error text. `url` and `emulator` must come from the same AdminEndpoints, or a real
// token could go to an emulator.
Json FirebaseAdmin::_call(const std::string& method, const std::string& url,
                          const std::optional<Json>& body, bool emulator, const char* what) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = {{"Authorization", _auth_header(emulator)}};
    if (body) {
        // Invalid UTF-8 in a string is replaced by the substitution character; the default handler
        // would throw a JSON exception, which is not an AdminError.
        request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        request.content_type = "application/json";
    }
    request.timeout = ADMIN_TIMEOUT;
    const http::Response response = http::perform(request);
    if (response.ok()) {
        // A success without a body counts as an empty object, since parsing empty text would fail.
        if (response.body.empty()) return Json::object();
        auto parsed = response.json();
        if (!parsed) throw AdminError(QStringLiteral("%1: unreadable answer").arg(what));
        return *parsed;
    }
    QString detail = response.describe(300);
    if (response.is_status()) {
        // The service's own message is preferred to the general description: status 400 with
        // {"error": {"message": "USER_NOT_FOUND"}} gives "HTTP 400: USER_NOT_FOUND". With any
        // other body shape the description stays.
        const auto parsed = response.json();
        if (parsed && parsed->is_object() && parsed->contains("error") &&
            (*parsed)["error"].is_object()) {
            const QString message = _text((*parsed)["error"], "message");
            if (!message.isEmpty())
                detail = QStringLiteral("HTTP %1: %2").arg(response.status).arg(message);
        }
    }
    // Status 0 tells the caller that no HTTP status was received, so it can be told apart from a
    // refusal by the service.
    throw AdminError(QStringLiteral("%1 failed: %2").arg(what, detail),
                     response.is_status() ? response.status : 0);
}

UserRecord FirebaseAdmin::get_user(const QString& uid) {
    // Read once per operation, so that the address and the emulator flag agree even if the
    // environment changes meanwhile.
    const AdminEndpoints e = _auth_endpoints();
    const std::string url =
        e.identity_toolkit + "/projects/" + project_id_.toStdString() + "/accounts:lookup";
    const Json answer = _call("POST", url, Json{{"localId", Json::array({uid.toStdString()})}},
                              e.auth_emulator, "Reading the user record");
    // An unknown user can come back as a successful answer without a "users" list, so _call() does
    // not catch it. This error therefore carries status 0, not an HTTP code.
    if (!answer.is_object() || !answer.contains("users") || !answer["users"].is_array() ||
        answer["users"].empty())
        throw AdminError(
            QStringLiteral("No user record found for the provided user ID: %1.").arg(uid));
    const Json& user = answer["users"][0];
    UserRecord record;
    record.uid = _text(user, "localId");
    record.email = _text(user, "email");
    record.display_name = _text(user, "displayName");
    record.disabled = user.value("disabled", false) == true;
    // The claims arrive as JSON text inside a string and need a second parse. Exceptions are
    // turned off for it: malformed text gives a discarded value, which is not an object, and the
    // claims stay {}.
    const QString claims = _text(user, "customAttributes");
    if (!claims.trimmed().isEmpty()) {
        const Json parsed = Json::parse(claims.toStdString(), nullptr, false);
        if (parsed.is_object()) record.custom_claims = parsed;
    }
    return record;
}

void FirebaseAdmin::update_display_name(const QString& uid, const QString& display_name) {
    const AdminEndpoints e = _auth_endpoints();
    const std::string url =
        e.identity_toolkit + "/projects/" + project_id_.toStdString() + "/accounts:update";
    Json body = {{"localId", uid.toStdString()}};
    // An empty name means removal, which the service takes as a named attribute to delete and not
    // as an empty "displayName".
    if (display_name.isEmpty())
        body["deleteAttribute"] = Json::array({"DISPLAY_NAME"});
    else
        body["displayName"] = display_name.toStdString();
    _call("POST", url, body, e.auth_emulator, "Updating the user");
}

void FirebaseAdmin::delete_user(const QString& uid) {
    const AdminEndpoints e = _auth_endpoints();
    const std::string url =
        e.identity_toolkit + "/projects/" + project_id_.toStdString() + "/accounts:delete";
    _call("POST", url, Json{{"localId", uid.toStdString()}}, e.auth_emulator, "Deleting the user");
}

namespace {

// Runs a Firestore call, raising its failures as AdminError.
template <typename Call>
auto _as_admin(Call&& call) -> decltype(call()) {
    // AdminError derives from FirebaseError, so its handler has to come first to be reached; it
    // passes on unchanged errors such as those access_token() throws while a request is being
    // authorised. Other FirebaseErrors keep their message and status, and exceptions of other
    // types pass through.
    try {
        return call();
    } catch (const AdminError&) {
        throw;
    } catch (const FirebaseError& error) {
        throw AdminError(error.message(), error.status());
    }
}

}  // namespace

Document FirebaseAdmin::get_document(const QString& path) {
    return _as_admin([&] { return firestore_->get_document(path); });
}

std::vector<Document> FirebaseAdmin::list_documents(const QString& collection_path) {
    return _as_admin([&] { return firestore_->list_documents(collection_path); });
}

void FirebaseAdmin::list_documents(const QString& collection_path,
                                   const std::function<void(const Document&)>& each) {
    // The lambda returns nothing, which _as_admin() allows because its return type is taken from
    // the call itself.
    _as_admin([&] { firestore_->list_documents(collection_path, each); });
}

std::vector<Document> FirebaseAdmin::batch_get(const QStringList& paths) {
    return _as_admin([&] { return firestore_->batch_get(paths); });
}

void FirebaseAdmin::merge_document(const QString& path, const Json& fields) {
    _as_admin([&] { firestore_->merge_document(path, fields); });
}

}  // namespace wh::firebase
