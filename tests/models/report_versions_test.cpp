/*
 * Exercises ReportModel's saving, listing, reading, restoring and clearing of report versions
 * against real files in temporary folders. Most tests save through the model or write JSON by hand
 * under the data folder, then compare what the model returns with what is on disk. A save is
 * either temporary, going to the single file tmp.json, or permanent, going to a counted name
 * inside a folder named after the day. Later tests cover refusals and failures: a bad file, an
 * illegal value, a full disk or a file locked by another writer must leave the existing report and
 * files as they were.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#include "models/report_model.h"
#include "support/file_size_limit.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"

using wh::Json;
using wh::ReportModel;

namespace {

// A private user data folder and packaged resources folder, so no file of the source tree
// (such as its configs/config_content.json) takes part.
class VersionFiles : public ::testing::Test {
  protected:
    // The fixture does not create this folder. It appears with the first write, which lets a test
    // check the model's behaviour before it exists.
    QString data_dir() const { return paths_.data.path() + "/data"; }
    QString data_file(const QString& relative) const { return data_dir() + '/' + relative; }

    static Json read(const QString& path) {
        return Json::parse(wh::test::read_text_file(path).toStdString());
    }
    // A version file written by hand.
    void write_version(const QString& path, const Json& content) {
        // A failed ASSERT in a helper returns from the helper alone. The test is marked as failed
        // but goes on, so later failures in it may merely follow from this one.
        ASSERT_TRUE(wh::test::write_text_file(path, QByteArray::fromStdString(content.dump(2))));
    }
    // Call this after the file has been written: a later write would move the time again, and
    // opening with ReadWrite creates a missing file empty. ReadWrite without Truncate keeps the
    // existing content, and setFileTime needs an open file.
    static void set_mtime(const QString& path, const QDateTime& when) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    // The role is given as "Teacher" with a capital so that a test can see it stored as "teacher".
    // The child has to be added before the path children[0] can be set.
    ReportModel sample_model() {
        ReportModel model;
        model.set_operator_context("uid-7", "Teacher");
        model.set_field("common.class_name", "彩虹班", "user");
        model.add_child("Ann", "c1");
        model.set_field("children[0].learning_highlights", "Poured water carefully.");
        return model;
    }

    // GoogleTest builds a new fixture object for each test, so no version file carries over from
    // one test to the next.
    wh::test::TempPathEnvironment paths_;
};

}  // namespace

TEST_F(VersionFiles, TemporarySaveWritesTheFileFormat) {
    const QByteArray config = R"({"steps": []})";
    // The config has to be in place before the save, because its hash goes into the version file.
    // It lies in configs beside the data folder, not inside it.
    ASSERT_TRUE(
        wh::test::write_text_file(paths_.data.path() + "/configs/config_content.json", config));
    ReportModel model = sample_model();

    // The third argument selects the kind of save: false writes tmp.json, true writes a permanent
    // file.
    const auto path = model.save_version("children[0].learning_highlights", "", false, "Saved");
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absoluteFilePath(),
              QFileInfo(data_file("tmp.json")).absoluteFilePath());

    // The raw bytes are checked first, since parsing would hide the two-space indent and whether
    // non-ASCII text was escaped.
    const QByteArray bytes = wh::test::read_text_file(*path);
    EXPECT_TRUE(bytes.startsWith("{\n  \"snapshot\": {\n    \"common\": {"));
    EXPECT_TRUE(bytes.contains("\"class_name\": \"彩虹班\""));  // non-ASCII unescaped
    const Json file = Json::parse(bytes.toStdString());
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
    // Comparing vectors makes the order of the keys count as well as their names, so a key added,
    // dropped or moved in the format fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "step_id", "description", "timestamp",
                                              "trigger", "config_hashes", "operator_uid",
                                              "operator_role"}));
    EXPECT_EQ(file["step_id"], "children[0].learning_highlights");
    EXPECT_EQ(file["description"], "");
    EXPECT_EQ(file["trigger"], "Saved");
    EXPECT_EQ(file["operator_uid"], "uid-7");
    EXPECT_EQ(file["operator_role"], "teacher");
    EXPECT_EQ(file["snapshot"]["children"][0]["learning_highlights"], "Poured water carefully.");
    EXPECT_EQ(file["snapshot"]["operator"]["uid"], "uid-7");
    // The hash covers the exact bytes of the config, not its parsed content, so a change of
    // whitespace alone gives another fingerprint.
    EXPECT_EQ(
        file["config_hashes"],
        (Json{{"config_content.json",
               QCryptographicHash::hash(config, QCryptographicHash::Md5).toHex().toStdString()}}));

    // Local ISO 8601 without offset; a fraction only when the microseconds are not zero.
    static const QRegularExpression iso(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.(?!000000)\\d{6})?$");
    // The file carries one timestamp of its own and one inside the snapshot. Both must follow the
    // same format and lie within 60 seconds of now, which leaves room for a slow machine.
    for (const Json& stamp : {file["timestamp"], file["snapshot"]["timestamp"]}) {
        const QString text = QString::fromStdString(stamp.get<std::string>());
        EXPECT_TRUE(iso.match(text).hasMatch()) << text.toStdString();
        EXPECT_LE(qAbs(wh::parse_iso_datetime(text).secsTo(QDateTime::currentDateTime())), 60);
    }

    // Read back as the temporary version.
    const auto record = model.get_latest_temp_version();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->file_path, *path);
    EXPECT_EQ(record->step_id, "children[0].learning_highlights");
    EXPECT_EQ(record->operator_uid, "uid-7");
    EXPECT_EQ(record->snapshot, file["snapshot"]);
    EXPECT_EQ(record->config_hashes, file["config_hashes"]);
    // The first 19 characters are the date and time down to whole seconds, as in
    // 2024-01-15T14:30:00. The fraction is cut off because the file may hold microseconds while
    // QDateTime keeps milliseconds.
    EXPECT_EQ(wh::iso_local_text(record->timestamp).left(19),
              QString::fromStdString(file["timestamp"].get<std::string>()).left(19));

    // The temporary version is never listed with the permanent ones.
    EXPECT_TRUE(model.get_all_versions().empty());
}

TEST_F(VersionFiles, FingerprintFollowsTheConfigResolverAndIsLeftOutWhenMissing) {
    ReportModel model;
    auto saved = model.save_version();
    ASSERT_TRUE(saved);
    // With no config in either folder the entry is an empty object, not a null or a file name with
    // an empty hash.
    EXPECT_EQ(read(*saved)["config_hashes"], Json::object());

    // The packaged copy counts when the user has none.
    const QByteArray packaged = "{}";
    ASSERT_TRUE(wh::test::write_text_file(paths_.resources.path() + "/configs/config_content.json",
                                          packaged));
    saved = model.save_version();
    ASSERT_TRUE(saved);
    EXPECT_EQ(read(*saved)["config_hashes"]["config_content.json"],
              QCryptographicHash::hash(packaged, QCryptographicHash::Md5).toHex().toStdString());
}

// The first save in a minute gets the plain name and the following ones get -1 and -2, so saves
// with the same trigger never overwrite each other here.
TEST_F(VersionFiles, PermanentNamesCountUpWithinTheSameMinute) {
    ReportModel model = sample_model();
    // Retry when the clock crosses a minute boundary between the saves.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QDateTime start = QDateTime::currentDateTime();
        std::vector<QString> paths;
        for (int i = 0; i < 3; ++i) {
            const auto path = model.save_version("", "", true, "Saved");
            ASSERT_TRUE(path);
            paths.push_back(*path);
        }
        const QDateTime end = QDateTime::currentDateTime();
        // When the start and the end share a minute, the three saves between them fall into it
        // too, and the expected names can be built from the start time.
        if (start.toString("yyyyMMddHHmm") != end.toString("yyyyMMddHHmm")) {
            // Leftovers would upset the next attempt. If the first save fell at 10:59 and the
            // other two at 11:00, a new attempt at 11:00 would begin at -2 and the folder would
            // list more than three versions.
            QDir(data_dir()).removeRecursively();
            continue;
        }
        const QString stem =
            "Version-" + start.toString("yyyy-MM-dd") + "-" + start.toString("HHmm") + "-Saved";
        const QString folder = data_file(start.toString("yyyy-MM-dd"));
        EXPECT_EQ(paths[0], folder + "/" + stem + ".json");
        EXPECT_EQ(paths[1], folder + "/" + stem + "-1.json");
        EXPECT_EQ(paths[2], folder + "/" + stem + "-2.json");
        const auto listed = model.get_all_versions(start.toString("yyyy-MM-dd"));
        EXPECT_EQ(listed.size(), 3u);
        return;
    }
    FAIL() << "the clock kept crossing minute boundaries";
}

// Letters, digits, hyphens and underscores stay in these names, and other characters become one
// underscore apiece. In the third case two Chinese characters, a space and an emoji give four
// underscores, so the emoji counts once although it takes two UTF-16 units. An empty trigger is
// named "Saved".
TEST_F(VersionFiles, TriggerIsCleanedForTheNameOnly) {
    ReportModel model;
    struct Case {
        QString trigger;
        QString name_part;
    };
    const Case cases[] = {
        {"Exported", "Exported"},
        {"Word export: ok!", "Word_export__ok_"},
        {QStringLiteral("导出 😀-v_2"), "____-v_2"},
        {"", "Saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger.toStdString());
        const auto path = model.save_version("", "", true, c.trigger);
        ASSERT_TRUE(path);
        // The lazy group leaves a trailing counter such as -1 to the optional group. The ending _2
        // of the third case stays in the name part because it has no hyphen before the digit.
        static const QRegularExpression name(
            "^Version-\\d{4}-\\d{2}-\\d{2}-\\d{4}-(.*?)(-\\d+)?\\.json$");
        const auto m = name.match(QFileInfo(*path).fileName());
        ASSERT_TRUE(m.hasMatch()) << path->toStdString();
        EXPECT_EQ(m.captured(1), c.name_part);
        // The file content keeps the trigger exactly as passed, even when it is empty.
        EXPECT_EQ(QString::fromStdString(read(*path)["trigger"].get<std::string>()), c.trigger);
    }
}

TEST_F(VersionFiles, ListingScansOnlyDatedFoldersOldestFirst) {
    ReportModel model;
    const Json base = {{"snapshot", {{"common", Json::object()}}}, {"description", ""}};
    auto version = [&](const char* step, const char* stamp) {
        Json v = base;
        v["step_id"] = step;
        // A null stamp leaves the key out altogether, which is a different case from a text that
        // cannot be read as a date.
        if (stamp) v["timestamp"] = stamp;
        return v;
    };
    write_version(data_file("2024-01-15/Version-b.json"),
                  version("b", "2024-01-15T14:30:00.500000"));
    write_version(data_file("2024-01-15/Version-a.json"), version("a", "2024-01-15T09:00:00"));
    write_version(data_file("2024-01-16/Version-c.json"), version("c", "2024-01-16T08:00:00"));
    // Not ISO 8601: dated by its modification time.
    write_version(data_file("2024-01-16/Version-m.json"), version("m", "yesterday"));
    set_mtime(data_file("2024-01-16/Version-m.json"), QDateTime(QDate(2024, 1, 15), QTime(12, 0)));
    // No timestamp at all: also the modification time.
    write_version(data_file("2024-01-16/Version-n.json"), version("n", nullptr));
    set_mtime(data_file("2024-01-16/Version-n.json"), QDateTime(QDate(2020, 5, 1), QTime(1, 0)));
    // Never listed: broken files, other extensions, odd folders, files in the data folder.
    ASSERT_TRUE(wh::test::write_text_file(data_file("2024-01-16/Version-broken.json"), "{oops"));
    // This is valid JSON but not an object, so it is skipped just like the file that does not
    // parse.
    ASSERT_TRUE(wh::test::write_text_file(data_file("2024-01-16/array.json"), "[1, 2]"));
    write_version(data_file("2024-01-16/Version-x.json.tmp"),
                  version("tmp", "2024-01-16T09:00:00"));
    write_version(data_file("2024-1-16/Version-d.json"), version("d", "2024-01-16T10:00:00"));
    write_version(data_file("report-recovery/Version-e.json"), version("e", "2024-01-16T10:00:00"));
    write_version(data_file("Version-f.json"), version("f", "2024-01-16T10:00:00"));
    ASSERT_TRUE(QDir().mkpath(data_file("2024-01-17/sub.json")));  // a folder, not a file

    std::vector<QString> steps;
    for (const auto& entry : model.get_all_versions()) steps.push_back(entry.step_id);
    // Order comes from the timestamps, not from folders or names: n is from 2020, a from 09:00, m
    // from 12:00 and b from 14:30 on the 15th, c from the 16th. So m sorts between a and b
    // although it lies in the folder of the 16th.
    EXPECT_EQ(steps, (std::vector<QString>{"n", "a", "m", "b", "c"}));

    const auto day = model.get_all_versions(QStringLiteral("2024-01-15"));
    // Asking for a day selects the folder, not the timestamp, so m is absent here despite its
    // modification time on the 15th.
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].step_id, "a");
    EXPECT_EQ(day[0].file_path, data_file("2024-01-15/Version-a.json"));
    EXPECT_EQ(day[1].timestamp, QDateTime(QDate(2024, 1, 15), QTime(14, 30, 0, 500)));
    EXPECT_TRUE(model.get_all_versions(QStringLiteral("2023-01-01")).empty());
    // A folder named with a one-digit month is read only when asked for by name.
    EXPECT_EQ(model.get_all_versions(QStringLiteral("2024-1-16")).size(), 1u);
}

TEST_F(VersionFiles, ListingWithoutADataFolderIsEmpty) {
    ReportModel model;
    EXPECT_FALSE(QFileInfo::exists(data_dir()));
    EXPECT_TRUE(model.get_all_versions().empty());
    EXPECT_FALSE(model.get_latest_temp_version());
    // Having nothing to clear counts as success.
    EXPECT_TRUE(model.clear_temp_data());
}

// The operator fields at the top level win over those in the snapshot. An empty text there counts
// as missing, so the role "" gives way to "teacher", and a field absent from both places reads as
// empty.
TEST_F(VersionFiles, RecordFallsBackToTheSnapshotOperator) {
    ReportModel model;
    write_version(data_file("old.json"),
                  Json{{"snapshot", {{"operator_uid", "inner-uid"}, {"operator_role", "teacher"}}},
                       {"timestamp", "2024-01-15T10:00:00"},
                       {"operator_role", ""}});
    auto record = model.get_version(data_file("old.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->operator_uid, "inner-uid");
    EXPECT_EQ(record->operator_role, "teacher");
    EXPECT_EQ(record->step_id, "");
    EXPECT_EQ(record->description, "");
    EXPECT_EQ(record->config_hashes, Json::object());

    write_version(data_file("new.json"),
                  Json{{"snapshot", {{"operator_uid", "inner"}}}, {"operator_uid", "outer"}});
    record = model.get_version(data_file("new.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->operator_uid, "outer");
    EXPECT_EQ(record->operator_role, "");

    write_version(data_file("bare.json"), Json::object());
    record = model.get_version(data_file("bare.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->snapshot, Json::object());
    EXPECT_TRUE(record->timestamp.isValid());  // the modification time

    EXPECT_FALSE(model.get_version(data_file("missing.json")));
    ASSERT_TRUE(wh::test::write_text_file(data_file("bad.json"), "not json"));
    EXPECT_FALSE(model.get_version(data_file("bad.json")));
    // A file cut off in the middle, as an interrupted write could leave it, gives no record
    // instead of an error.
    ASSERT_TRUE(wh::test::write_text_file(data_file("tmp.json"), "{\"snapshot\": "));
    EXPECT_FALSE(model.get_latest_temp_version());
}

TEST_F(VersionFiles, RestoreVersionRoundTripsAndRefusesBadFiles) {
    ReportModel saved = sample_model();
    saved.mark_child_pending_disabled("c9", "Zed", "s1", "k1");
    const auto path = saved.save_version("", "", true, "Saved");
    ASSERT_TRUE(path);

    ReportModel model;
    ASSERT_TRUE(model.restore_version(*path));
    EXPECT_EQ(model.to_dict(), saved.to_dict());

    // A snapshot that is empty or not an object is refused with false, and the comparison below
    // shows that the report restored before stays loaded.
    write_version(data_file("empty-snapshot.json"), Json{{"snapshot", Json::object()}});
    write_version(data_file("text-snapshot.json"), Json{{"snapshot", "x"}});
    EXPECT_FALSE(model.restore_version(data_file("empty-snapshot.json")));
    EXPECT_FALSE(model.restore_version(data_file("text-snapshot.json")));
    EXPECT_FALSE(model.restore_version(data_file("missing.json")));
    EXPECT_EQ(model.to_dict(), saved.to_dict());

    // An illegal care value in the file passes the error through and keeps the report.
    Json file = read(*path);
    file["snapshot"]["children"][0]["care_poo_count"] = "often";
    write_version(data_file("bad-care.json"), file);
    EXPECT_THROW(model.restore_version(data_file("bad-care.json")), wh::InvalidReportStorageError);
    EXPECT_EQ(model.to_dict(), saved.to_dict());
}

TEST_F(VersionFiles, IllegalCareValueWritesNothing) {
    ReportModel model;
    model.add_child("Ann");
    // The value is put straight into the child's data, without set_field, so it is the save itself
    // that has to reject it. Both kinds of save must throw before they create a file.
    model.children[0]["care_lunch_amount"] = "lots";
    EXPECT_THROW(model.save_version(), wh::InvalidReportStorageError);
    EXPECT_THROW(model.save_version("", "", true), wh::InvalidReportStorageError);
    EXPECT_FALSE(QFileInfo::exists(data_file("tmp.json")));
    EXPECT_TRUE(model.get_all_versions().empty());
}

TEST_F(VersionFiles, TemporarySaveReplacesTheFileWithoutLeftovers) {
    ReportModel model = sample_model();
    ASSERT_TRUE(model.save_version("first"));
    model.set_field("common.class_name", "Sunflower");
    ASSERT_TRUE(model.save_version("second"));
    EXPECT_EQ(read(data_file("tmp.json"))["step_id"], "second");
    // Hidden files are listed too, so that a helper file with a leading dot could not go
    // unnoticed.
    EXPECT_EQ(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"tmp.json"});
}

TEST_F(VersionFiles, AFailedWriteKeepsTheOldVersionWhole) {
    ReportModel model = sample_model();
    ASSERT_TRUE(model.save_version("old"));
    const QByteArray before = wh::test::read_text_file(data_file("tmp.json"));

    // The disk "fills up" halfway through the new file: writes past 256 bytes fail.
    model.set_field("common.classroom_highlights", QString(4000, QLatin1Char('x')));
    // Starting from true means that the check below passes just when the save really reported a
    // failure.
    bool result = true;
    {
        // The limit lasts until the end of this block. The result is carried out of it so that the
        // checks and the next save run without the limit.
        const wh::test::FileSizeLimit limit(256);
        ASSERT_TRUE(limit.active());
        result = static_cast<bool>(model.save_version("new"));
    }

    EXPECT_FALSE(result);
    EXPECT_EQ(wh::test::read_text_file(data_file("tmp.json")), before);
    EXPECT_EQ(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"tmp.json"});
    // The next save goes through.
    EXPECT_TRUE(model.save_version("new"));
}

// Directly in the data folder, tmp.json goes and so do files whose name ends in .tmp in any case,
// such as x.TMP. A .tmp in the middle of a name does not count, and folders and their contents
// stay.
TEST_F(VersionFiles, ClearTempDataRemovesOnlyTemporaryFiles) {
    ReportModel model;
    ASSERT_TRUE(model.save_version());
    const auto permanent = model.save_version("", "", true);
    ASSERT_TRUE(permanent);
    for (const char* name : {"tmp.json.tmp", "tmp.tmp", "x.TMP", "Version-1.json.tmp", "app.log",
                             "notes.txt", "readme.md", "other.json", "NOTES.TXT.tmp.md"})
        ASSERT_TRUE(wh::test::write_text_file(data_file(name), "x"));
    ASSERT_TRUE(QDir().mkpath(data_file("folder.tmp")));
    ASSERT_TRUE(wh::test::write_text_file(data_file("report-recovery/r.tmp"), "x"));

    EXPECT_TRUE(model.clear_temp_data());
    QStringList left =
        QDir(data_dir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // The folder of the permanent version is named after today, so it is taken out before the
    // comparison with fixed names. Sorting is case-sensitive, which puts NOTES.TXT.tmp.md first.
    left.removeOne(QFileInfo(*permanent).dir().dirName());
    EXPECT_EQ(left, (QStringList{"NOTES.TXT.tmp.md", "app.log", "folder.tmp", "notes.txt",
                                 "other.json", "readme.md", "report-recovery"}));
    EXPECT_TRUE(QFileInfo::exists(*permanent));
    EXPECT_TRUE(QFileInfo::exists(data_file("report-recovery/r.tmp")));
    EXPECT_FALSE(model.get_latest_temp_version());
}

// Another instance of the program may be saving into the same data folder: the temporary
// file it is writing right now (it holds a lock on it) is left to it.
TEST_F(VersionFiles, ClearTempDataLeavesATemporaryFileThatIsBeingWritten) {
    ReportModel model;
    ASSERT_TRUE(model.save_version());
    ASSERT_TRUE(wh::test::write_text_file(data_file("tmp.json.tmp"), "{\"snapshot\": "));
    const int fd = ::open(QFile::encodeName(data_file("tmp.json.tmp")).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to this one opening of the file. A second opening conflicts with it
    // even inside the same process, so the test can play the other instance without starting one.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_TRUE(model.clear_temp_data());
    // The finished tmp.json is removed while the locked file stays, and skipping that file still
    // counts as success.
    EXPECT_EQ(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"tmp.json.tmp"});

    ::close(fd);  // that save ended
    // Closing the last descriptor releases the lock, so the same file is now an ordinary leftover
    // and is removed.
    EXPECT_TRUE(model.clear_temp_data());
    EXPECT_TRUE(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
