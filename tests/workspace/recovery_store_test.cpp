// The local recovery store: file names fixed by their hashing rule, reads that tell a missing
// record from one that cannot be read, atomic writes (also under SIGKILL), kept media copies
// named by their file's path, time and size, and the move of earlier builds' records from
// <user data>/report-recovery into <user data>/data/report-recovery.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "support/file_size_limit.h"
#include "support/sha256_hex.h"
#include "support/temp_data_dir.h"
#include "workspace/recovery_store.h"

using wh::Json;
using namespace wh::workspace;

using wh::test::sha256_hex_of;

namespace {
constexpr const char* kWriterFolder = "WH_RECOVERY_WRITER_FOLDER";
const Scope kScope{"学校", "c1", "2026-12-15"};
// The record file of ("uid-1", kScope): sha256 of ["uid-1", "\u5b66\u6821", "c1", "2026-12-15"].
const QString kRecordName =
    QStringLiteral("92a6a537a937c6e36f94987a94b9f83f170f4a66ff320748a943c8b7000c85d5.json");

// The kept copy's name by the rule: sha256(realpath | mtime in ns | size) + lower extension.
QString expected_kept_name(const QString& path, const QString& lower_extension) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) return {};
    struct stat info {};
    if (::stat(resolved, &info) != 0) return {};
    const long long ns =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    const QByteArray key = QByteArray(resolved) + "|" + QByteArray::number(ns) + "|" +
                           QByteArray::number(static_cast<qlonglong>(info.st_size));
    return sha256_hex_of(key) + lower_extension;
}

bool set_mtime(const QString& path, long long seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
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

TEST(RecoveryStore, ForeignRecordsReadAsAbsent) {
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

    EXPECT_FALSE(store.read("nobody", kScope).has_value());
}

// A record that is there but cannot be read is never "no record": the caller would write a
// fresh one over it. The error names the file, never its content.
TEST(RecoveryStore, UnreadableRecordsRaiseNamingTheFile) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    const QString path = root.path() + "/report-recovery/" + kRecordName;
    const QByteArray cases[] = {"{\"uid\": \"uid-1\", \"secret-draft-text", "null", "[]",
                                "\"secret-draft-text\"", ""};
    for (const QByteArray& content : cases) {
        ASSERT_TRUE(wh::test::write_text_file(path, content));
        try {
            store.read("uid-1", kScope);
            ADD_FAILURE() << "no error for " << content.toStdString();
        } catch (const RecoveryReadError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(path.toStdString()), std::string::npos) << text;
            EXPECT_EQ(text.find("secret-draft-text"), std::string::npos) << text;
            EXPECT_EQ(error.path(), path);
        }
        EXPECT_EQ(wh::test::read_text_file(path), content);  // left as it was
    }
    // A folder where the record should be cannot be read either.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_THROW(store.read("uid-1", kScope), std::runtime_error);
}

TEST(RecoveryStore, TheOfferedWorkLivesBesideTheRecord) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    const QString record = store.path("uid-1", kScope);
    EXPECT_EQ(store.offered_path("uid-1", kScope),
              record.left(record.size() - 5) + ".offered.json");
    EXPECT_FALSE(store.read_offered("uid-1", kScope).has_value());

    store.write("uid-1", kScope, {{"saved_at", 1}});
    store.write_offered("uid-1", kScope, {{"saved_at", "offered"}});
    store.write("uid-1", kScope, {{"saved_at", 2}});
    EXPECT_EQ(store.read_offered("uid-1", kScope)->at("saved_at"), "offered");
    EXPECT_EQ(store.read("uid-1", kScope)->at("saved_at"), 2);
    EXPECT_FALSE(store.read_offered("uid-2", kScope).has_value());

    store.remove_offered("uid-1", kScope);
    EXPECT_FALSE(QFileInfo::exists(store.offered_path("uid-1", kScope)));
    EXPECT_EQ(store.read("uid-1", kScope)->at("saved_at"), 2);
    store.remove_offered("uid-1", kScope);  // nothing left to remove
}

