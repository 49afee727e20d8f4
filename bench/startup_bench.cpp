// Start-up time of the real program: process start → splash on screen, and process start →
// main window shown. Each iteration starts build/bin/wrenhollow with a fresh data folder,
// watches its log on standard error for the two milestones, then ends it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "quiet_log.h"

namespace {

// Measures start-up from outside, by launching the program and timing two messages in its standard
// error output. run_once does one launch and returns the times in milliseconds, where -1 means the
// message was not seen. The benchmark rejects a run that lacks either one, reports the window time
// as the iteration time and averages both as counters.
struct Milestones {
    double splash_ms = -1;
    double window_ms = -1;
};

Milestones run_once() {
    QTemporaryDir data;
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WRENHOLLOW_DATA_DIR", data.path());
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    Milestones m;
    // Started before the launch, so creating the process counts too.
    QElapsedTimer clock;
    clock.start();
    proc.start(QStringLiteral(WH_BIN_DIR "/wrenhollow"), {});
    QByteArray seen;
    while (m.window_ms < 0 && clock.elapsed() < 20000) {
        // A false result may just be the 50 ms timeout, so the loop gives up early only if the
        // process has also ended.
        if (!proc.waitForReadyRead(50) && proc.state() == QProcess::NotRunning) break;
        // Output is accumulated because a message may arrive split over two reads.
        seen += proc.readAllStandardError();
        // The text stays in the buffer, so without the < 0 check each later pass would overwrite
        // the first sighting.
        if (m.splash_ms < 0 && seen.contains("Splash screen shown"))
            m.splash_ms = clock.nsecsElapsed() / 1e6;
        if (seen.contains("Main window shown.")) m.window_ms = clock.nsecsElapsed() / 1e6;
    }
    proc.kill();
    // The process should be gone before its data folder is deleted on return.
    proc.waitForFinished(5000);
    return m;
}

void BM_StartupToSplashAndWindow(benchmark::State& state) {
    double splash_total = 0, window_total = 0;
    int runs = 0;
    for (auto _ : state) {
        const Milestones m = run_once();
        if (m.splash_ms < 0 || m.window_ms < 0) {
            state.SkipWithError("the program did not reach the main window");
            return;
        }
        // Manual time is given in seconds, so 850 ms becomes 0.85. It keeps the setup and the
        // ending of the process out of the figure.
        state.SetIterationTime(m.window_ms / 1000.0);
        splash_total += m.splash_ms;
        window_total += m.window_ms;
        ++runs;
    }
    state.counters["splash_ms"] = splash_total / runs;
    state.counters["window_ms"] = window_total / runs;
}
BENCHMARK(BM_StartupToSplashAndWindow)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
