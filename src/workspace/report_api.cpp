/*
 * Talks to the report service over HTTP and moves classroom media between it, cloud storage and
 * the local disk. Service requests go through ReportApi::call, which adds the teacher's ID token,
 * renews it after a 401 and turns every outcome into a JSON object or an exception. Media bytes
 * take another path: the service supplies a URL, the URL is checked against the accepted storage
 * hosts, and the transfer runs without the ID token. The tokens in the session are shared state,
 * read and replaced under the lock. ReportApiError stands for a refusal or unusable setup,
 * ReportTransferError for an exchange that did not complete properly.
 */
#include "workspace/report_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrl>

#include "platform/emulator_hosts.h"
#include "platform/firebase_auth.h"
#include "platform/http.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"
#include "workspace/canonical_json.h"

Q_LOGGING_CATEGORY(lcReportApi, "workspace.report_api")

namespace wh::workspace {

namespace {

const char* const FIREBASE_STORAGE_HOST = "firebasestorage.googleapis.com";
const char* const CLOUD_STORAGE_HOST = "storage.googleapis.com";
// Lower case with the leading dot, the form _lower_suffix returns, because the lookup in
// _media_suffix is case-sensitive.
const QStringList KNOWN_MEDIA_SUFFIXES = {".jpeg", ".jpg",  ".webm", ".mov", ".heif",
                                          ".mp4",  ".heic", ".png",  ".webp"};

// Request paths begin with a slash, so the base must not end with one: "host/api//" becomes
// "host/api". Text made only of spaces and slashes becomes empty, which callers treat as not
// configured.
QString _trim_trailing_slashes(QString url) {
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

// Form encoding of one value: unreserved characters stay, spaces become "+".
std::string _form_encode(const QString& text) {
    std::string out;
    // Works on UTF-8 bytes, so one character may give several escapes: "é" is two bytes and
    // becomes "%C3%A9". A literal "+" or "&" in a value is escaped too, so it cannot be read as a
    // space or start a new parameter.
    for (const char c : text.toStdString()) {
        if (c == ' ') {
            out += '+';
        } else {
            out += http::url_encode(std::string(1, c));
        }
    }
    return out;
}

// The storage emulator's origin accepted over http, when FIREBASE_STORAGE_EMULATOR_HOST names
// one that may be used (this computer, unless a remote emulator is allowed).
bool _is_emulator_origin(const QUrl& url) {
    const firebase::EmulatorHost host = firebase::emulator_host(STORAGE_EMULATOR_ENV);
    if (!host.usable()) return false;
    const QString& emulator = host.host;
    const QUrl origin(QStringLiteral("http://") + emulator, QUrl::StrictMode);
    if (!origin.isValid() || origin.host().isEmpty()) return false;
    return url.scheme() == QLatin1String("http") && url.host() == origin.host() &&
           url.port(80) == origin.port(80) && url.userInfo().isEmpty();
}

QUrl _parse(const QString& text) {
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

// The last suffix of a file name with its dot, lower-cased ("" without one).
QString _lower_suffix(const QString& file_name) {
    const QString name = QFileInfo(file_name).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place marks a hidden file and a dot in last place has nothing after it, so
    // ".png" and "photo." both count as having no suffix, while "a.b.PNG" gives ".png".
    if (dot <= 0 || dot == name.size() - 1) return QString();
    return name.mid(dot).toLower();
}

// The file name decides when its suffix is a known one; otherwise the declared type does.
// "clip.bin" with type "image/png" gives ".png", and a name and type that both say nothing fall
// back to ".jpg". The result is part of the local file name, so changing these rules makes
// materialize look for already downloaded files under other names.
QString _media_suffix(const QString& file_name, const QString& mime_type) {
    const QString suffix = _lower_suffix(file_name);
    if (KNOWN_MEDIA_SUFFIXES.contains(suffix)) return suffix;
    if (!mime_type.trimmed().isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForName(mime_type.trimmed());
        if (mime.isValid() && !mime.preferredSuffix().isEmpty())
            return QLatin1Char('.') + mime.preferredSuffix();
    }
    return QStringLiteral(".jpg");
}

// A storage transfer: connecting is bounded like a service call, the rest only by the time
// without progress, so a long upload or download that keeps moving is never cut off.
// Redirects are not followed: they would leave the checked host.
http::Request _media_request(const std::string& method, const QString& url,
                             std::chrono::milliseconds connect_timeout,
                             std::chrono::seconds stall_timeout) {
    http::Request request;
    request.method = method;
    request.url = url.toStdString();
    request.connect_timeout = connect_timeout;
    // Zero switches off the limit on the whole transfer; the stall limit set below is what ends a
    // dead one.
    request.timeout = std::chrono::milliseconds(0);
    request.stall_timeout = stall_timeout;
    request.follow_redirects = false;
    return request;
}

// Never returns, so code after a call to it may rely on a good response. The timeout flag travels
// with the error so that a handler can tell a timeout from other failures.
[[noreturn]] void _raise_transfer(const http::Response& response, const QString& what) {
    throw ReportTransferError(what + QStringLiteral(": ") + response.describe(),
                              response.is_timeout());
}

}  // namespace

// The text is kept twice: as UTF-8 for what(), which materialize decodes again for its log, and as
// a QString for direct use.
ReportApiError::ReportApiError(const QString& message, long status, const QString& code)
    : std::runtime_error(message.toStdString()), message_(message), status_(status), code_(code) {}

// The environment variable wins over the deployment file. A value that is empty after trimming
// counts as absent, so a variable holding only spaces still lets the file decide. An unreadable
// file or one that is not a JSON object gives nullopt.
std::optional<QString> configured_report_api_base_url() {
    const QString from_env = _trim_trailing_slashes(qEnvironmentVariable(REPORT_API_URL_ENV));
    if (!from_env.isEmpty()) return from_env;
    const JsonReadResult read =
        read_json_file(get_config_path(QString::fromLatin1(DEPLOYMENT_CONFIG_RELATIVE)));
    if (read.value && read.value->is_object()) {
        const QString configured =
            _trim_trailing_slashes(json_text(*read.value, REPORT_API_URL_ENTRY));
        if (!configured.isEmpty()) return configured;
    }
    return std::nullopt;
}

std::string scope_query(const Scope& scope) {
    return "schoolId=" + _form_encode(scope.school_id) +
           "&classId=" + _form_encode(scope.class_id) + "&date=" + _form_encode(scope.report_date);
}

// Download addresses may use either storage host or a subdomain of the second. The dot put in
// front of the suffix matters: "bucket.storage.googleapis.com" passes, while
// "mystorage.googleapis.com" does not. User info in the address is refused, and http is accepted
// only for the emulator origin.
bool is_allowed_media_url(const QString& text) {
    const QUrl url = _parse(text);
    if (!url.isValid()) return false;
    if (_is_emulator_origin(url)) return true;
    const QString host = url.host();
    return url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() &&
           (host == QLatin1String(FIREBASE_STORAGE_HOST) ||
            host == QLatin1String(CLOUD_STORAGE_HOST) ||
            host.endsWith(QLatin1Char('.') + QLatin1String(CLOUD_STORAGE_HOST)));
}

// Narrower than the download check: uploads go to the one cloud storage host exactly, without
// subdomains or the Firebase host. The emulator exception is the same.
bool is_allowed_upload_url(const QString& text) {
    const QUrl url = _parse(text);
    if (!url.isValid()) return false;
    if (_is_emulator_origin(url)) return true;
    return url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() &&
           url.host() == QLatin1String(CLOUD_STORAGE_HOST);
}

// A missing or refused address does not throw here. The object is still built, and each later call
// fails with the matching error before anything is sent.
ReportApi::ReportApi(std::shared_ptr<TeacherSession> session, const QString& root,
                     std::optional<QString> base_url, std::shared_ptr<http::Transport> transport)
    : session_(std::move(session)),
      root_(root),
      transport_(http::transport_or_default(std::move(transport))) {
    // A given base_url replaces the configured one even when it is empty, so passing an empty text
    // means "not configured" and does not fall back to the environment or the file.
    base_url_ = base_url ? _trim_trailing_slashes(*base_url)
                         : configured_report_api_base_url().value_or(QString());
    if (base_url_.isEmpty()) {
        qCWarning(lcReportApi) << "no report service address configured";
    } else if (!http::is_https_or_loopback_url(base_url_)) {
        // Every call carries the teacher's ID token: plain http only to this computer.
        address_refused_ = true;
        qCWarning(lcReportApi).noquote()
            << "report service address refused, nothing is sent: it must use https (plain "
               "http only to this computer), configured:"
            << http::loggable_origin(base_url_);
    }
}

// The path must start with a slash and already be encoded, since it is appended to the base as it
// is. Without a payload the request has no body. At most two exchanges take place: the first, and
// one repeat after a 401 when a refresh token exists. A second 401 is reported as a ReportApiError
// like other refusals.
Json ReportApi::call(const std::string& path, const std::optional<Json>& payload,
                     const std::string& method) {
    if (base_url_.isEmpty())
        throw ReportApiError(REPORT_API_NOT_CONFIGURED_MESSAGE, 0, "not_configured");
    if (address_refused_) throw ReportApiError(REPORT_API_INSECURE_MESSAGE, 0, "insecure_address");
    if (!session_) throw ReportApiError(RECONNECT_MESSAGE, 401);

    std::string token;  // the ID token the last exchange carried
    const auto send = [&] {
        {
            // The lock covers only the copying of the token, so calls on other threads are not
            // held up while this request is on the network.
            const std::lock_guard guard(lock);
            token = session_->id_token.toStdString();
        }
        http::Request request;
        request.method = method;
        request.url = base_url_.toStdString() + path;
        // An https service is never followed to plain http, redirects included.
        request.https_only = http::is_https_url(base_url_);
        request.headers = {{"Authorization", "Bearer " + token},
                           {"Content-Type", "application/json"},
                           {"Cache-Control", "no-cache"}};
        // Non-ASCII characters travel as \u escapes.
        if (payload) request.body = payload->dump(-1, ' ', true, Json::error_handler_t::replace);
        request.connect_timeout = timeout;
        request.timeout = timeout;
        return transport_->perform(request);
    };

    http::Response response = send();
    if (response.is_status() && response.status == 401) {
        // Held through the renewal, so that of several calls refused at once only the first
        // renews; the others wait here and then find a token different from the one they sent. If
        // the renewal throws, the guard releases the lock.
        std::unique_lock guard(lock);
        const bool renewable = !session_->refresh_token.isEmpty();
        if (renewable) {
            // A call answered meanwhile may have renewed them already: then the new token is
            // tried as it is.
            if (session_->id_token.toStdString() == token) {
                qCInfo(lcReportApi).noquote() << method.c_str() << path.c_str()
                                              << "answered 401; renewing the sign-in tokens";
                renew_tokens();
            }
            // Must come before the repeat, because send takes the same lock to read the new token.
            guard.unlock();
            response = send();
        }
    }
    // Reached with the first response or the repeated one. The service's own "error" text becomes
    // the message when there is one, and its "code" is passed on; a body that is not a JSON object
    // is treated as an empty one, leaving the generic message with the status.
    if (response.is_status()) {
        const std::optional<Json> body = response.json();
        const Json error = body && body->is_object() ? *body : Json::object();
        QString message = json_text(error, "error");
        if (message.isEmpty())
            message = QStringLiteral("Report request failed (%1).").arg(response.status);
        qCWarning(lcReportApi).noquote()
            << method.c_str() << path.c_str() << "refused with" << response.status;
        throw ReportApiError(message, response.status, json_text(error, "code"));
    }
    if (!response.ok()) {
        qCWarning(lcReportApi).noquote()
            << method.c_str() << path.c_str() << "failed:" << response.describe();
        _raise_transfer(response, QStringLiteral("Report service unreachable"));
    }
    // Every answer of the service is a JSON object; anything else (nothing, null, a list, a
    // text) carries no answer and counts as a failed transfer, which callers retry.
    if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        qCWarning(lcReportApi).noquote() << method.c_str() << path.c_str() << "answered nothing";
        throw ReportTransferError(QStringLiteral("The report service sent an empty answer."));
    }
    std::optional<Json> parsed = response.json();
    if (!parsed || !parsed->is_object()) {
        qCWarning(lcReportApi).noquote()
            << method.c_str() << path.c_str() << "answered with something else than an object";
        throw ReportTransferError(
            QStringLiteral("The report service sent an answer that is not a JSON object."));
    }
    return std::move(*parsed);
}

// The caller must hold the lock, since the session's tokens are read and replaced here without
// taking it. A missing web API key asks for a new sign-in with status 401, while a failed renewal
// is a transfer error. In both cases the session keeps its old tokens.
void ReportApi::renew_tokens() {
    const std::optional<QString> key = load_firebase_web_api_key();
    if (!key || key->trimmed().isEmpty()) throw ReportApiError(RECONNECT_MESSAGE, 401);
    const firebase::RenewResult result =
        firebase::refresh_id_token(key->trimmed(), session_->refresh_token, *transport_);
    if (!result.ok || !result.renewed) {
        qCWarning(lcReportApi).noquote() << "token renewal failed:" << result.message;
        throw ReportTransferError(QStringLiteral("Sign-in renewal failed: ") + result.message);
    }
    session_->id_token = result.renewed->id_token;
    // An answer without a new refresh token leaves the one that still works.
    if (!result.renewed->refresh_token.isEmpty())
        session_->refresh_token = result.renewed->refresh_token;
}

Json ReportApi::bootstrap() {
    return call("/bootstrap");
}

Json ReportApi::load(const Scope& scope) {
    return call("/report?" + query(scope));
}

Json ReportApi::private_draft(const Scope& scope) {
    return call("/report/draft?" + query(scope));
}

// The revision the record was based on goes along as expectedRevision, null when the record has
// none. The record must be a JSON object, because value() throws on other types.
Json ReportApi::save(const Json& record) {
    return call(
        "/report",
        Json{{"draft", record}, {"expectedRevision", record.value("revision", Json(nullptr))}},
        "PUT");
}

Json ReportApi::publish(const Json& record) {
    // A copy, so the "unpublished" marker filled in below reaches the service but not the caller's
    // record.
    Json draft = record;
    if (!json_truthy(draft, "publishedUpdatedAt")) draft["publishedUpdatedAt"] = "unpublished";
    return call(
        "/report/sync",
        Json{{"draft", draft}, {"expectedRevision", record.value("revision", Json(nullptr))}},
        "POST");
}

QString ReportApi::create_child(const Scope& scope, const QString& name, const QString& gender) {
    const Json answer = call("/children",
                             Json{{"schoolId", scope.school_id.toStdString()},
                                  {"classId", scope.class_id.toStdString()},
                                  {"name", name.toStdString()},
                                  {"gender", gender.toStdString()}},
                             "POST");
    // The new child can only be referred to by this id, so an answer without one is an error even
    // though the request succeeded.
    const QString id = json_text(answer, "id");
    if (id.isEmpty())
        throw ReportApiError(QStringLiteral("The report service returned no child id."));
    return id;
}

Json ReportApi::media_info(const QString& media_id) {
    // Encoding keeps the id within one path segment, even if it contains a slash.
    return call("/media/" + http::url_encode(media_id.toStdString()));
}

// Gives each listed media id a local file path, or a media reference when the file could not be
// fetched. Failures are caught per id, so one bad item does not stop the others and the caller
// still gets an entry for it. A missing or non-array list gives an empty map.
std::map<QString, QString> ReportApi::materialize(const Json& record) {
    std::map<QString, QString> paths;
    const Json ids = record.is_object() ? record.value("classroomMomentsMediaIds", Json::array())
                                        : Json::array();
    if (!ids.is_array()) return paths;
    const QString folder = QDir(root_).filePath(QStringLiteral("report-recovery/published-media"));
    for (const Json& item : ids) {
        const QString id = json_as_text(item);
        try {
            // Asked even when the file is already on disk, because the local name needs the suffix
            // derived from this answer.
            const Json info = media_info(id);
            const QString suffix =
                _media_suffix(json_text(info, "fileName"), json_text(info, "type"));
            // The hash turns an id of any length or characters into a fixed-length file name, the
            // same on each run, so an earlier download is found again and a repeated id is fetched
            // once.
            const QString local = QDir(folder).filePath(
                QString::fromStdString(sha256_hex(id.toStdString())) + suffix);
            if (!QFileInfo::exists(local)) {
                const QString url = json_text(info, "url");
                if (!is_allowed_media_url(url)) throw ReportTransferError("Unexpected media host");
                const http::Response response = transport_->download(
                    _media_request("GET", url, timeout, media_stall_timeout), local);
                if (!response.ok())
                    _raise_transfer(response, QStringLiteral("Media download failed"));
            }
            paths[id] = local;
        } catch (const std::exception& error) {
            qCWarning(lcReportApi).noquote()
                << "media" << id << "stays on the service:" << QString::fromUtf8(error.what());
            paths[id] = media_reference(id);
        }
    }
    return paths;
}

// Uploading takes three steps in a fixed order: announce the file to the service, PUT the bytes to
// the address it returns, then report completion. An exception at one step skips the later ones,
// so completion is reported only after storage accepted the bytes. Size limits are checked first,
// so an empty or oversized file causes no request.
QString ReportApi::upload_media(const QString& path, const Scope& scope) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw ReportTransferError(QStringLiteral("Cannot read %1: file not found").arg(path));
    if (info.size() < 1 || info.size() > MAX_MEDIA_BYTES)
        throw InvalidValueError(MEDIA_SIZE_MESSAGE);
    // Judged by the file name alone, without opening the file. The same type is announced to the
    // service and sent with the bytes, so the two agree.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QString content_type =
        mime.isDefault() ? QStringLiteral("application/octet-stream") : mime.name();

