// The Identity Toolkit and Secure Token calls against the real Authentication emulator, and
// the emulator fixture itself (seeding users, claims and documents; reset between tests).
#include <gtest/gtest.h>

#include "platform/emulator_hosts.h"
#include "platform/firebase_admin.h"
#include "platform/firebase_auth.h"
#include "platform/firestore_client.h"
#include "support/firebase_emulators.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"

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

// A renewal answer without an ID token renews nothing: the Secure Token call reports a
// failure, and the teacher-token credentials of the school database keep both tokens.
TEST(FirebaseAuthRenewal, AnswerWithoutIdTokenIsAFailedRenewal) {
    test::LoopbackHttpServer stub;
    std::string answer;
    int calls = 0;
    stub.server().Post("/securetoken.googleapis.com/v1/token",
                       [&](const httplib::Request&, httplib::Response& res) {
                           ++calls;
                           res.set_content(answer, "application/json");
                       });
    ASSERT_TRUE(stub.start());
    const QByteArray address = "127.0.0.1:" + QByteArray::number(stub.port());
    test::ScopedEnv host("FIREBASE_AUTH_EMULATOR_HOST", address.constData());
    const std::string answers[] = {R"({})", R"({"refresh_token": "new-refresh"})",
                                   R"({"id_token": "", "refresh_token": "new-refresh"})",
                                   R"({"id_token": null, "refresh_token": "new-refresh"})",
                                   R"({"id_token": 7, "refresh_token": "new-refresh"})"};
    for (const std::string& body : answers) {
        SCOPED_TRACE(body);
        answer = body;
        const auto renewed = firebase::refresh_id_token("key", "old-refresh");
        EXPECT_FALSE(renewed.ok);
        EXPECT_FALSE(renewed.renewed.has_value());
        EXPECT_FALSE(renewed.message.isEmpty());

        firebase::UserTokenCredentials credentials("key", "old-id", "old-refresh");
        EXPECT_FALSE(credentials.renew());
        EXPECT_EQ(credentials.id_token(), "old-id");
        EXPECT_EQ(credentials.authorization(firebase::FirestoreTarget{}), "Bearer old-id");
    }
    EXPECT_EQ(calls, 10);
    // A whole answer renews.
    answer = R"({"id_token": "new-id", "refresh_token": "new-refresh"})";
    const auto renewed = firebase::refresh_id_token("key", "old-refresh");
    ASSERT_TRUE(renewed.ok && renewed.renewed);
    EXPECT_EQ(renewed.renewed->id_token, "new-id");
    EXPECT_EQ(renewed.renewed->refresh_token, "new-refresh");
}

// ---- the emulator variables -------------------------------------------------------------

TEST(EmulatorHosts, OnlyThisComputerCountsAsLoopback) {
    struct Case {
        const char* host;
        bool loopback;
    };
    for (const Case& c :
         {Case{"127.0.0.1:9099", true}, Case{"127.45.6.7:1", true}, Case{"localhost:8080", true},
          Case{"LOCALHOST:8080", true}, Case{"[::1]:8080", true}, Case{"localhost", true},
          Case{"10.0.0.5:9099", false}, Case{"192.0.2.10:9099", false},
          Case{"example.com:9099", false}, Case{"localhost.example.com:80", false},
          Case{"127.0.0.1.example.com:80", false}, Case{"128.0.0.1:80", false},
          Case{"127.0.0.256:80", false}, Case{"[::2]:80", false}, Case{"", false}}) {
        EXPECT_EQ(firebase::is_loopback_host(c.host), c.loopback) << c.host;
    }
}

