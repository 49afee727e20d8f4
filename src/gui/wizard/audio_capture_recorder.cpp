/*
 * Hands each recorder call straight to the owned AudioCapture and returns its answer unchanged. No
 * state, locking or error handling is added here, so an exception thrown by the capture reaches
 * the caller, and any rule about the order of calls is the capture's own.
 */
#include "gui/wizard/audio_capture_recorder.h"

namespace wh {

bool AudioCaptureRecorder::start_recording() {
    return _capture.start_recording();
}

std::optional<QString> AudioCaptureRecorder::stop_recording() {
    return _capture.stop_recording();
}

bool AudioCaptureRecorder::get_is_recording() const {
    return _capture.get_is_recording();
}

QString AudioCaptureRecorder::take_failure() const {
    return _capture.take_failure();
}

void AudioCaptureRecorder::cleanup(bool terminate_backend) {
    _capture.cleanup(terminate_backend);
}

}  // namespace wh

namespace wh {

bool AudioCaptureRecorder::take_reached_limit() const {
    return _capture.take_reached_limit();
}

bool AudioCaptureRecorder::can_retry() const {
    return _capture.can_retry();
}

std::optional<QString> AudioCaptureRecorder::retry_transcription() {
    return _capture.retry_transcription();
}

}  // namespace wh
