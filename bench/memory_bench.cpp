// Peak resident memory (VmHWM) of the application, each figure measured in a process of its own
// with a fresh data folder, offscreen:
//  - after start: the real program (build/bin/wrenhollow) is started as the start-up benchmark
//    starts it; its peak is read from /proc/<pid>/status when it logs "Main window shown."
//    (window_shown_mb) and once start-up has settled, one second after the teacher login dialog
//    came up, or five seconds after the window when no dialog comes (peak_rss_mb);
//  - after 20 photos: this program starts itself again as a child that opens the main window the
//    way the program's entry does (application, splash, audio warm-up, window, shown) and then
//    adds 20 phone-sized JPEGs (4000 by 3000) to the report's classroom moments through the
//    editor's file picker hook, so the thumbnail strip shows them. The child reports its own peak
//    before (window_mb) and after (peak_rss_mb) the photos. The photos are written by the parent,
//    so drawing and encoding them never counts.
// Every benchmark reports the largest figure over its runs and prints it against its target.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/app_cleanup.h"
#include "app/app_init.h"
#include "app/splash_screen.h"
#include "bench_photos.h"
#include "gui/gui_main.h"
#include "gui/report_editor_panel.h"
#include "process_memory.h"
#include "quiet_log.h"
#include "utils/helpers.h"
#include "utils/logging_config.h"

