// What a screen reader says of the real application: build/bin/wrenhollow runs under Xvfb on a
// private D-Bus session bus with the AT-SPI accessibility bus (tests/support/accessibility_bus),
// and its accessible tree is walked through AT-SPI the way a screen reader reads it. Every
// showing control the teacher operates (it takes the keyboard focus, can be edited, or is a
// button, box, list or menu) must have a name to say: in the update question at start, the
// login dialog and the two dialogs it opens, the signed-in window (Common and Individual
// sections, the classroom moments with a photo), and each dialog the window opens. The
// fields the labels stand beside must be named after those labels, and the guide's transcript
// box after the step it is for.
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <iostream>
#include <set>

#include "support/accessibility_bus.h"
#include "support/app_blackbox.h"
#include "support/chrome_driver.h"
#include "support/eventually.h"
#include "support/firebase_emulators.h"
#include "support/loopback_http_server.h"
#include "support/tls_test_ca.h"
#include "utils/json_util.h"

namespace wh::test {
namespace {

// Roles of the controls a teacher operates even when they never take the keyboard focus (the
// guide's buttons do not, so that Space stays with the panel).
const QStringList CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button",    "combo box",
    "spin button", "text",          "entry",     "password text",   "list",
    "list box",    "table",         "tree",      "tree table",      "slider",
    "page tab",    "menu",          "menu item", "check menu item", "radio menu item",
    "date editor", "link",          "list item", "table cell"};

// The showing state is tested first, so a hidden control does not count whatever its role. After
// that one of three signs is enough: a push button that never takes the focus counts through its
// role, while a plain label that is neither focusable nor editable, and whose role is not in the
// list, is passed over.
bool is_control(const AccessibleNode& node) {
    if (!node.has("showing")) return false;
    return node.has("focusable") || node.has("editable") || CONTROL_ROLES.contains(node.role);
}

// What a screen reader says for the control: its name, or the label tied to it (a combo box
// is named by its current text; its label comes through the labelled-by relation).
bool spoken_as(const AccessibleNode& node, const QString& text) {
    if (node.name == text) return true;
    // The comparison is exact apart from one trailing colon on the label: "Email" is met by the
    // labels "Email" and "Email:", but not by "email" or "Your Email". One matching label is
    // enough when a control has several.
    for (const QString& label : node.labelled_by)
        if (label == text || label == text + QLatin1Char(':')) return true;
    return false;
}

// Fixture that looks at the application from two sides. The probe behind app_ gives snapshots of
// the Qt widgets (class, object name, position) and is used for waiting and clicking; bus_ gives
// the AT-SPI tree and is used for the checks on names. The bus is shared by the suite, while the
// application, the manifest server and the certificates belong to one test.
class AccessibilityBlackBoxTest : public AppBlackBoxTest {
  protected:
    static void SetUpTestSuite() {
        AppBlackBoxTest::SetUpTestSuite();
        // The base class must have set up the display before the bus can start on it, so an error
        // left by that step ends the set-up here. A failure of the bus itself goes into the same
        // suite_error_.
        if (!suite_error_.isEmpty()) return;
        bus_ = new AccessibilityBus();
        if (!bus_->start(display().display(), &suite_error_)) return;
    }
    static void TearDownTestSuite() {
        // The bus was started on the display of the base class, so it goes first, before the base
        // tear-down. When the set-up ended early the pointer is still null, and deleting null does
        // nothing.
        delete bus_;
        bus_ = nullptr;
        AppBlackBoxTest::TearDownTestSuite();
    }

    void SetUp() override {
        AppBlackBoxTest::SetUp();
        // A fatal assertion returns from the function it stands in and no further, so a caller has
        // to ask HasFatalFailure() before it goes on. The same check follows the helpers all
        // through the test.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(tools_missing().isEmpty()) << tools_missing().toStdString();
        app_ = make_app(display());
        ASSERT_TRUE(app_->ready());
    }
    void TearDown() override {
        // The application is released while the manifest server, the certificates and the bus it
        // was started with still exist.
        app_.reset();
        AppBlackBoxTest::TearDown();
    }

