#pragma once
// Every style sheet and colour of the application's own widgets, in one place: the guided
// wizard's buttons and transcript box, the dialog buttons shared by the dialogs (grey Cancel,
// blue or green OK), and the main window's toolbar.
#include <QString>
#include <map>

namespace wh {

// ---- guided wizard -------------------------------------------------------------------------

// The record, Confirm and Clear buttons by state ("record_idle", "record_active",
// "record_disabled", "confirm_enabled", "confirm_disabled", "clear_enabled", "clear_disabled").
extern const std::map<QString, QString> BUTTON_STYLES;
// The style of that key; empty for an unknown key.
QString button_style(const QString& key);
extern const QString UNDO_BUTTON_STYLE;
// The four navigation buttons, enabled and disabled, and the pressed look of their flash.
extern const QString NAV_BUTTON_STYLE_ENABLED;
extern const QString NAV_BUTTON_STYLE_DISABLED;
extern const QString NAV_BUTTON_STYLE_PRESSED;
// The check mark of a completed step in the Items list.
inline constexpr Qt::GlobalColor COMPLETED_STEP_COLOR = Qt::darkGreen;
// The bracketed child name before an Individual step title.
inline constexpr const char* CHILD_NAME_PREFIX_COLOR = "#A7804B";
extern const QString PROMPT_LABEL_STYLE;
// The line under the record button that says why a take could not start.
inline constexpr const char* RECORD_NOTICE_STYLE =
    "QLabel { color: #b3261e; background: #fdecea; border: 1px solid #f5c2bd; "
    "border-radius: 4px; padding: 6px; }";
// The transcript box: editable, and read-only with a notice.
inline constexpr const char* TRANSCRIPT_BACKGROUND_EDITABLE = "#f9f9f9";
inline constexpr const char* TRANSCRIPT_BACKGROUND_NOTICE = "#f5f5f5";
inline constexpr const char* TRANSCRIPT_TEXT_NOTICE = "#666";
// `color` empty keeps the default text colour.
QString transcript_box_style(const QString& background, const QString& color = QString());

// ---- dialog buttons --------------------------------------------------------------------------

// macOS: the grey secondary button (Cancel, Close) and the blue primary button (OK, Send).
extern const QString MAC_SECONDARY_BUTTON_STYLE;
extern const QString MAC_PRIMARY_BUTTON_STYLE;
// Other systems: the green primary button; the secondary button keeps the default look.
extern const QString GREEN_PRIMARY_BUTTON_STYLE;
// The grey description under an option (the Preference dialog's mode descriptions).
extern const QString OPTION_DESCRIPTION_STYLE;
// The bold section labels of the send-files dialog.
extern const QString DIALOG_SECTION_LABEL_STYLE;

// ---- main window toolbar ---------------------------------------------------------------------

// A coloured toolbar button: white bold text on `base`, `hover` and `pressed` backgrounds.
QString toolbar_button_style(const QString& base, const QString& hover, const QString& pressed);
QString publish_button_style();  // green
QString export_button_style();   // orange
QString send_button_style();     // blue
extern const QString TEACHER_STATUS_LABEL_STYLE;
extern const QString REPORT_UPDATED_LABEL_STYLE;

// ---- account dialogs -------------------------------------------------------------------------

// A flat blue link-like button ("Register", "Forgot password?").
inline constexpr const char* ACCOUNT_LINK_BUTTON_STYLE =
    "QPushButton { color: #0078d4; border: none; background: transparent; padding: 0 4px; }"
    "QPushButton:hover { text-decoration: underline; }"
    "QPushButton:disabled { color: #999999; }";
// The grey status line under the login form (e.g. while signing in).
inline constexpr const char* ACCOUNT_STATUS_LINE_STYLE = "color: #666;";

}  // namespace wh
