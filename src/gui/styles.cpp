/*
 * Assembles Qt style sheets as strings, either as constants built once at program start or through
 * functions that fill colours into a template. The constants are initialised at run time in the
 * order they stand here, so static initialisers in other source files must not rely on them.
 * Including the header matters for linkage too: its extern declarations make these const objects
 * visible outside this file. Where a sheet has rules for button states, their order counts,
 * because the later of two equally specific matching rules wins.
 */
#include "gui/styles.h"

namespace wh {

namespace {

// The shared look of the wizard's solid buttons: no border, radius 5px, 14px bold.
QString solid_button_style(const QString& background, const QString& color,
                           const QString& hover = {}, const QString& pressed = {},
                           bool with_disabled_look = false) {
    // Both colours go in with one arg() call, so a placeholder inside the first value would not be
    // replaced by the second.
    QString css =
        QStringLiteral(
            "QPushButton { background-color: %1; color: %2; border: none; "
            "border-radius: 5px; font-size: 14px; font-weight: bold; padding: 6px 12px; }")
            .arg(background, color);
    // An empty colour leaves its rule out, and the button then keeps the look of the rules before
    // it. Pressed must follow hover: a button held down under the mouse matches both, and the
    // later rule decides.
    if (!hover.isEmpty())
        css += QStringLiteral(" QPushButton:hover { background-color: %1; }").arg(hover);
    if (!pressed.isEmpty())
        css += QStringLiteral(" QPushButton:pressed { background-color: %1; }").arg(pressed);
    if (with_disabled_look)
        css +=
            QStringLiteral(" QPushButton:disabled { background-color: #cccccc; color: #666666; }");
    return css;
}

}  // namespace

// The disabled entries pass no state colours, so those buttons do not react to the mouse.
// "confirm_enabled" has no pressed colour and stays #0b7dda while held under the mouse; its
// disabled rule gives the same greys as "confirm_disabled".
const std::map<QString, QString> BUTTON_STYLES = {
    {QStringLiteral("record_idle"), solid_button_style("#4CAF50", "white", "#45a049", "#3d8b40")},
    {QStringLiteral("record_active"), solid_button_style("#f44336", "white", "#da190b", "#c1170a")},
    {QStringLiteral("record_disabled"), solid_button_style("#cccccc", "#666666")},
    {QStringLiteral("confirm_enabled"),
     solid_button_style("#2196F3", "white", "#0b7dda", {}, true)},
    {QStringLiteral("confirm_disabled"), solid_button_style("#cccccc", "#666666")},
    {QStringLiteral("clear_enabled"), solid_button_style("#f44336", "white", "#da190b", "#c1170a")},
    {QStringLiteral("clear_disabled"), solid_button_style("#cccccc", "#666666")},
};

QString button_style(const QString& key) {
    // The map is const, so operator[] is not available; find() also tells an unknown key apart
    // without adding it.
    const auto it = BUTTON_STYLES.find(key);
    return it == BUTTON_STYLES.end() ? QString() : it->second;
}

const QString UNDO_BUTTON_STYLE =
    solid_button_style("#FF9800", "white", "#FB8C00", "#EF6C00", true);

// Hover repeats the normal background, so only a press changes the colour. That pressed colour,
// #F9A825, is also the background of NAV_BUTTON_STYLE_PRESSED, which makes the flash look like a
// real press; change the two together.
const QString NAV_BUTTON_STYLE_ENABLED = QStringLiteral(
    "QPushButton { background-color: #FFF9C4; color: #000000; border: 1px solid #F0E68C; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }"
    " QPushButton:hover { background-color: #FFF9C4; }"
    " QPushButton:pressed { background-color: #F9A825; }");

const QString NAV_BUTTON_STYLE_DISABLED = QStringLiteral(
    "QPushButton { background-color: #cccccc; color: #666666; border: 1px solid #BDBDBD; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }");

const QString NAV_BUTTON_STYLE_PRESSED = QStringLiteral(
    "QPushButton { background-color: #F9A825; color: #000000; border: 1px solid #F0E68C; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }");

const QString PROMPT_LABEL_STYLE = QStringLiteral("QLabel { padding: 10px; }");

// The rule is put together in pieces: the first opens the brace, the text colour is optional, and
// the last piece must close it. With "#f5f5f5" and "#666" the end reads "background-color:
// #f5f5f5; color: #666; }".
QString transcript_box_style(const QString& background, const QString& color) {
    QString css = QStringLiteral(
                      "QPlainTextEdit { border: 1px solid #ccc; border-radius: 5px; padding: 5px; "
                      "background-color: %1;")
                      .arg(background);
    if (!color.isEmpty()) css += QStringLiteral(" color: %1;").arg(color);
    css += QStringLiteral(" }");
    return css;
}

// The border stays 1px wide in each state and only its colour changes, so the button's content
// does not shift.
const QString MAC_SECONDARY_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #e8e8e8; color: #333333; border: 1px solid #d0d0d0; "
    "border-radius: 5px; font-weight: bold; }"
    " QPushButton:hover { background-color: #d8d8d8; border: 1px solid #c0c0c0; }"
    " QPushButton:pressed { background-color: #c8c8c8; border: 1px solid #b0b0b0; }");

const QString MAC_PRIMARY_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #007AFF; color: white; border: none; "
    "border-radius: 5px; font-weight: bold; }"
    " QPushButton:hover { background-color: #0056CC; }"
    " QPushButton:pressed { background-color: #004499; }");

// Uses the same three greens as "record_idle", but sets no font size or padding.
const QString GREEN_PRIMARY_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #4CAF50; color: white; border: none; "
    "border-radius: 5px; font-weight: bold; }"
    " QPushButton:hover { background-color: #45a049; }"
    " QPushButton:pressed { background-color: #3d8b40; }");

const QString OPTION_DESCRIPTION_STYLE =
    QStringLiteral("QLabel { color: #666666; padding-left: 25px; }");

// Bare declarations without a selector apply to the widget they are set on, here a label.
const QString DIALOG_SECTION_LABEL_STYLE = QStringLiteral("font-weight: bold; font-size: 12px;");

// The arguments fill %1, %2 and %3 in order. The disabled rule stands last so that its greys win
// over the hover rule when the mouse is over a disabled button.
QString toolbar_button_style(const QString& base, const QString& hover, const QString& pressed) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; "
               "border-radius: 5px; font-size: 14px; font-weight: bold; padding: 8px 20px; }"
               " QPushButton:hover { background-color: %2; }"
               " QPushButton:pressed { background-color: %3; }"
               " QPushButton:disabled { background-color: #cccccc; color: #666666; }")
        .arg(base, hover, pressed);
}

// Each of these three passes a base colour and two darker steps for hover and pressed.
QString publish_button_style() {
    return toolbar_button_style(QStringLiteral("#2E7D32"), QStringLiteral("#256628"),
                                QStringLiteral("#1B5E20"));
}
QString export_button_style() {
    return toolbar_button_style(QStringLiteral("#FF9800"), QStringLiteral("#e68900"),
                                QStringLiteral("#cc7700"));
}
QString send_button_style() {
    return toolbar_button_style(QStringLiteral("#2196F3"), QStringLiteral("#0b7dda"),
                                QStringLiteral("#0a6bc2"));
}

const QString TEACHER_STATUS_LABEL_STYLE =
    QStringLiteral("QLabel { color: #555; padding-right: 8px; }");
const QString REPORT_UPDATED_LABEL_STYLE =
    QStringLiteral("QLabel { color: #64748B; font-size: 12px; padding-right: 8px; }");

}  // namespace wh