namespace {

using wh::bench::kb_to_mb;
using wh::bench::status_kb;

constexpr int PHOTOS = 20;
constexpr double START_TARGET_MB = 120;
constexpr double PHOTOS_TARGET_MB = 200;
constexpr const char* CHILD_FLAG = "--add-photos-child";
constexpr int TIMEOUT_MS = 60000;

// The largest figures seen, printed after the run.
double g_start_peak_mb = -1;
double g_photos_peak_mb = -1;

QProcessEnvironment fresh_environment(const QTemporaryDir& data) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WRENHOLLOW_DATA_DIR", data.path());
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void end_child(QProcess& proc) {
    proc.kill();
    proc.waitForFinished(5000);
}

// ---- after start: the real program -------------------------------------------------------

// Two high-water marks of one run: with the window shown, and at the end of what is measured.
struct PeakFigures {
    long window_kb = -1;
    long peak_kb = -1;
};

// Runs `measure_once` for each iteration and reports the largest figures as counters named
// `window_counter` and "peak_rss_mb" beside the target; the peak in MB, or -1 when a run failed.
template <typename MeasureOnce>
double report_peaks(benchmark::State& state, MeasureOnce measure_once, const char* window_counter,
                    double target_mb) {
    long window_kb = 0, peak_kb = 0;
    for (auto _ : state) {
        QString error;
        const std::optional<PeakFigures> f = measure_once(&error);
        if (!f) {
            state.SkipWithError(error.toStdString().c_str());
            return -1;
        }
        window_kb = std::max(window_kb, f->window_kb);
        peak_kb = std::max(peak_kb, f->peak_kb);
    }
    state.counters[window_counter] = kb_to_mb(window_kb);
    state.counters["peak_rss_mb"] = kb_to_mb(peak_kb);
    state.counters["target_mb"] = target_mb;
    return kb_to_mb(peak_kb);
}

std::optional<PeakFigures> measure_start_once(QString* error) {
    QTemporaryDir data;
    QProcess proc;
    proc.setProcessEnvironment(fresh_environment(data));
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.start(QStringLiteral(WH_BIN_DIR "/wrenhollow"), {});
    if (!proc.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start the program: ") + proc.errorString();
        return std::nullopt;
    }
    const QString pid = QString::number(proc.processId());
    PeakFigures figures;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer since_shown, since_dialog;
    QByteArray seen;
    while (clock.elapsed() < TIMEOUT_MS) {
        if (!proc.waitForReadyRead(20) && proc.state() == QProcess::NotRunning) break;
        seen += proc.readAllStandardError();
        if (figures.window_kb < 0 && seen.contains("Main window shown."))
            figures.window_kb = status_kb(pid, "VmHWM");
        if (figures.window_kb >= 0 && !since_shown.isValid()) since_shown.start();
        if (!since_dialog.isValid() && seen.contains("Showing the teacher login dialog."))
            since_dialog.start();
        if ((since_dialog.isValid() && since_dialog.elapsed() >= 1000) ||
            (since_shown.isValid() && since_shown.elapsed() >= 5000)) {
            figures.peak_kb = status_kb(pid, "VmHWM");
            break;
        }
    }
    end_child(proc);
    if (figures.window_kb < 0 || figures.peak_kb < 0) {
        *error =
            QStringLiteral("the program ended or hung before start-up settled; last output: ") +
            QString::fromUtf8(seen.right(600));
        return std::nullopt;
    }
    return figures;
}

void BM_PeakRssAfterStart(benchmark::State& state) {
    g_start_peak_mb = report_peaks(state, measure_start_once, "window_shown_mb", START_TARGET_MB);
}
BENCHMARK(BM_PeakRssAfterStart)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- after 20 photos: this program as a child ---------------------------------------------

// The child: the window as the program's entry opens it (without the login that follows), then
// the photos of `photo_dir` added through the editor. Prints one line of figures on stdout.
int run_add_photos_child(int argc, char** argv, const QString& photo_dir) {
    wh::setup_root_logging();
    wh::bench::keep_log_lines_off_the_figures();  // after the root log set its own rules
    QApplication* app = wh::create_application(argc, argv);
    QPointer<QSplashScreen> splash = wh::create_splash_screen(app);
    wh::start_audio_warm_up_thread();
    auto* window = new wh::MainWindow();
    wh::drain_events(app, 5);
    window->show();
    wh::drain_events(app, 5);
    if (splash) {
        splash->finish(window);
        splash->deleteLater();
    }
    wh::drain_events(app, 3);
    wh::wait_for_audio_warm_up();
    const long window_kb = status_kb("VmHWM");

    QStringList photos;
    for (const QString& name : QDir(photo_dir).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        photos << QDir(photo_dir).filePath(name);
    wh::ReportEditorPanel* editor = window->editor();
    editor->set_media_file_picker([photos](QWidget*) { return photos; });
    editor->add_classroom_moments_media();
    wh::drain_events(app, 5);
    const long photos_kb = status_kb("VmHWM");
    const int thumbnails = editor->classroom_moments_preview_list->count();

    std::printf("window_kb=%ld photos_kb=%ld thumbnails=%d\n", window_kb, photos_kb, thumbnails);
    std::fflush(stdout);
    delete window;
    wh::stop_audio_library();
    wh::flush_log_handlers();
    return 0;
}

const QStringList& test_photos(QString* folder) {
    static QTemporaryDir dir;
    static const QStringList photos = wh::bench::write_photos(dir.path(), PHOTOS);
    *folder = dir.path();
    return photos;
}

std::optional<PeakFigures> measure_photos_once(const QString& photo_dir, QString* error) {
    QTemporaryDir data;
    QProcess proc;
    proc.setProcessEnvironment(fresh_environment(data));
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(QCoreApplication::applicationFilePath(), {CHILD_FLAG, photo_dir});
    const bool finished = proc.waitForFinished(TIMEOUT_MS);
    const QByteArray out = proc.readAllStandardOutput();
    const QByteArray err = proc.readAllStandardError();
    if (!finished) end_child(proc);
    PeakFigures f;
    int thumbnails = -1;
    for (const QByteArray& field : out.trimmed().split(' ')) {
        const QList<QByteArray> kv = field.split('=');
        if (kv.size() != 2) continue;
        if (kv[0] == "window_kb") f.window_kb = kv[1].toLong();
        if (kv[0] == "photos_kb") f.peak_kb = kv[1].toLong();
        if (kv[0] == "thumbnails") thumbnails = kv[1].toInt();
    }
    if (f.window_kb <= 0 || f.peak_kb <= 0) {
        *error = QStringLiteral("the child reported no figures; last output: ") +
                 QString::fromUtf8(err.right(600));
        return std::nullopt;
    }
    if (!finished || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        *error = QStringLiteral("the child did not end cleanly; last output: ") +
                 QString::fromUtf8(err.right(600));
        return std::nullopt;
    }
    if (thumbnails != PHOTOS) {
        *error =
            QStringLiteral("the strip shows %1 thumbnails, not %2").arg(thumbnails).arg(PHOTOS);
        return std::nullopt;
    }
    return f;
}

void BM_PeakRssAfter20Photos(benchmark::State& state) {
    QString photo_dir;
    if (test_photos(&photo_dir).size() != PHOTOS) {
        state.SkipWithError("cannot write the test photos");
        return;
    }
    g_photos_peak_mb = report_peaks(
        state, [&](QString* error) { return measure_photos_once(photo_dir, error); }, "window_mb",
        PHOTOS_TARGET_MB);
}
BENCHMARK(BM_PeakRssAfter20Photos)->Iterations(3)->Unit(benchmark::kMillisecond);

void print_against_target(const char* what, double mb, double target) {
    if (mb < 0) return;
    std::printf("%s: %.1f MB (target <= %.0f MB): %s\n", what, mb, target,
                mb <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        const QString photo_dir = QString::fromLocal8Bit(argv[2]);
        int child_argc = 1;
        return run_add_photos_child(child_argc, argv, photo_dir);
    }
    // Drawing the photos' text needs the fonts of a GUI application.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_against_target("Peak resident memory after start", g_start_peak_mb, START_TARGET_MB);
    print_against_target("Peak resident memory after 20 photos", g_photos_peak_mb,
                         PHOTOS_TARGET_MB);
    return 0;
}
