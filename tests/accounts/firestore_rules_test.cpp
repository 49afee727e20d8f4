// The school database's security rules (firebase/firestore.rules), as the real Firestore
// emulator enforces them for real ID tokens of the Authentication emulator: a table of every
// read and write the accounts make, allowed or refused, for a teacher, an admin, a parent, a
// paused teacher, a teacher of another school and no token; then registration's writes, which
// must bind exactly what the invitation code grants.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QUrl>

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
    // The resource name used inside request bodies; documents() puts the API version in front of
    // it for URLs.
    std::string root() const {
        return "projects/" + e_.project_id().toStdString() + "/databases/(default)/documents";
    }
    std::string documents() const { return "/v1/" + root(); }
    // Encodes each segment by itself, so the slashes between segments stay separators:
    // "schools/s1" becomes "/schools/s1".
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
        // An empty token sends no header at all, which is how a caller who is not signed in
        // appears to the rules.
        if (!token_.isEmpty()) headers.emplace("Authorization", "Bearer " + token_.toStdString());
        const auto answer = method == "GET"
                                ? client.Get(target, headers)
                                : client.Post(target, headers, body, "application/json");
        // -1 stands for no HTTP answer. It is neither an allowed status nor 403, so a lost
        // connection cannot pass for a refusal.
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
    // Each row relies on the accounts and documents from SetUp. t1 may get k1 but not list the
    // children of c1: Firestore does not filter a list down to the readable documents, it refuses
    // the query. The wildcard accounts a1 and o1 may list.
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
        {"a1", "get", "user_profiles/nobody", true},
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
        // An empty name stands for a caller without a token.
        const AsAccount who = *c.who ? as(c.who) : anonymous();
        const int status = QString(c.op) == "get" ? who.get(c.path) : who.list(c.path);
        EXPECT_EQ(allowed(status), c.allowed)
            << (*c.who ? c.who : "no token") << " " << c.op << " " << c.path << " -> " << status;
        // "Not allowed" would also cover a server error or a missing answer, so an expected
        // refusal is pinned to 403.
        if (!c.allowed) {
            EXPECT_EQ(status, 403) << c.who << " " << c.op << " " << c.path;
        }
    }
    // A batched read is refused whole when one document is out of scope.
    EXPECT_EQ(as("t1").batch_get({"schools/s1/classes/c1/children/k1"}), 200);
    // k1 alone was accepted just above, so the added k2 is what refuses the batch.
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

// ---- registration ---------------------------------------------------------------------------

class RegistrationRulesTest : public FirestoreRulesTest {
  protected:
    void SetUp() override {
        // Creates the schools and the six accounts first; t1 is needed below as the account that
        // n1 tries to act for.
        FirestoreRulesTest::SetUp();
        if (HasFatalFailure()) return;
        // The role is padded and capitalised while the helpers below write "teacher", so the rules
        // have to compare the two in normalised form.
        ASSERT_TRUE(emulators().put_document(
            "parent_affiliation_codes/T1CODE",
            {{"role", " Teacher "},
             {"school_ids", {"s1"}},
             {"class_refs", {"s1|c1"}},
             {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}}}));
        account("n1", nullptr, nullptr);  // signed up a moment ago: no profile, no affiliation
    }
    // What registration writes for `uid` from T1CODE, with `change` applied.
    static Json affiliation(const QString& uid, const Json& change = Json::object()) {
        Json a = {{"uid", uid.toStdString()},
                  {"email", "n1@school.test"},
                  {"school_ids", {"s1"}},
                  {"class_ids", {"c1"}},
                  {"child_ids", {"k1"}},
                  {"children", {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}}}},
                  {"bound_from_affiliation_code", "T1CODE"},
                  {"updated_at", "$now"}};
        // Replaces whole top-level fields: a change of {"school_ids": ["*"]} drops "s1" and does
        // not add to it. A key that is not there yet is added, which is how the cases with an
        // extra field are made.
        a.update(change);
        return a;
    }
    // The email is fixed to n1's address, even when another uid is passed.
    static Json code_used(const QString& uid, const Json& change = Json::object()) {
        Json c = {{"status", "used"},
                  {"bound_user_id", uid.toStdString()},
                  {"bound_email", "n1@school.test"},
                  {"bound_role", "teacher"},
                  {"bound_at", "$now"}};
        c.update(change);
        return c;
    }
    // This goes in a separate write after the binding, because the rules take the allowed role
    // from the code the account has bound.
    static Json profile(const QString& uid, const Json& change = Json::object()) {
        Json p = {{"uid", uid.toStdString()},  {"role", "teacher"},  {"status", "active"},
                  {"first_name", "N"},         {"last_name", "One"}, {"display_name", "N One"},
                  {"email", "n1@school.test"}, {"phone", "1"},       {"address", ""},
                  {"updated_at", "$now"}};
        p.update(change);
        return p;
    }
    // Signs in as n1 whatever the fields say and sends both documents in one commit, since either
    // half alone is refused.
    int bind(const Json& affiliation_fields, const Json& code_fields,
             const QString& code = "T1CODE") {
        return as("n1").commit({{"user_affiliations/n1", affiliation_fields},
                                {"parent_affiliation_codes/" + code, code_fields}});
    }
};

