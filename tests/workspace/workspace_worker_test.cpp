// The workspace's single worker: submission order, completions only when drained on the GUI
// thread, wait_work's nested loop, failures handed to the completion, shutdown keeping queued
// work.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"
#include "utils/thread_registry.h"
#include "workspace/workspace_worker.h"

using wh::Json;
using wh::WorkspaceWorker;
using wh::test::eventually;

TEST(WorkspaceWorkerTest, JobsRunInOrderOnOneNamedThreadAndCompleteWhenDrained) {
    WorkspaceWorker worker;
    std::vector<int> ran;
    std::mutex ran_mutex;
    std::vector<int> completed;
    std::atomic<int> finished{0};
    const auto gui_thread = std::this_thread::get_id();
    std::set<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        // The counter is captured by value because each job runs after its loop turn has ended,
        // while the result containers are captured by reference so the test can inspect them.
        worker.submit(
            [&, i] {
                // Earlier jobs sleep longer, from 5 ms for job 0 down to 1 ms for job 4, so jobs
                // run side by side would tend to finish out of order.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 - i));
                std::lock_guard lock(ran_mutex);
                ran.push_back(i);
                threads.insert(std::this_thread::get_id());
                // Counted after both writes, so once the test thread reads 5 from the atomic it
                // can read the containers without the mutex.
                ++finished;
                return Json(i);
            },
            [&](const Json& result, std::exception_ptr error) {
                EXPECT_FALSE(error);
                EXPECT_EQ(std::this_thread::get_id(), gui_thread);
                completed.push_back(result.get<int>());
            });
    }
    ASSERT_TRUE(eventually([&] { return finished == 5; }));
    EXPECT_TRUE(completed.empty());  // nothing runs before drain
    // The jobs have finished by now, yet they still count as pending because their completions
    // have not been delivered.
    EXPECT_EQ(worker.pending(), 5u);
    worker.drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(completed, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), gui_thread);
    EXPECT_EQ(worker.thread_name(), "report-workspace-0");
    bool named = false;
    for (const auto& info : wh::list_live_threads()) named |= info.name == "report-workspace-0";
    EXPECT_TRUE(named);
}

TEST(WorkspaceWorkerTest, WaitWorkKeepsTheEventLoopRunningAndRethrowsTheFailure) {
    WorkspaceWorker worker;
    int timer_fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timer_fired; });
    // A 10 ms timer could fire about twenty times during the 200 ms job; expecting more than 3
    // leaves room for a slow machine, while a wait that blocked the event loop would give none.
    timer.start(10);
    bool earlier_done = false;
    worker.submit([] { return Json("earlier"); },
                  [&](const Json&, std::exception_ptr) { earlier_done = true; });
    const Json result = worker.wait_work([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return Json(42);
    });
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(earlier_done);  // drained on the way, in order
    EXPECT_GT(timer_fired, 3);
    // The explicit return type is needed because a body that only throws would deduce void instead
    // of Json.
    EXPECT_THROW(worker.wait_work([]() -> Json { throw std::runtime_error("refused"); }),
                 std::runtime_error);

    std::exception_ptr seen;
    worker.submit([]() -> Json { throw std::runtime_error("later"); },
                  [&](const Json&, std::exception_ptr error) { seen = error; });
    // Draining inside the polled condition delivers the completion on this thread, so the captured
    // pointer needs no lock.
    ASSERT_TRUE(eventually([&] {
        worker.drain();
        return seen != nullptr;
    }));
}

TEST(WorkspaceWorkerTest, ShutdownRefusesNewJobsButRunsTheQueuedOnes) {
    std::atomic<int> ran{0};
    {
        WorkspaceWorker worker;
        worker.submit(
            [&] {
                // The sleep keeps the first job busy so that the second is still queued when
                // shutdown is called.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ++ran;
                return Json();
            },
            {});
        worker.submit([&] { return Json(++ran); }, {});
        worker.shutdown();
        EXPECT_FALSE(worker.submit([&] { return Json(++ran); }, {}));
        ASSERT_TRUE(eventually([&] { return ran == 2; }));
    }
    // The count is checked again after the worker is destroyed: a refused job that ran anyway
    // would have made it 3.
    EXPECT_EQ(ran, 2);
}
