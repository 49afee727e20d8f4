// Shared main() of every test program: GoogleTest first (so test discovery works without
// a display), then an offscreen QApplication that widget tests and queued signals need.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <optional>

#include "utils/logging_config.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    std::optional<QTemporaryDir> runtime_dir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime_dir.emplace();
        QFile::setPermissions(runtime_dir->path(), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_dir->path().toUtf8());
    }
    // No test ever touches the source tree or the real user's data: every test program starts
    // with a private data folder (fixtures may switch to their own).
    // A test program started by another test as a helper process is handed its folder in
    // WH_CHILD_DATA_DIR (it may be killed, so it must not own a temporary folder).
    std::optional<QTemporaryDir> data_dir;
    if (!qEnvironmentVariableIsEmpty("WH_CHILD_DATA_DIR")) {
        qputenv("WRENHOLLOW_DATA_DIR", qgetenv("WH_CHILD_DATA_DIR"));
    } else {
        data_dir.emplace();
        qputenv("WRENHOLLOW_DATA_DIR", data_dir->path().toUtf8());
    }
    // Nor the machine's own school settings (/etc/wrenhollow) in a test of the packaged mode:
    // a fixture that wants some names its own folder.
    qputenv("WRENHOLLOW_SYSTEM_CONFIG_DIR",
            QDir::cleanPath(qEnvironmentVariable("WRENHOLLOW_DATA_DIR") + "/../no-school-settings")
                .toUtf8());
    wh::setup_root_logging();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
