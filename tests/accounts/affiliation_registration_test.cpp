// Registration with invitation codes and the password-reset request, against the emulators.
#include <gtest/gtest.h>

#include "accounts/affiliation_registration.h"
#include "platform/firebase_admin.h"
#include "support/account_test_support.h"
#include "support/firebase_emulators.h"
#include "support/firestore_failure_stub.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"

namespace wh {
namespace {

// Gives each test a registration with workable defaults, so that a call names only the values it
// is about, and turns a refusal into its text so that it can be compared like a return value.
class RegistrationTest : public test::AccountEmulatorTest {
  protected:
    QString register_with(const QString& code, const QString& email = "new@school.test",
                          const QString& first = "Mary Ann", const QString& last = "Lee",
                          const QString& password = "secret-1") {
        return register_teacher_account(email, password, first, last, " 555-0101 ", code);
    }
    // Catches AccountError alone: an exception of another type escapes and fails the test. When
    // nothing is thrown the marker text comes back, so an unexpected success shows up as a
    // mismatch with the expected refusal.
    QString failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const AccountError& error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }
};

// The whole path of one successful registration: the typed input differs from the stored code in
// letter case and spaces, and the test then reads back the user, the affiliation, the code and the
// profile. A second try with the same code must be refused.
TEST_F(RegistrationTest, TeacherCodeTypedInLowerCaseCreatesTheAccount) {
    auto& e = emulators();
    // The classes are given only as "school|class" references and the child only as a row, so the
    // plain class_ids and child_ids expected below have to be derived from them. The role is
    // padded and capitalised, yet has to count as "teacher".
    ASSERT_TRUE(e.put_document(
        "parent_affiliation_codes/AB12CD",
        {{"role", " Teacher "},
         {"school_ids", {"s1"}},
         {"class_refs", {"s1|c2", "s1|c1"}},
         {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}},
         {"parent_first_name", "Mary Ann"},
         {"parent_last_name", "Lee"}}));
    test::LogCapture log;
    // "maryann" and "LEE" must match the issued "Mary Ann" and "Lee", so the comparison ignores
    // case and inner spaces. The display name checked below still keeps the letters as they were
    // typed.
    EXPECT_EQ(register_teacher_account(" New@School.test ", "secret-1", "maryann", "LEE", " 555 ",
                                       " ab12cd "),
              "teacher");
    const Json users = e.list_users();
    ASSERT_EQ(users.size(), 1u);
    const QString uid = QString::fromStdString(users[0]["localId"].get<std::string>());
    EXPECT_EQ(users[0].value("displayName", ""), "maryann LEE");

    const Json affiliation = e.get_document("user_affiliations/" + uid);
    EXPECT_EQ(affiliation["school_ids"], Json({"s1"}));
    // The part after the bar of "s1|c2" and "s1|c1", in the order of the code and not sorted.
    EXPECT_EQ(affiliation["class_ids"], Json({"c2", "c1"}));
    EXPECT_EQ(affiliation["child_ids"], Json({"k1"}));
    EXPECT_EQ(affiliation["children"].size(), 1u);
    EXPECT_EQ(affiliation["bound_from_affiliation_code"], "AB12CD");
    EXPECT_TRUE(affiliation["updated_at"].is_string());

    const Json code = e.get_document("parent_affiliation_codes/AB12CD");
    EXPECT_EQ(code["status"], "used");
    // The code points back to the account that used it; together with the status this is what
    // makes it good for one registration only.
    EXPECT_EQ(code["bound_user_id"], uid.toStdString());
    EXPECT_EQ(code["bound_role"], "teacher");
    EXPECT_EQ(code["role"], " Teacher ");  // other fields stay
    EXPECT_TRUE(code["bound_at"].is_string());

    const Json profile = e.get_document("user_profiles/" + uid);
    EXPECT_EQ(profile["role"], "teacher");
    EXPECT_EQ(profile["status"], "active");
    EXPECT_EQ(profile["display_name"], "maryann LEE");
    EXPECT_EQ(profile["phone"], "555");
    EXPECT_EQ(profile["address"], "");
    EXPECT_TRUE(log.has("INFO", "Registered account: uid=" + uid)) << log.dump();
    // The new user wrote all of it with its own token, under the database's rules.
    EXPECT_FALSE(firebase::FirebaseAdmin::default_client());

    // Used now.
    EXPECT_EQ(failure_of([&] { register_with("AB12CD", "other@school.test", "maryann", "lee"); }),
              "Affiliation code has already been used.");
    EXPECT_EQ(e.list_users().size(), 1u);  // the second user was rolled back
}

