/*
 * Runs blocking HTTP exchanges on libcurl and offers helpers that build JSON, form, multipart and
 * download requests. CurlTransport::perform borrows a handle from a process-wide pool keyed by
 * origin, sets its options afresh, lets libcurl's callbacks fill the Response through a Transfer,
 * and gives the handle back for reuse when a full answer came. HTTP and connection failures are
 * reported in the Response's error and reason, so callers test ok(). Downloads add a sink that
 * streams a successful body into a temporary file, put in place at the end. Threads share the idle
 * handles under one mutex, and libcurl's DNS and TLS session caches under a lock for each kind of
 * data.
 */
#include "platform/http.h"
#include "utils/private_folders.h"

#include <curl/curl.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

Q_LOGGING_CATEGORY(lcHttp, "platform.http")

namespace wh::http {

namespace {

std::string _lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Also strips the line break that ends each header line; text made of blanks alone gives an empty
// string.
std::string _trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string _file_name_of(const std::string& path) {
    // Both separators count, so a Windows path works too: "C:\a\b.png" gives "b.png". A path
    // ending in a separator gives an empty name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Host and path of a URL without its query, for debug lines (queries may carry keys).
QString _loggable_url(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

// What the callbacks of one exchange share. The pointers borrow objects that live in perform() or
// its caller, so it must not outlive that call. `received` counts bytes of successful answers, and
// `cancelled` records a stop requested by our side, which libcurl may report as a write error.
struct Transfer {
    const Request* request = nullptr;
    CURL* handle = nullptr;
    Response* response = nullptr;
    std::int64_t received = 0;
    bool cancelled = false;
};

bool _is_cancel_requested(const Transfer& transfer) {
    // No flag means the request cannot be cancelled this way. Relaxed order is enough because the
    // flag hands over no other data.
    return transfer.request->cancel != nullptr &&
           transfer.request->cancel->load(std::memory_order_relaxed);
}

std::size_t _on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // libcurl's data has no terminating zero, so the length must be passed along.
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a redirect or an interim 100): keep only the last one.
        transfer->response->headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is dropped. Names are stored in lower
    // case, which Response::header relies on; a repeated header keeps one entry per line, in
    // order.
    if (colon != std::string::npos && colon > 0) {
        transfer->response->headers.emplace_back(_lower(_trim(line.substr(0, colon))),
                                                 _trim(line.substr(colon + 1)));
    }
    return length;
}

// Receives the body piece by piece. A refusal's body is collected in the response even when a sink
// is set, so error text never ends up in a download; a successful body goes to the sink if there
// is one.
std::size_t _on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (_is_cancel_requested(*transfer)) {
        transfer->cancelled = true;
        return 0;  // anything but `length` stops the transfer
    }
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool success = status >= 200 && status < 300;
    if (!success || !transfer->request->sink) {
        transfer->response->body.append(data, length);
    } else if (!transfer->request->sink(data, length)) {
        // A sink that returns false counts as a cancel; download_to_file turns that into a write
        // error afterwards.
        transfer->cancelled = true;
        return 0;
    }
    if (success) {
        transfer->received += static_cast<std::int64_t>(length);
        if (transfer->request->progress) {
            curl_off_t total = -1;
            curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
            // The total is -1 when the server announced no length. The callback runs after the
            // piece was stored, so its count includes that piece.
            if (!transfer->request->progress(transfer->received, total < 0 ? -1 : total)) {
                transfer->cancelled = true;
                return 0;
            }
        }
    }
    return length;
}

// libcurl calls this also while no data flows, so a cancel takes effect during connecting or
// waiting, when _on_body is not called. A non-zero result aborts the transfer.
int _on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (_is_cancel_requested(*transfer)) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Both sides are lowered because request headers keep the caller's spelling, unlike the stored
// response headers.
bool _has_header(const Headers& headers, const std::string& name) {
    const std::string wanted = _lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return _lower(header.first) == wanted; });
}

