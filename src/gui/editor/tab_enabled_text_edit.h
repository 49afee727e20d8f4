#pragma once
// A text field in which Tab and Shift+Tab walk the editor's tab list and never insert a tab
// character.
#include <QString>
#include <QTextEdit>
#include <optional>
#include <vector>

namespace wh {

class TabEnabledTextEdit : public QTextEdit {
    Q_OBJECT
  public:
    TabEnabledTextEdit(QWidget* parent, std::vector<QWidget*>* tab_order_list,
                       std::optional<QString> field_path = std::nullopt);

    std::vector<QWidget*>* tab_order_list;  // the panel's list, shared by every field
    std::optional<QString> field_path;      // common fields only
    QString _field_name;                    // child fields only

  signals:
    // The field path of a common field; empty text for a child field.
    void field_focused(const QString& path);

  protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // True when the focus moved along the tab list.
    bool _move_focus(bool forward);
};

}  // namespace wh
