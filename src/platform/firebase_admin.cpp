#include "platform/firebase_admin.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <limits>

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
constexpr const char* SERVER_TIMESTAMP_KEY = "$server_timestamp";
constexpr const char* TIMESTAMP_KEY = "$timestamp";

std::string _base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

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

QString _text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// A field path segment: plain when it is a simple name, else quoted in backticks.
std::string _field_path(const std::string& name) {
    static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    const QString text = QString::fromStdString(name);
    if (simple.match(text).hasMatch()) return name;
    std::string quoted = "`";
    for (char c : name) {
        if (c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "`";
}

std::string _encode_path(const QString& path) {
    std::string out;
    for (const QString& segment : path.split('/', Qt::SkipEmptyParts)) {
        if (!out.empty()) out += '/';
        out += http::url_encode(segment.toStdString());
    }
    return out;
}

QString _last_segment(const QString& name) {
    return name.section('/', -1);
}

}  // namespace

// ---- answers ------------------------------------------------------------------------------

bool is_missing_document_answer(const http::Response& response) {
    if (!response.is_status() || response.status != 404) return false;
    // Only the document is missing when the service names it: "Document \"projects/P/
    // databases/D/documents/PATH\" not found." (the emulator writes the name in parentheses).
    // The same status for a missing database or project, or a body that is not the service's
    // (a wrong address), is a failure of the service, not an empty document.
    const auto parsed = response.json();
    if (!parsed || !parsed->is_object() || !parsed->contains("error") ||
        !(*parsed)["error"].is_object())
        return false;
    const QString message = _text((*parsed)["error"], "message").trimmed();
    return message.startsWith(QLatin1String("Document "), Qt::CaseInsensitive) &&
           message.contains(QLatin1String("/documents/")) &&
           message.endsWith(QLatin1String("not found."), Qt::CaseInsensitive);
}

QString describe_failure(const http::Response& response, bool database) {
    QString detail = response.describe(300);
    if (!response.is_status()) return detail;
    const auto parsed = response.json();
    if (parsed && parsed->is_object() && parsed->contains("error") &&
        (*parsed)["error"].is_object()) {
        const QString message = _text((*parsed)["error"], "message").trimmed();
        if (!message.isEmpty())
            detail = QStringLiteral("HTTP %1: %2").arg(response.status).arg(message);
    }
    if (database && response.status == 404)
        return QStringLiteral("the school database was not found (%1)").arg(detail);
    return detail;
}

// ---- values -------------------------------------------------------------------------------

Json timestamp_value(const QDateTime& when) {
    return {{TIMESTAMP_KEY, when.toUTC().toString(Qt::ISODateWithMs).toStdString()}};
}

Json server_timestamp() {
    return {{SERVER_TIMESTAMP_KEY, true}};
}

bool is_server_timestamp(const Json& value) {
    return value.is_object() && value.size() == 1 && value.contains(SERVER_TIMESTAMP_KEY);
}

Json encode_value(const Json& plain) {
    if (plain.is_null()) return {{"nullValue", nullptr}};
    if (plain.is_boolean()) return {{"booleanValue", plain.get<bool>()}};
    if (plain.is_number_unsigned())
        return {{"integerValue", std::to_string(plain.get<std::uint64_t>())}};
    if (plain.is_number_integer())
        return {{"integerValue", std::to_string(plain.get<std::int64_t>())}};
    if (plain.is_number()) {
        const double value = plain.get<double>();
        if (std::isnan(value)) return {{"doubleValue", "NaN"}};
        if (std::isinf(value)) return {{"doubleValue", value > 0 ? "Infinity" : "-Infinity"}};
        return {{"doubleValue", value}};
    }
    if (plain.is_string()) return {{"stringValue", plain.get<std::string>()}};
    if (plain.is_array()) {
        Json values = Json::array();
        for (const Json& item : plain) values.push_back(encode_value(item));
        return {{"arrayValue", values.empty() ? Json::object() : Json{{"values", values}}}};
    }
    if (plain.is_object() && plain.size() == 1 && plain.contains(TIMESTAMP_KEY))
        return {{"timestampValue", plain[TIMESTAMP_KEY]}};
    if (is_server_timestamp(plain))
        throw AdminError(QStringLiteral("A server time stamp can only be a top-level field."));
    Json fields = Json::object();
    for (const auto& [key, value] : plain.items()) fields[key] = encode_value(value);
    return {{"mapValue", fields.empty() ? Json::object() : Json{{"fields", fields}}}};
}

Json decode_value(const Json& value) {
    if (!value.is_object() || value.empty()) return nullptr;
    const auto first = value.begin();
    const std::string kind = first.key();
    const Json& inner = first.value();
    if (kind == "nullValue") return nullptr;
    if (kind == "booleanValue") return inner.is_boolean() ? inner : Json(json_truthy(inner));
    if (kind == "integerValue") {
        if (inner.is_number_integer()) return inner;
        try {
            return Json(std::stoll(inner.get<std::string>()));
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (kind == "doubleValue") {
        if (inner.is_number()) return Json(inner.get<double>());
        const std::string text = inner.is_string() ? inner.get<std::string>() : "";
        if (text == "NaN") return Json(std::numeric_limits<double>::quiet_NaN());
        if (text == "Infinity") return Json(std::numeric_limits<double>::infinity());
        if (text == "-Infinity") return Json(-std::numeric_limits<double>::infinity());
        return nullptr;
    }
    if (kind == "stringValue" || kind == "timestampValue" || kind == "referenceValue" ||
        kind == "bytesValue")
        return inner;
    if (kind == "geoPointValue") return inner;
    if (kind == "arrayValue") {
        Json out = Json::array();
        if (inner.is_object() && inner.contains("values") && inner["values"].is_array())
            for (const Json& item : inner["values"]) out.push_back(decode_value(item));
        return out;
    }
    if (kind == "mapValue") {
        if (inner.is_object() && inner.contains("fields")) return decode_fields(inner["fields"]);
        return Json::object();
    }
    return nullptr;
}

Json decode_fields(const Json& fields) {
    Json out = Json::object();
    if (!fields.is_object()) return out;
    for (const auto& [key, item] : fields.items()) out[key] = decode_value(item);
    return out;
}

// ---- endpoints and the default client ----------------------------------------------------------

AdminEndpoints AdminEndpoints::from_environment() {
    AdminEndpoints endpoints;
    const EmulatorHost auth = emulator_host(AUTH_EMULATOR_HOST_ENV);
    const EmulatorHost store = emulator_host(FIRESTORE_EMULATOR_HOST_ENV);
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
    std::lock_guard lock(default_mutex);
    return default_instance;
}

void FirebaseAdmin::set_default_client(std::shared_ptr<FirebaseAdmin> client) {
    std::lock_guard lock(default_mutex);
    default_instance = std::move(client);
}

// ---- the client ------------------------------------------------------------------------------

FirebaseAdmin::FirebaseAdmin(const Json& account, AdminEndpoints endpoints)
    : FirebaseAdmin(account) {
    fixed_endpoints_ = std::move(endpoints);
}

AdminEndpoints FirebaseAdmin::endpoints() const {
    return fixed_endpoints_ ? *fixed_endpoints_ : AdminEndpoints::from_environment();
}

AdminEndpoints FirebaseAdmin::_auth_endpoints() const {
    AdminEndpoints e = endpoints();
    if (!e.auth_refusal.isEmpty()) throw AdminError(e.auth_refusal);
    return e;
}

AdminEndpoints FirebaseAdmin::_firestore_endpoints() const {
    AdminEndpoints e = endpoints();
    if (!e.firestore_refusal.isEmpty()) throw AdminError(e.firestore_refusal);
    return e;
}

FirebaseAdmin::FirebaseAdmin(const Json& account) {
    if (!account.is_object())
        throw AdminError(QStringLiteral("the service account is not a JSON object"));
    const QString type = _text(account, "type");
    if (!type.isEmpty() && type != QLatin1String("service_account"))
        throw AdminError(
            QStringLiteral("the credential type is \"%1\", not \"service_account\"").arg(type));
    project_id_ = _text(account, "project_id").trimmed();
    client_email_ = _text(account, "client_email").trimmed();
    private_key_id_ = _text(account, "private_key_id").trimmed();
    private_key_pem_ = _text(account, "private_key").toStdString();
    token_uri_ = _text(account, "token_uri").trimmed().toStdString();
    if (token_uri_.empty()) token_uri_ = DEFAULT_TOKEN_URI;
    if (project_id_.isEmpty())
        throw AdminError(QStringLiteral("the service account has no project_id"));
    if (client_email_.isEmpty())
        throw AdminError(QStringLiteral("the service account has no client_email"));
    if (private_key_pem_.empty() || !_read_private_key(private_key_pem_))
        throw AdminError(QStringLiteral("the service account's private_key is not a readable key"));
}

FirebaseAdmin::~FirebaseAdmin() = default;

std::string make_service_account_jwt(const QString& client_email, const QString& key_id,
                                     const std::string& private_key_pem,
                                     const std::string& audience, qint64 issued_at) {
    Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    if (!key_id.isEmpty()) header["kid"] = key_id.toStdString();
    const Json claims = {{"iss", client_email.toStdString()},
                         {"scope", SCOPES},
                         {"aud", audience},
                         {"iat", issued_at},
                         {"exp", issued_at + 3600}};
    const std::string signing_input = _base64url(QByteArray::fromStdString(header.dump())) + "." +
                                      _base64url(QByteArray::fromStdString(claims.dump()));
    const auto signature = _sign_rs256(private_key_pem, signing_input);
    if (!signature) throw AdminError(QStringLiteral("cannot sign with the service account's key"));
    return signing_input + "." + _base64url(*signature);
}

QString FirebaseAdmin::access_token() {
    std::lock_guard lock(token_mutex_);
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
    qint64 lifetime = 3600;
    if (answer->contains("expires_in") && (*answer)["expires_in"].is_number())
        lifetime = (*answer)["expires_in"].get<qint64>();
    token_ = token;
    token_valid_until_ = now.addSecs(std::max<qint64>(lifetime - TOKEN_MARGIN_SECONDS, 0));
    qCInfo(lcFirebaseAdmin) << "Service-account access token obtained, valid for" << lifetime
                            << "s";
    return token_;
}

std::string FirebaseAdmin::_auth_header(bool emulator) {
    return emulator ? std::string("Bearer owner") : "Bearer " + access_token().toStdString();
}

Json FirebaseAdmin::_call(const std::string& method, const std::string& url,
                          const std::optional<Json>& body, bool emulator, const char* what,
                          bool allow_not_found) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = {{"Authorization", _auth_header(emulator)}};
    if (body) {
        request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        request.content_type = "application/json";
    }
    request.timeout = ADMIN_TIMEOUT;
    const http::Response response = http::perform(request);
    if (response.ok()) {
        if (response.body.empty()) return Json::object();
        auto parsed = response.json();
        if (!parsed) throw AdminError(QStringLiteral("%1: unreadable answer").arg(what));
        return *parsed;
    }
    if (allow_not_found && is_missing_document_answer(response)) return nullptr;
    const bool database = url.find("/databases/") != std::string::npos;
    throw AdminError(
        QStringLiteral("%1 failed: %2").arg(what, describe_failure(response, database)));
}

UserRecord FirebaseAdmin::get_user(const QString& uid) {
    const AdminEndpoints e = _auth_endpoints();
    const std::string url =
        e.identity_toolkit + "/projects/" + project_id_.toStdString() + "/accounts:lookup";
    const Json answer = _call("POST", url, Json{{"localId", Json::array({uid.toStdString()})}},
                              e.auth_emulator, "Reading the user record");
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

std::string FirebaseAdmin::_documents_root() const {
    return "projects/" + project_id_.toStdString() + "/databases/(default)/documents";
}

namespace {
Document _document_of(const Json& raw, const std::string& root) {
    Document document;
    const QString name = _text(raw, "name");
    document.id = _last_segment(name);
    const QString prefix = QString::fromStdString(root) + '/';
    document.path = name.startsWith(prefix) ? name.mid(prefix.size()) : name;
    document.exists = true;
    if (raw.contains("fields")) document.fields = decode_fields(raw["fields"]);
    return document;
}
}  // namespace

Document FirebaseAdmin::get_document(const QString& path) {
    const AdminEndpoints e = _firestore_endpoints();
    const std::string url = e.firestore + "/" + _documents_root() + "/" + _encode_path(path);
    const Json answer = _call("GET", url, std::nullopt, e.firestore_emulator, "Reading a document",
                              /*allow_not_found=*/true);
    if (answer.is_null()) {
        Document missing;
        missing.id = _last_segment(path);
        missing.path = path;
        return missing;
    }
    Document document = _document_of(answer, _documents_root());
    document.path = path;  // as asked (the service's name is percent-decoded the same)
    return document;
}

std::vector<Document> FirebaseAdmin::list_documents(const QString& collection_path) {
    std::vector<Document> documents;
    list_documents(collection_path, [&](const Document& d) { documents.push_back(d); });
    return documents;
}

void FirebaseAdmin::list_documents(const QString& collection_path,
                                   const std::function<void(const Document&)>& each) {
    const AdminEndpoints e = _firestore_endpoints();
    const std::string base = e.firestore + "/" + _documents_root() + "/" +
                             _encode_path(collection_path) + "?pageSize=300";
    std::string page_token;
    // The service hands out a token even after a full last page; the next page is empty.
    while (true) {
        std::string url = base;
        if (!page_token.empty()) url += "&pageToken=" + http::url_encode(page_token);
        // An empty collection answers 200 without documents; a 404 means the database
        // itself is missing, which is a failure, not an empty list.
        const Json answer =
            _call("GET", url, std::nullopt, e.firestore_emulator, "Listing a collection");
        if (!answer.is_object()) return;
        if (answer.contains("documents") && answer["documents"].is_array())
            for (const Json& raw : answer["documents"]) each(_document_of(raw, _documents_root()));
        const QString next = _text(answer, "nextPageToken");
        if (next.isEmpty() || next.toStdString() == page_token) return;
        page_token = next.toStdString();
    }
}

std::vector<Document> FirebaseAdmin::batch_get(const QStringList& paths) {
    std::vector<Document> documents;
    if (paths.isEmpty()) return documents;
    const std::string root = _documents_root();
    Json names = Json::array();
    for (const QString& path : paths) names.push_back(root + "/" + path.toStdString());
    const AdminEndpoints e = _firestore_endpoints();
    const std::string url = e.firestore + "/" + root + ":batchGet";
    const Json answer =
        _call("POST", url, Json{{"documents", names}}, e.firestore_emulator, "Reading documents");
    // The answers may come in any order: match them to the paths asked.
    std::map<QString, Document> by_name;
    const Json items = answer.is_array() ? answer : Json::array({answer});
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        if (item.contains("found")) {
            Document document = _document_of(item["found"], root);
            by_name[document.path] = document;
        }
    }
    for (const QString& path : paths) {
        auto it = by_name.find(path);
        if (it != by_name.end()) {
            documents.push_back(it->second);
        } else {
            Document missing;
            missing.id = _last_segment(path);
            missing.path = path;
            documents.push_back(missing);
        }
    }
    return documents;
}

void FirebaseAdmin::merge_document(const QString& path, const Json& fields) {
    if (!fields.is_object()) throw AdminError(QStringLiteral("A document write needs a map."));
    const std::string root = _documents_root();
    Json encoded = Json::object();
    Json mask = Json::array();
    Json transforms = Json::array();
    for (const auto& [key, value] : fields.items()) {
        if (is_server_timestamp(value)) {
            transforms.push_back(
                {{"fieldPath", _field_path(key)}, {"setToServerValue", "REQUEST_TIME"}});
            continue;
        }
        encoded[key] = encode_value(value);
        mask.push_back(_field_path(key));
    }
    Json write = {{"update", {{"name", root + "/" + path.toStdString()}, {"fields", encoded}}},
                  {"updateMask", {{"fieldPaths", mask}}}};
    if (!transforms.empty()) write["updateTransforms"] = transforms;
    const AdminEndpoints e = _firestore_endpoints();
    const std::string url = e.firestore + "/" + root + ":commit";
    _call("POST", url, Json{{"writes", Json::array({write})}}, e.firestore_emulator,
          "Writing a document");
}

}  // namespace wh::firebase
