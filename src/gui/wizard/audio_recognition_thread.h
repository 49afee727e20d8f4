#pragma once
// Stops the recorder's take and transcribes it on its own thread; always emits
// recognition_finished once (an empty text when the recorder returned nothing). With `retry`
// it sends the recorder's kept take again instead.
#include <QThread>
#include <memory>

#include "gui/wizard/wizard_recorder.h"

namespace wh {

class AudioRecognitionThread : public QThread {
    Q_OBJECT
  public:
    explicit AudioRecognitionThread(std::shared_ptr<WizardRecorder> audio_capture,
                                    QObject* parent = nullptr, bool retry = false);

  signals:
    void recognition_finished(const QString& text);

  protected:
    void run() override;

  private:
    std::shared_ptr<WizardRecorder> _audio_capture;
    bool _retry = false;
};

}  // namespace wh
