// The real application at start with no Firebase configured: the compulsory login dialog is
// open, and SIGTERM or SIGINT then ends the process with code 0 (as a packaged install's stop
// and the desktop's log-out do), without a teacher ever signing in.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

#include "gui/panel_test_support.h"
#include "support/temp_data_dir.h"

namespace {

TEST(StartupSignInProcessTest, ASignalDuringTheStartUpLoginEndsWithZero) {
    const QString program = QStringLiteral(WH_TEST_BIN_DIR "/wrenhollow");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        wh::test::TempDataDir data;
        wh::test::seed_content_config(data);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WRENHOLLOW_DATA_DIR", data.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("JACK_NO_START_SERVER", "1");
        // No Firebase at all, and a closed local port as the update source.
        for (const char* name : {"WRENHOLLOW_FIREBASE_WEB_API_KEY", "FIREBASE_AUTH_EMULATOR_HOST",
                                 "FIRESTORE_EMULATOR_HOST", "WRENHOLLOW_FIREBASE_KEY_PATH"})
            env.remove(name);
        env.insert("WRENHOLLOW_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest.json");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(program, {});
        ASSERT_TRUE(app.waitForStarted(10000));
        QByteArray log;
        QElapsedTimer waited;
        waited.start();
        while (!log.contains("Showing the teacher login dialog.") && waited.elapsed() < 30000 &&
               app.state() == QProcess::Running) {
            app.waitForReadyRead(200);
            log += app.readAllStandardError();
        }
        ASSERT_TRUE(log.contains("Showing the teacher login dialog.")) << log.toStdString();
        ::kill(static_cast<pid_t>(app.processId()), signal_number);
        ASSERT_TRUE(app.waitForFinished(20000));
        log += app.readAllStandardError();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("Teacher login was cancelled or failed; exiting application."))
            << log.toStdString();
        EXPECT_FALSE(log.contains("Qt event loop exited")) << "the event loop never ran";
    }
}

}  // namespace
