/*
 * Records the microphone through PortAudio, saves each take as a WAV file and has OpenAI
 * transcribe it. start_recording launches a detached thread that opens the stream and polls until
 * the take ends, while the stream callback appends 16-bit blocks to the Shared state.
 * stop_recording lowers the flag, waits for that thread, and passes the blocks on to the file and
 * the transcription. Take ids keep a late stream of an old take out of a newer one. PortAudio
 * itself is process-wide: takes hold its lock shared, and initialising or terminating needs it
 * exclusively.
 */
#include "audio/audio_capture.h"

#include <portaudio.h>
#include <sndfile.h>

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "platform/openai_client.h"
#include "utils/secret_manager.h"
#include "utils/thread_registry.h"

Q_LOGGING_CATEGORY(lcAudio, "audio.audio_capture")

namespace wh {

// ---- shared state -------------------------------------------------------------------------

struct AudioCapture::Shared {
    // Written by the GUI thread (start), the recognition worker (stop), the recording thread
    // (device failures) and the stream callback (frame limit).
    std::atomic_bool is_recording{false};
    // The take that may append blocks; a stream of an older take that is still closing
    // never writes into a newer take.
    std::atomic<std::uint64_t> take_id{0};

    // The stream callback takes this lock for each block it stores, so hold it briefly; a long
    // hold delays the audio.
    mutable std::mutex data_mutex;
    std::vector<AudioCapture::Block> audio_data;  // guarded by data_mutex
    std::int64_t frames = 0;                      // running count, guarded by data_mutex
    QString failure;  // why the take ended by itself before recording, guarded by data_mutex
    // The take ended at the frame limit and its blocks still wait for stop_recording.
    std::atomic_bool limit_reached{false};
};

// Replaces join() for a detached thread and allows a wait with a time limit. AudioCapture and the
// thread share ownership, so either may go away first.
struct AudioCapture::ThreadHandle {
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;

