// Runs the real encrypt_service_account_key program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

namespace {

// The path is fixed when the tests are built, so the program has to be built into that folder
// before these tests run.
const QString kTool = QStringLiteral(WH_TEST_BIN_DIR "/encrypt_service_account_key");
const QByteArray kSecret = "Tool-Test-Secret-24-char";
const QByteArray kServiceAccount =
    R"({"type": "service_account", "project_id": "demo-wh", "note": "中文"})";

// What one run of the program gave. An exit code of -1 stands for a run that did not end normally.
struct ToolRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

class EncryptTool : public ::testing::Test {
  protected:
    // A failed ASSERT here also skips the test body, so a missing program is reported once and
    // clearly.
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(kTool).isExecutable()) << kTool.toStdString();
        // The data folder's deployment settings win over the source tree's; start without a
        // default secret so only the variable counts.
        ASSERT_TRUE(wh::test::write_text_file(dir_.file("configs/config_deployment.json"),
                                              R"({"default_secret_key": ""})"));
    }

    // Starts the program in a process of its own with a copied environment, waits for it and
    // collects both output streams. The secret has three states: a value, an empty value (the
    // variable is set but empty) and absent (the variable is not set).
    ToolRun run(const QStringList& args, const std::optional<QByteArray>& secret = kSecret) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WRENHOLLOW_DATA_DIR", dir_.path());
        // Removed first, so that a secret set in the developer's own shell cannot reach the
        // program when the test asks for none.
        env.remove("WRENHOLLOW_SECRET_KEY");
        if (secret) env.insert("WRENHOLLOW_SECRET_KEY", QString::fromUtf8(*secret));
        process.setProcessEnvironment(env);
        process.start(kTool, args);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(process.waitForFinished(30000));
        ToolRun result;
        // exitCode() has no meaning after a crash, so that case is mapped to -1, which no test
        // expects.
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    QString file(const QString& name) const { return dir_.file(name); }

    wh::test::TempDataDir dir_;
};

TEST_F(EncryptTool, ScramblesToStandardOutputAndBack) {
    // The added newline is not part of the secret content: the token must give back the text
    // without it.
    ASSERT_TRUE(wh::test::write_text_file(file("sa.json"), kServiceAccount + "\n"));
    const ToolRun scrambled = run({file("sa.json")});
    ASSERT_EQ(scrambled.exit_code, 0) << scrambled.err.toStdString();
    const QString token = QString::fromUtf8(scrambled.out).trimmed();
    // The application's routine reads it back with the same secret.
    EXPECT_EQ(wh::decrypt_text(token, QString::fromUtf8(kSecret)),
              QString::fromUtf8(kServiceAccount));
    EXPECT_FALSE(scrambled.out.contains("service_account"));

    ASSERT_TRUE(wh::test::write_text_file(file("token.txt"), scrambled.out));
    const ToolRun back = run({"--decrypt", file("token.txt")});
    ASSERT_EQ(back.exit_code, 0) << back.err.toStdString();
    // Compared without trimming, so unscrambling to standard output must not add a newline of its
    // own.
    EXPECT_EQ(back.out, kServiceAccount);
}

