/*
 * Derives accessible names from visible label texts and sets them on widgets, doing nothing for
 * null pointers.
 */
#include "gui/accessible_names.h"

#include <QLabel>
#include <QWidget>

namespace wh::accessibility {

QString name_from_label(const QString& label_text) {
    QString name = label_text.trimmed();
    // Trimming after each cut exposes the next colon, so "Name : :" ends as "Name".
    while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A)))
        name = name.chopped(1).trimmed();
    return name;
}

void tie_label(QLabel* label, QWidget* field) {
    if (!label || !field) return;
    set_name(field, name_from_label(label->text()));
    if (!label->text().contains(QLatin1Char('&'))) label->setBuddy(field);
}

void set_name(QWidget* widget, const QString& text) {
    if (widget) widget->setAccessibleName(text);
}

}  // namespace wh::accessibility
