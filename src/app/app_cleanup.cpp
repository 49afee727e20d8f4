#include "app/app_cleanup.h"

#include <QDebug>
#include <QElapsedTimer>
#include <thread>

#include "audio/audio_capture.h"
#include "utils/thread_registry.h"

namespace wh {

void start_audio_warm_up_thread() {
    std::thread([] {
        RegisteredThread registered(QStringLiteral("AudioWarmUp"), true);
        QElapsedTimer timer;
        timer.start();
        if (audio_backend_warm_up()) {
            qInfo().noquote() << QStringLiteral("Audio back end loaded in background in %1 s")
                                     .arg(timer.elapsed() / 1000.0, 0, 'f', 3);
        } else {
            qWarning().noquote()
                << "Audio back end could not be loaded in background; it loads again when recording starts.";
        }
    }).detach();
}

void stop_audio_library() {
    try {
        audio_backend_stop_all();
        qInfo().noquote() << "Audio library stopped.";
    } catch (...) {
        // Stopping is best effort at exit.
    }
}

}  // namespace wh
