/*
 * Converts between stored JSON values and the text of a text edit or drop-down, told apart by
 * qobject_cast; a widget of another kind is left alone on writing and reads as empty text. The
 * child functions share care_default, so an empty drop-down value is shown and read back as the
 * field's default where it has one.
 */
#include "gui/editor/widget_values.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QTextEdit>

#include "models/report_model.h"

namespace wh::editor {

QString value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return from_std(value.get<std::string>());
    return json_as_text(value);
}

QString value_text(const std::optional<Json>& value) {
    return value ? value_text(*value) : QString();
}

QString care_default(const QString& field_name) {
    const std::string key = to_std(field_name);
    if (DEFAULT_CARE_VALUES.is_object() && DEFAULT_CARE_VALUES.contains(key))
        return value_text(DEFAULT_CARE_VALUES.at(key));
    return {};
}

void select_combo_text(QComboBox* combo, const QString& text) {
    // Qt selects the first item added to an empty drop-down by itself, so the blocker must cover
    // addItem as well as setCurrentIndex.
    const QSignalBlocker blocker(combo);
    if (text.isEmpty()) {
        combo->setCurrentIndex(-1);
        return;
    }
    // The match is exact and case-sensitive: a stored "None" beside an item "none" is appended as
    // a separate item.
    int i = combo->findText(text);
    if (i < 0) {
        combo->addItem(text);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i);
}

void set_child_widget_value(const QString& field_name, QWidget* widget, const QString& value) {
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        // Setting the text again would reset the cursor and the undo history, so equal text is
        // left untouched.
        if (edit->toPlainText() == value) return;
        const QSignalBlocker blocker(edit);
        edit->setPlainText(value);
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QString text = value;
        if (text.isEmpty()) text = care_default(field_name);
        select_combo_text(combo, text);
    }
}

void clear_child_widget(const QString& field_name, QWidget* widget) {
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        if (edit->document()->isEmpty()) return;
        const QSignalBlocker blocker(edit);
        edit->clear();
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QSignalBlocker blocker(combo);
        const QString def = care_default(field_name);
        if (def.isEmpty()) {
            combo->setCurrentIndex(-1);
        } else {
            const int i = combo->findText(def);
            // Unlike select_combo_text, clearing adds no item: a default that is not listed falls
            // back to index 0, or to -1 in an empty list.
            combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
        }
    }
}

QString child_widget_value(const QString& field_name, const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) return edit->toPlainText();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        // An editable drop-down can hold typed text while its index is -1; that text is not taken
        // as a value.
        const QString text = combo->currentIndex() < 0 ? QString() : combo->currentText().trimmed();
        return text.isEmpty() ? care_default(field_name) : text;
    }
    return {};
}

}  // namespace wh::editor
