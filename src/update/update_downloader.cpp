/*
 * Downloads an installer into a file, checks its SHA-256, hands it to the system to open and
 * removes leftovers, with two QThread classes that run the manifest fetch and the download in the
 * background. During a transfer the sink buffers bytes and marks activity, and the progress
 * callback writes full chunks; the last partial chunk is written only after the transport reports
 * success. A caller's cancel and an idle time-out both reach the transport through the watchdog's
 * flag. The steps do not call one another, so the caller must run verify_installer_sha256 before
 * launch_installer, which checks only that the file exists.
 */
#include "update/update_downloader.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http.h"
#include "utils/override_slot.h"
#include "utils/thread_registry.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcUpdateDownloader, "update.update_downloader")

namespace wh {
namespace {

// Program used in place of the system's opener; unset in normal operation.
constinit OverrideSlot<QString> injected_opener;

// Watches a transfer for a network time-out in the sense of "no byte for that long": libcurl's
// own limit covers the whole exchange, which would cut off a large installer on a slow but
// working line. The watchdog raises the transfer's cancel flag when nothing arrived within
// the time-out, or when the caller cancels.
class InactivityWatchdog {
  public:
    // The fields are set before the body starts the thread that reads them. A cancel already
    // raised by the caller is passed on at once instead of after the first step.
    InactivityWatchdog(std::chrono::milliseconds timeout, const std::atomic_bool* outer_cancel)
        : _timeout(timeout), _outer_cancel(outer_cancel), _last_activity(_now_ms()) {
        if (_outer_cancel && _outer_cancel->load()) _fire.store(true);
        _thread = std::thread([this] { _watch(); });
    }
    ~InactivityWatchdog() {
        {
            // Setting _done under the mutex closes the gap between the loop's test and its wait,
            // where the notification would be lost and the join below would take a step longer.
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    InactivityWatchdog(const InactivityWatchdog&) = delete;
    InactivityWatchdog& operator=(const InactivityWatchdog&) = delete;

    void touch() { _last_activity.store(_now_ms()); }
    // Points into this object, so the watchdog must outlive the request that carries the pointer.
    const std::atomic_bool* flag() const { return &_fire; }
    bool timed_out() const { return _timed_out.load(); }

  private:
    static qint64 _now_ms() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void _watch() {
        // Polls at a quarter of the time-out, held between 10 and 100 ms: 25 s gives 100 ms, 200
        // ms gives 50 ms and 20 ms gives 10 ms. A caller's cancel or a time-out is therefore
        // noticed up to about one step late.
        const auto step = std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(100),
            std::max<std::chrono::milliseconds>(_timeout / 4, std::chrono::milliseconds(10)));
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_done) {
            _wake.wait_for(lock, step);
            if (_done) break;
            if (_outer_cancel && _outer_cancel->load()) _fire.store(true);
            if (_now_ms() - _last_activity.load() > _timeout.count()) {
                // Stored before _fire, so whoever sees the flag raised by a time-out also finds
                // timed_out() true. Neither flag is lowered again.
                _timed_out.store(true);
                _fire.store(true);
            }
        }
    }

    std::chrono::milliseconds _timeout;
    const std::atomic_bool* _outer_cancel;
    std::atomic<qint64> _last_activity;
    std::atomic_bool _fire{false};
    std::atomic_bool _timed_out{false};
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    std::thread _thread;
};

std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<qint64>(std::max(0.001, seconds) * 1000.0));
}

