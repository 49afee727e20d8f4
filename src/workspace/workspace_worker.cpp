/*
 * Runs jobs one after another on its own thread and hands their outcomes back to the GUI thread.
 * submit puts one shared Job in two lists: run takes it from queue_ and works on it, and drain
 * later takes it from jobs_ and calls its completion. The mutex guards queue_, the flags and the
 * outcome until finished is set; jobs_ has no lock, so submit, drain, wait_work and pending belong
 * on the GUI thread.
 */
#include "workspace/workspace_worker.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "utils/thread_registry.h"

namespace wh {

WorkspaceWorker::WorkspaceWorker(const QString& name_prefix)
    : name_(name_prefix + QStringLiteral("-0")) {
    thread_ = std::thread([this] { run(); });
}

WorkspaceWorker::~WorkspaceWorker() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        stopping_ = true;
        // run returns only when the queue is empty, so clearing it lets the thread end right after
        // the job in progress; completions of the dropped jobs do not run.
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WorkspaceWorker::run() {
    RegisteredThread registered(name_, true);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and nothing left
            job = queue_.front();
            queue_.pop_front();
            running_ = true;
        }
        Json result;
        std::exception_ptr error;
        try {
            result = job->work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // The outcome is stored before finished is set, under the same lock, so drain may read
            // it unlocked once it has seen the flag.
            job->result = std::move(result);
            job->error = error;
            job->finished = true;
            running_ = false;
            if (on_finished_) on_finished_();
        }
        idle_.notify_all();
    }
}

void WorkspaceWorker::set_on_finished(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    on_finished_ = std::move(notify);
}

bool WorkspaceWorker::submit(Work work, Done done) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->done = std::move(done);
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return false;
        queue_.push_back(job);
    }
    jobs_.push_back(job);
    wake_.notify_one();
    return true;
}

void WorkspaceWorker::drain() {
    while (!jobs_.empty()) {
        std::shared_ptr<Job> job = jobs_.front();
        {
            std::lock_guard lock(mutex_);
            if (!job->finished) return;
        }
        // Removed before its completion runs, so a completion that drains again, through wait_work
        // for example, goes on with the next job instead of repeating this one.
        jobs_.pop_front();
        if (job->done) job->done(job->result, job->error);
    }
}

Json WorkspaceWorker::wait_work(Work work, int poll_ms) {
    // Shared with the completion, which may still run from a later drain after this call has
    // thrown because its loop ended early.
    auto outcome = std::make_shared<std::pair<Json, std::exception_ptr>>();
    auto finished = std::make_shared<bool>(false);
    if (!submit(std::move(work), [outcome, finished](const Json& result, std::exception_ptr error) {
            outcome->first = result;
            outcome->second = error;
            *finished = true;
        })) {
        throw std::runtime_error("The report workspace is closed.");
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(poll_ms);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        drain();
        if (*finished) loop.quit();
    });
    poll.start();
    drain();
    if (!*finished) loop.exec();
    poll.stop();
    drain();
    if (!*finished) throw std::runtime_error("Stopped before the report service answered.");
    if (outcome->second) std::rethrow_exception(outcome->second);
    return outcome->first;
}

void WorkspaceWorker::shutdown() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
    }
    wake_.notify_all();
}

bool WorkspaceWorker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A running job has already left queue_, hence the check of running_. Completions may still be
    // waiting in jobs_ when this returns true.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !running_; });
}

std::size_t WorkspaceWorker::pending() const {
    return jobs_.size();
}

}  // namespace wh
