/*
 * Runs one recorder call away from the GUI thread and turns text, no result or an exception into a
 * single signal.
 */
#include "gui/wizard/audio_recognition_thread.h"

#include <exception>

namespace wh {

AudioRecognitionThread::AudioRecognitionThread(std::shared_ptr<WizardRecorder> audio_capture,
                                               QObject* parent, bool retry)
    : QThread(parent), _audio_capture(std::move(audio_capture)), _retry(retry) {}

void AudioRecognitionThread::run() {
    QString text;
    // An exception leaving run() would end the program, so both handlers turn it into text that
    // travels by the same signal as a transcript.
    try {
        if (_audio_capture)
            text =
                (_retry ? _audio_capture->retry_transcription() : _audio_capture->stop_recording())
                    .value_or(QString());
    } catch (const std::exception& e) {
        text = QStringLiteral("录音处理错误: ") + QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("录音处理错误");
    }
    emit recognition_finished(text);
}

}  // namespace wh
