#pragma once
// Real microphone input without hardware, for the audio tests (header-only; the audio
// libraries are reached through the ones PortAudio already loaded).
//
// MicConfig writes a private ALSA configuration (ALSA_CONFIG_PATH replaces the system one, so
// only the devices named there exist) whose devices are the file PCM of alsa-lib or the test
// microphone plugin (tests/support/alsa_test_mic_plugin.c). SpeechFiles makes spoken English
// with espeak-ng and converts it with sox to 32-bit float raw samples at 44100 Hz, mono.
#include <dlfcn.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>

namespace wh::test {

namespace mic_detail {
inline void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
inline void quiet_jack(const char*) {}
}  // namespace mic_detail

// Keeps ALSA's and JACK's messages off standard error.
inline void quiet_audio_libraries() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD)) {
        using SetAlsa = int (*)(AlsaHandler);
        if (auto set = reinterpret_cast<SetAlsa>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(&mic_detail::quiet_alsa);
        dlclose(alsa);
    }
    if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD)) {
        using SetJack = void (*)(void (*)(const char*));
        if (auto set = reinterpret_cast<SetJack>(dlsym(jack, "jack_set_error_function")))
            set(&mic_detail::quiet_jack);
        if (auto set = reinterpret_cast<SetJack>(dlsym(jack, "jack_set_info_function")))
            set(&mic_detail::quiet_jack);
        dlclose(jack);
    }
}

// The test microphone plugin built beside the test programs.
inline QString test_mic_plugin_path() {
    return QStringLiteral(WH_TEST_BIN_DIR "/libasound_module_pcm_wh_test_mic.so");
}

// Runs a program; true when it ended with code 0.
inline bool run_tool(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000)) return false;
    if (output) *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Spoken test audio, made once per test program.
class SpeechFiles {
  public:
    // `text` spoken by espeak-ng; raw() is 32-bit float LE, 44100 Hz, mono with
    // `trailing_silence_s` of silence appended; long_raw() has 62 s of silence appended.
    explicit SpeechFiles(const QString& text, double trailing_silence_s = 1.0) {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        const QString wav = dir_.filePath(QStringLiteral("speech.wav"));
        QString out;
        if (!run_tool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}, &out)) {
            error_ = QStringLiteral("espeak-ng failed: ") + out;
            return;
        }
        const QStringList raw_format = {QStringLiteral("-r"), QStringLiteral("44100"),
                                        QStringLiteral("-c"), QStringLiteral("1"),
                                        QStringLiteral("-t"), QStringLiteral("raw"),
                                        QStringLiteral("-e"), QStringLiteral("floating-point"),
                                        QStringLiteral("-b"), QStringLiteral("32")};
        if (!run_tool(QStringLiteral("sox"),
                      QStringList{wav} + raw_format +
                          QStringList{raw(), QStringLiteral("pad"), QStringLiteral("0"),
                                      QString::number(trailing_silence_s)},
                      &out) ||
            !run_tool(QStringLiteral("sox"),
                      QStringList{wav} + raw_format +
                          QStringList{long_raw(), QStringLiteral("pad"), QStringLiteral("0"),
                                      QStringLiteral("62")},
                      &out)) {
            error_ = QStringLiteral("sox failed: ") + out;
        }
    }
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    QString raw() const { return dir_.filePath(QStringLiteral("speech_f32.raw")); }
    QString long_raw() const { return dir_.filePath(QStringLiteral("speech_long_f32.raw")); }
    QString folder() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
    QString error_;
};

// A private ALSA configuration for the process while alive. The audio back end reads it
// the next time it is initialised, so terminate PortAudio before and after.
class MicConfig {
  public:
    // `pcms` is the body of the configuration: pcm definitions, which must include
    // pcm.!default. The plugin's pcm_type is declared already.
    explicit MicConfig(const QString& pcms) : previous_(qgetenv("ALSA_CONFIG_PATH")) {
        had_previous_ = qEnvironmentVariableIsSet("ALSA_CONFIG_PATH");
        const QString text = QStringLiteral("pcm_type.wh_test_mic { lib \"%1\" }\n%2\n")
                                 .arg(test_mic_plugin_path(), pcms);
        QFile file(path());
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
        qputenv("ALSA_CONFIG_PATH", path().toUtf8());
    }
    ~MicConfig() {
        if (had_previous_)
            qputenv("ALSA_CONFIG_PATH", previous_);
        else
            qunsetenv("ALSA_CONFIG_PATH");
    }
    MicConfig(const MicConfig&) = delete;
    MicConfig& operator=(const MicConfig&) = delete;

    QString path() const { return dir_.filePath(QStringLiteral("mic.conf")); }

    // pcm bodies
    static QString plugin(const QString& options) {
        return QStringLiteral("{ type wh_test_mic %1 }").arg(options);
    }
    static QString file_pcm(const QString& raw_path) {
        return QStringLiteral(
                   "{ type file slave.pcm { type null } file \"/dev/null\" infile \"%1\" format "
                   "\"raw\" }")
            .arg(raw_path);
    }

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool had_previous_ = false;
};

}  // namespace wh::test
