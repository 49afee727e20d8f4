/*
 * Turns plain JSON maps into Firestore's typed REST values and back, and carries document reads
 * and writes over an HTTP transport. Each read or write builds a resource path or JSON body and
 * hands it to _call, which picks the target, adds the authorization, repeats the request once
 * after a renewed sign-in and raises FirebaseError on failure. Writes pass through _write_of and
 * encode_value; answers come back through _document_of and decode_fields. The client changes none
 * of its own members after construction, so what varies between calls lies in the environment, the
 * credentials and the transport.
 */
#include "platform/firestore_client.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <map>

#include "platform/emulator_hosts.h"
#include "platform/http.h"

Q_LOGGING_CATEGORY(lcFirestore, "platform.firestore_client")

namespace wh::firebase {

namespace {

// A map whose sole key is one of these two is read as a marker by encode_value, so ordinary data
// of that shape cannot be stored as a map.
constexpr const char* SERVER_TIMESTAMP_KEY = "$server_timestamp";
constexpr const char* TIMESTAMP_KEY = "$timestamp";

// A missing key, a non-string value and an empty string all give empty text, so callers test
// isEmpty() and cannot tell the three apart.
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
    // Backticks and backslashes inside the name are escaped so they cannot end the quoting early:
    // a`b becomes `a\`b`.
    for (char c : name) {
        if (c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "`";
}

// Encodes each segment by itself so that the slashes stay separators, and drops empty segments: "a
// b//c" becomes "a%20b/c". This form is for URLs; names inside a JSON body are sent unencoded.
std::string _encode_path(const QString& path) {
    std::string out;
    for (const QString& segment : path.split('/', Qt::SkipEmptyParts)) {
        if (!out.empty()) out += '/';
        out += http::url_encode(segment.toStdString());
    }
    return out;
}

// Text without a slash comes back whole.
QString _last_segment(const QString& name) {
    return name.section('/', -1);
}

// Relies on the defaults of Document: exists stays false and fields stays {}, while id and path
// still tell the caller which document was asked for.
Document _missing(const QString& path) {
    Document document;
    document.id = _last_segment(path);
    document.path = path;
    return document;
}

Document _document_of(const Json& raw, const std::string& root) {
    Document document;
    const QString name = _text(raw, "name");
    document.id = _last_segment(name);
    const QString prefix = QString::fromStdString(root) + '/';
    // With the root removed, ".../documents/users/u1" gives path "users/u1" and id "u1". A name
    // outside this root is kept whole.
    document.path = name.startsWith(prefix) ? name.mid(prefix.size()) : name;
    document.exists = true;
    // The service leaves "fields" out for a document without fields; such a document still exists,
    // with an empty map.
    if (raw.contains("fields")) document.fields = decode_fields(raw["fields"]);
    return document;
}

// Builds one entry of a commit. Plain values go into both the fields and the mask, server time
// stamps into the transforms alone: {"name": "A", "at": server_timestamp()} gives the mask
// ["name"] and one transform on "at". A null is written as a stored null and does not remove the
// field.
Json _write_of(const std::string& root, const DocumentWrite& write) {
    if (!write.fields.is_object())
        throw FirebaseError(QStringLiteral("A document write needs a map."));
    Json encoded = Json::object();
    Json mask = Json::array();
    Json transforms = Json::array();
    for (const auto& [key, value] : write.fields.items()) {
        if (is_server_timestamp(value)) {
            transforms.push_back(
                {{"fieldPath", _field_path(key)}, {"setToServerValue", "REQUEST_TIME"}});
            // Must skip the lines below: encode_value throws on this marker, and a masked field
            // that is absent from the update would be deleted.
            continue;
        }
        encoded[key] = encode_value(value);
        // The key stays raw in the fields map but is quoted in the mask, so a key "a.b" means one
        // field of that name and not b inside a.
        mask.push_back(_field_path(key));
    }
    // The mask is sent even when it is empty, because an update without any mask replaces the
    // whole document instead of merging into it.
    Json out = {{"update", {{"name", root + "/" + write.path.toStdString()}, {"fields", encoded}}},
                {"updateMask", {{"fieldPaths", mask}}}};
    if (!transforms.empty()) out["updateTransforms"] = transforms;
    return out;
}

}  // namespace

// ---- values -------------------------------------------------------------------------------

Json timestamp_value(const QDateTime& when) {
    // Converted to UTC so the text ends in "Z": 12:00:00.250 at two hours ahead of UTC becomes
    // 10:00:00.250Z.
    return {{TIMESTAMP_KEY, when.toUTC().toString(Qt::ISODateWithMs).toStdString()}};
}

Json server_timestamp() {
    return {{SERVER_TIMESTAMP_KEY, true}};
}

// Looks at the key alone; the value stored under it does not matter.
bool is_server_timestamp(const Json& value) {
    return value.is_object() && value.size() == 1 && value.contains(SERVER_TIMESTAMP_KEY);
}

// Recursive for arrays and maps. Since decode_value returns time stamps as plain text, writing
// such a text back stores a string; wrap it with timestamp_value() to keep the type.
Json encode_value(const Json& plain) {
    if (plain.is_null()) return {{"nullValue", nullptr}};
    if (plain.is_boolean()) return {{"booleanValue", plain.get<bool>()}};
    // Tested before the signed case because the JSON library counts unsigned numbers as integers
    // too, and a value above the signed range would turn negative there. Firestore's JSON form
    // carries integers as decimal strings.
    if (plain.is_number_unsigned())
        return {{"integerValue", std::to_string(plain.get<std::uint64_t>())}};
    if (plain.is_number_integer())
        return {{"integerValue", std::to_string(plain.get<std::int64_t>())}};
    if (plain.is_number()) {
        const double value = plain.get<double>();
        // JSON has no number for NaN or the infinities, and dumping them would write null, so they
        // travel as these names.
        if (std::isnan(value)) return {{"doubleValue", "NaN"}};
        if (std::isinf(value)) return {{"doubleValue", value > 0 ? "Infinity" : "-Infinity"}};
        return {{"doubleValue", value}};
    }
    if (plain.is_string()) return {{"stringValue", plain.get<std::string>()}};
    if (plain.is_array()) {
        Json values = Json::array();
        for (const Json& item : plain) values.push_back(encode_value(item));
        // An empty list is sent as {"arrayValue": {}}, which decode_value reads back as []. [1]
        // becomes {"arrayValue": {"values": [{"integerValue": "1"}]}}.
        return {{"arrayValue", values.empty() ? Json::object() : Json{{"values", values}}}};
    }
    if (plain.is_object() && plain.size() == 1 && plain.contains(TIMESTAMP_KEY))
        return {{"timestampValue", plain[TIMESTAMP_KEY]}};
    // _write_of takes out the top-level markers before encoding, so a marker arriving here is
    // nested in a map or array, where no transform is built for it.
    if (is_server_timestamp(plain))
        throw FirebaseError(QStringLiteral("A server time stamp can only be a top-level field."));
    Json fields = Json::object();
    for (const auto& [key, value] : plain.items()) fields[key] = encode_value(value);
    return {{"mapValue", fields.empty() ? Json::object() : Json{{"fields", fields}}}};
}

// A Firestore value is an object with one key that names its kind, so the first key decides.
// Unknown kinds and malformed values give null instead of an error.
Json decode_value(const Json& value) {
    if (!value.is_object() || value.empty()) return nullptr;
    const auto first = value.begin();
    const std::string kind = first.key();
    const Json& inner = first.value();
    if (kind == "nullValue") return nullptr;
    if (kind == "booleanValue") return inner.is_boolean() ? inner : Json(json_truthy(inner));
    if (kind == "integerValue") {
        // The usual form is a string, "42" giving 42; a bare number is accepted as well. Text that
        // is no number or is out of range makes the conversion throw and ends as null.
        if (inner.is_number_integer()) return inner;
        try {
            return Json(std::stoll(inner.get<std::string>()));
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (kind == "doubleValue") {
        // Forced to double because a value such as 3 parses as an integer; left so, it would be
        // written back as integerValue and change its type.
        if (inner.is_number()) return Json(inner.get<double>());
        const std::string text = inner.is_string() ? inner.get<std::string>() : "";
        if (text == "NaN") return Json(std::numeric_limits<double>::quiet_NaN());
        if (text == "Infinity") return Json(std::numeric_limits<double>::infinity());
        if (text == "-Infinity") return Json(-std::numeric_limits<double>::infinity());
        return nullptr;
    }
    // All four come back as their inner text, so the caller can no longer tell a time stamp,
    // reference or byte string from an ordinary string.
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
    // The tests must hold together: the opening words, a path below "/documents/" and the closing
    // words. Text about a project or database that names no document path fails the second one.
    const QString message = _text((*parsed)["error"], "message").trimmed();
    return message.startsWith(QLatin1String("Document "), Qt::CaseInsensitive) &&
           message.contains(QLatin1String("/documents/")) &&
           message.endsWith(QLatin1String("not found."), Qt::CaseInsensitive);
}

// Starts from the raw description and replaces it when the body holds error.message, so a JSON
// refusal reads "HTTP 403: <message>" instead of showing the JSON itself.
QString describe_failure(const http::Response& response) {
    QString detail = response.describe(300);
    if (!response.is_status()) return detail;
    const auto parsed = response.json();
    if (parsed && parsed->is_object() && parsed->contains("error") &&
        (*parsed)["error"].is_object()) {
        const QString message = _text((*parsed)["error"], "message").trimmed();
        if (!message.isEmpty())
            detail = QStringLiteral("HTTP %1: %2").arg(response.status).arg(message);
    }
    if (response.status == 404)
        return QStringLiteral("the school database was not found (%1)").arg(detail);
    return detail;
}

// ---- the client -----------------------------------------------------------------------------

FirestoreTarget FirestoreTarget::from_environment() {
    FirestoreTarget target;
    const EmulatorHost host = emulator_host(FIRESTORE_EMULATOR_HOST_ENV);
    // The refusal travels with the target instead of being thrown here; _call tests it before it
    // uses the base address.
    target.refusal = host.error;
    target.emulator = host.set();
    target.base = target.emulator ? "http://" + host.host.toStdString() + "/v1"
                                  : "https://firestore.googleapis.com/v1";
    return target;
}

FirestoreClient::FirestoreClient(QString project_id,
                                 std::shared_ptr<FirestoreCredentials> credentials,
                                 std::optional<FirestoreTarget> target,
                                 std::shared_ptr<http::Transport> transport)
    : project_id_(std::move(project_id)),
      credentials_(std::move(credentials)),
      target_(std::move(target)),
      transport_(http::transport_or_default(std::move(transport))) {}

// Without a fixed target the environment is read on each call, so a changed emulator setting
// applies from the next call on.
FirestoreTarget FirestoreClient::_target() const {
    return target_ ? *target_ : FirestoreTarget::from_environment();
}

std::string FirestoreClient::_root() const {
    return "projects/" + project_id_.toStdString() + "/databases/(default)/documents";
}

// Returns the parsed answer, {} for an empty successful body, or JSON null for a missing document
// when allow_missing is set. Everything else throws FirebaseError.
Json FirestoreClient::_call(const std::string& method, const std::string& path_and_query,
                            const std::optional<Json>& body, const char* what, bool allow_missing) {
    // Resolved once so that the first attempt and the repeat go to the same place.
    const FirestoreTarget target = _target();
    if (!target.refusal.isEmpty()) throw FirebaseError(target.refusal);
    http::Request request;
    request.method = method;
    request.url = target.base + "/" + path_and_query;
    if (body) {
        // Invalid UTF-8 in a string is replaced; the default handler would throw from dump().
        request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        request.content_type = "application/json";
    }
    request.timeout = FIRESTORE_TIMEOUT;
    // Asks for the authorization at each sending, which is how the repeat picks up the renewed
    // token; the rest of the request stays the same.
    auto send = [&] {
        request.headers = {{"Authorization", credentials_->authorization(target)}};
        return transport_->perform(request);
    };
    http::Response response = send();
    // renew() runs at most once per call. When it returns false, or the second answer is a 401
    // again, that answer falls through to the error below.
    if (response.is_status() && response.status == 401 && credentials_->renew()) {
        qCInfo(lcFirestore).noquote() << what << "answered 401; the sign-in was renewed";
        response = send();
    }
    if (response.ok()) {
        if (response.body.empty()) return Json::object();
        auto parsed = response.json();
        if (!parsed) throw FirebaseError(QStringLiteral("%1: unreadable answer").arg(what));
        return *parsed;
    }
    if (allow_missing && is_missing_document_answer(response)) return nullptr;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the inserted text is
    // not taken for a placeholder.
    throw FirebaseError(QStringLiteral("%1 failed: %2").arg(what, describe_failure(response)),
                        response.is_status() ? response.status : 0);
}

Document FirestoreClient::get_document(const QString& path) {
    const Json answer = _call("GET", _root() + "/" + _encode_path(path), std::nullopt,
                              "Reading a document", /*allow_missing=*/true);
    if (answer.is_null()) return _missing(path);
    Document document = _document_of(answer, _root());
    document.path = path;  // as asked (the service's name is percent-decoded the same)
    return document;
}

// Collects through the callback form. A failure on a later page throws, and the documents gathered
// so far are lost to the caller.
std::vector<Document> FirestoreClient::list_documents(const QString& collection_path) {
    std::vector<Document> documents;
    list_documents(collection_path, [&](const Document& d) { documents.push_back(d); });
    return documents;
}

void FirestoreClient::list_documents(const QString& collection_path,
                                     const std::function<void(const Document&)>& each) {
    const std::string base = _root() + "/" + _encode_path(collection_path) + "?pageSize=300";
    std::string page_token;
    // The service hands out a token even after a full last page; the next page is empty. An
    // empty collection answers 200 without documents; a 404 is a missing database.
    while (true) {
        std::string path = base;
        if (!page_token.empty()) path += "&pageToken=" + http::url_encode(page_token);
        const Json answer = _call("GET", path, std::nullopt, "Listing a collection");
        if (!answer.is_object()) return;
        // The callback runs on the calling thread before the next page is requested, so a slow one
        // delays the listing and an exception from it ends the listing.
        if (answer.contains("documents") && answer["documents"].is_array())
            for (const Json& raw : answer["documents"]) each(_document_of(raw, _root()));
        const QString next = _text(answer, "nextPageToken");
        // A token equal to the one just sent would fetch the same page for ever, so it ends the
        // loop like an empty one.
        if (next.isEmpty() || next.toStdString() == page_token) return;
        page_token = next.toStdString();
    }
}

std::vector<Document> FirestoreClient::batch_get(const QStringList& paths) {
    std::vector<Document> documents;
    if (paths.isEmpty()) return documents;
    const std::string root = _root();
    Json names = Json::array();
    for (const QString& path : paths) names.push_back(root + "/" + path.toStdString());
    const Json answer =
        _call("POST", root + ":batchGet", Json{{"documents", names}}, "Reading documents");
    // The answers may come in any order: match them to the paths asked.
    std::map<QString, Document> by_name;
    // The answer is normally an array with one item per document; a lone object is wrapped so that
    // one loop serves both.
    const Json items = answer.is_array() ? answer : Json::array({answer});
    for (const Json& item : items) {
        // Items without "found" report a missing document; they are skipped here and filled in by
        // _missing below.
        if (!item.is_object() || !item.contains("found")) continue;
        Document document = _document_of(item["found"], root);
        by_name[document.path] = document;
    }
    // Walks the paths asked, matching by exact text, so the result has their length and order and
    // repeats duplicates: a, b, a with b missing gives a, a non-existing b, a.
    for (const QString& path : paths) {
        auto it = by_name.find(path);
        documents.push_back(it != by_name.end() ? it->second : _missing(path));
    }
    return documents;
}

void FirestoreClient::merge_document(const QString& path, const Json& fields) {
    commit({DocumentWrite{path, fields}});
}

void FirestoreClient::commit(const std::vector<DocumentWrite>& writes) {
    if (writes.empty()) return;
    const std::string root = _root();
    Json encoded = Json::array();
    // All writes are encoded before anything is sent, so a value that cannot be encoded throws
    // with nothing written.
    for (const DocumentWrite& write : writes) encoded.push_back(_write_of(root, write));
    _call("POST", root + ":commit", Json{{"writes", encoded}},
          writes.size() == 1 ? "Writing a document" : "Writing documents");
}

}  // namespace wh::firebase
