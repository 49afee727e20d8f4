// Token renewal through the real Firebase Authentication emulator: the devserver's report
// service checks the emulator's ID tokens, and the client renews them at the emulator's
// Secure Token operation.
#include <gtest/gtest.h>

#include <QThread>

#include "platform/firebase_auth.h"
#include "support/devserver_process.h"
#include "support/firebase_emulators.h"
#include "support/report_service_control.h"
#include "support/temp_data_dir.h"
#include "workspace/report_api.h"

using wh::Json;
using namespace wh::workspace;

namespace {

const Scope kScope{"s1", "c1", "2026-12-15"};
const QString kWebKey = QStringLiteral("emulator-web-key");

class ReportApiEmulatorTest : public wh::test::FirebaseEmulatorTest {
  protected:
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        FirebaseEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        // Started with FIREBASE_AUTH_EMULATOR_HOST set, the service checks emulator tokens.
        if (!server_) server_ = new wh::test::DevserverProcess();
        ASSERT_TRUE(server_->ok()) << server_->error().toStdString();
        ASSERT_TRUE(server_->reset());
        qputenv("WRENHOLLOW_FIREBASE_WEB_API_KEY", kWebKey.toUtf8());
    }
    void TearDown() override { qunsetenv("WRENHOLLOW_FIREBASE_WEB_API_KEY"); }

    std::shared_ptr<wh::TeacherSession> sign_in(const QString& email) {
        auto uid = emulators().create_user(email, "secret-123", "Teacher");
        EXPECT_TRUE(uid.has_value());
        const auto result = wh::firebase::sign_in_with_password(kWebKey, email, "secret-123");
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        auto session = std::make_shared<wh::TeacherSession>();
        session->uid = uid.value_or(QString());
        session->id_token = wh::json_text(result.body, "idToken");
        session->refresh_token = wh::json_text(result.body, "refreshToken");
        return session;
    }

    static wh::test::DevserverProcess* server_;
    wh::test::TempDataDir data_;
};

wh::test::DevserverProcess* ReportApiEmulatorTest::server_ = nullptr;

}  // namespace

TEST_F(ReportApiEmulatorTest, ExpiredTokenIsRenewedAtTheEmulator) {
    auto session = sign_in("renew@example.com");
    ReportApi api(session, data_.path() + "/data", wh::test::report_api_url(*server_));
    EXPECT_EQ(api.load(kScope)["schoolId"], "s1");

    // A renewed token differs from the old one only when issued in another second.
    QThread::msleep(1100);
    const QString old_id = session->id_token;
    ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));
    EXPECT_EQ(api.load(kScope)["classId"], "c1");
    EXPECT_NE(session->id_token, old_id);
    EXPECT_FALSE(session->refresh_token.isEmpty());
    EXPECT_EQ(server_->received("GET", "/portal/api/report").size(), 3u);

    // The draft saved with the renewed token belongs to the signed-in account.
    Json record = api.load(kScope);
    record["classroomHighlights"] = "Blocks";
    EXPECT_EQ(api.save(record)["revision"], 1);
    const Json drafts = wh::test::report_records(*server_)["drafts"];
    EXPECT_TRUE(drafts.contains(session->uid.toStdString() + "|s1|c1|2026-12-15")) << drafts.dump();
}

TEST_F(ReportApiEmulatorTest, TokensOfMissingAccountsOrForgedTokensAreRefused) {
    auto session = sign_in("gone@example.com");
    ReportApi api(session, data_.path() + "/data", wh::test::report_api_url(*server_));
    ASSERT_TRUE(emulators().reset());  // the account no longer exists
    session->refresh_token.clear();
    try {
        api.bootstrap();
        FAIL() << "accepted the token of a deleted account";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 401);
    }

    session->id_token = "not.a-token.at-all";
    EXPECT_THROW(api.bootstrap(), ReportApiError);
}
