// The real program on a fresh machine, started offscreen until its login dialog shows, then
// ended with SIGTERM: the terminal holds our own log lines and no audio-library noise on a
// machine without a sound card, and the data folder it creates is the teacher's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#include "support/offscreen_app.h"
#include "support/temp_data_dir.h"

namespace {

constexpr const char* kLoginShown = "Showing the teacher login dialog.";
constexpr const char* kAudioLoaded = "Audio back end loaded in background";

// No Firebase configured: the start stops at the login dialog.
const QStringList kNoFirebase = {"WRENHOLLOW_FIREBASE_WEB_API_KEY", "FIREBASE_AUTH_EMULATOR_HOST",
                                 "FIRESTORE_EMULATOR_HOST", "WRENHOLLOW_FIREBASE_KEY_PATH"};

mode_t mode_of(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

// Starts with `umask_for_child` in force (the child inherits it).
bool start_with_umask(wh::test::OffscreenApp& app, const QString& data, mode_t umask_for_child,
                      const QStringList& unset = kNoFirebase) {
    const mode_t previous = ::umask(umask_for_child);
    const bool started = app.start(data, unset);
    ::umask(previous);
    return started;
}

void stop(wh::test::OffscreenApp& app) {
    ASSERT_TRUE(app.signal_and_wait(SIGTERM));
    EXPECT_EQ(app.process().exitCode(), 0) << app.log().toStdString();
}

TEST(StartupProcess, NoAudioLibraryNoiseWithoutASoundCard) {
    ASSERT_TRUE(QFileInfo(wh::test::OffscreenApp::program()).isExecutable());
    // A machine whose only audio device is a card that is not there (ALSA says so on opening).
    QTemporaryDir alsa;
    ASSERT_TRUE(alsa.isValid());
    const QString config = alsa.filePath("asound.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "pcm.!default { type hw card \"nosuchcard\" }\n"
        "ctl.!default { type hw card \"nosuchcard\" }\n");
    file.close();
    const QByteArray previous = qgetenv("ALSA_CONFIG_PATH");
    qputenv("ALSA_CONFIG_PATH", config.toUtf8());

    wh::test::TempDataDir data;
    wh::test::OffscreenApp app;
    // The program itself must keep JACK from starting a server: nothing set for it here.
    const bool started = app.start(data.path(), kNoFirebase + QStringList{"JACK_NO_START_SERVER"});
    qputenv("ALSA_CONFIG_PATH", previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(app.wait_for_log(kLoginShown)) << app.log().toStdString();
    ASSERT_TRUE(app.wait_for_log(kAudioLoaded)) << app.log().toStdString();
    stop(app);

    const QString console = QString::fromUtf8(app.log());
    EXPECT_FALSE(console.contains(QLatin1String("ALSA lib"))) << console.toStdString();
    const QRegularExpression jack(QStringLiteral("jack"),
                                  QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(jack.match(console).hasMatch()) << console.toStdString();
    // Every line is one of ours.
    const QRegularExpression ours(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - [\w.]+ - [A-Z]+ - )"));
    for (const QString& line : console.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(ours.match(line).hasMatch()) << "not our line: " << line.toStdString();
    EXPECT_TRUE(console.contains(QLatin1String(" - root - INFO - Wrenhollow starting.")));
}

// Everything under `root` that group or others could read, write or enter, except the
// exported documents under reports/ (shared on purpose).
QStringList open_to_others(const QString& root) {
    QStringList found;
    if (mode_of(root) & 0077) found << QStringLiteral("%1 (%2)").arg(root).arg(mode_of(root), 0, 8);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QLatin1String("reports/"))) continue;
        if (mode_of(path) & 0077)
            found << QStringLiteral("%1 (%2)").arg(relative).arg(mode_of(path), 0, 8);
    }
    return found;
}

TEST(StartupProcess, AFreshDataFolderIsTheOwnersAloneWhateverTheUmask) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString data = parent.filePath("fresh/Wrenhollow");  // created by the program
    wh::test::OffscreenApp app;
    ASSERT_TRUE(start_with_umask(app, data, 0));
    ASSERT_TRUE(app.wait_for_log(kLoginShown)) << app.log().toStdString();
    stop(app);

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data + "/app.log"), 0600u);
    for (const char* folder : {"configs", "data", "reports"})
        EXPECT_EQ(mode_of(data + "/" + folder), 0700u) << folder;
    EXPECT_TRUE(QFileInfo::exists(data + "/configs/config_content.json"));
    const QStringList open = open_to_others(data);
    EXPECT_TRUE(open.isEmpty()) << "open to group or others: " << open.join(", ").toStdString();
}

TEST(StartupProcess, AnOlderLogThatOthersCouldReadIsNarrowedAndKept) {
    wh::test::TempDataDir data;
    const QString log_path = data.file("app.log");
    ASSERT_TRUE(wh::test::write_text_file(log_path, "an older line\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(log_path).constData(), 0644), 0);

    wh::test::OffscreenApp app;
    ASSERT_TRUE(start_with_umask(app, data.path(), 022));
    ASSERT_TRUE(app.wait_for_log(kLoginShown)) << app.log().toStdString();
    stop(app);

    EXPECT_EQ(mode_of(log_path), 0600u);
    const QByteArray text = wh::test::read_text_file(log_path);
    EXPECT_TRUE(text.startsWith("an older line\n"));
    EXPECT_TRUE(text.contains("Log file " + QFile::encodeName(log_path) +
                              " was readable by other accounts (mode 0644); it is now readable "
                              "by its owner only."))
        << text.toStdString();
    EXPECT_TRUE(text.contains(kLoginShown));
}

// Earlier builds kept unpublished work in <user data>/report-recovery; the program moves it to
// <user data>/data/report-recovery when it starts, before anyone signs in.
TEST(StartupProcess, EarlierRecoveryRecordsMoveIntoTheDataFolder) {
    wh::test::TempDataDir data;
    const QString name =
        QStringLiteral("92a6a537a937c6e36f94987a94b9f83f170f4a66ff320748a943c8b7000c85d5.json");
    const QByteArray record =
        R"({"uid": "uid-1", "scope": ["s1", "c1", "2026-12-15"], "dirty": true,)"
        R"( "saved_at": "2026-12-15T09:00:00+00:00", "snapshot": {}})";
    ASSERT_TRUE(wh::test::write_text_file(data.file("report-recovery/" + name), record));

    wh::test::OffscreenApp app;
    ASSERT_TRUE(start_with_umask(app, data.path(), 077));
    ASSERT_TRUE(app.wait_for_log(kLoginShown)) << app.log().toStdString();
    stop(app);

    EXPECT_TRUE(wh::test::read_text_file(data.file("data/report-recovery/" + name))
                    .contains("\"saved_at\": \"2026-12-15T09:00:00+00:00\""));
    EXPECT_FALSE(QFileInfo::exists(data.file("report-recovery/" + name)));
}

}  // namespace
