#pragma once
// Downloading, verifying and launching the installer of a newer release, and the two worker
// threads of the update flow (manifest fetch, installer download). No widgets here: the
// dialogs live in gui/app_update_runner.
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

#include "update/update_checker.h"

namespace wh {

inline constexpr double DOWNLOAD_TIMEOUT_SEC = 1800.0;
inline constexpr qint64 DOWNLOAD_CHUNK_BYTES = 262144;
inline constexpr qint64 HASH_CHUNK_BYTES = 1048576;
inline const char* const DOWNLOAD_DIR_NAME = "Wrenhollow-updates";

// Bytes read so far and the total size (absent when the server gave no usable length).
using DownloadProgress = std::function<void(qint64 bytes_read, std::optional<qint64> total)>;

// A file could not be written (or read); what() is the file system's text.
class DownloadFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The download was stopped through its cancel flag.
class DownloadCancelledError : public std::runtime_error {
  public:
    DownloadCancelledError() : std::runtime_error("download cancelled") {}
};

struct UpdateStepResult {
    bool ok = false;
    QString message;  // error text on failure; for a download with progress, the file path
};

// Streams `url` into `dest_path` (created or truncated), reporting progress after every
// 262,144-byte chunk and after the last one. `timeout_sec` is the network time-out: the
// transfer fails with "timed out" when the connection cannot be made, or no byte arrives,
// within that time. Throws UpdateHttpError, UpdateNetworkError, UpdateTimeoutError,
// DownloadFileError or DownloadCancelledError.
void download_url_to_file(const QString& url, const QString& dest_path,
                          const DownloadProgress& progress,
                          double timeout_sec = DOWNLOAD_TIMEOUT_SEC,
                          const std::atomic_bool* cancel = nullptr,
                          http::Transport& transport = http::default_transport());
// The same, turning every failure into a text; never throws.
UpdateStepResult download_installer_safe(const QString& url, const QString& dest_path,
                                         const DownloadProgress& progress,
                                         const std::atomic_bool* cancel = nullptr,
                                         double timeout_sec = DOWNLOAD_TIMEOUT_SEC,
                                         http::Transport& transport = http::default_transport());

// Compares the file's SHA-256 with `expected_hex` (blanks, case and a leading "0x" ignored).
// An expected digest that is not 64 hex characters never matches.
UpdateStepResult verify_installer_sha256(const QString& path, const QString& expected_hex);

// Starts the installer as a process of its own, detached from this one: the shell's default
// action on Windows (a detached process as fallback), `open` on macOS, `xdg-open` elsewhere.
// The path is always one argument, never passed through a shell.
UpdateStepResult launch_installer(const QString& installer_path);
// Tests replace the opener command (`open` / `xdg-open`) with a program of their own;
// absent restores the system's.
void set_installer_opener_for_tests(std::optional<QString> program);

// Deletes a file, or a whole folder tree; failures are ignored.
void remove_residual(const QString& path);

// The installer's file name: the last segment of the address's path when it holds a "." and
// is a plain name that stays inside the download folder; else "Wrenhollow-Setup-" + version
// + ".exe" / ".dmg" / ".bin" for Windows / macOS / other systems.
QString suggested_local_name(const QString& url, const QString& version_hint);

// "Wrenhollow-updates" in the system's temporary folder, created when missing. On systems
// with a shared temporary folder the folder must be a real folder owned by this user and
// private to it. Throws DownloadFileError when it cannot be created or is not safe.
QString ensure_download_dir();

// Runs fetch_manifest_safe on its own thread and emits finished_sig with the outcome.
// Destroying a running worker cancels its request and waits for the thread.
class ManifestFetchThread : public QThread {
    Q_OBJECT
  public:
    explicit ManifestFetchThread(const QString& url, QObject* parent = nullptr);
    ~ManifestFetchThread() override;
    QString url() const { return _url; }
    void request_cancel() { _cancel.store(true); }

  signals:
    void finished_sig(std::optional<wh::LatestRelease> release, QString error);

  protected:
    void run() override;

  private:
    QString _url;
    std::atomic_bool _cancel{false};
};

// Runs download_installer_safe on its own thread: progress_sig after every chunk,
// finished_sig at the end. request_cancel() stops the transfer; destroying a running worker
// cancels it and waits for the thread.
class InstallerDownloadThread : public QThread {
    Q_OBJECT
  public:
    InstallerDownloadThread(const QString& url, const QString& dest, QObject* parent = nullptr);
    ~InstallerDownloadThread() override;
    void request_cancel() { _cancel.store(true); }

  signals:
    void progress_sig(qint64 bytes_read, std::optional<qint64> total);
    void finished_sig(bool success, QString error);

  protected:
    void run() override;

  private:
    QString _url;
    QString _dest;
    std::atomic_bool _cancel{false};
};

}  // namespace wh
