// Crash safety of version files: a writer process saving temporary and permanent versions in
// a loop is killed with SIGKILL at random moments; every version file and tmp.json must then
// be absent or whole.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "models/report_model.h"
#include "support/temp_data_dir.h"

using wh::Json;

namespace {
constexpr const char* kLoopVariable = "WH_VERSION_WRITER_LOOP";
}

// The writer: runs only inside the child process started below.
TEST(VersionWriterLoop, SavesUntilKilled) {
    if (qEnvironmentVariableIsEmpty(kLoopVariable))
        GTEST_SKIP() << "runs as the writer process only";
    wh::ReportModel model;
    for (int i = 0; i < 30; ++i) {
        model.add_child(QStringLiteral("Child %1").arg(i));
        model.set_field(QStringLiteral("children[%1].learning_highlights").arg(i),
                        QString(400, QChar(u'学')));
    }
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (long n = 0;; ++n) {
        model.set_field("common.classroom_highlights", QStringLiteral("round %1").arg(n));
        model.save_version(QString(), QString(), /*is_permanent=*/false);
        model.save_version(QString(), QString(), /*is_permanent=*/true, QStringLiteral("Saved"));
    }
}

TEST(VersionCrashSafety, KilledWritersLeaveOnlyWholeFiles) {
    wh::test::TempDataDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kLoopVariable, "1");
    env.insert("WH_CHILD_DATA_DIR", data.path());
    int rounds_with_files = 0;
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=VersionWriterLoop.SavesUntilKilled"});
        ASSERT_TRUE(writer.waitForStarted(10000));
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "writer did not start writing";
        QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(5, 120)));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        writer.waitForFinished(10000);

        int whole = 0;
        QDirIterator it(data.path() + "/data", {"*.json"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray bytes = wh::test::read_text_file(path);
            Json parsed;
            ASSERT_NO_THROW(parsed = Json::parse(bytes.toStdString()))
                << "round " << round << ": " << path.toStdString() << " is not whole";
            ASSERT_TRUE(parsed.contains("snapshot")) << path.toStdString();
            ++whole;
        }
        if (whole > 0) ++rounds_with_files;
    }
    EXPECT_GT(rounds_with_files, 0) << "the writer never got a file written";
    EXPECT_TRUE(QFile::exists(data.path() + "/data/tmp.json"));
}
