#pragma once
// What the wizard needs of a recorder. Production uses the microphone recorder
// (AudioCaptureRecorder); tests plug in a scripted one through
// GuidedWizardPanel::set_recorder_factory.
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
    virtual void cleanup(bool terminate_backend) = 0;
};

using RecorderFactory = std::function<std::shared_ptr<WizardRecorder>()>;

}  // namespace wh