// Every refusal must leave no user behind. The cases share one email address, so a user left over
// from one case would also turn the next one's answer into "already exists".
TEST_F(RegistrationTest, CodeRefusalsRollTheUserBack) {
    auto& e = emulators();
    const Json grant = {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}};
    // Fills in school s1 and class c1 unless the fields already have that key, so each code has a
    // single reason to be refused. EMPTYSCHOOL, for example, keeps its own empty school list and
    // gets only the class. The ASSERT leaves just this lambda when it fails; the test goes on,
    // marked as failed.
    auto code = [&](const char* id, Json fields) {
        for (const auto& [k, v] : grant.items())
            if (!fields.contains(k)) fields[k] = v;
        ASSERT_TRUE(e.put_document(QStringLiteral("parent_affiliation_codes/") + id, fields));
    };
    code("PARENT", {{"role", "parent"}});
    // An empty role and an unknown one are answered like a parent's code: registration here is
    // only for roles it knows, and a code without one gives no access by default.
    code("NOROLE", {{"role", ""}});
    code("ODD", {{"role", "janitor"}});
    code("OFF", {{"role", "teacher"}, {"status", "Disabled"}});
    code("EMPTYSCHOOL", {{"role", "teacher"}, {"school_ids", Json::array()}});
    // The full name in one field, last name first. It is no refusal case: it is used after the
    // loop, where both orders of the name are accepted.
    code("NAMED", {{"role", "admin"}, {"parent_name", "Lee Mary"}});
    code("OTHERNAME",
         {{"role", "admin"}, {"parent_first_name", "Bo"}, {"parent_last_name", "Lee"}});

    struct Case {
        const char* code;
        const char* text;
    };
    // MISSING was not written above. It gets the same text as the disabled code OFF, so the answer
    // does not tell whether a code exists.
    for (const Case& c :
         {Case{"PARENT",
               "This affiliation code is for parent accounts. Use the mobile app to register."},
          Case{"NOROLE",
               "This affiliation code is for parent accounts. Use the mobile app to register."},
          Case{"ODD",
               "This affiliation code is for parent accounts. Use the mobile app to register."},
          Case{"OFF", "Affiliation code is invalid or unavailable."},
          Case{"MISSING", "Affiliation code is invalid or unavailable."},
          Case{"EMPTYSCHOOL", "Affiliation code data is incomplete."},
          Case{"OTHERNAME", "Affiliation code does not match the registered name."}}) {
        EXPECT_EQ(failure_of([&] { register_with(c.code, "x@school.test", "Mary", "Lee"); }),
                  c.text)
            << c.code;
        EXPECT_TRUE(e.list_users().empty()) << c.code << " left a user behind";
    }
    // parent_name alone accepts either order.
    EXPECT_EQ(register_with("NAMED", "a@school.test", "Mary", "Lee"), "admin");
    // The registration just made used the code up, so it is written again before the other order
    // of the name is tried. This time it carries the school wildcard and no class list, and is
    // typed in lower case.
    e.put_document("parent_affiliation_codes/NAMED",
                   {{"role", "admin"}, {"parent_name", "Lee Mary"}, {"school_ids", {"*"}}});
    EXPECT_EQ(register_with("named", "b@school.test", "Lee", "Mary"), "admin");
    // The parent code was never bound.
    EXPECT_FALSE(e.get_document("parent_affiliation_codes/PARENT").contains("status"));
}

