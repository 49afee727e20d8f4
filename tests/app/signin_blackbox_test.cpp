// The real application (build/bin/wrenhollow) signing a teacher in, seen from outside: the
// demo school in the emulators, keys typed through the X server, the window watched through
// the read-only UI probe (tests/support/app_blackbox).
#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonArray>

#include "support/app_blackbox.h"
#include "support/firebase_emulators.h"
#include "utils/texts.h"

namespace wh::test {
namespace {

using Snapshot = UiSnapshot;
using Widget = UiWidget;

// Drives one scenario through three starts of the same application: a typed sign-in, a start on
// the login it saved, and a start after the password was changed behind its back. The fixture
// wraps an AppInstance with helpers that act (type, click, press keys) and helpers that poll UI
// snapshots until a condition holds. Each action is followed by a wait, and later steps take their
// widgets from the snapshot that wait returned. Direct HTTP calls to the emulators check the
// access rules and change the password. The order matters: the second start needs the login saved
// by the first, and the third needs it refused.
class SignInBlackBoxTest : public AppBlackBoxTest {
  protected:
    void SetUp() override {
        AppBlackBoxTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(tools_missing().isEmpty()) << tools_missing().toStdString();
        teacher_ = demo_account(QStringLiteral("teacher"));
        app_ = make_app(display());
        ASSERT_TRUE(app_->ready());
    }
    void TearDown() override {
        // The application goes before the base fixture is torn down. GoogleTest runs TearDown even
        // after a fatal failure in SetUp, and resetting a still empty pointer does nothing.
        app_.reset();
        AppBlackBoxTest::TearDown();
    }

    // ASSERT macros need a void function and leave only this helper when they fail; the test body
    // then runs on to its next check.
    void start_app() {
        QString error;
        ASSERT_TRUE(app_->start(&error)) << error.toStdString();
    }
    int stop_app() { return app_->stop(); }
    QString log_text() const { return app_->log_text(); }
    bool saved_login_present() const { return app_->saved_login_present(); }
    // Callers have to look at `ok` in the returned snapshot to learn whether the condition was
    // met.
    Snapshot wait_for(const std::function<bool(const Snapshot&)>& condition,
                      int timeout_ms = APP_START_TIMEOUT_MS) const {
        return app_->wait_for(condition, timeout_ms);
    }
    void xdotool(const QStringList& args) const {
        QString error;
        ASSERT_TRUE(app_->xdotool(args, &error)) << error.toStdString();
    }
    void click(const Widget& widget) const { ASSERT_TRUE(app_->click(widget)); }
    void type_into(const Widget& field, const QString& text) const {
        ASSERT_TRUE(app_->type_into(field, text));
    }
    static std::string combos(const Snapshot& s) { return s.combos(); }

    QString teacher_summary() const { return account_summary(teacher_, 1); }

    // Waits for either the login dialog or a main window that has not asked for 15 s (a broken
    // sign-in gate, which the caller reports as a failure).
    Snapshot wait_for_login_dialog_or_main_window() {
        // Lives outside the lambda so that it spans the polls. It starts when the status label is
        // first seen and is not restarted: a label first seen 4 s into the wait ends it at the
        // first poll past 19 s, provided no modal is open then.
        QElapsedTimer main_window_up;
        const Snapshot s = wait_for([&](const Snapshot& snap) {
            if (is_login_dialog(snap)) return true;
            if (snap.named(QStringLiteral("teacher_status_label"))) {
                if (!main_window_up.isValid()) main_window_up.start();
                // An open modal that is not recognised as the login dialog keeps the wait going,
                // up to the default timeout.
                return snap.active_modal.isEmpty() && main_window_up.elapsed() > 15000;
            }
            return false;
        });
        return s;
    }

    // Updates the account by uid at the Auth emulator, which accepts the bearer "owner" as an
    // administrator. A failed connection and any status but 200 both give false. `teacher_` is not
    // updated and still holds the old password afterwards.
    bool change_teacher_password(const QString& password) {
        httplib::Client client("http://" + emulators().auth_host().toStdString());
        const Json body = {{"localId", teacher_.value("uid").toString().toStdString()},
                           {"password", password.toStdString()}};
        const auto result =
            client.Post("/identitytoolkit.googleapis.com/v1/projects/" +
                            emulators().project_id().toStdString() + "/accounts:update",
                        {{"Authorization", "Bearer owner"}}, body.dump(), "application/json");
        return result && result->status == 200;
    }

