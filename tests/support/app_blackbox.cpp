/*
 * Runs the built desktop application as a separate process on an Xvfb screen, reads its window as
 * JSON snapshots over a local socket and steers it with xdotool. The suite shares one display,
 * while SetUp() seeds the demo school, creates a new report server for the test and hands it the
 * seeded classes; peers() then passes the server addresses to each application instance. Clicks
 * are aimed at coordinates from an earlier snapshot, so the helpers wait for a condition, act, and
 * wait again for the effect. Failures come back as false or a snapshot that is not ok, with the
 * window's texts or the log's tail in the message where they help.
 */
#include "support/app_blackbox.h"

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "platform/http.h"
#include "support/eventually.h"
#include "support/report_service_control.h"
#include "utils/json_util.h"
#include "utils/texts.h"

namespace wh::test {

// ---- VirtualDisplay -------------------------------------------------------------------------

bool VirtualDisplay::start(QString* error) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is missing (package xvfb; run scripts/setup)");
        return false;
    }
    // -displayfd 1: Xvfb picks a free display and prints its number once it accepts clients.
    process_.setProgram(xvfb);
    // -noreset keeps the server from resetting when its last client leaves, so the display
    // outlives an application that is stopped and started again.
    process_.setArguments(
        {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24", "-noreset"});
    process_.start();
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    // The number may arrive in pieces, so reading goes on to the newline: "1" followed by "2\n" is
    // display 12, not 1. Each pass waits at most 200 ms, which lets an early exit of the server
    // end the loop long before the 20 s are over.
    while (waited.elapsed() < 20000 && !out.contains('\n')) {
        if (process_.state() == QProcess::NotRunning) break;
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
    }
    // Output that is empty after a timeout or an early exit fails this conversion just as stray
    // text does, so one check covers these cases. "99\n" is trimmed to 99 and becomes ":99" below.
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("Xvfb did not start: %1")
                     .arg(QString::fromLocal8Bit(process_.readAllStandardError()));
        stop();
        return false;
    }
    display_ = QStringLiteral(":%1").arg(number);
    return true;
}

// SIGTERM comes first so that Xvfb can remove its lock file and socket; SIGKILL follows only if it
// is still there after 5 s.
void VirtualDisplay::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// ---- UiWidget / UiSnapshot ------------------------------------------------------------------

QStringList UiWidget::items() const {
    // A missing or non-array "items" also ends up as an empty list. Code that must tell a widget
    // without entries from one that has no such list checks for the key itself, as combos() does.
    QStringList out;
    for (const auto& item : data.value("items").toArray()) out << item.toString();
    return out;
}

// The "visible" rectangle replaces the widget's own box when its width is above 0, so the click
// lands on the part that is reported as visible. Halves are rounded down: x 100 and width 51 give
// 125.
QPoint UiWidget::centre() const {
    const QJsonObject visible = data.value("visible").toObject();
    const QJsonObject& box = visible.value("width").toInt() > 0 ? visible : data;
    return {box.value("x").toInt() + box.value("width").toInt() / 2,
            box.value("y").toInt() + box.value("height").toInt() / 2};
}

// Returns a copy of the first match in the order of the probe, so the result stays usable after
// the snapshot is gone and further matches are ignored.
std::optional<UiWidget> UiSnapshot::find(const std::function<bool(const UiWidget&)>& match) const {
    for (const UiWidget& w : widgets)
        if (match(w)) return w;
    return std::nullopt;
}

std::optional<UiWidget> UiSnapshot::named(const QString& name) const {
    return find([&](const UiWidget& w) { return w.text("name") == name; });
}

// Both the class and the whole text must be equal; a button that reports the name of a subclass is
// not found.
std::optional<UiWidget> UiSnapshot::button(const QString& text) const {
    return find([&](const UiWidget& w) {
        return w.text("class") == QLatin1String("QPushButton") && w.text() == text;
    });
}

// Comparing only the end of the name lets callers leave out a namespace: a window reported as
// "ns::TeacherLoginDialog" matches "TeacherLoginDialog".
bool UiSnapshot::has_window(const QString& class_suffix) const {
    return find([&](const UiWidget& w) { return w.text("window").endsWith(class_suffix); })
        .has_value();
}

