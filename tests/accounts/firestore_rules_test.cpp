// The school database's security rules (firebase/firestore.rules), as the real Firestore
// emulator enforces them for real ID tokens of the Authentication emulator: a table of every
// read and write the accounts make, allowed or refused, for a teacher, an admin, a parent, a
// paused teacher, a teacher of another school and no token; then registration's one write
// (affiliation, used code, profile), which must bind exactly what the desktop reads from the
// invitation code, for a new account only. The README's table of guarantees names these tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <cstdio>
#include <set>

#include "support/firebase_emulators.h"

namespace wh {
namespace {

using test::FirebaseEmulators;

// One REST exchange with the emulator as `token` (empty: no Authorization header); the status.
class AsAccount {
  public:
    // Keeps a reference to the emulators, which must outlive this object, and its own copy of the
    // token.
    AsAccount(const FirebaseEmulators& e, QString token) : e_(e), token_(std::move(token)) {}

    int get(const QString& path) const { return send("GET", documents() + encode(path), ""); }
    // Only the status is used, so a small page is enough.
    int list(const QString& collection) const {
        return send("GET", documents() + encode(collection) + "?pageSize=5", "");
    }
    // Document names in a request body are full resource names: no version prefix and no
    // percent-encoding, unlike the paths in a URL.
    int batch_get(const QStringList& paths) const {
        Json names = Json::array();
        for (const QString& p : paths) names.push_back(root() + "/" + p.toStdString());
        return send("POST", documents() + ":batchGet", Json{{"documents", names}}.dump());
    }
    // One commit of merge writes: {path: fields}; a field holding "$now" becomes the request
    // time (a server time stamp).
    int commit(const std::vector<std::pair<QString, Json>>& writes) const {
        Json encoded = Json::array();
        for (const auto& [path, fields] : writes) {
            Json values = Json::object();
            Json mask = Json::array();
            Json transforms = Json::array();
            for (const auto& [key, value] : fields.items()) {
                // Only a top-level "$now" is recognised. The field goes into neither the values
                // nor the mask, because Firestore deletes a field that the mask names but the
                // values lack; the server sets it through the transform instead.
                if (value == "$now") {
                    transforms.push_back(
                        {{"fieldPath", key}, {"setToServerValue", "REQUEST_TIME"}});
                    continue;
                }
                values[key] = FirebaseEmulators::to_firestore_value(value);
                mask.push_back(key);
            }
            // The mask limits the write to the given fields, so the document's other fields stay.
            // For a document that does not exist yet the same write creates it.
            Json write = {
                {"update", {{"name", root() + "/" + path.toStdString()}, {"fields", values}}},
                {"updateMask", {{"fieldPaths", mask}}}};
            if (!transforms.empty()) write["updateTransforms"] = transforms;
            encoded.push_back(write);
        }
        // All writes travel in one commit, which Firestore applies whole or not at all. The
        // registration tests rely on this to write the affiliation and the code together.
        return send("POST", documents() + ":commit", Json{{"writes", encoded}}.dump());
    }
    int write(const QString& path, const Json& fields) const { return commit({{path, fields}}); }

