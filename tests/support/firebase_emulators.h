#pragma once
// The real Firebase peers for tests, on 127.0.0.1: the Authentication and Cloud Storage
// emulators of the pinned firebase-tools package (tools/emulators, started with our small node
// launchers) and the Cloud Firestore emulator of the Google Cloud CLI (java, started directly).
//
// FirebaseEmulators::shared() starts them once per test program, on first use (listing the
// tests starts nothing), waits until they answer, and points FIREBASE_AUTH_EMULATOR_HOST and
// FIRESTORE_EMULATOR_HOST of this process at them. The Firestore emulator enforces the school
// database's rules (firebase/firestore.rules) for requests with the Auth emulator's ID tokens;
// requests without a token are refused, and the owner token (seeding) passes. They stop by their
// PIDs when the test run ends, failed tests included; should the test program die, the system kills
// them too (parent death signal). Tests derive from FirebaseEmulatorTest, which empties both before
// each test.
//
// Seeding goes through the emulators' own REST interfaces: users with the admin calls
// (Authorization: Bearer owner), custom claims as accounts:update customAttributes, documents
// through Firestore REST v1.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "utils/json_util.h"

class QProcess;

namespace wh::test {

inline constexpr const char* EMULATOR_PROJECT_ID = "demo-wh";

class FirebaseEmulators {
  public:
    // The emulators of this test program; started on the first call. Check ok().
    static FirebaseEmulators& shared();

    ~FirebaseEmulators();
    FirebaseEmulators(const FirebaseEmulators&) = delete;
    FirebaseEmulators& operator=(const FirebaseEmulators&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString auth_host() const { return auth_host_; }            // "127.0.0.1:PORT"
    QString firestore_host() const { return firestore_host_; }  // "127.0.0.1:PORT"
    QString storage_host() const;                               // "127.0.0.1:PORT"
    QString project_id() const { return QString::fromLatin1(EMULATOR_PROJECT_ID); }
    qint64 auth_pid() const;
    qint64 firestore_pid() const;
    // How long each took from launch to its first ready answer.
    qint64 auth_start_ms() const { return auth_start_ms_; }
    qint64 firestore_start_ms() const { return firestore_start_ms_; }

    // Points this process's FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST and
    // FIREBASE_STORAGE_EMULATOR_HOST at the emulators again (a test may have changed them).
    void export_hosts() const;
    // Deletes every account, document and stored object; also turns the e-mail privacy
    // setting off.
    bool reset() const;

    // ---- Authentication -----------------------------------------------------------------
    // Creates an account (uid given or chosen by the emulator); the uid, or absent.
    std::optional<QString> create_user(const QString& email, const QString& password,
                                       const QString& display_name = {},
                                       const QString& uid = {}) const;
    // Replaces the custom claims, e.g. {"role": "teacher", "status": "active"}.
    bool set_custom_claims(const QString& uid, const Json& claims) const;
    bool set_disabled(const QString& uid, bool disabled) const;
    // The emulator's user record (accounts:lookup), or null when there is none.
    Json lookup_user(const QString& uid) const;
    // Every account of the project (the emulator's listing).
    Json list_users() const;
    // The password-reset codes the emulator "sent" (its oobCodes listing).
    Json oob_codes() const;
    // A fresh ID token of the account (password sign-in), or absent.
    std::optional<QString> id_token(const QString& email, const QString& password) const;
    // Answers INVALID_LOGIN_CREDENTIALS in place of EMAIL_NOT_FOUND / INVALID_PASSWORD.
    bool set_email_privacy(bool enabled) const;

    // ---- Firestore ------------------------------------------------------------------------
    // Writes (replaces) the document at `path` ("user_profiles/u1", "schools/s1/classes/c1")
    // from plain JSON: strings, integers, doubles, booleans, null, arrays and objects.
    bool put_document(const QString& path, const Json& plain_fields) const;
    // Same with fields already in Firestore's value form ({"f": {"stringValue": "x"}}).
    bool put_document_fields(const QString& path, const Json& firestore_fields) const;
    // The document's fields in Firestore's value form, or null when it does not exist.
    Json get_document_fields(const QString& path) const;
    // The plain JSON form of a document (timestamps as their text), or null when missing.
    Json get_document(const QString& path) const;

    // The rules file the Firestore emulator loads.
    static QString rules_path();

    // Plain JSON <-> Firestore values, for seeding and reading back.
    static Json to_firestore_value(const Json& plain);
    static Json from_firestore_value(const Json& value);

    // Stops both (SIGTERM to their PIDs, SIGKILL after 5 s). Idempotent.
    void stop();

  private:
    FirebaseEmulators();
    void start();

    QTemporaryDir work_dir_;
    std::unique_ptr<QProcess> auth_;
    std::unique_ptr<QProcess> firestore_;
    QString auth_host_;
    QString firestore_host_;
    QString error_;
    qint64 auth_start_ms_ = 0;
    qint64 firestore_start_ms_ = 0;
};

// The Cloud Storage emulator of the pinned firebase-tools package (tools/emulators/
// storage_emulator.js, node only), on its own: tests of media storage need neither Auth nor
// Firestore. StorageEmulator::shared() starts it once per test program, waits until it answers
// and points FIREBASE_STORAGE_EMULATOR_HOST of this process at it; it stops by its PID when
// the test run ends (or dies with the test program). FirebaseEmulators starts it too.
class StorageEmulator {
  public:
    static StorageEmulator& shared();

    ~StorageEmulator();
    StorageEmulator(const StorageEmulator&) = delete;
    StorageEmulator& operator=(const StorageEmulator&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString host() const { return host_; }  // "127.0.0.1:PORT"
    qint64 pid() const;
    qint64 start_ms() const { return start_ms_; }

    void export_host() const;
    // Deletes every object.
    bool reset() const;
    // The object's metadata (Cloud Storage JSON form), or null when there is none.
    Json object(const QString& bucket, const QString& name) const;
    // The object's bytes, read as an admin; absent when there is none.
    std::optional<QByteArray> object_bytes(const QString& bucket, const QString& name) const;

    void stop();

    // Started, not yet waited for (FirebaseEmulators starts all its peers at once).
    static StorageEmulator& launched();

  private:
    StorageEmulator();
    void launch();
    void wait_until_ready();

    QElapsedTimer timer_;
    QTemporaryDir work_dir_;
    std::unique_ptr<QProcess> process_;
    QString host_;
    QString error_;
    qint64 start_ms_ = 0;
};

// Base of tests against the emulators: fails the test when they could not start, empties
// both and restores the host variables before each test.
class FirebaseEmulatorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    FirebaseEmulators& emulators() { return FirebaseEmulators::shared(); }
};

}  // namespace wh::test
