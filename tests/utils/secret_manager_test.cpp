/*
 * Checks how credentials are scrambled, found and loaded: the reversible text routine, the choice
 * of the secret, the two API key loaders, the Firebase service account and the mail sender's
 * password. The fixture gives each test its own data and packaged folders and a known secret in
 * the environment; tests then place files, call a loader and compare the value, the reported
 * source and the message. Environment variables and the path environment belong to the whole
 * process, so tests change variables through the guard, and the fixture puts both back. Several
 * tests build up state step by step, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

namespace {

const QString kSecret = QStringLiteral("Wrenhollow-Test-Secret-1");
const QString kOtherSecret = QStringLiteral("Another-Secret-Of-24-Chr");
const QString kServiceAccountText = QStringLiteral(
    R"({"type": "service_account", "project_id": "demo-wh", "private_key": "-----BEGIN"})");

// Sets (or unsets, with an absent value) environment variables for one test and puts the
// previous values back afterwards.
class EnvGuard {
  public:
    void set(const char* name, const std::optional<QByteArray>& value) {
        // The first change of a variable saves its value and later changes do not, so setting it
        // again in a loop cannot overwrite the original with a test value. Unset and empty are
        // kept apart.
        if (!saved_.count(name))
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Runs when the fixture is destroyed, so the values come back even if an ASSERT left the test
    // early.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

  private:
    // The key is a std::string and so holds its own copy of the name, whatever happens to the
    // pointer passed in.
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// A private user data folder ("data") and a private packaged resources folder ("pkg"), with
// every credential variable cleared and a known scrambling secret.
class Credentials : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        wh::PathEnvironment env;
        env.packaged = false;
        // In a development build the packaged resources are searched below the source root, so
        // pointing that at "pkg" keeps the real source tree out of the search.
        env.source_root = pkg("");
        env.data_dir_override = data("");
        // A leading ~ in a key path is resolved against this home, not against the home of whoever
        // runs the tests.
        env.home = root_.path();
        QDir().mkpath(data(""));
        QDir().mkpath(pkg(""));
        wh::set_path_environment_for_tests(env);
        // Keys set in the developer's shell would win over the test files, so they are cleared for
        // the test.
        for (const char* name :
             {wh::OPENAI_API_KEY_ENV, wh::FIREBASE_WEB_API_KEY_ENV, wh::FIREBASE_KEY_PATH_ENV})
            env_.set(name, std::nullopt);
        env_.set(wh::SECRET_KEY_ENV, kSecret.toUtf8());
    }
    // The variables are put back after this, when the member env_ is destroyed.
    void TearDown() override { wh::set_path_environment_for_tests(std::nullopt); }

    // Cleaned so that the result can be compared directly with the paths the loaders report;
    // data("") gives the folder without a trailing slash.
    QString data(const QString& rel) const {
        return QDir::cleanPath(root_.path() + "/data/" + rel);
    }
    QString pkg(const QString& rel) const { return QDir::cleanPath(root_.path() + "/pkg/" + rel); }
    static void put(const QString& path, const QString& text) {
        ASSERT_TRUE(wh::test::write_text_file(path, text.toUtf8())) << path.toStdString();
    }

    QTemporaryDir root_;
    EnvGuard env_;
};

TEST_F(Credentials, ScramblingMatchesTheFixedRoutineAndRoundTrips) {
    // Tokens written by earlier installations must stay readable: the routine is pinned by
    // vectors computed independently (SHA-256 key, XOR, URL-safe Base64 with padding).
    EXPECT_EQ(wh::encrypt_text(QStringLiteral("hunter2"), kSecret), "ti3m882jRA==");
    // 52 bytes in UTF-8, as each Chinese character takes three. That is longer than the 32 bytes
    // of a SHA-256 key, so this vector also pins what happens past the key's end. The token has 72
    // characters.
    const QString long_text = QStringLiteral("sk-test-中文-0123456789-abcdefghijklmnopqrstuvwxyz");
    const QString long_token =
        QStringLiteral("rTOl882iAhZisQPPgQIDwZap04BTtZds0NmHwlBX1wG5MOHtw70bVel531tk8VuH0OOZzg==");
    EXPECT_EQ(wh::encrypt_text(long_text, kSecret), long_token);
    EXPECT_EQ(wh::decrypt_text(long_token, kSecret), long_text);

    for (const QString& text : {QString(), QStringLiteral("a"), QStringLiteral("中文 ✓ emoji 😀"),
                                QString(100, QChar('x')), kServiceAccountText}) {
        const QString token = wh::encrypt_text(text, kSecret);
        EXPECT_EQ(wh::decrypt_text(token, kSecret), text) << text.toStdString();
        // Another secret gives absent or garbled text (the empty text has no bytes to garble).
        const std::optional<QString> other = wh::decrypt_text(token, kOtherSecret);
        if (!text.isEmpty()) {
            EXPECT_TRUE(!other || *other != text) << text.toStdString();
        }
    }
    // The empty text and the empty token map onto each other.
    EXPECT_EQ(wh::encrypt_text(QString(), kSecret), "");
    EXPECT_EQ(wh::decrypt_text(QString(), kSecret), QString());
}

TEST_F(Credentials, TokenOfAnotherSecretOrDamagedTokenIsRejected) {
    // Over a text this long the wrong secret yields bytes that are not valid UTF-8, which is what
    // leads to the absent result.
    const QString token = wh::encrypt_text(kServiceAccountText, kSecret);
    EXPECT_FALSE(wh::decrypt_text(token, kOtherSecret).has_value());
    // In order: characters outside Base64, missing padding ("YWI=" would be complete), padding in
    // the middle, "+" and "/" from the standard alphabet where the URL-safe one has "-" and "_",
    // and extra text after a complete token.
    for (const char* bad : {"not base64!", "YWI", "YW=I", "YWJj+/==", "ti3m882jRA== x"})
        EXPECT_FALSE(wh::decrypt_text(QString::fromLatin1(bad), kSecret).has_value()) << bad;
}

// Absent and empty text differ: empty text gives an empty token, while absent text raises
// SecretError.
TEST_F(Credentials, AbsentPlaintextIsAnError) {
    try {
        wh::encrypt_text(std::nullopt, kSecret);
        FAIL() << "no error";
    } catch (const wh::SecretError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("待加密内容不能为空"));
    }
}

TEST_F(Credentials, SecretComesFromArgumentThenEnvironmentThenDeploymentSetting) {
    put(data("configs/config_deployment.json"),
        R"({"default_secret_key": "Deployment-Secret-24-chr"})");
    // The argument wins although the environment variable is set by the fixture.
    EXPECT_EQ(wh::resolve_secret_text(QStringLiteral("arg")).text, "arg");
    EXPECT_EQ(wh::resolve_secret_text(QString()).text, kSecret);  // empty argument: ignored
    EXPECT_EQ(wh::resolve_secret_text().source, "env:WRENHOLLOW_SECRET_KEY");

    env_.set(wh::SECRET_KEY_ENV, QByteArray());  // set but empty: ignored
    const wh::SecretText deployed = wh::resolve_secret_text();
    EXPECT_EQ(deployed.text, "Deployment-Secret-24-chr");
    // The rest of the source is not compared here; the prefix is enough to tell it from the
    // environment.
    EXPECT_TRUE(deployed.source.startsWith("deployment:"));
    // Without a secret argument, scrambling uses the secret found by the same search.
    EXPECT_EQ(wh::encrypt_text(QStringLiteral("x")),
              wh::encrypt_text(QStringLiteral("x"), QStringLiteral("Deployment-Secret-24-chr")));

    // The packaged copy serves when the user has none.
    QFile::remove(data("configs/config_deployment.json"));
    put(pkg("configs/config_deployment.json"), R"({"default_secret_key": "Packaged"})");
    // A user's deployment file would win over this one, which is why it was removed first.
    EXPECT_EQ(wh::resolve_secret_text().text, "Packaged");

    // No setting: no secret, nothing invented.
    put(pkg("configs/config_deployment.json"), R"({"report_api_base_url": "http://127.0.0.1"})");
    EXPECT_EQ(wh::resolve_secret_text().text, "");
    EXPECT_EQ(wh::resolve_secret_text().source, "");
}

// Start-up warns once when nothing gives a scrambling secret, and never names a secret.
TEST_F(Credentials, MissingSecretIsWarnedAboutOnceWithoutNamingAnySecret) {
    // Picks warnings of the secret manager alone, so lines from other parts of the program do not
    // change the count.
    const auto warnings = [](const wh::test::LogCapture& log) {
        return log.lines().filter("WARNING|utils.secret_manager|");
    };
    {
        wh::test::LogCapture log;
        EXPECT_TRUE(wh::warn_if_no_secret_configured());
        EXPECT_TRUE(warnings(log).isEmpty()) << log.dump();
        EXPECT_FALSE(log.lines().join('\n').contains(kSecret));
    }
    // With the variable gone, the packaged deployment setting is the one that has to keep the
    // check quiet.
    env_.set(wh::SECRET_KEY_ENV, std::nullopt);
    put(pkg("configs/config_deployment.json"),
        R"({"default_secret_key": "Deployment-Secret-24-chr"})");
    {
        wh::test::LogCapture log;
        EXPECT_TRUE(wh::warn_if_no_secret_configured());
        EXPECT_TRUE(warnings(log).isEmpty()) << log.dump();
        EXPECT_FALSE(log.lines().join('\n').contains("Deployment-Secret-24-chr"));
    }
    // An empty setting and a setting that is not there must lead to the same warning.
    for (const QString& deployment : {QStringLiteral(R"({"default_secret_key": ""})"),
                                      QStringLiteral(R"({"report_api_base_url": "x"})")}) {
        put(pkg("configs/config_deployment.json"), deployment);
        env_.set(wh::SECRET_KEY_ENV, QByteArray());  // set but empty counts as missing
        wh::test::LogCapture log;
        EXPECT_FALSE(wh::warn_if_no_secret_configured());
        ASSERT_EQ(warnings(log).size(), 1) << log.dump();
        // The warning names both places where a secret can be given, so the reader knows what to
        // set.
        EXPECT_TRUE(warnings(log).first().contains("No scrambling secret is configured"));
        EXPECT_TRUE(warnings(log).first().contains("WRENHOLLOW_SECRET_KEY"));
        EXPECT_TRUE(warnings(log).first().contains("default_secret_key"));
    }
}

// Both API key loaders: the environment variable when set and not empty, else the scrambled
// file, else the plain file. The source says what gave the key, or without one the last file
// that was tried ("" when there was none).
TEST_F(Credentials, KeyPrecedenceOfBothKeyLoaders) {
    struct Loader {
        const char* variable;
        const char* stem;  // the credential files' name before "_encrypted.txt" / ".txt"
        std::function<wh::KeyWithSource()> load_with_source;
        std::function<std::optional<QString>()> load;
    };
    // Both loaders run through the same table, so their order of precedence cannot drift apart.
    // They differ in the variable and in the stem of the file names.
    const Loader loaders[] = {
        {"OPENAI_API_KEY", "chatGPT_API_key", [] { return wh::load_api_key_with_source(); },
         [] { return wh::load_api_key(); }},
        {"WRENHOLLOW_FIREBASE_WEB_API_KEY", "firebase_web_api_key",
         [] { return wh::load_firebase_web_api_key_with_source(); },
         [] { return wh::load_firebase_web_api_key(); }},
    };
    // A file: where (under the fixture's "data" or "pkg" folder, %1 = the stem) and what it
    // holds: "plain:" text, "scrambled:" text scrambled with the secret in use, "other:" text
    // scrambled with another secret, "raw:" text as it is.
    struct File {
        const char* path;
        const char* content;
    };
    struct Case {
        const char* name;
        std::optional<QByteArray> environment;  // absent: unset
        std::vector<File> files;
        std::optional<QString> key;
        const char* source;  // "env:" + the variable, or the kind and path of a file
    };
    // The text is long enough that unscrambling it with the wrong secret fails outright; a short
    // one could come back as garbled text and pass for a key.
    const char* const unreadable = "other:sk-secret-key-with-some-length";
    // When a scrambled file cannot be read, the search goes on to the plain file, which may lie in
    // another folder. If no key results, the source still names the file that was tried, so a
    // message can point the user to it.
    const std::vector<Case> cases = {
        {"the environment wins over a file",
         "k-env",
         {{"data/credentials/%1.txt", "plain:k-file"}},
         "k-env",
         "env:"},
        {"an empty environment value counts as unset",
         QByteArray(),
         {{"data/credentials/%1.txt", "plain:  k-file \n"}},
         "k-file",
         "plaintext_file:data/credentials/%1.txt"},
        {"the scrambled file wins over the plain file",
         std::nullopt,
         {{"data/assets/Encryption/%1_encrypted.txt", "scrambled:k-scrambled"},
          {"data/credentials/%1.txt", "plain:k-plain"}},
         "k-scrambled",
         "encrypted_file:data/assets/Encryption/%1_encrypted.txt"},
        {"an unreadable scrambled file falls through to the plain file in setup/",
         std::nullopt,
         {{"data/credentials/%1_encrypted.txt", unreadable},
          {"data/setup/%1.txt", "plain:k-plain\n"}},
         "k-plain",
         "plaintext_file:data/setup/%1.txt"},
        {"an unreadable scrambled file alone gives no key and names the file",
         std::nullopt,
         {{"data/credentials/%1_encrypted.txt", unreadable}},
         std::nullopt,
         "encrypted_file:data/credentials/%1_encrypted.txt"},
        {"the scrambled and the plain file are searched independently",
         std::nullopt,
         {{"pkg/credentials/%1_encrypted.txt", "raw:garbage-token"},
          {"data/setup/%1.txt", "plain:k-user-setup"}},
         "k-user-setup",
         "plaintext_file:data/setup/%1.txt"},
        {"a plain file of white space holds no key",
         std::nullopt,
         {{"data/credentials/%1.txt", "plain:  \n"}},
         std::nullopt,
         "plaintext_file:data/credentials/%1.txt"},
        {"nothing anywhere", std::nullopt, {}, std::nullopt, ""},
    };
    // Turns a pattern into a full path: "data/setup/%1.txt" with the stem "firebase_web_api_key"
    // becomes <root>/data/setup/firebase_web_api_key.txt.
    const auto place = [this](const char* pattern, const char* stem) {
        return QDir::cleanPath(root_.path() + '/' + QString::fromUtf8(pattern).arg(stem));
    };
    for (const Loader& loader : loaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loader.variable) + ": " + c.name);
            // All cases share one fixture, so files of an earlier case must go first; a leftover
            // in a higher folder would win over the file under test.
            for (const char* folder : {"credentials", "setup", "assets"}) {
                QDir(data(folder)).removeRecursively();
                QDir(pkg(folder)).removeRecursively();
            }
            env_.set(loader.variable, c.environment);
            for (const File& f : c.files) {
                const QString content = QString::fromUtf8(f.content);
                const QString kind = content.section(':', 0, 0);
                // Takes all that follows the first colon, so the text itself may contain colons.
                const QString text = content.section(':', 1);
                // "plain" and "raw" both end in the last branch and are written unchanged; the two
                // words just tell the reader whether a key or a broken token is meant.
                const QString written = kind == "scrambled" ? wh::encrypt_text(text, kSecret)
                                        : kind == "other"   ? wh::encrypt_text(text, kOtherSecret)
                                                            : text;
                put(place(f.path, loader.stem), written);
            }
            QString source = QString::fromUtf8(c.source);
            if (source == "env:") {
                source += QString::fromUtf8(loader.variable);
            } else if (!source.isEmpty()) {
                // The kind stays in front and the pattern behind it is expanded like the file's
                // own path, so the source is compared in full.
                const QString kind = source.section(':', 0, 0);
                source =
                    kind + ':' + place(source.section(':', 1).toUtf8().constData(), loader.stem);
            }

            const wh::KeyWithSource loaded = loader.load_with_source();
            EXPECT_EQ(loaded.key, c.key);
            EXPECT_EQ(loaded.source, source);
            // The short form must give the same key as the form with the source.
            EXPECT_EQ(loader.load(), c.key);
            // Cleared after the last case too, so the next loader does not run with this loader's
            // variable set.
            env_.set(loader.variable, std::nullopt);
        }
    }
}

TEST_F(Credentials, SearchOrderUserFoldersThenPackagedFolders) {
    const QString name = QStringLiteral("chatGPT_API_key.txt");
    // Nothing anywhere: the missing path under the packaged credentials folder.
    EXPECT_EQ(wh::find_credential_file(name), pkg("credentials/" + name));

    // Each step adds a copy in a place that ranks higher than every copy before it.
    const QStringList ranked_low_to_high = {
        pkg("assets/Encryption/" + name),  pkg("setup/" + name),  pkg("credentials/" + name),
        data("assets/Encryption/" + name), data("setup/" + name), data("credentials/" + name)};
    for (const QString& path : ranked_low_to_high) {
        // Each file holds its own path as the key, so the loaded key shows which file was read.
        put(path, path);
        EXPECT_EQ(wh::find_credential_file(name), path);
        EXPECT_EQ(wh::load_api_key(), path);
    }
}

TEST_F(Credentials, ServiceAccountFromEnvironmentPath) {
    // A name ending in _encrypted.txt in any case is unscrambled.
    const QString scrambled = data("keys/SA_ENCRYPTED.TXT");
    // The newline after the token has to be trimmed before unscrambling, as text after a token
    // makes it invalid.
    put(scrambled, wh::encrypt_text(kServiceAccountText, kSecret) + "\n");
    // Spaces around the path are dropped too, and the source reports the trimmed path.
    env_.set(wh::FIREBASE_KEY_PATH_ENV, ("  " + scrambled + "  ").toUtf8());
    auto result = wh::load_firebase_service_account();
    ASSERT_TRUE(result.account.has_value()) << result.message.toStdString();
    EXPECT_EQ((*result.account)["project_id"], "demo-wh");
    EXPECT_EQ(result.source, "env:" + scrambled);
    EXPECT_EQ(result.message, "");

    // The wrong secret names the variable to check.
    result = wh::load_firebase_service_account(kOtherSecret);
    EXPECT_FALSE(result.account.has_value());
    EXPECT_EQ(result.message,
              "无法解密服务账号文件（请确认 WRENHOLLOW_SECRET_KEY 与加密时一致）: " + scrambled);

    // A leading ~ is the home folder (the fixture's root here).
    put(root_.path() + "/sa.json", kServiceAccountText);
    env_.set(wh::FIREBASE_KEY_PATH_ENV, "~/sa.json");
    result = wh::load_firebase_service_account();
    ASSERT_TRUE(result.account.has_value()) << result.message.toStdString();
    EXPECT_EQ(result.source, "env:" + QDir::cleanPath(root_.path() + "/sa.json"));

    // Set: the search is not tried, even when a valid file lies in the credentials folder.
    put(data("credentials/serviceAccountKey.json"), kServiceAccountText);
    // A path that is set but wrong is an error and not a reason to search, otherwise another
    // account than the one asked for could be used unnoticed.
    env_.set(wh::FIREBASE_KEY_PATH_ENV, data("keys/missing.json").toUtf8());
    result = wh::load_firebase_service_account();
    EXPECT_FALSE(result.account.has_value());
    EXPECT_EQ(result.message,
              "WRENHOLLOW_FIREBASE_KEY_PATH 指向的文件不存在: " + data("keys/missing.json"));
}

// The texts are compared as whole strings because they are shown to users; changing the wording
// means changing it here too.
TEST_F(Credentials, ServiceAccountMessagesAreVerbatim) {
    struct Case {
        const char* name;
        QString content;
        bool via_env;
        QString expected_prefix;
    };
    const QString env_json = data("keys/sa.json");
    const QString found_json = data("credentials/serviceAccountKey.json");
    const QString found_scrambled = data("credentials/serviceAccountKey_encrypted.txt");
    const std::vector<Case> cases = {
        {"env: invalid JSON", "{broken", true, "Firebase 服务账号 JSON 无效（" + env_json + "）: "},
        {"env: not an object", "[1, 2]", true, "Firebase 服务账号 JSON 根类型必须是 JSON 对象。"},
        {"plain: invalid JSON", "{broken", false,
         "Firebase 服务账号 JSON 无效（" + found_json + "）: "},
        {"plain: not an object", "\"text\"", false,
         "Firebase 服务账号 JSON 根类型必须是 JSON 对象。"},
    };
    for (const Case& c : cases) {
        // Both possible files are removed first, so a case sees nothing but its own content.
        QFile::remove(found_json);
        QFile::remove(env_json);
        put(c.via_env ? env_json : found_json, c.content);
        env_.set(wh::FIREBASE_KEY_PATH_ENV,
                 c.via_env ? std::optional(env_json.toUtf8()) : std::nullopt);
        const auto result = wh::load_firebase_service_account();
        EXPECT_FALSE(result.account.has_value()) << c.name;
        EXPECT_TRUE(result.message.startsWith(c.expected_prefix))
            << c.name << ": " << result.message.toStdString();
        // The parser's message follows the prefix of invalid JSON.
        if (c.expected_prefix.endsWith(": ")) {
            EXPECT_GT(result.message.size(), c.expected_prefix.size()) << c.name;
        } else {
            EXPECT_EQ(result.message, c.expected_prefix) << c.name;
        }
    }
    // The plain file and the variable are cleared, so the steps below can reach the scrambled file
    // through the search alone.
    QFile::remove(found_json);
    env_.set(wh::FIREBASE_KEY_PATH_ENV, std::nullopt);

    // Scrambled file found by the search.
    put(found_scrambled, wh::encrypt_text(kServiceAccountText, kOtherSecret));
    auto result = wh::load_firebase_service_account();
    EXPECT_EQ(result.message,
              "无法解密 " + found_scrambled + "（请确认 WRENHOLLOW_SECRET_KEY 与加密时一致）。");
    put(found_scrambled, wh::encrypt_text(QStringLiteral("{broken"), kSecret));
    result = wh::load_firebase_service_account();
    EXPECT_TRUE(result.message.startsWith("解密后的服务账号 JSON 无效: "))
        << result.message.toStdString();
    put(found_scrambled, wh::encrypt_text(QStringLiteral("[]"), kSecret));
    EXPECT_EQ(wh::load_firebase_service_account().message, "解密后的服务账号内容不是 JSON 对象。");
    put(found_scrambled, wh::encrypt_text(kServiceAccountText, kSecret));
    result = wh::load_firebase_service_account();
    ASSERT_TRUE(result.account.has_value());
    EXPECT_EQ(result.source, "encrypted_file:" + found_scrambled);

    // Nothing anywhere.
    QFile::remove(found_scrambled);
    EXPECT_EQ(wh::load_firebase_service_account().message,
              "未找到 Firebase 服务账号。请将 serviceAccountKey_encrypted.txt（推荐，可用 "
              "tools/encrypt_service_account_key 从明文生成）或明文 serviceAccountKey.json 放在 " +
                  pkg("credentials") + "、" + pkg("assets/Encryption") +
                  " 等目录，或设置 WRENHOLLOW_FIREBASE_KEY_PATH。");
}

TEST_F(Credentials, ParserMessagesNeverEchoTheKeyMaterial) {
    const QString path = data("credentials/serviceAccountKey_encrypted.txt");
    // An unclosed string, a missing comma and a raw line break in a string stop the parser at
    // different points. Since the file on disk is scrambled, an error message would be the place
    // where the key text could show.
    for (const char* broken : {R"({"private_key": "-----BEGIN SECRETKEYDATA)",
                               R"({"private_key": "SECRETKEYDATA" "SECRETKEYDATA"})",
                               "{\"private_key\": \"SECRETKEYDATA\n\"}"}) {
        put(path, wh::encrypt_text(QString::fromUtf8(broken), kSecret));
        const QString message = wh::load_firebase_service_account().message;
        EXPECT_TRUE(message.startsWith("解密后的服务账号 JSON 无效: ")) << message.toStdString();
        // The kind of error still has to be there: dropping the whole parser message would hide
        // the key but also the reason.
        EXPECT_TRUE(message.contains("parse error")) << message.toStdString();
        EXPECT_FALSE(message.contains("SECRETKEYDATA")) << message.toStdString();
    }
}

TEST_F(Credentials, ScrambledServiceAccountIsPreferredOverPlainOne) {
    // The plain file lies in the highest-ranked folder and the scrambled one in the lowest. The
    // scrambled one still wins, so the kind of file counts before its place.
    put(data("credentials/serviceAccountKey.json"), R"({"project_id": "plain"})");
    put(pkg("assets/Encryption/serviceAccountKey_encrypted.txt"),
        wh::encrypt_text(QStringLiteral(R"({"project_id": "scrambled"})"), kSecret));
    const auto result = wh::load_firebase_service_account();
    ASSERT_TRUE(result.account.has_value());
    EXPECT_EQ((*result.account)["project_id"], "scrambled");
    EXPECT_EQ(result.source,
              "encrypted_file:" + pkg("assets/Encryption/serviceAccountKey_encrypted.txt"));
}

TEST_F(Credentials, SenderPasswordIsUnscrambledInMemoryOnly) {
    const std::string token = wh::encrypt_text(QStringLiteral("mail-pass"), kSecret).toStdString();
    wh::Json config = {{"sender", {{"email", "a@b.c"}, {"password_encrypted", token}}}};
    // The result holds the plain password next to the token, which stays as it was. Code that
    // saves this result would write the password to disk.
    const wh::Json done = wh::decrypt_sender_password(config);
    EXPECT_EQ(done["sender"]["password"], "mail-pass");
    EXPECT_EQ(done["sender"]["password_encrypted"], token);

    struct Case {
        const char* name;
        wh::Json config;
    };
    // In these cases the configuration comes back equal to the input, with no key added or removed
    // and no exception. A password that is already set is not replaced by the one from the token.
    const std::vector<Case> unchanged = {
        {"password already set",
         {{"sender", {{"password", "kept"}, {"password_encrypted", token}}}}},
        {"empty token", {{"sender", {{"password", ""}, {"password_encrypted", ""}}}}},
        {"token of another secret",
         {{"sender",
           {{"password_encrypted",
             wh::encrypt_text(QStringLiteral("a-longer-password-text"), kOtherSecret)
                 .toStdString()}}}}},
        {"sender not a map", {{"sender", "x"}}},
        {"not a map", wh::Json::array({1, 2})},
    };
    for (const Case& c : unchanged)
        EXPECT_EQ(wh::decrypt_sender_password(c.config), c.config) << c.name;
}

}  // namespace