    void mark_finished() {
        {
            // The flag is set under the mutex so that a waiter between its test and its sleep
            // cannot miss the notification.
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_cv.notify_all();
    }
    // Returns true at once when the thread has already finished. False means the time ran out and
    // the thread may still be running.
    bool wait(int timeout_ms) {
        std::unique_lock lock(mutex);
        return finished_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [this] { return finished; });
    }
};

namespace {

void _stdout_line(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed so that the line appears at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

// ---- the back end -----------------------------------------------------------------------

struct Backend {
    // Exclusive: initialise or terminate. Shared: a recording thread's stream is in use.
    std::shared_timed_mutex mutex;
    bool initialized = false;  // guarded by mutex

    // Every take that may hold a stream, by its own id (unique in the process): a late exit
    // of an old take's thread never removes a newer take of the same AudioCapture.
    std::mutex takes_mutex;
    // Shared ownership keeps a take's state alive for as long as it is listed here.
    // audio_backend_stop_all goes through this map to end takes of any AudioCapture.
    std::map<std::uint64_t, std::shared_ptr<AudioCapture::Shared>> running_takes;
    std::atomic<std::uint64_t> last_take_id{0};
};

// Never destroyed: a thread still inside PortAudio at process exit must not find its locks
// destroyed under it by the static destructors.
Backend& _backend() {
    static Backend* backend = new Backend();
    return *backend;
}

// The PortAudio failure as text, with the host API's own text for host errors.
QString _pa_error_text(PaError error) {
    QString text = QString::fromUtf8(Pa_GetErrorText(error));
    // PortAudio keeps the details of the last host error, which belong to this error code alone;
    // for other codes they could be stale.
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            text += QStringLiteral(" (%1)").arg(QString::fromUtf8(host->errorText));
    }
    return text;
}

// ---- the stream callback ----------------------------------------------------------------

struct CallbackContext {
    // A plain pointer, because the context sits on the stack of _recording_thread, whose
    // shared_ptr keeps the state alive. The stream must be closed before that function returns.
    AudioCapture::Shared* shared;
    std::uint64_t take_id;
};

// 0.5 becomes 16383.5 and is stored as 16383, 1.0 gives 32767 and -1.0 gives -32767. The value
// -32768 comes only from input beyond full scale.
std::int16_t _to_int16(float sample) {
    // Multiplied by 32767 and truncated toward zero; samples beyond full scale are clamped
    // rather than wrapped around.
    const float scaled = sample * 32767.0f;
    // Must come before the range tests: NaN fails both of them and would reach the cast, where the
    // conversion is undefined.
    if (!(scaled == scaled)) return 0;  // NaN
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(scaled);
}

// Runs on PortAudio's own thread. It always returns paContinue, even at the frame limit; ending
// and closing the stream is left to the recording thread, which sees is_recording fall.
int _capture_callback(const void* input, void* /*output*/, unsigned long frame_count,
                      const PaStreamCallbackTimeInfo* /*time_info*/,
                      PaStreamCallbackFlags status_flags, void* user_data) {
    auto* context = static_cast<CallbackContext*>(user_data);
    if (status_flags != 0) {
        qCWarning(lcAudio).noquote()
            << QStringLiteral("Audio input status flags: 0x%1").arg(status_flags, 0, 16);
    }
    AudioCapture::Shared& shared = *context->shared;
    // A quick way out without the lock. PortAudio may also pass no input buffer, and such a call
    // stores nothing.
    if (!input || !shared.is_recording.load()) return paContinue;
    const auto* samples = static_cast<const float*>(input);
    // The conversion is done before the lock is taken, so readers of the blocks are held up only
    // for the append.
    AudioCapture::Block block(frame_count);
    for (unsigned long i = 0; i < frame_count; ++i) block[i] = _to_int16(samples[i]);
    std::lock_guard lock(shared.data_mutex);
    // Checked again under the lock. start_recording changes the id and clears the blocks under the
    // same mutex, so a block of the old take cannot slip in after the clearing.
    if (shared.take_id.load() != context->take_id || !shared.is_recording.load()) return paContinue;
    shared.audio_data.push_back(std::move(block));
    shared.frames += static_cast<std::int64_t>(frame_count);
    // The block that crosses the limit is kept whole, so a take can end slightly above it. With a
    // limit of 1000 and blocks of 300, the fourth block ends the take at 1200 frames.
    if (shared.frames >= AudioCapture::MAX_FRAMES) {
        // The order matters: stop_recording looks at limit_reached after finding is_recording
        // false. If the flag fell first, a stop in between would report nothing to stop while the
        // blocks were waiting.
        shared.limit_reached.store(true);
        shared.is_recording.store(false);
    }
    return paContinue;
}

// ---- the recording thread ---------------------------------------------------------------

bool _still_this_take(const AudioCapture::Shared& shared, std::uint64_t take_id) {
    // The flag alone is not enough. A new take can raise it again during the old thread's sleep,
    // and the old thread must still notice that its own take is over.
    return shared.is_recording.load() && shared.take_id.load() == take_id;
}

// Ends the take after a device or stream failure and logs it with the likely causes.
void _report_take_failure(AudioCapture::Shared& shared, std::uint64_t take_id,
                          const QString& failure) {
    {
        // A thread of an older take may fail late. Comparing the id under the lock keeps it from
        // ending the newer take or overwriting its failure text; the failure is logged in either
        // case.
        std::lock_guard lock(shared.data_mutex);
        if (shared.take_id.load() == take_id) {
            shared.failure = failure;
            shared.is_recording.store(false);
        }
    }
    const QString lower = failure.toLower();
    if (lower.contains(QLatin1String("permission")) ||
        lower.contains(QLatin1String("not permitted"))) {
        qCCritical(lcAudio).noquote() << "Microphone access refused:" << failure;
        qCCritical(lcAudio).noquote()
            << "Grant microphone access in System Settings, Privacy & Security, Microphone.";
        return;
    }
    // These phrases match texts built in _check_devices and _open_input_stream, so a change of
    // wording there must be repeated here or the hints are lost.
    if (lower.contains(QLatin1String("error querying device")) ||
        lower.contains(QLatin1String("no default input device"))) {
        qCCritical(lcAudio).noquote() << "Recording failed:" << failure;
        qCInfo(lcAudio).noquote()
            << "Possible cause: no microphone or other input device is connected.";
        qCInfo(lcAudio).noquote() << "Possible cause: the input device is busy in another program.";
        qCInfo(lcAudio).noquote() << "Possible cause: an audio driver problem; restarting the "
                                     "computer or re-plugging the "
                                     "device may cure it.";
        return;
    }
    qCCritical(lcAudio).noquote() << "Recording failed:" << failure;
}

// Exactly one of the two is set: a started stream with an empty error, or no stream and a text.
struct OpenResult {
    PaStream* stream = nullptr;
    QString error;  // empty on success
};

// Opens and also starts the stream, which then belongs to the caller, who must close it. The
// context has to outlive the stream because the callback uses it.
OpenResult _open_input_stream(PaDeviceIndex device, CallbackContext* context) {
    OpenResult result;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) {
        result.error = QStringLiteral("Error querying device %1").arg(device);
        return result;
    }
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = AudioCapture::CHANNELS;
    parameters.sampleFormat = paFloat32;
    // The device's high latency gives larger buffers, which makes dropouts less likely at the
    // price of a delay that does not matter for a recording.
    parameters.suggestedLatency = info->defaultHighInputLatency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    PaError error =
        Pa_OpenStream(&result.stream, &parameters, nullptr, AudioCapture::RATE,
                      AudioCapture::FRAMES_PER_BUFFER, paNoFlag, _capture_callback, context);
    if (error != paNoError) {
        result.stream = nullptr;
        result.error = QStringLiteral("Error opening InputStream: %1").arg(_pa_error_text(error));
        return result;
    }
    error = Pa_StartStream(result.stream);
    if (error != paNoError) {
        result.error = QStringLiteral("Error starting stream: %1").arg(_pa_error_text(error));
        // The stream was opened though it would not start. The caller receives a null pointer, so
        // this is the last chance to close it.
        Pa_CloseStream(result.stream);
        result.stream = nullptr;
    }
    return result;
}

// The device check of a take: empty when recording can go on, else the failure.
QString _check_devices() {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code and not a number of devices, so it can be turned
    // into text directly.
    if (count < 0) return QStringLiteral("Error querying device: %1").arg(_pa_error_text(count));
    if (count == 0) return QStringLiteral("No default input device: no audio devices found");
    bool any_input = false;
    for (PaDeviceIndex i = 0; i < count && !any_input; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        any_input = info && info->maxInputChannels > 0;
    }
    if (!any_input) return QStringLiteral("No default input device: no device has input channels");
    const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
    if (default_input == paNoDevice) return QStringLiteral("No default input device available");
    return {};
}

// Owns the stream from opening to closing on one thread. The shared pointers are passed by value,
// so the take's state and the handle outlive an AudioCapture that is destroyed before the thread
// ends.
void _recording_thread(std::shared_ptr<AudioCapture::Shared> shared, std::uint64_t take_id,
                       std::shared_ptr<AudioCapture::ThreadHandle> handle) {
    RegisteredThread registered(QStringLiteral("AudioRecordingThread"), true);
    Backend& backend = _backend();
    CallbackContext context{shared.get(), take_id};
    {
        // Held for the whole life of the stream. audio_backend_stop_all needs this lock
        // exclusively before it calls Pa_Terminate, so PortAudio cannot be shut down under an open
        // stream.
        std::shared_lock backend_lock(backend.mutex);
        // Tested again under the lock, because the back end may have been stopped between the
        // warm-up in start_recording and this point.
        QString failure =
            backend.initialized ? _check_devices() : QStringLiteral("PortAudio is not initialised");
        PaStream* stream = nullptr;
        if (failure.isEmpty()) {
            const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
            OpenResult opened = _open_input_stream(default_input, &context);
            if (!opened.error.isEmpty()) {
                failure = opened.error;
                qCWarning(lcAudio).noquote()
                    << QStringLiteral(
                           "Default input device %1 failed to open: %2; trying the "
                           "first device with input channels")
                           .arg(default_input)
                           .arg(opened.error);
                // Takes the first device with input channels in PortAudio's order. That can be the
                // default device itself, which then gets a second attempt.
                PaDeviceIndex fallback = paNoDevice;
                for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
                    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                    if (info && info->maxInputChannels > 0) {
                        fallback = i;
                        break;
                    }
                }
                if (fallback == paNoDevice) {
                    qCCritical(lcAudio).noquote() << "No input device to fall back to.";
                } else {
                    qCInfo(lcAudio).noquote()
                        << QStringLiteral("Falling back to input device %1: %2")
                               .arg(fallback)
                               .arg(QString::fromUtf8(Pa_GetDeviceInfo(fallback)->name));
                    OpenResult second = _open_input_stream(fallback, &context);
                    if (second.error.isEmpty()) {
                        stream = second.stream;
                        // When the fallback fails too, the first device's error stays in place and
                        // is the one take_failure() returns; the second goes to the log alone.
                        failure.clear();
                    } else {
                        qCCritical(lcAudio).noquote()
                            << QStringLiteral("Fallback input device %1 failed too: %2")
                                   .arg(fallback)
                                   .arg(second.error);
                    }
                }
            } else {
                stream = opened.stream;
            }
        }
        if (stream) {
            // Polling means that a stop is noticed after up to about 100 ms, well inside the 2 s
            // that stop_recording waits.
            while (_still_this_take(*shared, take_id))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Aborting does not wait for pending buffers. The take is over by now and the callback
            // would drop them anyway. After the close the callback no longer touches the context
            // on this stack.
            Pa_AbortStream(stream);
            Pa_CloseStream(stream);
        } else {
            _report_take_failure(*shared, take_id, failure);
        }
    }
    {
        std::lock_guard lock(backend.takes_mutex);
        backend.running_takes.erase(take_id);
    }
    // Comes last, so that whoever waits on the handle can rely on the stream being closed, the
    // back-end lock released and the take taken off the list.
    handle->mark_finished();
}

