// The access-scoped class, child and teacher lists against a school seeded in the Firestore
// emulator.
#include <gtest/gtest.h>

#include "accounts/firebase_access.h"
#include "accounts/scoped_lists.h"
#include "accounts/teacher_auth.h"
#include "support/account_test_support.h"
#include "support/fake_transport.h"
#include "support/firebase_emulators.h"
#include "support/firestore_failure_stub.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace wh {
namespace {

// The fixture seeds three schools whose classes and children cover the odd cases: missing names,
// names that tie when case is ignored, disabled entries and the same ids in two schools. A test
// then takes a session, either signed in for real or made by hand, calls the lists with it and
// compares the result flattened to strings.
class ScopedListsTest : public test::AccountEmulatorTest {
  protected:
    void SetUp() override {
        test::AccountEmulatorTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the seeding would run on emulators that may not be ready.
        if (HasFatalFailure()) return;
        auto& e = emulators();
        // A school without a status counts as active, just like s2. The capitalised "Paused" of s3
        // is normalised to disabled, so its class c9 must stay out of the lists.
        ASSERT_TRUE(e.put_document("schools/s1", {{"name", "One"}}));
        ASSERT_TRUE(e.put_document("schools/s2", {{"status", "active"}}));
        ASSERT_TRUE(e.put_document("schools/s3", {{"status", "Paused"}}));
        // c1 and c4 differ in case alone and tie when sorted, while c2 has its name under
        // class_name. c3 shares the name of c1 but is disabled, so it would show up as a second
        // b-room if the status were ignored.
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1", {{"name", "b-room"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c2", {{"class_name", "A-Room"}}));
        ASSERT_TRUE(
            e.put_document("schools/s1/classes/c3", {{"name", "b-room"}, {"status", "disabled"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c4", {{"name", "B-ROOM"}}));
        // With no name field to use, the list falls back to the document id and shows this class
        // as "c1". The id also exists in s1, which lets the tests see how class ids apply across
        // schools.
        ASSERT_TRUE(e.put_document("schools/s2/classes/c1", {{"other", 1}}));
        ASSERT_TRUE(e.put_document("schools/s3/classes/c9", {{"name", "hidden"}}));
        // The gender "Male" is listed as "male", while the unknown "girl?" and a missing gender
        // both become "auto". k3 is disabled and drops out; k4 is on leave, which still counts as
        // active, and is shown by its id.
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k1",
                                   {{"name", "zed"}, {"gender", "Male"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k2",
                                   {{"name", "Amy"}, {"status", "active"}, {"gender", "girl?"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k3",
                                   {{"name", "Off"}, {"status", "disabled"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k4", {{"status", "on-leave"}}));
        // The id k2 exists in two schools under different names, so the name in a result tells
        // which document was read.
        ASSERT_TRUE(e.put_document("schools/s2/classes/c1/children/k2", {{"name", "Other"}}));
    }

    // A session made by hand, for lists that read nothing.
    static TeacherSession session(const QString& role = "teacher") {
        // Tokens and scope fields keep their defaults here; a test that needs a scope sets it on
        // the returned copy.
        TeacherSession s;
        s.uid = "u-me";
        s.email = "me@school.test";
        s.display_name = "Me Myself";
        s.role = role;
        return s;
    }

    // The account u-me signed in for real with this role and affiliation: its session holds the
    // ID token the lists read with, and the database's rules read the same affiliation.
    TeacherSession signed_in(const QString& role, const Json& affiliation,
                             const QString& nick_name = "Me Myself") {
        auto& e = emulators();
        // Several tests call this more than once with different scopes. The user is created the
        // first time, and later calls just write the profile and affiliation again.
        if (e.lookup_user("u-me").is_null()) {
            // An ASSERT cannot be used in a function that returns a value, so failures are
            // recorded with EXPECT and the code carries on.
            EXPECT_TRUE(e.create_user("me@school.test", "secret-me", {}, "u-me"));
        }
        // Profile and affiliation have to be in place before the sign-in, which takes the role,
        // the name and the scope from them.
        EXPECT_TRUE(e.put_document("user_profiles/u-me", {{"role", role.toStdString()},
                                                          {"nick_name", nick_name.toStdString()}}));
        EXPECT_TRUE(e.put_document("user_affiliations/u-me", affiliation));
        try {
            return sign_in_teacher("me@school.test", "secret-me");
        } catch (const AccountError& error) {
            // This records the failure but does not leave the function, so a session still has to
            // be returned below.
            ADD_FAILURE() << "sign-in failed: " << error.message().toStdString();
        }
        // Reached just after a refused sign-in: the test has already failed, and this session
        // without token or scope lets it run to its end.
        return session(role);
    }

    // Flattens options to text such as "s1/c2=A-Room", so one comparison checks ids, names and
    // order together.
    static QStringList names(const std::vector<ClassOption>& options) {
        QStringList out;
        for (const auto& o : options) out << o.school_id + '/' + o.class_id + '=' + o.name;
        return out;
    }
    // The same for children, with the gender at the end, as in "k2=Amy/auto".
    static QStringList names(const std::vector<ChildOption>& options) {
        QStringList out;
        for (const auto& o : options) out << o.child_id + '=' + o.name + '/' + o.gender;
        return out;
    }
};

TEST_F(ScopedListsTest, ClassesFollowTheScopeAndSortCaseInsensitivelyKeepingTies) {
    // A null session is a permitted argument and yields an empty list.
    EXPECT_TRUE(list_allowed_classes(nullptr).empty());

    // The folded names are "a-room", "b-room", "b-room" and "c1", so the unnamed class of s2 comes
    // last by its id, and c1 stays ahead of c4 in the tie.
    const TeacherSession all = signed_in("admin", {{"school_ids", {"*"}}});
    // Active schools only (s3 is paused); names case-insensitively, ties in service order.
    EXPECT_EQ(names(list_allowed_classes(&all)),
              QStringList({"s1/c2=A-Room", "s1/c1=b-room", "s1/c4=B-ROOM", "s2/c1=c1"}));

    // s9 has no documents and adds nothing. The class ids apply to each school in the scope, so c1
    // matches in both s1 and s2, while c3 is granted but disabled.
    const TeacherSession some =
        signed_in("teacher", {{"school_ids", {"s2", "s1", "s9"}}, {"class_ids", {"c1", "c3"}}});
    // The session keeps the school order of the affiliation, s2 first. The list below is still
    // ordered by name, so "b-room" of s1 precedes "c1" of s2.
    EXPECT_EQ(some.school_ids, QStringList({"s2", "s1", "s9"}));
    EXPECT_EQ(names(list_allowed_classes(&some)), QStringList({"s1/c1=b-room", "s2/c1=c1"}));

    // class_scope "all" opens the classes of the listed school and no others: s2/c1 is gone, and
    // c3 stays hidden because the scope does not override its status.
    const TeacherSession all_classes =
        signed_in("teacher", {{"school_ids", {"s1"}}, {"class_scope", "all"}});
    EXPECT_EQ(names(list_allowed_classes(&all_classes)),
              QStringList({"s1/c2=A-Room", "s1/c1=b-room", "s1/c4=B-ROOM"}));
}

TEST_F(ScopedListsTest, ChildrenFollowTheClassScope) {
    const Json classes = {{"school_ids", {"s1", "s2"}}, {"class_ids", {"c1"}}};
    // The child fields are merged into a copy, so each step starts again from the class grant and
    // does not inherit the children of the step before.
    auto with = [&](const Json& children) {
        Json affiliation = classes;
        affiliation.update(children);
        return signed_in("teacher", affiliation);
    };
    // Classes granted but no children: nothing.
    TeacherSession teacher = with(Json::object());
    EXPECT_TRUE(list_allowed_children(&teacher, "s1", "c1").empty());

    teacher = with({{"child_ids", {"k2"}}});  // allowed in every class of the scope
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")), QStringList({"k2=Amy/auto"}));
    // The same child id reaches a different document here, the one named "Other" under s2.
    EXPECT_EQ(names(list_allowed_children(&teacher, "s2", "c1")), QStringList({"k2=Other/auto"}));

    // The key joins school and class with a bar. k3 is granted but disabled, which leaves k1
    // alone.
    teacher = with({{"child_scope_by_class", {{"s1|c1", {"k1", "k3"}}}}});
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")), QStringList({"k1=zed/male"}));

    // A star under one class opens that class whole, giving Amy, k4 and zed in name order. It does
    // not spread: s2|c1 has no entry and stays empty although the teacher may see the class.
    teacher = with({{"child_scope_by_class", {{"s1|c1", {"*"}}}}});
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")),
              QStringList({"k2=Amy/auto", "k4=k4/auto", "k1=zed/male"}));
    EXPECT_TRUE(list_allowed_children(&teacher, "s2", "c1").empty());

    const TeacherSession all = signed_in("admin", {{"school_ids", {"*"}}});
    // Four children are seeded in this class and the disabled k3 is dropped, hence three.
    EXPECT_EQ(list_allowed_children(&all, "s1", "c1").size(), 3u);
    // A blank school id gives an empty list even for a session that covers every school.
    EXPECT_TRUE(list_allowed_children(&all, "", "c1").empty());
}

// The scope is the database's, not the program's: a session whose scope was widened in memory
// still reads only what the account's affiliation grants.
TEST_F(ScopedListsTest, TheTokenNotTheSessionDecidesWhatIsRead) {
    // The affiliation in the database grants one child in one class. The changes below touch the
    // session object alone and leave its ID token as it was.
    TeacherSession teacher = signed_in(
        "teacher", {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_ids", {"k2"}}});
    teacher.all_children = true;
    teacher.class_ids = {"c1", "c2", "c4"};
    teacher.school_ids = {"s1", "s2"};
    test::LogCapture log;
    // With all_children set, the list asks for the whole collection. The rules refuse that request
    // as one, so even the granted k2 is missing and the result is empty.
    EXPECT_TRUE(list_allowed_children(&teacher, "s1", "c1").empty());
    EXPECT_TRUE(log.has("WARNING",
                        "Failed to list children for s1|c1: Listing a collection "
                        "failed: HTTP 403"))
        << log.dump();
    // The added classes c2 and c4 and the added school s2 bring nothing; the one granted class
    // still comes back.
    EXPECT_EQ(names(list_allowed_classes(&teacher)), QStringList({"s1/c1=b-room"}));
    // Without all_children the children are looked up by id again. The ungranted k1 is left out
    // and does not cost the teacher k2.
    teacher.all_children = false;
    teacher.child_ids = {"k1", "k2"};
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")), QStringList({"k2=Amy/auto"}));
}

// What the sign-in and the first lists read does not grow with the children listed by id, and
// a listed child is looked up only in the class the affiliation places it in.
TEST_F(ScopedListsTest, ReadsDoNotGrowWithTheListedChildren) {
    auto& e = emulators();
    // With no rules of its own, the fake transport hands the requests on to the real one and keeps
    // a record of them, so the test can count real traffic.
    auto transport = std::make_shared<test::FakeTransport>(std::vector<test::FakeTransport::Rule>{},
                                                           http::default_transport_shared());
    set_account_transport(transport);
    // The destructor puts the transport back even when an ASSERT returns early; otherwise later
    // tests would still run through this recorder.
    struct Reset {
        ~Reset() { set_account_transport(nullptr); }
    } reset;
    std::map<int, std::size_t> requests;
    // The two rounds take the same steps and differ in the number of children. Documents carry the
    // size in their ids, such as big30 and big100, which keeps the rounds apart.
    for (const int n : {30, 100}) {
        SCOPED_TRACE(n);
        const QString big = QStringLiteral("big%1").arg(n);
        const QString other = QStringLiteral("other%1").arg(n);
        ASSERT_TRUE(e.put_document("schools/s1/classes/" + big, {{"name", "Big"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/" + other, {{"name", "Other"}}));
        Json rows = Json::array();
        for (int i = 0; i < n; ++i) {
            // The index is padded to three digits, so child 7 of the first round is "big30-k007".
            const QString id = QStringLiteral("%1-k%2").arg(big).arg(i, 3, 10, QChar('0'));
            ASSERT_TRUE(
                e.put_document("schools/s1/classes/" + big + "/children/" + id,
                               {{"name", QStringLiteral("Child %1").arg(i).toStdString()}}));
            rows.push_back({{"school_id", "s1"},
                            {"class_id", big.toStdString()},
                            {"child_id", id.toStdString()}});
        }
        // These children are granted too, but in the other class. Their ids start with a prefix of
        // their own, which makes a stray lookup easy to find in the recorded requests.
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("%1-k%2").arg(other).arg(i);
            ASSERT_TRUE(e.put_document("schools/s1/classes/" + other + "/children/" + id,
                                       {{"name", "Elsewhere"}}));
            rows.push_back({{"school_id", "s1"},
                            {"class_id", other.toStdString()},
                            {"child_id", id.toStdString()}});
        }
        // Counting starts at the sign-in, without the requests of the round before.
        transport->clear_requests();
        const TeacherSession teacher =
            signed_in("teacher", {{"school_ids", {"s1"}},
                                  {"class_ids", {big.toStdString(), other.toStdString()}},
                                  {"children", rows}});
        EXPECT_EQ(list_allowed_classes(&teacher).size(), 2u);
        EXPECT_EQ(list_selectable_teacher_nicknames(&teacher, "s1", big), QStringList{"Me Myself"});
        // The full number of children must come back, or a low request count could simply mean a
        // shortened list.
        EXPECT_EQ(list_allowed_children(&teacher, "s1", big).size(), static_cast<size_t>(n));
        // Taken before the combined call further down, so the number covers the sign-in and the
        // three lists above.
        requests[n] = transport->count();
        // The search text ends in "-k" because the id of the other class itself may rightly appear
        // in a request. Url and body are both searched, since ids can travel in either.
        const std::string placed_elsewhere = (other + "-k").toStdString();
        for (const auto& request : transport->requests())
            EXPECT_EQ((request.url + request.body).find(placed_elsewhere), std::string::npos)
                << "a child of another class was looked up in " << big.toStdString();
        // With two classes the classes come alone, in one request.
        transport->clear_requests();
        const ClassesWithChildren together = list_allowed_classes_with_children(&teacher);
        EXPECT_EQ(together.classes.size(), 2u);
        EXPECT_TRUE(together.children.empty());
        EXPECT_EQ(transport->count(), 1u);
    }
    // Equal counts show that the cost does not follow the number of children; the bound below also
    // keeps the fixed cost low.
    EXPECT_EQ(requests[30], requests[100]);
    // Password, user record beside profile and affiliation, the classes, the children.
    EXPECT_LE(requests[30], 5u);
}

// Read together, the classes and the one class's children are the lists read one by one.
TEST_F(ScopedListsTest, ClassesWithChildrenAreTheListsReadApart) {
    struct Case {
        Json affiliation;
        // Whether the combined call is expected to bring an entry for s1|c1, which may be an empty
        // one.
        bool children_with_classes;
    };
    const Json one = {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}};
    // The affiliation is taken by value, so the shared base stays unchanged from case to case.
    const auto with = [](Json affiliation, const Json& children) {
        affiliation.update(children);
        return affiliation;
    };
    // The first case grants no children and still expects an entry, which is then empty. A star
    // for the class or a scope with two classes leaves the map without entries, so the children
    // have to be listed separately.
    const std::vector<Case> cases{
        {one, true},
        {with(one, {{"child_ids", {"k2", "k3"}}}), true},
        {with(one, {{"child_scope_by_class", {{"s1|c1", {"k1", "k3", "k4"}}}}}), true},
        {with(one, {{"children",
                     {{{"child_id", "k1"}},
                      {{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k2"}}}}}),
         true},
        {with(one, {{"child_scope_by_class", {{"s1|c1", {"*"}}}}}), false},  // listed whole
        {{{"school_ids", {"s1", "s2"}}, {"class_ids", {"c1", "c2"}}, {"child_ids", {"k2"}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.affiliation.dump());
        const TeacherSession teacher = signed_in("teacher", c.affiliation);
        const ClassesWithChildren together = list_allowed_classes_with_children(&teacher);
        // The separate lists serve as the expected value, so the two ways of reading are held to
        // the same order and names.
        EXPECT_EQ(names(together.classes), names(list_allowed_classes(&teacher)));
        // This has to be an ASSERT because at() below throws when the key is missing.
        ASSERT_EQ(together.children.contains("s1|c1"), c.children_with_classes);
        if (c.children_with_classes) {
            EXPECT_EQ(names(together.children.at("s1|c1")),
                      names(list_allowed_children(&teacher, "s1", "c1")));
        }
        EXPECT_EQ(together.children.size(), c.children_with_classes ? 1u : 0u);
    }
}

TEST_F(ScopedListsTest, ClassOutsideTheScopeIsEmptyWithoutAnyRead) {
    // The sign-in has to come first, while Firestore can still be reached, as it reads the scope.
    const TeacherSession teacher = signed_in(
        "teacher", {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}, {"child_scope", "all"}});
    // The in-scope check below depends on this flag: without any child granted, a list could be
    // empty with no read at all.
    ASSERT_TRUE(teacher.all_children);
    // With Firestore unreachable, an in-scope class logs a failed read; out-of-scope ones do not
    // even try.
    qputenv("FIRESTORE_EMULATOR_HOST",
            QByteArray("127.0.0.1:") + QByteArray::number(test::unused_loopback_port()));
    test::LogCapture log;
    // c2 exists but is not granted, and c1 is granted but not in s2. Either half of the pair being
    // outside the scope is enough.
    EXPECT_TRUE(list_allowed_children(&teacher, "s1", "c2").empty());
    EXPECT_TRUE(list_allowed_children(&teacher, "s2", "c1").empty());
    // This check must stand before the next call, which logs the very warning that is ruled out
    // here.
    EXPECT_FALSE(log.has("WARNING", "Failed to list children")) << log.dump();
    // The counterpart: a class inside the scope does attempt the read and logs its failure, so the
    // silence above means that no read was tried.
    EXPECT_TRUE(list_allowed_children(&teacher, "s1", "c1").empty());
    EXPECT_TRUE(log.has("WARNING", "Failed to list children for s1|c1:")) << log.dump();
    EXPECT_TRUE(list_allowed_classes(&teacher).empty());
    EXPECT_TRUE(log.has("WARNING", "Failed to list classes for school s1:")) << log.dump();
}

// Names compare under full case folding: "Straße" folds to "strasse", so it sorts before
// "Strasse B" (simple folding keeps the ß and puts it after); equal keys keep their order.
TEST_F(ScopedListsTest, NamesSortByFullCaseFolding) {
    // s4 gets no document of its own, and its classes are still listed for a teacher whose scope
    // names the school.
    auto& e = emulators();
    ASSERT_TRUE(e.put_document("schools/s4/classes/cb", {{"name", "Strasse B"}}));
    ASSERT_TRUE(e.put_document("schools/s4/classes/cc", {{"name", "STRASSE"}}));
    ASSERT_TRUE(e.put_document("schools/s4/classes/cd", {{"name", "Straße"}}));
    ASSERT_TRUE(e.put_document("schools/s4/classes/cb/children/k1", {{"name", "Strasse B"}}));
    ASSERT_TRUE(e.put_document("schools/s4/classes/cb/children/k2", {{"name", "straße a"}}));
    const TeacherSession teacher =
        signed_in("teacher", {{"school_ids", {"s4"}}, {"class_scope", "all"}});
    // "STRASSE" and "Straße" share the key "strasse" and keep the order cc, cd. "strasse b" is
    // longer and goes last, although its id comes first.
    EXPECT_EQ(names(list_allowed_classes(&teacher)),
              QStringList({"s4/cc=STRASSE", "s4/cd=Straße", "s4/cb=Strasse B"}));
    // The keys are "strasse a" and "strasse b", so k2 precedes k1, against the order of the ids.
    EXPECT_EQ(names(list_allowed_children(&teacher, "s4", "cb")),
              QStringList({"k2=straße a/auto", "k1=Strasse B/auto"}));
}

// A school database that does not exist answers 404 to every read: each list logs the failure
// its rules name, instead of quietly showing nothing.
TEST_F(ScopedListsTest, AMissingDatabaseIsLoggedAsAFailure) {
    test::FirestoreFailureStub stub;
    ASSERT_TRUE(stub.start());
    test::ScopedEnv firestore("FIRESTORE_EMULATOR_HOST", stub.host());
    // Two sessions are needed to reach both failures of the class list. With all_schools it has to
    // list the schools first and fails there; with s1 named it goes straight to the classes.
    TeacherSession all = session("admin");
    all.all_schools = all.all_classes = all.all_children = true;
    TeacherSession admin = session("admin");
    admin.school_ids = {"s1"};
    admin.class_ids = {"c1"};
    admin.all_children = true;
    test::LogCapture log;
    EXPECT_TRUE(list_allowed_classes(&all).empty());
    EXPECT_TRUE(list_allowed_classes(&admin).empty());
    EXPECT_TRUE(list_allowed_children(&admin, "s1", "c1").empty());
    EXPECT_TRUE(list_selectable_teacher_nicknames(&admin, "s1", "c1").isEmpty());
    for (const char* line :
         {"Failed to list schools for class dropdown:", "Failed to list classes for school s1:",
          "Failed to list children for s1|c1:",
          "Failed to list class teacher nicknames for s1|c1:"})
        EXPECT_TRUE(log.has("WARNING", line)) << line << "\n" << log.dump();
    EXPECT_TRUE(log.has("WARNING", "the school database was not found")) << log.dump();
}

TEST_F(ScopedListsTest, TeacherNamesForTeachersAndAdmins) {
    auto& e = emulators();
    // The three profiles cover a name built from two parts, a disabled teacher who is left out,
    // and one without a name who is shown by e-mail.
    ASSERT_TRUE(e.put_document("user_profiles/t-b",
                               {{"role", "teacher"}, {"first_name", "bea"}, {"last_name", "Ng"}}));
    ASSERT_TRUE(e.put_document("user_profiles/t-off",
                               {{"role", "teacher"}, {"name", "Gone"}, {"status", "disabled"}}));
    ASSERT_TRUE(
        e.put_document("user_profiles/t-mail", {{"role", "teacher"}, {"email", "al@school.test"}}));
    // Teachers are gathered from three fields. t-b is named twice and listed once, the blank id is
    // dropped, and T-noprofile is shown by its id.
    ASSERT_TRUE(e.put_document("schools/s1/classes/c1",
                               {{"name", "b-room"},
                                {"class_teacher_ids", {"t-b", "u-me", " ", "t-off"}},
                                {"class_teacher_id", "T-noprofile"},
                                {"teacher_user_ids", {"t-mail", "t-b"}}}));
    // The class's teachers belong to the school (an admin reads the profiles of its school).
    for (const char* uid : {"t-b", "t-off", "t-mail"})
        ASSERT_TRUE(e.put_document(QStringLiteral("user_affiliations/") + uid,
                                   {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}}));
    const Json scope = {{"school_ids", {"s1"}}, {"class_ids", {"c1"}}};

    const TeacherSession teacher = signed_in("teacher", scope, "Miss Me");
    // A teacher: one name, the own one, whatever class.
    EXPECT_EQ(list_selectable_teacher_nicknames(&teacher), QStringList({"Miss Me"}));
    // The class is not checked for a teacher, so even one outside the scope gives the own name.
    EXPECT_EQ(list_selectable_teacher_nicknames(&teacher, "s9", "c9"), QStringList({"Miss Me"}));

    TeacherSession admin = signed_in("admin", scope, "Miss Me");
    admin.display_name = "Me Myself";  // the session's name, not the profile's, for the own id
    // An admin gets names for a given class inside the scope; no class, or c2 outside it, gives
    // none.
    EXPECT_TRUE(list_selectable_teacher_nicknames(&admin).isEmpty());
    EXPECT_TRUE(list_selectable_teacher_nicknames(&admin, "s1", "c2").isEmpty());
    // The blanks around the school id are trimmed before the scope check. The names sort without
    // regard to case, so "bea Ng" stands before "Me Myself".
    EXPECT_EQ(list_selectable_teacher_nicknames(&admin, " s1 ", "c1"),
              QStringList({"al@school.test", "bea Ng", "Me Myself", "T-noprofile"}));

    // The class still names t-b, but its blocked status is enough to empty the list.
    ASSERT_TRUE(e.put_document("schools/s1/classes/c1",
                               {{"status", "blocked"}, {"class_teacher_id", "t-b"}}));
    EXPECT_TRUE(list_selectable_teacher_nicknames(&admin, "s1", "c1").isEmpty());
    EXPECT_TRUE(list_selectable_teacher_nicknames(nullptr).isEmpty());
}

TEST_F(ScopedListsTest, WithoutAnAdminClientTheListsAreEmptyAndTeacherNamesFallBack) {
    // The existing client is dropped and the key path points to no file, so a new client cannot be
    // created.
    firebase::FirebaseAdmin::set_default_client(nullptr);
    qputenv("WRENHOLLOW_FIREBASE_KEY_PATH", "/nonexistent/serviceAccountKey.json");
    TeacherSession teacher = session();
    // The scope is wide open, so the empty lists below come from the missing client and not from
    // missing rights.
    teacher.all_schools = teacher.all_classes = teacher.all_children = true;
    test::LogCapture log;
    EXPECT_TRUE(list_allowed_classes(&teacher).empty());
    EXPECT_TRUE(list_allowed_children(&teacher, "s1", "c1").empty());
    // A teacher's own name is in the session, so it is still offered although the failure is
    // logged as well.
    EXPECT_EQ(list_selectable_teacher_nicknames(&teacher), QStringList({"Me Myself"}));
    EXPECT_TRUE(log.has("WARNING", "Cannot list class options:")) << log.dump();
    EXPECT_TRUE(log.has("WARNING", "Cannot list child options:")) << log.dump();
    EXPECT_TRUE(log.has("WARNING", "Cannot list teacher options:")) << log.dump();
}

// The service-account mode: the admin client reads everything, and the lists cut it to the
// session's scope themselves.
class ScopedListsAdminTest : public ScopedListsTest {
  protected:
    void SetUp() override {
        ScopedListsTest::SetUp();
        if (HasFatalFailure()) return;
        // The key is checked before it is installed, so a broken test account fails here and not
        // inside a list.
        ASSERT_TRUE(test::account_test_service_account().ok());
        test::account_test_service_account().install();
        // The tests below use sessions without a token, so they depend on this mode being active.
        ASSERT_EQ(firebase_access_mode(), FirebaseAccessMode::service_account);
    }
};

TEST_F(ScopedListsAdminTest, TheListsCutTheAdminsReadsToTheSession) {
    // Scope and result match the signed-in case above, but here the admin client could read more
    // and the list does the cutting.
    TeacherSession some = session();
    some.school_ids = {"s2", "s1", "s9"};
    some.class_ids = {"c1", "c3"};
    EXPECT_EQ(names(list_allowed_classes(&some)), QStringList({"s1/c1=b-room", "s2/c1=c1"}));

    TeacherSession teacher = session();
    teacher.school_ids = {"s1"};
    teacher.class_ids = {"c1"};
    teacher.child_ids = {"k2"};
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")), QStringList({"k2=Amy/auto"}));
    // child_ids still holds k2 alone. The star for this class widens it to the whole class, again
    // without the disabled k3.
    teacher.child_scope_by_class = {{"s1|c1", {"*"}}};
    EXPECT_EQ(names(list_allowed_children(&teacher, "s1", "c1")),
              QStringList({"k2=Amy/auto", "k4=k4/auto", "k1=zed/male"}));

    // Neither teacher has a profile here: u-me is named from the session and t-x by the id.
    ASSERT_TRUE(emulators().put_document("schools/s1/classes/c1",
                                         {{"class_teacher_ids", {"u-me", "t-x"}}}));
    TeacherSession admin = session("admin");
    admin.school_ids = {"s1"};
    admin.all_classes = admin.all_children = true;
    EXPECT_EQ(list_selectable_teacher_nicknames(&admin, "s1", "c1"),
              QStringList({"Me Myself", "t-x"}));
    EXPECT_TRUE(firebase::FirebaseAdmin::default_client());
}

TEST(DedupeNames, TrimsDropsRepeatsAndSortsByCaseFolding) {
    // After trimming, " b" and "b " are the same and one is kept, while "B" is a different name
    // with an equal sort key. Such ties stay in input order, so b precedes B and Ä precedes ä.
    EXPECT_EQ(_dedupe_sorted_names({" b", "B", "", "a", "b ", "Ä", "ä"}),
              QStringList({"a", "b", "B", "Ä", "ä"}));
    // The ligature in "ﬁsh" folds to "fi", which places it after "Fire". "Straße" and "STRASSE"
    // tie and keep their input order.
    EXPECT_EQ(_dedupe_sorted_names({"Strasse B", "Straße", "STRASSE", "ﬁsh", "Fire"}),
              QStringList({"Fire", "ﬁsh", "Straße", "STRASSE", "Strasse B"}));
}

}  // namespace
}  // namespace wh
