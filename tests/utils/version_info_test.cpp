/*
 * Checks where the application version comes from: the user's or the packaged update
 * configuration, or else a built-in value. Tests choose a path environment through use, write
 * configuration files, then read. The environment and the cached version are process-wide, so the
 * fixture resets both after each test. read_app_version looks at the files on each call, while
 * get_app_version keeps its first answer.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/version_info.h"

namespace {

// A source tree (development resources) and a separate user data folder, or a packaged build
// whose resources sit beside the executable.
class VersionInfo : public ::testing::Test {
  protected:
    // Both modes share the same tree folder, so one file serves as the development and the
    // packaged copy and only the flag differs. The cache is cleared because a version read under
    // the previous environment would otherwise remain.
    void use(bool packaged) {
        wh::PathEnvironment env;
        env.packaged = packaged;
        env.platform = wh::Platform::Linux;
        env.source_root = root.path() + "/tree";
        env.executable_dir = root.path() + "/tree";
        env.data_dir_override = root.path() + "/user";
        wh::set_path_environment_for_tests(env);
        wh::reset_app_version_cache_for_tests();
    }
    void TearDown() override {
        wh::set_path_environment_for_tests(std::nullopt);
        wh::reset_app_version_cache_for_tests();
    }
    QString packaged_file() const { return root.path() + "/tree/configs/config_update.json"; }
    QString user_file() const { return root.path() + "/user/configs/config_update.json"; }

    QTemporaryDir root;
};

TEST_F(VersionInfo, FallsBackToBuiltInVersion) {
    use(false);
    EXPECT_EQ(wh::read_app_version(), "1.0.2");  // no file anywhere
    // No version key, a blank one, null, a non-object and invalid JSON all lead to the built-in
    // version.
    const QByteArray cases[] = {"{\"manifest_url\": \"\"}", "{\"app_version\": \"   \"}",
                                "{\"app_version\": null}", "[\"2.0.0\"]", "not json"};
    for (const QByteArray& text : cases) {
        ASSERT_TRUE(wh::test::write_text_file(packaged_file(), text));
        EXPECT_EQ(wh::read_app_version(), "1.0.2") << text.constData();
    }
}

TEST_F(VersionInfo, DevelopmentPrefersUserCopyAndPackagedReadsItsOwn) {
    // The spaces around the number are trimmed: " 1.4.0 " is read as "1.4.0".
    ASSERT_TRUE(wh::test::write_text_file(packaged_file(), "{\"app_version\": \" 1.4.0 \"}"));
    use(false);
    EXPECT_EQ(wh::read_app_version(), "1.4.0");
    ASSERT_TRUE(wh::test::write_text_file(user_file(), "{\"app_version\": \"2.0.0\"}"));
    EXPECT_EQ(wh::read_app_version(), "2.0.0");
    // The user copy with 2.0.0 still exists, but a packaged build ignores it.
    use(true);
    EXPECT_EQ(wh::read_app_version(), "1.4.0");
}

TEST_F(VersionInfo, ComputedOnce) {
    use(false);
    ASSERT_TRUE(wh::test::write_text_file(packaged_file(), "{\"app_version\": \"1.5.0\"}"));
    EXPECT_EQ(wh::get_app_version(), "1.5.0");
    ASSERT_TRUE(wh::test::write_text_file(packaged_file(), "{\"app_version\": \"1.6.0\"}"));
    // The file already says 1.6.0, yet the cached 1.5.0 is returned until the reset below.
    EXPECT_EQ(wh::get_app_version(), "1.5.0");
    wh::reset_app_version_cache_for_tests();
    EXPECT_EQ(wh::get_app_version(), "1.6.0");
}

}  // namespace
