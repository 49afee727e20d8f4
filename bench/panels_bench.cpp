// Panel refresh costs: switching the child on screen in a class of 30 children with every field
// filled (the editor stores the old child's widgets and loads the new one, the wizard redraws
// its Individual list and step), and the wizard's Items list rebuild.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTemporaryDir>
#include <memory>

#include "gui/gui_main.h"
#include "gui/guided_wizard_panel.h"
#include "gui/report_editor_panel.h"
#include "gui_bench_main.h"
#include "models/step_model.h"
#include "utils/json_util.h"
#include "utils/resource_path.h"

namespace {

constexpr int CHILDREN = 30;

// The report is filled first, then the editor loads it in one go, and only then is a child
// selected and a field focused. Both benchmarks therefore start from a window already showing
// child 0.
std::unique_ptr<wh::MainWindow> make_filled_window() {
    auto window = std::make_unique<wh::MainWindow>();
    wh::ReportModel& model = window->model();
    model.set_field("common.class_name", "Sunflowers", "user", true);
    model.set_field("common.teacher_name", "Ms. Lee", "user", true);
    model.set_field("common.classroom_highlights", "We planted beans and sang songs.", "ai");
    model.set_field("common.today_activities", "- Planting\n- Story time\n- Outdoor play", "ai");
    model.set_field("common.lunch_snack", "- Lunch: rice and vegetables\n- Snack: apples", "ai");
    for (int i = 0; i < CHILDREN; ++i) {
        // The child is added before its fields because their paths address it by position. Names
        // count from 1 and paths from 0, so i = 0 gives "Child 1" at children[0].
        model.add_child(QStringLiteral("Child %1").arg(i + 1));
        const QString p = QStringLiteral("children[%1].").arg(i);
        model.set_field(p + "care_lunch_amount", "most", "user", true);
        model.set_field(p + "care_nap_duration", "1 hr 30 min", "user", true);
        model.set_field(p + "care_poo_count", "1 time", "user", true);
        model.set_field(p + "learning_highlights",
                        "Worked with the pink tower for a long time and counted every cube.", "ai");
        model.set_field(p + "social_emotional_wellness",
                        "Shared the watering can with a friend and smiled all morning.", "ai");
        model.set_field(p + "other_notes", "- Bring a spare shirt tomorrow", "ai");
    }
    window->editor()->load_from_model();
    window->on_child_selection_changed(0);
    // The path's index matches the child selected just above; change the two together.
    window->on_field_focused("children[0].learning_highlights");
    return window;
}

void BM_SwitchChildOnScreen(benchmark::State& state) {
    // Built outside the loop, so the cost of filling the window stays out of the figure.
    auto window = make_filled_window();
    int index = 0;
    for (auto _ : state) {
        // Child 0 is already on screen, so the index moves on before the call and each pass is a
        // real change. After 29 it wraps: (29 + 1) % 30 = 0.
        index = (index + 1) % CHILDREN;
        window->on_child_selection_changed(index);
    }
}
BENCHMARK(BM_SwitchChildOnScreen)->Unit(benchmark::kMillisecond);

void BM_RefreshLevel2List(benchmark::State& state) {
    auto window = make_filled_window();
    // Nothing changes between passes, so each one refreshes from the same report.
    for (auto _ : state) window->wizard()->refresh_level2_list();
}
BENCHMARK(BM_RefreshLevel2List)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks build their own windows, so no prepare step is passed. Widgets need the
// QApplication, which exists by the time they run.
int main(int argc, char** argv) {
    return wh::bench::run_gui_benchmarks(argc, argv);
}