// ---- the WAV file -------------------------------------------------------------------------

// A fresh temporary file name ending in ".wav", created by the system's temporary-file
// facility and closed again; empty (with `error` set) when none can be created.
QString _create_temp_wav(QString* error) {
    // An empty path means the configured temporary folder does not exist; never fall back to
    // the file system's root.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty()) {
        *error = QStringLiteral("the temporary folder does not exist");
        return {};
    }
    QTemporaryFile file(folder + QStringLiteral("/wh_recording_XXXXXX.wav"));
    // Without this the file would be deleted when the local object goes out of scope. The empty
    // file stays behind to reserve its name, and write_wav_file then overwrites it.
    file.setAutoRemove(false);
    if (!file.open()) {
        *error = QStringLiteral("cannot create a temporary file in %1: %2")
                     .arg(folder, file.errorString());
        return {};
    }
    const QString path = file.fileName();
    file.close();
    return path;
}

class TranscriptionFailure : public std::runtime_error {
  public:
    // `transfer`: the service was not reached or the exchange did not complete (connection,
    // time-out); the same take may well succeed when sent again.
    explicit TranscriptionFailure(const QString& message, bool transfer = false)
        : std::runtime_error(message.toStdString()), transfer(transfer) {}
    bool transfer;
};

bool _is_transfer_failure(const openai::OpenAIError& e) {
    return e.kind() == openai::ErrorKind::connection || e.kind() == openai::ErrorKind::timeout;
}

