#pragma once
// The modal dialog that shows the recovered voice notes (unconfirmed transcripts kept with the
// recovery record), so the teacher can copy them into the matching fields.
#include <QDialog>

namespace wh {

class VoiceNotesDialog : public QDialog {
    Q_OBJECT
  public:
    // `text`: the notes as the workspace formats them (voice_notes_text).
    explicit VoiceNotesDialog(const QString& text, QWidget* parent = nullptr);
};

}  // namespace wh
