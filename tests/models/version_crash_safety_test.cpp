// Crash safety of version files, with real processes: writers saving temporary and permanent
// versions in a loop are killed with SIGKILL at random moments, alone or two at once on the
// same data folder; every version file must then be whole, and the only other files allowed
// are the "<target>.tmp" files of interrupted saves. A writer killed half-way through a save
// (by a file-size limit) shows what such a leftover becomes: the old version stays readable,
// and the next save or the clearing of the temporary data removes tmp.json.tmp.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <memory>

#include "models/report_model.h"
#include "support/temp_data_dir.h"

using wh::Json;

namespace {

constexpr const char* kLoopVariable = "WH_VERSION_WRITER_LOOP";
constexpr const char* kKilledSaveVariable = "WH_VERSION_KILLED_SAVE";
// The file-size limit under which the killed save dies: far above the first, small version,
// far below the second one.
constexpr rlim_t kSizeLimit = 16 * 1024;

std::unique_ptr<QProcess> start_helper(const QString& data_dir, const char* variable,
                                       const QByteArray& value, const char* test_name) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    env.insert("WH_CHILD_DATA_DIR", data_dir);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + test_name});
    return process;
}

// Waits until the writer says it writes (GoogleTest's own banner comes first); keeps what it
// printed in `out`.
bool wait_until_writing(QProcess& writer, QByteArray& out) {
    while (!out.contains("writing\n")) {
        if (!writer.waitForReadyRead(20000)) return false;
        out += writer.readAllStandardOutput();
    }
    return true;
}

