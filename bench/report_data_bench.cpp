// The report's hot paths with a full class: 30 children and every field filled.
//  - create_snapshot (target ≤ 1 ms)
//  - a temporary save_version including fsync (target ≤ 5 ms)
//  - export_report_to_word (target ≤ 100 ms)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "export/word_export.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "quiet_log.h"

namespace {

// Times a snapshot, a save and a Word export of one full report. Each benchmark builds a Fixture
// before its loop, which points the data folder setting at a temporary directory and has
// fill_report write the common fields and 30 children, so filling is never timed. A child must be
// added before its "children[i]." fields are set. Lunch amounts repeat every three children: i =
// 0, 1, 2 give "all", "most", "about half", and i = 3 gives "all" again.
void fill_report(wh::ReportModel& model) {
    model.set_field("common.report_date", "2025-01-15");
    model.set_field("common.class_name", "Maple Room");
    model.set_field("common.teacher_name", "Ms. Alder");
    model.set_field("common.classroom_highlights",
                    "The class built a long bridge of blocks together. Everyone took turns and "
                    "cheered when it held a toy car.");
    model.set_field("common.today_activities",
                    "- Circle Time songs\n- Practical Life pouring\n- Garden walk");
    model.set_field("common.lunch_snack", "- Lunch: rice and vegetables\n- Snack: apple slices");
    const char* lunch[] = {"all", "most", "about half"};
    for (int i = 0; i < 30; ++i) {
        model.add_child(QStringLiteral("Child %1").arg(i + 1));
        const QString p = QStringLiteral("children[%1].").arg(i);
        model.set_field(p + "care_lunch_amount", lunch[i % 3]);
        model.set_field(p + "care_nap_duration", "1 hr 30 min");
        model.set_field(p + "care_poo_count", "1 time");
        model.set_field(p + "learning_highlights",
                        "Worked with the pink tower for a long time and counted every cube. "
                        "Showed a friend how to carry it carefully.");
        model.set_field(p + "social_emotional_wellness",
                        "Shared the watering can and said thank you. Calm and happy all day.");
        model.set_field(p + "other_notes",
                        "- Needs a spare pair of socks\n- Brought a book to share");
    }
}

// The environment variable belongs to the whole process, so the newest Fixture decides the folder
// and two should not be alive together. Members are destroyed in reverse order, so the model goes
// before the directory is removed.
struct Fixture {
    QTemporaryDir data;
    wh::ReportModel model;
    Fixture() {
        qputenv("WRENHOLLOW_DATA_DIR", data.path().toUtf8());
        fill_report(model);
    }
};

void BM_CreateSnapshot(benchmark::State& state) {
    Fixture f;
    // DoNotOptimize uses the result, so the compiler cannot drop the work as unused.
    for (auto _ : state) benchmark::DoNotOptimize(f.model.create_snapshot());
}
BENCHMARK(BM_CreateSnapshot)->Unit(benchmark::kMicrosecond);

void BM_SaveTemporaryVersion(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // A failed save marks the benchmark as an error, so its time is not taken for that of a
        // real save.
        if (!f.model.save_version()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveTemporaryVersion)->Unit(benchmark::kMillisecond);

void BM_ExportWord(benchmark::State& state) {
    Fixture f;
    // Built once before the loop, so the export figure leaves out the cost of creating the steps.
    wh::StepManager steps;
    for (auto _ : state) {
        const auto result = wh::export_report_to_word(f.model, std::nullopt, &steps, true);
        if (!result.success) state.SkipWithError(result.message.toStdString().c_str());
    }
}
BENCHMARK(BM_ExportWord)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. It replaces any value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