// Scheme, host and port of an address, the key of its connection pool.
std::string _origin_key(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    // An empty key marks an address that cannot be pooled: release() closes its handle and
    // warm_up() ignores it.
    if (!parsed.isValid()) return {};
    const QString scheme = parsed.scheme().toLower();
    // The default port is written out, so an https address without a port and the same one with
    // :443 share a pool.
    const int port = parsed.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3")
        .arg(scheme, parsed.host().toLower())
        .arg(port)
        .toStdString();
}

// Idle connection handles by host. A libcurl handle keeps the connections it opened, so a
// handle handed back after an exchange that ended cleanly lends its open connection to the
// next request to that host, from whichever thread. DNS answers and TLS sessions are shared
// by every handle through one share object. Handles are made on demand (a request never waits
// for a busy one); at most `MAX_IDLE_PER_HOST` idle ones are kept per host.
class ConnectionPool {
  public:
    static constexpr std::size_t MAX_IDLE_PER_HOST = 8;

    // Each handle keeps its own connections; the share object adds common DNS answers and TLS
    // sessions. The lock callbacks are set before any data is shared. If the share object cannot
    // be made, handles work without it.
    ConnectionPool() {
        share_ = curl_share_init();
        if (share_) {
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::_lock);
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::_unlock);
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }

    // An idle handle for `origin`, else a new one (null when libcurl cannot make one). While
    // a warm-up opens a connection there, its end is awaited: that connection is further along
    // than a new one would be.
    CURL* acquire(const std::string& origin) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns at once when no warm-up runs for this origin. Otherwise it waits up to
            // WARM_UP_WAIT for the warm-up to end or for any handle to come back, and after that
            // goes on with a new handle. The warm-up's own thread does not wait.
            warmed_.wait_for(lock, warming_up_ ? std::chrono::seconds(0) : WARM_UP_WAIT, [&] {
                const auto idle = idle_.find(origin);
                return !warming_.contains(origin) || (idle != idle_.end() && !idle->second.empty());
            });
            auto it = idle_.find(origin);
            if (it != idle_.end() && !it->second.empty()) {
                // Takes the handle returned last, whose connection has been idle for the shortest
                // time and is the least likely to have been closed by the server.
                CURL* handle = it->second.back();
                it->second.pop_back();
                return handle;
            }
        }
        // Made outside the lock, so other threads are not held up meanwhile.
        CURL* handle = curl_easy_init();
        if (handle && share_) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
        return handle;
    }

    // Hands `handle` back after an exchange; `reusable` false (a failed or stopped transfer)
    // closes it with its connections.
    void release(const std::string& origin, CURL* handle, bool reusable) {
        if (!handle) return;
        if (reusable && !origin.empty()) {
            // Clears every option (the next request sets its own) and keeps the connections.
            curl_easy_reset(handle);
            if (share_) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
            // The reset above needs no lock: until the handle is in the list, no other thread can
            // reach it.
            const std::lock_guard<std::mutex> lock(mutex_);
            auto& handles = idle_[origin];
            if (handles.size() < MAX_IDLE_PER_HOST) {
                handles.push_back(handle);
                // Wakes all waiters because they may wait for different origins; each checks its
                // own condition again.
                warmed_.notify_all();
                return;
            }
        }
        // Reached by failed exchanges, by empty origins and by a full list: with eight idle
        // handles kept, a ninth is closed here. The lock is already released, so closing
        // connections blocks nobody.
        curl_easy_cleanup(handle);
    }

    // Empties the list under the lock and closes the handles after it. Handles in use are not
    // touched and may enter the pool again when their exchange ends.
    void close_idle() {
        std::map<std::string, std::vector<CURL*>> idle;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            idle.swap(idle_);
        }
        for (auto& [origin, handles] : idle)
            for (CURL* handle : handles) curl_easy_cleanup(handle);
    }

    // Marks a warm-up of `origin` as begun; false when one runs or a connection is kept.
    bool begin_warm_up(const std::string& origin) {
        // Test and insertion share one lock, so two callers cannot both start a warm-up. After a
        // true result end_warm_up() must follow, or acquire() would wait its full time for this
        // origin whenever no handle is idle.
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = idle_.find(origin);
        if ((it != idle_.end() && !it->second.empty()) || warming_.contains(origin)) return false;
        warming_.insert(origin);
        return true;
    }
    void end_warm_up(const std::string& origin) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            warming_.erase(origin);
        }
        // Runs also after a failed warm-up, so that waiters stop waiting and connect for
        // themselves.
        warmed_.notify_all();
    }

    // libcurl reports how many new connections a transfer made: 0 when a kept one served it, more
    // than 1 when redirects led to other hosts.
    void count_connections(long made) {
        if (made > 0) opened_.fetch_add(static_cast<std::uint64_t>(made));
    }
    std::uint64_t opened() const { return opened_.load(); }

  private:
    // Called by libcurl from whichever thread uses a shared cache. The access kind is ignored, so
    // readers exclude each other too.
    static void _lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ConnectionPool*>(user)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void _unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ConnectionPool*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    CURLSH* share_ = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own enum value, so a DNS lookup
    // does not wait for the TLS session cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;

  public:
    // True on the thread of a warm-up (which must not wait for itself).
    static thread_local bool warming_up_;

  private:
    // Equal to the time-out of the warm-up request itself, so waiting longer would gain nothing.
    static constexpr std::chrono::seconds WARM_UP_WAIT{3};
    // Guards warming_ and idle_. The counter is atomic, and locks_ serves libcurl's callbacks.
    std::mutex mutex_;
    std::condition_variable warmed_;
    std::set<std::string> warming_;  // origins a warm-up is connecting to
    // Handles in here belong to the pool; one given out by acquire() belongs to the borrower until
    // release().
    std::map<std::string, std::vector<CURL*>> idle_;
    std::atomic<std::uint64_t> opened_{0};
};