// The grant's scope is checked before anything is written: a refused code stays unused, and
// once the school has given it a class it registers.
TEST_F(RegistrationTest, AFailedScopeCheckLeavesTheCodeUsable) {
    auto& e = emulators();
    // The school is given as a single school_id instead of a list, and there is no class in any
    // form. The later version adds a single class_id, so its success also shows that the single
    // fields are read.
    ASSERT_TRUE(e.put_document("parent_affiliation_codes/NOCLASS",
                               {{"role", "teacher"}, {"school_id", "s1"}}));
    EXPECT_EQ(failure_of([&] { register_with("NOCLASS"); }),
              "This affiliation code has no class access configured. Ask an administrator to "
              "assign classes.");
    EXPECT_TRUE(e.list_users().empty());
    // A binding sets the status field, so its absence shows that the refused attempt did not touch
    // the code.
    EXPECT_FALSE(e.get_document("parent_affiliation_codes/NOCLASS").contains("status"));
    ASSERT_TRUE(e.put_document("parent_affiliation_codes/NOCLASS",
                               {{"role", "teacher"}, {"school_id", "s1"}, {"class_id", "c1"}}));
    // Uses the same default email as the refused attempt, which works only because that attempt's
    // user is gone.
    EXPECT_EQ(register_with("NOCLASS"), "teacher");
    EXPECT_EQ(e.get_document("parent_affiliation_codes/NOCLASS")["status"], "used");

    ASSERT_TRUE(
        e.put_document("parent_affiliation_codes/STAR",
                       {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"*"}}}));
    EXPECT_EQ(register_with("STAR", "star@school.test"), "teacher");
    QString uid;
    // Two teachers exist by now, so the new one is looked up by email rather than by its place in
    // the list.
    for (const Json& user : e.list_users())
        if (user.value("email", "") == "star@school.test")
            uid = QString::fromStdString(user["localId"].get<std::string>());
    const Json affiliation = e.get_document("user_affiliations/" + uid);
    // Stops the test here if the document was not found, before fields are read from a null value.
    ASSERT_FALSE(affiliation.is_null());
    EXPECT_EQ(affiliation["class_ids"], Json({"*"}));
    // The code grants no children itself; the class wildcard gives them at sign-in.
    EXPECT_EQ(affiliation["child_ids"], Json::array());
    EXPECT_EQ(affiliation["children"], Json::array());
    // Reads the stored document back through the scope parser: with "*" as the class, all children
    // are covered although both child lists are empty.
    EXPECT_TRUE(_parse_affiliation_scope(affiliation).all_children);
}

