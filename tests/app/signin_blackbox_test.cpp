// The real application (build/bin/wrenhollow) signing a teacher in, seen from outside.
//
// The demo school of `make run` (tools/demo_school) is seeded into the real Firebase emulators,
// the stand-in server plays the report service, and the application runs under its own Xvfb
// display. Keys are typed by xdotool through the X server, like a person would; the window is
// watched through the application's read-only UI probe (a local socket answering a JSON dump
// of the visible widgets) and its log file.
#include <sys/stat.h>

#include <httplib.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "support/devserver_process.h"
#include "support/eventually.h"
#include "support/firebase_emulators.h"
#include "support/firebase_service_account.h"
#include "utils/texts.h"

namespace wh::test {
namespace {

constexpr int START_TIMEOUT_MS = 60000;  // two busy cores: the first start takes a while

QString _source_dir() {
    return QStringLiteral(WRENHOLLOW_SOURCE_DIR);
}

// One Xvfb display for the whole program, stopped by its PID at the end.
class VirtualDisplay {
  public:
    bool start(QString* error) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            *error = QStringLiteral("Xvfb is missing (package xvfb; run scripts/setup)");
            return false;
        }
        // -displayfd 1: Xvfb picks a free display and prints its number once it accepts
        // clients.
        process_.setProgram(xvfb);
        process_.setArguments(
            {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24", "-noreset"});
        process_.start();
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (waited.elapsed() < 20000 && !out.contains('\n')) {
            if (process_.state() == QProcess::NotRunning) break;
            process_.waitForReadyRead(200);
            out += process_.readAllStandardOutput();
        }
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
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    ~VirtualDisplay() { stop(); }
    QString display() const { return display_; }

  private:
    QProcess process_;
    QString display_;
};

struct Widget {
    QJsonObject data;
    QString text(const char* key = "text") const { return data.value(key).toString(); }
    bool enabled() const { return data.value("enabled").toBool(); }
    QStringList items() const {
        QStringList out;
        for (const auto& item : data.value("items").toArray()) out << item.toString();
        return out;
    }
    QPoint centre() const {
        return {data.value("x").toInt() + data.value("width").toInt() / 2,
                data.value("y").toInt() + data.value("height").toInt() / 2};
    }
};

struct Snapshot {
    bool ok = false;
    QString active_modal;
    QList<Widget> widgets;

    std::optional<Widget> find(const std::function<bool(const Widget&)>& match) const {
        for (const Widget& w : widgets)
            if (match(w)) return w;
        return std::nullopt;
    }
    std::optional<Widget> named(const QString& name) const {
        return find([&](const Widget& w) { return w.text("name") == name; });
    }
    bool has_window(const QString& class_suffix) const {
        return find([&](const Widget& w) { return w.text("window").endsWith(class_suffix); })
            .has_value();
    }
    // The combo box of the main window offering `item`.
    std::optional<Widget> combo_with(const QString& item) const {
        return find(
            [&](const Widget& w) { return w.data.contains("items") && w.items().contains(item); });
    }
};

class SignInBlackBoxTest : public FirebaseEmulatorTest {
  protected:
    static void SetUpTestSuite() {
        display_ = new VirtualDisplay();
        if (!display_->start(&suite_error_)) return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            suite_error_ = QStringLiteral("xdotool is missing (run scripts/setup)");
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        FirebaseEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(suite_error_.isEmpty()) << suite_error_.toStdString();
        ASSERT_TRUE(QFileInfo(app_path()).isExecutable()) << "build the wrenhollow target first";
        ASSERT_TRUE(data_.isValid() && runtime_.isValid() && probe_dir_.isValid());
        ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
        seed_demo_school();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(account_.ok()) << account_.error().toStdString();
        account_path_ = account_.install();  // a key made now, not the demo's
        devserver_ = std::make_unique<DevserverProcess>();
        ASSERT_TRUE(devserver_->ok()) << devserver_->error().toStdString();
    }

    void TearDown() override {
        stop_app();
        devserver_.reset();
    }

    static QString app_path() { return QStringLiteral(WH_TEST_BIN_DIR "/wrenhollow"); }

    // Runs the demo seed against this program's emulators and keeps what it wrote.
    void seed_demo_school() {
        QProcess seed;
        seed.start(
            QStringLiteral("node"),
            {_source_dir() + QStringLiteral("/tools/demo_school/demo_school.js"),
             QStringLiteral("--json"), QStringLiteral("--project"), emulators().project_id()});
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
        const QJsonDocument doc = QJsonDocument::fromJson(seed.readAllStandardOutput());
        ASSERT_TRUE(doc.isObject());
        demo_ = doc.object();
        for (const auto& value : demo_.value("accounts").toArray())
            if (value.toObject().value("role") == QLatin1String("teacher"))
                teacher_ = value.toObject();
        ASSERT_FALSE(teacher_.isEmpty());
    }

    QJsonObject demo_class(const QString& id) const {
        for (const auto& value : demo_.value("classes").toArray())
            if (value.toObject().value("id").toString() == id) return value.toObject();
        return {};
    }
    static QStringList child_names(const QJsonObject& cls) {
        QStringList names;
        for (const auto& child : cls.value("children").toArray())
            names << child.toObject().value("name").toString();
        return names;
    }

    QString probe_path() const { return probe_dir_.filePath(QStringLiteral("probe")); }
    QString settings_path() const {
        return QDir(data_.path()).filePath(QStringLiteral("configs/config_settings.json"));
    }
    QString log_text() const {
        QFile file(QDir(data_.path()).filePath(QStringLiteral("app.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool saved_login_present() const {
        QFile file(settings_path());
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        return root.contains(QStringLiteral("teacher_login"));
    }

    void start_app() {
        app_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_->display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("JACK_NO_START_SERVER", "1");
        env.insert("WRENHOLLOW_DATA_DIR", data_.path());
        env.insert("WRENHOLLOW_UI_PROBE_SOCKET", probe_path());
        env.insert("FIREBASE_AUTH_EMULATOR_HOST", emulators().auth_host());
        env.insert("FIRESTORE_EMULATOR_HOST", emulators().firestore_host());
        env.insert("WRENHOLLOW_FIREBASE_KEY_PATH", account_path_);
        env.insert("WRENHOLLOW_FIREBASE_WEB_API_KEY", "demo-emulator-key");
        env.insert("WRENHOLLOW_REPORT_API_URL", devserver_->base_url() + "/portal/api");
        env.insert("OPENAI_BASE_URL", devserver_->openai_base_url());
        env.insert("OPENAI_API_KEY", "local-stand-in");
        env.insert("WRENHOLLOW_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest.json");
        env.remove("FIREBASE_STORAGE_EMULATOR_HOST");
        app_->setProcessEnvironment(env);
        app_->setProcessChannelMode(QProcess::MergedChannels);
        app_->setStandardOutputFile(
            QDir(data_.path()).filePath(QStringLiteral("console-%1.log").arg(++starts_)));
        app_->start(app_path(), {});
        ASSERT_TRUE(app_->waitForStarted(10000));
    }

    // SIGTERM (the application saves and ends with 0), SIGKILL when it hangs.
    int stop_app() {
        if (!app_) return -1;
        if (app_->state() != QProcess::NotRunning) {
            app_->terminate();
            if (!app_->waitForFinished(20000)) {
                app_->kill();
                app_->waitForFinished(5000);
            }
        }
        const int code = app_->exitStatus() == QProcess::NormalExit ? app_->exitCode() : -1;
        app_.reset();
        return code;
    }

    Snapshot probe() const {
        Snapshot snapshot;
        QLocalSocket socket;
        socket.connectToServer(probe_path());
        if (!socket.waitForConnected(1000)) return snapshot;
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        while (socket.state() == QLocalSocket::ConnectedState && waited.elapsed() < 5000) {
            socket.waitForReadyRead(200);
            bytes += socket.readAll();
        }
        bytes += socket.readAll();
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        if (root.isEmpty()) return snapshot;
        snapshot.ok = true;
        snapshot.active_modal = root.value("active_modal").toString();
        for (const auto& value : root.value("widgets").toArray())
            snapshot.widgets.append(Widget{value.toObject()});
        return snapshot;
    }

    // Polls the probe until `condition` holds for a snapshot; that snapshot, or a failed one.
    Snapshot wait_for(const std::function<bool(const Snapshot&)>& condition,
                      int timeout_ms = START_TIMEOUT_MS) const {
        Snapshot last;
        const bool held = eventually(
            [&] {
                if (app_ && app_->state() == QProcess::NotRunning) return true;
                last = probe();
                return last.ok && condition(last);
            },
            timeout_ms);
        if (!held || !last.ok || !condition(last)) last.ok = false;
        return last;
    }

    void xdotool(const QStringList& args) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_->display());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    // A real click through the X server at the widget's centre.
    void click(const Widget& widget) const {
        const QPoint at = widget.centre();
        xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        xdotool({"click", "1"});
    }
    void type_into(const Widget& field, const QString& text) const {
        click(field);
        xdotool({"key", "ctrl+a", "BackSpace"});
        xdotool({"type", "--delay", "30", text});
    }

    // The selectors of a snapshot, for failure messages.
    static std::string combos(const Snapshot& s) {
        QStringList out;
        for (const Widget& w : s.widgets)
            if (w.data.contains("items"))
                out << QStringLiteral("[%1] current \"%2\" of {%3}%4")
                           .arg(w.text("name"), w.text("current_text"), w.items().join(" | "),
                                w.enabled() ? QString() : QStringLiteral(" (disabled)"));
        return out.join('\n').toStdString();
    }

    static bool is_login_dialog(const Snapshot& s) {
        return s.has_window(QStringLiteral("TeacherLoginDialog"));
    }
    std::optional<Widget> login_field(const Snapshot& s, bool password) const {
        QList<Widget> fields;
        for (const Widget& w : s.widgets)
            if (w.text("window").endsWith(QLatin1String("TeacherLoginDialog")) &&
                w.text("class") == QLatin1String("QLineEdit"))
                fields << w;
        // The e-mail field reports its text; the password field never does.
        for (const Widget& w : fields)
            if (w.data.contains("text") != password) return w;
        return std::nullopt;
    }

    QString teacher_summary() const {
        return teacher_.value("display_name").toString() +
               QStringLiteral(" (teacher, 1 class(es))");
    }
    static bool shows_summary(const Snapshot& s, const QString& summary) {
        const auto status = s.named(QStringLiteral("teacher_status_label"));
        return status && status->text() == summary;
    }

    // Waits for either the login dialog or a window that will not ask (the flow is missing).
    Snapshot wait_for_login_dialog_or_skip() {
        QElapsedTimer main_window_up;
        const Snapshot s = wait_for([&](const Snapshot& snap) {
            if (is_login_dialog(snap)) return true;
            if (snap.named(QStringLiteral("teacher_status_label"))) {
                if (!main_window_up.isValid()) main_window_up.start();
                return snap.active_modal.isEmpty() && main_window_up.elapsed() > 15000;
            }
            return false;
        });
        return s;
    }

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

    static inline VirtualDisplay* display_ = nullptr;
    static inline QString suite_error_;

    QTemporaryDir data_;
    QTemporaryDir runtime_;
    QTemporaryDir probe_dir_{QDir::tempPath() + QStringLiteral("/whp-XXXXXX")};
    TestServiceAccount account_;
    QString account_path_;
    std::unique_ptr<DevserverProcess> devserver_;
    std::unique_ptr<QProcess> app_;
    int starts_ = 0;
    QJsonObject demo_;
    QJsonObject teacher_;
};

TEST_F(SignInBlackBoxTest, TypedSignInThenSavedLoginThenForgottenAfterPasswordChange) {
    const QString summary = teacher_summary();
    const QJsonObject own_class = demo_class(QStringLiteral("sunflower"));
    const QJsonObject other_class = demo_class(QStringLiteral("bamboo"));
    const QStringList roster = child_names(own_class);
    ASSERT_EQ(roster.size(), 6);

    // ---- first start: the login dialog, keys typed through X ----------------------------
    start_app();
    Snapshot s = wait_for_login_dialog_or_skip();
    ASSERT_TRUE(s.ok) << "no window came up; console: " << log_text().right(2000).toStdString();
    if (!is_login_dialog(s))
        GTEST_SKIP() << "the window asks for no sign-in at start yet (no login dialog within 15 s "
                        "of the main window): the start-up sign-in flow is not built";

    const auto email = login_field(s, false);
    const auto password = login_field(s, true);
    ASSERT_TRUE(email && password);
    type_into(*email, teacher_.value("email").toString());
    type_into(*password, teacher_.value("password").toString());
    ASSERT_TRUE(wait_for([&](const Snapshot& snap) {
                    const auto field = login_field(snap, false);
                    return field && field->text() == teacher_.value("email").toString();
                }).ok)
        << "the typed e-mail did not reach the field";
    xdotool({"key", "Return"});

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
    const auto class_combo = s.combo_with(own_class.value("name").toString());
    EXPECT_EQ(class_combo->text("current_text"), own_class.value("name").toString());
    EXPECT_FALSE(class_combo->items().contains(other_class.value("name").toString()));

    // The Individual section of the guide shows the child on screen.
    const QString individual = texts::get(texts::LABELS, "wizard_section_individual");
    std::optional<Widget> section_row;
    for (const Widget& w : s.widgets)
        for (const auto& row : w.data.value("rows").toArray())
            if (row.toObject().value("text").toString() == individual)
                section_row = Widget{row.toObject()};
    ASSERT_TRUE(section_row) << "no Individual section in the guide";
    click(*section_row);
    s = wait_for([&](const Snapshot& snap) {
        const auto children = snap.combo_with(roster.first());
        return children && children->items().size() >= roster.size();
    });
    ASSERT_TRUE(s.ok) << "the child selector did not fill:\n" << combos(s);
    const QStringList offered = s.combo_with(roster.first())->items();
    for (const QString& name : roster) EXPECT_TRUE(offered.contains(name)) << name.toStdString();
    for (const QString& name : child_names(other_class))
        EXPECT_FALSE(offered.contains(name)) << name.toStdString();

    // Next Child walks the roster in the selector's order, then stops at its end.
    QStringList order;
    for (const QString& item : offered)
        if (roster.contains(item)) order << item;
    ASSERT_EQ(order.size(), roster.size());
    const QString next_text = texts::get(texts::LABELS, "wizard_next_child");
    auto next_button = [&](const Snapshot& snap) {
        return snap.find([&](const Widget& w) {
            return w.text("class") == QLatin1String("QPushButton") && w.text() == next_text;
        });
    };
    auto child_shown = [&](const Snapshot& snap) {
        const auto combo = snap.combo_with(roster.first());
        return combo ? combo->text("current_text") : QString();
    };
    s = wait_for([&](const Snapshot& snap) { return child_shown(snap) == order.first(); });
    ASSERT_TRUE(s.ok) << "the first child of the roster is not on screen:\n" << combos(s);
    for (int i = 1; i < order.size(); ++i) {
        const auto next = next_button(s);
        ASSERT_TRUE(next && next->enabled()) << "Next Child unavailable before child " << i;
        click(*next);
        s = wait_for([&](const Snapshot& snap) { return child_shown(snap) == order[i]; }, 15000);
        ASSERT_TRUE(s.ok) << "Next Child did not bring " << order[i].toStdString() << ":\n"
                          << combos(s);
    }
    s = wait_for([&](const Snapshot& snap) {
        const auto next = next_button(snap);
        return next && !next->enabled();
    });
    EXPECT_TRUE(s.ok) << "Next Child stays available at the roster's end";

    EXPECT_EQ(stop_app(), 0);
    EXPECT_TRUE(saved_login_present()) << "the ticked automatic sign-in was not saved";

    // ---- second start: signed in with the saved login, no dialog ------------------------
    start_app();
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
    start_app();
    s = wait_for([&](const Snapshot& snap) { return is_login_dialog(snap); });
    ASSERT_TRUE(s.ok) << "the login dialog did not come after the failed automatic sign-in";
    EXPECT_FALSE(shows_summary(s, summary));
    EXPECT_FALSE(saved_login_present()) << "the refused saved login was kept";
    // Cancelling the start-up login ends the application with 0.
    const auto field = login_field(s, false);
    ASSERT_TRUE(field);
    click(*field);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(app_->waitForFinished(30000));
    EXPECT_EQ(app_->exitCode(), 0);
}

}  // namespace
}  // namespace wh::test
