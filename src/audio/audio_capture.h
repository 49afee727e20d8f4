#pragma once
// Microphone capture and transcription for the wizard's hold-to-talk recording.
//
// A take records the default input device (or, when that fails to open, the first device
// with input channels) into memory through a PortAudio callback stream that runs on a
// recording thread of its own. Stopping writes the take to a temporary WAV file (mono,
// 44100 Hz, 16-bit PCM), has it transcribed by the OpenAI transcription service and deletes
// the file again. Starting and polling happen on the GUI thread; stopping, writing and
// transcribing happen on the wizard's recognition worker, so the GUI never waits for the
// network.
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wh {

namespace openai {
class OpenAIClient;
}

// ---- the audio back end (PortAudio), shared by every AudioCapture of the process ---------

// Keeps the audio libraries' own diagnostics (ALSA's "ALSA lib ..." lines, JACK's connection
// attempts) off the terminal: the first one becomes a debug line of our log, the rest are
// dropped. Also keeps PortAudio's JACK back end from starting a JACK server
// (JACK_NO_START_SERVER=1 unless the user set it). Call it at start, before other threads run
// and before PortAudio initialises; the warm-up calls it too. Only the first call acts.
void quiet_audio_library_diagnostics();

// Initialises PortAudio when it is not yet initialised. Returns true when it is initialised
// afterwards. Safe to call from any thread, also while a recording starts.
bool audio_backend_warm_up();
// Ends every running take of the process, waits for their streams to close and terminates
// PortAudio. Failures are logged, never thrown. The next take initialises it again.
void audio_backend_stop_all();
bool audio_backend_is_initialized();

class AudioCapture {
  public:
    static constexpr int CHANNELS = 1;
    static constexpr int RATE = 44100;
    static constexpr int RECORD_SECONDS = 60;
    static constexpr unsigned long FRAMES_PER_BUFFER = 1024;
    // The longest take: 44100 × 60 frames.
    static constexpr std::int64_t MAX_FRAMES = std::int64_t(RATE) * RECORD_SECONDS;

    static constexpr const char* TRANSCRIPTION_MODEL = "gpt-4o-mini-transcribe";
    static constexpr const char* TRANSCRIPTION_LANGUAGE = "zh";
    static constexpr const char* TRANSCRIPTION_PROMPT = "请使用简体中文转写。";

    using Block = std::vector<std::int16_t>;

    AudioCapture();
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Starts a take (GUI thread). True when the recording thread was started; false while a
    // take is already running (that take goes on) or when the thread cannot be started.
    bool start_recording();
    // Ends the take and returns the transcript (possibly empty) or a failure text; absent when
    // no take was running (also after a take that a device failure ended). A take that ended
    // by itself at the frame limit is transcribed like a stopped one. Blocks for the
    // transcription: call it on a worker thread.
    std::optional<QString> stop_recording();
    bool get_is_recording() const;
    // The current or last take ended at the frame limit and waits for stop_recording.
    bool take_reached_limit() const;
    // The last transcription failed for a transfer reason (no connection, time-out) and its
    // WAV file is kept until the next take or cleanup, to be sent again.
    bool can_retry() const;
    // Sends the kept take again (worker thread): the transcript or a failure text, as
    // stop_recording; absent when nothing is kept.
    std::optional<QString> retry_transcription();
    // Why the current or last take ended by itself before it could record (no input device,
    // the device check failed, the stream did not open); empty when it did not. Reset by
    // each start.
    QString take_failure() const;
    // Ends everything: stops a running take, terminates PortAudio when `terminate_backend`,
    // empties the captured blocks and drops the OpenAI client. Never throws.
    void cleanup(bool terminate_backend = false);

    // The captured blocks of the current or last take, in arrival order (a copy).
    std::vector<Block> audio_data() const;
    // Frames stored in the current or last take.
    std::int64_t captured_frames() const;
    // True when an OpenAI client exists (created by the first transcription).
    bool has_openai_client() const;

    struct Shared;  // state shared with the recording thread and the stream callback
    struct ThreadHandle;

  private:
    bool wait_for_recording_thread(int timeout_ms);
    QString transcribe_file(const QString& path);
    // Transcribes the take's file and deletes it, unless a transfer failure keeps it.
    QString transcribe_take(const QString& path);
    void discard_kept_take();
    std::shared_ptr<openai::OpenAIClient> create_client();
    std::shared_ptr<openai::OpenAIClient> current_client() const;
    void set_client(std::shared_ptr<openai::OpenAIClient> client);

    std::shared_ptr<Shared> shared_;
    mutable std::mutex thread_mutex_;
    std::shared_ptr<ThreadHandle> recording_thread_;  // guarded by thread_mutex_
    mutable std::mutex client_mutex_;
    std::shared_ptr<openai::OpenAIClient> openai_client_;
    mutable std::mutex kept_mutex_;
    QString kept_wav_;  // guarded by kept_mutex_
};

// Writes `blocks` (concatenated, 16-bit samples) as a mono 44100 Hz 16-bit PCM WAV file at
// `path` through libsndfile, each sample passed as sample / 32768.0. Returns an empty text on
// success, else the failure.
QString write_wav_file(const QString& path, const std::vector<AudioCapture::Block>& blocks);

}  // namespace wh