// Finds a combo box by one of its entries, which must match in full; the entry need not be the
// current one.
std::optional<UiWidget> UiSnapshot::combo_with(const QString& item) const {
    return find(
        [&](const UiWidget& w) { return w.data.contains("items") && w.items().contains(item); });
}

// Single-line inputs are left out because they can carry a placeholder too. The class test uses
// contains(), so names that merely include "LineEdit" are skipped as well.
std::optional<UiWidget> UiSnapshot::text_edit(const QString& placeholder) const {
    return find([&](const UiWidget& w) {
        return w.text("placeholder") == placeholder && !w.text("class").contains("LineEdit");
    });
}

// For failure messages. The arg() call with several strings fills all places in one pass, so an
// entry that itself contains "%1" is not mistaken for a place to fill.
std::string UiSnapshot::combos() const {
    QStringList out;
    for (const UiWidget& w : widgets)
        if (w.data.contains("items"))
            out << QStringLiteral("[%1] current \"%2\" of {%3}%4")
                       .arg(w.text("name"), w.text("current_text"), w.items().join(" | "),
                            w.enabled() ? QString() : QStringLiteral(" (disabled)"));
    return out.join('\n').toStdString();
}

// For failure messages: the modal window first, then one line per widget. Widgets with an empty
// text are skipped, so absence from this list does not mean absence from the window.
std::string UiSnapshot::texts() const {
    QStringList out;
    out << QStringLiteral("active modal: ") + active_modal;
    for (const UiWidget& w : widgets)
        if (!w.text().isEmpty())
            out << QStringLiteral("%1 [%2] %3").arg(w.text("class"), w.text("name"), w.text());
    return out.join('\n').toStdString();
}

// ---- the day's report in the window ---------------------------------------------------------

namespace {
// This is the key by which highlights_field() finds the field, so it has to equal the
// application's placeholder letter for letter. If the two differ, report_ready() stays false and
// its waits run into their timeouts.
const QString HIGHLIGHTS_PLACEHOLDER =
    QStringLiteral("Please describe the class's overall highlights and comments today...");
}  // namespace

// An empty result stands for a missing label as well as an empty one; report_ready() treats both
// as not ready.
QString published_label(const UiSnapshot& s) {
    const auto label = s.named(QStringLiteral("report_updated_label"));
    return label ? label->text() : QString();
}

QString workspace_status(const UiSnapshot& s) {
    const auto label = s.named(QStringLiteral("workspace_status_label"));
    return label ? label->text() : QString();
}

// A disabled field counts as absent, so a caller that gets a widget has one that was enabled when
// the snapshot was taken.
std::optional<UiWidget> highlights_field(const UiSnapshot& s) {
    const auto field = s.text_edit(HIGHLIGHTS_PLACEHOLDER);
    if (!field || !field->enabled()) return std::nullopt;
    return field;
}

// All conditions are judged on the same snapshot, and callers rely on that: once this holds,
// highlights_field() of that snapshot has a value. "Not published yet" passes, since a report need
// not be published to be editable.
bool report_ready(const UiSnapshot& s) {
    const QString published = published_label(s);
    return s.active_modal.isEmpty() && highlights_field(s).has_value() && !published.isEmpty() &&
           !published.startsWith(QStringLiteral("Loading"));
}

bool shows_text(const UiSnapshot& s, const QString& text) {
    return s.find([&](const UiWidget& w) { return w.text() == text; }).has_value();
}

// ---- AppInstance ----------------------------------------------------------------------------

AppInstance::AppInstance(const VirtualDisplay& display, AppPeers peers)
    : display_(display),
      peers_(std::move(peers)),
      probe_dir_(QDir::tempPath() + QStringLiteral("/whp-XXXXXX")) {
    // The XDG rules demand that the runtime folder, which start() exports as XDG_RUNTIME_DIR, be
    // accessible to its owner only.
    if (runtime_.isValid()) ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
}

AppInstance::~AppInstance() {
    stop();
}

QString AppInstance::program() {
    return QStringLiteral(WH_TEST_BIN_DIR "/wrenhollow");
}

// start() does not look at the temporary folders itself, so check this before the first start, as
// start_signed_in() does.
bool AppInstance::ready() const {
    return data_.isValid() && runtime_.isValid() && probe_dir_.isValid();
}

