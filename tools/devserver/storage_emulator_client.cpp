/*
 * Makes two admin HTTP calls to the Storage emulator and builds download addresses,
 * percent-encoding bucket and object names on the way. No state is kept between calls: each
 * request gets its own client. Failures come back as values, an error text from
 * open_upload_session and nullopt from stored_object. File bytes don't pass through here; the
 * caller gets only the session address.
 */
#include "storage_emulator_client.h"

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdlib>

#include "devserver.h"

namespace wh::devserver {

namespace {

const httplib::Headers OWNER{{"Authorization", "Bearer owner"}};

// Encodes "/" too, so an object stays one path segment: "a/b c.jpg" becomes "a%2Fb%20c.jpg". "&"
// and "=" can't split a query either.
std::string _encode(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

httplib::Client _client(const std::string& host) {
    httplib::Client client("http://" + host);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    return client;
}

}  // namespace

std::string storage_emulator_host() {
    const char* value = std::getenv("FIREBASE_STORAGE_EMULATOR_HOST");
    // Unset and blank values both give an empty string.
    return value ? QString::fromUtf8(value).trimmed().toStdString() : std::string();
}

UploadSession open_upload_session(const std::string& host, const std::string& bucket,
                                  const std::string& object, const std::string& content_type,
                                  const std::string& download_token) {
    httplib::Headers headers = OWNER;
    headers.emplace("X-Upload-Content-Type", content_type);
    const Json metadata = {{"contentType", content_type},
                           {"metadata", {{"firebaseStorageDownloadTokens", download_token}}}};
    auto client = _client(host);
    const auto answer = client.Post("/upload/storage/v1/b/" + _encode(bucket) +
                                        "/o?uploadType=resumable&name=" + _encode(object),
                                    headers, dump(metadata), "application/json");
    // Without a response there is no status or header to read, so this test must come first.
    if (!answer) return {{}, "the storage emulator at " + host + " does not answer"};
    const std::string location = answer->get_header_value("Location");
    // A 200 without Location also fails; otherwise url and error would both be empty.
    if (answer->status != 200 || location.empty())
        return {{},
                "the storage emulator refused the upload (" + std::to_string(answer->status) + ")"};
    return {location, {}};
}

std::optional<Json> stored_object(const std::string& host, const std::string& bucket,
                                  const std::string& object) {
    auto client = _client(host);
    const auto answer =
        client.Get("/storage/v1/b/" + _encode(bucket) + "/o/" + _encode(object), OWNER);
    // Callers can't tell a missing object from an unreachable emulator.
    if (!answer || answer->status != 200) return std::nullopt;
    auto parsed = parse_json(answer->body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string download_url(const std::string& origin, const std::string& bucket,
                         const std::string& object, const std::string& token) {
    return origin + "/v0/b/" + _encode(bucket) + "/o/" + _encode(object) +
           "?alt=media&token=" + _encode(token);
}

}  // namespace wh::devserver
