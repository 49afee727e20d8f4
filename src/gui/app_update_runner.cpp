#include "gui/app_update_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <deque>

#include "gui/message_box.h"
#include "utils/resource_path.h"
#include "utils/texts.h"
#include "utils/version_info.h"

Q_LOGGING_CATEGORY(lcAppUpdate, "gui.app_update_runner")

namespace wh {
namespace {

// The log line in finalize_install repeats this number as text, so the two have to change
// together.
constexpr int QUIT_DELAY_MS = 1000;

// Returns a reference to a static built on first use, so the setter and the quit timer share one
// object. While it is empty, the normal application quit is used.
std::function<void()>& quit_hook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(const QProgressDialog&)>& progress_observer() {
    static std::function<void(const QProgressDialog&)> observer;
    return observer;
}

// Calling an empty std::function throws, so the observer is tested first.
void notify_observer(const QProgressDialog& dialog) {
    if (progress_observer()) progress_observer()(dialog);
}

QString update_text(const char* key) {
    return texts::get(texts::DIALOGS_UPDATE, key);
}
QString title_text(const char* key) {
    return texts::get(texts::TITLE, key);
}

void warn(QWidget* parent, const char* body_key, const QString& err) {
    message_box::warning(parent, title_text("warning"),
                         texts::fill(texts::BODY, body_key, {{QStringLiteral("err"), err}}));
}

}  // namespace

// With 8 bytes in total, 1 byte gives 12.5 and becomes 12, 3 bytes give 37.5 and become 38, and
// all 8 give 100, held at 99. The value 100 is left to the finish handler in
// run_download_with_progress. An unknown or zero total returns 0, which also avoids the division
// by zero.
int download_percentage(qint64 bytes_read, qint64 total) {
    if (total <= 0) return 0;
    const double exact = 100.0 * static_cast<double>(bytes_read) / static_cast<double>(total);
    const double rounded = std::nearbyint(exact);  // the default rounding: halves to even
    return static_cast<int>(std::clamp(rounded, 0.0, 99.0));
}

void set_application_quit_hook_for_tests(std::function<void()> hook) {
    quit_hook() = std::move(hook);
}

void set_progress_dialog_observer_for_tests(std::function<void(const QProgressDialog&)> observer) {
    progress_observer() = std::move(observer);
}

bool run_startup_update_check_blocking(QWidget* window) {
    const std::optional<QString> url = get_manifest_url();
    if (!url) {
        qCDebug(lcAppUpdate) << "update check skipped: no manifest address configured";
        return true;
    }
    const ManifestFetchResult result = fetch_manifest_safe(*url);
    // Everything up to here ran in the calling thread, so the outcome can be returned directly as
    // the start-up decision.
    return handle_manifest_result(window, result.release, result.error, UpdateCheckMode::Startup);
}

ManifestFetchThread* start_manifest_fetch(QWidget* main_window, UpdateCheckMode mode,
                                          UpdateWorkerHooks hooks) {
    const std::optional<QString> url = get_manifest_url();
    if (!url) {
        if (mode == UpdateCheckMode::Manual) {
            // An installed build says it plainly: the teacher cannot set a variable or a file
            // of the school's settings; the administrator finds how in the manual page.
            message_box::information(
                main_window, title_text("info"),
                is_packaged_mode()
                    ? QStringLiteral("Automatic updates are not set up on this computer. "
                                     "Please ask your school's IT support if you need them.")
                    : texts::get(texts::BODY, "update_not_configured"));
        } else {
            qCDebug(lcAppUpdate) << "update check skipped: no manifest address configured";
        }
        return nullptr;
    }
    auto* worker = new ManifestFetchThread(*url, main_window);
    QPointer<QWidget> window(main_window);
    QObject::connect(
        worker, &ManifestFetchThread::finished_sig, worker,
        [worker, window, mode, hooks](const std::optional<LatestRelease>& release,
                                      const QString& error) {
            if (hooks.clear) hooks.clear(worker);
            try {
                handle_manifest_result(window.data(), release, error, mode);
            } catch (const std::exception& e) {
                qCWarning(lcAppUpdate).noquote()
                    << "update check failed: " + QString::fromUtf8(e.what());
            }
            worker->wait();
            worker->deleteLater();
        },
        Qt::QueuedConnection);
    if (hooks.keep) hooks.keep(worker);
    worker->start();
    return worker;
}

ManifestFetchThread* check_for_updates_manual(QWidget* window, UpdateWorkerHooks hooks) {
    return start_manifest_fetch(window, UpdateCheckMode::Manual, std::move(hooks));
}

bool handle_manifest_result(QWidget* main_window, const std::optional<LatestRelease>& release,
                            const QString& error, UpdateCheckMode mode) {
    const bool manual = mode == UpdateCheckMode::Manual;
    // A missing release counts as a failure even when the error text is empty; it is then logged
    // as "empty" and shown as "unknown".
    if (!error.isEmpty() || !release) {
        qCInfo(lcAppUpdate).noquote()
            << "update check: manifest unavailable (" + (error.isEmpty() ? "empty" : error) + ")";
        if (manual) warn(main_window, "update_check_failed", error.isEmpty() ? "unknown" : error);
        return true;
    }

    const QString current = get_app_version();
    // The two tests are independent: a build below the minimum goes on to the prompt even when the
    // offered version is not newer.
    const bool below_minimum = is_below_min_supported(current, release->min_supported_version);
    const bool newer = is_remote_newer(release->version, current);
    // The three-argument arg() fills all places in one pass, so a "%" sequence inside a version
    // text is not expanded again.
    qCInfo(lcAppUpdate).noquote() << QStringLiteral(
                                         "update check: installed %1, latest %2, minimum %3")
                                         .arg(current, release->version,
                                              release->min_supported_version.isEmpty()
                                                  ? QStringLiteral("-")
                                                  : release->min_supported_version);
    if (!below_minimum && !newer) {
        if (manual) {
            message_box::information(
                main_window, update_text("up_to_date_title"),
                texts::fill(texts::DIALOGS_UPDATE, "up_to_date_body", {{"current", current}}));
        }
        return true;
    }

    // A build below the minimum is treated as forced even when the manifest's own flag is off.
    const bool forced = release->force_update || below_minimum;
    if (!prompt_download(main_window, *release, forced, below_minimum)) {
        qCInfo(lcAppUpdate) << "update postponed by the teacher";
        return true;
    }

    const UpdateStepResult download = run_download_with_progress(main_window, *release);
    if (!download.ok) {
        qCWarning(lcAppUpdate).noquote() << "installer download failed: " + download.message;
        warn(main_window, "update_download_failed", download.message);
        return true;
    }
    const QString installer = download.message;

    // The digest is checked before anything is launched. On a mismatch the file is removed, so it
    // does not stay behind in the download folder.
    const UpdateStepResult verified = verify_installer_sha256(installer, release->sha256);
    if (!verified.ok) {
        qCWarning(lcAppUpdate).noquote()
            << "installer verification failed: " + verified.message + "; removing " + installer;
        remove_residual(installer);
        warn(main_window, "update_hash_failed", verified.message);
        return true;
    }
    return finalize_install(main_window, installer);
}

bool prompt_download(QWidget* parent, const LatestRelease& release, bool force_update,
                     bool below_minimum) {
    const QString current = get_app_version();
    // Worked out again from all three sources, so a caller that passes false still cannot offer
    // "Later" for a release whose own flag forces it.
    const bool forced = force_update || release.force_update || below_minimum;

    QString title;
    QString text;
    if (below_minimum) {
        const QString minimum = release.min_supported_version.trimmed();
        title = update_text("unsupported_title");
        text = texts::fill(
            texts::DIALOGS_UPDATE, "unsupported_heading",
            {{"current", current}, {"min_ver", minimum.isEmpty() ? QStringLiteral("?") : minimum}});
    } else {
        title = update_text("available_title");
        text = texts::fill(texts::DIALOGS_UPDATE, "available_heading",
                           {{"current", current}, {"new", release.version}});
    }
    const QString notes = release.notes.trimmed();
    const QString informative = texts::fill(
        texts::DIALOGS_UPDATE, "available_body",
        {{"date", release.release_date.isEmpty() ? QStringLiteral("?") : release.release_date},
         {"notes", notes.isEmpty() ? QStringLiteral("(no release notes)") : notes}});

    QStringList buttons{update_text("btn_download")};
    if (!forced) buttons << update_text("btn_later");
    // Indexes follow the button list: 0 is the download and 1 is "Later". In a forced prompt the
    // list has one entry, so 1 would point past its end and -1 names no button.
    const int escape_index = forced ? -1 : 1;
    const int chosen = message_box::choose(
        parent, below_minimum ? message_box::Icon::Warning : message_box::Icon::Information, title,
        text, buttons, 0, escape_index, informative);
    return chosen == 0;
}

UpdateStepResult run_download_with_progress(QWidget* parent, const LatestRelease& release) {
    QString target;
    // Preparing the folder or the name can throw; the exception becomes a failed result, so the
    // caller handles it like a failed download.
    try {
        target = QDir(ensure_download_dir())
                     .filePath(suggested_local_name(release.download_url, release.version));
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
    qCInfo(lcAppUpdate).noquote() << "downloading installer to " + target;

    QProgressDialog dialog(update_text("download_progress_label"), QString(), 0, 100, parent);
    dialog.setWindowTitle(update_text("download_dialog_title"));
    dialog.setCancelButton(nullptr);
    dialog.setWindowModality(Qt::WindowModal);
    // Left on, these two would reset and hide the dialog as soon as it reached its maximum. The
    // finish handler closes it instead, after the observer has seen the final value.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
    dialog.show();

    // The thread object and the variables its handlers capture by reference live in this stack
    // frame, so the function must not return before the wait() at its end.
    InstallerDownloadThread worker(release.download_url, target);
    std::optional<UpdateStepResult> result;
    // No percentage equals -1, so the first report is shown even when it is 0.
    int last_percent = -1;
    bool busy = false;
    QEventLoop loop;

    // A window-modal progress dialog processes events inside setValue(), so a later report
    // (or the end) can arrive while an earlier one is being shown. Reports are applied one at
    // a time, in order: one that arrives meanwhile waits for the current one to finish.
    std::deque<std::function<void()>> pending;
    bool applying = false;
    // If report B arrives while A is inside setValue(), B is queued, finds applying set and
    // returns; the outer loop runs B once A is done. Both signals are handled in the dialog's
    // thread, so plain variables are enough and no lock is needed.
    auto apply_in_order = [&](std::function<void()> step) {
        pending.push_back(std::move(step));
        if (applying) return;
        applying = true;
        while (!pending.empty()) {
            // The step leaves the queue before it runs, because running it can append further
            // steps.
            const auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
        applying = false;
    };

    QObject::connect(&worker, &InstallerDownloadThread::progress_sig, &dialog,
                     [&](qint64 bytes_read, std::optional<qint64> total) {
                         // The two numbers are copied into the step, which may run after this
                         // handler has returned.
                         apply_in_order([&, bytes_read, total] {
                             // A report applied after the end must not change the finished dialog.
                             if (result) return;
                             if (total && *total > 0) {
                                 const int percent = download_percentage(bytes_read, *total);
                                 // Leaving the busy display needs the range restored before a
                                 // value is set: after reports without a total, 50 of 200 bytes
                                 // gives the range 0 to 100 and the value 25. Otherwise only a
                                 // changed percentage is drawn: 101 and 104 of 1000 bytes both
                                 // give 10, so the second is not.
                                 if (busy) {
                                     busy = false;
                                     last_percent = percent;
                                     dialog.setRange(0, 100);
                                     dialog.setValue(percent);
                                 } else if (percent != last_percent) {
                                     last_percent = percent;
                                     dialog.setValue(percent);
                                 }
                             } else if (!busy) {
                                 busy = true;
                                 // A range of 0 to 0 is how Qt shows a busy bar, used while the
                                 // total is unknown.
                                 dialog.setRange(0, 0);
                                 dialog.setValue(0);
                             }
                             notify_observer(dialog);
                         });
                     });
    QObject::connect(
        &worker, &InstallerDownloadThread::finished_sig, &dialog,
        [&](bool ok, const QString& error) {
            apply_in_order([&, ok, error] {
                // The bar may still be in its busy range, where 100 would lie outside.
                dialog.setRange(0, 100);
                dialog.setValue(ok ? 100 : 0);
                notify_observer(dialog);
                result = ok ? UpdateStepResult{true, target} : UpdateStepResult{false, error};
                dialog.close();
                loop.quit();
            });
        });
    worker.start();
    // quit() has no effect on a loop that is not running, so entering the loop with the result
    // already set would wait forever.
    if (!result) loop.exec();
    worker.wait();
    // The fallback covers a loop that ended without a finish signal.
    return result.value_or(UpdateStepResult{false, QStringLiteral("download did not finish")});
}

bool finalize_install(QWidget* parent, const QString& installer_path) {
    message_box::information(parent, update_text("exit_title"), update_text("exit_body"));
    const UpdateStepResult launched = launch_installer(installer_path);
    if (!launched.ok) {
        warn(parent, "update_launch_failed", launched.message);
        return true;
    }
    qCInfo(lcAppUpdate).noquote() << "installer launched; quitting in 1000 ms: " + installer_path;
    // Tied to the application object, so the quit does not depend on the parent window staying
    // alive. The timer needs a running event loop to fire, which is why a start-up caller enters
    // one after false. The hook is looked up when the timer fires, not when it is set.
    QTimer::singleShot(QUIT_DELAY_MS, QCoreApplication::instance(), [] {
        if (quit_hook()) {
            quit_hook()();
        } else {
            QCoreApplication::quit();
        }
    });
    return false;
}

}  // namespace wh
