/*
 * Builds the form's fonts, group boxes and labels. A group box carries a bold font that its
 * children would inherit, so group_body() puts a widget with its own font between the box and its
 * rows.
 */
#include "gui/editor/form_style.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "utils/texts.h"

namespace wh::editor {

QString label_text(const char* key) {
    return texts::get(texts::LABELS, key);
}

QFont body_font() {
    QFont f = QApplication::font();
    f.setFamilies(f.families().isEmpty() ? QStringList{f.family()} : f.families());
    // pointSizeF() is -1 for a font sized in pixels, which then becomes 10 points; a 9 point font
    // becomes 10 as well, by the added 1.
    f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() + 1 : 10);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    return f;
}

QFont bold_body_font() {
    QFont f = body_font();
    f.setBold(true);
    return f;
}

QGroupBox* section_group(const QString& title) {
    auto* group = new QGroupBox(title);
    QFont f = group->font();
    f.setPointSize(12);
    f.setBold(true);
    group->setFont(f);
    return group;
}

QWidget* group_body(QGroupBox* group) {
    // Giving the group to the constructor installs the layout, so call this once per group: a
    // widget takes one layout.
    auto* outer = new QVBoxLayout(group);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* body = new QWidget(group);
    body->setFont(body_font());
    outer->addWidget(body);
    return body;
}

QLabel* field_label(const QString& text, QWidget* parent, int min_width, bool top_margin) {
    auto* label = new QLabel(text, parent);
    label->setFont(bold_body_font());
    if (min_width > 0) label->setMinimumWidth(min_width);
    if (top_margin) label->setStyleSheet(QStringLiteral("QLabel { margin-top: 10px; }"));
    return label;
}

}  // namespace wh::editor
