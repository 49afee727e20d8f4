/*
 * Runs pending Qt events in passes and writes progress lines to standard output as UTF-8, flushing
 * each at once, and does nothing when the application object or the output is absent.
 */
#include "utils/helpers.h"

#include <QThread>
#include <algorithm>
#include <cstdio>

#include "utils/os_platform.h"

namespace wh {

void drain_events(QCoreApplication* app, int times, double delay_seconds) {
    if (!app) return;
    for (int i = 0; i < std::max(times, 0); ++i) {
        QCoreApplication::processEvents();
        // Blocks the calling thread; 0.5 seconds becomes 500000 microseconds.
        if (delay_seconds > 0) QThread::usleep(static_cast<unsigned long>(delay_seconds * 1e6));
    }
}

void safe_flush_stdout() {
    if (!stdout) return;
    std::fflush(stdout);  // a closed or broken stdout only makes this fail quietly
}

void print_progress(const QString& line) {
    if (!os::has_standard_output()) return;
    const QByteArray bytes = (line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    safe_flush_stdout();
}

}  // namespace wh
