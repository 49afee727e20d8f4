// The program's entry: logging, the application object, the splash screen, the main window,
// the start-up gates and the event loop, then the orderly end.
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QSplashScreen>
#include <QThread>
#include <cstdlib>

#include "app/app_cleanup.h"
#include "app/app_init.h"
#include "app/splash_screen.h"
#include "app/ui_probe.h"
#include "audio/audio_capture.h"
#include "gui/app_update_runner.h"
#include "gui/gui_main.h"
#include "utils/helpers.h"
#include "utils/logging_config.h"
#include "utils/thread_registry.h"
#include "workspace/recovery_store.h"

namespace {

double seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

void log_phase(const QString& what, const QElapsedTimer& t) {
    qInfo().noquote() << QStringLiteral("%1 in %2 s").arg(what).arg(seconds(t), 0, 'f', 3);
}

void at_exit_hook() {
    qInfo().noquote() << "atexit called.";
}

// Start-up ends without the event loop: the same last steps as the normal end, so the audio
// warm-up has ended and the audio library is stopped before the static destructors run.
void end_early() {
    wh::stop_audio_library();
    wh::flush_log_handlers();
}

// An application object left over in this process is closed and released first.
void tear_down_existing_application() {
    QElapsedTimer t;
    t.start();
    QCoreApplication* existing = QCoreApplication::instance();
    if (!existing) return;
    if (qobject_cast<QApplication*>(existing)) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
    }
    QCoreApplication::processEvents();
    QCoreApplication::quit();
    QCoreApplication::processEvents();
    delete existing;
    QThread::msleep(100);
    log_phase(QStringLiteral("Existing application torn down"), t);
}

}  // namespace

int main(int argc, char** argv) {
    wh::setup_root_logging();
    // Before any thread runs and before the audio warm-up: the audio libraries stay quiet on
    // the terminal and never try to start a JACK server.
    wh::quiet_audio_library_diagnostics();
    qInfo().noquote() << "Wrenhollow starting.";
    wh::print_progress(QStringLiteral("Wrenhollow starting..."));
    tear_down_existing_application();

    QElapsedTimer phase;
    phase.start();
    QApplication* app = wh::create_application(argc, argv);
    log_phase(QStringLiteral("Application created"), phase);
    // Unpublished work that earlier builds kept outside the data folder moves into it.
    wh::workspace::move_legacy_recovery_records_on_startup();
    // Black-box tests watch the window through a read-only probe; off unless asked for.
    wh::start_ui_probe_if_requested(app);

    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { wh::on_about_to_quit(); });
    std::atexit(at_exit_hook);

    phase.restart();
    QPointer<QSplashScreen> splash = wh::create_splash_screen(app);
    log_phase(QStringLiteral("Splash displayed"), phase);

    wh::start_audio_warm_up_thread();

    wh::update_splash(splash, QStringLiteral("Loading main window module..."), app, 3);
    wh::update_splash(splash, QStringLiteral("Loading main window module..."), app, 3);
    wh::flush_log_handlers();

    phase.restart();
    // The window's code is linked in; there is nothing to load on demand.
    log_phase(QStringLiteral("Main window module loaded"), phase);
    wh::print_progress(QStringLiteral("Main window module loaded"));
    wh::update_splash(splash, QStringLiteral("Main window module loaded, initializing..."), app, 3);
    wh::flush_log_handlers();
    wh::update_splash(splash, QStringLiteral("Initializing main window..."), app, 3);
    wh::update_splash(splash, QStringLiteral("Creating main window..."), app, 3);

    phase.restart();
    auto* window = new wh::MainWindow();
    log_phase(QStringLiteral("Main window constructed"), phase);
    wh::drain_events(app, 5);
    wh::update_splash(splash, QStringLiteral("Main window created, finalizing initialization..."),
                      app, 3);

    QObject::connect(window, &QObject::destroyed, app, &QCoreApplication::quit);
    wh::update_splash(splash, QStringLiteral("Finalizing initialization..."), app, 3);

    if (!window->windowIcon().isNull()) app->setWindowIcon(window->windowIcon());
    wh::drain_events(app, 3);

    window->show();
    wh::drain_events(app, 5);
    window->setWindowIcon(window->windowIcon());
    app->setWindowIcon(window->windowIcon());
    wh::drain_events(app, 5);
    qInfo().noquote() << "Main window shown.";

    if (splash) {
        wh::update_splash(splash, QStringLiteral("Initialization complete!"), app, 3);
        wh::drain_events(app, 3, 0.05);
        splash->finish(window);
        wh::drain_events(app, 3);
        splash->deleteLater();
    }

    bool run_sign_in = true;
    try {
        if (!wh::run_startup_update_check_blocking(window)) {
            qInfo().noquote()
                << "Update install handoff scheduled; skipping login and waiting to quit.";
            run_sign_in = false;
        } else {
            wh::drain_events(app, 2);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Update check failed:" << e.what();
    }

    if (run_sign_in) {
        try {
            if (!window->require_startup_teacher_login()) {
                qInfo().noquote() << "Teacher login was cancelled or failed; exiting application.";
                window->close();
                end_early();
                return 0;
            }
            wh::drain_events(app, 2);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Teacher login failed unexpectedly:" << e.what();
            window->close();
            end_early();
            return 1;
        }
    }

    const int exit_code = app->exec();
    qInfo().noquote() << QStringLiteral("Qt event loop exited with code=%1").arg(exit_code);
    wh::dump_threads(QStringLiteral("after_app_exec"));
    wh::stop_audio_library();
    wh::flush_log_handlers();
    return exit_code;
}
