#pragma once
// Shared set-up of the account tests: the emulators (the Firestore one enforcing the school
// database's rules), a web API key in the environment, and seeding of staff accounts with their
// documents. AccountEmulatorTest runs in teacher-token mode: no service account is configured,
// so every read and write goes with the account's own ID token. ServiceAccountEmulatorTest
// installs a service account made at test time: the admin client's mode.
#include <gtest/gtest.h>

#include "accounts/firebase_access.h"
#include "platform/firebase_admin.h"
#include "support/firebase_emulators.h"
#include "support/firebase_service_account.h"
#include "utils/secret_manager.h"

namespace wh::test {

inline constexpr const char* TEST_WEB_API_KEY = "web-key-7Hq2ZxP0";

inline TestServiceAccount& account_test_service_account() {
    static TestServiceAccount account;
    return account;
}

class AccountEmulatorTest : public FirebaseEmulatorTest {
  protected:
    void SetUp() override {
        FirebaseEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        qunsetenv(FIREBASE_KEY_PATH_ENV);
        ASSERT_EQ(firebase_access_mode(), FirebaseAccessMode::teacher_token)
            << "a service-account file lies in a credential folder";
        qputenv("WRENHOLLOW_FIREBASE_WEB_API_KEY", TEST_WEB_API_KEY);
    }
    void TearDown() override {
        forget_session_tokens();
        firebase::FirebaseAdmin::set_default_client(nullptr);
        qunsetenv(FIREBASE_KEY_PATH_ENV);
    }

    // An account with its profile and affiliation documents (none written when null).
    QString seed_account(const QString& uid, const QString& email, const QString& password,
                         const Json& profile, const Json& affiliation,
                         const QString& auth_display_name = {}) {
        const auto created = emulators().create_user(email, password, auth_display_name, uid);
        EXPECT_TRUE(created) << "cannot create " << email.toStdString();
        if (!profile.is_null()) {
            EXPECT_TRUE(emulators().put_document(QStringLiteral("user_profiles/") + uid, profile));
        }
        if (!affiliation.is_null()) {
            EXPECT_TRUE(
                emulators().put_document(QStringLiteral("user_affiliations/") + uid, affiliation));
        }
        return uid;
    }
};

class ServiceAccountEmulatorTest : public AccountEmulatorTest {
  protected:
    void SetUp() override {
        AccountEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(account_test_service_account().ok())
            << account_test_service_account().error().toStdString();
        account_test_service_account().install();
        ASSERT_EQ(firebase_access_mode(), FirebaseAccessMode::service_account);
    }
};

}  // namespace wh::test
