// AudioCapture with real audio: PortAudio reads a virtual ALSA microphone (spoken English from
// espeak-ng, played by a test plugin in real time or by alsa-lib's file PCM), the take is
// written as a WAV file and sent to the loopback stand-in of the transcription endpoint.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/audio_capture.h"
#include "support/devserver_test.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/mic_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"

namespace wh {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

using wh::test::LogCapture;

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct WavContent {
    SF_INFO info{};
    std::vector<short> samples;
    QString error;
};

// Reads a WAV file back with libsndfile, as 16-bit samples.
WavContent read_wav(const QString& path) {
    WavContent wav;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    if (!file) {
        wav.error = QString::fromUtf8(sf_strerror(nullptr));
        return wav;
    }
    wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
    sf_close(file);
    return wav;
}

// Spaces around it: the transcript comes back exactly as the service sent it.
const char* kTranscript = " 今天孩子们在花园里种了向日葵。 ";

class AudioCaptureTest : public test::DevserverTest {
  protected:
    static void SetUpTestSuite() {
        speech_ = new test::SpeechFiles(
            u("Today the children planted sunflowers in the garden and sang a song."));
        DevserverTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        audio_backend_stop_all();
        DevserverTest::TearDownTestSuite();
        delete speech_;
        speech_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(speech_->ok()) << speech_->error().toStdString();
        ASSERT_TRUE(QFileInfo::exists(test::test_mic_plugin_path()));
        DevserverTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_->configure({{"transcription_text", kTranscript}}));
        qputenv("OPENAI_BASE_URL", server_->openai_base_url().toUtf8());
        qputenv("OPENAI_API_KEY", "sk-audio-test");
        // Recordings go to the system's temporary folder: a private one per test, so a file
        // left behind shows.
        previous_tmpdir_ = qgetenv("TMPDIR");
        ASSERT_TRUE(temp_.isValid());
        qputenv("TMPDIR", temp_.path().toUtf8());
    }
    void TearDown() override {
        audio_backend_stop_all();
        mic_.reset();
        qputenv("TMPDIR", previous_tmpdir_);
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("OPENAI_API_KEY");
    }

    // Switches the process to a microphone configuration; PortAudio reads it when it is
    // initialised next.
    void use_mic(const QString& pcms) {
        audio_backend_stop_all();
        mic_.reset();  // restores the previous configuration before the new one is set
        mic_ = std::make_unique<test::MicConfig>(pcms);
        test::quiet_audio_libraries();
        ASSERT_TRUE(audio_backend_warm_up());
        test::quiet_audio_libraries();
    }
    void use_speech_mic() {
        use_mic(u("pcm.!default ") +
                test::MicConfig::plugin(
                    QStringLiteral("infile \"%1\" at_end \"loop\"").arg(speech_->raw())));
    }

    QStringList temp_files() const {
        return QDir(temp_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    Json transcriptions() const {
        return server_->received(u("POST"), u("/v1/audio/transcriptions"));
    }

    static inline test::SpeechFiles* speech_ = nullptr;
    test::TempDataDir data_dir_;
    QTemporaryDir temp_;
    QByteArray previous_tmpdir_;
    std::unique_ptr<test::MicConfig> mic_;
};

TEST_F(AudioCaptureTest, RealTakeIsWrittenAsWavAndTranscribed) {
    use_speech_mic();
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    EXPECT_TRUE(capture.get_is_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() >= 8 * 1024; }, 3000));

    // A second start while the take runs is refused and does not disturb the take.
    const std::vector<AudioCapture::Block> early = capture.audio_data();
    EXPECT_FALSE(capture.start_recording());
    EXPECT_TRUE(capture.get_is_recording());
    sleep_ms(1200);
    const std::vector<AudioCapture::Block> blocks = capture.audio_data();
    ASSERT_GT(blocks.size(), early.size());
    EXPECT_EQ(blocks.front(), early.front());

