/*
 * Loads the audio back end on a background thread and waits for that thread before the library is
 * stopped at exit. One process-wide state object holds the thread, a finished flag and a condition
 * variable, and starter, worker and waiter meet there under its mutex. The waiter joins only after
 * the flag is set, so a slow audio driver cannot hold it past its timeout.
 */
#include "app/app_cleanup.h"

#include <QDebug>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/audio_capture.h"
#include "utils/thread_registry.h"

namespace wh {
namespace {

struct WarmUp {
    std::mutex mutex;
    std::condition_variable finished_cv;
    std::thread thread;    // guarded by mutex
    // True while nothing runs. The starter clears it before creating the thread, so it cannot
    // overwrite the worker's later true.
    bool finished = true;  // guarded by mutex
};

// Never destroyed: a warm-up that outlived the wait at exit must not find its state gone.
WarmUp& warm_up_state() {
    static WarmUp* state = new WarmUp();
    return *state;
}

void warm_up_audio_backend() {
    RegisteredThread registered(QStringLiteral("AudioWarmUp"), true);
    QElapsedTimer timer;
    timer.start();
    if (audio_backend_warm_up()) {
        qInfo().noquote() << QStringLiteral("Audio back end loaded in background in %1 s")
                                 .arg(timer.elapsed() / 1000.0, 0, 'f', 3);
    } else {
        qWarning().noquote() << "Audio back end could not be loaded in background; it loads "
                                "again when recording starts.";
    }
    WarmUp& state = warm_up_state();
    {
        std::lock_guard lock(state.mutex);
        state.finished = true;
    }
    state.finished_cv.notify_all();
}

}  // namespace

void start_audio_warm_up_thread() {
    WarmUp& state = warm_up_state();
    std::lock_guard lock(state.mutex);
    if (state.thread.joinable()) return;  // one warm-up per process
    state.finished = false;
    try {
        state.thread = std::thread(warm_up_audio_backend);
    } catch (const std::system_error& e) {
        state.finished = true;
        qWarning().noquote() << "Audio warm-up thread could not be started:" << e.what();
    }
}

bool wait_for_audio_warm_up(int timeout_ms) {
    WarmUp& state = warm_up_state();
    std::unique_lock lock(state.mutex);
    if (!state.thread.joinable()) return true;
    // The predicate covers a warm-up that ended before this call as well as spurious wake-ups.
    // While waiting, the mutex is released, which the worker needs to set the flag.
    if (!state.finished_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return state.finished; })) {
        return false;
    }
    // Moving the thread out under the lock leaves the shared handle not joinable, so a second
    // caller returns true instead of joining again.
    std::thread finished = std::move(state.thread);
    lock.unlock();
    finished.join();  // it has only its last instructions left
    return true;
}

void stop_audio_library() {
    try {
        if (!wait_for_audio_warm_up())
            qWarning().noquote() << "The audio warm-up is still running; stopping anyway.";
        audio_backend_stop_all();
        qInfo().noquote() << "Audio library stopped.";
    } catch (...) {
        // Stopping is best effort at exit.
    }
}

}  // namespace wh
