#pragma once
// The few operating-system calls the core needs, behind one interface, with a Linux, a macOS
// and a Windows branch: thread ids and the process's threads (for the thread dump), whether
// the process has a standard output, and when the process started.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace wh::os {

// The calling thread's system-wide id (Linux: the kernel thread id; macOS: the 64-bit
// thread id; Windows: the thread id). Stable for the thread's life.
std::uint64_t current_thread_id();
// The id of the process's main thread, in the same terms.
std::uint64_t main_thread_id();

struct OsThread {
    std::uint64_t id = 0;
    QString name;  // the name the system knows the thread by; may be empty
};
// Every thread of this process, in the system's order; absent when the system gives no list.
std::optional<std::vector<OsThread>> list_process_threads();

// True when the process has a usable standard output (not closed, not detached).
bool has_standard_output();

// When this process started; the time of the first call when the system does not say.
QDateTime process_start_time();

}  // namespace wh::os
