// The Identity Toolkit and Secure Token calls against the real Authentication emulator, and
// the emulator fixture itself (seeding users, claims and documents; reset between tests).
#include <gtest/gtest.h>

#include "platform/firebase_auth.h"
#include "support/firebase_emulators.h"
#include "support/loopback_http_server.h"

namespace wh {
namespace {

using test::FirebaseEmulators;

class FirebaseAuthEmulatorTest : public test::FirebaseEmulatorTest {};

TEST_F(FirebaseAuthEmulatorTest, PasswordSignInAnswersTheTokensAndRefreshRenewsThem) {
    const auto uid = emulators().create_user("ann@school.test", "secret-1", "Ann Lee");
    ASSERT_TRUE(uid);
    EXPECT_TRUE(emulators().set_custom_claims(*uid, {{"role", "teacher"}}));
    const Json record = emulators().lookup_user(*uid);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(Json::parse(record.value("customAttributes", "{}"))["role"], "teacher");

    const auto signed_in =
        firebase::sign_in_with_password("any-key", "  ann@school.test ", "secret-1");
    ASSERT_TRUE(signed_in.ok) << signed_in.message.toStdString();
    EXPECT_EQ(json_text(signed_in.body, "localId"), *uid);
    EXPECT_EQ(json_text(signed_in.body, "email"), "ann@school.test");
    const QString refresh = json_text(signed_in.body, "refreshToken");
    ASSERT_FALSE(refresh.isEmpty());

    const auto renewed = firebase::refresh_id_token("any-key", refresh);
    ASSERT_TRUE(renewed.ok) << renewed.message.toStdString();
    ASSERT_TRUE(renewed.renewed);
    EXPECT_FALSE(renewed.renewed->id_token.isEmpty());
    EXPECT_FALSE(renewed.renewed->refresh_token.isEmpty());
}

TEST_F(FirebaseAuthEmulatorTest, RefusalsCarryTheServiceCode) {
    ASSERT_TRUE(emulators().create_user("ann@school.test", "secret-1"));
    struct Case {
        const char* email;
        const char* password;
        const char* code;
    };
    for (const Case& c : {Case{"ann@school.test", "wrong-pass", "INVALID_PASSWORD"},
                          Case{"nobody@school.test", "secret-1", "EMAIL_NOT_FOUND"}}) {
        const auto result = firebase::sign_in_with_password("k", c.email, c.password);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, 400);
        EXPECT_TRUE(result.message.startsWith(c.code)) << result.message.toStdString();
    }
    const auto exists = firebase::sign_up("k", "ann@school.test", "secret-2");
    EXPECT_TRUE(exists.message.startsWith("EMAIL_EXISTS")) << exists.message.toStdString();
    const auto weak = firebase::sign_up("k", "new@school.test", "12345");
    EXPECT_TRUE(weak.message.startsWith("WEAK_PASSWORD")) << weak.message.toStdString();

    ASSERT_TRUE(emulators().set_email_privacy(true));
    const auto hidden = firebase::sign_in_with_password("k", "ann@school.test", "wrong-pass");
    EXPECT_TRUE(hidden.message.contains("INVALID_LOGIN_CREDENTIALS"))
        << hidden.message.toStdString();
}

TEST_F(FirebaseAuthEmulatorTest, DisabledUserAndPasswordResetCode) {
    const auto uid = emulators().create_user("ann@school.test", "secret-1");
    ASSERT_TRUE(uid);
    ASSERT_TRUE(emulators().set_disabled(*uid, true));
    const auto refused = firebase::sign_in_with_password("k", "ann@school.test", "secret-1");
    EXPECT_TRUE(refused.message.startsWith("USER_DISABLED")) << refused.message.toStdString();

    const auto reset = firebase::send_password_reset("k", " ann@school.test ");
    EXPECT_TRUE(reset.ok) << reset.message.toStdString();
    const Json codes = emulators().oob_codes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0]["email"], "ann@school.test");
    EXPECT_EQ(codes[0]["requestType"], "PASSWORD_RESET");
}

TEST_F(FirebaseAuthEmulatorTest, ResetEmptiesAccountsAndDocuments) {
    ASSERT_TRUE(emulators().create_user("ann@school.test", "secret-1", {}, "u1"));
    const Json doc = {{"name", "Ann"},   {"n", 5},           {"x", 2.5},           {"ok", true},
                      {"none", nullptr}, {"list", {"a", 1}}, {"map", {{"k", "v"}}}};
    ASSERT_TRUE(emulators().put_document("user_profiles/u1", doc));
    EXPECT_EQ(emulators().get_document("user_profiles/u1"), doc);
    EXPECT_EQ(emulators().list_users().size(), 1u);

    ASSERT_TRUE(emulators().reset());
    EXPECT_TRUE(emulators().get_document("user_profiles/u1").is_null());
    EXPECT_TRUE(emulators().list_users().empty());
    EXPECT_TRUE(emulators().lookup_user("u1").is_null());
}

TEST(FirebaseAuthBase, EmulatorHostTurnsTheBaseIntoPlainHttp) {
    const QByteArray previous = qgetenv("FIREBASE_AUTH_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    EXPECT_EQ(firebase::identity_toolkit_base(), "https://identitytoolkit.googleapis.com/v1");
    EXPECT_EQ(firebase::secure_token_base(), "https://securetoken.googleapis.com/v1");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", " 127.0.0.1:9 ");
    EXPECT_EQ(firebase::identity_toolkit_base(),
              "http://127.0.0.1:9/identitytoolkit.googleapis.com/v1");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", previous);
}

TEST(FirebaseAuthBase, NoServiceGivesTheTransportText) {
    const QByteArray previous = qgetenv("FIREBASE_AUTH_EMULATOR_HOST");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST",
            QByteArray("127.0.0.1:") + QByteArray::number(test::unused_loopback_port()));
    const auto result = firebase::sign_in_with_password("k", "a@b.c", "secret-1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.message.startsWith("Connection error")) << result.message.toStdString();
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", previous);
}

}  // namespace
}  // namespace wh
