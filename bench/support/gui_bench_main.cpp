/*
 * Sets the environment and the data folder before QApplication is constructed, because Qt picks
 * its platform plugin there, then runs the benchmarks.
 */
#include "gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "models/step_model.h"
#include "quiet_log.h"
#include "utils/json_util.h"

namespace wh::bench {

int run_gui_benchmarks(int argc, char** argv, const std::function<bool()>& prepare) {
    keep_log_lines_off_the_figures();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the folder is removed only after the application is
    // gone.
    QTemporaryDir data_dir;
    qputenv("WRENHOLLOW_DATA_DIR", data_dir.path().toUtf8());
    write_json_file_atomic(data_dir.filePath("configs/config_content.json"),
                           get_default_content_config());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Qt and the benchmark library have taken out their own options by now.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (prepare && !prepare()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace wh::bench
