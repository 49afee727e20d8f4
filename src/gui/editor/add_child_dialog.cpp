/*
 * Asks for a child's name and gender in one modal form and gives both back through its accessors.
 * OK and Cancel go straight to the QDialog slots without a check, so child_name() can be empty
 * after an accepted result.
 */
#include "gui/editor/add_child_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "gui/accessible_names.h"
#include "utils/child_gender.h"
#include "utils/texts.h"

namespace wh {

AddChildDialog::AddChildDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(texts::get(texts::LABELS, "editor_add_child_title"));
    setModal(true);
    auto* form = new QFormLayout(this);
    _name_edit = new QLineEdit(this);
    _gender_combo = new QComboBox(this);
    _gender_combo->addItems(child_gender_options());
    // addRow() creates the label from the text, so the rows have to exist before labelForField()
    // can find the labels below.
    form->addRow(texts::get(texts::LABELS, "editor_child_name"), _name_edit);
    form->addRow(texts::get(texts::LABELS, "editor_child_gender"), _gender_combo);
    // The form's labels are the fields' buddies already; the names drop their colons.
    for (QWidget* field : {static_cast<QWidget*>(_name_edit), static_cast<QWidget*>(_gender_combo)})
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(field)))
            accessibility::tie_label(label, field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

QString AddChildDialog::child_name() const {
    return _name_edit->text().trimmed();
}

QString AddChildDialog::gender() const {
    // The combo holds display options; normalizing the chosen one keeps callers independent of the
    // wording shown.
    return normalize_child_gender(_gender_combo->currentText());
}

}  // namespace wh
