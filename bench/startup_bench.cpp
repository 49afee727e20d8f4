// Start-up time of the real program: process start → splash on screen, and process start →
// main window shown (target ≤ 150 ms), each the median of 5 runs. Each run starts
// build/bin/wrenhollow with a fresh data folder, watches its log on standard error for the two
// milestones, then ends it. Measured twice: on the offscreen platform (or the one
// QT_QPA_PLATFORM names), and under a real X server, an Xvfb of our own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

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

Milestones run_once(const QProcessEnvironment& env) {
    QTemporaryDir data;
    QProcess proc;
    QProcessEnvironment run_env = env;
    run_env.insert("WRENHOLLOW_DATA_DIR", data.path());
    proc.setProcessEnvironment(run_env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    Milestones m;
    QElapsedTimer clock;
    clock.start();
    proc.start(QStringLiteral(WH_BIN_DIR "/wrenhollow"), {});
    QByteArray seen;
    while (m.window_ms < 0 && clock.elapsed() < 20000) {
        if (!proc.waitForReadyRead(50) && proc.state() == QProcess::NotRunning) break;
        seen += proc.readAllStandardError();
        if (m.splash_ms < 0 && seen.contains("Splash screen shown"))
            m.splash_ms = clock.nsecsElapsed() / 1e6;
        if (seen.contains("Main window shown.")) m.window_ms = clock.nsecsElapsed() / 1e6;
    }
    proc.kill();
    proc.waitForFinished(5000);
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void measure(benchmark::State& state, const QProcessEnvironment& env) {
    std::vector<double> splash, window;
    for (auto _ : state) {
        const Milestones m = run_once(env);
        if (m.splash_ms < 0 || m.window_ms < 0) {
            state.SkipWithError("the program did not reach the main window");
            return;
        }
        state.SetIterationTime(m.window_ms / 1000.0);
        splash.push_back(m.splash_ms);
        window.push_back(m.window_ms);
    }
    state.counters["splash_ms"] = median(splash);
    state.counters["window_ms"] = median(window);
}

void BM_StartupToSplashAndWindow(benchmark::State& state) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    measure(state, env);
}
BENCHMARK(BM_StartupToSplashAndWindow)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// An X server of this benchmark's own: Xvfb picks a free display number itself and writes it
// to its standard output (-displayfd); it is ended by its process id when the run is over.
class XvfbServer {
  public:
    ~XvfbServer() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    // The display name (":N"), or empty with `error` set.
    QString start(QString* error) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            *error = QStringLiteral("skipped: Xvfb is not installed (Debian package xvfb)");
            return {};
        }
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.setStandardErrorFile(QProcess::nullDevice());
        proc_.start(program, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              "-noreset"});
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains('\n') && clock.elapsed() < 10000) {
            if (!proc_.waitForReadyRead(100) && proc_.state() == QProcess::NotRunning) break;
            out += proc_.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("Xvfb did not start (no display number)");
            return {};
        }
        return QStringLiteral(":%1").arg(number);
    }

  private:
    QProcess proc_;
};

void BM_StartupUnderXvfb(benchmark::State& state) {
    XvfbServer server;
    QString error;
    const QString display = server.start(&error);
    if (display.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.remove("WAYLAND_DISPLAY");
    measure(state, env);
}
BENCHMARK(BM_StartupUnderXvfb)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
