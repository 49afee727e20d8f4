// Sign-in and publish over a school's ordinary network: the real window (offscreen) in
// teacher-token mode against the Firebase emulators and the stand-in report service, each
// reached through a loopback relay that delays every chunk by 50 ms each way (a 100 ms round
// trip; opening a connection costs one more). For 1 class × 30 children listed by id and for
// 5 × 30 it prints, as medians of 5 runs: the requests and connections of the sign-in, the
// time from the password to the report editable, the requests of a publish and the time to
// its success notice, and the longest time the window did not answer (a 5 ms timer's gaps).
//
// Targets: sign-in → editable ≤ 1.0 s (1 × 30) and ≤ 1.5 s (5 × 30); publish → notice ≤ 0.6 s.
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "accounts/firebase_access.h"
#include "accounts/teacher_auth.h"
#include "accounts/teacher_session.h"
#include "gui/gui_main.h"
#include "gui/main_window/answering_wait.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/message_box.h"
#include "gui/report_workspace_controller.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "platform/http.h"
#include "support/delay_relay.h"
#include "support/devserver_process.h"
#include "support/firebase_emulators.h"
#include "support/report_service_control.h"
#include "support/temp_data_dir.h"
#include "utils/json_util.h"
#include "workspace/report_api.h"

namespace {

using namespace std::chrono_literals;
using wh::Json;

std::chrono::milliseconds ONE_WAY = 50ms;  // --delay MS for another link
int RUNS = 5;                              // --runs N for a quicker look
constexpr int CHILDREN_PER_CLASS = 30;
constexpr const char* WEB_API_KEY = "bench-web-key";
constexpr const char* PASSWORD = "Bench-pass-1";

struct Relays {
    std::unique_ptr<wh::test::DelayRelay> auth, firestore, service;
    std::uint64_t requests() const {
        return auth->requests() + firestore->requests() + service->requests();
    }
    std::uint64_t connections() const {
        return auth->connections() + firestore->connections() + service->connections();
    }
    void reset() {
        auth->reset_counts();
        firestore->reset_counts();
        service->reset_counts();
    }
};

std::unique_ptr<wh::test::DelayRelay> relay_to(const QString& host_port) {
    const QStringList parts = host_port.split(':');
    auto relay = std::make_unique<wh::test::DelayRelay>(parts.value(0).toStdString(),
                                                        parts.value(1).toInt(), ONE_WAY);
    if (!relay->start()) return nullptr;
    return relay;
}

// The school: `classes` classes of 30 children each, every child listed by id in the
// teacher's affiliation; the report service knows the same classes and rosters.
bool seed(const wh::test::FirebaseEmulators& e, const wh::test::DevserverProcess& service,
          int classes, const QString& uid, const QString& email) {
    if (!e.reset() || !e.create_user(email, PASSWORD, "Bench Teacher", uid)) return false;
    bool ok = e.put_document("schools/s1", {{"name", "Bench School"}});
    Json rows = Json::array();
    Json class_ids = Json::array();
    Json service_classes = Json::array();
    Json rosters = Json::object();
    for (int c = 1; c <= classes; ++c) {
        const std::string klass = "c" + std::to_string(c);
        class_ids.push_back(klass);
        ok = ok && e.put_document(QString::fromStdString("schools/s1/classes/" + klass),
                                  {{"name", "Class " + std::to_string(c)}});
        service_classes.push_back(
            {{"id", klass}, {"schoolId", "s1"}, {"name", "Class " + std::to_string(c)}});
        Json roster = Json::array();
        for (int k = 0; k < CHILDREN_PER_CLASS; ++k) {
            const std::string child = klass + "-k" + std::to_string(k);
            const std::string name = "Child " + std::to_string(c) + "." + std::to_string(k);
            ok = ok && e.put_document(QString::fromStdString("schools/s1/classes/" + klass +
                                                             "/children/" + child),
                                      {{"name", name}, {"gender", k % 2 ? "male" : "female"}});
            rows.push_back({{"school_id", "s1"}, {"class_id", klass}, {"child_id", child}});
            roster.push_back({{"id", child}, {"name", name}, {"gender", k % 2 ? "boy" : "girl"}});
        }
        rosters["s1|" + klass] = roster;
    }
    ok = ok &&
         e.put_document("user_profiles/" + uid, {{"role", "teacher"}, {"nick_name", "Ms Bench"}});
    ok = ok &&
         e.put_document("user_affiliations/" + uid,
                        {{"school_ids", {"s1"}}, {"class_ids", class_ids}, {"children", rows}});
    ok = ok && service.reset() &&
         wh::test::seed_report_service(service,
                                       {{"classes", service_classes}, {"rosters", rosters}});
    return ok;
}

// Runs the event loop until `done` or `limit_ms`; false on time-out.
template <typename Done>
bool wait_for(Done&& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The longest gap between the ticks of a 5 ms timer: how long the window did not answer.
class Responsiveness {
  public:
    Responsiveness() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, clock_.elapsed() - last_);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

struct Run {
    double sign_in_s = 0;
    std::uint64_t sign_in_requests = 0;
    std::uint64_t sign_in_connections = 0;
    qint64 sign_in_frozen_ms = 0;
    double publish_s = 0;
    std::uint64_t publish_requests = 0;
    qint64 publish_frozen_ms = 0;
    bool ok = false;
};

Run run_once(Relays& relays, const wh::test::DevserverProcess& service, int classes, int index) {
    Run run;
    const auto& e = wh::test::FirebaseEmulators::shared();
    const QString uid = QStringLiteral("u-bench-%1").arg(index);
    const QString email = QStringLiteral("bench%1@school.test").arg(index);
    e.export_hosts();  // the seeding goes straight to the emulators
    if (!seed(e, service, classes, uid, email)) {
        std::fprintf(stderr, "seeding failed\n");
        return run;
    }
    // The program talks to everything through the relays.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", relays.auth->host().c_str());
    qputenv("FIRESTORE_EMULATOR_HOST", relays.firestore->host().c_str());
    qputenv(wh::workspace::REPORT_API_URL_ENV,
            QByteArray("http://") + relays.service->host().c_str() + "/portal/api");

    wh::test::TempDataDir data;
    wh::write_json_file_atomic(data.file(QStringLiteral("configs/config_content.json")),
                               wh::get_default_content_config());
    wh::message_box::reset();
    auto window = std::make_unique<wh::MainWindow>();
    window->show();
    wait_for([] { return false; }, 50);
    Responsiveness frozen;

    // The password, as the login dialog sends it, to the report open for editing, over new
    // connections.
    wh::http::close_idle_connections();
    relays.reset();
    frozen.start();
    QElapsedTimer clock;
    clock.start();
    try {
        // As the login dialog calls it: off the GUI thread while the window keeps answering.
        auto session = std::make_shared<wh::TeacherSession>(
            wh::run_answering([&] { return wh::sign_in_teacher(email, PASSWORD); }));
        window->sign_in().set_teacher(session);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        return run;
    }
    auto& controller = *window->controller();
    const bool opened =
        wait_for([&] { return !controller.loading() && controller.base().has_value(); }, 120000);
    run.sign_in_s = clock.nsecsElapsed() / 1e9;
    run.sign_in_frozen_ms = frozen.stop();
    run.sign_in_requests = relays.requests();
    run.sign_in_connections = relays.connections();
    if (!opened || window->model().get_child_count() == 0) {
        std::fprintf(stderr, "the report did not open with a child\n");
        return run;
    }
    // Let the open's own follow-ups (first local save) settle before the publish.
    wait_for([] { return false; }, 300);

    window->model().set_field("common.classroom_highlights", "Blocks and songs", "user");
    window->on_field_edited("common.classroom_highlights", Json("Blocks and songs"));
    wait_for([] { return false; }, 300);
    wh::message_box::take_shown();
    relays.reset();
    frozen.start();
    clock.restart();
    window->upload_to_mobile();
    run.publish_s = clock.nsecsElapsed() / 1e9;
    run.publish_frozen_ms = frozen.stop();
    run.publish_requests = relays.requests();
    const auto shown = wh::message_box::take_shown();
    run.ok = !shown.empty() && shown.back().text == "Published this report to families.";
    if (!run.ok)
        std::fprintf(stderr, "publish did not succeed: %s\n",
                     shown.empty() ? "(no notice)" : shown.back().text.toUtf8().constData());
    window.reset();
    wh::sign_out_teacher(false);
    return run;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            RUNS = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (QByteArray(argv[i]) == "--delay")
            ONE_WAY = std::chrono::milliseconds(std::max(0, QByteArray(argv[i + 1]).toInt()));
    wh::message_box::set_test_mode(true);
    auto& emulators = wh::test::FirebaseEmulators::shared();
    if (!emulators.ok()) {
        std::fprintf(stderr, "emulators: %s\n", emulators.error().toUtf8().constData());
        return 1;
    }
    qputenv("WRENHOLLOW_FIREBASE_WEB_API_KEY", WEB_API_KEY);
    // Started while the variables name the emulators: the service checks their tokens.
    emulators.export_hosts();
    wh::test::DevserverProcess service;
    if (!service.ok()) {
        std::fprintf(stderr, "stand-in: %s\n", service.error().toUtf8().constData());
        return 1;
    }
    Relays relays{relay_to(emulators.auth_host()), relay_to(emulators.firestore_host()),
                  relay_to(QStringLiteral("127.0.0.1:%1").arg(service.port()))};
    if (!relays.auth || !relays.firestore || !relays.service) {
        std::fprintf(stderr, "cannot start the relays\n");
        return 1;
    }

    std::printf("Sign-in and publish at %lld ms each way (medians of %d runs)\n",
                static_cast<long long>(ONE_WAY.count()), RUNS);
    std::printf("%-8s %9s %6s %12s %11s %9s %11s %11s\n", "case", "sign-in", "conns", "→ editable",
                "frozen ms", "publish", "→ notice", "frozen ms");
    int failures = 0;
    int index = 0;
    for (const int classes : {1, 5}) {
        std::vector<double> sign_in, publish;
        std::vector<std::uint64_t> sign_in_requests, connections, publish_requests;
        std::vector<qint64> sign_in_frozen, publish_frozen;
        for (int i = 0; i < RUNS; ++i) {
            const Run run = run_once(relays, service, classes, index++);
            std::fprintf(stderr, "run %d×30 #%d: editable %.2f s, notice %.2f s\n", classes, i + 1,
                         run.sign_in_s, run.publish_s);
            if (!run.ok) {
                ++failures;
                continue;
            }
            sign_in.push_back(run.sign_in_s);
            publish.push_back(run.publish_s);
            sign_in_requests.push_back(run.sign_in_requests);
            connections.push_back(run.sign_in_connections);
            publish_requests.push_back(run.publish_requests);
            sign_in_frozen.push_back(run.sign_in_frozen_ms);
            publish_frozen.push_back(run.publish_frozen_ms);
        }
        if (sign_in.empty()) continue;
        const QString label = QStringLiteral("%1×%2").arg(classes).arg(CHILDREN_PER_CLASS);
        std::printf("%-8s %9llu %6llu %10.2f s %11lld %9llu %9.2f s %11lld\n",
                    label.toUtf8().constData(),
                    static_cast<unsigned long long>(median(sign_in_requests)),
                    static_cast<unsigned long long>(median(connections)), median(sign_in),
                    static_cast<long long>(median(sign_in_frozen)),
                    static_cast<unsigned long long>(median(publish_requests)), median(publish),
                    static_cast<long long>(median(publish_frozen)));
        std::fflush(stdout);
    }
    std::printf("targets: → editable ≤ 1.00 s (1×30), ≤ 1.50 s (5×30); → notice ≤ 0.60 s\n");
    return failures == 0 ? 0 : 1;
}
