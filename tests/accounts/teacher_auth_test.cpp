// Teacher sign-in against the real emulators; the scope rules as a table; the saved login in
// a private data folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "accounts/firebase_access.h"
#include "accounts/teacher_auth.h"
#include "support/account_test_support.h"
#include "support/firebase_emulators.h"
#include "support/firestore_failure_stub.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"
#include "utils/settings_manager.h"

namespace wh {
namespace {

using test::AccountEmulatorTest;

// ---- scope rules (no emulator) ---------------------------------------------------------------

struct ScopeCase {
    // Printed with a failed check, so the row at fault can be told from the others.
    const char* name;
    // The affiliation document as JSON text, parsed in the loop.
    const char* affiliation;
    // The expected flags. Where one is true, the matching list below is expected to be empty.
    bool all_schools, all_classes, all_children;
    QStringList schools, classes, children;
};

TEST(AffiliationScope, Table) {
    // Wider grants swallow narrower ones: a school star sets the three flags even beside
    // all_classes false. Values are trimmed, so "  ALL " counts as all. In class_refs the part
    // after the bar is the class, so " s1| c1" gives c1 and "x|" gives nothing, while a class_id
    // is taken whole, bar included. A school_ids value that is no list is passed over for
    // school_id, whose number 7 becomes the text "7".
    const ScopeCase cases[] = {
        {"school wildcard beats everything",
         R"({"school_ids":["*"],"class_ids":["c1"],"child_ids":["k1"],"all_classes":false})",
         true,
         true,
         true,
         {},
         {},
         {}},
        {"class_scope ALL with blanks, two schools",
         R"({"school_ids":["s1","s2"],"class_scope":"  ALL ","class_ids":["c9"]})",
         false,
         true,
         true,
         {"s1", "s2"},
         {},
         {}},
        {"class_refs cut after the bar, sorted, unique",
         R"({"school_ids":["s1"],"class_refs":["s1|c2"," s1| c1","c3","s2|c1","x|"]})",
         false,
         false,
         false,
         {"s1"},
         {"c1", "c2", "c3"},
         {}},
        {"class_refs ignored when class_ids has an entry",
         R"({"school_ids":["s1"],"class_ids":["c5"],"class_refs":["s1|c1"]})",
         false,
         false,
         false,
         {"s1"},
         {"c5"},
         {}},
        {"star with a class is no wildcard",
         R"({"school_ids":["s1"],"class_ids":["*","c1"]})",
         false,
         false,
         false,
         {"s1"},
         {"c1"},
         {}},
        {"empty school list falls back to school_id",
         R"({"school_ids":[],"school_id":" s1 ","class_id":"s1|c1"})",
         false,
         false,
         false,
         {"s1"},
         {"s1|c1"},
         {}},
        {"booleans count only when real",
         R"({"school_ids":["s1"],"all_schools":"true","all_classes":1,"class_ids":["c1"],"all_children":true})",
         false,
         false,
         true,
         {"s1"},
         {"c1"},
         {}},
        {"children rows and child ids merge, stars dropped",
         R"({"school_ids":["s1"],"class_ids":["c1"],"child_ids":["k2","*","k1"],"children":[{"school_id":"s1","class_id":"c1","child_id":"k3"},{"child_id":"*"},{"child_id":"k1"},"junk"]})",
         false,
         false,
         false,
         {"s1"},
         {"c1"},
         {"k1", "k2", "k3"}},
        {"child wildcard",
         R"({"school_ids":["s1"],"class_ids":["c1"],"child_ids":["*"]})",
         false,
         false,
         true,
         {"s1"},
         {"c1"},
         {}},
        {"lists that are not lists, entries as text",
         R"({"school_ids":"s1","school_id":7,"class_ids":[3, " ", null]})",
         false,
         false,
         false,
         {"7"},
         {"3"},
         {}},
        {"empty affiliation", R"({})", false, false, false, {}, {}, {}},
    };
    for (const ScopeCase& c : cases) {
        // The rows go through the parser as plain JSON, so no account and no emulator are
        // involved.
        const AffiliationScope scope = _parse_affiliation_scope(Json::parse(c.affiliation));
        EXPECT_EQ(scope.all_schools, c.all_schools) << c.name;
        EXPECT_EQ(scope.all_classes, c.all_classes) << c.name;
        EXPECT_EQ(scope.all_children, c.all_children) << c.name;
        EXPECT_EQ(scope.school_ids, c.schools) << c.name;
        EXPECT_EQ(scope.class_ids, c.classes) << c.name;
        EXPECT_EQ(scope.child_ids, c.children) << c.name;
        // The invariants hold for every result.
        EXPECT_TRUE(!scope.all_schools || (scope.all_classes && scope.school_ids.isEmpty()))
            << c.name;
        // The flags form a chain: all schools implies all classes, which implies all children. A
        // set flag also empties its list, so a reader of the scope finds no leftover ids beside
        // it.
        EXPECT_TRUE(!scope.all_classes || (scope.all_children && scope.class_ids.isEmpty()))
            << c.name;
        EXPECT_TRUE(!scope.all_children || scope.child_ids.isEmpty()) << c.name;
        // A star left in a list would be taken for an ordinary id.
        for (const QStringList* list : {&scope.school_ids, &scope.class_ids, &scope.child_ids})
            EXPECT_FALSE(list->contains("*")) << c.name;
    }
}

TEST(AffiliationScope, ChildScopeByClass) {
    // A star beside ids in the map is dropped, so s1|c2 keeps k9 and k3 and gains k1 from the
    // rows. Among the rows a star wins, so s1|c1 ends as a star in spite of k1. Keys are trimmed
    // and ids come out sorted and unique. A key without a bar, an empty list, a value that is no
    // list and a row with a blank school leave no entry.
    const Json affiliation = Json::parse(R"({
        "child_scope_by_class": {" s1|c2 ": ["k9", "*", "k3", "k3"], "s1|c3": ["*"],
                                 "nobar": ["k1"], "s1|c4": [], "s1|c5": "k1"},
        "children": [
            {"school_id": "s1", "class_id": "c1", "child_id": "*"},
            {"school_id": "s1", "class_id": "c1", "child_id": "k1"},
            {"school_id": "s1", "class_id": "c2", "child_id": "k1"},
            {"school_id": "s1", "class_id": "c6", "child_id": "k2"},
            {"school_id": "s1", "class_id": "c6", "child_id": "k2"},
            {"school_id": "", "class_id": "c7", "child_id": "k2"}
        ]})");
    const auto scope = _read_child_scope_by_class(affiliation);
    // The whole maps are compared, so an unexpected extra class fails the test as well as a
    // missing one.
    const std::map<QString, QStringList> expected = {
        {"s1|c1", {"*"}}, {"s1|c2", {"k1", "k3", "k9"}}, {"s1|c3", {"*"}}, {"s1|c6", {"k2"}}};
    EXPECT_EQ(scope, expected);
}

TEST(AccountRules, StatusDisplayNameAndServiceMessages) {
    // Case and surrounding blanks do not matter for the words that switch an account off.
    for (const char* off : {"paused", " Paused ", "DISABLED", "disable", "blocked"})
        EXPECT_EQ(_normalize_status(QString(off)), "disabled") << off;
    // A blank or another word, such as "pending", leaves the account active.
    for (const char* on : {"", "active", "on-leave", "pending"})
        EXPECT_EQ(_normalize_status(QString(on)), "active") << on;
    // A missing value arrives as null JSON and counts as active too.
    EXPECT_EQ(_normalize_status(Json()), "active");

    // A blank nick_name is passed over, and nickname comes before name.
    EXPECT_EQ(
        _display_nickname(Json::parse(R"({"nick_name":" ","nickname":"Annie","name":"A"})"), "x"),
        "Annie");
    // First and last name are trimmed and then joined with one blank.
    EXPECT_EQ(_display_nickname(Json::parse(R"({"first_name":" Ann ","last_name":"Lee"})"), "x"),
              "Ann Lee");
    // With the first name missing there is no leading blank, and a null name is ignored.
    EXPECT_EQ(_display_nickname(Json::parse(R"({"last_name":"Lee","name":null})"), "x"), "Lee");
    // With no name in the profile, the fallback text is used, trimmed.
    EXPECT_EQ(_display_nickname(Json::object(), " a@b.c "), "a@b.c");

    EXPECT_EQ(_sign_in_error_text("INVALID_LOGIN_CREDENTIALS"), "Email or password is incorrect.");
    // The service's codes are matched without regard to case.
    EXPECT_EQ(_sign_in_error_text("invalid_password"), "Email or password is incorrect.");
    EXPECT_EQ(_sign_in_error_text("USER_DISABLED"), "This account is disabled.");
    // The service may add details after the code; they do not hinder the match and are not shown.
    EXPECT_EQ(_sign_in_error_text("TOO_MANY_ATTEMPTS_TRY_LATER : later"),
              "Too many attempts. Please try again later.");
    // A code without a text of its own is passed through unchanged.
    EXPECT_EQ(_sign_in_error_text("OPERATION_NOT_ALLOWED"), "OPERATION_NOT_ALLOWED");
}

TEST(AccountRules, SummaryNamesTheScope) {
    // The role is left at its default, which the first summary shows to be "teacher". With no
    // display name set, the e-mail stands in.
    TeacherSession session;
    session.email = "ann@school.test";
    session.school_ids = {"s1", "s2"};
    session.all_classes = session.all_children = true;
    EXPECT_EQ(session.summary(), "ann@school.test (teacher, 2 school(s), all classes)");
    session.display_name = "Ann Lee";
    session.role = "admin";
    // Without all_classes the summary counts the classes and no longer mentions the two schools.
    session.all_classes = session.all_children = false;
    session.class_ids = {"c1", "c2"};
    EXPECT_EQ(session.summary(), "Ann Lee (admin, 2 class(es))");
    // all_schools outranks the class ids, which are still set at this point.
    session.all_schools = true;
    EXPECT_EQ(session.summary(), "Ann Lee (admin, all schools)");
}

// ---- sign-in against the emulators ------------------------------------------------------------

const Json TEACHER_AFFILIATION = Json::parse(
    R"({"school_ids":["s1"],"class_ids":["c2","c1"],"children":[{"school_id":"s1","class_id":"c1","child_id":"k1"}]})");

class SignInTest : public AccountEmulatorTest {};

TEST_F(SignInTest, TeacherGetsASessionWithTokensAndScope) {
    // The role has blanks and a capital, and the user record holds a different name from the
    // profile, so the checks below show the clean-up and which name wins.
    seed_account("u-ann", "ann@school.test", "secret-ann",
                 {{"role", " Teacher "}, {"first_name", "Ann"}, {"last_name", "Lee"}},
                 TEACHER_AFFILIATION, "Auth Name");
    // The e-mail is typed with blanks and capitals; the session ends up with the address as
    // registered.
    const TeacherSession session = sign_in_teacher("  ANN@school.test ", "secret-ann");
    EXPECT_EQ(session.uid, "u-ann");
    EXPECT_EQ(session.email, "ann@school.test");
    // The name from the profile wins over "Auth Name" from the user record.
    EXPECT_EQ(session.display_name, "Ann Lee");
    EXPECT_EQ(session.role, "teacher");
    EXPECT_FALSE(session.id_token.isEmpty());
    EXPECT_FALSE(session.refresh_token.isEmpty());
    EXPECT_FALSE(session.all_schools || session.all_classes || session.all_children);
    EXPECT_EQ(session.school_ids, QStringList({"s1"}));
    // The affiliation names c2 first; class ids come out sorted.
    EXPECT_EQ(session.class_ids, QStringList({"c1", "c2"}));
    // One row of "children" feeds two places: the flat list of ids here and the map by class
    // below, which ties k1 to s1|c1.
    EXPECT_EQ(session.child_ids, QStringList({"k1"}));
    EXPECT_EQ(session.child_scope_by_class.at("s1|c1"), QStringList({"k1"}));
    EXPECT_EQ(session.summary(), "Ann Lee (teacher, 2 class(es))");
    // Teacher-token mode: the account read its own documents; no admin client exists.
    EXPECT_FALSE(firebase::FirebaseAdmin::default_client());
}

// The account's own ID token reaches Firestore, and a first 401 (an expired token) renews it
// through Secure Token once. A gate in front of the Firestore emulator refuses the first
// request and passes the rest on with their own Authorization header.
TEST_F(SignInTest, TheAccountReadsWithItsOwnTokenRenewedAfterA401) {
    seed_account("u-ann", "ann@school.test", "secret-ann", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    test::LoopbackHttpServer gate;
    // The server may run its handlers on several threads, and they share the list of seen
    // requests.
    std::mutex mutex;
    QStringList seen;  // "status authorization-kind" of each request
    // Taken before the environment variable is pointed at the gate, so the handler knows where the
    // real emulator listens.
    const std::string firestore = emulators().firestore_host().toStdString();
    // Reads come as GETs and batched reads as POSTs: both pass through the gate.
    const auto pass = [&](const httplib::Request& request, httplib::Response& response) {
        const std::string authorization = request.get_header_value("Authorization");
        // The lock is held through the upstream call too, so requests pass one at a time and a
        // single one finds the list empty and gets the 401.
        std::lock_guard lock(mutex);
        if (seen.isEmpty()) {
            // Seven characters hold "Bearer " and nothing of the token, so failure output can
            // print these lines.
            seen << QStringLiteral("401 ") + QString::fromStdString(authorization).left(7);
            response.status = 401;
            response.set_content(
                R"({"error":{"code":401,"message":"expired","status":"UNAUTHENTICATED"}})",
                "application/json");
            return;
        }
        httplib::Client upstream("http://" + firestore);
        const httplib::Headers headers{{"Authorization", authorization}};
        // The target includes the query string, which has to reach the emulator along with the
        // path.
        auto answer = request.method == "POST"
                          ? upstream.Post(request.target, headers, request.body, "application/json")
                          : upstream.Get(request.target, headers);
        // No answer from the emulator becomes a 502, which then fails the check for 200 below.
        response.status = answer ? answer->status : 502;
        response.set_content(answer ? answer->body : std::string(), "application/json");
        seen << QStringLiteral("%1 %2")
                    .arg(response.status)
                    .arg(QString::fromStdString(authorization).left(7));
    };
    gate.server().Get(".*", pass);
    gate.server().Post(".*", pass);
    ASSERT_TRUE(gate.start());
    // The port is known once the gate has started, so the variable is set after that. The
    // Authentication emulator has its own variable, so the password check and the renewal do not
    // pass the gate.
    test::ScopedEnv firestore_host("FIRESTORE_EMULATOR_HOST",
                                   QStringLiteral("127.0.0.1:%1").arg(gate.port()));
    test::LogCapture log;
    const TeacherSession session = sign_in_teacher("ann@school.test", "secret-ann");
    EXPECT_EQ(session.class_ids, QStringList({"c1", "c2"}));
    // The refused read was made again with the renewed token and passed the rules; every
    // request carried a user's token, never the emulator's owner token.
    ASSERT_GE(seen.size(), 2) << seen.join(", ").toStdString();
    EXPECT_TRUE(seen[0].startsWith("401 Bearer ")) << seen.join(", ").toStdString();
    // From the second request on, each must succeed. Another 401, or a 403 from the rules, would
    // show up here.
    for (const QString& line : seen.mid(1))
        EXPECT_TRUE(line.startsWith("200 Bearer ")) << line.toStdString();
    EXPECT_FALSE(seen.join(' ').contains("owner"));
    EXPECT_TRUE(log.has("INFO", "answered 401; the sign-in was renewed")) << log.dump();
}

TEST_F(SignInTest, ClaimsStandInForTheProfileAndTheNameFallsBack) {
    // No profile: role and status from the custom claims, the name from the user record.
    seed_account("u-bo", "bo@school.test", "secret-bo", nullptr, {{"school_ids", {"*"}}},
                 "Bo Auth");
    // The claim's role is lower-cased like one from a profile, and "on-leave" counts as active, so
    // the account gets in.
    ASSERT_TRUE(emulators().set_custom_claims("u-bo", {{"role", "ADMIN"}, {"status", "on-leave"}}));
    TeacherSession session = sign_in_teacher("bo@school.test", "secret-bo");
    EXPECT_EQ(session.role, "admin");
    EXPECT_EQ(session.display_name, "Bo Auth");
    // The single school star sets the three flags.
    EXPECT_TRUE(session.all_schools && session.all_classes && session.all_children);
    // No children are named by class in this affiliation, so the map stays empty.
    EXPECT_TRUE(session.child_scope_by_class.empty());

    // A null role or status in the profile counts as missing, so the claims answer; a blank
    // status is a status of its own (active), whatever the claim says.
    seed_account("u-null", "null@school.test", "secret-n", {{"role", nullptr}, {"status", ""}},
                 {{"school_ids", {"*"}}});
    ASSERT_TRUE(
        emulators().set_custom_claims("u-null", {{"role", "teacher"}, {"status", "blocked"}}));
    // A sign-in that succeeds proves both halves: the null role was filled from the claim, and the
    // claim's "blocked" was not used.
    EXPECT_EQ(sign_in_teacher("null@school.test", "secret-n").role, "teacher");

    // Without a name anywhere, the e-mail as typed.
    seed_account("u-cy", "cy@school.test", "secret-cy", {{"role", "owner"}},
                 {{"school_ids", {"s1"}}, {"class_scope", "all"}});
    // The trailing blank is trimmed before the e-mail serves as the name. The role "owner" is
    // admitted like teacher and admin.
    session = sign_in_teacher("cy@school.test ", "secret-cy");
    EXPECT_EQ(session.display_name, "cy@school.test");
    EXPECT_EQ(session.summary(), "cy@school.test (owner, 1 school(s), all classes)");
}

TEST_F(SignInTest, RefusalsCarryTheirTexts) {
    seed_account("u-p", "parent@school.test", "secret-p", {{"role", "parent"}},
                 TEACHER_AFFILIATION);
    // The scope is in order here, so the refusal can come from the profile's status alone.
    seed_account("u-paused", "paused@school.test", "secret-q",
                 {{"role", "teacher"}, {"status", "Paused"}}, TEACHER_AFFILIATION);
    seed_account("u-claim", "claim@school.test", "secret-r", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    // The profile of this account has no status, so the blocked claim decides.
    ASSERT_TRUE(emulators().set_custom_claims("u-claim", {{"status", "blocked"}}));
    seed_account("u-noschool", "noschool@school.test", "secret-s", {{"role", "teacher"}},
                 {{"class_ids", {"c1"}}});
    // A child id does not replace a class: with a school but no class the sign-in is refused.
    seed_account("u-noclass", "noclass@school.test", "secret-t", {{"role", "teacher"}},
                 {{"school_ids", {"s1"}}, {"child_ids", {"k1"}}});
    seed_account("u-off", "off@school.test", "secret-u", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    // This account is disabled in the Authentication service itself, while its profile and scope
    // are in order.
    ASSERT_TRUE(emulators().set_disabled("u-off", true));
    // Neither profile nor affiliation nor claims: the table expects the text about the role, so
    // the role is checked before the school access.
    seed_account("u-none", "none@school.test", "secret-v", nullptr, nullptr);
    // A blanked role is a blank role: an older teacher claim does not stand in for it.
    seed_account("u-blank", "blank@school.test", "secret-w", {{"role", ""}}, TEACHER_AFFILIATION);
    // Compare u-null above, where a null role does let the claim in.
    ASSERT_TRUE(emulators().set_custom_claims("u-blank", {{"role", "teacher"}}));

    struct Case {
        const char* email;
        const char* password;
        const char* text;
    };
    // A wrong password and an unknown address give the same text, so the message does not tell
    // whether the account exists.
    const Case cases[] = {
        {"parent@school.test", "secret-p",
         "This desktop app is available to teacher/admin accounts only."},
        {"none@school.test", "secret-v",
         "This desktop app is available to teacher/admin accounts only."},
        {"blank@school.test", "secret-w",
         "This desktop app is available to teacher/admin accounts only."},
        {"paused@school.test", "secret-q", "This account is not active."},
        {"claim@school.test", "secret-r", "This account is not active."},
        {"noschool@school.test", "secret-s", "This account has no school access configured."},
        {"noclass@school.test", "secret-t",
         "This account has no class access configured. Ask an administrator to assign classes in "
         "the admin assistant."},
        {"off@school.test", "secret-u", "This account is disabled."},
        {"parent@school.test", "wrong-pass", "Email or password is incorrect."},
        {"nobody@school.test", "secret-p", "Email or password is incorrect."},
    };
    test::LogCapture log;
    for (const Case& c : cases) {
        // Returning normally is the failure here. The catch takes AccountError alone, so another
        // kind of exception would fail the test as well.
        try {
            sign_in_teacher(c.email, c.password);
            ADD_FAILURE() << c.email << " signed in";
        } catch (const AccountError& error) {
            EXPECT_EQ(error.message(), c.text) << c.email;
        }
    }
    // The log names the fields the affiliation does have, in sorted order and without their
    // values, so an administrator can see what is missing.
    EXPECT_TRUE(log.has("WARNING", "uid=u-noclass; affiliation fields: child_ids, school_ids"))
        << log.dump();
    EXPECT_TRUE(log.has("WARNING", "uid=u-noschool; affiliation fields: class_ids")) << log.dump();

    // With e-mail privacy on, the service answers a wrong password with a more general code; the
    // teacher must still read the same sentence.
    ASSERT_TRUE(emulators().set_email_privacy(true));
    try {
        sign_in_teacher("parent@school.test", "wrong-pass");
        ADD_FAILURE();
    } catch (const AccountError& error) {
        EXPECT_EQ(error.message(), "Email or password is incorrect.");
    }
}

TEST_F(SignInTest, MissingCredentialsAndServicesDownAreExplained) {
    seed_account("u-ann", "ann@school.test", "secret-ann", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    // The credentials are right in each call, so a failure comes from the setup being tested. The
    // prefix form is for messages whose end varies.
    auto expect_failure = [](const QString& expected, bool prefix = false) {
        try {
            sign_in_teacher("ann@school.test", "secret-ann");
            ADD_FAILURE() << "signed in, expected " << expected.toStdString();
        } catch (const AccountError& error) {
            if (prefix)
                EXPECT_TRUE(error.message().startsWith(expected)) << error.message().toStdString();
            else
                EXPECT_EQ(error.message(), expected);
        }
    };

    qunsetenv("WRENHOLLOW_FIREBASE_WEB_API_KEY");
    expect_failure(MISSING_WEB_API_KEY_TEXT);
    {
        // An installed build that nobody configured: the teacher reads a plain sentence, no
        // variable name and no path.
        test::TempDataDir installed;
        // Starts from the current environment and changes what makes it an installed Linux build.
        // The folders lie in the temporary directory, so no configuration of the machine is picked
        // up.
        PathEnvironment env = current_path_environment();
        env.packaged = true;
        env.platform = Platform::Linux;
        env.executable_dir = installed.file("usr/bin");
        env.system_config_dir = installed.file("etc");
        set_path_environment_for_tests(env);
        expect_failure(INSTALLED_MISSING_WEB_API_KEY_TEXT);
        EXPECT_FALSE(INSTALLED_MISSING_WEB_API_KEY_TEXT.contains("WRENHOLLOW_"));
        EXPECT_FALSE(INSTALLED_MISSING_WEB_API_KEY_TEXT.contains('/'));
        // Ends the installed setup; otherwise the remaining calls would still look for their files
        // there.
        set_path_environment_for_tests(std::nullopt);
    }
    // The key is back before the next step, so the failures below cannot be blamed on it.
    qputenv("WRENHOLLOW_FIREBASE_WEB_API_KEY", test::TEST_WEB_API_KEY);

    // Service account missing: the loader's own text.
    firebase::FirebaseAdmin::set_default_client(nullptr);
    test::TempDataDir empty;
    // A set key path selects the service-account mode, even when the file does not exist. The
    // client was cleared above so that an earlier one cannot be used instead.
    qputenv("WRENHOLLOW_FIREBASE_KEY_PATH", QFile::encodeName(empty.file("missing.json")));
    const ServiceAccountResult loader = load_firebase_service_account();
    // The message is used as the expected text below, so the loader must really have failed.
    ASSERT_FALSE(loader.account);
    expect_failure(loader.message);
    EXPECT_EQ(_ensure_firebase_admin().error, loader.message);

    // Garbled: a document that is no usable service account.
    ASSERT_TRUE(test::write_text_file(
        empty.file("garbled.json"),
        R"({"type":"service_account","project_id":"demo-wh","client_email":"a@b","private_key":"garbage"})"));
    // This file is valid JSON with the expected fields, but its private key cannot be used. It
    // therefore fails when the client is created, with another text than a missing file.
    qputenv("WRENHOLLOW_FIREBASE_KEY_PATH", QFile::encodeName(empty.file("garbled.json")));
    expect_failure("Failed to initialize Firebase Admin: ", true);
    // A failed creation is retried at the next call.
    test::account_test_service_account().install();
    // Nothing of the failed attempt may be remembered: with a good account installed, the same
    // process can sign in.
    EXPECT_NO_THROW(sign_in_teacher("ann@school.test", "secret-ann"));

    // The Authentication service does not answer: the transport's own text.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST",
            QByteArray("127.0.0.1:") + QByteArray::number(test::unused_loopback_port()));
    // No server listens on that port, so the sign-in stops with a message from the transport,
    // whose end may vary.
    expect_failure("Connection error", true);
}

// A school database that does not exist (or has another name) answers 404 for everything; that
// is a failure of the service with its own text, never the refusal of a missing profile.
TEST_F(SignInTest, AMissingDatabaseIsAServiceFailureNotARefusal) {
    seed_account("u-ann", "ann@school.test", "secret-ann", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    test::FirestoreFailureStub stub;
    ASSERT_TRUE(stub.start());
    // Only Firestore is redirected. The password is still checked by the real emulator, so the uid
    // is known when the account read fails.
    test::ScopedEnv firestore("FIRESTORE_EMULATOR_HOST", stub.host());
    test::LogCapture log;
    try {
        sign_in_teacher("ann@school.test", "secret-ann");
        ADD_FAILURE() << "signed in without a database";
    } catch (const AccountError& error) {
        // The message has to carry the program's own explanation and the server's reason, checked
        // below.
        EXPECT_TRUE(error.message().contains("the school database was not found"))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("The database (default) does not exist"))
            << error.message().toStdString();
    }
    // Shows that the failure came from the stub's answers and not from a step before them.
    EXPECT_GT(stub.requests(), 0);
    EXPECT_TRUE(log.has("WARNING", "Reading the account of uid=u-ann failed:")) << log.dump();
}

TEST_F(SignInTest, NoSecretReachesTheLog) {
    seed_account("u-ann", "ann@school.test", "Pw-9sEcret!", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    // The capture starts after the seeding, so it holds what the sign-ins themselves write.
    test::LogCapture log;
    const TeacherSession session = sign_in_teacher("ann@school.test", "Pw-9sEcret!");
    // The refused attempt is made for its log lines; the exception is expected and of no further
    // interest.
    try {
        sign_in_teacher("ann@school.test", "Wrong-9sEcret!");
    } catch (const AccountError&) {
    }
    const QString all = log.lines().join('\n');
    // These two checks show that the log was really captured and names the source of the API key.
    // Without them, finding no secret would prove little.
    EXPECT_TRUE(all.contains("Teacher signed in: uid=u-ann")) << all.toStdString();
    EXPECT_TRUE(all.contains("env:WRENHOLLOW_FIREBASE_WEB_API_KEY")) << all.toStdString();
    const QString pem = test::account_test_service_account().private_pem();
    const QString key_body = pem.section('\n', 2, 2);  // a line from inside the key
    // The first 20 characters of the token are searched for separately, so a shortened token in
    // the log is found too.
    for (const QString& secret :
         {QStringLiteral("Pw-9sEcret!"), QStringLiteral("Wrong-9sEcret!"), session.id_token,
          session.refresh_token, session.id_token.left(20), QString(test::TEST_WEB_API_KEY),
          key_body}) {
        // An empty text is contained in every string, so a missing secret is reported here and not
        // as a leak.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(all.contains(secret))
            << "log holds a secret: " << secret.left(8).toStdString();
    }
}

// ---- service-account mode ---------------------------------------------------------------------

class ServiceAccountSignInTest : public test::ServiceAccountEmulatorTest {};

TEST_F(ServiceAccountSignInTest, TheAdminClientReadsAndOneWarningSaysSo) {
    seed_account("u-ann", "ann@school.test", "secret-ann", {{"role", "teacher"}},
                 TEACHER_AFFILIATION);
    // The profile has no status, so the refusal below happens if the claim was really read.
    ASSERT_TRUE(emulators().set_custom_claims("u-ann", {{"status", "blocked"}}));
    {
        // The mode is announced when it changes: first without, then with the service account.
        test::ScopedEnv no_key(FIREBASE_KEY_PATH_ENV, nullptr);
        // Makes teacher-token mode the last one announced, so the next call counts as a change and
        // logs its line.
        announce_firebase_configuration();
    }
    test::LogCapture log;
    // The capture is already running, so the warning from this call is the one counted at the end.
    announce_firebase_configuration();
    try {
        sign_in_teacher("ann@school.test", "secret-ann");
        ADD_FAILURE() << "the blocked claim was not read";
    } catch (const AccountError& error) {
        EXPECT_EQ(error.message(), "This account is not active.");
    }
    // The same account gets in once the claim is active, so the claim was the sole obstacle.
    ASSERT_TRUE(emulators().set_custom_claims("u-ann", {{"status", "active"}}));
    const TeacherSession session = sign_in_teacher("ann@school.test", "secret-ann");
    EXPECT_EQ(session.class_ids, QStringList({"c1", "c2"}));
    // In teacher-token mode there is no such client; here the sign-in has created one.
    EXPECT_TRUE(firebase::FirebaseAdmin::default_client());
    EXPECT_TRUE(log.has("INFO", "Firebase Admin initialized for teacher auth: env:")) << log.dump();
    EXPECT_TRUE(log.has("WARNING",
                        "A Firebase service account is configured "
                        "(env:WRENHOLLOW_FIREBASE_KEY_PATH): this desktop holds an "
                        "admin credential for the whole Firebase project"))
        << log.dump();
    // One line, however often the mode is looked at (every sign-in does), and never the key.
    int warnings = 0;
    // Captured lines start with their level and a bar, so the count takes in warnings alone.
    for (const QString& line : log.lines())
        if (line.startsWith("WARNING|") &&
            line.contains("A Firebase service account is configured"))
            ++warnings;
    // The two sign-ins after the announcement must not add to the count.
    EXPECT_EQ(warnings, 1) << log.dump();
    const QString pem = test::account_test_service_account().private_pem();
    EXPECT_FALSE(log.lines().join('\n').contains(pem.section('\n', 2, 2)));
}

TEST_F(SignInTest, TeacherTokenModeIsSaidAtStart) {
    {
        // The mode is announced when it changes: first with, then without a service account.
        test::ScopedEnv key(FIREBASE_KEY_PATH_ENV, "/nonexistent/serviceAccountKey.json");
        // Puts service-account mode last. A path to a missing file is enough, because the mode
        // follows from the variable being set.
        announce_firebase_configuration();
    }
    test::LogCapture log;
    announce_firebase_configuration();
    // Repeated with nothing changed, so it must stay silent; the count of one line below depends
    // on it.
    announce_firebase_configuration();
    EXPECT_TRUE(log.has("INFO", "Firebase access: each teacher's own sign-in")) << log.dump();
    EXPECT_EQ(log.lines().size(), 1) << log.dump();
}

// ---- saved login -------------------------------------------------------------------------------

TEST(SavedLogin, RoundTripKeepsOtherSettingsAndIsScrambledOwnerOnly) {
    // Settings go to a temporary folder, so the login saved on the machine is neither read nor
    // changed.
    test::TempDataDir data;
    qputenv("WRENHOLLOW_SECRET_KEY", "test-secret");
    // With no settings file yet, the answer is an empty result and not an error.
    EXPECT_FALSE(load_saved_login_credentials());
    // Other settings are written first, so that saving the login has something it could destroy.
    ASSERT_TRUE(save_settings({{"recording_mode", "overwrite"}, {"other", {1, 2}}}));

    save_login_credentials("  ann@school.test ", "Pw-9sEcret!");
    const auto saved = load_saved_login_credentials();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, "ann@school.test");
    EXPECT_EQ(saved->second, "Pw-9sEcret!");

    const QString path = get_user_settings_path();
    // The file is read as raw bytes, because the point is what lies on disk and not what the
    // loader returns.
    const QByteArray raw = test::read_text_file(path);
    EXPECT_FALSE(raw.contains("Pw-9sEcret!"));
    // The address is scrambled like the password.
    EXPECT_FALSE(raw.contains("ann@school.test"));
    // Neither the group nor others may have read permission on the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    Json file = Json::parse(raw.toStdString());
    EXPECT_EQ(file["recording_mode"], "overwrite");
    EXPECT_EQ(file["other"], Json({1, 2}));
    // The call above did not pass the flag, so this is its default.
    EXPECT_EQ(file["teacher_login"]["auto_login"], true);

    // auto_login false: not used; saving again with the box ticked writes true.
    save_login_credentials("ann@school.test", "Pw-9sEcret!", false);
    // A login saved with the flag off is not offered, although the call did save one.
    EXPECT_FALSE(load_saved_login_credentials());
    save_login_credentials("ann@school.test", "Pw-9sEcret!");
    EXPECT_TRUE(load_saved_login_credentials());

    // With false the saved login survives the sign-out; the default on the next call removes it.
    sign_out_teacher(false);
    EXPECT_TRUE(load_saved_login_credentials());
    sign_out_teacher();
    EXPECT_FALSE(load_saved_login_credentials());
    // The file is read again to show that the whole block is gone while the neighbouring setting
    // is kept.
    file = Json::parse(test::read_text_file(path).toStdString());
    EXPECT_FALSE(file.contains("teacher_login"));
    EXPECT_EQ(file["recording_mode"], "overwrite");
    qunsetenv("WRENHOLLOW_SECRET_KEY");
}

TEST(SavedLogin, UnreadableOrIncompleteCountsAsNone) {
    test::TempDataDir data;
    qputenv("WRENHOLLOW_SECRET_KEY", "test-secret");
    const QString path = get_user_settings_path();
    test::LogCapture log;
    // A file that is no JSON must lead to a warning and no login, not to an exception at start.
    ASSERT_TRUE(test::write_text_file(path, "{not json"));
    EXPECT_FALSE(load_saved_login_credentials());
    EXPECT_TRUE(log.has("WARNING", "Failed to load saved teacher login:")) << log.dump();
    // Saving over a broken file starts from an empty object.
    save_login_credentials("a@b.c", "secret-1");
    // Loading works again, so the broken content was replaced by a readable file.
    EXPECT_TRUE(load_saved_login_credentials());

    // Three kinds of damage: a block that is no object, empty fields, and text that cannot be
    // decrypted. Each counts as having no login.
    for (const char* content :
         {R"({"teacher_login": "x"})",
          R"({"teacher_login": {"email_encrypted": "", "password_encrypted": ""}})",
          R"({"teacher_login": {"email_encrypted": "%%%", "password_encrypted": "%%%"}})"}) {
        ASSERT_TRUE(test::write_text_file(path, content));
        EXPECT_FALSE(load_saved_login_credentials()) << content;
    }
    // A missing auto_login counts as true.
    const Json login = {
        {"teacher_login",
         {{"email_encrypted", encrypt_text(QString("a@b.c")).toStdString()},
          {"password_encrypted", encrypt_text(QString("secret-1")).toStdString()}}}};
    // The block is written by hand with properly encrypted fields, because save_login_credentials
    // would add auto_login itself.
    ASSERT_TRUE(test::write_text_file(path, QByteArray::fromStdString(login.dump())));
    EXPECT_TRUE(load_saved_login_credentials());
    // Unset again so that later tests in the same process do not inherit the key.
    qunsetenv("WRENHOLLOW_SECRET_KEY");
}

}  // namespace
}  // namespace wh
