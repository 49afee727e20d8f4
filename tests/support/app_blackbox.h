#pragma once
// Running the real application (build/bin/wrenhollow) from outside, for black-box tests.
//
// The demo school of `make run` (tools/demo_school) is seeded into the real Firebase emulators,
// the stand-in server plays the report service (its media in the Cloud Storage emulator), and
// each application runs under an Xvfb display with its own data folder. Keys and clicks go
// through the X server by xdotool, like a person's; the window is watched through the
// application's read-only UI probe (a local socket answering a JSON dump of the visible
// widgets) and its log file.
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "support/devserver_process.h"
#include "support/firebase_emulators.h"

namespace wh::test {

inline constexpr int APP_START_TIMEOUT_MS = 60000;  // two busy cores: a start takes a while

// One Xvfb display, stopped by its PID.
class VirtualDisplay {
  public:
    // False with the reason when Xvfb is missing or does not start.
    bool start(QString* error);
    void stop();
    ~VirtualDisplay() { stop(); }
    QString display() const { return display_; }

  private:
    QProcess process_;
    QString display_;
};

// One widget of a probe answer.
struct UiWidget {
    QJsonObject data;
    QString text(const char* key = "text") const { return data.value(key).toString(); }
    bool enabled() const { return data.value("enabled").toBool(); }
    QStringList items() const;
    // The middle of the part of the widget that is on screen (scrolled-out parts excluded).
    QPoint centre() const;
};

struct UiSnapshot {
    bool ok = false;
    QString active_modal;
    QList<UiWidget> widgets;

    std::optional<UiWidget> find(const std::function<bool(const UiWidget&)>& match) const;
    std::optional<UiWidget> named(const QString& name) const;
    // A push button of the given text.
    std::optional<UiWidget> button(const QString& text) const;
    bool has_window(const QString& class_suffix) const;
    // The combo box offering `item`.
    std::optional<UiWidget> combo_with(const QString& item) const;
    // The text edit whose placeholder is `placeholder`.
    std::optional<UiWidget> text_edit(const QString& placeholder) const;
    // The selectors of a snapshot, for failure messages.
    std::string combos() const;
    // Every visible text, for failure messages.
    std::string texts() const;
};

// ---- the day's report in the window ------------------------------------------------------

// The toolbar's publish time label ("Not published yet", "Loading…", a time); empty before the
// workspace has a report client.
QString published_label(const UiSnapshot& s);
// The status bar's message (shown only when something needs the teacher).
QString workspace_status(const UiSnapshot& s);
// The editor's Classroom Highlights field while it can be edited.
std::optional<UiWidget> highlights_field(const UiSnapshot& s);
// The report is loaded, editable and no box is open.
bool report_ready(const UiSnapshot& s);
// Some widget shows exactly `text`.
bool shows_text(const UiSnapshot& s, const QString& text);

// Where the application finds its peers.
struct AppPeers {
    QString auth_host;
    QString firestore_host;
    QString storage_host;
    QString service_account_path;
    QString report_api_url;
    QString openai_base_url;
};

// One application process with its own data folder, probe socket and display.
class AppInstance {
  public:
    AppInstance(const VirtualDisplay& display, AppPeers peers);
    ~AppInstance();
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    static QString program();
    bool ready() const;  // the temporary folders exist
    QString data_path() const { return data_.path(); }

    // Environment for the next start(), applied over everything start() sets.
    void set_environment(const QProcessEnvironment& extra) { extra_env_ = extra; }
    // Starts the application; false with the reason when it does not start.
    bool start(QString* error = nullptr);
    bool running() const;
    qint64 pid() const;
    // SIGTERM (the application saves and ends with 0), SIGKILL when it hangs; its exit code,
    // or -1 when it crashed or never ran.
    int stop();
    // SIGKILL, nothing saved on the way out.
    void kill();
    // Waits up to `timeout_ms` for the process to end on its own; its exit code, or -1.
    int wait_finished(int timeout_ms);

