#pragma once
// The Firebase admin client: the service account's own access to Firebase Authentication
// (user records) and Cloud Firestore (documents), over their REST interfaces.
//
// Real mode: a JWT signed with the account's private key (RS256) is exchanged at the account's
// `token_uri` for an access token, cached until shortly before it expires, and sent as
// "Authorization: Bearer <token>" to https://identitytoolkit.googleapis.com/v1/projects/{id}/...
// and https://firestore.googleapis.com/v1/projects/{id}/databases/(default)/documents.
// With FIREBASE_AUTH_EMULATOR_HOST / FIRESTORE_EMULATOR_HOST set (host:port), that service is
// reached over plain http at the emulator with "Authorization: Bearer owner" and no JWT.
//
// Documents cross this interface as plain JSON maps: strings, integers, doubles, booleans,
// null, arrays and maps as themselves; timestamps read back as their RFC 3339 text; for
// writing, timestamp_value() and server_timestamp() make the two special values.
//
// Calls block; every exchange goes through the HTTP wrapper (time-outs, TLS trust rule). A
// client may be used from several threads. Failures raise AdminError with a one-line text
// that never holds a token or key.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "utils/json_util.h"

namespace wh::http {
struct Response;
}

namespace wh::firebase {

class AdminError : public std::runtime_error {
  public:
    explicit AdminError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

  private:
    QString message_;
};

constexpr std::chrono::seconds ADMIN_TIMEOUT{30};

// Where the admin calls go. Defaults follow the environment (emulator hosts or production);
// tests may point real-mode calls elsewhere.
struct AdminEndpoints {
    std::string identity_toolkit;  // ".../v1" base of the Authentication admin operations
    std::string firestore;         // ".../v1" base of Firestore REST
    bool auth_emulator = false;    // send "Bearer owner" to the Authentication base
    bool firestore_emulator = false;
    // Why the emulator host of that service is refused (platform/emulator_hosts); calls to it
    // then fail with this text.
    QString auth_refusal;
    QString firestore_refusal;
    static AdminEndpoints from_environment();
};

struct UserRecord {
    QString uid;
    QString email;
    QString display_name;
    bool disabled = false;
    Json custom_claims = Json::object();  // the claims map ({} when none)
};

struct Document {
    QString id;    // last path segment
    QString path;  // relative path, e.g. "schools/s1/classes/c1"
    bool exists = false;
    Json fields = Json::object();  // plain JSON map ({} when missing)
};

// A value that writes the given instant as a Firestore timestamp.
Json timestamp_value(const QDateTime& when);
// A value that makes the service store its own time at the write.
Json server_timestamp();
bool is_server_timestamp(const Json& value);

// A 404 that says the asked document does not exist (not a missing database or project).
bool is_missing_document_answer(const http::Response& response);
// A refusal or transport failure in one line: "HTTP 403: <service message>"; from Firestore
// (`database`), a 404 that is not a missing document reads "the school database was not found
// (HTTP 404: ...)".
QString describe_failure(const http::Response& response, bool database);

// Firestore value form <-> plain JSON (see the header comment).
Json encode_value(const Json& plain);
Json decode_value(const Json& firestore_value);
Json decode_fields(const Json& firestore_fields);

class FirebaseAdmin {
  public:
    // Checks the service account (project_id, client_email, a readable private key; token_uri
    // defaults to Google's). Throws AdminError with the reason when it is unusable. Without
    // explicit endpoints every call follows the environment's emulator hosts at that time.
    explicit FirebaseAdmin(const Json& service_account);
    FirebaseAdmin(const Json& service_account, AdminEndpoints endpoints);
    ~FirebaseAdmin();
    FirebaseAdmin(const FirebaseAdmin&) = delete;
    FirebaseAdmin& operator=(const FirebaseAdmin&) = delete;

    // The process's default client; null until set.
    static std::shared_ptr<FirebaseAdmin> default_client();
    static void set_default_client(std::shared_ptr<FirebaseAdmin> client);

    QString project_id() const { return project_id_; }
    AdminEndpoints endpoints() const;

    // ---- Authentication ---------------------------------------------------------------
    // Raises AdminError when there is no such user.
    UserRecord get_user(const QString& uid);
    void update_display_name(const QString& uid, const QString& display_name);
    void delete_user(const QString& uid);

    // ---- Firestore ---------------------------------------------------------------------
    // `path` is relative to the database's documents: "user_profiles/u1".
    Document get_document(const QString& path);
    // Every document of a collection, all pages, in the service's order.
    std::vector<Document> list_documents(const QString& collection_path);
    // Same, handing each document over as its page arrives (those before a failure stay
    // delivered).
    void list_documents(const QString& collection_path,
                        const std::function<void(const Document&)>& each);
    // One read for several documents; answers in the order asked, missing ones not existing.
    std::vector<Document> batch_get(const QStringList& paths);
    // Writes the given top-level fields (server_timestamp() values become the service's
    // time); the document's other fields stay. Creates the document when missing.
    void merge_document(const QString& path, const Json& fields);

    // The current access token (real mode; tests check the exchange).
    QString access_token();

  private:
    // The endpoints of that service; AdminError when its emulator host is refused.
    AdminEndpoints _auth_endpoints() const;
    AdminEndpoints _firestore_endpoints() const;
    std::string _auth_header(bool emulator);
    Json _call(const std::string& method, const std::string& url, const std::optional<Json>& body,
               bool emulator, const char* what, bool allow_not_found = false);
    std::string _documents_root() const;  // "projects/P/databases/(default)/documents"

    QString project_id_;
    QString client_email_;
    QString private_key_id_;
    std::string private_key_pem_;
    std::string token_uri_;
    std::optional<AdminEndpoints> fixed_endpoints_;

    std::mutex token_mutex_;
    QString token_;
    QDateTime token_valid_until_;
};

// The signed JWT assertion of the service-account flow (exposed for tests).
std::string make_service_account_jwt(const QString& client_email, const QString& key_id,
                                     const std::string& private_key_pem,
                                     const std::string& audience, qint64 issued_at);

}  // namespace wh::firebase
