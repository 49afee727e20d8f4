#pragma once
// Names that screen readers say for the controls. A field is named after the visible label
// beside it (the catalogue text without its trailing colon), a list after its heading, and a
// button that shows only a sign after its tooltip text; nothing here changes what is shown.
#include <QString>

class QLabel;
class QWidget;

namespace wh::accessibility {

// "Report Date:" -> "Report Date" (a full-width colon is dropped too).
QString name_from_label(const QString& label_text);

// Ties the label to its field: the field is named after the label, and the label becomes the
// field's buddy, which screen readers get as the field's "labelled-by" relation (on Linux a
// combo box is named by its current item, so the relation is how its label is said). A label
// holding "&" gets no buddy: a buddy label would show its ampersand as a keyboard mnemonic.
void tie_label(QLabel* label, QWidget* field);

// Names a control that has no label of its own.
void set_name(QWidget* widget, const QString& text);

}  // namespace wh::accessibility