  private:
    std::string root() const {
        return "projects/" + e_.project_id().toStdString() + "/databases/(default)/documents";
    }
    std::string documents() const { return "/v1/" + root(); }
    static std::string encode(const QString& path) {
        std::string out;
        for (const QString& segment : path.split('/', Qt::SkipEmptyParts))
            out += "/" + QUrl::toPercentEncoding(segment).toStdString();
        return out;
    }
    int send(const std::string& method, const std::string& target, const std::string& body) const {
        httplib::Client client("http://" + e_.firestore_host().toStdString());
        client.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!token_.isEmpty()) headers.emplace("Authorization", "Bearer " + token_.toStdString());
        const auto answer = method == "GET"
                                ? client.Get(target, headers)
                                : client.Post(target, headers, body, "application/json");
        // RULES_DEBUG=1 prints why the emulator refused (the rule, the line, the limit hit).
        if (answer && answer->status == 403 && qEnvironmentVariableIsSet("RULES_DEBUG"))
            std::fprintf(stderr, "refused: %s\n", answer->body.c_str());
        return answer ? answer->status : -1;
    }
    const FirebaseEmulators& e_;
    QString token_;
};

// Seeds two schools and six accounts before each test. Registration tests build on the same data,
// so a change here affects them too.
class FirestoreRulesTest : public test::FirebaseEmulatorTest {
  protected:
    void SetUp() override {
        test::FirebaseEmulatorTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the emulators are used.
        if (HasFatalFailure()) return;
        auto& e = emulators();
        // Class c1 holds k1 and k2, so a scope of one child can be told from a scope of the whole
        // class. c2 with k5 tests another class, and s2 another school. Each document's name is
        // the last part of its path, "s1" for "schools/s1", which a later test reads back to prove
        // that nothing changed.
        for (const char* path :
             {"schools/s1", "schools/s2", "schools/s1/classes/c1", "schools/s1/classes/c2",
              "schools/s2/classes/c9", "schools/s1/classes/c1/children/k1",
              "schools/s1/classes/c1/children/k2", "schools/s1/classes/c2/children/k5",
              "schools/s2/classes/c9/children/k9"})
            ASSERT_TRUE(
                e.put_document(path, {{"name", QString(path).section('/', -1).toStdString()}}));
        account("t1", {{"role", "teacher"}},
                {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_ids", {"k1"}}});
        // The wildcards cover classes and children within s1 only; s2 must stay closed.
        account("a1", {{"role", "admin"}},
                {{"school_ids", {"s1"}}, {"class_ids", {"*"}}, {"child_ids", {"*"}}});
        // The same affiliation as t1, so any difference in access between the two comes from the
        // role.
        account("p1", {{"role", "parent"}},
                {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_ids", {"k1"}}});
        // The status has a leading space and a capital letter, and the account must still count as
        // paused. Its child wildcard would otherwise let it list the class.
        account("z1", {{"role", "teacher"}, {"status", " Paused"}},
                {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_ids", {"*"}}});
        // The mirror image of t1 in the other school, with every child of its class.
        account("o1", {{"role", "teacher"}},
                {{"school_ids", {"s2"}}, {"class_ids", {"c9"}}, {"child_ids", {"*"}}});
        // A teacher whose role is only a claim (no profile), with a child scope by class row.
        account("c1t", nullptr,
                {{"school_ids", {"s1"}},
                 {"class_refs", {"s1|c1"}},
                 {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k2"}}}}},
                {{"role", "teacher"}});
    }

    // An Authentication account with its profile and affiliation (none written when null) and
    // custom claims; remembers its ID token.
    void account(const QString& uid, const Json& profile, const Json& affiliation,
                 const Json& claims = nullptr) {
        auto& e = emulators();
        const QString email = uid + "@school.test";
        ASSERT_TRUE(e.create_user(email, "secret-" + uid, {}, uid));
        // Claims are set before the token is requested below, because an ID token carries the
        // claims as they were when it was issued.
        if (!claims.is_null()) {
            ASSERT_TRUE(e.set_custom_claims(uid, claims));
        }
        if (!profile.is_null()) {
            ASSERT_TRUE(e.put_document("user_profiles/" + uid, profile));
        }
        if (!affiliation.is_null()) {
            ASSERT_TRUE(e.put_document("user_affiliations/" + uid, affiliation));
        }
        // The token is fetched once and reused for the whole test, including after the account's
        // documents change.
        const auto token = e.id_token(email, "secret-" + uid);
        ASSERT_TRUE(token) << "no ID token for " << uid.toStdString();
        tokens_[uid] = *token;
    }
    // Throws for a uid that account() did not register, so a misspelt name cannot turn into a
    // request without a token.
    AsAccount as(const QString& uid) { return AsAccount(emulators(), tokens_.at(uid)); }
    AsAccount anonymous() { return AsAccount(emulators(), {}); }

    std::map<QString, QString> tokens_;
};

// A read is allowed when it answers 200, or 404 for a document that does not exist; refused
// with 403.
bool allowed(int status) {
    // 404 counts as allowed because the rules let the request through and only the document was
    // missing, as with user_profiles/nobody. Other statuses, -1 included, are not allowed.
    return status == 200 || status == 404;
}

TEST_F(FirestoreRulesTest, ReadsFollowTheAffiliationOfAnActiveStaffAccount) {
    struct Case {
        const char* who;  // "" for no token
        const char* op;   // get, list
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        // A teacher of s1 / c1 with the child k1.
        {"t1", "get", "user_profiles/t1", true},
        {"t1", "get", "user_affiliations/t1", true},
        {"t1", "get", "user_profiles/a1", false},
        {"t1", "get", "user_affiliations/a1", false},
        {"t1", "get", "schools/s1", true},
        {"t1", "list", "schools", false},
        {"t1", "get", "schools/s2", false},
        {"t1", "get", "schools/s1/classes/c1", true},
        {"t1", "get", "schools/s1/classes/c2", false},
        {"t1", "list", "schools/s1/classes", false},
        {"t1", "get", "schools/s1/classes/c1/children/k1", true},
        {"t1", "get", "schools/s1/classes/c1/children/k2", false},
        {"t1", "list", "schools/s1/classes/c1/children", false},
        {"t1", "get", "schools/s1/classes/c2/children/k5", false},
        {"t1", "get", "schools/s2/classes/c9/children/k9", false},
        {"t1", "list", "schools/s2/classes/c9/children", false},
        {"t1", "get", "parent_affiliation_codes/ANY", false},
        {"t1", "list", "parent_affiliation_codes", false},
        {"t1", "list", "user_profiles", false},
        // An admin of all of s1.
        {"a1", "get", "user_profiles/t1", true},
        {"a1", "get", "user_profiles/o1", false},
        {"a1", "get", "user_affiliations/t1", false},
        {"a1", "list", "schools/s1/classes", true},
        {"a1", "list", "schools/s1/classes/c1/children", true},
        {"a1", "get", "schools/s1/classes/c2/children/k5", true},
        {"a1", "list", "schools", false},
        {"a1", "get", "schools/s2/classes/c9", false},
        {"a1", "list", "schools/s2/classes", false},
        // A parent, whatever the affiliation says, reads only its own documents.
        {"p1", "get", "user_profiles/p1", true},
        {"p1", "get", "user_affiliations/p1", true},
        {"p1", "get", "schools/s1", false},
        {"p1", "get", "schools/s1/classes/c1", false},
        {"p1", "get", "schools/s1/classes/c1/children/k1", false},
        // A paused teacher likewise.
        {"z1", "get", "user_profiles/z1", true},
        {"z1", "get", "schools/s1/classes/c1", false},
        {"z1", "list", "schools/s1/classes/c1/children", false},
        // A teacher of another school sees its own school only.
        {"o1", "list", "schools/s2/classes/c9/children", true},
        {"o1", "get", "schools/s1", false},
        {"o1", "get", "schools/s1/classes/c1", false},
        {"o1", "get", "schools/s1/classes/c1/children/k1", false},
        {"o1", "get", "user_profiles/t1", false},
        // The role from the claim; the class from class_refs; the child from a children row.
        {"c1t", "get", "schools/s1/classes/c1", true},
        {"c1t", "get", "schools/s1/classes/c1/children/k2", true},
        {"c1t", "get", "schools/s1/classes/c1/children/k1", false},
        {"c1t", "get", "schools/s1/classes/c2", false},
        // No token: nothing at all.
        {"", "get", "user_profiles/t1", false},
        {"", "get", "schools/s1", false},
        {"", "list", "schools", false},
        {"", "get", "schools/s1/classes/c1/children/k1", false},
        {"", "get", "parent_affiliation_codes/ANY", false},
    };
    for (const Case& c : cases) {
        const AsAccount who = *c.who ? as(c.who) : anonymous();
        const int status = QString(c.op) == "get" ? who.get(c.path) : who.list(c.path);
        EXPECT_EQ(allowed(status), c.allowed)
            << (*c.who ? c.who : "no token") << " " << c.op << " " << c.path << " -> " << status;
        if (!c.allowed) {
            EXPECT_EQ(status, 403) << c.who << " " << c.op << " " << c.path;
        }
    }
    // A batched read is refused whole when one document is out of scope.
    EXPECT_EQ(as("t1").batch_get({"schools/s1/classes/c1/children/k1"}), 200);
    EXPECT_EQ(as("t1").batch_get(
                  {"schools/s1/classes/c1/children/k1", "schools/s1/classes/c1/children/k2"}),
              403);
}

TEST_F(FirestoreRulesTest, NobodyWritesTheSchoolOrAnotherAccount) {
    const Json name = {{"name", "changed"}};
    // Runs over existing and new documents alike, so both updates and creations are covered. Ten
    // paths for five callers make fifty refused writes, followed by two attempts by each signed-in
    // caller on its own documents.
    for (const char* who : {"t1", "a1", "p1", "o1", ""}) {
        const AsAccount account = *who ? as(who) : anonymous();
        for (const char* path :
             {"schools/s1", "schools/s1/classes/c1", "schools/s1/classes/c1/children/k1",
              "schools/s1/classes/c1/children/new", "user_profiles/t1", "user_profiles/a1",
              "user_affiliations/t1", "user_affiliations/a1", "user_profiles/new-user",
              "parent_affiliation_codes/NEW"})
            EXPECT_EQ(account.write(path, name), 403) << (*who ? who : "no token") << " " << path;
        // Its own profile and affiliation stay as the school set them too.
        if (*who) {
            // An account that could change its own role or schools could widen its access, so
            // these writes must fail even on its own documents.
            EXPECT_EQ(
                account.write(QStringLiteral("user_profiles/%1").arg(who), {{"role", "owner"}}),
                403)
                << who;
            EXPECT_EQ(account.write(QStringLiteral("user_affiliations/%1").arg(who),
                                    {{"school_ids", {"*"}}}),
                      403)
                << who;
        }
    }
    // Read back to show that the refused writes left no trace: the name is still "s1", not
    // "changed".
    EXPECT_EQ(emulators().get_document("schools/s1")["name"], "s1");
    EXPECT_EQ(emulators().get_document("user_profiles/t1")["role"], "teacher");
}

// An admin or owner reads the profiles of its own school's staff, nothing else of anyone: no
// parent's profile, and an id without a profile answers like one out of reach.
TEST_F(FirestoreRulesTest, AdminsReadTheStaffProfilesOfTheirSchoolsOnly) {
    account("w1", {{"role", "owner"}}, {{"school_ids", {"*"}}});
    ASSERT_TRUE(emulators().put_document("user_profiles/p1",
                                         {{"role", "parent"}, {"phone", "555"}, {"address", "x"}}));
    struct Case {
        const char* who;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"a1", "user_profiles/t1", 200},     {"a1", "user_profiles/c1t", 403},
        {"a1", "user_profiles/p1", 403},     {"a1", "user_profiles/nobody", 403},
        {"a1", "user_profiles/o1", 403},     {"w1", "user_profiles/t1", 200},
        {"w1", "user_profiles/o1", 200},     {"w1", "user_profiles/p1", 403},
        {"w1", "user_profiles/nobody", 403}, {"t1", "user_profiles/nobody", 403},
        {"t1", "user_profiles/t1", 200},     {"p1", "user_profiles/p1", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(as(c.who).get(c.path), c.status) << c.who << " " << c.path;
}

// A class entry "school|class" of an affiliation names the class after the bar.
TEST_F(FirestoreRulesTest, ClassEntriesAreCutAtTheBar) {
    account("b1", {{"role", "teacher"}},
            {{"school_ids", {"s1"}}, {"class_ids", {"s1|c1", " s1 | c2 "}}, {"child_ids", {"*"}}});
    EXPECT_EQ(as("b1").get("schools/s1/classes/c1"), 200);
    EXPECT_EQ(as("b1").get("schools/s1/classes/c2"), 200);
    EXPECT_EQ(as("b1").list("schools/s1/classes/c1/children"), 200);
    EXPECT_EQ(as("b1").get("schools/s2/classes/c9"), 403);
}

// ---- registration ---------------------------------------------------------------------------

class RegistrationRulesTest : public FirestoreRulesTest {
  protected:
    void SetUp() override {
        FirestoreRulesTest::SetUp();
        if (HasFatalFailure()) return;
        code("T1CODE",
             {{"role", " Teacher "},
              {"school_ids", {"s1"}},
              {"class_refs", {"s1|c1"}},
              {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}}});
        account("n1", nullptr, nullptr);  // signed up a moment ago: no profile, no affiliation
    }
    void code(const QString& id, const Json& fields) {
        ASSERT_TRUE(emulators().put_document("parent_affiliation_codes/" + id, fields));
    }
    // What registration writes for `uid` (e-mail uid@school.test) from T1CODE, with `change`.
    static Json affiliation(const QString& uid, const Json& change = Json::object()) {
        Json a = {{"uid", uid.toStdString()},
                  {"email", (uid + "@school.test").toStdString()},
                  {"school_ids", {"s1"}},
                  {"class_ids", {"c1"}},
                  {"child_ids", {"k1"}},
                  {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}},
                  {"bound_from_affiliation_code", "T1CODE"},
                  {"updated_at", "$now"}};
        if (!change.is_null()) a.update(change);
        return a;
    }
    static Json code_used(const QString& uid, const Json& change = Json::object()) {
        Json c = {{"status", "used"},
                  {"bound_user_id", uid.toStdString()},
                  {"bound_email", (uid + "@school.test").toStdString()},
                  {"bound_role", "teacher"},
                  {"bound_at", "$now"}};
        if (!change.is_null()) c.update(change);
        return c;
    }
    static Json profile(const QString& uid, const Json& change = Json::object()) {
        Json p = {{"uid", uid.toStdString()},
                  {"role", "teacher"},
                  {"status", "active"},
                  {"first_name", "N"},
                  {"last_name", "One"},
                  {"display_name", "N One"},
                  {"email", (uid + "@school.test").toStdString()},
                  {"phone", "1"},
                  {"address", ""},
                  {"updated_at", "$now"}};
        if (!change.is_null()) p.update(change);
        return p;
    }
    // The registration's one write as `who` (its own uid): affiliation, code marked used and
    // profile; a null part is left out.
    int register_as(const QString& who, const Json& affiliation_fields, const Json& code_fields,
                    const Json& profile_fields, const QString& code_id = "T1CODE") {
        std::vector<std::pair<QString, Json>> writes;
        if (!affiliation_fields.is_null())
            writes.emplace_back("user_affiliations/" + who, affiliation_fields);
        if (!code_fields.is_null())
            writes.emplace_back("parent_affiliation_codes/" + code_id, code_fields);
        if (!profile_fields.is_null()) writes.emplace_back("user_profiles/" + who, profile_fields);
        return as(who).commit(writes);
    }
    int register_whole(const QString& who, const Json& affiliation_change = Json::object(),
                       const QString& code_id = "T1CODE", const Json& code_change = Json::object(),
                       const Json& profile_change = Json::object()) {
        Json a = affiliation(who, affiliation_change);
        a["bound_from_affiliation_code"] = code_id.toStdString();
        return register_as(who, a, code_used(who, code_change), profile(who, profile_change),
                           code_id);
    }
    bool code_is_unused(const QString& id) {
        return !emulators().get_document("parent_affiliation_codes/" + id).contains("status");
    }
};

TEST_F(RegistrationRulesTest, ANewAccountBindsExactlyWhatItsCodeGrants) {
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/T1CODE"), 200) << "the code is read by id";
    EXPECT_EQ(as("n1").list("parent_affiliation_codes"), 403) << "but never listed";
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1")), 403) << "no profile alone";

    // More than the code grants, or a part of the write, is refused.
    struct Case {
        const char* name;
        Json affiliation;
        Json code;
    };
    const Case refused[] = {
        {"every school", affiliation("n1", {{"school_ids", {"*"}}}), code_used("n1")},
        {"another school", affiliation("n1", {{"school_ids", {"s1", "s2"}}}), code_used("n1")},
        {"every class", affiliation("n1", {{"class_ids", {"*"}}}), code_used("n1")},
        {"another class", affiliation("n1", {{"class_ids", {"c1", "c2"}}}), code_used("n1")},
        {"every child", affiliation("n1", {{"child_ids", {"*"}}, {"children", Json::array()}}),
         code_used("n1")},
        {"another child", affiliation("n1", {{"child_ids", {"k1", "k2"}}}), code_used("n1")},
        {"another row",
         affiliation("n1",
                     {{"children", {{{"school_id", "s1"}, {"class_id", "c2"}, {"child_id", "k5"}}}},
                      {"child_ids", {"k5"}}}),
         code_used("n1")},
        {"a scope field", affiliation("n1", {{"all_schools", true}}), code_used("n1")},
        {"another role", affiliation("n1"), code_used("n1", {{"bound_role", "admin"}})},
        {"bound to someone else", affiliation("n1"), code_used("n1", {{"bound_user_id", "t1"}})},
        {"code not marked used", affiliation("n1"), code_used("n1", {{"status", "active"}})},
        {"another code field", affiliation("n1"), code_used("n1", {{"role", "admin"}})},
    };
    for (const Case& c : refused)
        EXPECT_EQ(register_as("n1", c.affiliation, c.code, profile("n1")), 403) << c.name;
    EXPECT_EQ(register_whole("n1", {}, "T1CODE", {}, {{"role", "admin"}}), 403);
    EXPECT_EQ(register_whole("n1", {}, "T1CODE", {}, {{"status", "paused"}}), 403);
    EXPECT_EQ(register_whole("n1", {}, "T1CODE", {}, {{"extra", 1}}), 403);
    EXPECT_EQ(as("n1").commit({{"user_affiliations/t1", affiliation("t1")},
                               {"parent_affiliation_codes/T1CODE", code_used("t1")},
                               {"user_profiles/t1", profile("t1")}}),
              403)
        << "for another account";
    EXPECT_TRUE(code_is_unused("T1CODE"));

    // The code's own grant, the code marked used and the profile with the code's role: accepted.
    ASSERT_EQ(register_whole("n1"), 200);
    EXPECT_EQ(emulators().get_document("parent_affiliation_codes/T1CODE")["bound_user_id"], "n1");
    // Written once: no second binding, no change of the new profile.
    EXPECT_EQ(register_whole("n1"), 403);
    EXPECT_EQ(as("n1").write("user_profiles/n1", {{"role", "owner"}}), 403);
    // And now it reads its class and child like any teacher.
    EXPECT_EQ(as("n1").get("schools/s1/classes/c1/children/k1"), 200);
    EXPECT_EQ(as("n1").get("schools/s1/classes/c1/children/k2"), 403);
}

TEST_F(RegistrationRulesTest, UsedDisabledAndParentCodesBindNothing) {
    const Json grant = {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}};
    auto grant_code = [&](const char* id, const Json& fields) {
        Json all = grant;
        all.update(fields);
        code(id, all);
    };
    grant_code("USED", {{"role", "teacher"}, {"status", "used"}});
    grant_code("OFF", {{"role", "teacher"}, {"status", " Disabled"}});
    grant_code("PARENT", {{"role", "parent"}});
    grant_code("ODD", {{"role", "janitor"}});
    const Json own_grant = {{"child_ids", Json::array()}, {"children", Json::array()}};
    for (const char* id : {"USED", "OFF", "PARENT", "ODD"}) {
        const char* role = id == std::string("PARENT") ? "parent" : "teacher";
        EXPECT_EQ(register_whole("n1", own_grant, id, {{"bound_role", role}}, {{"role", role}}),
                  403)
            << id;
    }
    // A code of all schools writes the wildcard.
    grant_code("ALL", {{"role", "admin"}, {"school_ids", {"*"}}, {"class_scope", "ALL"}});
    Json all = own_grant;
    all["school_ids"] = {"*"};
    all["class_ids"] = {"*"};
    EXPECT_EQ(register_whole("n1", all, "ALL", {{"bound_role", "admin"}}, {{"role", "admin"}}),
              200);
}

// A code's lists win over its single fields, and class_refs counts only without class_ids: the
// affiliation holds what the desktop reads from the code, nothing of the leftovers.
TEST_F(RegistrationRulesTest, ACodesListsWinOverItsSingleFields) {
    code("MIXED", {{"role", "teacher"},
                   {"school_ids", {"s1"}},
                   {"school_id", "s2"},
                   {"class_ids", {"c1"}},
                   {"class_refs", {"s1|c2"}},
                   {"class_id", "c9"},
                   {"child_ids", {"k1"}}});
    const Json own = {{"child_ids", {"k1"}}, {"children", Json::array()}};
    auto with = [&](const Json& change) {
        Json a = own;
        if (!change.is_null()) a.update(change);
        return a;
    };
    for (const Json& wider :
         {with({{"school_ids", {"s1", "s2"}}}), with({{"school_ids", {"s2"}}}),
          with({{"class_ids", {"c1", "c2"}}}), with({{"class_ids", {"c1", "c9"}}}),
          with({{"class_ids", {"c9"}}}), with({{"child_ids", {"k1", "k9"}}})})
        EXPECT_EQ(register_whole("n1", wider, "MIXED"), 403) << wider.dump();
    EXPECT_TRUE(code_is_unused("MIXED"));
    EXPECT_EQ(register_whole("n1", own, "MIXED"), 200);

    // Without class_ids, class_refs (cut at the bar) and not class_id; without a school list,
    // school_id.
    code("REFS", {{"role", "teacher"},
                  {"school_id", "s1"},
                  {"class_ids", Json::array()},
                  {"class_refs", {"s1|c2"}},
                  {"class_id", "c9"}});
    account("n2", nullptr, nullptr);
    const Json refs = {
        {"class_ids", {"c2"}}, {"child_ids", Json::array()}, {"children", Json::array()}};
    Json with_class_id = refs;
    with_class_id["class_ids"] = {"c2", "c9"};
    EXPECT_EQ(register_whole("n2", with_class_id, "REFS"), 403);
    EXPECT_EQ(register_whole("n2", refs, "REFS"), 200);
}

// A code issued for one person binds only an account registered under that name: first and
// last name, or parent_name in either order, compared without case and without any whitespace
// (a full-width or no-break space as well).
TEST_F(RegistrationRulesTest, TheNameACodeWasIssuedForIsChecked) {
    const Json grant = {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"c1"}}};
    auto named = [&](const QString& id, const Json& names) {
        Json all = grant;
        all.update(names);
        code(id, all);
    };
    const Json pair = {{"parent_first_name", "Mary Ann"}, {"parent_last_name", " Lee "}};
    const Json full = {{"parent_name", "Lee  Mary"}};
    const Json own = {{"child_ids", Json::array()}, {"children", Json::array()}};
    struct Case {
        const Json& names;
        const char* first;
        const char* last;
        int status;
    };
    const Case cases[] = {
        {pair, "Bo", "Lee", 403},
        {pair, "Mary Ann", "Lees", 403},
        {pair, "Lee", "Mary Ann", 403},
        {full, "Mary", "Leo", 403},
        {full, "Ann", "Lee", 403},
        {pair, "MARY\u3000ANN", "lee", 200},  // a full-width space
        {full, "mary", "L\u00a0ee", 200},     // a no-break space
        {full, "Lee", "Mary", 200},           // parent_name in the other order
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("NAMED%1").arg(n);
        const QString uid = QStringLiteral("nm%1").arg(n++);
        named(id, c.names);
        account(uid, nullptr, nullptr);
        EXPECT_EQ(register_whole(uid, own, id, {},
                                 {{"first_name", c.first},
                                  {"last_name", c.last},
                                  {"display_name", std::string(c.first) + " " + c.last}}),
                  c.status)
            << id.toStdString() << " " << c.first << " " << c.last;
    }
}

// The e-mail registration records, in the code, the affiliation and the profile, is the
// signed-in account's own (trimmed, any case).
TEST_F(RegistrationRulesTest, RegistrationRecordsTheAccountsOwnEmail) {
    const Json other = "t1@school.test";
    EXPECT_EQ(register_whole("n1", {}, "T1CODE", {{"bound_email", other}}), 403);
    EXPECT_EQ(register_whole("n1", {{"email", other}}), 403);
    EXPECT_EQ(register_whole("n1", {}, "T1CODE", {}, {{"email", other}}), 403);
    EXPECT_TRUE(code_is_unused("T1CODE"));
    const Json own = " N1@School.test ";
    EXPECT_EQ(
        register_whole("n1", {{"email", own}}, "T1CODE", {{"bound_email", own}}, {{"email", own}}),
        200);
}

// A new account reads an unused code by its id; who used a code is not for it.
TEST_F(RegistrationRulesTest, UsedCodesAreNotReadable) {
    code("USED", {{"role", "teacher"},
                  {"school_ids", {"s1"}},
                  {"status", "used"},
                  {"bound_user_id", "t1"},
                  {"bound_email", "t1@school.test"}});
    code("LEFTOVER",
         {{"role", "teacher"}, {"status", "disabled"}, {"bound_email", "t1@school.test"}});
    code("OFF", {{"role", "teacher"}, {"status", "disabled"}});
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/USED"), 403);
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/LEFTOVER"), 403);
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/OFF"), 200);
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/NOSUCH"), 404);
    // Once registered, the account reads no code at all, not even its own.
    ASSERT_EQ(register_whole("n1"), 200);
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/T1CODE"), 403);
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/OFF"), 403);
}

// Only a new account registers, and a registration lands whole or not at all: an account with
// a profile cannot use up a code, and the affiliation and the code never land without the
// profile.
TEST_F(RegistrationRulesTest, OnlyANewAccountRegistersAndOnlyWhole) {
    account("pp", {{"role", "parent"}}, nullptr);  // a parent without an affiliation
    EXPECT_EQ(as("pp").get("parent_affiliation_codes/T1CODE"), 403);
    EXPECT_EQ(register_as("pp", affiliation("pp"), code_used("pp"), nullptr), 403);
    EXPECT_EQ(register_whole("pp"), 403);
    EXPECT_EQ(register_as("n1", affiliation("n1"), code_used("n1"), nullptr), 403);
    EXPECT_EQ(register_as("n1", nullptr, code_used("n1"), profile("n1")), 403);
    EXPECT_EQ(register_as("n1", affiliation("n1"), nullptr, profile("n1")), 403);
    EXPECT_TRUE(code_is_unused("T1CODE"));
    EXPECT_TRUE(emulators().get_document("user_affiliations/pp").is_null());
    EXPECT_EQ(register_whole("n1"), 200);

    // When the school takes the account's profile and affiliation away, its used code does not
    // bring them back.
    ASSERT_TRUE(emulators().reset());
    account("n1", nullptr, nullptr);
    code("T1CODE", {{"role", "teacher"},
                    {"school_ids", {"s1"}},
                    {"class_refs", {"s1|c1"}},
                    {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}},
                    {"status", "used"},
                    {"bound_user_id", "n1"},
                    {"bound_email", "n1@school.test"},
                    {"bound_role", "teacher"}});
    EXPECT_EQ(register_as("n1", affiliation("n1"), nullptr, profile("n1")), 403);
}

// Codes the size of a class pass the rules' limits: rows without child_ids (1, 10 and 40
// children, the child ids taken from the rows in their order), and a code of single fields.
TEST_F(RegistrationRulesTest, ClassSizedCodesFitTheRulesLimits) {
    auto rows_of = [](int n) {
        Json rows = Json::array();
        Json ids = Json::array();
        for (int i = 0; i < n; ++i) {
            const std::string id = "k" + std::to_string(100 + i);
            rows.push_back({{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", id}});
            ids.push_back(id);
        }
        return std::pair{rows, ids};
    };
    for (const int n : {1, 10, 40}) {
        const auto [rows, ids] = rows_of(n);
        const QString id = QStringLiteral("ROWS%1").arg(n);
        code(id, {{"role", "teacher"},
                  {"school_ids", {"s1"}},
                  {"class_ids", {"c1"}},
                  {"children", rows}});
        const QString uid = QStringLiteral("r%1").arg(n);
        account(uid, nullptr, nullptr);
        Json forged = ids;
        forged[n - 1] = "k2";
        EXPECT_EQ(register_whole(uid, {{"child_ids", forged}, {"children", rows}}, id), 403)
            << n << " rows, a child id that is no row's";
        Json shifted = ids;
        shifted.push_back("k2");
        EXPECT_EQ(register_whole(uid, {{"child_ids", shifted}, {"children", rows}}, id), 403)
            << n << " rows, one child id more";
        EXPECT_EQ(register_whole(uid, {{"child_ids", ids}, {"children", rows}}, id), 200)
            << n << " rows";
        // Its last child is readable (the document does not exist: 404, not 403).
        EXPECT_EQ(as(uid).get(QStringLiteral("schools/s1/classes/c1/children/k%1").arg(99 + n)),
                  404)
            << n << " rows";
    }
    // More than a class: refused whole.
    const auto [too_many, their_ids] = rows_of(41);
    code("ROWS41", {{"role", "teacher"},
                    {"school_ids", {"s1"}},
                    {"class_ids", {"c1"}},
                    {"children", too_many}});
    EXPECT_EQ(register_whole("n1", {{"child_ids", their_ids}, {"children", too_many}}, "ROWS41"),
              403);
    code("SINGLE",
         {{"role", "teacher"}, {"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k2"}});
    const Json row = {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k2"}}};
    EXPECT_EQ(register_whole("n1",
                             {{"school_ids", {"s1"}},
                              {"class_ids", {"c1"}},
                              {"child_ids", {"k2"}},
                              {"children", row}},
                             "SINGLE"),
              200);
    EXPECT_EQ(as("n1").get("schools/s1/classes/c1/children/k2"), 200);
}

// A code's class entries "school|class" are cut at the bar, in class_ids as in class_refs.
TEST_F(RegistrationRulesTest, ACodesBarredClassIdsGrantTheirClass) {
    code("BAR", {{"role", "teacher"}, {"school_ids", {"s1"}}, {"class_ids", {"s1|c2"}}});
    EXPECT_EQ(
        register_whole(
            "n1",
            {{"class_ids", {"c2"}}, {"child_ids", Json::array()}, {"children", Json::array()}},
            "BAR"),
        200);
    EXPECT_EQ(as("n1").get("schools/s1/classes/c2"), 200);
}

// The README's table of what the rules guarantee names, for each row, the tests here that check
// it: every one of them exists, so the table cannot point at a check that is gone.
TEST(FirestoreRulesReadme, TheGuaranteesTableNamesTestsOfThisSuite) {
    QFile readme(QStringLiteral(WRENHOLLOW_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf("| Account | Reads | Writes | Tests |");
    ASSERT_GE(start, 0) << "the README has no table of what the rules guarantee";
    std::set<std::string> ours;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j)
            ours.insert(suite->GetTestInfo(j)->name());
    }
    int rows = 0;
    static const QRegularExpression name(QStringLiteral("`([A-Za-z]+)`"));
    for (const QString& line : text.mid(start).split('\n').mid(2)) {
        if (!line.startsWith('|')) break;
        ++rows;
        const QString tests = line.section('|', -2, -2);
        int named = 0;
        for (auto m = name.globalMatch(tests); m.hasNext(); ++named) {
            const std::string test = m.next().captured(1).toStdString();
            EXPECT_TRUE(ours.count(test)) << "the README names " << test << ", no test here";
        }
        EXPECT_GT(named, 0) << "a row without its tests: " << line.toStdString();
    }
    EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace wh