    // One Firestore REST exchange with the emulator as `token`; the HTTP status.
    int firestore_as(const QString& token, const std::string& method, const QString& path,
                     const Json& fields = Json()) {
        httplib::Client client("http://" + emulators().firestore_host().toStdString());
        const std::string name = "projects/" + emulators().project_id().toStdString() +
                                 "/databases/(default)/documents/" + path.toStdString();
        const httplib::Headers headers = {{"Authorization", "Bearer " + token.toStdString()}};
        // Any method other than "GET" takes the commit path below, and `fields` is ignored for a
        // GET. No answer at all gives -1, so an unreachable emulator can't pass for an expected
        // 403.
        if (method == "GET") {
            const auto answer = client.Get("/v1/" + name, headers);
            return answer ? answer->status : -1;
        }
        // Values and mask are built from the same keys, so the write touches just the named fields
        // and leaves the rest of an existing document alone. {"role": "admin"} gives one encoded
        // value and the mask ["role"].
        Json values = Json::object();
        Json mask = Json::array();
        for (const auto& [key, value] : fields.items()) {
            values[key] = FirebaseEmulators::to_firestore_value(value);
            mask.push_back(key);
        }
        const Json commit = {{"writes",
                              {{{"update", {{"name", name}, {"fields", values}}},
                                {"updateMask", {{"fieldPaths", mask}}}}}}};
        const auto answer = client.Post("/v1/projects/" + emulators().project_id().toStdString() +
                                            "/databases/(default)/documents:commit",
                                        headers, commit.dump(), "application/json");
        return answer ? answer->status : -1;
    }