    const std::optional<QString> result = capture.stop_recording();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, u(kTranscript));
    EXPECT_FALSE(capture.get_is_recording());
    EXPECT_TRUE(capture.has_openai_client());
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(' ').toStdString();

    // Paced in real time: about 1.3 s of audio, in blocks of 1024 frames.
    const std::vector<AudioCapture::Block> taken = capture.audio_data();
    std::int64_t frames = 0;
    int loudest = 0;
    for (const auto& block : taken) {
        EXPECT_EQ(block.size(), 1024u);
        frames += static_cast<std::int64_t>(block.size());
        for (std::int16_t s : block) loudest = std::max(loudest, std::abs(int(s)));
    }
    EXPECT_GT(frames, 44100);
    EXPECT_LT(frames, 44100 * 3);
    EXPECT_GT(loudest, 3000) << "speech should be in the take";

    // What reached the service: model, language, prompt and the WAV file.
    const Json requests = transcriptions();
    ASSERT_EQ(requests.size(), 1u);
    const Json& form = requests[0]["form"];
    EXPECT_EQ(form["model"]["value"], "gpt-4o-mini-transcribe");
    EXPECT_EQ(form["language"]["value"], "zh");
    EXPECT_EQ(form["prompt"]["value"], "请使用简体中文转写。");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-audio-test");
    const std::string filename = form["file"].value("filename", std::string());
    EXPECT_TRUE(QString::fromStdString(filename).endsWith(".wav")) << filename;

    QTemporaryDir check_dir;
    const QString copy = check_dir.filePath("sent.wav");
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromBase64(
            QByteArray::fromStdString(form["file"]["content_base64"].get<std::string>())));
    }
    const WavContent wav = read_wav(copy);
    ASSERT_TRUE(wav.error.isEmpty()) << wav.error.toStdString();
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.samplerate, 44100);
    ASSERT_EQ(wav.info.frames, frames);
    // Each stored sample went through sample / 32768.0 and back to 16-bit PCM.
    std::size_t i = 0;
    int mismatches = 0;
    for (const auto& block : taken) {
        for (std::int16_t s : block) {
            const long expected = std::lrint(s / 32768.0 * 32767.0);
            if (std::abs(wav.samples[i++] - expected) > 0) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(AudioCaptureTest, FailedTranscriptionReturnsTheTextAndDeletesTheFile) {
    use_speech_mic();
    ASSERT_TRUE(server_->queue_answer(u("POST"), u("/v1/audio/transcriptions"), 500,
                                      {{"error", {{"message", "The server had an error"}}}}));
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    const std::optional<QString> result = capture.stop_recording();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->startsWith(u("语音识别失败: OpenAI 转录失败: Error code: 500")))
        << result->toStdString();
    EXPECT_EQ(transcriptions().size(), 1u) << "no retry for a server failure";
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(' ').toStdString();

    // A silent-looking empty transcript is returned as it came.
    ASSERT_TRUE(server_->configure({{"transcription_text", ""}}));
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    EXPECT_EQ(capture.stop_recording(), QString());
}

TEST_F(AudioCaptureTest, RejectedKeyReloadsOnceAndRetriesOnce) {
    struct Case {
        const char* name;
        std::function<void(const QString& key_file)> between;  // while the first call waits
        std::optional<const char*> expected_prefix;            // absent: the transcript
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"key fixed on disk",
         [](const QString& f) { ASSERT_TRUE(test::write_text_file(f, "sk-good\n")); }, std::nullopt,
         2},
        {"key still wrong", [](const QString&) {},
         "语音识别失败: OpenAI 转录失败（重试后）: Error code: 401", 2},
        {"key removed", [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); },
         "语音识别失败: OpenAI API key 无效或未正确安装: Error code: 401", 1},
    };
    use_speech_mic();
    qunsetenv("OPENAI_API_KEY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server_->reset());
        ASSERT_TRUE(server_->configure(
            {{"transcription_text", kTranscript}, {"openai_valid_keys", {"sk-good"}}}));
        const QString key_file = data_dir_.file("credentials/chatGPT_API_key.txt");
        ASSERT_TRUE(test::write_text_file(key_file, "sk-bad\n"));
        // The first request waits a moment before it is refused, so the key can change.
        ASSERT_TRUE(server_->queue_delay(u("POST"), u("/v1/audio/transcriptions"), 800));

        AudioCapture capture;
        ASSERT_TRUE(capture.start_recording());
        ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
        std::optional<QString> result;
        std::thread worker([&] { result = capture.stop_recording(); });
        const bool arrived = wait_until([&] { return transcriptions().size() == 1; }, 5000);
        if (arrived) c.between(key_file);
        worker.join();
        ASSERT_TRUE(arrived);
        ASSERT_TRUE(result.has_value());
        if (c.expected_prefix) {
            EXPECT_TRUE(result->startsWith(u(*c.expected_prefix))) << result->toStdString();
        } else {
            EXPECT_EQ(*result, u(kTranscript));
        }
        const Json requests = transcriptions();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-bad");
        if (c.requests == 2 && !c.expected_prefix) {
            EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer sk-good");
        }
        EXPECT_TRUE(temp_files().isEmpty());
    }
}

