/*
 * Adapts an AudioCapture, held by value, to WizardRecorder: the capture lives exactly as long as
 * this object, and code that holds only a WizardRecorder, such as AudioRecognitionThread, can
 * drive it without knowing the concrete type.
 */
#pragma once
// The microphone recorder behind the wizard's recorder interface.
#include <memory>

#include "audio/audio_capture.h"
#include "gui/wizard/wizard_recorder.h"

namespace wh {

class AudioCaptureRecorder : public WizardRecorder {
  public:
    bool start_recording() override;
    std::optional<QString> stop_recording() override;
    bool get_is_recording() const override;
    QString take_failure() const override;
    bool take_reached_limit() const override;
    bool can_retry() const override;
    std::optional<QString> retry_transcription() override;
    void cleanup(bool terminate_backend) override;

  private:
    AudioCapture _capture;
};

}  // namespace wh