// The folders belong to the instance and not to the process, so a new start after stop() or kill()
// finds the data of the previous run. End a running process first: replacing a live QProcess kills
// it without an orderly exit.
bool AppInstance::start(QString* error) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Qt's own widgets for the file dialog, whatever desktop the test runs from.
    env.remove("QT_QPA_PLATFORMTHEME");
    env.remove("XDG_CURRENT_DESKTOP");
    env.insert("XDG_RUNTIME_DIR", runtime_.path());
    // Keeps the JACK client library from launching a sound server of its own.
    env.insert("JACK_NO_START_SERVER", "1");
    env.insert("WRENHOLLOW_DATA_DIR", data_.path());
    env.insert("WRENHOLLOW_UI_PROBE_SOCKET", probe_dir_.filePath(QStringLiteral("probe")));
    env.insert("FIREBASE_AUTH_EMULATOR_HOST", peers_.auth_host);
    env.insert("FIRESTORE_EMULATOR_HOST", peers_.firestore_host);
    // The environment begins as a copy of the test's own, so an empty peer must remove the
    // variable; merely not setting it would let an inherited value through. The same holds for the
    // key path below.
    if (peers_.storage_host.isEmpty())
        env.remove("FIREBASE_STORAGE_EMULATOR_HOST");
    else
        env.insert("FIREBASE_STORAGE_EMULATOR_HOST", peers_.storage_host);
    // Teacher-token mode, as the demo school runs: no service account on this desktop.
    if (peers_.service_account_path.isEmpty())
        env.remove("WRENHOLLOW_FIREBASE_KEY_PATH");
    else
        env.insert("WRENHOLLOW_FIREBASE_KEY_PATH", peers_.service_account_path);
    env.insert("WRENHOLLOW_FIREBASE_WEB_API_KEY", "demo-emulator-key");
    env.insert("WRENHOLLOW_REPORT_API_URL", peers_.report_api_url);
    env.insert("OPENAI_BASE_URL", peers_.openai_base_url);
    env.insert("OPENAI_API_KEY", "local-stand-in");
    env.insert("WRENHOLLOW_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest.json");
    // Comes last so that a test's own values win over everything set above. It can replace a
    // variable but not remove one.
    for (const QString& name : extra_env_.keys()) env.insert(name, extra_env_.value(name));
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // The counter gives each start its own file, so a restart does not overwrite the console
    // output of the run before. A file also needs no reader, unlike a pipe, which blocks the
    // writer when it is full.
    process_->setStandardOutputFile(
        QDir(data_.path()).filePath(QStringLiteral("console-%1.log").arg(++starts_)));
    process_->start(program(), {});
    // Success means only that the program was launched. Its window and probe socket may appear
    // later, which is why callers go on with wait_for().
    if (process_->waitForStarted(10000)) return true;
    if (error) *error = process_->errorString();
    return false;
}

bool AppInstance::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 AppInstance::pid() const {
    return process_ ? process_->processId() : 0;
}

// Gives the exit code after a normal exit, and -1 after a crash, after a kill that followed the 20
// s of grace, or when there is no process. A process that had already ended still yields its own
// code. process_ is null afterwards, so a second call returns -1.
int AppInstance::stop() {
    if (!process_) return -1;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(20000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    const int code = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    process_.reset();
    return code;
}

// Gives the application no chance to save or clean up. The data folder stays, so the next start()
// meets whatever had been written by then.
void AppInstance::kill() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();  // SIGKILL
        process_->waitForFinished(10000);
    }
    process_.reset();
}

