/*
 * Exercises reading, defaulting and saving of the settings against real files in temporary
 * folders. The tests put raw bytes at the user or packaged path, call the wh functions, then
 * compare the returned Json and, where it matters, the exact bytes left on disk. Two rules run
 * through them: a read may create a missing file but does not alter an existing one, and a save
 * goes to the user folder. The fixture's path environment is built before each test body, so tests
 * share no files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/settings_manager.h"

namespace {

using wh::Json;

// A private user data folder and packaged resources folder.
class Settings : public ::testing::Test {
  protected:
    QString user_file() const { return paths_.data.path() + "/configs/config_settings.json"; }
    QString packaged_file() const {
        return paths_.resources.path() + "/configs/config_settings.json";
    }
    // Returns void because ASSERT_TRUE can only be used in a void function. A failed write ends
    // this helper, not the test that called it.
    static void put(const QString& path, const QByteArray& text) {
        ASSERT_TRUE(wh::test::write_text_file(path, text));
    }
    static QByteArray read(const QString& path) { return wh::test::read_text_file(path); }

    // Only the two folders: nothing else of the machine's paths.
    wh::test::TempPathEnvironment paths_{wh::PathEnvironment{}};
};

TEST_F(Settings, FirstReadCreatesTheDefaultFile) {
    EXPECT_EQ(wh::get_default_settings(), Json({{"recording_mode", "append"}}));
    EXPECT_EQ(wh::get_recording_mode(), "append");
    // Nothing was put here, so the reads above created the file. The comparison is byte for byte:
    // two-space indent and no newline at the end.
    EXPECT_EQ(read(user_file()), QByteArray("{\n  \"recording_mode\": \"append\"\n}"));
    EXPECT_EQ(wh::get_settings_path(), user_file());

    // Each default is a fresh copy.
    Json changed = wh::get_default_settings();
    changed["recording_mode"] = "overwrite";
    EXPECT_EQ(wh::get_default_settings()["recording_mode"], "append");
}

// The default is merged into the returned object only. The file still holds just the login
// afterwards, so a mode that was never chosen is not stored by reading.
TEST_F(Settings, MissingModeIsFilledInWithoutRewritingTheFile) {
    const QByteArray only_login = R"({"teacher_login": {"email": "t@school.test"}})";
    put(user_file(), only_login);
    const Json settings = wh::load_settings();
    EXPECT_EQ(settings["recording_mode"], "append");
    EXPECT_EQ(settings["teacher_login"]["email"], "t@school.test");
    EXPECT_EQ(wh::get_recording_mode(), "append");
    EXPECT_EQ(read(user_file()), only_login);
}

// The match is exact in case, spacing and type: only the string "append" gives append. A present
// but unknown value falls to overwrite, unlike an absent key, which falls to append.
TEST_F(Settings, UnknownModesCountAsOverwrite) {
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {R"({"recording_mode": "overwrite"})", "overwrite"},
        {R"({"recording_mode": "append"})", "append"},
        {R"({"recording_mode": "OVERWRITE"})", "overwrite"},
        {R"({"recording_mode": "Append"})", "overwrite"},
        {R"({"recording_mode": " append"})", "overwrite"},
        {R"({"recording_mode": 1})", "overwrite"},
        {R"({"recording_mode": null})", "overwrite"},
    };
    for (const auto& [content, expected] : cases) {
        put(user_file(), content);
        EXPECT_EQ(wh::get_recording_mode(), expected) << content.toStdString();
        EXPECT_EQ(read(user_file()), content);  // reading never rewrites
    }
}

TEST_F(Settings, CorruptOrNonObjectFileGivesDefaultsAndStaysAsItIs) {
    // The second and third inputs are valid JSON but not objects, and the last makes an empty
    // file. All count as having no settings, so the mode is append even where the text says
    // overwrite.
    for (const QByteArray& content : {QByteArray("{not json"), QByteArray("[\"overwrite\"]"),
                                      QByteArray("\"overwrite\""), QByteArray()}) {
        put(user_file(), content);
        EXPECT_EQ(wh::load_settings(), wh::get_default_settings()) << content.toStdString();
        EXPECT_EQ(wh::get_recording_mode(), "append") << content.toStdString();
        EXPECT_EQ(read(user_file()), content);
    }
}

// A damaged settings file holding the scrambled login: the error names the file and the
// parse error but never repeats what the parser read.
TEST_F(Settings, DamagedFileIsLoggedWithoutItsContent) {
    // The text stops inside the password string, so the parser has already read the token when it
    // fails. That is the case where a parser's message could quote it.
    put(user_file(),
        R"({"teacher_login": {"email": "t@school.example", "password_encrypted": "TOKEN-xyz123)");
    // Created before the load so that the messages logged by it are captured.
    wh::test::LogCapture log;
    EXPECT_EQ(wh::load_settings(), wh::get_default_settings());
    EXPECT_TRUE(log.has("ERROR", "Failed to load settings")) << log.dump();
    EXPECT_TRUE(log.has("ERROR", "parse error")) << log.dump();
    EXPECT_FALSE(log.lines().join('\n').contains("TOKEN-xyz123")) << log.dump();
}

TEST_F(Settings, SavingKeepsOtherEntriesAndWritesReadableUtf8) {
    put(user_file(), R"({"teacher_login": {"name": "王老师"}, "recording_mode": "append"})");
    Json settings = wh::load_settings();
    settings["recording_mode"] = "overwrite";
    ASSERT_TRUE(wh::save_settings(settings));
    EXPECT_EQ(read(user_file()),
              QByteArray("{\n  \"teacher_login\": {\n    \"name\": \"王老师\"\n  },\n"
                         "  \"recording_mode\": \"overwrite\"\n}"));
    EXPECT_EQ(wh::get_recording_mode(), "overwrite");
}

TEST_F(Settings, FailedSaveReportsFalseAndLeavesNothingHalfWritten) {
    // The configs folder cannot be created: a file stands in its place.
    put(paths_.data.path() + "/configs", "a file");
    EXPECT_FALSE(wh::save_settings(Json({{"recording_mode", "overwrite"}})));
    // Reading still works and gives the defaults (the default file cannot be created either).
    EXPECT_EQ(wh::get_recording_mode(), "append");
    // Settings must be an object; an array is refused with false.
    EXPECT_FALSE(wh::save_settings(Json::array()));
}

TEST_F(Settings, PackagedCopyIsReadButSavesGoToTheUserFolder) {
    const QByteArray packaged = R"({"recording_mode": "overwrite"})";
    put(packaged_file(), packaged);
    // With no user copy, the path resolves to the packaged file, and reading does not create a
    // user copy first.
    EXPECT_EQ(wh::get_settings_path(), packaged_file());
    EXPECT_EQ(wh::get_recording_mode(), "overwrite");

    Json settings = wh::load_settings();
    settings["teacher_login"] = {{"email", "t@school.test"}};
    ASSERT_TRUE(wh::save_settings(settings));
    EXPECT_EQ(read(packaged_file()), packaged);  // the installed copy is never written
    // Once the save has made a user copy, that copy takes precedence over the packaged one.
    EXPECT_EQ(wh::get_settings_path(), user_file());
    EXPECT_EQ(wh::load_settings()["teacher_login"]["email"], "t@school.test");
    // The packaged mode survives because the whole loaded object was saved, not just the added
    // login.
    EXPECT_EQ(wh::get_recording_mode(), "overwrite");
}

}  // namespace

TEST_F(Settings, SavedFileIsReadableByItsOwnerOnly) {
    put(user_file(),
        R"({"recording_mode": "append", "teacher_login": {"email": "t@school.example"}})");
    // Opens the existing file to other users first, so the check below shows that saving removes
    // such access instead of carrying it over.
    QFile::setPermissions(user_file(), QFile::permissions(user_file()) | QFileDevice::ReadOther);
    Json settings = wh::load_settings();
    settings["recording_mode"] = "overwrite";
    ASSERT_TRUE(wh::save_settings(settings));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther;
    // The mask covers read and write for group and others; one remaining bit would make the result
    // non-zero and fail.
    EXPECT_FALSE(QFile::permissions(user_file()) & others);
    EXPECT_EQ(wh::load_settings()["teacher_login"]["email"], "t@school.example");
}
