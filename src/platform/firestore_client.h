#pragma once
// Our Cloud Firestore REST v1 client: documents of the (default) database of one project, read
// and written as plain JSON maps, with whatever authorisation its credentials give: the
// signed-in account's own ID token (so the database's security rules decide what it may
// read and write), or the admin client's service-account token.
//
// Documents cross this interface as plain JSON maps: strings, integers, doubles, booleans,
// null, arrays and maps as themselves; timestamps read back as their RFC 3339 text; for
// writing, timestamp_value() and server_timestamp() make the two special values.
//
// Address: https://firestore.googleapis.com/v1, or with FIRESTORE_EMULATOR_HOST=host:port the
// emulator over plain http (a host that is not this computer is refused; see
// platform/emulator_hosts). Calls block and may run on any thread; every exchange goes through
// the client's transport (time-outs, TLS trust rule). A refusal or failure raises FirebaseError
// with a one-line text that never holds a token. A first 401 asks the credentials to renew once.
//
// Only a 404 in which the service names the missing document counts as a missing document; a
// 404 for a missing database or project (or from something that is not the service) is a
// failure.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/json_util.h"

#include "platform/http.h"

namespace wh::firebase {

constexpr std::chrono::seconds FIRESTORE_TIMEOUT{30};

// Every failure of a Firebase call: a teacher-readable one-line text, and the HTTP status when
// the service answered (0 otherwise).
class FirebaseError : public std::runtime_error {
  public:
    explicit FirebaseError(const QString& message, long status = 0)
        : std::runtime_error(message.toStdString()), message_(message), status_(status) {}
    const QString& message() const { return message_; }
    long status() const { return status_; }
    // The service refused the credentials' access (HTTP 403, PERMISSION_DENIED).
    bool permission_denied() const { return status_ == 403; }

  private:
    QString message_;
    long status_;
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

// Firestore value form <-> plain JSON (see the header comment).
Json encode_value(const Json& plain);
Json decode_value(const Json& firestore_value);
Json decode_fields(const Json& firestore_fields);

// A 404 that says the asked document does not exist (not a missing database or project).
bool is_missing_document_answer(const http::Response& response);
// A refusal or transport failure in one line: "HTTP 403: <service message>"; a 404 that is not
// a missing document reads "the school database was not found (HTTP 404: ...)".
QString describe_failure(const http::Response& response);

// Where the calls go.
struct FirestoreTarget {
    std::string base;       // ".../v1"
    bool emulator = false;  // plain http to an emulator
    QString refusal;        // why the emulator host is refused; calls fail with it
    // The production address, or the emulator of FIRESTORE_EMULATOR_HOST.
    static FirestoreTarget from_environment();
};

// How the requests are authorised.
class FirestoreCredentials {
  public:
    virtual ~FirestoreCredentials() = default;
    // The Authorization header value for a call to `target`.
    virtual std::string authorization(const FirestoreTarget& target) = 0;
    // After a first 401: renews what authorization() gives; false when it cannot.
    virtual bool renew() { return false; }
};

// One write of a commit: the given top-level fields of the document at `path` (created when
// missing); its other fields stay. server_timestamp() values become the service's time.
struct DocumentWrite {
    QString path;
    Json fields;
};

class FirestoreClient {
  public:
    // Without a fixed target every call follows the environment at that time.
    // `transport` null: the pooled default one.
    FirestoreClient(QString project_id, std::shared_ptr<FirestoreCredentials> credentials,
                    std::optional<FirestoreTarget> target = std::nullopt,
                    std::shared_ptr<http::Transport> transport = nullptr);

    const QString& project_id() const { return project_id_; }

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
    // One write (see DocumentWrite).
    void merge_document(const QString& path, const Json& fields);
    // Several writes in one request: all are made or none.
    void commit(const std::vector<DocumentWrite>& writes);

  private:
    FirestoreTarget _target() const;
    std::string _root() const;  // "projects/P/databases/(default)/documents"
    Json _call(const std::string& method, const std::string& path_and_query,
               const std::optional<Json>& body, const char* what, bool allow_missing = false);

    QString project_id_;
    std::shared_ptr<FirestoreCredentials> credentials_;
    std::optional<FirestoreTarget> target_;
    std::shared_ptr<http::Transport> transport_;
};

}  // namespace wh::firebase
