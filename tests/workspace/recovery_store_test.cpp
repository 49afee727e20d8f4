// The local recovery store: file names fixed by their hashing rule, reads that never raise,
// atomic writes (also under SIGKILL) and kept media copies.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "support/temp_data_dir.h"
#include "workspace/recovery_store.h"

using wh::Json;
using namespace wh::workspace;

namespace {
constexpr const char* kWriterFolder = "WH_RECOVERY_WRITER_FOLDER";
const Scope kScope{"学校", "c1", "2026-12-15"};
}  // namespace

TEST(RecoveryStore, PathIsTheDigestOfTheEscapedArray) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    // sha256 of ["uid-1", "\u5b66\u6821", "c1", "2026-12-15"] (Python json.dumps).
    EXPECT_EQ(store.path("uid-1", kScope),
              root.path() +
                  "/report-recovery/"
                  "92a6a537a937c6e36f94987a94b9f83f170f4a66ff320748a943c8b7000c85d5.json");
    // sha256 of ["a", "b", "c", "d"].
    EXPECT_EQ(QFileInfo(store.path("a", {"b", "c", "d"})).fileName(),
              "c6cce423a05e82c09a6c06e51cf5ac4e1b725571221a3eb6550e60a7b7e8a59d.json");
    // sha256 of ["u\ud83d\ude00", "s", "c\u007f", "d"]: outside the BMP as a surrogate pair.
    EXPECT_EQ(QFileInfo(store.path("u😀", {"s", "c\x7f", "d"})).fileName(),
              "9e69b1e589c99a83f864a485937036815052318e391c8db5d7a33fa54f09fb2a.json");
}

TEST(RecoveryStore, WriteAddsOwnerAndScopeAndReadChecksThem) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    const Json value = {{"snapshot", {{"common", {{"classroom_highlights", "搭积木"}}}}},
                        {"dirty", true},
                        {"saved_at", utc_now().toStdString()}};
    const Json written = store.write("uid-1", kScope, value);
    EXPECT_EQ(written["uid"], "uid-1");
    EXPECT_EQ(written["scope"], Json::array({"学校", "c1", "2026-12-15"}));
    const auto read = store.read("uid-1", kScope);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, written);
    // Non-ASCII text is stored unescaped.
    QFile file(store.path("uid-1", kScope));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("搭积木"));
    file.close();
    // Only the target is left in the folder.
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files),
              QStringList{QFileInfo(store.path("uid-1", kScope)).fileName()});

    EXPECT_FALSE(store.read("uid-2", kScope).has_value());
    EXPECT_FALSE(store.read("uid-1", {"学校", "c1", "2026-12-16"}).has_value());
}

TEST(RecoveryStore, ForeignFilesReadAsAbsentAndBrokenOnesRaise) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    Json record = store.write("uid-1", kScope, {{"dirty", true}});
    const QString path = store.path("uid-1", kScope);

    record["uid"] = "someone-else";
    ASSERT_TRUE(wh::write_json_file_atomic(path, record));
    EXPECT_FALSE(store.read("uid-1", kScope).has_value());

    record["uid"] = "uid-1";
    record["scope"] = Json::array({"学校", "c2", "2026-12-15"});
    ASSERT_TRUE(wh::write_json_file_atomic(path, record));
    EXPECT_FALSE(store.read("uid-1", kScope).has_value());

    // A broken record is not "no record": it raises, so nobody writes over it.
    for (const char* broken : {"{\"uid\": \"uid-1\", \"sco", "[1, 2]"}) {
        ASSERT_TRUE(wh::test::write_text_file(path, broken));
        EXPECT_THROW(store.read("uid-1", kScope), std::runtime_error) << broken;
    }
    EXPECT_FALSE(store.read("nobody", kScope).has_value());
}

TEST(RecoveryStore, TheOfferedWorkLivesBesideTheRecord) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    const QString record = store.path("uid-1", kScope);
    EXPECT_EQ(store.offered_path("uid-1", kScope),
              record.left(record.size() - 5) + ".offered.json");
    EXPECT_FALSE(store.read_offered("uid-1", kScope).has_value());

    store.write("uid-1", kScope, {{"round", 1}});
    store.write_offered("uid-1", kScope, {{"round", "offered"}});
    store.write("uid-1", kScope, {{"round", 2}});
    EXPECT_EQ(store.read_offered("uid-1", kScope)->at("round"), "offered");
    EXPECT_EQ(store.read("uid-1", kScope)->at("round"), 2);
    EXPECT_FALSE(store.read_offered("uid-2", kScope).has_value());

    store.remove_offered("uid-1", kScope);
    EXPECT_FALSE(QFileInfo::exists(store.offered_path("uid-1", kScope)));
    EXPECT_EQ(store.read("uid-1", kScope)->at("round"), 2);
    store.remove_offered("uid-1", kScope);  // nothing left to remove
}

