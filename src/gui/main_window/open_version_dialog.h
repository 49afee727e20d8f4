#pragma once
// File › "Open": the permanent versions saved on one date, newest first.
#include <QDate>
#include <QDialog>
#include <optional>
#include <vector>

#include "models/report_model.h"

class QDateEdit;
class QListWidget;
class QPushButton;

namespace wh {

// OK asks for confirmation and accepts the dialog; `chosen()` then holds the version to open.
class OpenVersionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit OpenVersionDialog(const ReportModel& model, QWidget* parent = nullptr);

    // Refills the list with the versions saved on `date`.
    void fill_versions(const QDate& date);
    // OK: with a version on the current row, the confirmation; Yes accepts the dialog.
    void on_ok();
    const std::optional<VersionEntry>& chosen() const { return _chosen; }
    // "yyyy-MM-dd HH:mm:ss - description" (or the step id; the time stamp alone without both).
    static QString item_text(const VersionEntry& entry);

    QDateEdit* date_edit = nullptr;
    QListWidget* version_list = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    const ReportModel& _model;
    std::vector<VersionEntry> _entries;  // the entries on the list, in list order
    std::optional<VersionEntry> _chosen;
};

}  // namespace wh