thread_local bool ConnectionPool::warming_up_ = false;

// Lives as long as the process: requests may still run on threads while statics are destroyed.
ConnectionPool& _pool() {
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
}

// A pooled handle for one exchange; handed back when it goes out of scope.
class PooledHandle {
  public:
    explicit PooledHandle(std::string origin)
        : origin_(std::move(origin)), handle_(_pool().acquire(origin_)) {}
    ~PooledHandle() { _pool().release(origin_, handle_, reusable_); }
    // A copy would hand the same handle back twice, and two exchanges could then use it at once.
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    CURL* get() const { return handle_; }
    void set_reusable(bool reusable) { reusable_ = reusable; }

  private:
    // Must stay declared before handle_, because the constructor reads it to acquire the handle
    // and members are initialised in order of declaration.
    std::string origin_;
    CURL* handle_;
    // False until an exchange has ended well, so an early return from perform() closes the handle
    // instead of pooling it.
    bool reusable_ = false;
};

// Holds no state of its own, so several threads can call one object at the same time; each call
// works on its own handle.
class CurlTransport : public Transport {
  public:
    Response perform(const Request& request) override;
    void warm_up(const std::string& url) override;
};

}  // namespace

// ---- parts ------------------------------------------------------------------------------

MultipartPart MultipartPart::field(std::string name, std::string value) {
    MultipartPart part;
    part.name = std::move(name);
    part.data = std::move(value);
    return part;
}

MultipartPart MultipartPart::file(std::string name, std::string path, std::string content_type,
                                  std::string filename) {
    MultipartPart part;
    part.name = std::move(name);
    // Must come before the move of `path` on the next line, since the default name is taken from
    // it. The file itself is opened when the request is performed.
    part.filename = filename.empty() ? _file_name_of(path) : std::move(filename);
    part.file_path = std::move(path);
    part.content_type = std::move(content_type);
    return part;
}

// The content is held in memory and sent under the given file name, so no file on disk is needed.
MultipartPart MultipartPart::bytes(std::string name, std::string data, std::string filename,
                                   std::string content_type) {
    MultipartPart part;
    part.name = std::move(name);
    part.data = std::move(data);
    part.filename = std::move(filename);
    part.content_type = std::move(content_type);
    return part;
}

// ---- response ---------------------------------------------------------------------------

