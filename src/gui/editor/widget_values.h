#pragma once
// One editor widget's value: shown from the model and read back for it. Every write is made
// with the widget's signals blocked, so showing a value never counts as an edit.
#include <QString>
#include <optional>

#include "utils/json_util.h"

class QComboBox;
class QWidget;

namespace wh::editor {

// A stored value as the text a widget shows (null and absent give empty text).
QString value_text(const Json& value);
QString value_text(const std::optional<Json>& value);

// The care default of a child field ("none" for the three care values), else empty text.
QString care_default(const QString& field_name);

// Selects the item with `text`, appending it when missing; nothing is selected for empty text.
void select_combo_text(QComboBox* combo, const QString& text);

// A child widget: a text edit gets the text; a drop-down the care default when the value is
// empty, then the item with that text (appended when missing), or no selection.
void set_child_widget_value(const QString& field_name, QWidget* widget, const QString& value);
// A text edit is emptied; a drop-down shows the care default (or its first item when the
// default is missing), or nothing when the field has no default.
void clear_child_widget(const QString& field_name, QWidget* widget);
// A text edit's plain text; a drop-down's current text, or the care default when empty.
QString child_widget_value(const QString& field_name, const QWidget* widget);

}  // namespace wh::editor