    // A release manifest over HTTPS (the update check accepts nothing else) announcing a newer
    // version, so the application asks at start whether to update.
    void serve_newer_release() {
        ASSERT_TRUE(ca_.ok()) << ca_.error().toStdString();
        manifest_ = std::make_unique<LoopbackHttpServer>(ca_.server_cert(), ca_.server_key());
        // The handler is registered before start(), so the first request already finds it. It runs
        // later, when a request arrives, and asks manifest_ for its address only then; because it
        // captures this, the fixture must outlive the running server.
        manifest_->server().Get(
            "/latest.json", [this](const httplib::Request&, httplib::Response& res) {
                // The version has to stay above the application's own. Otherwise no update
                // question comes up, and the test stops at its first wait, the one for the
                // QMessageBox.
                const Json release = {{"version", "99.0.0"},
                                      {"release_date", "2030-01-01"},
                                      {"notes", "A test release."},
                                      {"download_url", manifest_->url("/Wrenhollow-99.0.0.bin")}};
                res.set_content(release.dump(), "application/json");
            });
        ASSERT_TRUE(manifest_->start());
    }

    // Needs serve_newer_release() to have run, since the manifest address comes from the running
    // server. The CA certificate goes along with it so that the application can verify the HTTPS
    // server, whose certificate comes from the same test CA. The environment must be set before
    // start(), because a process receives it at launch.
    void start_app() {
        QProcessEnvironment env = bus_->environment(QProcessEnvironment());
        env.insert("WRENHOLLOW_UPDATE_MANIFEST_URL",
                   QString::fromStdString(manifest_->url("/latest.json")));
        env.insert("WRENHOLLOW_CA_BUNDLE", ca_.ca_cert());
        app_->set_environment(env);
        QString error;
        ASSERT_TRUE(app_->start(&error)) << error.toStdString();
    }

    // ---- driving the window ------------------------------------------------------------

    UiSnapshot wait_for(const std::function<bool(const UiSnapshot&)>& condition,
                        int timeout_ms = APP_START_TIMEOUT_MS) const {
        return app_->wait_for(condition, timeout_ms);
    }

    // The window is matched by the end of its name, so a qualified name such as ns::MergeDialog is
    // found as MergeDialog. The button's text and class must match exactly: the whole caption is
    // needed, as in "[Enter] Confirm", and a QToolButton with the same text is not found. The
    // result is empty when nothing fits.
    static std::optional<UiWidget> button_in(const UiSnapshot& s, const QString& window,
                                             const QString& text) {
        return s.find([&](const UiWidget& w) {
            return w.text("window").endsWith(window) && w.text() == text &&
                   w.text("class") == QLatin1String("QPushButton");
        });
    }

    // Waits for the window (class or object name `window`) to show and to be the modal one.
    void wait_for_window(const QString& window) {
        // Being shown is not enough. While the password reset dialog is open, the login dialog is
        // still there beneath it, but a click on it would be blocked; requiring the window to be
        // the active modal one rules that state out.
        const UiSnapshot s = wait_for(
            [&](const UiSnapshot& snap) {
                return snap.has_window(window) && snap.active_modal.endsWith(window);
            },
            30000);
        ASSERT_TRUE(s.ok) << "no " << window.toStdString() << " came up:\n"
                          << app_->probe().texts();
    }

    // Clicks the button `text` of the window, then waits until the window is gone.
    void close_with(const QString& window, const QString& text) {
        // Takes one snapshot and does not wait for the button, so the dialog must already be up,
        // which wait_for_window() ensures for its callers.
        const UiSnapshot s = app_->probe();
        const auto button = button_in(s, window, text);
        ASSERT_TRUE(button) << "no " << text.toStdString() << " in " << window.toStdString()
                            << ":\n"
                            << s.texts();
        ASSERT_TRUE(app_->click(*button));
        // Without this wait the next step could click into a window that is still blocked by the
        // closing modal dialog.
        ASSERT_TRUE(
            wait_for([&](const UiSnapshot& snap) { return !snap.has_window(window); }, 30000).ok)
            << window.toStdString() << " did not close:\n"
            << app_->probe().texts();
    }

    // Unlike close_with(), this waits up to 30 seconds for the button to appear and become
    // enabled, and does not wait for any effect of the click. Callers wait for what the click
    // should bring up.
    void click_button(const QString& window, const QString& text) {
        const UiSnapshot s = wait_for(
            [&](const UiSnapshot& snap) {
                const auto b = button_in(snap, window, text);
                return b && b->enabled();
            },
            30000);
        ASSERT_TRUE(s.ok) << "no enabled " << text.toStdString() << ":\n" << app_->probe().texts();
        // The snapshot that ended the wait met the condition, so the button is in it and the
        // optional has a value.
        ASSERT_TRUE(app_->click(*button_in(s, window, text)));
    }

