/*
 * Answers questions about threads, standard output and process start time through the native calls
 * of Windows, macOS or a system with /proc; the preprocessor picks one of three implementations of
 * the same functions. Two values captured during static initialisation back them up: the starting
 * thread's id, which is the main thread id on Windows and macOS, and a time that stands in when
 * the real start time cannot be obtained. Thread listing reports total failure as an absent list,
 * while a detail that cannot be read for a single thread leaves that field at its default.
 */
#include "utils/os_platform.h"

#include <QtGlobal>
#include <cstdio>

#if defined(Q_OS_WIN)
#include <io.h>
#include <tlhelp32.h>
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <fcntl.h>
#include <mach/mach.h>
#include <pthread.h>
#include <sys/sysctl.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#endif

namespace wh::os {
namespace {

// Static initialisation runs on the main thread, before main(): the fallbacks for systems
// that do not name the main thread or the start time directly.
const std::uint64_t g_startup_thread = current_thread_id();
// Taken once at static initialisation, so the fallback start time is the same on every call.
const QDateTime g_first_seen = QDateTime::currentDateTime();

}  // namespace

#if defined(Q_OS_WIN)

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::GetCurrentThreadId());
}

std::uint64_t main_thread_id() {
    return g_startup_thread;
}

std::optional<std::vector<OsThread>> list_process_threads() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    // Thread names exist from Windows 10 1607 on; looked up at run time.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    // The snapshot covers the threads of the whole system, so the loop below keeps only those
    // owned by this process.
    const DWORD pid = ::GetCurrentProcessId();
    std::vector<OsThread> threads;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        OsThread thread;
        thread.id = entry.th32ThreadID;
        if (get_description) {
            // A thread that cannot be opened, for instance because it has just ended, is still
            // listed, with an empty name.
            if (HANDLE handle =
                    ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
                PWSTR text = nullptr;
                if (SUCCEEDED(get_description(handle, &text)) && text) {
                    // The system allocates the text for the caller: it is copied into the QString,
                    // then released with LocalFree.
                    thread.name = QString::fromWCharArray(text);
                    ::LocalFree(text);
                }
                ::CloseHandle(handle);
            }
        }
        threads.push_back(thread);
        entry.dwSize = sizeof entry;
    }
    ::CloseHandle(snapshot);
    return threads;
}

bool has_standard_output() {
    if (!stdout) return false;
    const int fd = ::_fileno(stdout);
    if (fd < 0) return false;  // a GUI program started without a console
    const intptr_t handle = ::_get_osfhandle(fd);
    // The runtime gives -1 for an invalid descriptor and -2 for a standard stream that is not
    // connected to anything.
    return handle != -1 && handle != -2;
}

QDateTime process_start_time() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return g_first_seen;
    // The creation time comes as two 32-bit halves, joined here into one 64-bit count. After the
    // shift to the Unix epoch, dividing by 10000 gives milliseconds: 10,000,000 ticks are 1000 ms.
    const qint64 ticks =
        (static_cast<qint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // 100-ns ticks since 1601-01-01.
    return QDateTime::fromMSecsSinceEpoch((ticks - 116444736000000000LL) / 10000);
}

#elif defined(Q_OS_MACOS)

std::uint64_t current_thread_id() {
    std::uint64_t id = 0;
    ::pthread_threadid_np(nullptr, &id);
    return id;
}

std::uint64_t main_thread_id() {
    return g_startup_thread;
}

