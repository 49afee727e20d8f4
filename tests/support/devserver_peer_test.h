#pragma once
// Tests whose only peer is the stand-in server: it plays the report service, the sign-in
// token endpoints (its own demo tokens) and the media storage origin. One server per test
// program, emptied before each test. Header-only: the accounts library is the test's.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "accounts/teacher_session.h"
#include "support/devserver_test.h"
#include "support/report_service_control.h"
#include "support/scoped_env.h"

namespace wh::test {

class DevserverPeerTest : public DevserverTest {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");  // the server starts with its own tokens
        DevserverTest::SetUpTestSuite();
    }

    void SetUp() override {
        DevserverTest::SetUp();
        if (HasFatalFailure()) return;
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server_->port());
        set_env("FIREBASE_AUTH_EMULATOR_HOST", host);
        set_env("FIREBASE_STORAGE_EMULATOR_HOST", host);
        set_env("WRENHOLLOW_FIREBASE_WEB_API_KEY", "demo-web-key");
    }

    // Sets a variable until the test ends.
    void set_env(const char* name, const QByteArray& value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, value.constData()));
    }

    // A teacher signed in with the server's demo tokens (null tokens fail the caller's check).
    static std::shared_ptr<TeacherSession> demo_session(const QString& uid) {
        const DemoTokens tokens = issue_demo_tokens(*server_, uid);
        auto session = std::make_shared<TeacherSession>();
        session->uid = uid;
        session->display_name = QStringLiteral("Ms Lee");
        session->role = QStringLiteral("teacher");
        session->id_token = tokens.id_token;
        session->refresh_token = tokens.refresh_token;
        return session;
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace wh::test