TEST(RecoveryStore, WriteFailureKeepsTheOldRecordAndRaises) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    store.write("uid-1", kScope, {{"saved_at", 1}});
    const QStringList before = QDir(store.folder()).entryList(QDir::Files | QDir::Hidden);

    // The disk "fills up" halfway through the new record: writes past 512 bytes fail. This
    // holds for root too, which a folder's mode would not stop.
    bool raised = false;
    {
        const wh::test::FileSizeLimit limit(512);
        ASSERT_TRUE(limit.active());
        try {
            store.write("uid-1", kScope, {{"saved_at", 2}, {"snapshot", std::string(4000, 'x')}});
        } catch (const std::runtime_error&) {
            raised = true;
        }
    }

    EXPECT_TRUE(raised);
    EXPECT_EQ(store.read("uid-1", kScope)->at("saved_at"), 1);
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), before);

    // A store whose folder cannot be created raises too, and leaves nothing behind.
    QTemporaryDir other;
    ASSERT_TRUE(wh::test::write_text_file(other.filePath("report-recovery"), "a file"));
    RecoveryStore blocked(other.path());
    EXPECT_THROW(blocked.write("uid-1", kScope, {{"saved_at", 1}}), std::runtime_error);
    EXPECT_FALSE(blocked.read("uid-1", kScope).has_value());
}

TEST(RecoveryStore, OnlyTheRecordsOwnKeysAreKept) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    // A file with keys of its own (as an earlier or foreign writer may leave): they are not
    // read, and never written again.
    ASSERT_TRUE(QDir().mkpath(store.folder()));
    QFile file(store.path("uid-1", kScope));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"uid": "uid-1", "scope": ["学校", "c1", "2026-12-15"],
        "snapshot": {"common": {}}, "dirty": true, "saved_at": "x", "junk": "yyyy",
        "media_ids": {}, "base": {"revision": 1}, "backup_pending": true})"));
    file.close();
    auto record = store.read("uid-1", kScope);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->contains("junk"));
    EXPECT_TRUE(record->value("backup_pending", false));
    (*record)["extra"] = "more";
    store.write("uid-1", kScope, *record);
    QFile again(store.path("uid-1", kScope));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    const QByteArray text = again.readAll();
    EXPECT_FALSE(text.contains("junk"));
    EXPECT_FALSE(text.contains("extra"));
    EXPECT_TRUE(text.contains("backup_pending"));
}

TEST(RecoveryStore, AnUnreadableFileIsSetAsideUnderANameThatSaysSo) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    ASSERT_TRUE(QDir().mkpath(store.folder()));
    const QString path = store.path("uid-1", kScope);
    ASSERT_TRUE(wh::test::write_text_file(path, "{trunc"));
    EXPECT_THROW(store.read("uid-1", kScope), RecoveryReadError);
    const QString kept = store.set_aside(path);
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(kRecordName + ".unreadable-"))
        << kept.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(store.read("uid-1", kScope).has_value());
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{trunc"));
}

TEST(RecoveryStore, SavedTimesCompareAsInstants) {
    const struct {
        const char* a;
        const char* b;
        int order;  // sign of compare_saved_at(a, b)
    } cases[] = {
        {"2026-12-15T10:00:00+00:00", "2026-12-15T10:00:00Z", 0},
        {"2026-12-15T10:00:00.000001+00:00", "2026-12-15T10:00:00Z", 1},
        {"2026-12-15T10:00:00.000001+00:00", "2026-12-15T10:00:00.000002Z", -1},
        {"2026-12-15T11:30:00+01:00", "2026-12-15T10:00:00Z", 1},
        {"2026-12-15T12:00:00+03:00", "2026-12-15T10:00:00Z", -1},
        {"2026-12-15T09:59:59.9+00:00", "2026-12-15T10:00:00Z", -1},
        {"2026-12-15T10:00:00.5Z", "2026-12-15T10:00:00.400+00:00", 1},
        {"2026-12-15 10:00:00+00:00", "2026-12-15T10:00:00Z", 0},
        {"2026-12-16T00:30:00+05:30", "2026-12-15T19:00:00Z", 0},
        // Not a time at all: as text.
        {"later", "earlier", 1},
    };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compare_saved_at(c.a, c.b)), c.order);
        EXPECT_EQ(sign(compare_saved_at(c.b, c.a)), -c.order);
    }
}

