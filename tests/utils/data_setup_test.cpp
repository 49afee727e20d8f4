#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include "support/temp_data_dir.h"
#include "utils/data_setup.h"
#include "utils/default_configs.h"
#include "utils/resource_path.h"

using wh::test::read_text_file;
using wh::test::write_text_file;

namespace {

// The owner, group and other permission bits (the file's mode).
constexpr int kModeBits = 0x7077;

// Collects the log lines written while it lives.
class LogCapture {
  public:
    // Clearing comes first because the list outlives each capture. A second capture made while
    // another lives therefore also empties what the first one sees.
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    // Captures must end in the reverse order of their creation, as local variables do. The inner
    // one then puts back the outer one's handler, and the outer one puts back the handler from
    // before the test.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // The list is static because Qt takes a plain function pointer as its handler, so handle() has
    // no object to store lines in.
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    bool contains(const QString& text) const {
        for (const QString& line : lines())
            if (line.contains(text)) return true;
        return false;
    }

  private:
    // Warnings alone get the "WARNING " prefix; a critical message is stored as "OTHER " too. A
    // test that looks for "WARNING ..." thus checks the level together with the text.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        lines() << (type == QtWarningMsg ? "WARNING " : "OTHER ") + message;
    }
    QtMessageHandler previous_;
};

class DataSetup : public ::testing::Test {
  protected:
    // The path environment is set for the process, not for the fixture, so without this reset the
    // next test would start with folders that have been deleted.
    void TearDown() override { wh::set_path_environment_for_tests(std::nullopt); }

    QString at(const QString& relative) const { return root.path() + '/' + relative; }

    // A packaged Linux build: resources beside the executable, data in the XDG folder.
    void packaged_linux() {
        wh::PathEnvironment env;
        env.packaged = true;
        env.platform = wh::Platform::Linux;
        env.executable_dir = at("app");
        env.xdg_data_home = at("xdg");
        wh::set_path_environment_for_tests(env);
    }
    // The data folder is the application's own folder below the XDG data home, so
    // user("configs/a.json") is <root>/xdg/Wrenhollow/configs/a.json, and user("") is the data
    // folder itself with a trailing slash.
    QString user(const QString& relative) const { return at("xdg/Wrenhollow/" + relative); }
    QString packaged(const QString& relative) const { return at("app/" + relative); }

    // A development build run from a source tree that is also its data folder.
    void development() {
        wh::PathEnvironment env;
        env.packaged = false;
        env.source_root = at("tree");
        wh::set_path_environment_for_tests(env);
    }

    // A packaged Windows build with its old data beside the executable.
    void windows(const QString& appdata) {
        wh::PathEnvironment env;
        env.packaged = true;
        env.platform = wh::Platform::Windows;
        env.executable_dir = at("old");
        env.appdata = appdata;
        wh::set_path_environment_for_tests(env);
    }

