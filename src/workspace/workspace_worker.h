#pragma once
// The workspace's single worker thread: network jobs run one at a time in submission order,
// their completions run on the GUI thread when drained (by the workspace's timer, or by
// wait_work's nested event loop while the window must stay responsive).
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/json_util.h"

namespace wh {

class WorkspaceWorker {
  public:
    using Work = std::function<Json()>;
    // `error` is the failure of the work (null on success).
    using Done = std::function<void(const Json& result, std::exception_ptr error)>;

    // The thread is named `name_prefix` followed by "-0".
    explicit WorkspaceWorker(const QString& name_prefix = QStringLiteral("report-workspace"));
    // Drops the jobs not yet started and waits for the one in progress.
    ~WorkspaceWorker();
    WorkspaceWorker(const WorkspaceWorker&) = delete;
    WorkspaceWorker& operator=(const WorkspaceWorker&) = delete;

    // Hands `work` to the worker and remembers `done` for drain(). Refused (false) after
    // shutdown().
    bool submit(Work work, Done done);
    // On the GUI thread: runs the completion of every finished job, in submission order,
    // stopping at the first job that has not finished.
    void drain();
    // Hands `work` to the worker and runs a nested event loop, checking every `poll_ms`, until
    // it finished; then drains and returns its result or rethrows its failure. A loop ended
    // before the work finished (the application quitting) throws: nothing unfinished passes
    // for a result.
    Json wait_work(Work work, int poll_ms = 50);

    // Called on the worker thread each time a job finished (under the worker's lock, so it
    // never runs after being replaced): to have the GUI thread drain at once instead of at
    // its next tick. Null: nothing is called.
    void set_on_finished(std::function<void()> notify);

    // No new jobs; the queued ones still run. Does not wait.
    void shutdown();
    // Waits at most `limit` until every queued job has run; false when some had not.
    bool wait_idle(std::chrono::milliseconds limit);
    // Jobs whose completion has not run yet.
    std::size_t pending() const;
    QString thread_name() const { return name_; }

  private:
    struct Job {
        Work work;
        Done done;
        bool finished = false;
        Json result;
        std::exception_ptr error;
    };
    void run();

    QString name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Job>> queue_;  // not started yet
    std::list<std::shared_ptr<Job>> jobs_;    // completion not run yet (GUI thread only)
    std::function<void()> on_finished_;
    bool accepting_ = true;
    bool running_ = false;  // a job is being worked on
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wh
