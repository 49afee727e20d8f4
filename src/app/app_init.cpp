/*
 * Creates the QApplication and does the start-up work around it: scaling checks, the user data
 * folder, the log file and the window icon, plus the handler for quitting. The log file and the
 * icon hang on single-shot timers, so they wait for event processing and do not delay the creation
 * itself. The log folder is chosen first and falls back to the home folder, and a failure in
 * logging or icon set-up leaves the application running.
 */
#include "app/app_init.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include "app/app_cleanup.h"
#include "utils/data_setup.h"
#include "utils/logging_config.h"
#include "utils/private_folders.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"
#include "utils/thread_registry.h"

namespace wh {

// Qt keeps the reference to argc and the argv pointer, so the caller's variables must stay valid
// as long as the returned object lives.
QApplication* create_application(int& argc, char** argv) {
    QElapsedTimer timer;
    timer.start();
    // The rounding policy must be set before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    auto* app = new QApplication(argc, argv);
    qInfo().noquote()
        << QStringLiteral("QApplication created in %1 s").arg(timer.elapsed() / 1000.0, 0, 'f', 3);
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhollow"));
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhollow"));
    setup_high_dpi_scaling(app);

    // The missing-secret warning follows the log file, so that it lands in app.log too.
    QTimer::singleShot(100, app, [] {
        setup_file_logging();
        warn_if_no_secret_configured();
    });
    // With the application as context object, a pending timer call is dropped if the application
    // is destroyed first, so the captured pointer cannot dangle.
    QTimer::singleShot(200, app, [app] { setup_app_icon(app); });

    prepare_user_data_on_startup();

    app->setQuitOnLastWindowClosed(true);
    return app;
}

void setup_high_dpi_scaling(QApplication* app) {
    // Just a check: the policy can no longer be changed once the application object exists, so a
    // mismatch is logged and start-up goes on.
    if (QGuiApplication::highDpiScaleFactorRoundingPolicy() !=
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough) {
        qWarning().noquote()
            << "Could not set the high-DPI scale-factor rounding policy to PassThrough";
    }
#ifdef Q_OS_MACOS
    app->setQuitOnLastWindowClosed(true);
#endif
    // A null application takes the same way out as a missing screen: one warning and no DPI line.
    QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) {
        qWarning().noquote() << "Could not query the primary screen for DPI information";
        return;
    }
    const double logical = screen->logicalDotsPerInch();
    // The theoretical factor counts 96 logical DPI as 100 %, so a logical value of 144 is logged
    // as 1.50.
    qInfo().noquote() << QStringLiteral(
                             "Screen DPI: physical=%1, logical=%2, device pixel ratio=%3, "
                             "theoretical scale factor=%4")
                             .arg(screen->physicalDotsPerInch(), 0, 'f', 1)
                             .arg(logical, 0, 'f', 1)
                             .arg(screen->devicePixelRatio(), 0, 'f', 2)
                             .arg(logical / 96.0, 0, 'f', 2);
}

// The first candidate that exists decides. If it turns out invalid, the function warns and stops
// there rather than going on to the next name.
void setup_app_icon(QApplication* app) {
    try {
#ifdef Q_OS_MACOS
        const QStringList names = {"assets/logo_rounded.icns", "assets/logo.icns",
                                   "assets/logo_rounded.ico", "assets/logo.ico"};
#else
        const QStringList names = {"assets/logo_rounded.ico", "assets/logo.ico"};
#endif
        QStringList candidates;
        // All names in the user data folder come before the packaged ones, so a file placed there
        // by the user replaces the built-in icon, whichever of the names it has.
        for (const QString& n : names) candidates << join_path(get_user_data_path(), n);
        for (const QString& n : names) candidates << resource_path(n);
        for (const QString& path : candidates) {
            if (!QFileInfo::exists(path)) continue;
            const QIcon icon(path);
            if (icon.isNull()) {
                qWarning().noquote() << "Icon file is invalid:" << path;
                return;
            }
            if (app) app->setWindowIcon(icon);
            QStringList sizes;
            for (const QSize& s : icon.availableSizes())
                sizes << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
            qInfo().noquote() << QStringLiteral("Application icon set: %1 (%2 bytes), sizes: [%3]")
                                     .arg(path)
                                     .arg(QFileInfo(path).size())
                                     .arg(sizes.join(", "));
            // An icon made from a file name can be non-null and still offer no sizes, so this
            // needs its own test besides isNull. The icon has already been set by then.
            if (sizes.isEmpty()) {
                qWarning().noquote() << "The icon reports no sizes; use a file holding 16x16, "
                                        "32x32, 48x48 and 256x256 images.";
            }
            return;
        }
        qWarning().noquote() << "No application icon file found among:" << candidates.join(", ");
    } catch (const std::exception& e) {
        qWarning().noquote() << "Setting the application icon failed:" << e.what();
    }
}

QString choose_log_folder() {
    const QString home = QDir::homePath();
    const QString data = get_user_data_path();
    const QString cleaned = QDir::cleanPath(data);
    // cleanPath drops a trailing slash, so "/data/wh/" becomes "/data/wh" and has the file name
    // "wh". An empty path or the file system's root leads to the home folder instead.
    if (data.isEmpty() || cleaned == "/" || QFileInfo(cleaned).fileName().isEmpty()) return home;
    if (!make_private_folder(cleaned)) return home;
    const QFileInfo info(cleaned);
    if (!info.isDir() || !info.isWritable()) return home;
    return cleaned;
}

void setup_file_logging() {
    try {
        const QString folder = choose_log_folder();
        QString path = join_path(folder, "app.log");
        if (path == "/app.log" || QFileInfo(path).fileName().isEmpty())
            path = join_path(QDir::homePath(), "app.log");
        if (!attach_log_file(path)) {
            qWarning().noquote() << "File logging unavailable; logging to the console only.";
            return;
        }
        // These lines follow the attaching of the file, so that app.log itself records where it
        // lies and where the configuration and key files belong.
        const QString data = get_user_data_path();
        qInfo().noquote() << "Log file:" << path;
        qInfo().noquote() << "User data folder:" << data;
        qInfo().noquote() << "Configuration files belong in:" << join_path(data, "configs");
        qInfo().noquote() << "OpenAI API key file belongs at:"
                          << join_path(data, "credentials/chatGPT_API_key_encrypted.txt")
                          << "(a plain-text chatGPT_API_key.txt and the legacy setup/ folder are "
                             "still accepted)";
    } catch (const std::exception& e) {
        qWarning().noquote() << "Setting up file logging failed:" << e.what();
    }
}

void on_about_to_quit() {
    qInfo().noquote() << "QApplication aboutToQuit triggered.";
    // The two dumps bracket the audio stop, so the log shows which registered threads were still
    // there before it and which remained after it.
    dump_threads(QStringLiteral("aboutToQuit(before)"));
    stop_audio_library();
    dump_threads(QStringLiteral("aboutToQuit(after)"));
}

}  // namespace wh