// Judges by the wording of the message and is deliberately broad: any text containing "invalid"
// counts. A false match costs one reload of the key and one more request.
bool _is_authentication_like(const QString& failure) {
    const QString lower = failure.toLower();
    return lower.contains(QLatin1String("authentication")) ||
           lower.contains(QLatin1String("api key")) || lower.contains(QLatin1String("invalid")) ||
           lower.contains(QLatin1String("unauthorized"));
}

QString _transcribe_with(const openai::OpenAIClient& client, const QString& path) {
    return client.transcribe_audio(path, QString::fromUtf8(AudioCapture::TRANSCRIPTION_MODEL),
                                   QString::fromUtf8(AudioCapture::TRANSCRIPTION_LANGUAGE),
                                   QString::fromUtf8(AudioCapture::TRANSCRIPTION_PROMPT));
}

}  // namespace

// ---- the audio libraries' own diagnostics ------------------------------------------------

namespace {

std::atomic_bool g_diagnostic_logged{false};

// The first diagnostic of the audio libraries, as one debug line; the others are dropped.
void _log_first_diagnostic(const char* library, const char* text) {
    // exchange() returns the old value, so of several threads arriving together exactly one goes
    // on to log.
    if (g_diagnostic_logged.exchange(true)) return;
    qCDebug(lcAudio).noquote() << QStringLiteral(
                                      "Audio library diagnostics are kept out of the console; "
                                      "the first, from %1: %2")
                                      .arg(QString::fromLatin1(library),
                                           QString::fromLocal8Bit(text).trimmed());
}

#ifdef Q_OS_LINUX
void _on_alsa_diagnostic(const char* file, int line, const char* function, int error,
                         const char* format, ...) {
    // Spares the formatting once a line has been logged. It is just a shortcut; the exchange in
    // _log_first_diagnostic decides who logs.
    if (g_diagnostic_logged.load()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    char located[768];
    // ALSA reports errors as negative errno values, so -16 is turned into 16 for strerror.
    // Over-long text is cut to the buffer and still ends with a zero byte.
    std::snprintf(located, sizeof located, "%s:%d:(%s) %s%s%s", file ? file : "?", line,
                  function ? function : "?", text, error ? ": " : "",
                  error ? std::strerror(error < 0 ? -error : error) : "");
    _log_first_diagnostic("ALSA", located);
}

void _on_jack_diagnostic(const char* text) {
    _log_first_diagnostic("JACK", text ? text : "");
}
#endif

}  // namespace

// Has to run before Pa_Initialize, which probes the sound systems and would let them print to the
// console. audio_backend_warm_up keeps that order, and later calls do nothing.
void quiet_audio_library_diagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef Q_OS_LINUX
        // Keeps the JACK library from launching a server just because it is probed. A value
        // already present in the environment is respected.
        if (!qEnvironmentVariableIsSet("JACK_NO_START_SERVER"))
            qputenv("JACK_NO_START_SERVER", "1");
        // Both libraries come with PortAudio; reached through it, so no build depends on them.
        using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        // RTLD_NOLOAD gives a handle only when the library is already in the process; otherwise
        // the block is skipped. The dlclose merely returns the reference taken here, so the
        // library and the handler stay in place.
        if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD)) {
            using SetAlsa = int (*)(AlsaHandler);
            if (auto set = reinterpret_cast<SetAlsa>(dlsym(alsa, "snd_lib_error_set_handler")))
                set(&_on_alsa_diagnostic);
            dlclose(alsa);
        }
        if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD)) {
            using SetJack = void (*)(void (*)(const char*));
            if (auto set = reinterpret_cast<SetJack>(dlsym(jack, "jack_set_error_function")))
                set(&_on_jack_diagnostic);
            if (auto set = reinterpret_cast<SetJack>(dlsym(jack, "jack_set_info_function")))
                set(&_on_jack_diagnostic);
            dlclose(jack);
        }
