#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
        if (!saved_.count(name))
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

  private:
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
        env.source_root = pkg("");
        env.data_dir_override = data("");
        env.home = root_.path();
        QDir().mkpath(data(""));
        QDir().mkpath(pkg(""));
        wh::set_path_environment_for_tests(env);
        for (const char* name :
             {wh::OPENAI_API_KEY_ENV, wh::FIREBASE_WEB_API_KEY_ENV, wh::FIREBASE_KEY_PATH_ENV})
            env_.set(name, std::nullopt);
        env_.set(wh::SECRET_KEY_ENV, kSecret.toUtf8());
    }
    void TearDown() override { wh::set_path_environment_for_tests(std::nullopt); }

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
    const QString token = wh::encrypt_text(kServiceAccountText, kSecret);
    EXPECT_FALSE(wh::decrypt_text(token, kOtherSecret).has_value());
    for (const char* bad : {"not base64!", "YWI", "YW=I", "YWJj+/==", "ti3m882jRA== x"})
        EXPECT_FALSE(wh::decrypt_text(QString::fromLatin1(bad), kSecret).has_value()) << bad;
}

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
    EXPECT_EQ(wh::resolve_secret_text(QStringLiteral("arg")).text, "arg");
    EXPECT_EQ(wh::resolve_secret_text(QString()).text, kSecret);  // empty argument: ignored
    EXPECT_EQ(wh::resolve_secret_text().source, "env:WRENHOLLOW_SECRET_KEY");

    env_.set(wh::SECRET_KEY_ENV, QByteArray());  // set but empty: ignored
    const wh::SecretText deployed = wh::resolve_secret_text();
    EXPECT_EQ(deployed.text, "Deployment-Secret-24-chr");
    EXPECT_TRUE(deployed.source.startsWith("deployment:"));
    EXPECT_EQ(wh::encrypt_text(QStringLiteral("x")),
              wh::encrypt_text(QStringLiteral("x"), QStringLiteral("Deployment-Secret-24-chr")));

    // The packaged copy serves when the user has none.
    QFile::remove(data("configs/config_deployment.json"));
    put(pkg("configs/config_deployment.json"), R"({"default_secret_key": "Packaged"})");
    EXPECT_EQ(wh::resolve_secret_text().text, "Packaged");

    // No setting: no secret, nothing invented.
    put(pkg("configs/config_deployment.json"), R"({"report_api_base_url": "http://127.0.0.1"})");
    EXPECT_EQ(wh::resolve_secret_text().text, "");
    EXPECT_EQ(wh::resolve_secret_text().source, "");
}

// Start-up warns once when nothing gives a scrambling secret, and never names a secret.
TEST_F(Credentials, MissingSecretIsWarnedAboutOnceWithoutNamingAnySecret) {
    const auto warnings = [](const wh::test::LogCapture& log) {
        return log.lines().filter("WARNING|utils.secret_manager|");
    };
    {
        wh::test::LogCapture log;
        EXPECT_TRUE(wh::warn_if_no_secret_configured());
        EXPECT_TRUE(warnings(log).isEmpty()) << log.dump();
        EXPECT_FALSE(log.lines().join('\n').contains(kSecret));
    }
    env_.set(wh::SECRET_KEY_ENV, std::nullopt);
    put(pkg("configs/config_deployment.json"),
        R"({"default_secret_key": "Deployment-Secret-24-chr"})");
    {
        wh::test::LogCapture log;
        EXPECT_TRUE(wh::warn_if_no_secret_configured());
        EXPECT_TRUE(warnings(log).isEmpty()) << log.dump();
        EXPECT_FALSE(log.lines().join('\n').contains("Deployment-Secret-24-chr"));
    }
    for (const QString& deployment : {QStringLiteral(R"({"default_secret_key": ""})"),
                                      QStringLiteral(R"({"report_api_base_url": "x"})")}) {
        put(pkg("configs/config_deployment.json"), deployment);
        env_.set(wh::SECRET_KEY_ENV, QByteArray());  // set but empty counts as missing
        wh::test::LogCapture log;
        EXPECT_FALSE(wh::warn_if_no_secret_configured());
        ASSERT_EQ(warnings(log).size(), 1) << log.dump();
        EXPECT_TRUE(warnings(log).first().contains("No scrambling secret is configured"));
        EXPECT_TRUE(warnings(log).first().contains("WRENHOLLOW_SECRET_KEY"));
        EXPECT_TRUE(warnings(log).first().contains("default_secret_key"));
    }
}

TEST_F(Credentials, EnvironmentKeyWinsUnlessEmpty) {
    put(data("credentials/chatGPT_API_key.txt"), "  sk-from-file \n");
    env_.set(wh::OPENAI_API_KEY_ENV, "sk-from-env");
    auto loaded = wh::load_api_key_with_source();
    EXPECT_EQ(loaded.key, "sk-from-env");
    EXPECT_EQ(loaded.source, "env:OPENAI_API_KEY");

    env_.set(wh::OPENAI_API_KEY_ENV, QByteArray());
    loaded = wh::load_api_key_with_source();
    EXPECT_EQ(loaded.key, "sk-from-file");
    EXPECT_EQ(loaded.source, "plaintext_file:" + data("credentials/chatGPT_API_key.txt"));

    env_.set(wh::FIREBASE_WEB_API_KEY_ENV, "AIza-env");
    EXPECT_EQ(wh::load_firebase_web_api_key(), "AIza-env");
}

