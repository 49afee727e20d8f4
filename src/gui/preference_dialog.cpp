/*
 * Lets the user choose between two recording modes and writes the choice to the settings. The
 * constructor reads the stored mode, builds the widgets and checks the matching radio button; OK
 * runs save_choice, which closes the dialog only after a successful save. The mode read at the
 * start is kept so that save_choice can tell a real change from a confirmation of the old value.
 */
#include "gui/preference_dialog.h"

#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/message_box.h"
#include "gui/styles.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcPreference, "gui.preference_dialog")

namespace wh {
namespace {

QString pref_text(const char* key) {
    return texts::get(texts::DIALOGS_PREFERENCE, key);
}

QLabel* description_label(const char* key, QWidget* parent) {
    auto* label = new QLabel(pref_text(key), parent);
    label->setWordWrap(true);
    label->setStyleSheet(OPTION_DESCRIPTION_STYLE);
    return label;
}

}  // namespace

PreferenceDialog::ButtonStyles PreferenceDialog::button_styles(Platform platform) {
    // The order in the braces is Cancel, then OK, as in ButtonStyles.
    if (platform == Platform::MacOS) return {MAC_SECONDARY_BUTTON_STYLE, MAC_PRIMARY_BUTTON_STYLE};
    return {QString(), GREEN_PRIMARY_BUTTON_STYLE};
}

PreferenceDialog::PreferenceDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(pref_text("title"));
    setModal(true);
    setMinimumWidth(560);

    initial_mode_ = get_recording_mode();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* mode_label = new QLabel(pref_text("mode_label"), this);
    QFont label_font = mode_label->font();
    label_font.setPointSize(12);
    label_font.setBold(true);
    mode_label->setFont(label_font);
    layout->addWidget(mode_label);

    overwrite_radio_ = new QRadioButton(pref_text("overwrite_option"), this);
    overwrite_radio_->setObjectName(QStringLiteral("overwrite_option"));
    layout->addWidget(overwrite_radio_);
    layout->addWidget(description_label("overwrite_desc", this));

    layout->addSpacing(10);

    append_radio_ = new QRadioButton(pref_text("append_option"), this);
    append_radio_->setObjectName(QStringLiteral("append_option"));
    layout->addWidget(append_radio_);
    layout->addWidget(description_label("append_desc", this));

    mode_group_ = new QButtonGroup(this);
    mode_group_->setExclusive(true);
    mode_group_->addButton(overwrite_radio_, 0);
    mode_group_->addButton(append_radio_, 1);
    // Any stored value other than the append mode, an unknown one included, checks overwrite, so
    // one button is checked from the start.
    if (initial_mode_ == QLatin1String(RECORDING_MODE_APPEND))
        append_radio_->setChecked(true);
    else
        overwrite_radio_->setChecked(true);

    layout->addSpacing(20);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_button_ = new QPushButton(texts::get(texts::LABELS, "btn_cancel"), this);
    cancel_button_->setObjectName(QStringLiteral("btn_cancel"));
    ok_button_ = new QPushButton(texts::get(texts::LABELS, "btn_ok"), this);
    ok_button_->setObjectName(QStringLiteral("btn_ok"));
    // The default button lets the Enter key confirm the dialog.
    ok_button_->setDefault(true);
    const ButtonStyles styles = button_styles(current_platform());
    for (QPushButton* button : {cancel_button_, ok_button_}) button->setMinimumSize(100, 35);
    cancel_button_->setStyleSheet(styles.cancel);
    ok_button_->setStyleSheet(styles.ok);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(ok_button_);
    layout->addLayout(buttons);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // OK goes to save_choice and not straight to accept, since a failed save must keep the dialog
    // open.
    connect(ok_button_, &QPushButton::clicked, this, &PreferenceDialog::save_choice);
}

QString PreferenceDialog::selected_mode() const {
    // The group is exclusive and starts with one button checked, so "not append" means overwrite.
    return QString::fromLatin1(append_radio_->isChecked() ? RECORDING_MODE_APPEND
                                                          : RECORDING_MODE_OVERWRITE);
}

void PreferenceDialog::save_choice() {
    const QString mode = selected_mode();
    // The settings are loaded afresh and written back whole, so the other entries survive; erasing
    // a key that is absent does nothing.
    Json settings = load_settings();
    settings["recording_mode"] = mode.toStdString();
    settings.erase("mobile_upload_mode");
    if (!save_settings(settings)) {
        message_box::warning(this, pref_text("save_error_title"), pref_text("save_error_body"));
        // Returning before accept keeps the dialog and the selection on screen, and the user can
        // press OK again or cancel.
        return;
    }
    qCInfo(lcPreference).noquote() << "Recording mode saved:" << mode;
    // Pressing OK on an unchanged mode still saves but shows no message: opened with append and
    // confirmed with append, the dialog just closes.
    if (mode != initial_mode_) {
        message_box::information(
            this, pref_text("save_success_title"),
            texts::fill(texts::DIALOGS_PREFERENCE, "save_success_body", {{"mode", mode}}));
    }
    accept();
}

}  // namespace wh