TEST_F(RegistrationRulesTest, ANewAccountBindsExactlyWhatItsCodeGrants) {
    // Compared with 200 directly, not through allowed(), because the code exists and must really
    // be returned.
    EXPECT_EQ(as("n1").get("parent_affiliation_codes/T1CODE"), 200) << "the code is read by id";
    EXPECT_EQ(as("n1").list("parent_affiliation_codes"), 403) << "but never listed";
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1")), 403) << "no profile before";

    // More than the code grants, or half of the write, is refused.
    struct Case {
        // Says what the case changes, and is printed when the check fails.
        const char* name;
        Json affiliation;
        Json code;
    };
    // Each case departs from the accepted pair in one respect, so the refusal can be traced to it.
    // The unchanged pair is accepted further down, which shows that the base values themselves are
    // valid.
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
    // These must run before the successful binding. Afterwards the code is used, and each case
    // would be refused for that reason alone.
    for (const Case& c : refused) EXPECT_EQ(bind(c.affiliation, c.code), 403) << c.name;
    // The same fields that are accepted below as a pair, so what is missing here is only the other
    // half.
    EXPECT_EQ(as("n1").write("user_affiliations/n1", affiliation("n1")), 403)
        << "an affiliation without its code";
    EXPECT_EQ(as("n1").write("parent_affiliation_codes/T1CODE", code_used("n1")), 403)
        << "a code without its affiliation";
    // Both halves agree with each other and name t1, but the token belongs to n1.
    EXPECT_EQ(as("n1").commit({{"user_affiliations/t1", affiliation("t1")},
                               {"parent_affiliation_codes/T1CODE", code_used("t1")}}),
              403)
        << "for another account";

    // The code's own grant, in one write with the code marked used: accepted.
    ASSERT_EQ(bind(affiliation("n1"), code_used("n1")), 200);
    EXPECT_EQ(emulators().get_document("parent_affiliation_codes/T1CODE")["bound_user_id"], "n1");
    // Then the profile, with the code's role only.
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1", {{"role", "admin"}})), 403);
    // These attempts come before the valid profile, while n1 has none. Once it exists, each write
    // would be refused as a change and would no longer test the status or the extra field.
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1", {{"status", "paused"}})), 403);
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1", {{"extra", 1}})), 403);
    EXPECT_EQ(as("n1").write("user_profiles/n1", profile("n1")), 200);
    // Written once: no second binding, no change of the new profile.
    EXPECT_EQ(bind(affiliation("n1"), code_used("n1")), 403);
    // Even an update of a single field is refused after the profile has been created.
    EXPECT_EQ(as("n1").write("user_profiles/n1", {{"role", "owner"}}), 403);
    // And now it reads its class and child like any teacher.
    EXPECT_EQ(as("n1").get("schools/s1/classes/c1/children/k1"), 200);
    // k2 is in the same class but not in the code's children. n1 still uses the token issued
    // before the binding, so its new access comes from the stored documents and not from claims.
    EXPECT_EQ(as("n1").get("schools/s1/classes/c1/children/k2"), 403);
}

TEST_F(RegistrationRulesTest, UsedDisabledAndParentCodesBindNothing) {
    auto& e = emulators();
    const Json grant = {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}};
    auto code = [&](const char* id, const Json& fields) {
        // The given fields win over the shared grant, so a code can replace its schools while
        // keeping class c1.
        Json all = grant;
        all.update(fields);
        ASSERT_TRUE(e.put_document(QStringLiteral("parent_affiliation_codes/") + id, all));
    };
    code("USED", {{"role", "teacher"}, {"status", "used"}});
    // Padded and capitalised, like the paused account's status, and it must still block the
    // binding.
    code("OFF", {{"role", "teacher"}, {"status", " Disabled"}});
    code("PARENT", {{"role", "parent"}});
    code("ODD", {{"role", "janitor"}});
    // Matches the shared grant exactly: school s1, class c1 and no children. A wrong scope
    // therefore cannot be the reason for the refusals below; status or role must be.
    const Json affiliation_of_grant = {
        {"uid", "n1"},         {"email", "n1@school.test"},  {"school_ids", {"s1"}},
        {"class_ids", {"c1"}}, {"child_ids", Json::array()}, {"children", Json::array()},
        {"updated_at", "$now"}};
    for (const char* id : {"USED", "OFF", "PARENT", "ODD"}) {
        Json affiliation = affiliation_of_grant;
        affiliation["bound_from_affiliation_code"] = id;
        // For PARENT the written role agrees with the code's own, so the refusal shows that a
        // parent code cannot be bound here at all, not merely that the roles differ. For ODD,
        // "teacher" is claimed although the code says "janitor".
        Json used =
            code_used("n1", {{"bound_role", id == std::string("PARENT") ? "parent" : "teacher"}});
        EXPECT_EQ(bind(affiliation, used, id), 403) << id;
    }
    // A code of all schools writes the wildcard.
    code("ALL", {{"role", "admin"}, {"school_ids", {"*"}}, {"class_scope", "ALL"}});
    // The code still holds class c1 from the shared grant, but its class_scope of "ALL" is what
    // entitles the account to "*" in class_ids. This accepted write also shows that the
    // affiliation used for the refusals has a valid form.
    Json affiliation = affiliation_of_grant;
    affiliation["bound_from_affiliation_code"] = "ALL";
    affiliation["school_ids"] = {"*"};
    affiliation["class_ids"] = {"*"};
    EXPECT_EQ(bind(affiliation, code_used("n1", {{"bound_role", "admin"}}), "ALL"), 200);
}

}  // namespace
}  // namespace wh