    // An ASSERT in this helper leaves the helper and not the calling test; the failure is still
    // recorded.
    static void age(const QString& path, const QDateTime& when) {
        QFile file(path);
        // ReadWrite keeps the content, while WriteOnly alone would truncate the file. The file has
        // to be open because setFileTime works on the open handle.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    QTemporaryDir root;
    // Whole seconds, so the time compares equal after it has been stored in the file system and
    // read back.
    const QDateTime old_time = QDateTime(QDate(2024, 3, 1), QTime(8, 30, 0));
};

TEST_F(DataSetup, PackagedRefreshReplacesConfigsButKeepsSettings) {
    packaged_linux();
    ASSERT_TRUE(write_text_file(packaged("configs/config_content.json"), "{\"steps\": []}"));
    // Mixed case in the name and the extension: the refresh has to match ".json" without regard to
    // case and keep the name as it is spelled.
    ASSERT_TRUE(write_text_file(packaged("configs/Config_Word.JSON"), "{\"w\": 1}"));
    ASSERT_TRUE(write_text_file(packaged("configs/config_settings.json"), "{\"packaged\": 1}"));
    ASSERT_TRUE(write_text_file(packaged("configs/readme.txt"), "not json"));
    // A folder whose name ends in .json must not be taken for a configuration file.
    ASSERT_TRUE(QDir().mkpath(packaged("configs/folder.json")));
    // The time is set before the permissions, because age() opens the file for writing and the
    // next step takes the write permission away.
    age(packaged("configs/config_content.json"), old_time);
    ASSERT_TRUE(QFile::setPermissions(packaged("configs/config_content.json"),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    ASSERT_TRUE(write_text_file(user("configs/config_content.json"), "{\"edited\": true}"));
    ASSERT_TRUE(write_text_file(user("configs/config_settings.json"), "{\"recording_mode\": 1}"));
    ASSERT_TRUE(write_text_file(user("configs/config_mine.json"), "{\"mine\": 1}"));

    wh::sync_packaged_json_configs_on_startup();

    // The bytes are copied as they are. A file that was parsed and written again in the indented
    // form would no longer be on one line.
    EXPECT_EQ(read_text_file(user("configs/config_content.json")), "{\"steps\": []}");
    EXPECT_EQ(read_text_file(user("configs/Config_Word.JSON")), "{\"w\": 1}");
    EXPECT_EQ(read_text_file(user("configs/config_settings.json")), "{\"recording_mode\": 1}");
    // A file that exists in the data folder alone is left there: the refresh replaces and adds
    // files but does not mirror the packaged folder.
    EXPECT_EQ(read_text_file(user("configs/config_mine.json")), "{\"mine\": 1}");
    EXPECT_FALSE(QFileInfo::exists(user("configs/readme.txt")));
    EXPECT_FALSE(QFileInfo::exists(user("configs/folder.json")));

    // The owner's bits of the packaged copy; group and others get nothing in the data folder.
    const QFileInfo copied(user("configs/config_content.json"));
    EXPECT_EQ(copied.lastModified(), old_time);
    // The packaged mode 0440 becomes 0400. Both sides are masked because Qt also reports the
    // current user's rights in separate bits, which would differ from the plain owner flags.
    EXPECT_EQ(copied.permissions() & kModeBits, QFileDevice::ReadOwner & kModeBits);
}

TEST_F(DataSetup, RefreshOnlyInPackagedModeAndWarnsWithoutPackagedConfigs) {
    development();
    ASSERT_TRUE(write_text_file(at("tree/configs/config_content.json"), "{\"edited\": true}"));
    // In a development build the source tree's configs are also the user's configs, so a refresh
    // has nothing to copy from and must leave edits alone.
    wh::sync_packaged_json_configs_on_startup();
    EXPECT_EQ(read_text_file(at("tree/configs/config_content.json")), "{\"edited\": true}");

    packaged_linux();
    // The capture starts after the development call, so the warning can come from the packaged
    // call alone. No packaged configs folder was created in this test.
    LogCapture log;
    wh::sync_packaged_json_configs_on_startup();
    EXPECT_TRUE(log.contains("WARNING Packaged configuration folder not found"));
}

TEST_F(DataSetup, SeedingUsesNonEmptyPackagedCopyElseBuiltInDefault) {
    packaged_linux();
    // An empty object counts as no content, so the built-in default is seeded instead of "{}".
    ASSERT_TRUE(write_text_file(packaged("configs/config_word.json"), "{}"));
    ASSERT_TRUE(write_text_file(packaged("configs/config_sender.json"),
                                "{\"smtp\":{\"server\":\"smtp.school.example\"}}"));
    ASSERT_TRUE(write_text_file(user("configs/config_content.json"), "{\"mine\": 1}"));

    wh::init_config_files();

    EXPECT_EQ(read_text_file(user("configs/config_word.json")),
              QByteArray::fromStdString(wh::dump_pretty(wh::DEFAULT_CONFIG_WORD())));
    // Seeding writes the parsed value in the indented form, unlike the refresh, which copies
    // bytes. The one-line packaged text therefore comes out over several lines.
    EXPECT_EQ(read_text_file(user("configs/config_sender.json")),
              "{\n  \"smtp\": {\n    \"server\": \"smtp.school.example\"\n  }\n}");
    EXPECT_EQ(read_text_file(user("configs/config_content.json")), "{\"mine\": 1}");
}

// The sender file may hold the mailbox password: the seeded copy is readable by its owner
// only, and so is every refreshed copy, whatever the packaged file's bits. The refresh never
// replaces the sender file: it is the teacher's own, like the settings.
TEST_F(DataSetup, SenderConfigIsWrittenOwnerOnlyAndNeverRefreshed) {
    const auto owner_only = (QFileDevice::ReadOwner | QFileDevice::WriteOwner) & kModeBits;
    packaged_linux();
    wh::init_config_files();
    EXPECT_EQ(QFile::permissions(user("configs/config_sender.json")) & kModeBits, owner_only);
    EXPECT_EQ(QFile::permissions(user("configs/config_word.json")) & kModeBits, owner_only);
    const QByteArray seeded = read_text_file(user("configs/config_sender.json"));

    for (const char* name : {"config_sender.json", "config_word.json"}) {
        ASSERT_TRUE(write_text_file(packaged("configs/") + name, "{\"sender\": {}}"));
        ASSERT_TRUE(QFile::setPermissions(packaged("configs/") + name,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    wh::sync_packaged_json_configs_on_startup();
    EXPECT_EQ(read_text_file(user("configs/config_sender.json")), seeded);
    EXPECT_EQ(QFile::permissions(user("configs/config_sender.json")) & kModeBits, owner_only);
    EXPECT_EQ(read_text_file(user("configs/config_word.json")), "{\"sender\": {}}");
    EXPECT_EQ(QFile::permissions(user("configs/config_word.json")) & kModeBits, owner_only);
}

// The school's own settings (the administrator's folder, configs/ there) reach every teacher's
// copy at each start, laid over the packaged copy entry by entry; the school's sender file
// seeds a missing teacher's copy; a broken school file falls back to the packaged copy; the
// credentials the school keeps there are found after the teacher's own.
TEST_F(DataSetup, SchoolSettingsFolderComesBetweenTeacherAndPackage) {
    packaged_linux();
    wh::PathEnvironment env = wh::current_path_environment();
    env.system_config_dir = at("etc");
    wh::set_path_environment_for_tests(env);
    ASSERT_TRUE(write_text_file(packaged("configs/config_update.json"),
                                "{\"app_version\": \"2.0.0\", \"manifest_url\": \"\"}"));
    ASSERT_TRUE(write_text_file(packaged("configs/config_deployment.json"),
                                "{\"report_api_base_url\": \"\", \"smtp_host\": \"\"}"));
    ASSERT_TRUE(write_text_file(packaged("configs/config_content.json"), "{\"steps\": [1]}"));
    ASSERT_TRUE(write_text_file(at("etc/configs/config_update.json"),
                                "{\"manifest_url\": \"https://updates.school.example/l.json\"}"));
    ASSERT_TRUE(write_text_file(at("etc/configs/config_deployment.json"),
                                "{\"report_api_base_url\": \"https://r.school.example\"}"));
    ASSERT_TRUE(write_text_file(at("etc/configs/config_content.json"), "{\"steps\": [broken"));
    ASSERT_TRUE(write_text_file(at("etc/configs/config_sender.json"),
                                "{\"smtp\": {\"server\": \"smtp.school.example\"}}"));
    ASSERT_TRUE(write_text_file(at("etc/credentials/firebase_web_api_key.txt"), "k"));

    LogCapture log;
    wh::prepare_user_data_on_startup();

    const auto json = [&](const char* name) {
        return wh::read_json_file(user(QStringLiteral("configs/") + name))
            .value.value_or(wh::Json());
    };
    EXPECT_EQ(json("config_update.json"), wh::Json::parse(R"({"app_version": "2.0.0",
                                  "manifest_url": "https://updates.school.example/l.json"})"));
    EXPECT_EQ(json("config_deployment.json"),
              wh::Json::parse(R"({"report_api_base_url": "https://r.school.example",
                                  "smtp_host": ""})"));
    EXPECT_EQ(json("config_content.json"), wh::Json::parse(R"({"steps": [1]})"));
    EXPECT_TRUE(log.contains("WARNING Cannot read the school's configuration file"));
    EXPECT_EQ(json("config_sender.json")["smtp"]["server"], "smtp.school.example");

    // A school's change reaches the teacher at the next start; the teacher's sender file stays.
    ASSERT_TRUE(write_text_file(at("etc/configs/config_deployment.json"),
                                "{\"report_api_base_url\": \"https://new.school.example\"}"));
    ASSERT_TRUE(write_text_file(at("etc/configs/config_sender.json"), "{\"smtp\": {}}"));
    wh::prepare_user_data_on_startup();
    EXPECT_EQ(json("config_deployment.json")["report_api_base_url"], "https://new.school.example");
    EXPECT_EQ(json("config_sender.json")["smtp"]["server"], "smtp.school.example");

    EXPECT_EQ(wh::get_config_path("credentials/firebase_web_api_key.txt"),
              at("etc/credentials/firebase_web_api_key.txt"));
    ASSERT_TRUE(write_text_file(user("credentials/firebase_web_api_key.txt"), "mine"));
    EXPECT_EQ(wh::get_config_path("credentials/firebase_web_api_key.txt"),
              user("credentials/firebase_web_api_key.txt"));

    // Development mode has no school folder: the source tree is everything.
    development();
    env = wh::current_path_environment();
    env.system_config_dir = at("etc");
    wh::set_path_environment_for_tests(env);
    EXPECT_TRUE(wh::get_system_config_dir().isEmpty());
    EXPECT_EQ(wh::get_config_path("credentials/firebase_web_api_key.txt"),
              at("tree/credentials/firebase_web_api_key.txt"));
}

// The data folder and everything start-up creates in it are the owner's alone, set explicitly:
// even with no umask at all, nothing is open to group or others.
TEST_F(DataSetup, StartUpCreatesEverythingOwnerOnlyWhateverTheUmask) {
    packaged_linux();
    // With a umask of 0, a folder or file created with default rights would be open to everybody,
    // so a step that relies on the umask shows up here. The old value is put back before the first
    // assertion, since a failing ASSERT would leave the test and keep the open umask for later
    // tests.
    const mode_t previous = ::umask(0);
    wh::prepare_user_data_on_startup();
    ::umask(previous);
    for (const QString& folder :
         {at("xdg"), user(""), user("configs"), user("data"), user("reports")}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        // The mask drops the file type bits of st_mode. Folders need 0700 and not 0600, because
        // without the execute bit even the owner cannot enter them.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
    for (const char* file : {"config_sender.json", "config_word.json", "config_content.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(user("configs/") + file).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

// A data folder an earlier build left open to others (0755 folders, 0644 exports) is the
// owner's alone after the next start: folders 0700, files without group or other bits.
TEST_F(DataSetup, StartUpTightensAnExistingDataFolder) {
    packaged_linux();
    const mode_t previous = ::umask(022);
    for (const char* folder : {"", "configs", "reports/2026-01-05", "data/2026-01-05/media"})
        ASSERT_TRUE(QDir().mkpath(user(folder)));
    ASSERT_TRUE(write_text_file(user("reports/2026-01-05/DailyReport-2026-01-05.docx"), "d"));
    ASSERT_TRUE(write_text_file(user("data/tmp.json"), "{}"));
    ASSERT_TRUE(write_text_file(user("app.log"), "log"));
    ::umask(previous);
    ASSERT_EQ(::chmod(QFile::encodeName(user("app.log")).constData(), 0640), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(user("data/tmp.json")).constData(), 0640), 0);
    // A file the teacher made executable keeps its owner's bits.
    ASSERT_TRUE(write_text_file(user("reports/script.sh"), "#!/bin/sh"));
    ASSERT_EQ(::chmod(QFile::encodeName(user("reports/script.sh")).constData(), 0755), 0);

    wh::prepare_user_data_on_startup();

    const auto mode = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    for (const char* folder : {"", "configs", "reports", "reports/2026-01-05", "data",
                               "data/2026-01-05", "data/2026-01-05/media"})
        EXPECT_EQ(mode(user(folder)), 0700u) << folder;
    EXPECT_EQ(mode(user("reports/2026-01-05/DailyReport-2026-01-05.docx")), 0600u);
    EXPECT_EQ(mode(user("data/tmp.json")), 0600u);
    EXPECT_EQ(mode(user("app.log")), 0640u) << "narrowed by the log set-up, which says so";
    EXPECT_EQ(mode(user("reports/script.sh")), 0700u);
}

// Where the data folder is not the program's own folder (a development checkout, whose data
// folder is the source tree, or a folder named by WRENHOLLOW_DATA_DIR) only the folders the
// program keeps its data in are tightened, never the rest of what lies there.
TEST_F(DataSetup, ElsewhereOnlyTheDataFoldersAreTightened) {
    const auto shared_folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther;
    const std::function<void()> setups[] = {
        [this] { development(); },
        [this] {
            packaged_linux();
            wh::PathEnvironment env = wh::current_path_environment();
            env.data_dir_override = at("tree");
            wh::set_path_environment_for_tests(env);
        },
    };
    for (const auto& setup : setups) {
        QDir(at("tree")).removeRecursively();
        setup();
        const mode_t previous = ::umask(022);
        for (const char* folder :
             {"tree/src", "tree/configs", "tree/reports/2026-01-05", "tree/data"})
            ASSERT_TRUE(QDir().mkpath(at(folder)));
        ASSERT_TRUE(write_text_file(at("tree/src/main.cpp"), "int main() {}"));
        ASSERT_TRUE(write_text_file(at("tree/reports/2026-01-05/a.docx"), "d"));
        ::umask(previous);

        wh::prepare_user_data_on_startup();

        EXPECT_EQ(QFileInfo(at("tree")).permissions() & kModeBits, shared_folder & kModeBits);
        EXPECT_EQ(QFileInfo(at("tree/src")).permissions() & kModeBits, shared_folder & kModeBits);
        EXPECT_TRUE(QFileInfo(at("tree/src/main.cpp")).permissions() & QFileDevice::ReadOther);
        EXPECT_TRUE(QFileInfo(at("tree/configs")).permissions() & QFileDevice::ReadOther);
        EXPECT_FALSE(QFileInfo(at("tree/reports/2026-01-05")).permissions() &
                     QFileDevice::ReadOther);
        EXPECT_FALSE(QFileInfo(at("tree/reports/2026-01-05/a.docx")).permissions() &
                     QFileDevice::ReadOther);
    }
}

// A save killed half-way leaves the atomic writer's temporary file beside its target. Start-up
// removes exactly those, in the data folder, its dated folders and the recovery folder, when
// they are older than the process; everything else stays, names a person might give a copy
// ("tmp.json.backup", "report.json.BackUp") included.
TEST_F(DataSetup, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
    development();
    const QStringList leftovers = {
        // What the writer names its temporary files now.
        "tree/data/.tmp.json.wh-save-AbC1eF",
        "tree/data/2025-01-15/.Version-2025-01-15-0830-Saved.json.wh-save-x9zWvU",
        "tree/data/report-recovery/.0a1b2c.json.wh-save-Qw3rTy",
        // An earlier build's name: the target's name, ".", six letters; only a version file's
        // name in its dated folder proves it was ours.
        "tree/data/2025-01-15/Version-2025-01-15-0830-Saved.json.xYzWvU",
        "tree/data/2025-01-15/Version-2025-01-15-0830-Exported-2.json.AbCdEf",
    };
    const QStringList kept_old = {
        "tree/data/tmp.json",
        "tree/data/tmp.json.bak",
        "tree/data/tmp.json.backup",
        "tree/data/report.json.BackUp",
        "tree/data/2025-01-15/report.json.BackUp",
        "tree/data/tmp.json.backup1",
        "tree/data/tmp.json.AbCdEf",
        "tree/data/Version-2025-01-15-0830-Saved.json.xYzWvU",
        "tree/data/2025-01-15/Version-notes.json.BackUp",
        "tree/data/tmp.json.wh-save-AbC1eF",
        "tree/data/.tmp.json.wh-save-AbC1e",
        "tree/data/notes.txt.AbCdEf",
        "tree/data/AbCdEf",
        "tree/data/2025-01-15/Version-2025-01-15-0830-Saved.json",
        "tree/data/report-recovery/record.json.AbCdEf",
        "tree/data/2025-01-15/media/.photo.json.wh-save-AbC1eF",
        "tree/reports/2025-01-15/.report.json.wh-save-AbC1eF",
        "tree/configs/config_word.json.AbCdEf",
    };
    for (const QString& file : leftovers + kept_old) {
        ASSERT_TRUE(write_text_file(at(file), "{\"partial\": "));
        age(at(file), old_time);
    }
    ASSERT_TRUE(QDir().mkpath(at("tree/data/.folder.json.wh-save-AbC1eF")));
    // A save of a running program (this one, or another instance) is not touched.
    const QString fresh = "tree/data/.tmp.json.wh-save-QwErTy";
    ASSERT_TRUE(write_text_file(at(fresh), "{\"partial\": "));

    LogCapture log;
    wh::prepare_user_data_on_startup();

    for (const QString& file : leftovers)
        EXPECT_FALSE(QFileInfo::exists(at(file))) << file.toStdString();
    for (const QString& file : kept_old + QStringList{fresh})
        EXPECT_TRUE(QFileInfo::exists(at(file))) << file.toStdString();
    EXPECT_TRUE(QFileInfo(at("tree/data/.folder.json.wh-save-AbC1eF")).isDir());
    EXPECT_EQ(LogCapture::lines().filter("leftover").size(), 1)
        << LogCapture::lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("Removed 5 leftover temporary file(s) of interrupted saves"));

    // With a later cutoff the fresh one counts as a leftover too; nothing left means no line.
    EXPECT_EQ(wh::remove_interrupted_save_leftovers(QDateTime::currentDateTime().addSecs(60)), 1);
    EXPECT_FALSE(QFileInfo::exists(at(fresh)));
    LogCapture quiet;
    EXPECT_EQ(wh::remove_interrupted_save_leftovers(QDateTime::currentDateTime().addSecs(60)), 0);
    EXPECT_TRUE(LogCapture::lines().filter("leftover").isEmpty());
}

// The temporary file of every atomic write carries the name the clean-up recognises, and a
// finished write leaves none behind.
TEST_F(DataSetup, AtomicWritesUseTheNameTheCleanUpRecognises) {
    development();
    const QString target = at("tree/data/tmp.json");
    ASSERT_TRUE(write_text_file(target, "{}"));
    QDir dir(at("tree/data"));
    QString seen;
    QByteArray seen_content;
    ASSERT_TRUE(
        wh::write_file_atomic(target, "{\"a\": 1}", nullptr, false, [&](const QString& temporary) {
            seen = temporary;
            seen_content = read_text_file(temporary);
        }));
    EXPECT_EQ(seen_content, "{\"a\": 1}");
    EXPECT_TRUE(wh::is_interrupted_save_name(QFileInfo(seen).fileName())) << seen.toStdString();
    EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_EQ(read_text_file(target), "{\"a\": 1}");
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), QStringList{"tmp.json"});
}

TEST_F(DataSetup, DevelopmentNeverOverwritesAndSeedsMissingOnce) {
    development();
    ASSERT_TRUE(write_text_file(at("tree/configs/config_content.json"), "{\"edited\": true}"));

    wh::prepare_user_data_on_startup();

    EXPECT_EQ(read_text_file(at("tree/configs/config_content.json")), "{\"edited\": true}");
    const QByteArray word = read_text_file(at("tree/configs/config_word.json"));
    EXPECT_EQ(word, QByteArray::fromStdString(wh::dump_pretty(wh::DEFAULT_CONFIG_WORD())));
    EXPECT_TRUE(word.contains("\"default_child\": \"孩子{index}\""));
    // Two levels of escaping meet here. Four backslashes in the file are two in the parsed value,
    // and those two are one literal backslash to the regular expression. Losing a level would
    // leave the backslash out of the illegal characters.
    EXPECT_TRUE(word.contains(R"("illegal_chars_pattern": "[<>:\"/\\\\|?*]")"));
    EXPECT_TRUE(QFileInfo(at("tree/reports")).isDir());
    EXPECT_TRUE(QFileInfo(at("tree/data")).isDir());
    // The settings file is not among the seeded ones; start-up leaves it absent.
    EXPECT_FALSE(QFileInfo::exists(at("tree/configs/config_settings.json")));

    ASSERT_TRUE(write_text_file(at("tree/configs/config_word.json"), "{\"changed\": 1}"));
    // The second run finds the file present and keeps it, although its content differs from the
    // default. Existence decides, not content.
    wh::prepare_user_data_on_startup();
    EXPECT_EQ(read_text_file(at("tree/configs/config_word.json")), "{\"changed\": 1}");
}

TEST_F(DataSetup, ShippedConfigsMatchBuiltInDefaults) {
    // What a fresh data folder is seeded with is the same whether it comes from the shipped
    // files or from the built-in defaults.
    const QString configs = QStringLiteral(WRENHOLLOW_SOURCE_DIR "/configs/");
    const std::pair<const char*, const wh::Json*> files[] = {
        {"config_content.json", &wh::DEFAULT_CONFIG_CONTENT()},
        {"config_word.json", &wh::DEFAULT_CONFIG_WORD()},
        {"config_sender.json", &wh::DEFAULT_CONFIG_SENDER()},
    };
    // The comparison is by bytes, so a different key order, indentation or final newline in a
    // shipped file fails too. When a default changes, the shipped file has to change with it.
    for (const auto& [name, value] : files)
        EXPECT_EQ(read_text_file(configs + name),
                  QByteArray::fromStdString(wh::dump_pretty(*value)))
            << name;
    const wh::Json& sender = wh::DEFAULT_CONFIG_SENDER();
    EXPECT_EQ(sender["sender"]["password_encrypted"], "");
    EXPECT_FALSE(sender["sender"].contains("password"));
}

TEST_F(DataSetup, WindowsMigrationFillsInMissingFilesOnce) {
    windows(at("appdata"));
    const QString new_root = at("appdata/Wrenhollow");
    ASSERT_TRUE(write_text_file(at("old/reports/2026-01-05/DailyReport-2026-01-05.docx"), "old"));
    ASSERT_TRUE(write_text_file(at("old/reports/2026-01-05/other.docx"), "other"));
    ASSERT_TRUE(write_text_file(at("old/configs/config_word.json"), "{\"old\": 1}"));
    ASSERT_TRUE(write_text_file(at("old/credentials/key.txt"), "k"));
    ASSERT_TRUE(QDir().mkpath(at("old/data/empty")));
    ASSERT_TRUE(write_text_file(at("old/unrelated.txt"), "u"));
    age(at("old/reports/2026-01-05/other.docx"), old_time);
    ASSERT_TRUE(QFile::setPermissions(at("old/credentials/key.txt"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The same report already exists in the new folder with other content, which must win over the
    // old copy.
    ASSERT_TRUE(
        write_text_file(new_root + "/reports/2026-01-05/DailyReport-2026-01-05.docx", "new"));

    wh::migrate_windows_user_data_if_needed();

    EXPECT_EQ(read_text_file(new_root + "/reports/2026-01-05/DailyReport-2026-01-05.docx"), "new");
    // Migration decides file by file: the dated folder exists already, and the report missing from
    // it is still filled in.
    EXPECT_EQ(read_text_file(new_root + "/reports/2026-01-05/other.docx"), "other");
    EXPECT_EQ(QFileInfo(new_root + "/reports/2026-01-05/other.docx").lastModified(), old_time);
    EXPECT_EQ(read_text_file(new_root + "/configs/config_word.json"), "{\"old\": 1}");
    EXPECT_EQ(QFileInfo(new_root + "/credentials/key.txt").permissions() & kModeBits,
              (QFileDevice::ReadOwner | QFileDevice::WriteOwner) & kModeBits);
    // Empty folders are carried over as well, whereas files directly in the old root, such as
    // unrelated.txt, are not.
    EXPECT_TRUE(QFileInfo(new_root + "/data/empty").isDir());
    EXPECT_FALSE(QFileInfo::exists(new_root + "/unrelated.txt"));
    EXPECT_EQ(read_text_file(new_root + "/.migrated_from_legacy_exe_dir"), "ok\n");

    // The marker stops every later run.
    ASSERT_TRUE(write_text_file(at("old/reports/2026-01-06/late.docx"), "late"));
    wh::migrate_windows_user_data_if_needed();
    EXPECT_FALSE(QFileInfo::exists(new_root + "/reports/2026-01-06/late.docx"));
}

TEST_F(DataSetup, WindowsMigrationStopsWhenThereIsNothingToMigrate) {
    // Without APPDATA the data folder is the executable's folder: old and new root coincide.
    windows(QString());
    ASSERT_TRUE(write_text_file(at("old/reports/a.docx"), "a"));
    // Both paths are cleaned first, so a trailing or doubled slash does not make equal folders
    // differ.
    EXPECT_EQ(QDir::cleanPath(wh::get_user_data_path()), QDir::cleanPath(at("old")));
    wh::migrate_windows_user_data_if_needed();
    EXPECT_FALSE(QFileInfo::exists(at("old/.migrated_from_legacy_exe_dir")));

    // No old folder at all: nothing happens, not even the marker.
    windows(at("appdata"));
    wh::PathEnvironment env = wh::current_path_environment();
    // The "old" folder already exists from the first part of this test, so the environment is
    // pointed at a path that was never created.
    env.executable_dir = at("missing");
    wh::set_path_environment_for_tests(env);
    wh::migrate_windows_user_data_if_needed();
    EXPECT_FALSE(QFileInfo::exists(at("appdata/Wrenhollow/.migrated_from_legacy_exe_dir")));

    // Another system never migrates.
    packaged_linux();
    wh::migrate_windows_user_data_if_needed();
    EXPECT_FALSE(QFileInfo::exists(user(".migrated_from_legacy_exe_dir")));
}

// An old folder that exists but holds nothing to copy still counts as migrated, unlike a missing
// one, so later starts do not look again.
TEST_F(DataSetup, WindowsMigrationWithNoFoldersStillWritesMarker) {
    windows(at("appdata"));
    ASSERT_TRUE(QDir().mkpath(at("old")));
    wh::migrate_windows_user_data_if_needed();
    EXPECT_EQ(read_text_file(at("appdata/Wrenhollow/.migrated_from_legacy_exe_dir")), "ok\n");
}

TEST_F(DataSetup, StartupStepGuardLogsAndGoesOn) {
    LogCapture log;
    EXPECT_FALSE(
        wh::run_startup_step("broken_step", [] { throw std::runtime_error("disk full"); }));
    EXPECT_TRUE(log.contains("WARNING Startup step broken_step failed: disk full"));
    // A thrown value that is not a std::exception carries no text, so the log line is checked for
    // the step name alone. The guard must catch this kind too, or one step would end the start-up.
    EXPECT_FALSE(wh::run_startup_step("odd_step", [] { throw 42; }));
    EXPECT_TRUE(log.contains("odd_step"));
    bool ran = false;
    EXPECT_TRUE(wh::run_startup_step("fine_step", [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(DataSetup, FolderCreationFailureIsPassedOn) {
    development();
    // A file where the reports folder belongs cannot become a folder.
    ASSERT_TRUE(write_text_file(at("tree/reports"), "x"));
    // Called directly, the step throws; run through the guard below, the same failure becomes a
    // false result. The step itself must therefore not swallow the error.
    EXPECT_THROW(wh::init_version_data_dir(), std::runtime_error);
    EXPECT_FALSE(wh::run_startup_step("init_version_data_dir", wh::init_version_data_dir));
}

}  // namespace