TEST(RecoveryStore, KeepMediaCopiesOncePerFileVersion) {
    QTemporaryDir root;
    QTemporaryDir outside;
    RecoveryStore store(root.path());
    const QString photo = outside.filePath("Photo.JPG");
    ASSERT_TRUE(wh::test::write_text_file(photo, "first"));
    ASSERT_TRUE(set_mtime(photo, 1765800000, 123456789));

    const QString kept = store.keep_media(photo);
    EXPECT_EQ(kept, root.path() + "/report-recovery/media/" + expected_kept_name(photo, ".jpg"));
    EXPECT_EQ(wh::test::read_text_file(kept), "first");
    EXPECT_EQ(store.keep_media(photo), kept);
    EXPECT_EQ(store.keep_media(kept), kept);  // already inside the store
    EXPECT_FALSE(QFile::exists(kept + ".tmp"));

    // Same size, written 1 ms later: another version of the file, another copy.
    ASSERT_TRUE(wh::test::write_text_file(photo, "later"));
    ASSERT_TRUE(set_mtime(photo, 1765800000, 124456789));
    const QString kept_later = store.keep_media(photo);
    EXPECT_EQ(kept_later,
              root.path() + "/report-recovery/media/" + expected_kept_name(photo, ".jpg"));
    EXPECT_NE(kept_later, kept);
    EXPECT_EQ(wh::test::read_text_file(kept_later), "later");
    EXPECT_EQ(wh::test::read_text_file(kept), "first");  // the old copy stays

    // Reached through a link, the file is named by its resolved path.
    const QString link = outside.filePath("link-to-photo.Jpeg");
    ASSERT_TRUE(QFile::link(photo, link));
    EXPECT_EQ(store.keep_media(link),
              root.path() + "/report-recovery/media/" + expected_kept_name(photo, ".jpeg"));

    EXPECT_EQ(store.keep_media(outside.filePath("missing.png")), outside.filePath("missing.png"));
    EXPECT_EQ(store.keep_media("wh-media://m1"), "wh-media://m1");
}

TEST(RecoveryStore, KeepMediaFailureIsItsOwnError) {
    QTemporaryDir root;
    QTemporaryDir outside;
    RecoveryStore store(root.path());
    const QString photo = outside.filePath("photo.png");
    ASSERT_TRUE(wh::test::write_text_file(photo, "png"));
    // The media folder cannot be made: a file holds its name.
    ASSERT_TRUE(wh::test::write_text_file(root.path() + "/report-recovery/media", "in the way"));
    try {
        store.keep_media(photo);
        FAIL() << "no error";
    } catch (const KeepMediaError& error) {
        EXPECT_EQ(error.source(), photo);
        EXPECT_NE(std::string(error.what()).find(photo.toStdString()), std::string::npos);
    }
}

// Earlier builds kept the store in <user data>/report-recovery; its place is
// <user data>/data/report-recovery. At start the records move over and nothing is lost.
namespace {
Json record_saved(const char* saved_at, const char* text) {
    return {{"uid", "uid-1"},
            {"scope", Json::array({"学校", "c1", "2026-12-15"})},
            {"dirty", true},
            {"saved_at", saved_at},
            {"snapshot", {{"common", {{"classroom_highlights", text}}}}}};
}

// The highlights of the record in `path`, "<absent>" or "<unreadable>".
std::string highlights_in(const QString& path) {
    if (!QFileInfo::exists(path)) return "<absent>";
    const wh::JsonReadResult read = wh::read_json_file(path);
    if (!read.value || !read.value->is_object()) return "<unreadable>";
    return read.value->at("snapshot").at("common").at("classroom_highlights").get<std::string>();
}
}  // namespace

TEST(RecoveryFolderMove, EarlierRecordsMoveIntoTheDataFolderNeverOverANewerOne) {
    struct Case {
        const char* name;
        std::optional<Json> earlier;  // in <user data>/report-recovery
        const char* earlier_raw;      // written as it is when set (an unreadable record)
        std::optional<Json> current;  // in <user data>/data/report-recovery
        std::string expect_current;
        std::string expect_earlier;
    };
    const Case cases[] = {
        {"earlier only", record_saved("2026-12-15T09:00:00.000001+00:00", "earlier"), nullptr,
         std::nullopt, "earlier", "<absent>"},
        {"both, the earlier newer", record_saved("2026-12-15T10:00:00.000001+00:00", "earlier"),
         nullptr, record_saved("2026-12-15T09:00:00.000001+00:00", "current"), "earlier",
         "current"},
        {"both, the current newer", record_saved("2026-12-15T09:00:00.000001+00:00", "earlier"),
         nullptr, record_saved("2026-12-15T10:00:00.000001+00:00", "current"), "current",
         "earlier"},
        {"both, saved at the same time", record_saved("2026-12-15T09:00:00+00:00", "earlier"),
         nullptr, record_saved("2026-12-15T09:00:00+00:00", "current"), "current", "earlier"},
        // Instants, not text: 10:30 in UTC is later than 11:00 at +01:00.
        {"both, times with other offsets", record_saved("2026-12-15T10:30:00+00:00", "earlier"),
         nullptr, record_saved("2026-12-15T11:00:00+01:00", "current"), "earlier", "current"},
        {"unreadable earlier record", std::nullopt, "{\"uid\": \"uid-1\", \"snap", std::nullopt,
         "<absent>", "<unreadable>"},
        {"unreadable earlier record beside a current one", std::nullopt, "[]",
         record_saved("2026-12-15T09:00:00+00:00", "current"), "current", "<unreadable>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wh::test::TempDataDir data;
        const QString earlier = data.path() + "/report-recovery/" + kRecordName;
        const QString current = data.path() + "/data/report-recovery/" + kRecordName;
        if (c.earlier) {
            ASSERT_TRUE(wh::write_json_file_atomic(earlier, *c.earlier));
        }
        if (c.earlier_raw) {
            ASSERT_TRUE(wh::test::write_text_file(earlier, c.earlier_raw));
        }
        if (c.current) {
            ASSERT_TRUE(wh::write_json_file_atomic(current, *c.current));
        }

        move_legacy_recovery_records_on_startup();
        EXPECT_EQ(highlights_in(current), c.expect_current);
        EXPECT_EQ(highlights_in(earlier), c.expect_earlier);
        // A second start changes nothing.
        move_legacy_recovery_records_on_startup();
        EXPECT_EQ(highlights_in(current), c.expect_current);
        EXPECT_EQ(highlights_in(earlier), c.expect_earlier);
        // The store reads the record where the workspace looks for it.
        if (c.expect_current != "<absent>") {
            const auto read = RecoveryStore(data.path() + "/data").read("uid-1", kScope);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->at("snapshot").at("common").at("classroom_highlights"),
                      c.expect_current);
        }
    }
}

