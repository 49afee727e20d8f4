#pragma once
// The one HTTPS client of the program: every request to an outside service goes through
// perform() (or one of the shorthands below), which applies the time-outs, the TLS trust
// rule and the environment's proxy settings, and reports an answer, an HTTP error status,
// a transport failure, a time-out or a cancellation as distinct outcomes.
//
// Calls block; make them on worker threads. Any number of threads may call at once. The
// default transport keeps connections: one pool of idle connections per host (scheme, host
// and port), taken by the next request to that host from any thread, with the DNS answers
// and TLS sessions shared among them; a request never waits for a busy connection but opens
// another one.
//
// The clients of outside services take a `Transport` (the pooled one by default), so the
// logic above them can be tested in-process against a scripted one.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/json_util.h"

// libcurl's handle type (curl/curl.h declares it the same way).
typedef void CURL;

namespace wh::http {

// Header name/value pairs in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: a plain field, or a file whose content is
// given as bytes or read from a path at send time.
struct MultipartPart {
    std::string name;
    std::string data;          // field value, or the file's bytes when file_path is empty
    std::string file_path;     // when set, the content is read from this file
    std::string filename;      // file name announced for a file part (empty: a plain field)
    std::string content_type;  // content type of the part (empty: libcurl's default)

    static MultipartPart field(std::string name, std::string value);
    // filename defaults to the last component of path.
    static MultipartPart file(std::string name, std::string path, std::string content_type = {},
                              std::string filename = {});
    static MultipartPart bytes(std::string name, std::string data, std::string filename,
                               std::string content_type = {});
};

// Receives a chunk of the answer body; return false to cancel the transfer.
using DataSink = std::function<bool(const char* data, std::size_t size)>;
// Bytes received so far and the announced total (-1 when the server sends no length);
// return false to cancel the transfer.
using ProgressCallback = std::function<bool(std::int64_t received, std::int64_t total)>;

struct Request {
    std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
    std::string url;
    Headers headers;

    // Body: at most one of raw `body`, `form` or `multipart` is used, in that order.
    std::optional<std::string> body;
    std::string content_type;  // Content-Type of `body` (set by the shorthands)
    std::vector<std::pair<std::string, std::string>> form;  // sent urlencoded
    std::vector<MultipartPart> multipart;

    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds timeout{60000};  // whole exchange; zero = no limit
    // Time without progress: the transfer fails as a time-out once less than one byte per
    // second has moved (either way) for this long. Zero = off. With it a transfer of any
    // length may go on as long as it keeps moving (set `timeout` to zero for that).
    std::chrono::seconds stall_timeout{0};
    bool follow_redirects = true;
    // Only https, for the address and every redirect: a plain http address or a redirect to
    // one fails as a transport failure before anything is sent there.
    bool https_only = false;

    // Streaming: when `sink` is set the answer body of a successful (2xx) answer goes to it
    // and is not kept in Response::body; an error answer's body is still kept.
    DataSink sink;
    ProgressCallback progress;
    // Checked during the transfer; when it becomes true the transfer stops as cancelled.
    const std::atomic_bool* cancel = nullptr;
};

enum class ErrorKind {
    none,       // an answer with a 2xx status
    status,     // the server answered with another status (kept in status and body)
    transport,  // no (complete) answer: DNS, connection, TLS, protocol, local file errors
    timeout,    // the connect, total or stall time-out ran out
    cancelled,  // stopped by the cancel flag, the sink or the progress callback
};

struct Response {
    ErrorKind error = ErrorKind::transport;
    long status = 0;     // HTTP status of the final answer; 0 when none came
    std::string body;    // answer body (not for a streamed 2xx answer)
    Headers headers;     // headers of the final answer, names in lower case
    std::string reason;  // why a transport failure, time-out or cancellation happened
    int curl_code = 0;   // libcurl's result code (0 when the exchange completed)
    std::string effective_url;

    bool ok() const { return error == ErrorKind::none; }
    bool is_status() const { return error == ErrorKind::status; }
    bool is_transport() const { return error == ErrorKind::transport; }
    bool is_timeout() const { return error == ErrorKind::timeout; }
    bool is_cancelled() const { return error == ErrorKind::cancelled; }

