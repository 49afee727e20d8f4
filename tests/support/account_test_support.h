#pragma once
// Shared set-up of the account tests: the emulators, a service account made at test time,
// a web API key in the environment, and seeding of staff accounts with their documents.
#include <gtest/gtest.h>

#include "platform/firebase_admin.h"
#include "support/firebase_emulators.h"
#include "support/firebase_service_account.h"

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
        ASSERT_TRUE(account_test_service_account().ok())
            << account_test_service_account().error().toStdString();
        account_test_service_account().install();
        qputenv("WRENHOLLOW_FIREBASE_WEB_API_KEY", TEST_WEB_API_KEY);
    }
    void TearDown() override { firebase::FirebaseAdmin::set_default_client(nullptr); }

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

}  // namespace wh::test