std::optional<std::string> Response::header(const std::string& name) const {
    // Lowers the wanted name alone because _on_header stored the others in lower case. Of a
    // repeated header the first value is returned.
    const std::string wanted = _lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

std::optional<Json> Response::json() const {
    // Parses without exceptions. An empty or malformed body gives no value, while a body holding
    // the word null gives a JSON null, so callers must tell the two apart.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

QString Response::describe(std::size_t max_body) const {
    switch (error) {
        case ErrorKind::none:
            return QStringLiteral("HTTP %1").arg(status);
        case ErrorKind::status: {
            // Line breaks and runs of blanks collapse to single spaces, which keeps the
            // description on one line.
            QString text = QString::fromUtf8(body).simplified();
            if (static_cast<std::size_t>(text.size()) > max_body) {
                // The dots come on top of the limit: with max_body 120 a longer text ends up 123
                // characters long.
                text = text.left(static_cast<qsizetype>(max_body)) + QStringLiteral("...");
            }
            return text.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                  : QStringLiteral("HTTP %1: %2").arg(status).arg(text);
        }
        case ErrorKind::timeout:
            return QStringLiteral("Request timeout: ") + QString::fromStdString(reason);
        case ErrorKind::transport:
            return QStringLiteral("Connection error: ") + QString::fromStdString(reason);
        case ErrorKind::cancelled:
            return QStringLiteral("Cancelled");
    }
    return {};
}

// ---- TLS trust --------------------------------------------------------------------------

const std::vector<std::string>& platform_ca_bundle_candidates() {
#if defined(_WIN32)
    // Empty here, so without a named file apply_tls_trust turns to the native certificate store.
    static const std::vector<std::string> candidates;
#elif defined(__APPLE__)
    static const std::vector<std::string> candidates{"/etc/ssl/cert.pem"};
#else
    static const std::vector<std::string> candidates{
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
        "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                             // openSUSE
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS
    };
#endif
    return candidates;
}

std::optional<std::string> choose_ca_bundle(const QString& env_value,
                                            const std::vector<std::string>& platform_bundles) {
    // A value of blanks alone counts as not set and leads on to the platform's list.
    const QString named = env_value.trimmed();
    if (!named.isEmpty()) {
        // A named file is the only choice: when it is missing the system store is used,
        // never the platform bundle.
        if (QFileInfo(named).isFile()) return named.toStdString();
        return std::nullopt;
    }
    // The order of the list decides: the first file that exists wins.
    for (const auto& candidate : platform_bundles) {
        if (QFileInfo(QString::fromStdString(candidate)).isFile()) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> ca_bundle_path() {
    // Evaluated for each request, so a changed variable or a newly installed bundle applies from
    // the next request on.
    return choose_ca_bundle(qEnvironmentVariable("WRENHOLLOW_CA_BUNDLE"),
                            platform_ca_bundle_candidates());
}

void apply_tls_trust(CURL* handle) {
    // The first option checks the certificate chain, the second that the certificate names the
    // host being called.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options, so the path may go out of scope after this block.
    if (const auto bundle = ca_bundle_path()) {
        // The bundle is the only trust source: no CA folder, no native store.
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle->c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, 0L);
    } else {
#if defined(_WIN32) || defined(__APPLE__)
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        // Elsewhere libcurl's built-in defaults are the system store.
    }
}

// ---- service addresses ------------------------------------------------------------------

bool is_https_url(const QString& url) {
    // Strict parsing rejects malformed text instead of repairing it. A relative address has no
    // scheme and fails, as does one with an empty host.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() &&
           parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !parsed.host().isEmpty();
}

bool is_loopback_host(const QString& host) {
    // Compares whole names, so other addresses of the loopback range do not count. QUrl::host()
    // gives IPv6 addresses without brackets, hence "::1".
    const QString name = host.toLower();
    return name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") ||
           name == QLatin1String("::1");
}

bool is_https_or_loopback_url(const QString& url) {
    // https passes for any host, plain http for this computer alone.
    if (is_https_url(url)) return true;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() &&
           parsed.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
           is_loopback_host(parsed.host());
}

QString loggable_origin(const QString& url) {
    const QUrl parsed(url.trimmed());
    // QUrl accepts plain words as a relative address, so the missing scheme is what shows that the
    // text is no address.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return QStringLiteral("(not an address)");
    return parsed
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

// ---- requests ---------------------------------------------------------------------------

void ensure_curl_initialized() {
    static std::once_flag once;
    // libcurl's global set-up has to happen once; threads arriving at the same time wait here
    // until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Works on bytes, so a UTF-8 letter becomes several escapes: é is C3 A9 and gives %C3%A9,
    // where C3 splits into C (c >> 4) and 3 (c & 0x0F). Unsigned bytes keep the table index within
    // 0 to 15.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// Keeps the order and repeated names. A space becomes %20, not a plus sign: a = "1 2" and b = "&"
// give a=1%202&b=%26.
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += url_encode(name) + '=' + url_encode(value);
    }
    return out;
}

Transport& default_transport() {
    return *default_transport_shared();
}

std::shared_ptr<Transport> default_transport_shared() {
    // The pointer is never freed, so the transport outlives static destruction, and the reference
    // from default_transport() stays valid for the whole process.
    static const std::shared_ptr<Transport>* transport =
        new std::shared_ptr<Transport>(std::make_shared<CurlTransport>());
    return *transport;
}

std::uint64_t connections_opened() {
    return _pool().opened();
}

void close_idle_connections() {
    _pool().close_idle();
}

Response Transport::download(Request request, const QString& path) {
    // Passes itself on, so the exchange runs through the perform() of the actual transport.
    return download_to_file(*this, std::move(request), path);
}

Response perform(const Request& request) {
    return default_transport().perform(request);
}

// Returns at once and reports nothing; the connecting happens on its own thread. The origin is
// marked before that thread starts, so a request made right after this call finds the mark and
// waits for the connection.
void CurlTransport::warm_up(const std::string& url) {
    const std::string origin = _origin_key(url);
    if (origin.empty() || !_pool().begin_warm_up(origin)) return;
    const QUrl parsed(QString::fromStdString(url));
    // OPTIONS asks the server what it offers and touches nothing there.
    Request request;
    request.method = "OPTIONS";
    request.url = parsed
                      .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                QUrl::RemoveFragment)
                      .toString()
                      .toStdString() +
                  "/";
    // A redirect could lead to another host, whose connection would be no use under this origin's
    // key.
    request.follow_redirects = false;
    request.https_only = parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    request.connect_timeout = std::chrono::seconds(3);
    request.timeout = std::chrono::seconds(3);
    // The connection returns to the pool when the answer came, whatever its status.
    std::thread([this, request, origin] {
        // Has to be set before perform(), or acquire() would see the mark of this very warm-up and
        // wait for its end until the time runs out.
        ConnectionPool::warming_up_ = true;
        // The thread is detached and uses this transport, which must therefore outlive it, as the
        // default one does.
        perform(request);
        // Comes after perform(), whose handle is back in the pool by then, so woken waiters find
        // it there.
        _pool().end_warm_up(origin);
    }).detach();
}

// One complete exchange: borrow a handle, set its options, attach body and headers, run it, then
// sort the result into an ErrorKind. Pooled handles arrive without options, so each needed one is
// set here.
Response CurlTransport::perform(const Request& request) {
    ensure_curl_initialized();
    Response response;
    // Declared before the handle: the handle is reset (dropping its pointers to them) first.
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    PooledHandle handle(_origin_key(request.url));
    if (!handle.get()) {
        response.reason = "cannot create a connection handle";
        return response;
    }
    CURL* curl = handle.get();
    // Zeroed so that an empty buffer shows that libcurl wrote no text of its own; the general text
    // of the code is used then.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer{&request, curl, &response, 0, false};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // The same list governs redirects, so an https-only request cannot be led on to plain http.
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    // Exceeding this limit ends the exchange as a transport error.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // Limits the whole exchange, connecting included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.stall_timeout.count() > 0) {
        // Less than one byte per second for the given number of seconds counts as a stall. libcurl
        // reports it with the same code as a time-out, so it ends as ErrorKind::timeout.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.stall_timeout.count()));
    }
    // Proxies come from the environment (http_proxy, https_proxy, no_proxy): libcurl reads
    // them as long as CURLOPT_PROXY is left unset, which it is here.
    apply_tls_trust(curl);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &_on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &_on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &_on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves progress calls off by default; without this line _on_progress would never
    // run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    Headers headers = request.headers;
    // libcurl does not copy the data given as POSTFIELDS, so this string must live, unchanged,
    // until the transfer has ended.
    std::string body;
    bool has_body = false;
    // One kind of body is sent, in this order: raw body, form, multipart. A body that is set but
    // empty still counts, which form_request relies on. A Content-Type among the caller's headers
    // wins over the default.
    if (request.body) {
        body = *request.body;
        has_body = true;
        if (!request.content_type.empty() && !_has_header(headers, "Content-Type")) {
            headers.emplace_back("Content-Type", request.content_type);
        }
    } else if (!request.form.empty()) {
        body = encode_form(request.form);
        has_body = true;
        if (!_has_header(headers, "Content-Type")) {
            headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        }
    } else if (!request.multipart.empty()) {
        // No Content-Type is added for this kind, because libcurl writes it with the boundary it
        // chose.
        mime.reset(curl_mime_init(curl));
        for (const auto& part : request.multipart) {
            curl_mimepart* item = curl_mime_addpart(mime.get());
            curl_mime_name(item, part.name.c_str());
            if (!part.file_path.empty()) {
                // A file that cannot be read ends the call before anything is sent.
                if (curl_mime_filedata(item, part.file_path.c_str()) != CURLE_OK) {
                    response.error = ErrorKind::transport;
                    response.reason = "cannot read file " + part.file_path;
                    return response;
                }
            } else {
                // Copies the bytes by their size, so data with zero bytes arrives whole.
                curl_mime_data(item, part.data.data(), part.data.size());
            }
            // Comes after the file data because libcurl sets a name from the path there, which
            // this one replaces.
            if (!part.filename.empty()) curl_mime_filename(item, part.filename.c_str());
            if (!part.content_type.empty()) curl_mime_type(item, part.content_type.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    }

    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    if (method == "HEAD") {
        // Tells libcurl to expect no body; otherwise it would wait for the length that a HEAD
        // answer announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !has_body && !mime) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (!mime) {
            // POSTFIELDS gives a Content-Length also for an empty body (PUT, POST, ...).
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        }
        // The body options have already made this a POST; this changes the word in the request
        // line, for example to PUT, or to GET for a GET with a body.
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        // libcurl sends "Name;" as a header with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" round trip before large bodies ("Name:" removes a header).
    if (!_has_header(headers, "Expect")) lines.push_back("Expect:");
    for (const std::string& line : lines) {
        // Appending returns the head of the list, which is the old pointer once the list has an
        // entry. It must be released before reset(), which would otherwise free the list just
        // extended. On failure null comes back and the old list keeps its owner.
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended) {
            header_list.release();
            header_list.reset(extended);
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode code = curl_easy_perform(curl);
    response.curl_code = static_cast<int>(code);
    long connects = 0;
    // Counted whatever the result, since a failed exchange may have opened connections as well.
    if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
        _pool().count_connections(connects);
    // Stays 0 when no answer came. After redirects it is the status of the last answer.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (const char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.effective_url = effective;
    }

    // Tested first because a stop from _on_body reaches us as a write error, which would otherwise
    // be reported as a connection failure.
    if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        response.error = ErrorKind::cancelled;
        response.reason = "cancelled";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        response.error = ErrorKind::timeout;
        response.reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    } else if (code != CURLE_OK) {
        response.error = ErrorKind::transport;
        response.reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        if (request.https_only && code == CURLE_UNSUPPORTED_PROTOCOL)
            response.reason = "refused: only https addresses are allowed (" + response.reason + ")";
    } else if (response.status >= 200 && response.status < 300) {
        response.error = ErrorKind::none;
    } else {
        // Redirects that were not followed land here as well, since anything outside 200 to 299
        // counts as a refusal.
        response.error = ErrorKind::status;
    }
    // A connection that answered in full serves the next request; after a failure or a stop
    // the handle is closed with its connections.
    handle.set_reusable(response.ok() || response.is_status());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    // A warm-up's answer is of no interest (and may come while the program ends).
    if (!response.ok() && !ConnectionPool::warming_up_) {
        qCDebug(lcHttp).noquote() << QString::fromStdString(method) << _loggable_url(request.url)
                                  << "failed:" << response.describe(120);
    }
    return response;
}

Response get(const std::string& url, const Headers& headers, std::chrono::milliseconds timeout) {
    Request request;
    request.url = url;
    request.headers = headers;
    request.timeout = timeout;
    return perform(request);
}

Request json_request(const std::string& method, const std::string& url, const Json& body,
                     const Headers& headers, std::chrono::milliseconds timeout) {
    Request request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    // Bytes that are not valid UTF-8 are replaced, so building the request does not throw on them.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json; charset=utf-8";
    request.timeout = timeout;
    return request;
}

Response send_json(const std::string& method, const std::string& url, const Json& body,
                   const Headers& headers, std::chrono::milliseconds timeout) {
    return perform(json_request(method, url, body, headers, timeout));
}

Response post_json(const std::string& url, const Json& body, const Headers& headers,
                   std::chrono::milliseconds timeout) {
    return send_json("POST", url, body, headers, timeout);
}

Request form_request(const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& fields,
                     const Headers& headers, std::chrono::milliseconds timeout) {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.form = fields;
    request.timeout = timeout;
    // perform() treats an empty form as no body at all. Setting an empty body instead keeps the
    // form's Content-Type on the request.
    if (fields.empty()) {
        request.body = std::string();
        request.content_type = "application/x-www-form-urlencoded";
    }
    return request;
}

Response post_form(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   const Headers& headers, std::chrono::milliseconds timeout) {
    return perform(form_request(url, fields, headers, timeout));
}

// Parts that name a file are read during the exchange, so those files must stay in place until
// this returns.
Response post_multipart(const std::string& url, const std::vector<MultipartPart>& parts,
                        const Headers& headers, std::chrono::milliseconds timeout) {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.multipart = parts;
    request.timeout = timeout;
    return perform(request);
}

Response del(const std::string& url, const Headers& headers, std::chrono::milliseconds timeout) {
    Request request;
    // perform() sends this with an empty body and a Content-Length of 0.
    request.method = "DELETE";
    request.url = url;
    request.headers = headers;
    request.timeout = timeout;
    return perform(request);
}

Response download_to_file(Request request, const QString& path) {
    return default_transport().download(std::move(request), path);
}

// Streams a successful answer into a temporary file that replaces `path` at commit(), so an
// existing file there stays as it was when anything fails before.
Response download_to_file(Transport& transport, Request request, const QString& path) {
    const QFileInfo info(path);
    // Creates the target's folder first, because the temporary file is written beside the target.
    if (!make_private_folder(info.absolutePath())) {
        Response response;
        response.error = ErrorKind::transport;
        response.reason = "cannot create folder " + info.absolutePath().toStdString();
        return response;
    }
    QSaveFile file(path);
    // Downloads are kept for this account alone, set before the first byte arrives.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        Response response;
        response.error = ErrorKind::transport;
        response.reason =
            "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return response;
    }
    bool write_failed = false;
    // Replaces any sink the caller had set. It refers to local variables, which is sound because
    // perform() blocks until the exchange is over. A short write returns false and stops the
    // transfer.
    request.sink = [&](const char* data, std::size_t size) {
        if (file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            write_failed = true;
            return false;
        }
        return true;
    };
    Response response = transport.perform(request);
    // The stopped transfer comes back as cancelled; this restores the real cause. A cancel by the
    // caller leaves write_failed false and stays a cancel.
    if (write_failed) {
        response.error = ErrorKind::transport;
        response.reason =
            "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    }
    if (!response.ok()) {
        file.cancelWriting();
        return response;
    }
    // A failure here, such as a refused rename, leaves the status at its 2xx value while the error
    // is set, so callers must test ok() and not the status.
    if (!file.commit()) {
        response.error = ErrorKind::transport;
        response.reason =
            "cannot save " + path.toStdString() + ": " + file.errorString().toStdString();
    }
    return response;
}

}  // namespace wh::http