TEST_F(EncryptTool, WritesOwnerOnlyOutputThatTheLoaderReads) {
    ASSERT_TRUE(wh::test::write_text_file(file("sa.json"), kServiceAccount));
    // The credentials folder does not exist yet; the program has to create it.
    const QString out = file("credentials/serviceAccountKey_encrypted.txt");
    const ToolRun r = run({file("sa.json"), out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // With an output file named, nothing goes to standard output, so the token does not also end
    // up in a terminal or a log.
    EXPECT_TRUE(r.out.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing, world-readable output is replaced by an owner-only one.
    const QString copy = file("copy_encrypted.txt");
    ASSERT_TRUE(wh::test::write_text_file(copy, "old"));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ReadOther));
    ASSERT_EQ(run({file("sa.json"), copy}).exit_code, 0);
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same text and secret give the same token each time, so both files must be equal byte for
    // byte.
    EXPECT_EQ(wh::test::read_text_file(copy), wh::test::read_text_file(out));

    // The application finds and reads what the tool wrote (folder created on the way).
    qunsetenv("WRENHOLLOW_FIREBASE_KEY_PATH");
    qputenv("WRENHOLLOW_SECRET_KEY", kSecret);
    const wh::ServiceAccountResult loaded = wh::load_firebase_service_account();
    // Unset before the assertions, because a failing ASSERT leaves the test and the secret would
    // stay set for later tests.
    qunsetenv("WRENHOLLOW_SECRET_KEY");
    ASSERT_TRUE(loaded.account.has_value()) << loaded.message.toStdString();
    EXPECT_EQ((*loaded.account)["note"], "中文");
    EXPECT_EQ(loaded.source, "encrypted_file:" + out);
}

TEST_F(EncryptTool, TrimsSurroundingWhiteSpaceOfKeyFiles) {
    ASSERT_TRUE(wh::test::write_text_file(file("key.txt"), "  sk-live-123\r\n"));
    const ToolRun r = run({file("key.txt")});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(wh::decrypt_text(QString::fromUtf8(r.out).trimmed(), QString::fromUtf8(kSecret)),
              "sk-live-123");
}

TEST_F(EncryptTool, UsesTheDeploymentSecretWhenTheVariableIsUnset) {
    // Replaces the file from SetUp, which had no default secret.
    ASSERT_TRUE(wh::test::write_text_file(dir_.file("configs/config_deployment.json"),
                                          R"({"default_secret_key": "Deployed-Secret-24-chars"})"));
    ASSERT_TRUE(wh::test::write_text_file(file("key.txt"), "sk-abc"));
    // The explicit absent value is needed: leaving the argument out would pass kSecret and the
    // deployment setting would not be reached.
    const ToolRun r = run({file("key.txt")}, std::nullopt);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(
        QString::fromUtf8(r.out).trimmed(),
        wh::encrypt_text(QStringLiteral("sk-abc"), QStringLiteral("Deployed-Secret-24-chars")));
}

TEST_F(EncryptTool, FailuresExitWithTwoAndWriteNothing) {
    ASSERT_TRUE(wh::test::write_text_file(file("sa.json"), kServiceAccount));
    const QString token_of_other_secret = wh::encrypt_text(
        QString::fromUtf8(kServiceAccount), QStringLiteral("Some-Other-Secret-24-chr"));
    ASSERT_TRUE(wh::test::write_text_file(file("other.txt"), token_of_other_secret.toUtf8()));
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the file ends there, so the content
    // cannot be decoded.
    ASSERT_TRUE(wh::test::write_text_file(file("latin1.txt"), "caf\xe9"));

    struct Case {
        const char* name;
        QStringList args;
        std::optional<QByteArray> secret;
        const char* expected_error;
    };
    // Where a case names an output, it is the same out.txt. That works because no case may create
    // it, so a file left by one case would also fail those after it.
    const std::vector<Case> cases = {
        {"no secret", {file("sa.json"), file("out.txt")}, std::nullopt, "no secret configured"},
        {"empty secret", {file("sa.json"), file("out.txt")}, QByteArray(), "no secret configured"},
        {"missing input", {file("missing.json"), file("out.txt")}, kSecret, "cannot read"},
        {"input not UTF-8", {file("latin1.txt"), file("out.txt")}, kSecret, "not UTF-8"},
        {"token of another secret",
         {"--decrypt", file("other.txt"), file("out.txt")},
         kSecret,
         "does not hold a token"},
        {"input that is no token",
         {"--decrypt", file("sa.json"), file("out.txt")},
         kSecret,
         "does not hold a token"},
        {"no arguments", {}, kSecret, "usage"},
        {"unknown option", {"--force", file("sa.json")}, kSecret, "unknown option"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args, c.secret);
        // Exit code 2 is shared by usage errors and failed work; the error text tells them apart.
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_TRUE(r.err.contains(c.expected_error)) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(file("out.txt"))) << c.name;
        // The secret never appears in what the tool prints.
        EXPECT_FALSE(r.err.contains(kSecret)) << c.name;
    }
    // An output that cannot be written (its folder would be a file) fails the same way.
    const ToolRun r = run({file("sa.json"), file("sa.json/out.txt")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.toStdString();
    EXPECT_EQ(wh::test::read_text_file(file("sa.json")), kServiceAccount);
}

}  // namespace
