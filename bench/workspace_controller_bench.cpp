// The workspace controller's local saves on a class of 30 children: an idle tick (the snapshot
// compared, nothing written: target at most 0.5 ms and 0 disk writes) and the local save after
// one edit (snapshot, comparison and the crash-safe recovery write). The controller runs
// offline: its service address refuses connections, so it shows the local record it finds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "accounts/teacher_session.h"
#include "gui/report_workspace_controller.h"
#include "quiet_log.h"
#include "utils/json_util.h"

namespace {

constexpr int CHILDREN = 30;
// The same school, class and day appear in filled_snapshot and in the controller's options and
// model below. Change them together, or the controller looks for a record other than the one
// written here.
const wh::workspace::Scope kScope{"s1", "c1", "2026-12-15"};

// The smallest window the controller can work with: a real model, session and a few widgets, while
// editor, wizard and transcript calls do nothing. The figures so leave out the cost of redrawing
// panels.
class BenchHost : public wh::WorkspaceWindowHost {
  public:
    // The window owns this layout. It has to exist before insert_status_bar, which adds the bar
    // through window.layout().
    BenchHost() { new QVBoxLayout(&window); }
    wh::ReportModel& report_model() override { return model; }
    std::shared_ptr<wh::TeacherSession> session() const override { return session_ptr; }
    int current_child_index() const override { return index; }
    void set_current_child_index(int i) override { index = i; }
    QWidget* dialog_parent() override { return &window; }
    void insert_status_bar(wh::WorkspaceStatusBar* bar) override {
        window.layout()->addWidget(bar);
    }
    QPushButton* publish_button() override { return &publish; }
    QLabel* update_label() override { return &updated; }
    QWidget* login_button() override { return nullptr; }
    QWidget* toolbar() override { return nullptr; }
    QWidget* menu_bar() override { return nullptr; }
    void set_editor_enabled(bool) override {}
    void set_wizard_enabled(bool) override {}
    void reload_editor() override {}
    void set_wizard_child_index(int) override {}
    QString editable_transcript() const override { return {}; }
    QString current_step_target() const override { return {}; }
    void clear_transcript() override {}
    bool read_only_history() const override { return false; }
    void clear_read_only_history() override {}
    void reset_wizard_to_first_step() override {}
    void apply_read_only_state() override {}
    // An empty optional: there is no temporary version to offer at start-up.
    std::optional<wh::VersionRecord> startup_temp_version() const override { return {}; }

    wh::ReportModel model;
    std::shared_ptr<wh::TeacherSession> session_ptr = std::make_shared<wh::TeacherSession>();
    int index = -1;
    QWidget window;
    QPushButton publish;
    QLabel updated;
};

// Uses a model of its own, so the host's model can get the children only through the controller
// loading the record.
wh::Json filled_snapshot() {
    wh::ReportModel model;
    model.set_field("common.school_id", "s1", "user");
    model.set_field("common.class_id", "c1", "user");
    model.set_field("common.report_date", "2026-12-15", "user");
    model.set_field("common.classroom_highlights", "We planted beans and sang songs.", "ai");
    model.set_field("common.today_activities", "- Planting\n- Story time\n- Outdoor play", "ai");
    for (int i = 0; i < CHILDREN; ++i) {
        // Ids count from 0 and names from 1: i = 7 gives "Child 8" with id k7 at children[7].
        model.add_child(QStringLiteral("Child %1").arg(i + 1), QStringLiteral("k%1").arg(i));
        const QString p = QStringLiteral("children[%1].").arg(i);
        model.set_field(p + "care_lunch_amount", "most", "user", true);
        model.set_field(p + "learning_highlights",
                        "Worked with the pink tower for a long time and counted every cube.", "ai");
        model.set_field(p + "social_emotional_wellness",
                        "Shared the watering can with a friend and smiled all morning.", "ai");
    }
    wh::Json snapshot = model.create_snapshot();
    snapshot["voice_notes"] = wh::Json::object();
    return snapshot;
}

// A controller showing the offline copy of a 30-child report (its load fails at once).
struct OfflineWorkspace {
    // The order of these members matters. They are destroyed in reverse: first the controller,
    // then the host it works on, and last the folder, which is deleted from disk with its records.
    QTemporaryDir data;
    BenchHost host;
    std::unique_ptr<wh::ReportWorkspaceController> controller;