TEST(RecoveryFolderMove, KeptAndDownloadedMediaMoveWithTheRecordsThatNameThem) {
    wh::test::TempDataDir data;
    const QString earlier = data.path() + "/report-recovery";
    const QString kept = earlier + "/media/0123abcd.jpg";
    const QString downloaded = earlier + "/published-media/4567ef.png";
    ASSERT_TRUE(wh::test::write_text_file(kept, "kept photo"));
    ASSERT_TRUE(wh::test::write_text_file(downloaded, "published photo"));
    Json record = record_saved("2026-12-15T09:00:00+00:00", "earlier");
    record["snapshot"]["common"]["classroom_moments"] =
        Json::array({kept.toStdString(), downloaded.toStdString(), "wh-media://m9"});
    record["media_ids"] = {{downloaded.toStdString(), "m1"}, {"wh-media://m9", "m9"}};
    ASSERT_TRUE(wh::write_json_file_atomic(earlier + "/" + kRecordName, record));

    move_legacy_recovery_records_on_startup();
    const QString moved_kept = data.path() + "/data/report-recovery/media/0123abcd.jpg";
    const QString moved_downloaded =
        data.path() + "/data/report-recovery/published-media/4567ef.png";
    EXPECT_EQ(wh::test::read_text_file(moved_kept), "kept photo");
    EXPECT_EQ(wh::test::read_text_file(moved_downloaded), "published photo");
    const auto read = RecoveryStore(data.path() + "/data").read("uid-1", kScope);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(
        read->at("snapshot").at("common").at("classroom_moments"),
        Json::array({moved_kept.toStdString(), moved_downloaded.toStdString(), "wh-media://m9"}));
    EXPECT_EQ(read->at("media_ids"),
              Json({{moved_downloaded.toStdString(), "m1"}, {"wh-media://m9", "m9"}}));
    EXPECT_FALSE(QFileInfo::exists(earlier));  // emptied, so removed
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
                    {{"saved_at", n}, {"snapshot", {{"children", children}}}, {"dirty", true}});
    }
}

TEST(RecoveryStoreCrashSafety, KilledWritersLeaveTheOldOrTheNewRecord) {
    QTemporaryDir root;
    RecoveryStore store(root.path());
    store.write("uid-1", kScope, {{"saved_at", -1}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kWriterFolder, root.path());
    // The writers are killed, so they must not own temporary folders: they are handed theirs.
    QTemporaryDir child_folders;
    const QString child_data = child_folders.filePath("data");
    const QString child_runtime = child_folders.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(child_data) && QDir().mkpath(child_runtime));
    QFile::setPermissions(child_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("WH_CHILD_DATA_DIR", child_data);
    if (!env.contains("XDG_RUNTIME_DIR")) env.insert("XDG_RUNTIME_DIR", child_runtime);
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
        const long written_round = record->at("saved_at").get<long>();
        if (written_round >= 0) {
            EXPECT_EQ(record->at("snapshot").at("children").size(), 30u);
        }
        last_round = std::max(last_round, written_round);
    }
    EXPECT_GE(last_round, 0) << "the writer never replaced the record";
}