// Names typed with any kind of space match the name the code was issued for; the desktop and
// the database's rules agree on which characters are spaces.
TEST_F(RegistrationTest, NamesMatchWhateverSpaceTheyAreTypedWith) {
    auto& e = emulators();
    struct Case {
        const char* first;
        const char* last;
        bool matches;
    };
    // Each code is issued to "Mary Ann" and "Lee". The third row has spaces before, inside and
    // after the first name and one in the middle of "Lee", where the issued name has none; it
    // still matches, so spaces are dropped and not merely reduced to one. A hyphen or a zero-width
    // space stays and makes the name differ.
    const Case cases[] = {
        {"Mary\u3000Ann", "Lee", true},  // full-width space (a Chinese input method)
        {"Mary\u00a0Ann", "Lee", true},  // no-break space (pasted)
        {"\u2003Mary\tAnn\u202f", "L\u205fee", true},
        {"Mary\u200bAnn", "Lee", false},  // a zero-width space is no whitespace
        {"Mary-Ann", "Lee", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("NAME%1").arg(n);
        ASSERT_TRUE(
            e.put_document("parent_affiliation_codes/" + id, {{"role", "teacher"},
                                                              {"school_ids", {"s1"}},
                                                              {"class_ids", {"c1"}},
                                                              {"parent_first_name", "Mary Ann"},
                                                              {"parent_last_name", "Lee"}}));
        const QString email = QStringLiteral("name%1@school.test").arg(n++);
        const QString first = QString::fromUtf8(c.first);
        const QString last = QString::fromUtf8(c.last);
        if (c.matches) {
            EXPECT_EQ(failure_of([&] { register_with(id, email, first, last); }), "<no failure>")
                << c.first;
        } else {
            EXPECT_EQ(failure_of([&] { register_with(id, email, first, last); }),
                      "Affiliation code does not match the registered name.")
                << c.first;
        }
    }
}

// A class-sized code (30 children by rows, no child_ids) registers a teacher whose name was
// typed with a full-width space, and that teacher then signs in with the 30 children.
TEST_F(RegistrationTest, AClassSizedCodeRegistersAndSignsIn) {
    auto& e = emulators();
    Json rows = Json::array();
    QStringList ids;
    for (int i = 0; i < 30; ++i) {
        // Gives k10 to k39. With two digits in each, text order equals number order, so the
        // comparison with the session's list holds whether that list is kept as written or sorted.
        const std::string id = "k" + std::to_string(10 + i);
        rows.push_back({{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", id}});
        ids << QString::fromStdString(id);
    }
    ASSERT_TRUE(
        e.put_document("parent_affiliation_codes/CLASS30", {{"role", "teacher"},
                                                            {"school_ids", {"s1"}},
                                                            {"class_ids", {"c1"}},
                                                            {"children", rows},
                                                            {"parent_first_name", "Mary Ann"},
                                                            {"parent_last_name", "Lee"}}));
    EXPECT_EQ(register_with("class30", "mary@school.test", "Mary\u3000Ann", "Lee"), "teacher");
    // The password is the default one of register_with. Signing in reads the stored affiliation,
    // so this checks that what registration wrote is enough to build a session.
    const TeacherSession session = sign_in_teacher("mary@school.test", "secret-1");
    EXPECT_EQ(session.role, "teacher");
    EXPECT_EQ(session.class_ids, QStringList({"c1"}));
    EXPECT_EQ(session.child_ids, ids);
    // The per-class list is keyed by school and class joined with a bar, the same form the
    // class_refs of a code use.
    EXPECT_EQ(session.child_scope_by_class.at("s1|c1"), ids);
}

// Goes from checks made on the input alone to refusals by the account service and, last, a missing
// web API key.
TEST_F(RegistrationTest, InputAndServiceRefusals) {
    auto& e = emulators();
    ASSERT_TRUE(
        e.put_document("parent_affiliation_codes/OK1",
                       {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"c1"}}}));
    ASSERT_TRUE(e.create_user("taken@school.test", "secret-1"));
    // Refused before any request: an unreachable service would otherwise answer.
    const QByteArray auth_host = qgetenv("FIREBASE_AUTH_EMULATOR_HOST");
    // Points the account service at a port where nothing listens, so an input check that came
    // after a request would show a connection error instead of its own text.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST",
            QByteArray("127.0.0.1:") + QByteArray::number(test::unused_loopback_port()));
    // Five characters, one short of the minimum.
    EXPECT_EQ(failure_of([&] { register_with("OK1", "n@school.test", "A", "B", "12345"); }),
              "Password must be at least 6 characters.");
    EXPECT_EQ(failure_of([&] { register_with("  "); }), "Affiliation code is required.");
    // The counterpart of the two checks above: with acceptable input the same dead port does give
    // a connection error, which shows that they were answered without reaching the service.
    EXPECT_TRUE(failure_of([&] { register_with("OK1"); }).startsWith("Connection error"));
    // The checks below need the running emulator again.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", auth_host);

    EXPECT_EQ(failure_of([&] { register_with("OK1", "taken@school.test"); }),
              "An account with this email already exists.");
    // Neither the unreachable service nor the taken email may use up the code: a user has to exist
    // before the code is bound.
    EXPECT_FALSE(e.get_document("parent_affiliation_codes/OK1").contains("status"));

    // Comes last because the rest of the test then runs without the key. Registration and password
    // reset must give the same text for it.
    qunsetenv("WRENHOLLOW_FIREBASE_WEB_API_KEY");
    EXPECT_EQ(failure_of([&] { register_with("OK1"); }), MISSING_WEB_API_KEY_TEXT);
    EXPECT_EQ(failure_of([&] { send_password_reset_email("taken@school.test"); }),
              MISSING_WEB_API_KEY_TEXT);
}

// A typed code names one document of the codes; a slash or a dot segment never reaches the
// database as a path, and no user is made for it.
TEST_F(RegistrationTest, ACodeNamesOneDocumentOnly) {
    // A complete teacher code really lies at this nested path. If the typed "ab/sub/cd" were put
    // in upper case and used as a path, it would be found and the registration would succeed.
    ASSERT_TRUE(emulators().put_document(
        "parent_affiliation_codes/AB/SUB/CD",
        {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"c1"}}}));
    for (const char* code : {"ab/sub/cd", "../user_profiles/x", ".", ".."})
        EXPECT_EQ(failure_of([&] { register_with(code); }),
                  "Affiliation code is invalid or unavailable.")
            << code;
    EXPECT_TRUE(emulators().list_users().empty());
}

// Without its database the school's codes cannot be read: the service's failure is shown (and
// the new user rolled back), not "invalid code".
TEST_F(RegistrationTest, AMissingDatabaseIsAServiceFailureNotAnInvalidCode) {
    // Only the database is replaced; accounts still go to the emulator. The user can therefore be
    // created before the code is read, and has to be removed when that read fails.
    test::FirestoreFailureStub stub;
    ASSERT_TRUE(stub.start());
    test::ScopedEnv firestore("FIRESTORE_EMULATOR_HOST", stub.host());
    const QString failure = failure_of([&] { register_with("AB12CD"); });
    EXPECT_TRUE(failure.contains("the school database was not found")) << failure.toStdString();
    // Shows that the failure came from a database request and not from an earlier check.
    EXPECT_GT(stub.requests(), 0);
    EXPECT_TRUE(emulators().list_users().empty()) << "the new user was not rolled back";
}

