#pragma once
// The look of the editor's form: the group boxes' bold titles, the body font of their rows and
// the bold field labels.
#include <QFont>
#include <QString>

class QGroupBox;
class QLabel;
class QWidget;

namespace wh::editor {

// A catalogue label text.
QString label_text(const char* key);

// The application's normal font with every attribute set explicitly, so that it is not
// replaced by the bold heading font of the group it sits in.
QFont body_font();
QFont bold_body_font();

// A section box with a 12 point bold title and the widget that holds its rows (body font).
QGroupBox* section_group(const QString& title);
QWidget* group_body(QGroupBox* group);

// A bold label in the body font; `min_width` when above 0, a 10px top margin when asked.
QLabel* field_label(const QString& text, QWidget* parent, int min_width = 0,
                    bool top_margin = false);

}  // namespace wh::editor