    const Json started = call("/media/uploads",
                              Json{{"schoolId", scope.school_id.toStdString()},
                                   {"classId", scope.class_id.toStdString()},
                                   {"reportDate", scope.report_date.toStdString()},
                                   {"fileName", info.fileName().toStdString()},
                                   {"contentType", content_type.toStdString()},
                                   {"fileSize", info.size()}},
                              "POST");
    const QString upload_url = json_text(started, "uploadUrl");
    // Checked before the file is opened, so its content goes only to an accepted host.
    if (!is_allowed_upload_url(upload_url)) throw ReportTransferError("Unexpected upload host");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportTransferError(
            QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    http::Request put = _media_request("PUT", upload_url, timeout, media_stall_timeout);
    put.headers = {{"Content-Type", content_type.toStdString()}};
    // The whole file is held in memory for the request; MAX_MEDIA_BYTES, checked above, is what
    // bounds this.
    put.body = file.readAll().toStdString();
    const http::Response response = transport_->perform(put);
    // A status refusal from storage becomes a ReportApiError with that status, while a broken
    // connection or timeout becomes a transfer error below, the same split as in call.
    if (response.is_status())
        throw ReportApiError(QStringLiteral("Media upload failed (%1).").arg(response.status),
                             response.status);
    if (!response.ok()) _raise_transfer(response, QStringLiteral("Media upload failed"));

    const QString upload_id = json_text(started, "uploadId");
    call("/media/uploads/" + http::url_encode(upload_id.toStdString()) + "/complete",
         Json::object(), "POST");
    const QString media_id = json_text(started, "mediaId");
    if (media_id.isEmpty())
        throw ReportApiError(QStringLiteral("The report service returned no media id."));
    return media_id;
}

}  // namespace wh::workspace