TEST_F(Credentials, ScrambledKeyFileWinsOverPlainFile) {
    put(data("assets/Encryption/firebase_web_api_key_encrypted.txt"),
        "\n" + wh::encrypt_text(QStringLiteral("AIza-scrambled"), kSecret) + "\n");
    put(data("credentials/firebase_web_api_key.txt"), "AIza-plain");
    const auto loaded = wh::load_firebase_web_api_key_with_source();
    EXPECT_EQ(loaded.key, "AIza-scrambled");
    EXPECT_EQ(loaded.source,
              "encrypted_file:" + data("assets/Encryption/firebase_web_api_key_encrypted.txt"));
}

TEST_F(Credentials, UnreadableScrambledKeyFallsThroughToPlainFileInSetup) {
    put(data("credentials/chatGPT_API_key_encrypted.txt"),
        wh::encrypt_text(QStringLiteral("sk-secret-key-with-some-length"), kOtherSecret));
    put(data("setup/chatGPT_API_key.txt"), "sk-plain\n");
    const auto loaded = wh::load_api_key_with_source();
    EXPECT_EQ(loaded.key, "sk-plain");
    EXPECT_TRUE(loaded.source.startsWith("plaintext_file:")) << loaded.source.toStdString();
    EXPECT_EQ(loaded.source, "plaintext_file:" + data("setup/chatGPT_API_key.txt"));

    // Without the plain file the key is absent; the source names the file that failed.
    QFile::remove(data("setup/chatGPT_API_key.txt"));
    const auto failed = wh::load_api_key_with_source();
    EXPECT_FALSE(failed.key.has_value());
    EXPECT_EQ(failed.source, "encrypted_file:" + data("credentials/chatGPT_API_key_encrypted.txt"));
}

TEST_F(Credentials, NothingFoundGivesAbsentKeyAndEmptySource) {
    const auto loaded = wh::load_api_key_with_source();
    EXPECT_FALSE(loaded.key.has_value());
    EXPECT_EQ(loaded.source, "");
    EXPECT_FALSE(wh::load_firebase_web_api_key().has_value());
    // An empty key file holds no key.
    put(data("credentials/chatGPT_API_key.txt"), "  \n");
    EXPECT_FALSE(wh::load_api_key().has_value());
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
        put(path, path);
        EXPECT_EQ(wh::find_credential_file(name), path);
        EXPECT_EQ(wh::load_api_key(), path);
    }
}

TEST_F(Credentials, ScrambledAndPlainFilesAreSearchedIndependently) {
    put(pkg("credentials/chatGPT_API_key_encrypted.txt"), "garbage-token");
    put(data("setup/chatGPT_API_key.txt"), "sk-user-setup");
    const auto loaded = wh::load_api_key_with_source();
    EXPECT_EQ(loaded.key, "sk-user-setup");
    EXPECT_EQ(loaded.source, "plaintext_file:" + data("setup/chatGPT_API_key.txt"));
}

TEST_F(Credentials, ServiceAccountFromEnvironmentPath) {
    // A name ending in _encrypted.txt in any case is unscrambled.
    const QString scrambled = data("keys/SA_ENCRYPTED.TXT");
    put(scrambled, wh::encrypt_text(kServiceAccountText, kSecret) + "\n");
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
    env_.set(wh::FIREBASE_KEY_PATH_ENV, data("keys/missing.json").toUtf8());
    result = wh::load_firebase_service_account();
    EXPECT_FALSE(result.account.has_value());
    EXPECT_EQ(result.message,
              "WRENHOLLOW_FIREBASE_KEY_PATH 指向的文件不存在: " + data("keys/missing.json"));
}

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
    for (const char* broken : {R"({"private_key": "-----BEGIN SECRETKEYDATA)",
                               R"({"private_key": "SECRETKEYDATA" "SECRETKEYDATA"})",
                               "{\"private_key\": \"SECRETKEYDATA\n\"}"}) {
        put(path, wh::encrypt_text(QString::fromUtf8(broken), kSecret));
        const QString message = wh::load_firebase_service_account().message;
        EXPECT_TRUE(message.startsWith("解密后的服务账号 JSON 无效: ")) << message.toStdString();
        EXPECT_TRUE(message.contains("parse error")) << message.toStdString();
        EXPECT_FALSE(message.contains("SECRETKEYDATA")) << message.toStdString();
    }
}

TEST_F(Credentials, ScrambledServiceAccountIsPreferredOverPlainOne) {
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
    const wh::Json done = wh::decrypt_sender_password(config);
    EXPECT_EQ(done["sender"]["password"], "mail-pass");
    EXPECT_EQ(done["sender"]["password_encrypted"], token);

    struct Case {
        const char* name;
        wh::Json config;
    };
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