    // Clicks the row `text` of a list of the main window, like a person.
    void click_row(const QString& text) {
        const UiSnapshot s = app_->probe();
        for (const UiWidget& w : s.widgets) {
            // Widgets without rows give an empty array and are skipped. The first row with this
            // exact text is taken, whichever list holds it.
            for (const auto& value : w.data.value("rows").toArray()) {
                const QJsonObject row = value.toObject();
                if (row.value("text").toString() != text) continue;
                // The click goes to the middle of the row, in whole pixels: x 100 with width 81
                // gives 100 + 40 = 140, and y 50 with height 25 gives 50 + 12 = 62.
                const int x = row.value("x").toInt() + row.value("width").toInt() / 2;
                const int y = row.value("y").toInt() + row.value("height").toInt() / 2;
                ASSERT_TRUE(app_->xdotool(
                    {"mousemove", QString::number(x), QString::number(y), "click", "1"}));
                return;
            }
        }
        FAIL() << "no list row " << text.toStdString() << ":\n" << s.texts();
    }

    // Opens a menu of the menu bar and clicks one of its commands, at the places AT-SPI
    // gives for them.
    void choose_menu(const QString& menu, const QString& command) {
        // Reads the tree afresh on each try, because a command starts to show only after its menu
        // has opened. Entries of the menu bar and commands inside a menu are both looked up with
        // the role "menu item", so one search serves for the two. An item without width is
        // refused, as its centre would not be a point to click.
        const auto find_item = [&](const QString& name) -> std::optional<AccessibleNode> {
            std::optional<AccessibleNode> found;
            const bool seen = eventually(
                [&] {
                    const AccessibleTree tree = bus_->read_tree(app_->pid());
                    found = tree.find([&](const AccessibleNode& n) {
                        return n.role == QLatin1String("menu item") && n.name == name &&
                               n.has("showing") && n.width > 0;
                    });
                    return found.has_value();
                },
                20000);
            return seen ? found : std::nullopt;
        };
        const auto bar_item = find_item(menu);
        ASSERT_TRUE(bar_item) << "no menu " << menu.toStdString();
        ASSERT_TRUE(app_->xdotool({"mousemove", QString::number(bar_item->centre().x()),
                                   QString::number(bar_item->centre().y()), "click", "1"}));
        // This search has to come after the click on the menu bar: the showing state it asks for
        // is what tells an open menu's command from one in a closed menu.
        const auto item = find_item(command);
        ASSERT_TRUE(item) << "no command " << command.toStdString() << " in " << menu.toStdString();
        ASSERT_TRUE(app_->xdotool({"mousemove", QString::number(item->centre().x()),
                                   QString::number(item->centre().y()), "click", "1"}));
    }

    // Adds one photo through "Upload Image/Video" and Qt's own file dialog.
    void add_photo(const QString& path) {
        click_button(QStringLiteral("MainWindow"), QStringLiteral("Upload Image/Video"));
        if (HasFatalFailure()) return;
        // xdotool sends its keys to whatever has the keyboard focus, so typing must wait until the
        // file name field has it and not merely until the dialog is visible.
        UiSnapshot s = wait_for(
            [](const UiSnapshot& snap) {
                const auto name = snap.named(QStringLiteral("fileNameEdit"));
                return name && name->data.value("focus").toBool();
            },
            20000);
        ASSERT_TRUE(s.ok) << "no file dialog:\n" << app_->probe().texts();
        ASSERT_TRUE(app_->xdotool({"type", "--delay", "20", path}));
        // The typed keys arrive one by one. Return must not be pressed until the field holds the
        // full path, or the dialog would be given a shortened one.
        ASSERT_TRUE(wait_for(
                        [&](const UiSnapshot& snap) {
                            const auto name = snap.named(QStringLiteral("fileNameEdit"));
                            return name && name->text() == path;
                        },
                        15000)
                        .ok);
        // The list row is compared by the end of its text with the bare file name, so a path
        // ending in /meadow.png is recognised by a row ending in "meadow.png".
        const QString file = QFileInfo(path).fileName();
        // Return is pressed up to three times, with up to 5 seconds for each press to take effect.
        // Success needs both halves: the file name field is gone, and a row with the photo's name
        // exists. After the loop s holds the last result, which the assertion below judges.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(app_->xdotool({"key", "Return"}));
            s = wait_for(
                [&](const UiSnapshot& snap) {
                    return !snap.named(QStringLiteral("fileNameEdit")) &&
                           snap.find([&](const UiWidget& w) {
                               for (const auto& row : w.data.value("rows").toArray())
                                   if (row.toObject().value("text").toString().endsWith(file))
                                       return true;
                               return false;
                           });
                },
                5000);
            if (s.ok) break;
        }
        ASSERT_TRUE(s.ok) << "the photo did not reach the classroom moments:\n"
                          << app_->probe().texts();
    }

