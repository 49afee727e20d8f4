/*
 * Scans a process's status text line by line for one field, and resets the peak through a write to
 * clear_refs.
 */
#include "process_memory.h"

#include <QByteArray>
#include <QFile>

namespace wh::bench {

long status_kb(const QString& pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The colon keeps Cpus_allowed from matching Cpus_allowed_list.
    const QByteArray wanted = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith(wanted)) continue;
        bool ok = false;
        // "VmRSS:   1234 kB" gives "1234 kB" after the trim, and 1234 before the space.
        const long kb = line.mid(wanted.size()).trimmed().split(' ')[0].toLong(&ok);
        return ok ? kb : -1;
    }
    return -1;
}

void reset_peak_rss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace wh::bench
