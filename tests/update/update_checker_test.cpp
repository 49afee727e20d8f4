// Version rules, manifest reading and the manifest address; no network here.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "update/update_checker.h"

using wh::Json;
using wh::LatestRelease;
using wh::ManifestError;

namespace {

using wh::test::ScopedEnv;

// Gives the message of the ManifestError, or a marker that matches no expected message, so a
// manifest accepted by mistake shows up as a readable mismatch. Other exception types pass through
// and fail the test.
QString error_of(const Json& data, const QString& key = "mac") {
    try {
        wh::parse_latest_manifest(data, key);
    } catch (const ManifestError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

}  // namespace

// Versions compare number by number, not as text: 1.10.0 is newer than 1.9.9 because 10 is greater
// than 9, though it sorts first as text.
TEST(VersionRules, ComparesAsNumberLists) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"v1.2", "1.2.0", 0},
        {"V1.2", "1.2", 0},
        {"1.10.0", "1.9.9", 1},
        {"1.0.2.0", "1.0.2", 1},      // four numbers against three
        {"1.0.2-beta", "1.0.2", 0},   // the run of digits at the start of each piece
        {"1.2.3.4.5", "1.2.3.4", 0},  // at most four numbers
        {"1.2.3.4.5", "1.2.3.5", -1},
        {"", "0.0.0", 0},
        {"  ", "0", 0},
        {"1.rc1", "1.0", 0},
        {"2.0.0", "10.0.0", -1},
        {"1.007", "1.7", 0},
        {"1.99999999999999999999999", "1.99999999999999999999998", 1},  // no overflow
        {"vv1", "0", 0},  // only one leading v is dropped
        {" 1 . 2 ", "1.2", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wh::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row tests both directions.
        EXPECT_EQ(wh::compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    // The remote version comes first. Equal versions are not newer, so no update is offered for
    // the version already in use.
    EXPECT_TRUE(wh::is_remote_newer("1.10.0", "1.9.9"));
    EXPECT_FALSE(wh::is_remote_newer("1.0.2", "1.0.2"));
    EXPECT_FALSE(wh::is_remote_newer("1.0.1", "1.0.2"));
}

// The version in use comes first, then the minimum. An empty or blank minimum sets no limit, and a
// version equal to the minimum is still supported.
TEST(VersionRules, MinimumSupported) {
    EXPECT_FALSE(wh::is_below_min_supported("1.0.2", ""));
    EXPECT_FALSE(wh::is_below_min_supported("1.0.2", "   "));
    EXPECT_TRUE(wh::is_below_min_supported("1.0.2", "1.1"));
    EXPECT_FALSE(wh::is_below_min_supported("1.0.2", "1.0.2"));
    EXPECT_FALSE(wh::is_below_min_supported("1.1.0", "v1.0.9"));
}

TEST(ManifestParsing, TopLevelManifestForEachPlatform) {
    // Mixes value types: padded text must come out trimmed, a number or list as text, and null as
    // an empty string.
    const Json data = Json::parse(R"({
        "version": " 2.1.0 ",
        "windows_url": "https://r.example/w.exe",
        "mac_url": "",
        "download_url": "  https://r.example/any.bin  ",
        "release_date": 20240501,
        "notes": ["a", "b"],
        "min_supported_version": null
    })");
    const LatestRelease win = wh::parse_latest_manifest(data, "windows");
    EXPECT_EQ(win.version, "2.1.0");
    // The platform's own address wins over download_url when it is not empty.
    EXPECT_EQ(win.download_url, "https://r.example/w.exe");
    const LatestRelease mac = wh::parse_latest_manifest(data, "mac");
    EXPECT_EQ(mac.download_url, "https://r.example/any.bin");  // empty mac_url falls back
    EXPECT_EQ(mac.release_date, "20240501");
    EXPECT_EQ(mac.notes, R"(["a","b"])");
    EXPECT_EQ(mac.min_supported_version, "");
    EXPECT_FALSE(mac.force_update);
    EXPECT_EQ(mac.sha256, "");
    // `raw` keeps the manifest as it was read, with the version still padded.
    EXPECT_EQ(mac.raw, data);
}

// Top-level members act as defaults for the chosen app: "desktop" has no notes and takes the
// shared ones, while its version 2.0.0 replaces the top-level 0.1.
TEST(ManifestParsing, AppsSelectionMergesSharedMembers) {
    const Json data = Json::parse(R"({
        "notes": "shared notes",
        "_comment": "for humans",
        "version": "0.1",
        "apps": {
            "desktop": {"version": "2.0.0", "mac_url": "https://r.example/d.dmg"},
            "school": {"version": "9.0.0", "mac_url": "https://r.example/s.dmg"}
        }
    })");
    {
        // The braces end each ScopedEnv before the next one starts, so the cases do not affect
        // each other.
        ScopedEnv app_id("WRENHOLLOW_UPDATE_APP_ID", "  ");  // blank counts as the default
        const LatestRelease r = wh::parse_latest_manifest(data, "mac");
        EXPECT_EQ(r.version, "2.0.0");
        EXPECT_EQ(r.download_url, "https://r.example/d.dmg");
        EXPECT_EQ(r.notes, "shared notes");
        // Here `raw` is the merged result, not the input: the "apps" table and the comment are
        // gone, and app_id names the entry that was chosen.
        EXPECT_FALSE(r.raw.contains("_comment"));
        EXPECT_FALSE(r.raw.contains("apps"));
        EXPECT_EQ(r.raw["app_id"], "desktop");
    }
    {
        ScopedEnv app_id("WRENHOLLOW_UPDATE_APP_ID", " school ");
        const LatestRelease r = wh::parse_latest_manifest(data, "mac");
        EXPECT_EQ(r.version, "9.0.0");
        EXPECT_EQ(r.raw["app_id"], "school");
    }
    {
        // An unknown app is an error. Neither "desktop" nor the top-level version steps in for it.
        ScopedEnv app_id("WRENHOLLOW_UPDATE_APP_ID", "kiosk");
        EXPECT_EQ(error_of(data), "latest.json has no app manifest for 'kiosk'");
    }
}