#endif
    });
}

// ---- back-end helpers ---------------------------------------------------------------------

bool audio_backend_warm_up() {
    quiet_audio_library_diagnostics();
    Backend& backend = _backend();
    {
        // The usual case needs only the shared lock. Going straight for the exclusive one would
        // make a new start wait until the stream of an older take had closed.
        std::shared_lock lock(backend.mutex);
        if (backend.initialized) return true;
    }
    std::unique_lock lock(backend.mutex);
    // Another thread may have initialised PortAudio between the release of the shared lock and
    // this one, and a second Pa_Initialize would need a second Pa_Terminate.
    if (backend.initialized) return true;
    const PaError error = Pa_Initialize();
    // The flag stays false after a failure, so the next call tries again, for example at the next
    // start of a recording.
    if (error != paNoError) {
        qCWarning(lcAudio).noquote()
            << "PortAudio could not be initialised:" << _pa_error_text(error);
        return false;
    }
    backend.initialized = true;
    return true;
}

// Ends the takes of all AudioCapture objects and then shuts PortAudio down. The flags must fall
// first: the recording threads hold the lock shared until their takes end, so asking for it
// exclusively before that would just run out of time.
void audio_backend_stop_all() {
    Backend& backend = _backend();
    {
        std::lock_guard lock(backend.takes_mutex);
        for (const auto& [id, take] : backend.running_takes) take->is_recording.store(false);
    }
    // Running takes close their streams within one 100-ms sleep step.
    std::unique_lock lock(backend.mutex, std::defer_lock);
    // The wait is bounded so that a hanging audio driver cannot block the exit for good.
    // Terminating anyway would pull the library away from a thread that is still inside it.
    if (!lock.try_lock_for(std::chrono::seconds(3))) {
        qCWarning(lcAudio).noquote()
            << "A recording stream did not close in time; PortAudio is left running.";
        return;
    }
    if (!backend.initialized) return;
    const PaError error = Pa_Terminate();
    if (error != paNoError)
        qCWarning(lcAudio).noquote() << "PortAudio terminate failed:" << _pa_error_text(error);
    // Cleared even when Pa_Terminate reports an error, so a later warm-up initialises again.
    backend.initialized = false;
}

bool audio_backend_is_initialized() {
    Backend& backend = _backend();
    std::shared_lock lock(backend.mutex);
    return backend.initialized;
}

// Returns an empty text on success, else the reason. The caller removes a partly written file.
QString write_wav_file(const QString& path, const std::vector<AudioCapture::Block>& blocks) {
    std::vector<double> samples;
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    samples.reserve(total);
    // Dividing by 32768 brings the samples into the range from -1.0 to just under 1.0 that
    // libsndfile expects for floating-point input: 16384 becomes 0.5 and -32768 becomes -1.0.
    for (const auto& block : blocks)
        for (std::int16_t s : block) samples.push_back(s / 32768.0);

    SF_INFO info{};
    info.samplerate = AudioCapture::RATE;
    info.channels = AudioCapture::CHANNELS;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return QString::fromUtf8(sf_strerror(nullptr));
    const sf_count_t written =
        sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    QString failure;
    if (written != static_cast<sf_count_t>(samples.size()))
        failure = QString::fromUtf8(sf_strerror(file));
    // sf_close stands first in the condition so that it runs even after a short write. An error
    // already found is kept, since it is the earlier cause.
    if (sf_close(file) != 0 && failure.isEmpty())
        failure = QStringLiteral("closing the WAV file failed");
    return failure;
}