// The last segment of the address's path, as written (not percent-decoded).
QString last_path_segment(const QString& url) {
    QString rest = url.trimmed();
    if (const int hash = rest.indexOf(QLatin1Char('#')); hash >= 0) rest.truncate(hash);
    if (const int query = rest.indexOf(QLatin1Char('?')); query >= 0) rest.truncate(query);
    QString path = rest;
    // The host is skipped so that an address without a path gives an empty segment; otherwise a
    // host name, which has dots, could pass for a file name.
    if (const int scheme = rest.indexOf(QStringLiteral("://")); scheme >= 0) {
        const QString after = rest.mid(scheme + 3);
        const int slash = after.indexOf(QLatin1Char('/'));
        path = slash < 0 ? QString() : after.mid(slash);
    } else if (rest.startsWith(QStringLiteral("//"))) {
        const int slash = rest.indexOf(QLatin1Char('/'), 2);
        path = slash < 0 ? QString() : rest.mid(slash);
    }
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Looks at the part before the first dot, since Windows reserves a device name with an extension
// too: "nul.txt" is refused. Applied on other systems as well.
bool is_windows_device_name(const QString& name) {
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (fixed.contains(stem)) return true;
    if (stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        return stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
    }
    return false;
}

// A plain file name that stays inside the download folder on every system: no path
// separator of any system, no drive or stream colon, no control character, not "." or ".."
// (nor only dots and blanks, which Windows trims to nothing), no Windows device name.
bool is_safe_file_name(const QString& name) {
    if (name.isEmpty()) return false;
    bool only_dots_and_blanks = true;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
        if (c != QLatin1Char('.') && c != QLatin1Char(' ')) only_dots_and_blanks = false;
    }
    if (only_dots_and_blanks) return false;
    return !is_windows_device_name(name);
}

// A version text made safe for a file name: anything but letters, digits and ".-_+" becomes
// "_".
QString file_name_safe(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // isLetterOrNumber() also accepts letters of other scripts, so the ASCII test limits it;
        // "2.0 rc/1" becomes "2.0_rc_1".
        const bool plain = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
                           c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('+');
        out.append(plain ? c : QLatin1Char('_'));
    }
    return out;
}

QString installer_extension() {
    switch (update_platform()) {
        case Platform::Windows:
            return QStringLiteral(".exe");
        case Platform::MacOS:
            return QStringLiteral(".dmg");
        case Platform::Linux:
            break;
    }
    return QStringLiteral(".bin");
}

// Writes the body in whole chunks as they complete and reports after each.
class ChunkedFileWriter {
  public:
    // The file is not opened yet: that happens at the first write, so a transfer that fails before
    // a full chunk has arrived leaves an existing file at the path untouched.
    ChunkedFileWriter(const QString& path, const DownloadProgress& progress)
        : _file(path), _progress(progress) {}

    bool append(const char* data, std::size_t size) {
        _buffer.append(data, static_cast<qsizetype>(size));
        return true;
    }
    // Called after every piece of the body, when libcurl knows the announced length.
    bool flush_full_chunks(std::int64_t total) {
        if (total >= 0) _total = total;
        // Two and a half chunks in the buffer give two writes and leave half a chunk for later
        // data or finish().
        while (_buffer.size() >= DOWNLOAD_CHUNK_BYTES) {
            if (!write(_buffer.left(DOWNLOAD_CHUNK_BYTES))) return false;
            _buffer.remove(0, DOWNLOAD_CHUNK_BYTES);
        }
        return true;
    }
    bool finish() {
        // Opens the file even when nothing was written, so an empty body still produces an empty
        // file.
        if (!_ensure_open()) return false;
        if (!_buffer.isEmpty()) {
            if (!write(_buffer)) return false;
            _buffer.clear();
        }
        // close() returns nothing, so the flush is what reveals a late write error such as a full
        // disk.
        if (!_file.flush()) return _fail();
        _file.close();
        return true;
    }
    const QString& error() const { return _error; }

  private:
    bool _ensure_open() {
        if (_file.isOpen()) return true;
        if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return _fail();
        return true;
    }
    bool write(const QByteArray& chunk) {
        if (!_ensure_open()) return false;
        if (_file.write(chunk) != chunk.size()) return _fail();
        _written += chunk.size();
        if (_progress) _progress(_written, _total);
        return true;
    }
    bool _fail() {
        _error = QStringLiteral("cannot write %1: %2").arg(_file.fileName(), _file.errorString());
        return false;
    }

