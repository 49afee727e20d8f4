#pragma once
// A combo box that reports the opening of its drop-down (focus alone reports nothing).
#include <QComboBox>
#include <QString>
#include <optional>

namespace wh {

class ComboBoxWithPopup : public QComboBox {
    Q_OBJECT
  public:
    explicit ComboBoxWithPopup(QWidget* parent = nullptr,
                               std::optional<QString> field_path = std::nullopt);
    void showPopup() override;

    std::optional<QString> field_path;  // absent for the child name and child select fields
    QString _field_name;                // those carry their field name instead

  signals:
    // After the drop-down is shown: the field path, or empty text when there is none.
    void field_focused(const QString& path);
};

}  // namespace wh
