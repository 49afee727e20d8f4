#pragma once
// What the wizard needs of a recorder. Production uses the microphone recorder
// (AudioCaptureRecorder); tests give the panel a scripted one.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace wh {

class WizardRecorder {
  public:
    virtual ~WizardRecorder() = default;
    // GUI thread; true when a take started.
    virtual bool start_recording() = 0;
    // Worker thread; the transcript or a failure text, absent when no take was running.
    virtual std::optional<QString> stop_recording() = 0;
    virtual bool get_is_recording() const = 0;
    // Why the last take ended by itself before it could record (no usable microphone);
    // empty when it did not.
    virtual QString take_failure() const { return {}; }
    // The take ended by itself at the longest take's limit; stop_recording transcribes it.
    virtual bool take_reached_limit() const { return false; }
    // The last transcription failed on the way to the service and the take is kept: it can
    // be sent again with retry_transcription (worker thread; absent when nothing is kept).
    virtual bool can_retry() const { return false; }
    virtual std::optional<QString> retry_transcription() { return std::nullopt; }
    virtual void cleanup(bool terminate_backend) = 0;
};

using RecorderFactory = std::function<std::shared_ptr<WizardRecorder>()>;

}  // namespace wh