// Keeps process_, so stop() can still fetch the code later. waitForFinished() also returns false
// for a process that had ended before the call; the added state check makes only one that is still
// running count as a timeout. The result -1 covers a timeout, a crash and no process alike.
int AppInstance::wait_finished(int timeout_ms) {
    if (!process_) return -1;
    if (!process_->waitForFinished(timeout_ms) && process_->state() != QProcess::NotRunning)
        return -1;
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

// One connection yields one snapshot: nothing is sent, and reading goes on until the application
// closes its end or 5 s have passed. A failed connection returns at once after its 1 s limit with
// ok left unset.
UiSnapshot AppInstance::probe() const {
    UiSnapshot snapshot;
    QLocalSocket socket;
    socket.connectToServer(probe_dir_.filePath(QStringLiteral("probe")));
    if (!socket.waitForConnected(1000)) return snapshot;
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (socket.state() == QLocalSocket::ConnectedState && waited.elapsed() < 5000) {
        socket.waitForReadyRead(200);
        bytes += socket.readAll();
    }
    // The peer's last bytes can still be buffered when the state changes to disconnected, so the
    // tail is collected after the loop.
    bytes += socket.readAll();
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // Truncated or invalid JSON parses to an empty object and is treated like no answer, so
    // wait_for() simply polls again.
    if (root.isEmpty()) return snapshot;
    snapshot.ok = true;
    snapshot.active_modal = root.value("active_modal").toString();
    for (const auto& value : root.value("widgets").toArray())
        snapshot.widgets.append(UiWidget{value.toObject()});
    return snapshot;
}

// Returns the last snapshot taken. On failure only its ok flag is cleared and the widgets remain,
// so ok must be checked before the content is relied on.
UiSnapshot AppInstance::wait_for(const std::function<bool(const UiSnapshot&)>& condition,
                                 int timeout_ms) const {
    UiSnapshot last;
    const bool held = eventually(
        [&] {
            // A dead application can no longer meet the condition; returning true here ends the
            // polling at once instead of using up the timeout.
            if (!running()) return true;
            last = probe();
            return last.ok && condition(last);
        },
        timeout_ms);
    // The polling may also have ended because the application died, so the last snapshot is judged
    // again. The condition therefore runs twice on a successful snapshot and should have no side
    // effects.
    if (!held || !last.ok || !condition(last)) last.ok = false;
    return last;
}

// Blocks until the tool ends. The 60 s limit also bounds the text for type_into(): at 30 ms a key,
// 1000 characters take about 30 s.
bool AppInstance::xdotool(const QStringList& args, QString* error) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_.display());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(60000)) {
        if (error) *error = QStringLiteral("xdotool hung");
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    if (tool.exitCode() == 0) return true;
    if (error) *error = QString::fromLocal8Bit(tool.readAllStandardError());
    return false;
}

// The caller owns the process and must keep it until the input is finished, because destroying a
// running QProcess kills it. Neither a failed start nor the exit code is reported here.
std::unique_ptr<QProcess> AppInstance::xdotool_async(const QStringList& args) const {
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_.display());
    tool->setProcessEnvironment(env);
    tool->start(QStringLiteral("xdotool"), args);
    tool->waitForStarted(10000);
    return tool;
}

