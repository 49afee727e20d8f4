// The audio warm-up thread of start-up and the end of the audio library.
#include <gtest/gtest.h>

#include "app/app_cleanup.h"
#include "audio/audio_capture.h"
#include "support/log_capture.h"
#include "utils/thread_registry.h"

namespace {

bool warm_up_thread_alive() {
    for (const wh::ThreadInfo& thread : wh::list_live_threads())
        if (thread.name == QLatin1String("AudioWarmUp")) return true;
    return false;
}

// An early end (sign-in refused right after start) stops the audio library while the
// warm-up may still be inside the back end's initialisation: the stop waits for it, so
// nothing of the warm-up runs on once the library is stopped.
TEST(AudioEnd, StoppingWaitsForTheWarmUpThread) {
    wh::audio_backend_stop_all();
    wh::test::LogCapture log;
    wh::start_audio_warm_up_thread();
    wh::stop_audio_library();
    EXPECT_FALSE(warm_up_thread_alive());
    EXPECT_FALSE(wh::audio_backend_is_initialized());

    const QStringList lines = log.lines();
    const auto index_of = [&](const QString& part) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(part)) return i;
        return -1;
    };
    const int warmed = index_of("Audio back end");
    const int stopped = index_of("Audio library stopped.");
    ASSERT_GE(warmed, 0) << log.dump();
    ASSERT_GE(stopped, 0) << log.dump();
    EXPECT_LT(warmed, stopped) << log.dump();
    EXPECT_TRUE(wh::wait_for_audio_warm_up(0));
}

}  // namespace
