#include "utils/thread_registry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

namespace wh {
namespace {

struct Entry {
    QString name;
    bool daemon;
};

QMutex& registry_mutex() {
    static QMutex mutex;
    return mutex;
}
std::map<long, Entry>& registry() {
    static std::map<long, Entry> threads;
    return threads;
}

long current_tid() { return static_cast<long>(::syscall(SYS_gettid)); }

QString pybool(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

RegisteredThread::RegisteredThread(const QString& name, bool daemon) : tid_(current_tid()) {
    QMutexLocker lock(&registry_mutex());
    registry()[tid_] = Entry{name, daemon};
}

RegisteredThread::~RegisteredThread() {
    QMutexLocker lock(&registry_mutex());
    registry().erase(tid_);
}

std::vector<ThreadInfo> list_live_threads() {
    std::vector<ThreadInfo> out;
    const long pid = static_cast<long>(::getpid());
    std::map<long, Entry> known;
    {
        QMutexLocker lock(&registry_mutex());
        known = registry();
    }
    QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (ids.isEmpty()) {
        out.push_back({QStringLiteral("MainThread"), false, true});
        for (const auto& [tid, e] : known) out.push_back({e.name, e.daemon, true});
        return out;
    }
    for (const QString& id : ids) {
        const long tid = id.toLong();
        ThreadInfo info;
        if (tid == pid) {
            info = {QStringLiteral("MainThread"), false, true};
            out.insert(out.begin(), info);
            continue;
        }
        if (auto it = known.find(tid); it != known.end()) {
            info = {it->second.name, it->second.daemon, true};
        } else {
            // Threads of the libraries (Qt, PortAudio, libcurl) never keep the process alive.
            QFile comm(tasks.filePath(id + "/comm"));
            QString name = QStringLiteral("Thread-%1").arg(tid);
            if (comm.open(QIODevice::ReadOnly)) name = QString::fromUtf8(comm.readAll()).trimmed();
            info = {name, true, true};
        }
        out.push_back(info);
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
