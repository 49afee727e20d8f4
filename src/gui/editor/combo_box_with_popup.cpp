/*
 * Extends the opening of the drop-down with a signal, sent once the base class has shown the list.
 */
#include "gui/editor/combo_box_with_popup.h"

namespace wh {

ComboBoxWithPopup::ComboBoxWithPopup(QWidget* parent, std::optional<QString> field_path)
    : QComboBox(parent), field_path(std::move(field_path)) {}

void ComboBoxWithPopup::showPopup() {
    QComboBox::showPopup();
    emit field_focused(field_path.value_or(QString()));
}

}  // namespace wh
