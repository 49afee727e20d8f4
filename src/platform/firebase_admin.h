#pragma once
// The Firebase admin client: the service account's own access to Firebase Authentication
// (user records) and Cloud Firestore (documents, through platform/firestore_client), over
// their REST interfaces. Used only in the service-account mode of the accounts (see
// accounts/firebase_access): it reads and writes every document of the project.
//
// Real mode: a JWT signed with the account's private key (RS256) is exchanged at the account's
// `token_uri` for an access token, cached until shortly before it expires, and sent as
// "Authorization: Bearer <token>" to https://identitytoolkit.googleapis.com/v1/projects/{id}/...
// and https://firestore.googleapis.com/v1/projects/{id}/databases/(default)/documents.
// With FIREBASE_AUTH_EMULATOR_HOST / FIRESTORE_EMULATOR_HOST set (host:port), that service is
// reached over plain http at the emulator with "Authorization: Bearer owner" and no JWT (a
// host that is not this computer is refused; see platform/emulator_hosts).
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
#include <vector>

#include "platform/firestore_client.h"
#include "utils/json_util.h"

namespace wh::firebase {

class AdminError : public FirebaseError {
  public:
    explicit AdminError(const QString& message, long status = 0) : FirebaseError(message, status) {}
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
    // The documents as the admin (see platform/firestore_client); its failures are
    // FirebaseErrors.
    FirestoreClient& firestore() { return *firestore_; }
    // The same operations raising AdminError.
    Document get_document(const QString& path);
    std::vector<Document> list_documents(const QString& collection_path);
    void list_documents(const QString& collection_path,
                        const std::function<void(const Document&)>& each);
    std::vector<Document> batch_get(const QStringList& paths);
    void merge_document(const QString& path, const Json& fields);

    // The current access token (real mode; tests check the exchange).
    QString access_token();

  private:
    // The endpoints of that service; AdminError when its emulator host is refused.
    AdminEndpoints _auth_endpoints() const;
    std::string _auth_header(bool emulator);
    Json _call(const std::string& method, const std::string& url, const std::optional<Json>& body,
               bool emulator, const char* what);

    QString project_id_;
    QString client_email_;
    QString private_key_id_;
    std::string private_key_pem_;
    std::string token_uri_;
    std::optional<AdminEndpoints> fixed_endpoints_;
    std::unique_ptr<FirestoreClient> firestore_;

    std::mutex token_mutex_;
    QString token_;
    QDateTime token_valid_until_;
};

// The signed JWT assertion of the service-account flow (exposed for tests).
std::string make_service_account_jwt(const QString& client_email, const QString& key_id,
                                     const std::string& private_key_pem,
                                     const std::string& audience, qint64 issued_at);

}  // namespace wh::firebase