    // ---- reading what a screen reader reads -----------------------------------------------

    // Reads the tree with `window` (a window title) showing and records, under `context`,
    // every control and the ones without a name.
    AccessibleTree read(const QString& context, const QString& window) {
        AccessibleTree tree;
        const bool shown = eventually(
            [&] {
                // The tree is assigned outside the lambda's own scope, so the one that ended the
                // wait is the one examined and returned. On a timeout it is the last one read, and
                // its error goes into the message.
                tree = bus_->read_tree(app_->pid());
                return tree.ok && tree.windows().contains(window);
            },
            20000);
        // An ASSERT macro returns without a value and so cannot stand in a function that returns a
        // tree. The failure is recorded as non-fatal, and the caller gets the tree as last read,
        // without its controls being recorded.
        EXPECT_TRUE(shown) << context.toStdString() << ": the window '" << window.toStdString()
                           << "' is not on the accessibility bus (" << tree.error.toStdString()
                           << "); windows: " << tree.windows().join(", ").toStdString();
        if (!shown) return tree;
        // All nodes of the application are walked, not just those of the named window, so the main
        // window's controls are met again under the dialogs. The context in a message is therefore
        // the reading in which the control was first met.
        for (const AccessibleNode& node : tree.nodes) {
            if (!is_control(node)) continue;
            // The key includes the name, so a control whose name changes is listed once for each
            // name: the transcript box appears again when the guide moves to another step. The set
            // of nameless controls uses the path alone. There a name of blanks counts as none, and
            // a label tied to the control does not make up for it.
            if (seen_.insert(node.path + node.name).second)
                found_.push_back(QStringLiteral("%1: %2 '%3'%4")
                                     .arg(context, node.role, node.name,
                                          node.labelled_by.isEmpty()
                                              ? QString()
                                              : QStringLiteral(" labelled by '%1'")
                                                    .arg(node.labelled_by.join("', '"))));
            // A control behind a dialog is read again with each dialog: count it once.
            if (node.name.trimmed().isEmpty() && unnamed_seen_.insert(node.path).second)
                unnamed_.push_back(context + QStringLiteral(": ") + node.describe());
        }
        return tree;
    }

    // The showing control of `role` in `window` that a screen reader says as `text`.
    static void expect_spoken(const AccessibleTree& tree, const QString& window,
                              const QString& role, const QString& text) {
        // The role is part of the match, so a static label with the right text cannot stand in for
        // the field beside it. The tree must have been read while the window was up.
        const auto node = tree.find([&](const AccessibleNode& n) {
            return n.window == window && n.role == role && is_control(n) && spoken_as(n, text);
        });
        EXPECT_TRUE(node) << "no " << role.toStdString() << " named or labelled '"
                          << text.toStdString() << "' in '" << window.toStdString() << "'";
    }

    // Joins the two views by position: the probe knows which widget is the QPlainTextEdit, AT-SPI
    // knows its spoken name, and the top left corner is what they share. The name cannot be used
    // for the search, since it is what the callers check. Tree and snapshot must come from the
    // same layout; if the box has moved in between, nothing is found.
    static std::optional<AccessibleNode> transcript_box(const AccessibleTree& tree,
                                                        const UiSnapshot& s) {
        const auto box = s.find([](const UiWidget& w) {
            return w.text("class") == QLatin1String("QPlainTextEdit") &&
                   w.text("window").endsWith(QLatin1String("MainWindow"));
        });
        if (!box) return std::nullopt;
        return tree.find([&](const AccessibleNode& n) {
            return n.role == QLatin1String("text") && n.x == box->data.value("x").toInt() &&
                   n.y == box->data.value("y").toInt();
        });
    }

