#pragma once
// The Preference dialog: the teacher picks the recording mode (overwrite or append). OK
// saves the choice into the settings file and accepts; a failed save is reported and the
// dialog stays open; Cancel or closing rejects.
#include <QDialog>
#include <QString>

#include "utils/resource_path.h"

class QButtonGroup;
class QPushButton;
class QRadioButton;

namespace wh {

class PreferenceDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PreferenceDialog(QWidget* parent = nullptr);

    // The mode in force when the dialog opened.
    QString initial_mode() const { return initial_mode_; }
    // "append" when Append Mode is checked, else "overwrite".
    QString selected_mode() const;

    QRadioButton* overwrite_button() const { return overwrite_radio_; }
    QRadioButton* append_button() const { return append_radio_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // Style sheets of the Cancel and OK buttons on `platform` (Cancel's is empty where it
    // keeps the default look).
    struct ButtonStyles {
        QString cancel;
        QString ok;
    };
    static ButtonStyles button_styles(Platform platform);

  public slots:
    // OK: stores the selected mode; accepts when saved.
    void save_choice();

  private:
    QString initial_mode_;
    QButtonGroup* mode_group_ = nullptr;
    QRadioButton* overwrite_radio_ = nullptr;
    QRadioButton* append_radio_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace wh
