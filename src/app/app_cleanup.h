#pragma once
// Starting and stopping the audio back end around the application's life.

namespace wh {

// Starts a background thread that initialises the audio back end ahead of the first
// recording and logs the time taken. Start-up never waits for it; the end of the process
// does (stop_audio_library), so the back end is never stopped, nor the process torn down,
// while the warm-up is still inside the audio library.
void start_audio_warm_up_thread();
// Waits up to `timeout_ms` for a started warm-up to end. True when none is running (any
// more); false when it is still running after the wait.
bool wait_for_audio_warm_up(int timeout_ms = 10000);
// Waits for the warm-up, then stops all recording and playback of the audio back end,
// ignoring failures, and logs it. Every way out of the process runs this last.
void stop_audio_library();

}  // namespace wh