    QFile _file;
    const DownloadProgress& _progress;
    QByteArray _buffer;
    qint64 _written = 0;
    std::optional<qint64> _total;
    QString _error;
};

}  // namespace

// Defined here although the class is declared in update_checker.h, whose own source throws it too;
// status 404 gives "HTTP 404".
UpdateHttpError::UpdateHttpError(long status)
    : std::runtime_error("HTTP " + std::to_string(status)), _status(status) {}

// Returns normally only when the whole body is written; a failure is thrown and can leave a
// partial file, which is not removed here. The writer and the watchdog are created before the
// request because its callbacks and cancel pointer refer to them.
void download_url_to_file(const QString& url, const QString& dest_path,
                          const DownloadProgress& progress, double timeout_sec,
                          const std::atomic_bool* cancel, http::Transport& transport) {
    ChunkedFileWriter writer(dest_path, progress);
    InactivityWatchdog watchdog(to_ms(timeout_sec), cancel);

    http::Request request;
    request.url = to_std(url);
    request.headers = {{"User-Agent", to_std(update_user_agent())}};
    request.connect_timeout = to_ms(timeout_sec);
    request.timeout = std::chrono::milliseconds(0);  // the watchdog limits idle time instead
    request.cancel = watchdog.flag();
    // The installer is only fetched over https, redirects included.
    request.https_only = true;
    request.sink = [&](const char* data, std::size_t size) {
        // Reads the caller's flag directly, so a cancel takes effect with the next piece of data
        // and need not wait for the watchdog's next poll.
        if (cancel && cancel->load()) return false;
        watchdog.touch();
        return writer.append(data, size);
    };
    request.progress = [&](std::int64_t, std::int64_t total) {
        return writer.flush_full_chunks(total);
    };
    const http::Response response = transport.perform(request);

    // Tested before the response, because a transfer stopped by a failed write would otherwise be
    // reported under the transport's error and hide the disk problem.
    if (!writer.error().isEmpty()) throw DownloadFileError(to_std(writer.error()));
    switch (response.error) {
        case http::ErrorKind::none:
            break;
        case http::ErrorKind::status:
            throw UpdateHttpError(response.status);
        case http::ErrorKind::timeout:
            throw UpdateTimeoutError();
        case http::ErrorKind::cancelled:
            // The watchdog uses one flag for both causes, so timed_out() tells an idle line from a
            // cancel by the caller.
            if (watchdog.timed_out()) throw UpdateTimeoutError();
            throw DownloadCancelledError();
        case http::ErrorKind::transport:
            throw UpdateNetworkError(response.reason);
    }
    if (!writer.finish()) throw DownloadFileError(to_std(writer.error()));
}

UpdateStepResult download_installer_safe(const QString& url, const QString& dest_path,
                                         const DownloadProgress& progress,
                                         const std::atomic_bool* cancel, double timeout_sec,
                                         http::Transport& transport) {
    try {
        download_url_to_file(url, dest_path, progress, timeout_sec, cancel, transport);
        return {true, {}};
    } catch (const UpdateHttpError& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const UpdateNetworkError& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const UpdateTimeoutError& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const DownloadFileError& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const DownloadCancelledError& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        // The types above are expected outcomes and return their text unlogged; other exceptions
        // end here and are logged as critical.
        qCCritical(lcUpdateDownloader).noquote()
            << "installer download failed: " + QString::fromUtf8(e.what());
        return {false, QString::fromUtf8(e.what())};
    }
}

