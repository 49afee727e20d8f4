#pragma once
// Names of the threads this program starts, so the thread dump can tell them apart.
// A thread registers itself while it runs (RegisteredThread on its stack); the dump lists
// every live thread of the process, registered or not.
#include <QString>
#include <cstdint>
#include <vector>

namespace wh {

class RegisteredThread {
  public:
    RegisteredThread(const QString& name, bool daemon);
    ~RegisteredThread();
    RegisteredThread(const RegisteredThread&) = delete;
    RegisteredThread& operator=(const RegisteredThread&) = delete;

  private:
    std::uint64_t tid_;
};

struct ThreadInfo {
    QString name;
    bool daemon = false;
    bool alive = true;
};

// Every live thread of the process, the GUI thread ("MainThread") first.
std::vector<ThreadInfo> list_live_threads();

// "[tag] Active threads: N" followed by "  - name | daemon=True | alive=True" lines, logged at
// info level.
void dump_threads(const QString& tag);

}  // namespace wh