    // First header with that name (case-insensitive), absent when missing.
    std::optional<std::string> header(const std::string& name) const;
    // The body parsed as JSON, absent when it is not valid JSON.
    std::optional<Json> json() const;
    // A short one-line account for logs and failure texts:
    //   "HTTP 404: <start of body>", "Request timeout: <reason>",
    //   "Connection error: <reason>", "Cancelled". Never contains request headers.
    QString describe(std::size_t max_body = 300) const;
};

// How requests leave the program. perform() is the one exchange; download() streams a 2xx
// answer into a file (see download_to_file) and, unless a transport overrides it, does so
// through perform() with a sink.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual Response perform(const Request& request) = 0;
    virtual Response download(Request request, const QString& path);
    // Opens a connection to the origin of `url` in the background (an OPTIONS of its root, nothing
    // else sent), so that a request there soon after finds it open; nothing when one is kept
    // already. Never blocks or fails; a transport without connections does nothing.
    virtual void warm_up(const std::string& url) { (void)url; }
};

// The pooled libcurl transport of the whole process (never destroyed).
Transport& default_transport();
// The same, for clients that keep their transport as a shared pointer.
std::shared_ptr<Transport> default_transport_shared();
// `transport` when set, else the default one.
inline std::shared_ptr<Transport> transport_or_default(std::shared_ptr<Transport> transport) {
    return transport ? std::move(transport) : default_transport_shared();
}

// Connections the default transport has opened so far, all hosts together (for diagnostics
// and benchmarks).
std::uint64_t connections_opened();

// Closes the idle connections the default transport keeps (the next requests open new ones).
void close_idle_connections();

// Through the default transport.
Response perform(const Request& request);

// Shorthands (through the default transport). `timeout` is the total time-out; the connect time-out
// stays at its default.
Response get(const std::string& url, const Headers& headers = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The requests the shorthands send, for clients that send them through their own transport.
Request json_request(const std::string& method, const std::string& url, const Json& body,
                     const Headers& headers = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
Request form_request(const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& fields,
                     const Headers& headers = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Sends `body` as application/json (UTF-8, non-ASCII unescaped). Method: POST, PUT, PATCH...
Response send_json(const std::string& method, const std::string& url, const Json& body,
                   const Headers& headers = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
Response post_json(const std::string& url, const Json& body, const Headers& headers = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
Response post_form(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   const Headers& headers = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
Response post_multipart(const std::string& url, const std::vector<MultipartPart>& parts,
                        const Headers& headers = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
Response del(const std::string& url, const Headers& headers = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Streams the answer of `request` into `path`: written to a temporary file beside `path`,
// flushed and moved over `path` only when the whole body arrived with a 2xx status;
// otherwise nothing is left behind and an existing `path` stays untouched. Folders are
// created owner-only and the file is readable by its owner alone (downloads land in the
// user data folder). The request's sink is replaced; its progress callback and cancel flag
// are used.
Response download_to_file(Request request, const QString& path);
// Same through `transport`.
Response download_to_file(Transport& transport, Request request, const QString& path);

// Percent-encodes one URL component (RFC 3986 unreserved characters stay).
std::string url_encode(const std::string& text);
// "a=1&b=x%20y" from name/value pairs.
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields);

// ---- TLS trust -------------------------------------------------------------------------
// The CA bundle file that is the only trust source: the file named by WRENHOLLOW_CA_BUNDLE
// (trimmed) when set, else the platform's CA bundle file when there is one; absent when the
// chosen file does not exist, in which case the system's default trust store is used.
std::optional<std::string> ca_bundle_path();
// Applies that rule to a libcurl handle (also used for SMTP). Never disables verification.
void apply_tls_trust(CURL* handle);

// The rule itself, for a given variable value and list of platform bundle files.
std::optional<std::string> choose_ca_bundle(const QString& env_value,
                                            const std::vector<std::string>& platform_bundles);
// The platform's CA bundle files, in the order they are tried.
const std::vector<std::string>& platform_ca_bundle_candidates();

// ---- service addresses -----------------------------------------------------------------
// True for an absolute https address with a host (the scheme in any letter case).
bool is_https_url(const QString& url);
// localhost, 127.0.0.1 or ::1: this computer, where plain http never leaves the machine.
bool is_loopback_host(const QString& host);
// The rule for addresses that receive sign-in tokens or signed data: https, or plain http to
// this computer only (the local stand-ins of tests and the demo).
bool is_https_or_loopback_url(const QString& url);
// Scheme and host of an address, for log lines: never its user, password, path or query.
QString loggable_origin(const QString& url);

// Initialises libcurl once per process (thread-safe; perform() calls it itself).
void ensure_curl_initialized();

}  // namespace wh::http