TEST_F(AudioCaptureTest, WithoutAnyKeyNothingIsSent) {
    use_speech_mic();
    qunsetenv("OPENAI_API_KEY");
    LogCapture log;
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    EXPECT_EQ(capture.stop_recording(),
              u("语音识别失败: OpenAI 客户端未初始化，请检查 API key 文件"));
    EXPECT_EQ(transcriptions().size(), 0u);
    EXPECT_FALSE(capture.has_openai_client());
    EXPECT_TRUE(temp_files().isEmpty());
    EXPECT_TRUE(log.has("WARNING", u("OPENAI_API_KEY"))) << log.dump();
}

TEST_F(AudioCaptureTest, StopBeforeTheFirstBlockCreatesNoFile) {
    use_mic(u("pcm.!default ") + test::MicConfig::plugin(u("stall true")));
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    sleep_ms(400);
    EXPECT_TRUE(capture.get_is_recording());
    EXPECT_EQ(capture.stop_recording(), u("未检测到录音数据"));
    EXPECT_TRUE(temp_files().isEmpty());
    EXPECT_EQ(transcriptions().size(), 0u);
    // Nothing was running any more.
    EXPECT_EQ(capture.stop_recording(), std::nullopt);
}

TEST_F(AudioCaptureTest, UnwritableTemporaryFolderFailsTheSave) {
    use_speech_mic();
    // A temporary "folder" that is a file, and one that does not exist (which must not send
    // the recording to the file system's root instead).
    const QString not_a_folder = temp_.filePath("not_a_folder");
    ASSERT_TRUE(test::write_text_file(not_a_folder, "x"));
    for (const QString& folder : {not_a_folder, temp_.filePath("missing/folder")}) {
        SCOPED_TRACE(folder.toStdString());
        AudioCapture capture;
        ASSERT_TRUE(capture.start_recording());
        ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
        qputenv("TMPDIR", folder.toUtf8());
        EXPECT_EQ(capture.stop_recording(), u("保存音频文件失败"));
        qputenv("TMPDIR", temp_.path().toUtf8());
        EXPECT_EQ(transcriptions().size(), 0u);
        EXPECT_FALSE(QDir::root().entryList({"wh_recording_*"}).size() > 0);
    }
}

TEST_F(AudioCaptureTest, TakeEndsByItselfAtTheFrameLimit) {
    // alsa-lib's file PCM delivers the 62-s file faster than real time.
    use_mic(u("pcm.!default ") + test::MicConfig::file_pcm(speech_->long_raw()));
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return !capture.get_is_recording(); }, 30000));
    EXPECT_EQ(capture.captured_frames(), 2646016);
    const std::vector<AudioCapture::Block> blocks = capture.audio_data();
    EXPECT_EQ(blocks.size(), 2584u);
    sleep_ms(300);
    EXPECT_EQ(capture.audio_data().size(), 2584u) << "no block after the limit";
    EXPECT_TRUE(capture.take_reached_limit());
    // What was said up to the limit is transcribed, not thrown away.
    EXPECT_EQ(capture.stop_recording(), u(kTranscript));
    EXPECT_EQ(transcriptions().size(), 1u);
    EXPECT_FALSE(capture.take_reached_limit());
    EXPECT_EQ(capture.stop_recording(), std::nullopt) << "the take is transcribed once";
    EXPECT_TRUE(temp_files().isEmpty());
}