// The address is trimmed before it is sent, and one of spaces alone is refused as missing. The
// emulator's list of sent codes shows that exactly one request arrived, with the trimmed address.
TEST_F(RegistrationTest, PasswordResetRequest) {
    auto& e = emulators();
    ASSERT_TRUE(e.create_user("ann@school.test", "secret-1"));
    EXPECT_NO_THROW(send_password_reset_email("  ann@school.test "));
    ASSERT_EQ(e.oob_codes().size(), 1u);
    EXPECT_EQ(e.oob_codes()[0]["email"], "ann@school.test");
    EXPECT_EQ(failure_of([&] { send_password_reset_email("   "); }), "Email is required.");
    // An unknown address gets the text of a failed sign-in, which does not say that the account is
    // missing.
    EXPECT_EQ(failure_of([&] { send_password_reset_email("nobody@school.test"); }),
              "Email or password is incorrect.");
}

// The service-account mode: the admin client binds the code and writes the account.
class RegistrationAdminTest : public test::ServiceAccountEmulatorTest {};

// The same outcome as in the user-token mode is expected: code bound, affiliation and profile
// written, and the user removed after a refusal.
TEST_F(RegistrationAdminTest, TheAdminClientBindsTheCodeAndRollsBack) {
    auto& e = emulators();
    ASSERT_TRUE(e.put_document("parent_affiliation_codes/ADM1",
                               {{"role", "admin"}, {"school_ids", {"s1"}}, {"class_ids", {"*"}}}));
    EXPECT_EQ(register_teacher_account("adm@school.test", "secret-1", "Ada", "Ng", "1", "adm1"),
              "admin");
    const Json users = e.list_users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].value("displayName", ""), "Ada Ng");
    const QString uid = QString::fromStdString(users[0]["localId"].get<std::string>());
    EXPECT_EQ(e.get_document("user_affiliations/" + uid)["class_ids"], Json({"*"}));
    EXPECT_EQ(e.get_document("parent_affiliation_codes/ADM1")["bound_user_id"], uid.toStdString());
    EXPECT_EQ(e.get_document("user_profiles/" + uid)["role"], "admin");
    // The first test of the other fixture expects no default client; here there must be one, so
    // the two tests cover different ways of writing.
    EXPECT_TRUE(firebase::FirebaseAdmin::default_client());

    // The scope is checked before the write here too.
    ASSERT_TRUE(e.put_document("parent_affiliation_codes/NOCLASS",
                               {{"role", "teacher"}, {"school_id", "s1"}}));
    // Written out because failure_of belongs to the other fixture. Reaching the line after the
    // call means that the code was accepted, which is reported as a failure.
    try {
        register_teacher_account("x@school.test", "secret-1", "X", "Y", "1", "NOCLASS");
        ADD_FAILURE() << "registered without a class";
    } catch (const AccountError& error) {
        EXPECT_TRUE(error.message().contains("no class access configured"));
    }
    // The one user left is Ada Ng's from the first half of the test.
    EXPECT_EQ(e.list_users().size(), 1u) << "the new user was rolled back";
    EXPECT_FALSE(e.get_document("parent_affiliation_codes/NOCLASS").contains("status"));
}

// Calls the mapping directly, so no emulator is needed. A code is recognised with an explanation
// after it ("WEAK_PASSWORD : ...") and in lower case, so neither equal length nor equal case is
// required.
TEST(RegistrationErrors, ServiceMessagesMapInOrder) {
    EXPECT_EQ(_registration_error_text("EMAIL_EXISTS"),
              "An account with this email already exists.");
    EXPECT_EQ(_registration_error_text("WEAK_PASSWORD : Password should be at least 6 characters"),
              "Password must be at least 6 characters.");
    EXPECT_EQ(_registration_error_text("email_not_found"), "Email or password is incorrect.");
    EXPECT_EQ(_registration_error_text("USER_DISABLED"), "This account is disabled.");
    EXPECT_EQ(_registration_error_text("TOO_MANY_ATTEMPTS_TRY_LATER"),
              "Too many attempts. Please try again later.");
    // A code without a text of its own comes back unchanged, so the user still sees something
    // specific.
    EXPECT_EQ(_registration_error_text("INVALID_EMAIL"), "INVALID_EMAIL");
}

}  // namespace
}  // namespace wh
