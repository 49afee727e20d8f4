// Shared main() of every test program: GoogleTest first (so test discovery works without
// a display), then an offscreen QApplication that widget tests and queued signals need.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "utils/logging_config.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    QTemporaryDir runtime_dir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime_dir.isValid()) {
        QFile::setPermissions(runtime_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toUtf8());
    }
    // No test ever touches the source tree or the real user's data: every test program starts
    // with a private data folder (fixtures may switch to their own).
    QTemporaryDir data_dir;
    qputenv("WRENHOLLOW_DATA_DIR", data_dir.path().toUtf8());
    wh::setup_root_logging();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