// A transcription cut off on the way (here: the answer breaks off) keeps the take's WAV until
// the next take, and sending it again works; a refused answer deletes it as before.
TEST_F(AudioCaptureTest, TakeOfAFailedTransferIsKeptForAnotherTry) {
    use_speech_mic();
    test::LoopbackHttpServer service;
    std::atomic_int attempts{0};
    service.server().Post(
        "/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
            if (++attempts == 1) {
                res.set_content_provider(100, "application/json",
                                         [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.set_content(R"({"text":"sent again"})", "application/json");
        });
    ASSERT_TRUE(service.start());
    test::ScopedEnv base("OPENAI_BASE_URL", QString::fromStdString(service.url("/v1")).toUtf8());
    AudioCapture capture;
    EXPECT_FALSE(capture.can_retry());
    EXPECT_EQ(capture.retry_transcription(), std::nullopt);
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    const std::optional<QString> failed = capture.stop_recording();
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->startsWith(u("语音识别失败: OpenAI 转录失败: Connection error")))
        << failed->toStdString();
    EXPECT_TRUE(capture.can_retry());
    EXPECT_EQ(temp_files().size(), 1) << "the take is kept";

    EXPECT_EQ(capture.retry_transcription(), u("sent again"));
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_FALSE(capture.can_retry());
    EXPECT_TRUE(temp_files().isEmpty());

    // Kept again after another broken transfer, then dropped by the next take.
    attempts = 0;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    ASSERT_TRUE(capture.stop_recording().has_value());
    ASSERT_TRUE(capture.can_retry());
    ASSERT_TRUE(capture.start_recording());
    EXPECT_FALSE(capture.can_retry());
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(' ').toStdString();
    capture.cleanup();
}

TEST_F(AudioCaptureTest, FailingDefaultDeviceFallsBackToTheFirstInputDevice) {
    use_mic(u("pcm.classroom_mic ") +
            test::MicConfig::plugin(QStringLiteral("infile \"%1\"").arg(speech_->raw())) +
            u("\npcm.!default ") + test::MicConfig::plugin(u("fail \"hw_params\"")));
    LogCapture log;
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() >= 4 * 1024; }, 3000))
        << log.dump();
    EXPECT_TRUE(capture.get_is_recording());
    EXPECT_TRUE(log.has("WARNING", u("failed to open"))) << log.dump();
    EXPECT_TRUE(log.has("INFO", u("Falling back to input device 0: classroom_mic"))) << log.dump();
    EXPECT_EQ(capture.stop_recording(), u(kTranscript));
}

TEST_F(AudioCaptureTest, DeviceFailuresEndTheTakeQuietly) {
    struct Case {
        const char* name;
        const char* pcms;
        const char* error_log;
    };
    const std::vector<Case> cases = {
        {"no device", "pcm.!default { type hw card 9 }", "No default input device"},
        {"every device fails",
         "pcm.other { type wh_test_mic fail \"hw_params\" }\n"
         "pcm.!default { type wh_test_mic fail \"hw_params\" }",
         "Error opening InputStream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_mic(u(c.pcms));
        LogCapture log;
        AudioCapture capture;
        ASSERT_TRUE(capture.start_recording());
        ASSERT_TRUE(wait_until([&] { return !capture.get_is_recording(); }, 5000));
        EXPECT_TRUE(log.has("ERROR", u(c.error_log))) << log.dump();
        EXPECT_EQ(capture.stop_recording(), std::nullopt);
        EXPECT_EQ(transcriptions().size(), 0u);
    }
}

TEST_F(AudioCaptureTest, SamplesAreScaledTruncatedAndClamped) {
    const std::vector<float> pattern = {0.5f, -0.5f, 1.5f, -1.5f, 0.999f, -1.0f, 0.0f, 3.0e-5f};
    const QString raw = temp_.filePath("pattern.raw");
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i)
            file.write(reinterpret_cast<const char*>(pattern.data()),
                       static_cast<qint64>(pattern.size() * sizeof(float)));
    }
    use_mic(u("pcm.!default ") +
            test::MicConfig::plugin(QStringLiteral("infile \"%1\" at_end \"loop\"").arg(raw)));
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() >= 1024; }, 3000));
    const std::vector<std::int16_t> expected = {16383, -16383, 32767, -32768, 32734, -32767, 0, 0};
    const AudioCapture::Block first = capture.audio_data().front();
    ASSERT_EQ(first.size(), 1024u);
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], expected[i % expected.size()]) << "sample " << i;
    QFile::remove(raw);
    capture.cleanup();
}

