// The report's hot paths with a full class: 30 children and every field filled.
//  - create_snapshot (target ≤ 1 ms)
//  - a temporary save_version including fsync (target ≤ 5 ms)
//  - export_report_to_word (target ≤ 100 ms, and ≥ 20× faster than the same document written
//    by python-docx: bench/export_docx_python.py, run by scripts/bench)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "export/word_export.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "quiet_log.h"
#include "sample_report.h"
#include "utils/json_util.h"

namespace {

// The class of bench/export_sample_report.json.
void fill_report(wh::ReportModel& model) {
    const QString error = wh::bench::fill_sample_report(
        model, QStringLiteral(WH_BENCH_SOURCE_DIR "/export_sample_report.json"));
    if (!error.isEmpty()) qFatal("cannot read the sample report: %s", qPrintable(error));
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
    wh::StepManager steps;
    for (auto _ : state) {
        const auto result = wh::export_report_to_word(f.model, std::nullopt, &steps, true);
        if (!result.success) {
            state.SkipWithError(result.message.toStdString().c_str());
            break;
        }
        // Each export goes into a folder without earlier copies, as a teacher's does: left
        // in place, the hundreds of runs would make every export probe a chain of taken names.
        state.PauseTiming();
        QFile::remove(*result.file_path);
        state.ResumeTiming();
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