bool AppInstance::click(const UiWidget& widget) const {
    // One xdotool run: the X server takes the move and the press in order. Not `mousemove
    // --sync`, which waits about 15 s when the pointer already rests on the spot (a widget
    // clicked before a restart sits where it was).
    const QPoint at = widget.centre();
    // True means that xdotool succeeded, not that the widget has reacted; the effect has to be
    // awaited in a later snapshot.
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The click gives the field the focus, and ctrl+a with BackSpace empties it, so the text replaces
// the old content instead of being added to it. The first step that fails skips the rest.
bool AppInstance::type_into(const UiWidget& field, const QString& text) const {
    return click(field) && xdotool({"key", "ctrl+a", "BackSpace"}) &&
           xdotool({"type", "--delay", "30", text});
}

// A log that cannot be opened reads as empty, so an empty result does not prove that the
// application logged nothing.
QString AppInstance::log_text() const {
    QFile file(QDir(data_.path()).filePath(QStringLiteral("app.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Only the presence of the key counts, not its value. A missing or malformed file means no saved
// login.
bool AppInstance::saved_login_present() const {
    QFile file(QDir(data_.path()).filePath(QStringLiteral("configs/config_settings.json")));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    return root.contains(QStringLiteral("teacher_login"));
}

// ---- AppBlackBoxTest ------------------------------------------------------------------------

void AppBlackBoxTest::SetUpTestSuite() {
    // A failure is only recorded here. SetUp() looks at suite_error_ and stops before it seeds
    // anything, which leaves devserver_ empty.
    display_ = new VirtualDisplay();
    if (!display_->start(&suite_error_)) return;
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        suite_error_ = QStringLiteral("xdotool is missing (run scripts/setup)");
}

void AppBlackBoxTest::TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
}

void AppBlackBoxTest::SetUp() {
    FirebaseEmulatorTest::SetUp();
    // A fatal assertion leaves only the function it is in, so SetUp() has to ask after each
    // seeding helper whether it may go on.
    if (HasFatalFailure() || !suite_error_.isEmpty()) return;
    ASSERT_TRUE(QFileInfo(AppInstance::program()).isExecutable())
        << "build the wrenhollow target first";
    // Must run before the report service is seeded, because it fills demo_, from which the classes
    // and children are taken.
    seed_demo_school();
    if (HasFatalFailure()) return;
    devserver_ = std::make_unique<DevserverProcess>();
    ASSERT_TRUE(devserver_->ok()) << devserver_->error().toStdString();
    seed_demo_report_service();
}

void AppBlackBoxTest::seed_demo_report_service() {
    // A school's report service knows its classes and their children, as the school database
    // does; the stand-in learns them from the seed.
    const std::string school =
        demo_.value("school").toObject().value("id").toString().toStdString();
    Json classes = Json::array();
    Json rosters = Json::object();
    for (const auto& value : demo_.value("classes").toArray()) {
        const QJsonObject cls = value.toObject();
        const std::string id = cls.value("id").toString().toStdString();
        classes.push_back({{"id", id},
                           {"schoolId", school},
                           {"name", cls.value("name").toString().toStdString()}});
        Json children = Json::array();
        for (const auto& child : cls.value("children").toArray())
            children.push_back(
                {{"id", child.toObject().value("id").toString().toStdString()},
                 {"name", child.toObject().value("name").toString().toStdString()},
                 {"gender", child.toObject().value("gender").toString().toStdString()}});
        // Rosters are keyed by school and class: school "s1" and class "c1" give "s1|c1". A class
        // without children still gets an entry, an empty array.
        rosters[school + "|" + id] = children;
    }
    ASSERT_TRUE(seed_report_service(*devserver_, {{"classes", classes}, {"rosters", rosters}}));
}

void AppBlackBoxTest::TearDown() {
    devserver_.reset();
}

// Needs a running devserver_, so it cannot be called after SetUp() has stopped early. The values
// are matched to the fields of AppPeers by position; swapping two strings would still compile.
AppPeers AppBlackBoxTest::peers() const {
    FirebaseEmulators& emulators = FirebaseEmulators::shared();
    return {emulators.auth_host(),
            emulators.firestore_host(),
            emulators.storage_host(),
            account_path_,
            devserver_->base_url() + QStringLiteral("/portal/api"),
            devserver_->openai_base_url()};
}

// The instance is created but not started; start_signed_in() or start() does that.
std::unique_ptr<AppInstance> AppBlackBoxTest::make_app(const VirtualDisplay& on) const {
    return std::make_unique<AppInstance>(on, peers());
}

// The script's whole standard output is parsed as one JSON object, so with --json it must print
// nothing else there. Its error output is shown when it exits with a code other than 0.
void AppBlackBoxTest::seed_demo_school() {
    QProcess seed;
    seed.start(QStringLiteral("node"),
               {QStringLiteral(WRENHOLLOW_SOURCE_DIR "/tools/demo_school/demo_school.js"),
                QStringLiteral("--json"), QStringLiteral("--project"),
                FirebaseEmulators::shared().project_id()});
    ASSERT_TRUE(seed.waitForFinished(60000));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(seed.readAllStandardOutput());
    ASSERT_TRUE(doc.isObject());
    demo_ = doc.object();
    // Checked here so that a seed without a teacher fails at once, not later as a sign-in with
    // empty credentials.
    ASSERT_FALSE(demo_account(QStringLiteral("teacher")).isEmpty());
}

// The first account with the role wins; an unknown role gives an empty account.
DemoAccount AppBlackBoxTest::demo_account(const QString& role) const {
    for (const auto& value : demo_.value("accounts").toArray())
        if (value.toObject().value("role").toString() == role) return value.toObject();
    return {};
}

// An unknown id gives an empty object, for which child_names() returns an empty list, so a
// mistyped id looks like a class without children.
QJsonObject AppBlackBoxTest::demo_class(const QString& id) const {
    for (const auto& value : demo_.value("classes").toArray())
        if (value.toObject().value("id").toString() == id) return value.toObject();
    return {};
}

QStringList AppBlackBoxTest::child_names(const QJsonObject& cls) {
    QStringList names;
    for (const auto& child : cls.value("children").toArray())
        names << child.toObject().value("name").toString();
    return names;
}

bool AppBlackBoxTest::is_login_dialog(const UiSnapshot& s) {
    return s.has_window(QStringLiteral("TeacherLoginDialog"));
}

// The choice rests on whether the "text" key is present, not on what it holds, so an e-mail field
// that is still empty is recognised: password = false takes the first field with the key, true the
// first without it.
std::optional<UiWidget> AppBlackBoxTest::login_field(const UiSnapshot& s, bool password) {
    QList<UiWidget> fields;
    for (const UiWidget& w : s.widgets)
        if (w.text("window").endsWith(QLatin1String("TeacherLoginDialog")) &&
            w.text("class") == QLatin1String("QLineEdit"))
            fields << w;
    // The e-mail field reports its text; the password field never does.
    for (const UiWidget& w : fields)
        if (w.data.contains("text") != password) return w;
    return std::nullopt;
}

bool AppBlackBoxTest::shows_summary(const UiSnapshot& s, const QString& summary) {
    const auto status = s.named(QStringLiteral("teacher_status_label"));
    return status && status->text() == summary;
}

// The two strings are filled in together and the number last, giving for example "Demo (teacher, 2
// class(es))". shows_summary() compares the whole label with such a text.
QString AppBlackBoxTest::account_summary(const DemoAccount& account, int classes) {
    return QStringLiteral("%1 (%2, %3 class(es))")
        .arg(account.value("display_name").toString(), account.value("role").toString())
        .arg(classes);
}

bool AppBlackBoxTest::sign_in_typed(AppInstance& app, const DemoAccount& account, QString* error) {
    UiSnapshot s = app.wait_for(is_login_dialog);
    if (!s.ok) {
        *error = QStringLiteral("no login dialog came up; log:\n") + app.log_text().right(2000);
        return false;
    }
    const auto email = login_field(s, false);
    const auto password = login_field(s, true);
    if (!email || !password) {
        *error = QStringLiteral("the login dialog has no e-mail and password fields");
        return false;
    }
    const QString address = account.value("email").toString();
    if (!app.type_into(*email, address) ||
        !app.type_into(*password, account.value("password").toString())) {
        *error = QStringLiteral("xdotool could not type");
        return false;
    }
    // xdotool can finish before the application has handled the keys, and Return would then submit
    // an incomplete form. Only the e-mail can be compared, as the password field reports no text.
    s = app.wait_for(
        [&](const UiSnapshot& snap) {
            const auto field = login_field(snap, false);
            return field && field->text() == address;
        },
        15000);
    if (!s.ok) {
        *error = QStringLiteral("the typed e-mail did not reach the field");
        return false;
    }
    app.xdotool({"key", "Return"});
    // Both signs are required in the same snapshot: the dialog is gone and the label begins with
    // the account's name. The role and the number of classes that may follow the name are not
    // checked here.
    s = app.wait_for([&](const UiSnapshot& snap) {
        const auto status = snap.named(QStringLiteral("teacher_status_label"));
        return !is_login_dialog(snap) && status &&
               status->text().startsWith(account.value("display_name").toString());
    });
    if (!s.ok) {
        *error = QStringLiteral("the toolbar never showed the signed-in account");
        return false;
    }
    return true;
}

// The first step that fails leaves its message in *error. The application is not stopped on
// failure, so the caller can still probe it or read its log.
UiSnapshot AppBlackBoxTest::start_signed_in(AppInstance& app, const QString& role,
                                            QString* error) const {
    UiSnapshot failed;
    if (!app.ready()) {
        *error = QStringLiteral("no temporary folders for the application");
        return failed;
    }
    if (!app.start(error) || !sign_in_typed(app, demo_account(role), error)) return failed;
    UiSnapshot s = app.wait_for(report_ready);
    if (!s.ok)
        *error = QStringLiteral("the report never became editable:\n%1\nlog:\n%2")
                     .arg(QString::fromStdString(app.probe().texts()), app.log_text().right(3000));
    return s;
}

bool AppBlackBoxTest::type_highlights(AppInstance& app, const QString& text, QString* error) {
    UiSnapshot s = app.wait_for(report_ready);
    // The field may be dereferenced without a check of its own because s.ok, tested first, means
    // that report_ready() held for this very snapshot.
    if (!s.ok || !app.type_into(*highlights_field(s), text)) {
        *error = QStringLiteral("the field could not be typed into:\n") +
                 QString::fromStdString(app.probe().texts());
        return false;
    }
    s = app.wait_for(
        [&](const UiSnapshot& snap) {
            const auto field = highlights_field(snap);
            return field && field->text() == text;
        },
        15000);
    if (!s.ok)
        *error = QStringLiteral("the typed text did not reach the field:\n") +
                 QString::fromStdString(app.probe().texts());
    return s.ok;
}

bool AppBlackBoxTest::publish_from_toolbar(AppInstance& app, QString* error) {
    UiSnapshot s = app.wait_for(report_ready);
    const auto publish = s.ok ? s.named(QStringLiteral("upload_mobile_btn")) : std::nullopt;
    if (!publish || !publish->enabled() || !app.click(*publish)) {
        *error = QStringLiteral("Publish Report could not be clicked:\n") +
                 QString::fromStdString(app.probe().texts());
        return false;
    }
    // Taken from the shared text table so that the wait follows the wording there instead of a
    // second copy.
    const QString success = texts::get(texts::BODY, "mobile_upload_success");
    s = app.wait_for([&](const UiSnapshot& snap) { return shows_text(snap, success); });
    if (!s.ok) {
        *error = QStringLiteral("publishing did not succeed:\n%1\nlog:\n%2")
                     .arg(QString::fromStdString(app.probe().texts()), app.log_text().right(3000));
        return false;
    }
    // report_ready() holds only when no modal window is left, so the success message has to be
    // closed before the wait below can end.
    app.xdotool({"key", "Return"});
    // report_ready() alone would also accept the label "Not published yet", so that text is ruled
    // out here.
    s = app.wait_for([](const UiSnapshot& snap) {
        return report_ready(snap) && published_label(snap) != QLatin1String("Not published yet");
    });
    if (!s.ok)
        *error = QStringLiteral("the window did not come back after publishing:\n") +
                 QString::fromStdString(app.probe().texts());
    return s.ok;
}

// Publishes through the HTTP interface, without the window: sign in, load the record, change its
// highlights, send it back. The class id and the date go into the query unescaped, so they must
// not contain characters such as "&" or a space.
bool AppBlackBoxTest::publish_directly(const DemoAccount& account, const QString& class_id,
                                       const QString& date, const QString& highlights,
                                       QString* error) const {
    const http::Response signed_in = http::post_json(
        "http://" + FirebaseEmulators::shared().auth_host().toStdString() +
            "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=demo-key",
        {{"email", account.value("email").toString().toStdString()},
         {"password", account.value("password").toString().toStdString()},
         {"returnSecureToken", true}});
    const QString token = json_text(signed_in.json().value_or(Json::object()), "idToken");
    if (token.isEmpty()) {
        *error = QStringLiteral("sign-in failed: ") + signed_in.describe();
        return false;
    }
    const http::Headers bearer{{"Authorization", "Bearer " + token.toStdString()}};
    const std::string api = report_api_url(*devserver_).toStdString();
    const std::string school =
        demo_.value("school").toObject().value("id").toString().toStdString();
    const http::Response loaded =
        http::get(api + "/report?schoolId=" + school + "&classId=" + class_id.toStdString() +
                      "&date=" + date.toStdString(),
                  bearer);
    // A body that is not JSON becomes a null value here and so fails the is_object() test together
    // with other unusable answers.
    Json record = loaded.json().value_or(Json());
    if (!loaded.ok() || !record.is_object()) {
        *error = QStringLiteral("loading failed: ") + loaded.describe();
        return false;
    }
    // Only the highlights change; the rest of the record goes back as it was loaded. The revision
    // sent as expectedRevision is also the loaded one, so it names the state this change is based
    // on.
    record["classroomHighlights"] = highlights.toStdString();
    const http::Response published =
        http::post_json(api + "/report/sync",
                        {{"draft", record}, {"expectedRevision", record["revision"]}}, bearer);
    if (!published.ok()) *error = QStringLiteral("publishing failed: ") + published.describe();
    return published.ok();
}

}  // namespace wh::test
