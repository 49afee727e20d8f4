/*
 * Lets the teacher pick a day and one of the versions listed for it, and keeps the confirmed
 * choice. A date change runs fill_versions(), which rebuilds the visible rows and _entries
 * together. Each version row carries its index into _entries, and on_ok() follows that index back,
 * so the two must not be changed separately. The dialog is accepted only after a further Yes.
 */
#include "gui/main_window/open_version_dialog.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/accessible_names.h"
#include "gui/main_window/logging.h"
#include "gui/message_box.h"
#include "utils/texts.h"

namespace wh {

OpenVersionDialog::OpenVersionDialog(const ReportModel& model, QWidget* parent)
    : QDialog(parent), _model(model) {
    setObjectName(QStringLiteral("open_version_dialog"));
    setWindowTitle(texts::get(texts::DIALOGS_MAIN, "open_version_title"));
    setModal(true);
    setMinimumSize(500, 300);
    auto* layout = new QVBoxLayout(this);

    auto bold_label = [this](const char* key) {
        auto* l = new QLabel(texts::get(texts::DIALOGS_MAIN, key), this);
        l->setStyleSheet(QStringLiteral("font-weight: bold;"));
        return l;
    };
    QLabel* date_label = bold_label("open_version_select_date");
    layout->addWidget(date_label);
    date_edit = new QDateEdit(QDate::currentDate(), this);
    accessibility::tie_label(date_label, date_edit);
    date_edit->setObjectName(QStringLiteral("open_version_date_edit"));
    date_edit->setCalendarPopup(true);
    date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    layout->addWidget(date_edit);

    QLabel* version_label = bold_label("open_version_select_version");
    layout->addWidget(version_label);
    version_list = new QListWidget(this);
    accessibility::tie_label(version_label, version_list);
    version_list->setObjectName(QStringLiteral("open_version_list"));
    version_list->setMinimumHeight(200);
    layout->addWidget(version_list, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_button = new QPushButton(texts::get(texts::LABELS, "btn_ok"), this);
    ok_button->setObjectName(QStringLiteral("open_version_ok_btn"));
    cancel_button = new QPushButton(texts::get(texts::LABELS, "btn_cancel"), this);
    cancel_button->setObjectName(QStringLiteral("open_version_cancel_btn"));
    ok_button->setDefault(true);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, [this] { on_ok(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(date_edit, &QDateEdit::dateChanged, this,
            [this](const QDate& date) { fill_versions(date); });
    // Double-clicking a version is the same as OK.
    connect(version_list, &QListWidget::itemActivated, this, [this] { on_ok(); });
    // The date was set in the constructor of the date field, before the connection existed, so the
    // first list has to be filled by hand.
    fill_versions(date_edit->date());
}

QString OpenVersionDialog::item_text(const VersionEntry& entry) {
    const QString stamp = entry.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The description wins over the step id: an entry described as "Exported" reads as its time
    // stamp, " - " and "Exported". With both empty the time stamp stands alone, without the dash.
    const QString what = entry.description.isEmpty() ? entry.step_id : entry.description;
    return what.isEmpty() ? stamp : stamp + QStringLiteral(" - ") + what;
}

void OpenVersionDialog::fill_versions(const QDate& date) {
    version_list->clear();
    // Emptied before the query, so a listing that throws leaves no entries of the previous day and
    // ends in the placeholder case below.
    _entries.clear();
    try {
        _entries = _model.get_all_versions(date.toString(QStringLiteral("yyyy-MM-dd")));
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Listing the versions failed:" << e.what();
    }
    if (_entries.empty()) {
        auto* item =
            new QListWidgetItem(texts::get(texts::DIALOGS_MAIN, "open_version_no_versions"));
        // Without flags the placeholder can be neither selected nor activated. It also carries no
        // index, so on_ok() would ignore it even as the current item.
        item->setFlags(Qt::NoItemFlags);
        version_list->addItem(item);
        return;
    }
    std::reverse(_entries.begin(), _entries.end());  // newest first
    for (size_t i = 0; i < _entries.size(); ++i) {
        auto* item = new QListWidgetItem(item_text(_entries[i]));
        // The index is taken after the reversal and therefore matches the order of _entries as it
        // now stands: with three versions, row 0 holds index 0, the newest.
        item->setData(Qt::UserRole, static_cast<int>(i));
        version_list->addItem(item);
    }
    // Preselects the newest version, so OK works without a click in the list.
    version_list->setCurrentRow(0);
}

void OpenVersionDialog::on_ok() {
    QListWidgetItem* item = version_list->currentItem();
    if (!item) return;
    const QVariant data = item->data(Qt::UserRole);
    // Invalid data marks the placeholder row. The test comes before toInt(), which would turn the
    // missing value into 0, a plausible index.
    if (!data.isValid()) return;
    const int index = data.toInt();
    if (index < 0 || index >= static_cast<int>(_entries.size())) return;
    const auto answer =
        message_box::question(this, texts::get(texts::DIALOGS_MAIN, "open_version_confirm_title"),
                              texts::fill(texts::DIALOGS_MAIN, "open_version_confirm_body",
                                          {{"item_text", item->text()}}),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any other answer returns to the open dialog with the date and the selection unchanged, so
    // another version can be picked.
    if (answer != QMessageBox::Yes) return;
    // Set before accept() ends the dialog, so the choice is in place when exec() returns.
    _chosen = _entries[static_cast<size_t>(index)];
    accept();
}

}  // namespace wh
