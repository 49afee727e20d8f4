// The real application at start with no Firebase configured: the compulsory login dialog is
// open, and SIGTERM or SIGINT then ends the process with code 0 (as a packaged install's stop
// and the desktop's log-out do), without a teacher ever signing in.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <csignal>

#include "gui/panel_test_support.h"
#include "support/offscreen_app.h"
#include "support/temp_data_dir.h"

namespace {

TEST(StartupSignInProcessTest, ASignalDuringTheStartUpLoginEndsWithZero) {
    ASSERT_TRUE(QFileInfo(wh::test::OffscreenApp::program()).isExecutable());
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        wh::test::TempDataDir data;
        wh::test::seed_content_config(data);
        wh::test::OffscreenApp app;
        // No Firebase at all.
        ASSERT_TRUE(app.start(data.path(),
                              {"WRENHOLLOW_FIREBASE_WEB_API_KEY", "FIREBASE_AUTH_EMULATOR_HOST",
                               "FIRESTORE_EMULATOR_HOST", "WRENHOLLOW_FIREBASE_KEY_PATH"}));
        const QByteArray& log = app.log();
        ASSERT_TRUE(app.wait_for_log("Showing the teacher login dialog.")) << log.toStdString();
        ASSERT_TRUE(app.signal_and_wait(signal_number));
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(app.process().exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("Teacher login was cancelled or failed; exiting application."))
            << log.toStdString();
        EXPECT_FALSE(log.contains("Qt event loop exited")) << "the event loop never ran";
    }
}

}  // namespace