// ---- AudioCapture -------------------------------------------------------------------------

AudioCapture::AudioCapture() : shared_(std::make_shared<Shared>()) {
#ifdef Q_OS_MACOS
    // Querying the devices once makes the system ask for microphone access early.
    if (audio_backend_warm_up()) {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count >= 0) {
            qCInfo(lcAudio).noquote() << "Audio devices found:" << count;
        } else {
            const QString failure = _pa_error_text(count);
            if (failure.toLower().contains(QLatin1String("error querying device"))) {
                qCWarning(lcAudio).noquote()
                    << "Querying audio devices failed:" << failure
                    << "- grant microphone access in System Settings, Privacy & Security, "
                       "Microphone.";
            } else {
                qCWarning(lcAudio).noquote() << "Querying audio devices failed:" << failure
                                             << "- microphone permission may have been refused.";
            }
        }
    } else {
        qCWarning(lcAudio).noquote() << "Audio devices could not be queried; microphone "
                                        "permission may have been refused.";
    }
#endif
}

// A thread that does not end within 2 s does no harm here, as it holds its own references to the
// take's state and its handle.
AudioCapture::~AudioCapture() {
    if (shared_->is_recording.exchange(false)) wait_for_recording_thread(2000);
    discard_kept_take();
}

// False means no back end, a take already running, or no thread. True says only that the thread
// was launched: a device that fails to open shows up later, when get_is_recording() turns false
// and take_failure() has a text.
bool AudioCapture::start_recording() {
    // Without an initialised back end no stream can open: say so now, not as a take that
    // silently ends.
    if (!audio_backend_warm_up()) {
        qCCritical(lcAudio).noquote()
            << "Cannot start recording: the audio back end (PortAudio) is not available.";
        return false;
    }
    bool expected = false;
    // The exchange lets one of two simultaneous starts through; the other returns false without
    // touching the running take.
    if (!shared_->is_recording.compare_exchange_strong(expected, true)) return false;
    Backend& backend = _backend();
    // fetch_add returns the old value, so the first take gets id 1 and 0 remains the value of a
    // Shared that has had no take.
    const std::uint64_t take_id = backend.last_take_id.fetch_add(1) + 1;
    {
        std::lock_guard lock(shared_->data_mutex);
        shared_->take_id.store(take_id);
        shared_->audio_data.clear();
        shared_->frames = 0;
        shared_->failure.clear();
    }
    shared_->limit_reached.store(false);
    discard_kept_take();
    // The handle is in place before the thread runs, so a stop right after this start waits
    // for the right thread.
    auto handle = std::make_shared<ThreadHandle>();
    {
        std::lock_guard lock(thread_mutex_);
        recording_thread_ = handle;
    }
    // Registered before the thread runs, so stopping the back end right after this start
    // reaches the take.
    {
        std::lock_guard lock(backend.takes_mutex);
        backend.running_takes[take_id] = shared_;
    }
    try {
        std::thread(_recording_thread, shared_, take_id, handle).detach();
    } catch (const std::system_error& e) {
        qCCritical(lcAudio).noquote()
            << "The recording thread could not be started:" << QString::fromUtf8(e.what());
        // Undoes the steps above: the flag, the entry in the list and the handle. Without
        // mark_finished a later wait would sit out its full time for a thread that never ran.
        shared_->is_recording.store(false);
        {
            std::lock_guard lock(backend.takes_mutex);
            backend.running_takes.erase(take_id);
        }
        handle->mark_finished();
        return false;
    }
    return true;
}

// The handle is copied under the lock and waited for outside it, so a long wait does not block a
// start that puts in a new handle. With no take started yet the answer is true.
bool AudioCapture::wait_for_recording_thread(int timeout_ms) {
    std::shared_ptr<ThreadHandle> handle;
    {
        std::lock_guard lock(thread_mutex_);
        handle = recording_thread_;
    }
    return !handle || handle->wait(timeout_ms);
}