    UiSnapshot probe() const;
    // Polls the probe until `condition` holds; that snapshot, or one with ok false (also when
    // the application ended).
    UiSnapshot wait_for(const std::function<bool(const UiSnapshot&)>& condition,
                        int timeout_ms = APP_START_TIMEOUT_MS) const;

    // xdotool on this instance's display; false with stderr in `error`.
    bool xdotool(const QStringList& args, QString* error = nullptr) const;
    // Starts xdotool without waiting (for a kill in the middle of typing).
    std::unique_ptr<QProcess> xdotool_async(const QStringList& args) const;
    // A real click through the X server at the widget's visible centre.
    bool click(const UiWidget& widget) const;
    // Click, select all, erase, then type `text` key by key.
    bool type_into(const UiWidget& field, const QString& text) const;

    QString log_text() const;
    bool saved_login_present() const;

  private:
    const VirtualDisplay& display_;
    AppPeers peers_;
    QTemporaryDir data_;
    QTemporaryDir runtime_;
    QTemporaryDir probe_dir_;
    std::unique_ptr<QProcess> process_;
    QProcessEnvironment extra_env_;
    int starts_ = 0;
};

// A demo account of the seed: uid, email, password, display_name, role.
using DemoAccount = QJsonObject;

// Base of black-box tests: the emulators with the demo school (the school database's rules
// enforced, no service account: the application reads with the teacher's own token), the
// stand-in server and one display. A missing Xvfb or xdotool is kept in tools_missing() for
// the test to skip or fail on.
class AppBlackBoxTest : public FirebaseEmulatorTest {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static QString tools_missing() { return suite_error_; }
    static const VirtualDisplay& display() { return *display_; }
    AppPeers peers() const;
    std::unique_ptr<AppInstance> make_app(const VirtualDisplay& on) const;

    // Runs the demo seed against this program's emulators and keeps what it wrote.
    void seed_demo_school();
    // Gives the stand-in report service the demo school's classes and rosters.
    void seed_demo_report_service();
    DemoAccount demo_account(const QString& role) const;
    QJsonObject demo_class(const QString& id) const;
    static QStringList child_names(const QJsonObject& cls);

    // Types the account into the start-up login dialog and waits until the toolbar shows the
    // account; false with the reason.
    static bool sign_in_typed(AppInstance& app, const DemoAccount& account, QString* error);
    static bool is_login_dialog(const UiSnapshot& s);
    static std::optional<UiWidget> login_field(const UiSnapshot& s, bool password);
    static bool shows_summary(const UiSnapshot& s, const QString& summary);
    // "Name (role, N class(es))" as the toolbar shows it.
    static QString account_summary(const DemoAccount& account, int classes);
    // Starts `app`, signs the demo account of `role` in by typing, and waits until the day's
    // report can be edited; that snapshot, or one with ok false and the reason in `error`.
    UiSnapshot start_signed_in(AppInstance& app, const QString& role, QString* error) const;
    // Replaces the Classroom Highlights with `text`, typed; false with the reason.
    static bool type_highlights(AppInstance& app, const QString& text, QString* error);
    // Publish Report, the success box answered, the window back; false with the reason.
    static bool publish_from_toolbar(AppInstance& app, QString* error);
    // Publishes the day's report of the class as `account` through the service's API, as
    // another computer would: signs in at the Authentication emulator, loads the published
    // report, replaces its highlights and publishes it. False with the reason.
    bool publish_directly(const DemoAccount& account, const QString& class_id, const QString& date,
                          const QString& highlights, QString* error) const;

    static inline VirtualDisplay* display_ = nullptr;
    static inline QString suite_error_;

    QString account_path_;  // no service account: the teachers' own tokens
    std::unique_ptr<DevserverProcess> devserver_;
    QJsonObject demo_;
};

}  // namespace wh::test
