// Classroom moments thumbnails: a strip of 20 phone-sized photos (4000 by 3000 JPEGs, quality 90,
// written at start into a temporary folder) loaded with an empty thumbnail cache, and the strip
// rebuilt after one photo moves up. The peak resident memory after loading the strip is reported
// as the counter peak_rss_mb (the peak is reset after the photos are written).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QTemporaryDir>
#include <memory>

#include "bench_photos.h"
#include "gui/report_editor_panel.h"
#include "gui_bench_main.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "process_memory.h"
#include "quiet_log.h"
#include "utils/json_util.h"

namespace {

using wh::bench::kb_to_mb;
using wh::bench::reset_peak_rss;
using wh::bench::status_kb;

constexpr int PHOTOS = 20;
QStringList g_photos;

struct EditorFixture {
    wh::ReportModel model;
    std::unique_ptr<wh::StepManager> steps;
    std::unique_ptr<wh::ReportEditorPanel> panel;

    EditorFixture() {
        steps = std::make_unique<wh::StepManager>(wh::load_steps_from_json().steps);
        panel = std::make_unique<wh::ReportEditorPanel>(
            &model, steps.get(), [] { return -1; },
            [this](const QString& name, const QString& id, const QString& gender) {
                return model.add_child(name, id, gender);
            },
            [](int) {}, [](const QString&) {}, [] { return nullptr; },
            [] { return wh::Json::array(); });
        panel->set_media_file_picker([](QWidget*) { return g_photos; });
    }
    void load_strip() { panel->add_classroom_moments_media(); }
    void empty_strip() {
        panel->classroom_moments_view().thumbnails().clear();
        panel->update_field(QStringLiteral("common.classroom_moments"), wh::Json::array());
    }
};

void BM_StripOf20PhotosCold(benchmark::State& state) {
    EditorFixture editor;
    reset_peak_rss();
    const long rss_before = status_kb("VmRSS");
    for (auto _ : state) {
        state.PauseTiming();
        editor.empty_strip();
        state.ResumeTiming();
        editor.load_strip();
    }
    if (editor.panel->classroom_moments_preview_list->count() != PHOTOS)
        state.SkipWithError("not every photo got a thumbnail");
    state.counters["peak_rss_mb"] = kb_to_mb(status_kb("VmHWM"));
    state.counters["rss_before_mb"] = kb_to_mb(rss_before);
}
BENCHMARK(BM_StripOf20PhotosCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StripReorderOneUp(benchmark::State& state) {
    EditorFixture editor;
    editor.load_strip();
    QListWidget* list = editor.panel->classroom_moments_list;
    int row = 1;
    for (auto _ : state) {
        list->clearSelection();
        list->setCurrentRow(row);
        editor.panel->move_selected_classroom_moments_up();
        row = row % (PHOTOS - 1) + 1;
    }
    if (editor.panel->classroom_moments_view().thumbnails().decode_count() != PHOTOS)
        state.SkipWithError("a reorder decoded a photo again");
}
BENCHMARK(BM_StripReorderOneUp)->Unit(benchmark::kMillisecond);

// For comparison: what the strip cost when every photo was decoded in full and then scaled.
void BM_FullSizeDecodeOf20Photos(benchmark::State& state) {
    for (auto _ : state) {
        for (const QString& path : g_photos) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage thumb =
                reader.read().scaled(116, 116, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(thumb.constBits());
        }
    }
}
BENCHMARK(BM_FullSizeDecodeOf20Photos)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    QTemporaryDir photo_dir;
    return wh::bench::run_gui_benchmarks(argc, argv, [&] {
        g_photos = wh::bench::write_photos(photo_dir.path(), PHOTOS);
        return !g_photos.isEmpty();
    });
}