    static inline AccessibilityBus* bus_ = nullptr;
    // Members are destroyed in reverse order, so the application goes before the manifest server,
    // and the server before the CA that issued its certificate.
    TlsTestCa ca_{QStringLiteral("Accessibility Test CA")};
    std::unique_ptr<LoopbackHttpServer> manifest_;
    std::unique_ptr<AppInstance> app_;
    std::set<QString> seen_;
    std::set<QString> unnamed_seen_;
    std::vector<QString> found_;
    std::vector<QString> unnamed_;
};

// One run of one application, in which each stage starts from the state the one before left
// behind, so the order of the blocks matters. Wrong labels are non-fatal and let the walk go on,
// while a window that does not come up ends it. Controls without a name are gathered on the way
// and judged together at the end.
TEST_F(AccessibilityBlackBoxTest, EveryControlTheTeacherReachesHasANameToSay) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString photo = draw_test_photo(files.filePath("meadow.png"), 160, 120, {135, 200, 245});
    ASSERT_FALSE(photo.isEmpty());
    serve_newer_release();
    if (HasFatalFailure()) return;
    start_app();
    if (HasFatalFailure()) return;

    // ---- before sign-in: the update question, the login dialog and what it opens ----------
    wait_for_window(QStringLiteral("QMessageBox"));
    if (HasFatalFailure()) return;
    read(QStringLiteral("update question"), QStringLiteral("Update Available"));
    // The update question stands before the login dialog, so it has to be answered before the
    // sign-in can begin.
    close_with(QStringLiteral("QMessageBox"), QStringLiteral("Later"));
    if (HasFatalFailure()) return;

    wait_for_window(QStringLiteral("TeacherLoginDialog"));
    if (HasFatalFailure()) return;
    AccessibleTree tree = read(QStringLiteral("login"), QStringLiteral("Teacher Login"));
    expect_spoken(tree, "Teacher Login", "text", "Email");
    expect_spoken(tree, "Teacher Login", "password text", "Password");

    click_button(QStringLiteral("TeacherLoginDialog"), QStringLiteral("Create account"));
    wait_for_window(QStringLiteral("TeacherRegisterDialog"));
    // HasFatalFailure() covers the whole test so far, so this one check also catches a failed
    // click in the line before the wait.
    if (HasFatalFailure()) return;
    tree = read(QStringLiteral("registration"), QStringLiteral("Create Account"));
    for (const char* field : {"First Name", "Last Name", "Email", "Phone", "Invitation Code"})
        expect_spoken(tree, "Create Account", "text", field);
    // Closing this dialog makes the login dialog beneath it usable again, which the next click
    // needs.
    close_with(QStringLiteral("TeacherRegisterDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    click_button(QStringLiteral("TeacherLoginDialog"), QStringLiteral("Forgot password?"));
    wait_for_window(QStringLiteral("TeacherForgotPasswordDialog"));
    if (HasFatalFailure()) return;
    tree = read(QStringLiteral("password reset"), QStringLiteral("Forgot Password"));
    expect_spoken(tree, "Forgot Password", "text", "Email");
    close_with(QStringLiteral("TeacherForgotPasswordDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    // ---- the signed-in window -------------------------------------------------------------
    QString error;
    ASSERT_TRUE(sign_in_typed(*app_, demo_account(QStringLiteral("teacher")), &error))
        << error.toStdString();
    UiSnapshot s = wait_for(report_ready);
    ASSERT_TRUE(s.ok) << app_->probe().texts();
    const QString window = QStringLiteral("Wrenhollow");
    tree = read(QStringLiteral("main window"), window);
    expect_spoken(tree, window, "list", "Category");
    expect_spoken(tree, window, "list", "Items");
    expect_spoken(tree, window, "spin button", "Report Date");
    expect_spoken(tree, window, "combo box", "Class Name");
    expect_spoken(tree, window, "combo box", "Teacher Name");
    for (const char* field : {"Classroom Highlights", "Today's Activities", "Lunch & Snack"})
        expect_spoken(tree, window, "text", field);
    for (const char* button : {"Publish Report", "Export to Word", "Send Files"})
        expect_spoken(tree, window, "push button", button);
    // The snapshot was taken before the tree, with no action in between, so the positions in both
    // still agree.
    const auto transcript = transcript_box(tree, s);
    ASSERT_TRUE(transcript) << "the transcript box is not on the accessibility bus";
    // The step number is left open, as this check is about the form of the name: "Step 1/7: Child
    // Name" passes, and so does a later step, but a name without the colon and the blank after it
    // does not.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Step \\d+/7: ")).match(transcript->name).hasMatch())
        << "the transcript box is named '" << transcript->name.toStdString()
        << "', not after the step";

    // The Individual section, on the first child of the class.
    click_row(QStringLiteral("Individual"));
    s = wait_for(  // the care selectors of the child show
        [](const UiSnapshot& snap) {
            return snap.combo_with(QStringLiteral("about half")).has_value();
        },
        20000);
    ASSERT_TRUE(s.ok) << "the Individual section did not show:\n" << app_->probe().texts();
    tree = read(QStringLiteral("Individual section"), window);
    expect_spoken(tree, window, "combo box", "Child Name");
    expect_spoken(tree, window, "combo box", "Gender");
    expect_spoken(tree, window, "push button", "Add New Child");
    expect_spoken(tree, window, "push button", "Remove current child from class");
    for (const char* care : {"Lunch", "Nap Time", "Poo"})
        expect_spoken(tree, window, "combo box", care);
    for (const char* field :
         {"Learning & Highlights", "Social-Emotional & Wellness", "Other Notes"})
        expect_spoken(tree, window, "text", field);
    // The guide shows the child's first step, its name in brackets before the title.
    QStringList children;
    // Gathers the names from every class of the demo data, so the test need not know which class
    // the window has selected.
    for (const auto& cls : demo_.value("classes").toArray())
        children << child_names(cls.toObject());
    // The child's combo box is recognised by its content: it has items, and its current text is
    // one of the children's names.
    const auto child = s.find([&](const UiWidget& w) {
        return w.data.contains("items") && children.contains(w.text("current_text"));
    });
    ASSERT_TRUE(child) << s.combos();
    const auto child_step = transcript_box(tree, s);
    ASSERT_TRUE(child_step);
    // For a child called Mia the whole name must be "[Mia] Step 1/7: Child Name". Both sides are
    // turned into std::string so that a failure prints readable text.
    EXPECT_EQ(child_step->name.toStdString(),
              ("[" + child->text("current_text") + "] Step 1/7: Child Name").toStdString());

    // The probe is searched for the visible text "+", while expect_spoken() goes by what AT-SPI
    // says for a control, so the same button can be known by different words in the two.
    const auto add_child = s.find([](const UiWidget& w) {
        return w.text("class") == QLatin1String("QPushButton") && w.text() == QLatin1String("+");
    });
    ASSERT_TRUE(add_child) << s.texts();
    ASSERT_TRUE(app_->click(*add_child));
    wait_for_window(QStringLiteral("AddChildDialog"));
    if (HasFatalFailure()) return;
    tree = read(QStringLiteral("add child"), QStringLiteral("Add Child"));
    expect_spoken(tree, "Add Child", "text", "Child Name");
    expect_spoken(tree, "Add Child", "combo box", "Gender");
    close_with(QStringLiteral("AddChildDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    // The classroom moments with a photo: the media list and the thumbnail strip show.
    click_row(QStringLiteral("Common"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for(report_ready, 20000).ok) << app_->probe().texts();
    add_photo(photo);
    if (HasFatalFailure()) return;
    tree = read(QStringLiteral("classroom moments"), window);
    expect_spoken(tree, window, "list", "Classroom Moments");

    // The merge question: the transcript confirmed on a field that already has text.
    ASSERT_TRUE(type_highlights(*app_, QStringLiteral("Sang"), &error)) << error.toStdString();
    // Typing into the report field makes the guide move to that field's step. The wait asks for
    // the step's title and an enabled text box together, since the transcript is typed into that
    // box next.
    s = wait_for(
        [](const UiSnapshot& snap) {
            const auto box = snap.find([](const UiWidget& w) {
                return w.text("class") == QLatin1String("QPlainTextEdit") && w.enabled();
            });
            return box && shows_text(snap, QStringLiteral("Step 5/7: Classroom Highlights"));
        },
        20000);
    ASSERT_TRUE(s.ok) << "the guide did not follow to Classroom Highlights:\n" << s.texts();
    tree = read(QStringLiteral("guide on Classroom Highlights"), window);
    const auto step_box = transcript_box(tree, s);
    ASSERT_TRUE(step_box);
    EXPECT_EQ(step_box->name.toStdString(), "Step 5/7: Classroom Highlights");
    const auto box = s.find(
        [](const UiWidget& w) { return w.text("class") == QLatin1String("QPlainTextEdit"); });
    // The wait above succeeded only with a QPlainTextEdit in the snapshot, so box has a value
    // here.
    ASSERT_TRUE(app_->type_into(*box, QStringLiteral("Painting")));  // no blank: Space records
    click_button(QStringLiteral("MainWindow"), QStringLiteral("[Enter] Confirm"));
    if (HasFatalFailure()) return;
    wait_for_window(QStringLiteral("MergeDialog"));
    if (HasFatalFailure()) return;
    read(QStringLiteral("merge question"), QStringLiteral("Field Already Has Content"));
    close_with(QStringLiteral("MergeDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    // ---- the window's dialogs -------------------------------------------------------------
    choose_menu(QStringLiteral("File"), QStringLiteral("Preference"));
    if (HasFatalFailure()) return;
    wait_for_window(QStringLiteral("PreferenceDialog"));
    if (HasFatalFailure()) return;
    read(QStringLiteral("preference"), QStringLiteral("Preference"));
    close_with(QStringLiteral("PreferenceDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    click_button(QStringLiteral("MainWindow"), QStringLiteral("Send Files"));
    if (HasFatalFailure()) return;
    wait_for_window(QStringLiteral("SendFilesDialog"));
    if (HasFatalFailure()) return;
    tree = read(QStringLiteral("send files"), QStringLiteral("Send Files"));
    expect_spoken(tree, "Send Files", "combo box", "Recipient Email");
    expect_spoken(tree, "Send Files", "spin button", "Select Date");
    expect_spoken(tree, "Send Files", "list", "Select File");
    expect_spoken(tree, "Send Files", "push button", "Add New Email");
    expect_spoken(tree, "Send Files", "push button", "Delete Current Email");
    // The main window has a "+" button too; naming the dialog keeps the search away from it.
    click_button(QStringLiteral("SendFilesDialog"), QStringLiteral("+"));
    wait_for_window(QStringLiteral("QInputDialog"));
    if (HasFatalFailure()) return;
    read(QStringLiteral("add email"), QStringLiteral("Add Email"));
    // The dialogs are nested, so the inner one is closed first; while it is open it blocks the
    // Cancel button of the Send Files dialog.
    close_with(QStringLiteral("QInputDialog"), QStringLiteral("Cancel"));
    close_with(QStringLiteral("SendFilesDialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    choose_menu(QStringLiteral("File"), QStringLiteral("Open"));
    if (HasFatalFailure()) return;
    wait_for_window(QStringLiteral("open_version_dialog"));
    if (HasFatalFailure()) return;
    // Two names are in play for one dialog: the probe finds it by "open_version_dialog", while
    // read() needs the window title as it appears on the accessibility bus.
    tree = read(QStringLiteral("open version"), QStringLiteral("Open Previous Version"));
    expect_spoken(tree, "Open Previous Version", "spin button", "Select Date");
    expect_spoken(tree, "Open Previous Version", "list", "Select Version");
    close_with(QStringLiteral("open_version_dialog"), QStringLiteral("Cancel"));
    if (HasFatalFailure()) return;

    choose_menu(QStringLiteral("About"), QStringLiteral("Help"));
    if (HasFatalFailure()) return;
    wait_for_window(QStringLiteral("about_dialog"));
    if (HasFatalFailure()) return;
    read(QStringLiteral("help"), QStringLiteral("About"));
    close_with(QStringLiteral("about_dialog"), QStringLiteral("Close"));

    // The list, for whoever reads the log: every control read, with its name.
    std::cout << "Controls read through AT-SPI (" << found_.size() << "):\n";
    for (const QString& line : found_) std::cout << "  " << line.toStdString() << '\n';
    QStringList unnamed;
    for (const QString& line : unnamed_) unnamed << line;
    // Judged once at the end, so that a single run names all the nameless controls it met. A fatal
    // failure earlier in the test returns before this point, and then the list is not printed.
    EXPECT_TRUE(unnamed_.empty()) << unnamed_.size() << " controls without a name:\n  "
                                  << unnamed.join("\n  ").toStdString();
}

}  // namespace
}  // namespace wh::test
