// The admin client against the real emulators (emulator mode: "Bearer owner"), and its real
// mode: an RS256 assertion checked by a loopback token endpoint, then a request that reaches
// the Firestore emulator through a loopback gate checking the access token.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>

#include "platform/firebase_admin.h"
#include "support/firebase_emulators.h"
#include "support/firebase_service_account.h"
#include "support/firestore_failure_stub.h"

namespace wh {
namespace {

using firebase::AdminError;
using firebase::FirebaseAdmin;

test::TestServiceAccount& service_account() {
    static test::TestServiceAccount account;
    return account;
}

class FirebaseAdminTest : public test::FirebaseEmulatorTest {
  protected:
    void SetUp() override {
        test::FirebaseEmulatorTest::SetUp();
        ASSERT_TRUE(service_account().ok()) << service_account().error().toStdString();
        admin = std::make_unique<FirebaseAdmin>(service_account().account());
    }
    std::unique_ptr<FirebaseAdmin> admin;
};

TEST_F(FirebaseAdminTest, UserRecordClaimsDisplayNameAndDeletion) {
    const auto uid = emulators().create_user("ann@school.test", "secret-1", "Ann", "u-ann");
    ASSERT_TRUE(uid);
    ASSERT_TRUE(emulators().set_custom_claims("u-ann", {{"role", "admin"}, {"status", "paused"}}));
    ASSERT_TRUE(emulators().set_disabled("u-ann", true));

    const auto record = admin->get_user("u-ann");
    EXPECT_EQ(record.uid, "u-ann");
    EXPECT_EQ(record.display_name, "Ann");
    EXPECT_TRUE(record.disabled);
    EXPECT_EQ(record.custom_claims, Json({{"role", "admin"}, {"status", "paused"}}));

    admin->update_display_name("u-ann", "Ann Lee");
    EXPECT_EQ(admin->get_user("u-ann").display_name, "Ann Lee");
    admin->delete_user("u-ann");
    EXPECT_TRUE(emulators().lookup_user("u-ann").is_null());
    EXPECT_THROW(admin->get_user("u-ann"), AdminError);
}

TEST_F(FirebaseAdminTest, DocumentValuesRoundTripThroughTheService) {
    const QDateTime when = QDateTime::fromString("2026-03-04T05:06:07.123Z", Qt::ISODateWithMs);
    const Json written = {{"text", "Zoë"},
                          {"count", 7},
                          {"whole", 5.0},
                          {"ratio", 2.5},
                          {"flag", false},
                          {"nothing", nullptr},
                          {"when", firebase::timestamp_value(when)},
                          {"empty_list", Json::array()},
                          {"empty_map", Json::object()},
                          {"rows", {{{"child_id", "k1"}, {"n", 1}}}},
                          {"scope", {{"s1|c1", {"*"}}}}};
    admin->merge_document("schools/s 1", written);
    const auto document = admin->get_document("schools/s 1");
    ASSERT_TRUE(document.exists);
    EXPECT_EQ(document.id, "s 1");
    const Json& f = document.fields;
    EXPECT_EQ(f["text"], "Zoë");
    EXPECT_EQ(f["count"], 7);
    EXPECT_TRUE(f["count"].is_number_integer());
    EXPECT_DOUBLE_EQ(f["whole"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(f["ratio"].get<double>(), 2.5);
    EXPECT_EQ(f["flag"], false);
    EXPECT_TRUE(f["nothing"].is_null());
    EXPECT_EQ(f["when"], "2026-03-04T05:06:07.123Z");
    EXPECT_EQ(f["empty_list"], Json::array());
    EXPECT_EQ(f["empty_map"], Json::object());
    EXPECT_EQ(f["rows"], Json::parse(R"([{"child_id":"k1","n":1}])"));
    EXPECT_EQ(f["scope"], Json::parse(R"({"s1|c1":["*"]})"));

    const auto missing = admin->get_document("schools/none");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.fields, Json::object());
}

TEST_F(FirebaseAdminTest, MergeKeepsOtherFieldsAndStampsTheServerTime) {
    ASSERT_TRUE(emulators().put_document("codes/AB12", {{"role", "teacher"}, {"status", "new"}}));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    admin->merge_document(
        "codes/AB12",
        {{"status", "used"}, {"bound-user id", "u1"}, {"bound_at", firebase::server_timestamp()}});
    const Json stored = emulators().get_document("codes/AB12");
    EXPECT_EQ(stored["role"], "teacher");
    EXPECT_EQ(stored["status"], "used");
    EXPECT_EQ(stored["bound-user id"], "u1");
    const QDateTime stamped = QDateTime::fromString(
        QString::fromStdString(stored["bound_at"].get<std::string>()), Qt::ISODateWithMs);
    ASSERT_TRUE(stamped.isValid()) << stored.dump();
    EXPECT_GE(stamped, before);
}

TEST_F(FirebaseAdminTest, ListingReadsEveryPageInServiceOrderAndBatchGetKeepsTheAskedOrder) {
    EXPECT_TRUE(admin->list_documents("schools/s1/classes").empty());
    // 300 documents fill exactly one page (the service still hands out a token); one more
    // needs a second page.
    for (int i = 0; i < 301; ++i)
        admin->merge_document(QStringLiteral("kids/k%1").arg(i, 3, 10, QLatin1Char('0')),
                              {{"n", i}});
    const auto all = admin->list_documents("kids");
    ASSERT_EQ(all.size(), 301u);
    for (int i = 0; i < 301; ++i) EXPECT_EQ(all[i].fields["n"], i);
    EXPECT_EQ(all.front().id, "k000");
    EXPECT_EQ(all.back().path, "kids/k300");

    const auto batch = admin->batch_get({"kids/k005", "kids/missing", "kids/k001"});
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_TRUE(batch[0].exists);
    EXPECT_EQ(batch[0].fields["n"], 5);
    EXPECT_FALSE(batch[1].exists);
    EXPECT_EQ(batch[1].id, "missing");
    EXPECT_EQ(batch[2].fields["n"], 1);
}

TEST_F(FirebaseAdminTest, EmulatorDownIsAnErrorNotAnEmptyAnswer) {
    firebase::AdminEndpoints down = firebase::AdminEndpoints::from_environment();
    down.firestore = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1";
    FirebaseAdmin offline(service_account().account(), down);
    EXPECT_THROW(offline.get_document("user_profiles/u1"), AdminError);
    EXPECT_THROW(offline.list_documents("schools"), AdminError);
}

// Firestore answers 404 for a missing document and for a missing database alike; only the
// first is an empty document. The emulator never says the second, so a stub answers as the
// real service does.
TEST(FirebaseAdminNotFound, OnlyAMissingDocumentIsMissing) {
    ASSERT_TRUE(service_account().ok());
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case failures[] = {
        {"database missing", 404, test::MISSING_DATABASE_BODY},
        {"project or database missing", 404, test::MISSING_PROJECT_OR_DATABASE_BODY},
        {"not the service (a wrong address)", 404, "<html>Not Found</html>"},
        {"a 404 without a message", 404, R"({"error":{"code":404,"status":"NOT_FOUND"}})"},
    };
    for (const Case& c : failures) {
        test::FirestoreFailureStub stub(c.status, c.body);
        ASSERT_TRUE(stub.start());
        firebase::AdminEndpoints endpoints;
        endpoints.identity_toolkit = "http://127.0.0.1:9/v1";
        endpoints.firestore = stub.base();
        endpoints.firestore_emulator = true;  // no token exchange
        FirebaseAdmin admin(service_account().account(), endpoints);

        // The service's "document not found" answer: a missing document.
        const auto missing = admin.get_document("user_profiles/missing-doc");
        EXPECT_FALSE(missing.exists) << c.name;
        EXPECT_EQ(missing.fields, Json::object()) << c.name;

        // Anything else is a failure of the service, also for a listing.
        try {
            admin.get_document("user_profiles/u1");
            ADD_FAILURE() << c.name << ": read as a missing document";
        } catch (const AdminError& error) {
            EXPECT_TRUE(error.message().startsWith("Reading a document failed:"))
                << c.name << ": " << error.message().toStdString();
        }
        EXPECT_THROW(admin.list_documents("schools"), AdminError) << c.name;
        EXPECT_THROW(admin.batch_get({"user_profiles/u1"}), AdminError) << c.name;
    }

    // The text says what is wrong, with the service's own words.
    test::FirestoreFailureStub stub;
    ASSERT_TRUE(stub.start());
    firebase::AdminEndpoints endpoints;
    endpoints.firestore = stub.base();
    endpoints.firestore_emulator = true;
    FirebaseAdmin admin(service_account().account(), endpoints);
    try {
        admin.list_documents("schools/s1/classes");
        ADD_FAILURE() << "an empty listing";
    } catch (const AdminError& error) {
        EXPECT_TRUE(error.message().contains("the school database was not found"))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("The database (default) does not exist"))
            << error.message().toStdString();
    }
}

TEST(FirebaseAdminAccount, UnusableServiceAccountsAreRefusedWithTheReason) {
    ASSERT_TRUE(service_account().ok());
    const Json good = service_account().account();
    struct Case {
        const char* name;
        Json account;
        const char* reason;
    };
    Json no_project = good;
    no_project.erase("project_id");
    Json bad_key = good;
    bad_key["private_key"] = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
    Json wrong_type = good;
    wrong_type["type"] = "authorized_user";
    for (const Case& c :
         {Case{"not an object", Json::array(), "not a JSON object"},
          Case{"no project", no_project, "project_id"}, Case{"garbled key", bad_key, "private_key"},
          Case{"wrong type", wrong_type, "service_account"}}) {
        try {
            FirebaseAdmin admin(c.account);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const AdminError& error) {
            EXPECT_TRUE(error.message().contains(c.reason))
                << c.name << ": " << error.message().toStdString();
            EXPECT_FALSE(error.message().contains("BEGIN")) << c.name;
        }
    }
}

TEST(FirebaseAdminValues, EncodingFollowsTheServiceForms) {
    EXPECT_EQ(firebase::encode_value(5), Json::parse(R"({"integerValue":"5"})"));
    EXPECT_EQ(firebase::encode_value(Json::array()), Json::parse(R"({"arrayValue":{}})"));
    EXPECT_EQ(firebase::encode_value(Json::object()), Json::parse(R"({"mapValue":{}})"));
    EXPECT_EQ(firebase::decode_value(Json::parse(R"({"integerValue":"-12"})")), -12);
    EXPECT_TRUE(
        std::isnan(firebase::decode_value(Json::parse(R"({"doubleValue":"NaN"})")).get<double>()));
    EXPECT_THROW(firebase::encode_value({{"nested", firebase::server_timestamp()}}),
                 firebase::FirebaseError);
}

// Real mode: no emulator variables are used for the calls; the token endpoint checks the
// assertion, and a loopback gate in front of the Firestore emulator checks the access token.
class FirebaseAdminRealModeTest : public test::FirebaseEmulatorTest {};

TEST_F(FirebaseAdminRealModeTest, SignedAssertionBuysACachedAccessTokenThatReachesTheService) {
    ASSERT_TRUE(service_account().ok());
    test::TokenEndpoint tokens(service_account().public_pem(), service_account().client_email());
    ASSERT_TRUE(tokens.start());

    // The gate: passes Firestore calls on to the emulator only with the issued token.
    test::LoopbackHttpServer gate;
    std::atomic_int passed{0}, blocked{0};
    const std::string firestore = emulators().firestore_host().toStdString();
    gate.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization") !=
            "Bearer " + tokens.last_token().toStdString()) {
            ++blocked;
            response.status = 401;
            response.set_content(R"({"error":{"code":401,"message":"no access"}})",
                                 "application/json");
            return;
        }
        ++passed;
        httplib::Client upstream("http://" + firestore);
        auto answer = upstream.Get(request.target, {{"Authorization", "Bearer owner"}});
        response.status = answer ? answer->status : 502;
        response.set_content(answer ? answer->body : std::string(), "application/json");
    });
    ASSERT_TRUE(gate.start());

    ASSERT_TRUE(emulators().put_document("user_profiles/u1", {{"role", "teacher"}}));
    firebase::AdminEndpoints endpoints;
    endpoints.identity_toolkit =
        "http://" + emulators().auth_host().toStdString() + "/identitytoolkit.googleapis.com/v1";
    endpoints.firestore = gate.url("/v1");
    FirebaseAdmin admin(service_account().account(QString::fromStdString(tokens.url())), endpoints);

    EXPECT_EQ(admin.get_document("user_profiles/u1").fields["role"], "teacher");
    EXPECT_FALSE(admin.get_document("user_profiles/u2").exists);
    EXPECT_EQ(tokens.issued(), 1) << tokens.last_refusal().toStdString();
    EXPECT_EQ(tokens.refused(), 0) << tokens.last_refusal().toStdString();
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(blocked, 0);

    // A token that is about to expire is renewed before the next call.
    tokens.set_expires_in(60);
    FirebaseAdmin short_lived(service_account().account(QString::fromStdString(tokens.url())),
                              endpoints);
    short_lived.get_document("user_profiles/u1");
    short_lived.get_document("user_profiles/u1");
    EXPECT_EQ(tokens.issued(), 3);

    // A key the endpoint does not know is refused, and the call fails without reaching it.
    test::TestServiceAccount stranger;
    ASSERT_TRUE(stranger.ok());
    FirebaseAdmin impostor(stranger.account(QString::fromStdString(tokens.url())), endpoints);
    try {
        impostor.get_document("user_profiles/u1");
        ADD_FAILURE() << "a wrongly signed assertion was accepted";
    } catch (const AdminError& error) {
        EXPECT_TRUE(error.message().contains("token exchange failed"))
            << error.message().toStdString();
        EXPECT_FALSE(error.message().contains("test-access"));
    }
    EXPECT_EQ(tokens.refused(), 1);
    EXPECT_EQ(tokens.last_refusal(), "bad signature");
    EXPECT_EQ(passed, 4);
}

}  // namespace
}  // namespace wh