    OfflineWorkspace() {
        // The record must be on disk before the controller signs in, under the data root, teacher
        // id and scope it will use. With the server out of reach, this is the only source of the
        // 30 children.
        wh::workspace::RecoveryStore(data.path())
            .write("teacher-1", kScope,
                   {{"snapshot", filled_snapshot()},
                    {"base", {{"revision", 1}}},
                    {"media_ids", wh::Json::object()},
                    {"dirty", true},
                    {"saved_at", "2026-12-15T09:00:00+00:00"}});
        wh::WorkspaceOptions options;
        options.tick_interval = std::chrono::hours(1);  // ticks are driven by the benchmark
        options.backup_delay = std::chrono::hours(1);   // no backups during the run
        // Pins the day to the one in kScope; with the real date the prepared record would not
        // match.
        options.today = [] { return QDate(2026, 12, 15); };
        options.data_root = data.path();
        options.api_base_url = QStringLiteral("http://127.0.0.1:9/portal/api");
        // Bounds the wait for a request that is not refused at once, and so the set-up time of
        // each benchmark.
        options.api_timeout = std::chrono::milliseconds(500);
        controller = std::make_unique<wh::ReportWorkspaceController>(host, options);
        // School, class and teacher id are in place before signed_in, because loading starts from
        // there.
        host.model.set_field("common.school_id", "s1", "user");
        host.model.set_field("common.class_id", "c1", "user");
        host.session_ptr->uid = "teacher-1";
        controller->signed_in(host.session_ptr);
        // Loading needs the event loop, which nothing else runs here, and ticks, whose own timer
        // is set to an hour. Each turn therefore handles pending events for about 20 ms and ticks
        // once by hand, until the controller reports that loading is over.
        while (controller->loading()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            controller->tick();
        }
    }
    QString record_path() const { return controller->recovery_store().path("teacher-1", kScope); }
    // Reads the record back from disk, so a changed value shows that a save was written in
    // between. Empty when there is no record.
    QString saved_at() const {
        const auto record = controller->recovery_store().read("teacher-1", kScope);
        return record ? wh::json_text(*record, "saved_at") : QString();
    }
};

void BM_IdleTick(benchmark::State& state) {
    OfflineWorkspace workspace;
    // Without a base the prepared record was not taken up, and the ticks would be timed on
    // something other than the 30-child report.
    if (!workspace.controller->base()) {
        state.SkipWithError("the offline copy was not shown");
        return;
    }
    // Saves whatever loading left unsaved, so the timed ticks start with nothing to write. The
    // time stamp is taken after this save for the same reason.
    workspace.controller->save_local();
    const QString before = workspace.saved_at();
    for (auto _ : state) workspace.controller->tick();
    // A flag rather than a count: 1 means the stamp on disk changed during the run, however many
    // writes there were.
    state.counters["disk_writes"] = workspace.saved_at() == before ? 0 : 1;
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

void BM_SaveLocalAfterOneEdit(benchmark::State& state) {
    OfflineWorkspace workspace;
    if (!workspace.controller->base()) {
        state.SkipWithError("the offline copy was not shown");
        return;
    }
    int edits = 0;
    for (auto _ : state) {
        // The growing number makes each text new ("Edit 1", "Edit 2"), so the snapshot differs
        // from the last one saved. With a fixed text, later passes would find nothing changed and
        // skip the write. The edit itself is part of the timed work.
        workspace.host.model.set_field("children[7].other_notes",
                                       QStringLiteral("Edit %1").arg(++edits), "user");
        workspace.controller->save_local();
    }
    // The size of the record as the last pass left it, not a sum over all passes.
    state.counters["bytes"] = static_cast<double>(QFileInfo(workspace.record_path()).size());
}
BENCHMARK(BM_SaveLocalAfterOneEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    // Set before the QApplication is built, since Qt picks its platform there. A platform already
    // chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // QApplication and Initialize have each removed the options they know, so anything left is a
    // mistyped or unknown one. The program then ends with 1 before running a benchmark.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