// Blocks while the stream closes and the transcription runs. Absent means there was nothing to
// stop; otherwise the text is either the transcript or a message saying what went wrong.
std::optional<QString> AudioCapture::stop_recording() {
    bool expected = true;
    if (!shared_->is_recording.compare_exchange_strong(expected, false)) {
        // A take that ended at the frame limit is transcribed all the same.
        if (!shared_->limit_reached.exchange(false)) return std::nullopt;
    }
    // Cleared on both ways in, so a second stop cannot transcribe the same blocks again.
    shared_->limit_reached.store(false);
    try {
        if (!wait_for_recording_thread(2000))
            qCWarning(lcAudio).noquote() << "The recording thread did not end within 2 s.";
        std::vector<Block> blocks;
        {
            std::lock_guard lock(shared_->data_mutex);
            // A copy, so the slow file and network work below needs no lock. The original stays
            // readable through audio_data() until the next start or cleanup().
            blocks = shared_->audio_data;
        }
        if (blocks.empty()) return QStringLiteral("未检测到录音数据");

        QString error;
        const QString path = _create_temp_wav(&error);
        if (path.isEmpty()) {
            _stdout_line(QStringLiteral("Saving the recording failed: ") + error);
            return QStringLiteral("保存音频文件失败");
        }
        error = write_wav_file(path, blocks);
        if (!error.isEmpty()) {
            QFile::remove(path);
            _stdout_line(QStringLiteral("Saving the recording failed: ") + error);
            return QStringLiteral("保存音频文件失败");
        }
        return transcribe_take(path);
    } catch (const std::exception& e) {
        return QStringLiteral("录音处理错误: ") + QString::fromUtf8(e.what());
    }
}