TEST(RecoveryStore, WriteFailureKeepsTheOldRecordAndRaises) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    store.write("uid-1", kScope, {{"round", 1}});
    ASSERT_TRUE(QFile::setPermissions(store.folder(), QFile::ReadOwner | QFile::ExeOwner));
    if (!QFileInfo(store.folder()).isWritable()) {  // root ignores the folder's mode
        EXPECT_THROW(store.write("uid-1", kScope, {{"round", 2}}), std::runtime_error);
    }
    QFile::setPermissions(store.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(store.read("uid-1", kScope)->at("round"), 1);

    // A store whose folder cannot be created raises too, and leaves nothing behind.
    QTemporaryDir other;
    ASSERT_TRUE(wh::test::write_text_file(other.filePath("report-recovery"), "a file"));
    RecoveryStore blocked(other.path());
    EXPECT_THROW(blocked.write("uid-1", kScope, {{"round", 1}}), std::runtime_error);
    EXPECT_FALSE(blocked.read("uid-1", kScope).has_value());
}

TEST(RecoveryStore, KeepMediaCopiesOncePerFileVersion) {
    QTemporaryDir root;
    QTemporaryDir outside;
    RecoveryStore store(root.path());
    const QString photo = outside.filePath("Photo.JPG");
    ASSERT_TRUE(wh::test::write_text_file(photo, "first"));

    const QString kept = store.keep_media(photo);
    EXPECT_TRUE(kept.startsWith(store.folder() + "/media/")) << kept.toStdString();
    EXPECT_TRUE(kept.endsWith(".jpg"));
    EXPECT_EQ(wh::test::read_text_file(kept), "first");
    EXPECT_EQ(store.keep_media(photo), kept);
    EXPECT_EQ(store.keep_media(kept), kept);  // already inside the store
    EXPECT_FALSE(QFile::exists(kept + ".tmp"));

    QThread::msleep(20);
    ASSERT_TRUE(wh::test::write_text_file(photo, "second version"));
    const QString kept_again = store.keep_media(photo);
    EXPECT_NE(kept_again, kept);
    EXPECT_EQ(wh::test::read_text_file(kept_again), "second version");
    EXPECT_TRUE(QFile::exists(kept));  // the old copy stays

    EXPECT_EQ(store.keep_media(outside.filePath("missing.png")), outside.filePath("missing.png"));
    EXPECT_EQ(store.keep_media("wh-media://m1"), "wh-media://m1");
}

// The writer: runs only inside the child process started below.
TEST(RecoveryWriterLoop, WritesUntilKilled) {
    const QString folder = qEnvironmentVariable(kWriterFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "runs as the writer process only";
    RecoveryStore store(folder);
    Json children = Json::array();
    for (int i = 0; i < 30; ++i)
        children.push_back({{"child_name", "孩子 " + std::to_string(i)},
                            {"learning_highlights", std::string(1200, 'x')}});
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (long n = 0;; ++n) {
        store.write("uid-1", kScope,
                    {{"round", n}, {"snapshot", {{"children", children}}}, {"dirty", true}});
    }
}

TEST(RecoveryStoreCrashSafety, KilledWritersLeaveTheOldOrTheNewRecord) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    store.write("uid-1", kScope, {{"round", -1}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kWriterFolder, root.path());
    long last_round = -1;
    for (int round = 0; round < 20; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=RecoveryWriterLoop.WritesUntilKilled"});
        ASSERT_TRUE(writer.waitForStarted(10000));
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "writer did not start writing";
        QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(5, 80)));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        writer.waitForFinished(10000);

        const auto record = store.read("uid-1", kScope);
        ASSERT_TRUE(record.has_value()) << "round " << round << ": the record is not whole";
        const long written_round = record->at("round").get<long>();
        if (written_round >= 0) {
            EXPECT_EQ(record->at("snapshot").at("children").size(), 30u);
        }
        last_round = std::max(last_round, written_round);
    }
    EXPECT_GE(last_round, 0) << "the writer never replaced the record";
}