// Every file under data/, relative to it, sorted.
QStringList files_under(const QString& data_dir) {
    QStringList out;
    QDirIterator it(data_dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(data_dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// True when `path` holds one whole version of one writer: it parses, and every child holds
// the same notes (two writers' bytes mixed in one file would break one or the other).
bool parses_as_version(const QString& path) {
    try {
        const Json version = Json::parse(wh::test::read_text_file(path).toStdString());
        if (!version.contains("snapshot")) return false;
        const Json& children = version["snapshot"]["children"];
        for (const Json& child : children)
            if (child["learning_highlights"] != children[0]["learning_highlights"]) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The writer: runs only inside the child processes started below. Prints the path of every
// permanent version it saved.
TEST(VersionWriterLoop, SavesUntilKilled) {
    if (qEnvironmentVariableIsEmpty(kLoopVariable))
        GTEST_SKIP() << "runs as the writer process only";
    // Each writer's notes differ in length and letter, so a file mixing two writers shows.
    const bool second_writer = qgetenv(kLoopVariable) == "2";
    const QString notes =
        second_writer ? QString(333, QLatin1Char('x')) : QString(400, QChar(u'学'));
    wh::ReportModel model;
    for (int i = 0; i < 30; ++i) {
        model.add_child(QStringLiteral("Child %1").arg(i));
        model.set_field(QStringLiteral("children[%1].learning_highlights").arg(i), notes);
    }
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (long n = 0;; ++n) {
        model.set_field("common.classroom_highlights", QStringLiteral("round %1").arg(n));
        model.save_version(QString(), QString(), /*is_permanent=*/false);
        const auto permanent =
            model.save_version(QString(), QString(), /*is_permanent=*/true, "Saved");
        if (permanent) {
            std::printf("saved %s\n", permanent->toUtf8().constData());
            std::fflush(stdout);
        }
    }
}

// The other writer: saves once, then saves a much larger version under a file-size limit; the
// limit's signal ends the process in the middle of that write, as a power cut or a kill would.
TEST(VersionWriterKilledMidSave, SavesOnceThenDiesInTheSecondSave) {
    if (qEnvironmentVariableIsEmpty(kKilledSaveVariable))
        GTEST_SKIP() << "runs as the writer process only";
    const bool permanent = qgetenv(kKilledSaveVariable) == "permanent";
    wh::ReportModel model;
    model.set_field("common.classroom_highlights", "the first save");
    ASSERT_TRUE(model.save_version("first", "", permanent));
    model.set_field("common.classroom_highlights", QString(64 * 1024, QLatin1Char('x')));
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = kSizeLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    model.save_version("second", "", permanent);
    ADD_FAILURE() << "the second save outlived the file-size limit";
}

class VersionCrashSafety : public ::testing::Test {
  protected:
    QString data_dir() const { return data_.path() + "/data"; }

    // Checks every file under data/ after writers were killed: versions whole, anything else
    // only a "<target>.tmp" beside a temporary or permanent version's own name. Returns how
    // many whole versions were found.
    int check_only_whole_files_and_own_leftovers(int round) {
        static const QRegularExpression permanent_name(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}/Version-\\d{4}-\\d{2}-\\d{2}-\\d{4}-Saved"
                           "(-\\d+)?\\.json$"));
        int whole = 0;
        for (const QString& file : files_under(data_dir())) {
            SCOPED_TRACE("round " + std::to_string(round) + ": " + file.toStdString());
            const bool leftover = file.endsWith(QLatin1String(".tmp"));
            const QString target = leftover ? file.chopped(4) : file;
            EXPECT_TRUE(target == QLatin1String("tmp.json") ||
                        permanent_name.match(target).hasMatch())
                << "not a version file, nor the temporary file of one";
            if (leftover) continue;
            EXPECT_TRUE(parses_as_version(data_dir() + '/' + file)) << "not whole";
            ++whole;
        }
        return whole;
    }

    wh::test::TempDataDir data_;
};

TEST_F(VersionCrashSafety, KilledWritersLeaveOnlyWholeFiles) {
    int rounds_with_files = 0;
    for (int round = 0; round < 25; ++round) {
        auto writer = start_helper(data_.path(), kLoopVariable, "1", "VersionWriterLoop.*");
        ASSERT_TRUE(writer->waitForStarted(10000));
        QByteArray out;
        ASSERT_TRUE(wait_until_writing(*writer, out)) << "writer did not start writing";
        QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(5, 120)));
        ::kill(static_cast<pid_t>(writer->processId()), SIGKILL);
        writer->waitForFinished(10000);
        if (check_only_whole_files_and_own_leftovers(round) > 0) ++rounds_with_files;
        if (HasFailure()) return;
    }
    EXPECT_GT(rounds_with_files, 0) << "the writer never got a file written";
    EXPECT_TRUE(QFile::exists(data_dir() + "/tmp.json"));
}

// Two instances of the program saving into one data folder: the shared temporary name is
// never written by both at once, and no permanent version replaces another.
TEST_F(VersionCrashSafety, TwoWritersAtOnceLeaveWholeFilesAndKeepEveryPermanentVersion) {
    QSet<QString> reported;
    for (int round = 0; round < 12; ++round) {
        std::unique_ptr<QProcess> writers[2];
        QByteArray out[2];
        for (int i = 0; i < 2; ++i) {
            writers[i] = start_helper(data_.path(), kLoopVariable, QByteArray::number(i + 1),
                                      "VersionWriterLoop.*");
            ASSERT_TRUE(writers[i]->waitForStarted(10000));
        }
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(wait_until_writing(*writers[i], out[i])) << "writer did not start writing";
        // Meanwhile tmp.json, whenever it is there, is one writer's whole version.
        QElapsedTimer running;
        running.start();
        const int run_ms = QRandomGenerator::global()->bounded(100, 300);
        while (running.elapsed() < run_ms) {
            const QString tmp_json = data_dir() + "/tmp.json";
            if (QFileInfo::exists(tmp_json)) {
                ASSERT_TRUE(parses_as_version(tmp_json)) << "round " << round << ": not whole";
            }
        }
        for (auto& writer : writers) ::kill(static_cast<pid_t>(writer->processId()), SIGKILL);
        for (int i = 0; i < 2; ++i) {
            writers[i]->waitForFinished(10000);
            out[i] += writers[i]->readAllStandardOutput();
            for (const QByteArray& line : out[i].split('\n')) {
                if (!line.startsWith("saved ")) continue;
                const QString path = QString::fromUtf8(line.mid(6));
                EXPECT_FALSE(reported.contains(path))
                    << "two saves were given " << path.toStdString();
                reported.insert(path);
            }
        }
        check_only_whole_files_and_own_leftovers(round);
        if (HasFailure()) return;
    }
    ASSERT_FALSE(reported.isEmpty()) << "no permanent version was saved";
    for (const QString& path : reported)
        EXPECT_TRUE(parses_as_version(path)) << path.toStdString() << " is gone or not whole";
}

TEST_F(VersionCrashSafety, ASaveKilledHalfWayLeavesTmpJsonTmpUntilTheNextSaveOrTheClearing) {
    const auto kill_a_save = [this](const QByteArray& kind) {
        auto writer =
            start_helper(data_.path(), kKilledSaveVariable, kind, "VersionWriterKilledMidSave.*");
        ASSERT_TRUE(writer->waitForFinished(30000));
        ASSERT_EQ(writer->exitStatus(), QProcess::CrashExit)
            << "the writer was not ended by the limit:\n"
            << writer->readAllStandardOutput().toStdString();
    };
    const QString tmp_json = data_dir() + "/tmp.json";
    const QString leftover = data_dir() + "/tmp.json.tmp";

    ASSERT_NO_FATAL_FAILURE(kill_a_save("temporary"));
    ASSERT_EQ(files_under(data_dir()), (QStringList{"tmp.json", "tmp.json.tmp"}));
    EXPECT_EQ(QFileInfo(leftover).size(), static_cast<qint64>(kSizeLimit)) << "cut off";
    EXPECT_FALSE(parses_as_version(leftover));
    wh::ReportModel model;
    const auto old = model.get_latest_temp_version();
    ASSERT_TRUE(old) << "the last whole version stays readable";
    EXPECT_EQ(old->step_id, "first");
    EXPECT_EQ(old->file_path, tmp_json);
    EXPECT_TRUE(model.get_all_versions().empty()) << "a leftover is never listed";

    // The next save writes through the same temporary file and leaves nothing beside it.
    ASSERT_TRUE(model.save_version("next"));
    EXPECT_EQ(files_under(data_dir()), QStringList{"tmp.json"});
    EXPECT_EQ(model.get_latest_temp_version()->step_id, "next");

    // Starting a new report clears both.
    ASSERT_NO_FATAL_FAILURE(kill_a_save("temporary"));
    ASSERT_EQ(files_under(data_dir()), (QStringList{"tmp.json", "tmp.json.tmp"}));
    EXPECT_TRUE(model.clear_temp_data());
    EXPECT_EQ(files_under(data_dir()), QStringList{});

    // A permanent save killed half-way: the leftover lies beside the name it was going to
    // take, and only the whole version is listed.
    ASSERT_NO_FATAL_FAILURE(kill_a_save("permanent"));
    const QStringList files = files_under(data_dir());
    const QStringList versions = files.filter(QRegularExpression("\\.json$"));
    const QStringList leftovers = files.filter(QRegularExpression("\\.json\\.tmp$"));
    ASSERT_EQ(versions.size(), 1) << files.join(", ").toStdString();
    ASSERT_EQ(leftovers.size(), 1) << files.join(", ").toStdString();
    EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_NE(leftovers[0], versions[0] + ".tmp") << "the saved version was not its target";
    EXPECT_EQ(QFileInfo(data_dir() + '/' + leftovers[0]).dir().dirName(),
              QFileInfo(data_dir() + '/' + versions[0]).dir().dirName());
    check_only_whole_files_and_own_leftovers(0);
    const auto listed = model.get_all_versions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].step_id, "first");
}
