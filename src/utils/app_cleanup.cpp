/*
 * Loads PortAudio on a detached background thread, so that nobody waits for it, and shuts the
 * library down again.
 */
#include "utils/app_cleanup.h"

#include <QDebug>
#include <QElapsedTimer>
#include <thread>

#include <portaudio.h>
#include "utils/thread_registry.h"

namespace wh {

void start_audio_warm_up_thread() {
    std::thread([] {
        RegisteredThread registered(QStringLiteral("AudioWarmUp"), true);
        QElapsedTimer timer;
        timer.start();
        if (Pa_Initialize() == paNoError) {
            qInfo().noquote() << QStringLiteral("Audio back end loaded in background in %1 s")
                                     .arg(timer.elapsed() / 1000.0, 0, 'f', 3);
        } else {
            qWarning().noquote()
                << "Audio back end could not be loaded in background; it loads again when recording starts.";
        }
    }).detach();
}

// Pa_Terminate() undoes one successful Pa_Initialize() per call and returns an error once none is
// left, which ends the loop: after two initialisations the third call stops it.
void stop_audio_library() {
    try {
        // Every initialisation is matched, so the back end really stops.
        while (Pa_Terminate() == paNoError) {
        }
        qInfo().noquote() << "Audio library stopped.";
    } catch (...) {
        // Stopping is best effort at exit.
    }
}

}  // namespace wh