// Normalises the expected digest itself, so upper case, blanks and a 0x prefix are accepted: 66
// characters starting with 0x shrink to 64. An empty digest is refused before the file is opened,
// so a release without one does not pass.
UpdateStepResult verify_installer_sha256(const QString& path, const QString& expected_hex) {
    QString expected;
    for (const QChar c : expected_hex) {
        if (!c.isSpace()) expected.append(c);
    }
    expected = expected.toLower();
    if (expected.startsWith(QLatin1String("0x"))) expected.remove(0, 2);
    static const QString hex = QStringLiteral("0123456789abcdef");
    const bool well_formed =
        expected.size() == 64 &&
        std::all_of(expected.begin(), expected.end(), [](QChar c) { return hex.contains(c); });
    if (!well_formed)
        return {false, QStringLiteral("manifest sha256 must be exactly 64 hex characters")};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {false, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(HASH_CHUNK_BYTES);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            return {false, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
        }
        hash.addData(chunk);
    }
    const QString computed = QString::fromLatin1(hash.result().toHex());
    if (computed != expected) {
        qCWarning(lcUpdateDownloader).noquote()
            << "SHA-256 mismatch: got " + computed + " expected " + expected;
        return {false, QStringLiteral("file checksum does not match manifest")};
    }
    return {true, {}};
}

// Has an effect only in the branch for systems other than Windows; an empty program counts as
// none.
void set_installer_opener_for_tests(std::optional<QString> program) {
    injected_opener.set(std::move(program));
}

// Success means that the system took the file over, not that the installer ran to its end.
UpdateStepResult launch_installer(const QString& installer_path) {
    try {
        const QFileInfo info(installer_path);
        // An absolute path starts with a slash on Unix, so the opener cannot take a name with a
        // leading dash for an option.
        const QString path = info.absoluteFilePath();
        if (!QFileInfo::exists(path)) return {false, QStringLiteral("installer file missing")};
#ifdef Q_OS_WIN
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return {true, {}};
        qCWarning(lcUpdateDownloader).noquote()
            << "shell open of the installer failed; starting it as a detached process:" << path;
        QProcess process;
        process.setProgram(path);
        process.setWorkingDirectory(info.absolutePath());
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
            // The new process gets no console of ours, its own group and a way out of our job
            // object, so that it can outlive this application.
            args->flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
            args->inheritHandles = FALSE;
        });
        qint64 pid = 0;
        if (!process.startDetached(&pid) || pid == 0) {
            return {false, QStringLiteral("failed to launch installer process")};
        }
        return {true, {}};
#else
        QString opener = injected_opener.get().value_or(QString());
        if (opener.isEmpty()) {
#ifdef Q_OS_MACOS
            opener = QStringLiteral("open");
#else
            opener = QStringLiteral("xdg-open");
#endif
        }
        QProcess process;
        process.setProgram(opener);
        process.setArguments({path});  // one argument, no shell
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid)) {
            QString why = process.errorString();
            if (why.isEmpty() || why == QLatin1String("Unknown error"))
                why = QStringLiteral("failed to start %1").arg(opener);
            qCCritical(lcUpdateDownloader).noquote() << "launch_installer failed: " + why;
            return {false, why};
        }
        qCInfo(lcUpdateDownloader).noquote()
            << QStringLiteral("installer handed to %1 (pid %2): %3").arg(opener).arg(pid).arg(path);
        return {true, {}};
#endif
    } catch (const std::exception& e) {
        qCCritical(lcUpdateDownloader).noquote()
            << "launch_installer failed: " + QString::fromUtf8(e.what());
        return {false, QString::fromUtf8(e.what())};
    }
}

