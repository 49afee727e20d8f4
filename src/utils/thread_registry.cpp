/*
 * Keeps a process-wide map from thread id to name and daemon flag, and joins it with the system's
 * thread list for the dump. RegisteredThread adds an entry when built and removes it when
 * destroyed; list_live_threads copies the map and matches it by id, and dump_threads logs the
 * outcome. One mutex guards the map.
 */
#include "utils/thread_registry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <map>

#include "utils/os_platform.h"

namespace wh {
namespace {

// The flag is only reported in the dump; nothing here acts on it.
struct Entry {
    QString name;
    bool daemon;
};

QMutex& registry_mutex() {
    static QMutex mutex;
    return mutex;
}
std::map<std::uint64_t, Entry>& registry() {
    static std::map<std::uint64_t, Entry> threads;
    return threads;
}

QString pybool(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace

// The map holds one entry per id, so a second object on the same thread replaces the first one's
// name, and whichever is destroyed first removes the entry.
RegisteredThread::RegisteredThread(const QString& name, bool daemon)
    : tid_(os::current_thread_id()) {
    QMutexLocker lock(&registry_mutex());
    registry()[tid_] = Entry{name, daemon};
}

RegisteredThread::~RegisteredThread() {
    QMutexLocker lock(&registry_mutex());
    registry().erase(tid_);
}

std::vector<ThreadInfo> list_live_threads() {
    std::vector<ThreadInfo> out;
    // Working on a copy keeps the lock short and lets threads start or end during the system call.
    // One that registers after the copy is listed like a library thread.
    std::map<std::uint64_t, Entry> known;
    {
        QMutexLocker lock(&registry_mutex());
        known = registry();
    }
    const auto threads = os::list_process_threads();
    // Without a system list, the registered threads are the best answer available, with the main
    // thread put in by hand.
    if (!threads || threads->empty()) {
        out.push_back({QStringLiteral("MainThread"), false, true});
        for (const auto& [tid, e] : known) out.push_back({e.name, e.daemon, true});
        return out;
    }
    const std::uint64_t main_id = os::main_thread_id();
    for (const os::OsThread& thread : *threads) {
        // Tested before the registry, so the main thread keeps its fixed name even if registered,
        // and inserted at the front because the system may list it anywhere.
        if (thread.id == main_id) {
            out.insert(out.begin(), ThreadInfo{QStringLiteral("MainThread"), false, true});
            continue;
        }
        if (auto it = known.find(thread.id); it != known.end()) {
            out.push_back({it->second.name, it->second.daemon, true});
        } else {
            // Threads of the libraries (Qt, PortAudio, libcurl) never keep the process alive.
            const QString name =
                thread.name.isEmpty() ? QStringLiteral("Thread-%1").arg(thread.id) : thread.name;
            out.push_back({name, true, true});
        }
    }
    return out;
}

void dump_threads(const QString& tag) {
    try {
        const auto threads = list_live_threads();
        qInfo().noquote() << QStringLiteral("[%1] Active threads: %2").arg(tag).arg(threads.size());
        for (const auto& t : threads) {
            qInfo().noquote() << QStringLiteral("  - %1 | daemon=%2 | alive=%3")
                                     .arg(t.name, pybool(t.daemon), pybool(t.alive));
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Thread dump failed:" << e.what();
    }
}

}  // namespace wh