    // One instance serves all three starts, so what one run leaves behind is there for the next.
    std::unique_ptr<AppInstance> app_;
    DemoAccount teacher_;
};

TEST_F(SignInBlackBoxTest, TypedSignInThenSavedLoginThenForgottenAfterPasswordChange) {
    // Computed once, so every start is compared with the same toolbar text.
    const QString summary = teacher_summary();
    const QJsonObject own_class = demo_class(QStringLiteral("sunflower"));
    const QJsonObject other_class = demo_class(QStringLiteral("bamboo"));
    const QStringList roster = child_names(own_class);
    ASSERT_EQ(roster.size(), 6);

    // ---- first start: the login dialog, keys typed through X ----------------------------
    start_app();
    Snapshot s = wait_for_login_dialog_or_main_window();
    ASSERT_TRUE(s.ok) << "no window came up; console: " << log_text().right(2000).toStdString();
    ASSERT_TRUE(is_login_dialog(s))
        << "the main window came up without asking for a sign-in (no login dialog within 15 s); "
           "console: "
        << log_text().right(2000).toStdString();

    const auto email = login_field(s, false);
    const auto password = login_field(s, true);
    ASSERT_TRUE(email && password);
    type_into(*email, teacher_.value("email").toString());
    type_into(*password, teacher_.value("password").toString());
    // Keystrokes arrive through the X server asynchronously, so the field is read back before
    // Return submits the dialog.
    ASSERT_TRUE(wait_for([&](const Snapshot& snap) {
                    const auto field = login_field(snap, false);
                    return field && field->text() == teacher_.value("email").toString();
                }).ok)
        << "the typed e-mail did not reach the field";
    xdotool({"key", "Return"});

    // Both halves are needed: the summary must be showing and the dialog must be gone before the
    // main window is examined.
    s = wait_for([&](const Snapshot& snap) {
        return !is_login_dialog(snap) && shows_summary(snap, summary);
    });
    ASSERT_TRUE(s.ok) << "the toolbar never showed \"" << summary.toStdString() << "\"";
    const auto login_button = s.named(QStringLiteral("teacher_login_btn"));
    ASSERT_TRUE(login_button);
    EXPECT_EQ(login_button->text(), texts::get(texts::LABELS, "teacher_switch_account"));

    // The class selector fills from Firestore, cut to the teacher's class.
    s = wait_for([&](const Snapshot& snap) {
        return snap.combo_with(own_class.value("name").toString()).has_value();
    });
    ASSERT_TRUE(s.ok) << "the class selector did not fill:\n" << combos(s);
    // Safe to dereference: the wait ended on this very snapshot because the lookup succeeded in
    // it.
    const auto class_combo = s.combo_with(own_class.value("name").toString());
    EXPECT_EQ(class_combo->text("current_text"), own_class.value("name").toString());
    EXPECT_FALSE(class_combo->items().contains(other_class.value("name").toString()));

    // The day's report loads next (the panels are disabled meanwhile).
    s = wait_for([](const Snapshot& snap) {
        // A missing label, an empty one and one still starting with "Loading" all count as not
        // loaded yet.
        const auto published = snap.named(QStringLiteral("report_updated_label"));
        return published && !published->text().isEmpty() &&
               !published->text().startsWith(QStringLiteral("Loading"));
    });
    ASSERT_TRUE(s.ok) << "the day's report did not load";

    // The Individual section of the guide shows the child on screen.
    const QString individual = texts::get(texts::LABELS, "wizard_section_individual");
    // Guide rows are JSON entries inside a widget's "rows", not widgets of their own. The matching
    // row is wrapped as a Widget so that it can be clicked like one.
    std::optional<Widget> section_row;
    for (const Widget& w : s.widgets)
        for (const auto& row : w.data.value("rows").toArray())
            if (row.toObject().value("text").toString() == individual)
                section_row = Widget{row.toObject()};
    ASSERT_TRUE(section_row) << "no Individual section in the guide";
    click(*section_row);
    // Finding the first child is not enough, as the list may still be filling. The selector may
    // hold more entries than the roster, hence >= here and the filter on roster names below.
    s = wait_for([&](const Snapshot& snap) {
        const auto children = snap.combo_with(roster.first());
        return children && children->items().size() >= roster.size();
    });
    ASSERT_TRUE(s.ok) << "the child selector did not fill:\n" << combos(s);
    const QStringList offered = s.combo_with(roster.first())->items();
    for (const QString& name : roster) EXPECT_TRUE(offered.contains(name)) << name.toStdString();
    for (const QString& name : child_names(other_class))
        EXPECT_FALSE(offered.contains(name)) << name.toStdString();

    // The day's report opens on the first child of the school's roster; Next Child walks on in
    // the selector's order, then stops at its end.
    QStringList order;
    for (const QString& item : offered)
        if (roster.contains(item)) order << item;
    ASSERT_EQ(order.size(), roster.size());
    // Drops the names ahead of the starting child, since Next Child only walks forward. If that
    // child is third of six, four names remain and the loop below clicks three times.
    order = order.mid(order.indexOf(roster.first()));
    const QString next_text = texts::get(texts::LABELS, "wizard_next_child");
    auto next_button = [&](const Snapshot& snap) {
        return snap.find([&](const Widget& w) {
            return w.text("class") == QLatin1String("QPushButton") && w.text() == next_text;
        });
    };
    // Without a matching selector this gives an empty string, which equals no child's name, so the
    // waits simply continue.
    auto child_shown = [&](const Snapshot& snap) {
        const auto combo = snap.combo_with(roster.first());
        return combo ? combo->text("current_text") : QString();
    };
    s = wait_for([&](const Snapshot& snap) { return child_shown(snap) == order.first(); });
    ASSERT_TRUE(s.ok) << "the first child of the roster is not on screen:\n"
                      << combos(s) << "\nlog:\n"
                      << log_text().right(4000).toStdString();
    // Starts at 1 because order[0] is already on screen. Each round takes the button from the
    // snapshot that confirmed the previous child, so a click is sent only after the last one has
    // taken effect.
    for (int i = 1; i < order.size(); ++i) {
        const auto next = next_button(s);
        ASSERT_TRUE(next && next->enabled()) << "Next Child unavailable before child " << i;
        click(*next);
        s = wait_for([&](const Snapshot& snap) { return child_shown(snap) == order[i]; }, 15000);
        ASSERT_TRUE(s.ok) << "Next Child did not bring " << order[i].toStdString() << ":\n"
                          << combos(s);
    }
    // Polled rather than read from the last snapshot, as the button may be disabled a moment after
    // the last child appears.
    s = wait_for([&](const Snapshot& snap) {
        const auto next = next_button(snap);
        return next && !next->enabled();
    });
    EXPECT_TRUE(s.ok) << "Next Child stays available at the roster's end";

    // The application read all of that with the teacher's own token, under the school
    // database's rules: no admin credential is on this desktop.
    EXPECT_TRUE(log_text().contains("Firebase access: each teacher's own sign-in"))
        << log_text().right(3000).toStdString();
    EXPECT_FALSE(log_text().contains("Firebase Admin initialized"));
    // The same account's token, as the application holds it, reaches no more: not another
    // class's children, not another school, no profile but its own (and not that one either).
    ASSERT_TRUE(emulators().put_document("schools/other-school", {{"name", "Elsewhere"}}));
    ASSERT_TRUE(emulators().put_document("schools/other-school/classes/oak", {{"name", "Oak"}}));
    ASSERT_TRUE(emulators().put_document("schools/other-school/classes/oak/children/x1",
                                         {{"name", "Xavier"}}));
    // Must come before the password change further down, because it signs in with the password
    // held in `teacher_`.
    const auto token = emulators().id_token(teacher_.value("email").toString(),
                                            teacher_.value("password").toString());
    ASSERT_TRUE(token);
    const QString school =
        QStringLiteral("schools/") + demo_.value("school").toObject().value("id").toString();
    const QString own_child =
        school + "/classes/sunflower/children/" +
        own_class.value("children").toArray()[0].toObject().value("id").toString();
    const QString other_child =
        school + "/classes/bamboo/children/" +
        other_class.value("children").toArray()[0].toObject().value("id").toString();
    const QString admin_uid = demo_account(QStringLiteral("admin")).value("uid").toString();
    const QString own_uid = teacher_.value("uid").toString();
    // The control for the refusals that follow: a 200 shows that the token and the path form work,
    // so a 403 comes from the rules and not from a malformed request.
    EXPECT_EQ(firestore_as(*token, "GET", own_child), 200);
    EXPECT_EQ(firestore_as(*token, "GET", other_child), 403);
    // The path ends at a collection, so this asks for a listing, which rules can grant separately
    // from reading a single document.
    EXPECT_EQ(firestore_as(*token, "GET", school + "/classes/bamboo/children"), 403);
    EXPECT_EQ(firestore_as(*token, "GET", "schools/other-school"), 403);
    EXPECT_EQ(firestore_as(*token, "GET", "schools/other-school/classes/oak/children/x1"), 403);
    EXPECT_EQ(firestore_as(*token, "POST", "user_profiles/" + admin_uid, {{"role", "teacher"}}),
              403);
    // Tries to promote the teacher through their own profile; the next call tries to widen the
    // account's own class list to "*".
    EXPECT_EQ(firestore_as(*token, "POST", "user_profiles/" + own_uid, {{"role", "admin"}}), 403);
    EXPECT_EQ(firestore_as(*token, "POST", "user_affiliations/" + own_uid, {{"class_ids", {"*"}}}),
              403);

    EXPECT_EQ(stop_app(), 0);
    // The test never touches the tick box, so this also relies on automatic sign-in being ticked
    // when the dialog opens.
    EXPECT_TRUE(saved_login_present()) << "the ticked automatic sign-in was not saved";

    // ---- second start: signed in with the saved login, no dialog ------------------------
    start_app();
    // Latched across polls, because a dialog that appeared briefly and closed would be absent from
    // the final snapshot.
    bool dialog_seen = false;
    s = wait_for([&](const Snapshot& snap) {
        dialog_seen = dialog_seen || is_login_dialog(snap);
        return shows_summary(snap, summary);
    });
    ASSERT_TRUE(s.ok) << "the saved login did not sign the teacher in";
    EXPECT_FALSE(dialog_seen);
    EXPECT_TRUE(log_text().contains(summary));
    EXPECT_EQ(stop_app(), 0);

    // ---- third start: the saved password is wrong now, so it is forgotten ---------------
    ASSERT_TRUE(change_teacher_password(QStringLiteral("changed-elsewhere-42")));
    // The password changed while the application was stopped, so the refusal is met by the
    // automatic sign-in at start-up and not by a running session.
    start_app();
    s = wait_for([&](const Snapshot& snap) { return is_login_dialog(snap); });
    ASSERT_TRUE(s.ok) << "the login dialog did not come after the failed automatic sign-in";
    EXPECT_FALSE(shows_summary(s, summary));
    // Checked while the dialog is still open, so the login must have been dropped by the time the
    // user is asked again.
    EXPECT_FALSE(saved_login_present()) << "the refused saved login was kept";
    // Cancelling the start-up login ends the application with 0.
    const auto field = login_field(s, false);
    ASSERT_TRUE(field);
    // The click puts the keyboard focus in the dialog, so that Escape reaches it.
    click(*field);
    xdotool({"key", "Escape"});
    // Waits for the program to end by itself; stop_app() would hide a dialog that closes without
    // ending it.
    EXPECT_EQ(app_->wait_finished(30000), 0);
}

}  // namespace
}  // namespace wh::test