// Reports nothing: a path that does not exist or cannot be removed is passed over silently.
void remove_residual(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // isDir() follows links, so without the second test a link to a folder would be treated as the
    // folder; this way just the link is removed.
    if (info.isDir() && !info.isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

// The address's own name is used when it has a dot and passes the checks: /get/app-2.exe?x=1 gives
// app-2.exe, while /get/latest has no dot and falls to the default name without a warning. Version
// "2.0 rc" on Windows then gives Wrenhollow-Setup-2.0_rc.exe.
QString suggested_local_name(const QString& url, const QString& version_hint) {
    const QString segment = last_path_segment(url);
    if (segment.contains(QLatin1Char('.')) && is_safe_file_name(segment)) return segment;
    if (segment.contains(QLatin1Char('.'))) {
        qCWarning(lcUpdateDownloader).noquote()
            << "download address does not end in a plain file name; using the default name";
    }
    return QStringLiteral("Wrenhollow-Setup-") + file_name_safe(version_hint) +
           installer_extension();
}

QString ensure_download_dir() {
    const QString temp = QDir::tempPath();
    const QString dir = QDir(temp).filePath(QString::fromLatin1(DOWNLOAD_DIR_NAME));
#ifdef Q_OS_UNIX
    // The temporary folder may be shared with other users: the folder must be ours, a real
    // folder and private, or a downloaded installer could be swapped before it is launched.
    QDir().mkpath(temp);
    const QByteArray native = QFile::encodeName(dir);
    // mkdir() sets the mode at creation, so there is no moment with wider access. EEXIST is no
    // failure: the checks below judge whatever is there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw DownloadFileError(
            to_std(QStringLiteral("cannot create download folder %1: %2")
                       .arg(dir, QString::fromLocal8Bit(std::strerror(errno)))));
    }
    struct stat st {};
    // lstat() does not follow a link, so a symbolic link to a folder fails the test.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw DownloadFileError(
            to_std(QStringLiteral("download folder %1 is not a folder").arg(dir)));
    }
    if (st.st_uid != ::geteuid()) {
        throw DownloadFileError(
            to_std(QStringLiteral("download folder %1 belongs to another user").arg(dir)));
    }
    // Runs after the owner check. Mode 0755 has 055 left under the mask and is tightened to 0700;
    // 0700 leaves 0 and needs no call.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw DownloadFileError(
            to_std(QStringLiteral("download folder %1 cannot be made private").arg(dir)));
    }
#else
    if (!QDir().mkpath(dir)) {
        throw DownloadFileError(
            to_std(QStringLiteral("cannot create download folder %1").arg(dir)));
    }
#endif
    return dir;
}

// ---- worker threads ----------------------------------------------------------------------

ManifestFetchThread::ManifestFetchThread(const QString& url, QObject* parent)
    : QThread(parent), _url(url) {}

// A QThread must not be destroyed while it runs, so the destructor asks the fetch to stop and then
// blocks until run() has returned.
ManifestFetchThread::~ManifestFetchThread() {
    request_cancel();
    wait();
}

void ManifestFetchThread::run() {
    RegisteredThread registered(QStringLiteral("ManifestFetchThread"), true);
    ManifestFetchResult result;
    try {
        result = fetch_manifest_safe(_url, MANIFEST_TIMEOUT_SEC, &_cancel);
    } catch (const std::exception& e) {  // fetch_manifest_safe never throws; belt and braces
        result.error = QString::fromUtf8(e.what());
    }
    // Emitted from the worker thread, once per run, whether the fetch succeeded or not.
    emit finished_sig(result.release, result.error);
}

InstallerDownloadThread::InstallerDownloadThread(const QString& url, const QString& dest,
                                                 QObject* parent)
    : QThread(parent), _url(url), _dest(dest) {}

// Waiting also keeps _url, _dest and the this captured in run() valid until the transfer has
// ended.
InstallerDownloadThread::~InstallerDownloadThread() {
    request_cancel();
    wait();
}

void InstallerDownloadThread::run() {
    RegisteredThread registered(QStringLiteral("InstallerDownloadThread"), true);
    // The progress lambda is called while the download runs, so progress_sig signals come before
    // finished_sig. A receiver living in another thread gets them queued under Qt's default
    // connection type.
    const UpdateStepResult result = download_installer_safe(
        _url, _dest,
        [this](qint64 read, std::optional<qint64> total) { emit progress_sig(read, total); },
        &_cancel);
    emit finished_sig(result.ok, result.message);
}

}  // namespace wh