QString AudioCapture::transcribe_take(const QString& path) {
    // The file is deleted after the attempt (a failed delete is ignored), except after a
    // transfer failure: then it is kept until the next take, so the take can be sent again.
    try {
        QString text = transcribe_file(path);
        QFile::remove(path);
        return text;
    } catch (const TranscriptionFailure& e) {
        // The stored path is what can_retry() and retry_transcription() work from. The other
        // failures delete the file, because sending the same take again is not expected to help.
        if (e.transfer) {
            std::lock_guard lock(kept_mutex_);
            kept_wav_ = path;
        } else {
            QFile::remove(path);
        }
        return QStringLiteral("语音识别失败: ") + QString::fromUtf8(e.what());
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

bool AudioCapture::can_retry() const {
    std::lock_guard lock(kept_mutex_);
    // The file is looked up as well, since something else may have cleared the temporary folder in
    // the meantime.
    return !kept_wav_.isEmpty() && QFileInfo::exists(kept_wav_);
}

std::optional<QString> AudioCapture::retry_transcription() {
    QString path;
    {
        // The path is taken and cleared in one step, so two retries cannot send the same file.
        // After another transfer failure transcribe_take stores it again, and the retry can be
        // repeated.
        std::lock_guard lock(kept_mutex_);
        path = kept_wav_;
        kept_wav_.clear();
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) return std::nullopt;
    try {
        return transcribe_take(path);
    } catch (const std::exception& e) {
        return QStringLiteral("录音处理错误: ") + QString::fromUtf8(e.what());
    }
}

void AudioCapture::discard_kept_take() {
    QString path;
    {
        // The path is taken under the lock and the file deleted after it, so disk work does not
        // hold up other users of the path.
        std::lock_guard lock(kept_mutex_);
        path = kept_wav_;
        kept_wav_.clear();
    }
    if (!path.isEmpty()) QFile::remove(path);
}

bool AudioCapture::take_reached_limit() const {
    return shared_->limit_reached.load();
}

bool AudioCapture::get_is_recording() const {
    return shared_->is_recording.load();
}

QString AudioCapture::take_failure() const {
    std::lock_guard lock(shared_->data_mutex);
    return shared_->failure;
}

// Reads the key anew on each call, which is what lets a replaced key take effect. Returns null
// when there is no key or the client cannot be built; the reason goes to the log alone.
std::shared_ptr<openai::OpenAIClient> AudioCapture::create_client() {
    const KeyWithSource loaded = load_api_key_with_source();
    if (!loaded.key || loaded.key->trimmed().isEmpty()) {
        qCWarning(lcAudio).noquote() << "No OpenAI API key found: set the environment variable"
                                     << OPENAI_API_KEY_ENV << "or add the credential file"
                                     << OPENAI_KEY_ENCRYPTED_FILE << "or" << OPENAI_KEY_PLAIN_FILE;
        return nullptr;
    }
    try {
        auto client = std::make_shared<openai::OpenAIClient>(*loaded.key);
        qCInfo(lcAudio).noquote() << "OpenAI client created; API key from" << loaded.source;
        return client;
    } catch (const std::exception& e) {
        qCWarning(lcAudio).noquote()
            << "The OpenAI client could not be created:" << QString::fromUtf8(e.what());
        qCWarning(lcAudio).noquote() << "Add or update the OpenAI API key.";
        return nullptr;
    }
}

std::shared_ptr<openai::OpenAIClient> AudioCapture::current_client() const {
    // The caller gets its own reference, so a transcription under way keeps its client even if
    // cleanup() drops the stored one.
    std::lock_guard lock(client_mutex_);
    return openai_client_;
}

void AudioCapture::set_client(std::shared_ptr<openai::OpenAIClient> client) {
    std::lock_guard lock(client_mutex_);
    openai_client_ = std::move(client);
}

// Uploads the file at most twice: once with the stored client and, if the failure looks like a bad
// key, once more with a newly loaded one. Returns the transcript or throws TranscriptionFailure,
// which transcribe_take turns into text.
QString AudioCapture::transcribe_file(const QString& path) {
    std::shared_ptr<openai::OpenAIClient> client = current_client();
    if (!client) {
        client = create_client();
        // Tries once more only if a key can be loaded at this moment, as when the first attempt
        // came just too early.
        if (!client && load_api_key()) client = create_client();
        set_client(client);
    }
    if (!client)
        throw TranscriptionFailure(QStringLiteral("OpenAI 客户端未初始化，请检查 API key 文件"));

    QString first_failure;
    bool transfer = false;
    try {
        return _transcribe_with(*client, path);
    } catch (const openai::OpenAIError& e) {
        // OpenAIError is caught separately because it alone tells a transfer failure apart. With
        // other exceptions the flag stays false and the take's file is not kept.
        first_failure = QString::fromUtf8(e.what());
        transfer = _is_transfer_failure(e);
    } catch (const std::exception& e) {
        first_failure = QString::fromUtf8(e.what());
    }
    if (!_is_authentication_like(first_failure))
        throw TranscriptionFailure(QStringLiteral("OpenAI 转录失败: ") + first_failure, transfer);

    _stdout_line(
        QStringLiteral("OpenAI authentication failed; reloading the API key and "
                       "retrying once."));
    qCInfo(lcAudio).noquote() << "Reloading the OpenAI client.";
    client = create_client();
    // Stored even when it is null, so the next take builds a client afresh and does not reuse the
    // rejected one.
    set_client(client);
    if (!client) {
        throw TranscriptionFailure(QStringLiteral("OpenAI API key 无效或未正确安装: ") +
                                   first_failure);
    }
    try {
        QString text = _transcribe_with(*client, path);
        _stdout_line(QStringLiteral("OpenAI transcription succeeded after reloading the API key."));
        return text;
    } catch (const openai::OpenAIError& e) {
        // Whether the file is kept for a retry depends on this second error, not on the first.
        throw TranscriptionFailure(
            QStringLiteral("OpenAI 转录失败（重试后）: ") + QString::fromUtf8(e.what()),
            _is_transfer_failure(e));
    } catch (const std::exception& e) {
        throw TranscriptionFailure(QStringLiteral("OpenAI 转录失败（重试后）: ") +
                                   QString::fromUtf8(e.what()));
    }
}

// The order matters: the take ends and its thread is waited for before the back end goes down, and
// the blocks are cleared after that. With terminate_backend set, takes of other AudioCapture
// objects end as well.
void AudioCapture::cleanup(bool terminate_backend) {
    try {
        if (shared_->is_recording.exchange(false)) {
            if (!wait_for_recording_thread(2000))
                qCWarning(lcAudio).noquote() << "The recording thread did not end within 2 s.";
        }
        if (terminate_backend) audio_backend_stop_all();
        shared_->limit_reached.store(false);
        discard_kept_take();
        {
            std::lock_guard lock(shared_->data_mutex);
            shared_->audio_data.clear();
            shared_->frames = 0;
        }
        set_client(nullptr);
        qCInfo(lcAudio).noquote() << "AudioCapture 资源已清理";
    } catch (const std::exception& e) {
        qCWarning(lcAudio).noquote()
            << "AudioCapture cleanup failed:" << QString::fromUtf8(e.what());
    }
}

std::vector<AudioCapture::Block> AudioCapture::audio_data() const {
    // Returns a copy made under the lock, so the caller can go through it while the callback keeps
    // adding blocks.
    std::lock_guard lock(shared_->data_mutex);
    return shared_->audio_data;
}

std::int64_t AudioCapture::captured_frames() const {
    std::lock_guard lock(shared_->data_mutex);
    // A running count kept by the callback, so asking for it often does not mean adding up the
    // blocks. Divided by RATE it gives the length in seconds.
    return shared_->frames;
}

bool AudioCapture::has_openai_client() const {
    return current_client() != nullptr;
}

}  // namespace wh
