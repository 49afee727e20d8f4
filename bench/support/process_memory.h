#pragma once
// Resident memory figures of a process from /proc/<pid>/status (Linux).
#include <QString>

namespace wh::bench {

// The value in kB of a field such as "VmHWM" (peak resident size) or "VmRSS" of the process
// `pid` ("self" for this one); -1 when the file or the field cannot be read.
long status_kb(const QString& pid, const char* field);
inline long status_kb(const char* field) {
    return status_kb(QStringLiteral("self"), field);
}

// Resets this process's peak resident size to the current one (Linux 4.0 and later).
void reset_peak_rss();

inline double kb_to_mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

}  // namespace wh::bench