TEST(ManifestParsing, UnusableManifests) {
    // The messages below name 'desktop', the default, which holds only while no app id is set.
    qunsetenv("WRENHOLLOW_UPDATE_APP_ID");
    EXPECT_EQ(error_of(Json::parse(R"({"apps": {"school": {"version": "1"}}})")),
              "latest.json has no app manifest for 'desktop'");
    // An entry that is not an object counts as absent.
    EXPECT_EQ(error_of(Json::parse(R"({"apps": {"desktop": "1.0"}})")),
              "latest.json has no app manifest for 'desktop'");
    EXPECT_EQ(error_of(Json::parse(R"({"version": "  ", "download_url": "https://x/a"})")),
              "manifest missing version");
    EXPECT_EQ(error_of(Json::parse(R"({"download_url": "https://x/a"})")),
              "manifest missing version");
    EXPECT_EQ(error_of(Json::parse(R"({"version": "1", "mac_url": ""})")),
              "manifest has no download URL for this platform");
    // Another platform's address is not used as a fallback.
    EXPECT_EQ(error_of(Json::parse(R"({"version": "1", "windows_url": "https://x/a.exe"})")),
              "manifest has no download URL for this platform");
    // A number is not turned into text for an address, unlike for a version, where 3 is read as
    // "3" further down.
    EXPECT_EQ(error_of(Json::parse(R"({"version": "1", "download_url": 5})")),
              "manifest has no download URL for this platform");
    EXPECT_EQ(error_of(Json::parse(R"({"version": "1", "download_url": "   "})")),
              "manifest has no download URL for this platform");
    EXPECT_EQ(error_of(Json::parse("[]")), "latest.json must be a JSON object");
    // The installer only ever comes over https.
    for (const char* address : {"http://r.example/i.bin", "ftp://r.example/i.bin",
                                "file:///tmp/i.bin", "r.example/i.bin", "https:///i.bin"}) {
        Json data = {{"version", "2"}, {"mac_url", address}};
        EXPECT_EQ(error_of(data), "manifest download URL must use https") << address;
    }
    // The scheme is matched without regard to case, and the address comes back trimmed but with
    // its capitals kept.
    EXPECT_EQ(
        wh::parse_latest_manifest(
            Json::parse(R"({"version": "2", "linux_url": " HTTPS://r.example/i.bin "})"), "linux")
            .download_url,
        "HTTPS://r.example/i.bin");
    // apps that is not an object: the top level is the manifest in effect
    const LatestRelease r = wh::parse_latest_manifest(
        Json::parse(R"({"apps": [1], "version": 3, "download_url": "https://x/a"})"), "linux");
    EXPECT_EQ(r.version, "3");
}

// The digest may be the "sha256" text itself, an entry in a "sha256" object under the platform key
// or that key plus "_sha256", or a top-level member such as "mac_sha256". Blanks are removed and
// letters lowered, so "AB CD\tEF 01" gives "abcdef01".
TEST(ManifestParsing, DigestChoice) {
    struct Case {
        const char* manifest;
        const char* key;
        const char* expected;
    };
    // An empty or null "sha256" does not end the search; the top-level member is tried next. When
    // only another platform has a digest, as in the last row, the result is empty rather than that
    // digest.
    const Case cases[] = {
        {R"({"sha256": {"mac": "AB CD\tEF 01"}})", "mac", "abcdef01"},
        {R"({"sha256": {"mac_sha256": "AA"}})", "mac", "aa"},
        {R"({"sha256": {"windows": "AA"}, "mac_sha256": "BB"})", "mac", "bb"},
        {R"({"sha256": {"mac": ""}, "mac_sha256": " Cc "})", "mac", "cc"},
        {R"({"mac_sha256": "DD"})", "mac", "dd"},
        {R"({"sha256": "EE", "mac_sha256": "FF"})", "mac", "ee"},
        {R"({"sha256": "", "linux_sha256": "11"})", "linux", "11"},
        {R"({"sha256": null, "windows_sha256": "22"})", "windows", "22"},
        {R"({"windows_sha256": "22"})", "mac", ""},
    };
    for (const auto& c : cases) {
        Json data = Json::parse(c.manifest);
        // A manifest without a version or an address is refused, so each row gets both before its
        // digest can be checked.
        data["version"] = "1.0";
        data["download_url"] = "https://x/a";
        EXPECT_EQ(wh::parse_latest_manifest(data, c.key).sha256, c.expected) << c.manifest;
    }
}

TEST(ManifestParsing, ForceUpdateTruthiness) {
    // Follows Python's idea of truth: text is true unless empty, so even "false" in quotes forces
    // the update. [0] is true because the list has an element, whatever its value.
    const std::pair<const char*, bool> cases[] = {
        {"true", true},   {"\"false\"", true}, {"1", true},   {"[0]", true},
        {"false", false}, {"null", false},     {"0", false},  {"\"\"", false},
        {"[]", false},    {"{}", false},       {"0.0", false}};
    for (const auto& [value, expected] : cases) {
        Json data = Json::parse(R"({"version": "1", "download_url": "https://x/a"})");
        // Parsing gives each row its real JSON type: 0 becomes a number and "\"\"" an empty
        // string.
        data["force_update"] = Json::parse(value);
        EXPECT_EQ(wh::parse_latest_manifest(data, "linux").force_update, expected) << value;
    }
}

TEST(ManifestParsing, UsesThisSystemsKeyByDefault) {
    const Json data = Json::parse(
        R"({"version": "1", "windows_url": "https://x/w", "mac_url": "https://x/m",
            "linux_url": "https://x/l"})");
    // The override holds for the whole process, so the calls without a key below follow it until
    // it is changed.
    wh::set_update_platform_for_tests(wh::Platform::Windows);
    EXPECT_EQ(wh::update_platform_key(), "windows");
    EXPECT_EQ(wh::parse_latest_manifest(data).download_url, "https://x/w");
    wh::set_update_platform_for_tests(wh::Platform::MacOS);
    EXPECT_EQ(wh::parse_latest_manifest(data).download_url, "https://x/m");
    // Clears the override, both for the check of the real system's key and so that later tests do
    // not run as macOS.
    wh::set_update_platform_for_tests(std::nullopt);
    EXPECT_EQ(wh::parse_latest_manifest(data).download_url, "https://x/l");  // built on Linux
}

// The address is looked up in the environment first, then in the settings file of the user's data
// folder, then in the packaged copy.
TEST(ManifestAddress, EnvironmentWinsOverSettingsFile) {
    wh::test::TempDataDir dir;
    qunsetenv("WRENHOLLOW_UPDATE_MANIFEST_URL");
    const QString settings = dir.file("configs/config_update.json");

    // No user copy: the packaged copy (without an address) applies.
    EXPECT_FALSE(wh::get_manifest_url());

    ASSERT_TRUE(wh::test::write_text_file(
        settings, R"({"manifest_url": "  https://r.example/latest.json ", "app_version": "1"})"));
    // Other members of the file come through load_update_settings() as well, not just the address.
    EXPECT_EQ(wh::load_update_settings()["app_version"], "1");
    EXPECT_EQ(wh::get_manifest_url().value_or("<none>"), "https://r.example/latest.json");
    {
        ScopedEnv env("WRENHOLLOW_UPDATE_MANIFEST_URL", "  https://env.example/l.json ");
        EXPECT_EQ(wh::get_manifest_url().value_or("<none>"), "https://env.example/l.json");
    }
    {
        // A blank variable counts as unset, so the address in the file applies again.
        ScopedEnv env("WRENHOLLOW_UPDATE_MANIFEST_URL", "   ");
        EXPECT_EQ(wh::get_manifest_url().value_or("<none>"), "https://r.example/latest.json");
    }

    // The file changes while the program runs, so these checks also need the settings to be read
    // afresh on each call. A blank address means no source.
    ASSERT_TRUE(wh::test::write_text_file(settings, R"({"manifest_url": "   "})"));
    EXPECT_FALSE(wh::get_manifest_url());

    // Broken JSON gives an empty object instead of an exception, and so no address.
    ASSERT_TRUE(wh::test::write_text_file(settings, "{not json"));
    EXPECT_EQ(wh::load_update_settings(), Json::object());
    EXPECT_FALSE(wh::get_manifest_url());
}

// The message names the offending byte and its offset from 0: in "ab\xff" two good bytes come
// first, so 0xff is at position 2.
TEST(Utf8, ValidatesAndNamesTheBadByte) {
    QString message;
    EXPECT_TRUE(wh::validate_utf8(QByteArray("{\"n\": \"中文 ✓ 😀\"}"), &message));
    // When a sequence breaks off, the position is that of its first byte. In "a\xe4\xb8x", e4
    // opens a three-byte character and b8 continues it, but x cannot, so e4 at position 1 is
    // named.
    const std::pair<QByteArray, const char*> bad[] = {
        {QByteArray("ab\xff", 3), "0xff in position 2: invalid start byte"},
        {QByteArray("\xc3", 1), "0xc3 in position 0: unexpected end of data"},
        {QByteArray("a\xe4\xb8x", 4), "0xe4 in position 1: invalid continuation byte"},
        {QByteArray("\xed\xa0\x80", 3), "invalid continuation byte"},  // surrogate
        {QByteArray("\xc0\xaf", 2), "invalid start byte"},             // overlong
    };
    for (const auto& [bytes, expected] : bad) {
        EXPECT_FALSE(wh::validate_utf8(bytes, &message));
        // Uses contains() because the last two rows give only the reason, without byte or
        // position.
        EXPECT_TRUE(message.contains(expected)) << message.toStdString();
    }
}

TEST(ManifestAddress, NoSettingsFileAnywhereMeansNoSource) {
    QTemporaryDir packaged;
    wh::test::TempDataDir data;
    // Starts from the current environment so that only the two paths set below differ from it.
    wh::PathEnvironment env = wh::current_path_environment();
    env.source_root = packaged.path();  // resources without configs/config_update.json
    env.data_dir_override = data.path();
    wh::set_path_environment_for_tests(env);
    qunsetenv("WRENHOLLOW_UPDATE_MANIFEST_URL");
    EXPECT_EQ(wh::load_update_settings(), Json::object());
    EXPECT_FALSE(wh::get_manifest_url());
    {
        // The variable works without any settings file.
        ScopedEnv url("WRENHOLLOW_UPDATE_MANIFEST_URL", "https://env.example/latest.json");
        EXPECT_EQ(wh::get_manifest_url().value_or("<none>"), "https://env.example/latest.json");
    }
    // Clears the process-wide override. The packaged folder is deleted when this test ends, so
    // later tests would otherwise look for resources in a folder that is gone. The checks above
    // use EXPECT, which does not leave the test early, so a failed one still reaches this line.
    wh::set_path_environment_for_tests(std::nullopt);
}
