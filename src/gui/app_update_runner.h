#pragma once
// The application update flow: the update check at start-up and on "Check for Updates…",
// the update prompt, the installer download with its progress dialog, the digest check and
// the hand-over to the installer. Every box goes through gui/message_box; every text comes
// from the catalogue.
//
// Wiring:
//   * start-up (after the splash closes, before the sign-in):
//         if (!wh::run_startup_update_check_blocking(window)) { /* skip sign-in, run loop */ }
//   * the main window's About › "Check for Updates…":
//         wh::check_for_updates_manual(this, {[this](QObject* w) { keep_update_fetch_worker(w); },
//                                             [this](QObject* w) { clear_update_fetch_worker(w);
//                                             }});
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "update/update_checker.h"
#include "update/update_downloader.h"

class QProgressDialog;

namespace wh {

// "startup": silent unless there is something to install; "manual": every outcome is shown.
enum class UpdateCheckMode { Startup, Manual };

// How the main window keeps the running manifest worker: `keep` when the fetch starts,
// `clear` (with the same worker) when its result arrives, before the result is handled.
struct UpdateWorkerHooks {
    std::function<void(QObject*)> keep;
    std::function<void(QObject*)> clear;
};

// The start-up gate. Blocks the calling (GUI) thread while the manifest is fetched (network
// time-out 25 s) and runs the update flow in start-up mode: silent when no update source is
// configured, the fetch fails or the build is current. Returns true when start-up should go
// on (also after "Later", a failed download, verification or launch); false when an installer
// was launched and the application's quit is scheduled in 1000 ms: the caller then skips the
// sign-in and runs the event loop until that quit. Never throws for expected failures.
bool run_startup_update_check_blocking(QWidget* window);

// Starts a background check whose result is handled on the GUI thread in `mode`. Without an
// update source the manual check shows the not-configured notice and nothing starts. Returns
// the worker (a child of `main_window`, deleted once its result is handled), or null.
ManifestFetchThread* start_manifest_fetch(QWidget* main_window, UpdateCheckMode mode,
                                          UpdateWorkerHooks hooks = {});
// The main window's "Check for Updates…": start_manifest_fetch in manual mode.
ManifestFetchThread* check_for_updates_manual(QWidget* window, UpdateWorkerHooks hooks = {});

// The decision flow for a fetched manifest (or its error); true means the application keeps
// running, false that the installer was launched and the quit is scheduled.
bool handle_manifest_result(QWidget* main_window, const std::optional<LatestRelease>& release,
                            const QString& error, UpdateCheckMode mode);

// The update prompt; true when the teacher chose "Download and Install".
bool prompt_download(QWidget* parent, const LatestRelease& release, bool force_update,
                     bool below_minimum);

// Downloads the release's installer into the download folder under a window-modal progress
// dialog. ok: message is the file's path; otherwise message is the error text.
UpdateStepResult run_download_with_progress(QWidget* parent, const LatestRelease& release);

// Announces the close, launches the installer and schedules the quit; false when the quit
// was scheduled, true (after a warning) when the launch failed.
bool finalize_install(QWidget* parent, const QString& installer_path);

// The progress dialog's percentage: 100 × read / total rounded to the nearest whole number
// (halves to even), kept between 0 and 99 until the download has ended.
int download_percentage(qint64 bytes_read, qint64 total);

// ---- test hooks ----
// Replaces the application quit that a launched installer schedules.
void set_application_quit_hook_for_tests(std::function<void()> hook);
// Called with the progress dialog after every change the download makes to it.
void set_progress_dialog_observer_for_tests(std::function<void(const QProgressDialog&)> observer);

}  // namespace wh