std::optional<std::vector<OsThread>> list_process_threads() {
    thread_act_array_t list = nullptr;
    mach_msg_type_number_t count = 0;
    // On success the caller owns both the array and a port right for each thread in it. The loop
    // releases the rights one by one and vm_deallocate frees the array after it; leaving out
    // either would leak on every call.
    if (::task_threads(::mach_task_self(), &list, &count) != KERN_SUCCESS) return std::nullopt;
    std::vector<OsThread> threads;
    for (mach_msg_type_number_t i = 0; i < count; ++i) {
        OsThread thread;
        thread_identifier_info_data_t identifier{};
        mach_msg_type_number_t size = THREAD_IDENTIFIER_INFO_COUNT;
        if (::thread_info(list[i], THREAD_IDENTIFIER_INFO,
                          reinterpret_cast<thread_info_t>(&identifier), &size) == KERN_SUCCESS)
            thread.id = identifier.thread_id;
        thread_extended_info_data_t extended{};
        // thread_info overwrites the size with the amount it filled in, so it is set again for the
        // second structure.
        size = THREAD_EXTENDED_INFO_COUNT;
        if (::thread_info(list[i], THREAD_EXTENDED_INFO, reinterpret_cast<thread_info_t>(&extended),
                          &size) == KERN_SUCCESS)
            thread.name = QString::fromUtf8(extended.pth_name);
        ::mach_port_deallocate(::mach_task_self(), list[i]);
        threads.push_back(thread);
    }
    ::vm_deallocate(::mach_task_self(), reinterpret_cast<vm_address_t>(list),
                    sizeof(thread_act_t) * count);
    return threads;
}

bool has_standard_output() {
    // F_GETFD only asks for the descriptor's flags and fails when it is closed. Output redirected
    // to a file or to /dev/null still counts as usable.
    return stdout && ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

QDateTime process_start_time() {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, ::getpid()};
    struct kinfo_proc info {};
    size_t size = sizeof info;
    // sysctl can succeed yet return no record, which shows as a size of 0.
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return g_first_seen;
    const struct timeval started = info.kp_proc.p_starttime;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(started.tv_sec) * 1000 +
                                          started.tv_usec / 1000);
}

#else  // Linux and other systems with /proc

// This is the same number that names the thread's folder under /proc/self/task, so it can be
// matched against list_process_threads().
std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

std::uint64_t main_thread_id() {
    // The main thread's id is the process id.
    return static_cast<std::uint64_t>(::getpid());
}

std::optional<std::vector<OsThread>> list_process_threads() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // The names are sorted as text, not as numbers: thread 1000 comes before thread 999.
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (ids.isEmpty()) return std::nullopt;
    std::vector<OsThread> threads;
    for (const QString& id : ids) {
        OsThread thread;
        thread.id = id.toULongLong();
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        // A thread may end between the listing and this open; it then stays in the result without
        // a name.
        if (comm.open(QIODevice::ReadOnly))
            thread.name = QString::fromUtf8(comm.readAll()).trimmed();
        threads.push_back(thread);
    }
    return threads;
}

bool has_standard_output() {
    return stdout && ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

QDateTime process_start_time() {
    // Field 22 of /proc/self/stat: start time in clock ticks after boot; "btime" of
    // /proc/stat: the boot time in seconds since the epoch.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly)) return g_first_seen;
    const QByteArray line = stat.readAll();
    // The name may also contain ')', so the last one is searched for: in "42 (a) b) S 1" the name
    // is "a) b". Skipping two characters from there lands on the state field, "S".
    const qsizetype name_end = line.lastIndexOf(')');  // the name may hold blanks
    if (name_end < 0) return g_first_seen;
    const QList<QByteArray> fields = line.mid(name_end + 2).simplified().split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    if (fields.size() < 20) return g_first_seen;
    bool ok = false;
    const qint64 start_ticks = fields[19].toLongLong(&ok);
    if (!ok) return g_first_seen;
    // Remains -1 when no "btime" line is found, which leads to the fallback below.
    qint64 boot_seconds = -1;
    for (const QByteArray& entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime ")) boot_seconds = entry.mid(6).trimmed().toLongLong(&ok);
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (boot_seconds < 0 || !ok || ticks_per_second <= 0) return g_first_seen;
    // Multiplying before dividing keeps the milliseconds. With a boot time of 1000 s, 250 start
    // ticks and 100 ticks per second, this is 1000000 + 2500 = 1002500 ms.
    return QDateTime::fromMSecsSinceEpoch(boot_seconds * 1000 +
                                          start_ticks * 1000 / ticks_per_second);
}

#endif

}  // namespace wh::os