// A host that is not this computer gets no password and no admin call over plain http; the
// refusal says why and how to allow it, and the log names the variable and host once.
TEST(EmulatorHosts, ARemoteHostIsRefusedUnlessAllowed) {
    test::ScopedEnv allow(firebase::ALLOW_REMOTE_EMULATOR_ENV, nullptr);
    test::ScopedEnv auth(firebase::AUTH_EMULATOR_HOST_ENV, "192.0.2.10:9099");
    test::ScopedEnv store(firebase::FIRESTORE_EMULATOR_HOST_ENV, " 192.0.2.11:8080 ");
    test::LogCapture log;

    const auto refused = firebase::sign_in_with_password("k", "ann@school.test", "Pw-9sEcret!");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.message.startsWith(
        "FIREBASE_AUTH_EMULATOR_HOST names 192.0.2.10:9099, which is not this computer"))
        << refused.message.toStdString();
    EXPECT_TRUE(refused.message.contains("WRENHOLLOW_ALLOW_REMOTE_EMULATOR=1"));
    EXPECT_FALSE(firebase::refresh_id_token("k", "refresh").ok);
    EXPECT_TRUE(firebase::identity_toolkit_base().empty());

    // The admin calls too: neither the user record nor a document is asked for.
    const firebase::AdminEndpoints endpoints = firebase::AdminEndpoints::from_environment();
    EXPECT_TRUE(endpoints.auth_refusal.contains("FIREBASE_AUTH_EMULATOR_HOST"));
    EXPECT_TRUE(endpoints.firestore_refusal.startsWith(
        "FIRESTORE_EMULATOR_HOST names 192.0.2.11:8080, which is not this computer"))
        << endpoints.firestore_refusal.toStdString();

    // And in teacher-token mode: the teacher's own token is not sent to it either.
    firebase::FirestoreClient as_teacher(
        "demo-wh", std::make_shared<firebase::UserTokenCredentials>("k", "id-token", "refresh"));
    try {
        as_teacher.get_document("user_profiles/u1");
        ADD_FAILURE() << "a document was asked of a remote emulator";
    } catch (const firebase::FirebaseError& error) {
        EXPECT_TRUE(error.message().startsWith(
            "FIRESTORE_EMULATOR_HOST names 192.0.2.11:8080, which is not this computer"))
            << error.message().toStdString();
        EXPECT_EQ(error.status(), 0);
    }

    // One warning for each variable, however often it is read; never the password.
    firebase::sign_in_with_password("k", "ann@school.test", "Pw-9sEcret!");
    int auth_warnings = 0;
    for (const QString& line : log.lines())
        if (line.startsWith("WARNING|") && line.contains("FIREBASE_AUTH_EMULATOR_HOST names"))
            ++auth_warnings;
    EXPECT_EQ(auth_warnings, 1) << log.dump();
    EXPECT_TRUE(log.has("WARNING", "FIRESTORE_EMULATOR_HOST names 192.0.2.11:8080")) << log.dump();
    EXPECT_FALSE(log.lines().join('\n').contains("Pw-9sEcret!"));
}

TEST(EmulatorHosts, AllowedRemoteAndLoopbackHostsAreUsedAndAnnounced) {
    test::LogCapture log;
    {
        test::ScopedEnv allow(firebase::ALLOW_REMOTE_EMULATOR_ENV, "1");
        test::ScopedEnv auth(firebase::AUTH_EMULATOR_HOST_ENV, "emulators.school.test:9099");
        EXPECT_EQ(firebase::identity_toolkit_base(),
                  "http://emulators.school.test:9099/identitytoolkit.googleapis.com/v1");
        EXPECT_TRUE(log.has("WARNING",
                            "FIREBASE_AUTH_EMULATOR_HOST is set: these Firebase calls go over "
                            "plain http to the emulator at emulators.school.test:9099 (a remote "
                            "host, allowed by WRENHOLLOW_ALLOW_REMOTE_EMULATOR=1)"))
            << log.dump();
    }
    test::ScopedEnv auth(firebase::AUTH_EMULATOR_HOST_ENV, "127.0.0.1:19099");
    firebase::announce_emulator_hosts();
    EXPECT_EQ(firebase::secure_token_base(),
              "http://127.0.0.1:19099/securetoken.googleapis.com/v1");
    EXPECT_TRUE(log.has("WARNING",
                        "FIREBASE_AUTH_EMULATOR_HOST is set: these Firebase calls go "
                        "over plain http to the emulator at 127.0.0.1:19099, not to "
                        "the real service."))
        << log.dump();
}

}  // namespace
}  // namespace wh
