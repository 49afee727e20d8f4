#pragma once
// Helpers shared by the two halves of the wizard panel (navigation in guided_wizard_panel.cpp,
// capture in wizard/wizard_capture.cpp); private to them.
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include "gui/guided_wizard_panel.h"
#include "utils/texts.h"

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

namespace wh::wizard_internals {

inline QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}
inline QString placeholder(const char* key) {
    return texts::get(texts::PLACEHOLDERS, key);
}
inline QString wizard_message(const char* key) {
    return texts::get(texts::WIZARD_MESSAGES, key);
}

// Re-polishing a widget is costly: a style sheet is only set when it changes.
inline void set_style(QWidget* widget, const QString& css) {
    if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

inline bool is_undo_key_mac() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// What tests put in place of the microphone and the refiner (empty: the real ones).
RecorderFactory& recorder_factory_override();
RefineFunction& refine_function_override();

const QRegularExpression& child_path_pattern();

}  // namespace wh::wizard_internals