TEST_F(AudioCaptureTest, CleanupKeepsOrTerminatesTheBackEnd) {
    use_speech_mic();
    LogCapture log;
    // The warm-up of start-up may run while the first recording starts.
    audio_backend_stop_all();
    AudioCapture capture;
    std::thread warm_up([] { audio_backend_warm_up(); });
    ASSERT_TRUE(capture.start_recording());
    warm_up.join();
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    EXPECT_EQ(capture.stop_recording(), u(kTranscript));
    EXPECT_TRUE(capture.has_openai_client());

    capture.cleanup(false);
    EXPECT_TRUE(capture.audio_data().empty());
    EXPECT_FALSE(capture.has_openai_client());
    EXPECT_TRUE(audio_backend_is_initialized());
    EXPECT_TRUE(log.has("INFO", u("AudioCapture 资源已清理")));

    // Later recordings still work, and a new client is made for them.
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));

    // cleanup(true) during a take ends it and terminates PortAudio.
    capture.cleanup(true);
    EXPECT_FALSE(capture.get_is_recording());
    EXPECT_FALSE(audio_backend_is_initialized());
    EXPECT_EQ(capture.stop_recording(), std::nullopt);

    // The next take initialises the back end again.
    ASSERT_TRUE(capture.start_recording());
    EXPECT_TRUE(audio_backend_is_initialized());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    EXPECT_EQ(capture.stop_recording(), u(kTranscript));
    EXPECT_EQ(transcriptions().size(), 2u);
}

// A back end that cannot start (here: an ALSA configuration that does not parse, so
// PortAudio's initialisation fails) makes the start fail at once instead of a take that
// silently ends; once the back end is usable again, takes work.
TEST_F(AudioCaptureTest, UnavailableBackEndFailsTheStartAtOnce) {
    audio_backend_stop_all();
    mic_.reset();
    mic_ = std::make_unique<test::MicConfig>(u("pcm.!default { type null"));
    test::quiet_audio_libraries();
    LogCapture log;
    AudioCapture capture;
    EXPECT_FALSE(capture.start_recording());
    EXPECT_FALSE(capture.get_is_recording());
    EXPECT_FALSE(audio_backend_is_initialized());
    EXPECT_TRUE(log.has("ERROR", u("Cannot start recording"))) << log.dump();
    EXPECT_EQ(capture.stop_recording(), std::nullopt);

    use_speech_mic();
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return capture.captured_frames() > 0; }, 3000));
    capture.cleanup();
}

// An old take that ends by itself (here at the frame limit) leaves its thread to close the
// stream a moment later. A new take started meanwhile must stay known to the back end, so that
// stopping the back end (at exit) still ends it.
TEST_F(AudioCaptureTest, LateEndOfAnOldTakeKeepsTheNewTakeKnown) {
    use_mic(u("pcm.!default ") +
            test::MicConfig::plugin(QStringLiteral("infile \"%1\"").arg(speech_->long_raw())));
    test::ScopedEnv fast("WH_TEST_MIC_PACED", "0");  // the first take reaches its limit at once
    AudioCapture capture;
    ASSERT_TRUE(capture.start_recording());
    ASSERT_TRUE(wait_until([&] { return !capture.get_is_recording(); }, 30000));
    ASSERT_EQ(capture.captured_frames(), 2646016);
    // The new take runs in real time, started before the old take's thread has left.
    qputenv("WH_TEST_MIC_PACED", "1");
    ASSERT_TRUE(capture.start_recording());
    sleep_ms(400);  // the old take's thread has closed its stream and left by now
    ASSERT_TRUE(capture.get_is_recording());
    audio_backend_stop_all();
    EXPECT_TRUE(wait_until([&] { return !capture.get_is_recording(); }, 2000))
        << "stopping the back end did not reach the new take";
    EXPECT_LT(capture.captured_frames(), 2646016);
    capture.cleanup();
}

}  // namespace
}  // namespace wh
