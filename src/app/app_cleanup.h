#pragma once
// Starting and stopping the audio back end around the application's life.

namespace wh {

// Starts a background (daemon) thread that initialises the audio back end ahead of the
// first recording and logs the time taken. Nothing waits for it.
void start_audio_warm_up_thread();
// Stops all recording and playback of the audio back end, ignoring failures, and logs it.
void stop_audio_library();

}  // namespace wh
