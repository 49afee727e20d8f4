// The class roster of a signed-in teacher with 30 children: reading it with and without the
// window's cache, and Next Child along it with the cache warm (target: at most 16 ms per move).
// The roster comes from an in-memory source, so the figures are the window's own cost; a read of
// the school database adds its network time to every uncached read.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "accounts/teacher_session.h"
#include "gui/gui_main.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui_bench_main.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "utils/json_util.h"

namespace {

constexpr int CHILDREN = 30;

class MemoryRosterSource : public wh::RosterSource {
  public:
    wh::Json children = wh::Json::array();
    wh::Json list_allowed_classes(const wh::TeacherSession*) override {
        return wh::Json::array({{{"school_id", "s1"}, {"class_id", "c1"}, {"name", "Acorns"}}});
    }
    wh::Json list_allowed_children(const wh::TeacherSession*, const QString&,
                                   const QString&) override {
        return children;
    }
    QStringList list_selectable_teacher_nicknames(const wh::TeacherSession*, const QString&,
                                                  const QString&) override {
        return {QStringLiteral("Ms Lee")};
    }
};

std::unique_ptr<wh::MainWindow> make_signed_in_window() {
    auto source = std::make_shared<MemoryRosterSource>();
    for (int i = 0; i < CHILDREN; ++i)
        source->children.push_back({{"child_id", wh::to_std(QStringLiteral("k%1").arg(i))},
                                    {"name", wh::to_std(QStringLiteral("Child %1").arg(i + 1))},
                                    {"gender", i % 2 ? "male" : "female"}});
    auto window = std::make_unique<wh::MainWindow>();
    window->set_roster_source(source);
    wh::ReportModel& model = window->model();
    model.set_field("common.school_id", "s1", "user", true);
    model.set_field("common.class_id", "c1", "user", true);
    model.set_field("common.class_name", "Acorns", "user", true);
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = QStringLiteral("u1");
    session->role = QStringLiteral("teacher");
    session->display_name = QStringLiteral("Ms Lee");
    window->sign_in().set_session_for_tests(session);
    window->_update_teacher_status_ui();
    return window;
}

void BM_RosterChildrenCached(benchmark::State& state) {
    auto window = make_signed_in_window();
    window->_list_allowed_roster_children();
    for (auto _ : state) benchmark::DoNotOptimize(window->_list_allowed_roster_children());
}
BENCHMARK(BM_RosterChildrenCached)->Unit(benchmark::kMicrosecond);

void BM_RosterChildrenUncached(benchmark::State& state) {
    auto window = make_signed_in_window();
    for (auto _ : state) {
        window->roster().invalidate_cache();
        benchmark::DoNotOptimize(window->_list_allowed_roster_children());
    }
}
BENCHMARK(BM_RosterChildrenUncached)->Unit(benchmark::kMicrosecond);

// Next Child from the first to the last roster child, every child already in the report (the
// everyday case after the first pass); back to the first without timing.
void BM_NextChildCached(benchmark::State& state) {
    auto window = make_signed_in_window();
    while (window->navigate_roster_child(+1)) {
    }
    window->_select_report_child_for_view(0);
    int position = 0;
    for (auto _ : state) {
        if (position == CHILDREN - 1) {
            state.PauseTiming();
            window->_select_report_child_for_view(0);
            position = 0;
            state.ResumeTiming();
        }
        if (!window->navigate_roster_child(+1)) state.SkipWithError("Next Child refused");
        ++position;
    }
}
BENCHMARK(BM_NextChildCached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return wh::bench::run_gui_benchmarks(argc, argv);
}
