/*
 * Builds the modal dialog that mails one exported document, and handles its buttons. The
 * constructor creates the widgets, connects them and then fills both lists; a new date refills the
 * files, and a successful add or delete refills the recipients. Each real entry carries its path
 * or address under PathRole, while a placeholder carries none, so the handlers judge an entry by
 * that data and not by its visible text. Sending reads the current choice from the widgets, checks
 * it and passes it to the mail function in one blocking call.
 */
#include "gui/send_files_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "export/email_sender.h"
#include "gui/accessible_names.h"
#include "gui/message_box.h"
#include "gui/styles.h"
#include "utils/texts.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcSendFiles, "gui.send_files_dialog")

QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}
QString title(const char* key) {
    return texts::get(texts::TITLE, key);
}

QLabel* section_label(const char* key, QWidget* parent) {
    auto* l = new QLabel(label(key), parent);
    l->setStyleSheet(DIALOG_SECTION_LABEL_STYLE);
    return l;
}

// A list row that only informs: it cannot be selected and carries no path.
void add_placeholder_row(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::NoItemFlags);
}

// The address check of a new recipient: an at sign, and a full stop after the last one.
bool looks_like_email(const QString& text) {
    const qsizetype at = text.lastIndexOf('@');
    return at >= 0 && text.mid(at + 1).contains('.');
}

}  // namespace

SendFilesDialog::SendFilesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(label("send_files_title"));
    setMinimumSize(500, 300);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    QLabel* recipient_label = section_label("send_files_recipient_label", this);
    layout->addWidget(recipient_label);
    auto* recipient_row = new QHBoxLayout();
    recipient_combo_ = new QComboBox(this);
    accessibility::tie_label(recipient_label, recipient_combo_);
    recipient_combo_->setEditable(false);
    recipient_combo_->setMinimumHeight(35);
    recipient_combo_->setMinimumWidth(200);
    recipient_row->addWidget(recipient_combo_, 1);
    add_email_button_ = new QPushButton(QStringLiteral("+"), this);
    add_email_button_->setMaximumWidth(30);
    add_email_button_->setToolTip(label("send_files_add_email"));
    accessibility::set_name(add_email_button_, add_email_button_->toolTip());  // shows "+"
    // Push buttons in a QDialog are auto-default unless told otherwise. With this off here, on "-"
    // and on Cancel, Enter stays with Send even when one of them has the focus.
    add_email_button_->setAutoDefault(false);
    recipient_row->addWidget(add_email_button_);
    delete_email_button_ = new QPushButton(QStringLiteral("-"), this);
    delete_email_button_->setMaximumWidth(30);
    delete_email_button_->setToolTip(label("send_files_delete_email"));
    accessibility::set_name(delete_email_button_, delete_email_button_->toolTip());  // "-"
    delete_email_button_->setAutoDefault(false);
    recipient_row->addWidget(delete_email_button_);
    layout->addLayout(recipient_row);

    QLabel* date_label = section_label("send_files_select_date", this);
    layout->addWidget(date_label);
    // The date is given before dateChanged is connected, so no listing starts while file_list_ is
    // still null; the first one is the explicit load_files() call below.
    date_edit_ = new QDateEdit(QDate::currentDate(), this);
    accessibility::tie_label(date_label, date_edit_);
    date_edit_->setCalendarPopup(true);
    date_edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    layout->addWidget(date_edit_);

    QLabel* file_label = section_label("send_files_select_file", this);
    layout->addWidget(file_label);
    file_list_ = new QListWidget(this);
    accessibility::tie_label(file_label, file_list_);
    file_list_->setMinimumHeight(200);
    // At most one row can be selected, which is why send_file() looks only at the first selected
    // item.
    file_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(file_list_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_button_ = new QPushButton(label("btn_cancel"), this);
    send_button_ = new QPushButton(label("btn_send"), this);
    const ButtonStyles styles = button_styles(current_path_environment().platform);
    // The order in the braces is the order on screen: Cancel, then Send at the right edge behind
    // the stretch.
    for (QPushButton* b : {cancel_button_, send_button_}) {
        b->setMinimumSize(100, 35);
        buttons->addWidget(b);
    }
    cancel_button_->setAutoDefault(false);
    cancel_button_->setStyleSheet(styles.cancel);
    send_button_->setStyleSheet(styles.send);
    send_button_->setDefault(true);
    layout->addLayout(buttons);

    connect(add_email_button_, &QPushButton::clicked, this, &SendFilesDialog::add_email);
    connect(delete_email_button_, &QPushButton::clicked, this, &SendFilesDialog::delete_email);
    connect(date_edit_, &QDateEdit::dateChanged, this, &SendFilesDialog::load_files);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(send_button_, &QPushButton::clicked, this, &SendFilesDialog::send_file);

    load_files();
    load_recipients();
    send_button_->setFocus();
}

// 5 March 2024 gives reports/2024-03-05. The path is only composed here; the folder need not
// exist.
QString SendFilesDialog::folder_for_date(const QDate& date) {
    return QDir(get_user_data_path())
        .filePath(QStringLiteral("reports/") + date.toString(QStringLiteral("yyyy-MM-dd")));
}

SendFilesDialog::ButtonStyles SendFilesDialog::button_styles(Platform platform) {
    if (platform == Platform::MacOS) return {MAC_SECONDARY_BUTTON_STYLE, MAC_PRIMARY_BUTTON_STYLE};
    return {QString(), GREEN_PRIMARY_BUTTON_STYLE};
}

// Rebuilds the list for the chosen day. It ends either with the documents, newest first, or with a
// single placeholder row, so the list is not left blank.
void SendFilesDialog::load_files() {
    file_list_->clear();
    const QString folder = folder_for_date(date_edit_->date());
    const QFileInfo folder_info(folder);
    // A day without a folder is an ordinary case and is not logged. It is tested before the
    // permissions, since a missing folder would fail those too and be shown as a loading error.
    if (!folder_info.isDir()) {
        add_placeholder_row(file_list_, label("send_files_no_files"));
        return;
    }
    QDir dir(folder);
    // On Unix, listing a folder needs the read permission and reaching its entries the execute
    // permission. Without this test an unreadable folder would yield no entries and look like a
    // day without documents.
    if (!folder_info.isReadable() || !folder_info.isExecutable()) {
        qCCritical(lcSendFiles).noquote() << "Cannot read the report folder" << folder;
        add_placeholder_row(file_list_, label("send_files_error_loading"));
        return;
    }
    QFileInfoList files;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        // suffix() is the part after the last full stop, so "Report.v2.PDF" becomes ".pdf" and is
        // listed, while "report.pdf.tmp" becomes ".tmp" and is not.
        const QString suffix = QStringLiteral(".") + info.suffix().toLower();
        if (info.isFile() &&
            (suffix == QLatin1String(".json") || suffix == QLatin1String(".docx") ||
             suffix == QLatin1String(".pdf"))) {
            files << info;
        }
    }
    if (files.isEmpty()) {
        add_placeholder_row(file_list_, label("send_files_no_files"));
        return;
    }
    // Newest first; being stable, the sort keeps files with equal times in the order the directory
    // listing gave them.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (const QFileInfo& info : files) {
        auto* item = new QListWidgetItem(info.fileName(), file_list_);
        item->setData(PathRole, info.absoluteFilePath());
    }
    // Preselects the newest document, so Send has a file without a further click.
    file_list_->setCurrentRow(0);
}

// Refilling an emptied combo box selects its first entry, so an earlier choice is lost. With no
// addresses the placeholder makes count() 1, and only its empty data tells the handlers that there
// is no recipient.
void SendFilesDialog::load_recipients() {
    recipient_combo_->clear();
    const QStringList emails = get_recipient_emails();
    if (emails.isEmpty()) {
        recipient_combo_->addItem(label("send_files_no_email"));
        return;
    }
    // The second argument is stored under Qt::UserRole, the same role as PathRole.
    for (const QString& e : emails) recipient_combo_->addItem(e, e);
}

void SendFilesDialog::add_email() {
    const auto typed =
        message_box::get_text(this, texts::get(texts::DIALOGS_SEND_FILES, "add_email_title"),
                              texts::get(texts::DIALOGS_SEND_FILES, "add_email_prompt"));
    // A cancelled prompt ends quietly; an empty entry that was confirmed goes on to the warning
    // below.
    if (!typed) return;
    const QString email = typed->trimmed();
    // An empty entry is no address either: the teacher is told, the dialog stays open.
    if (email.isEmpty() || !looks_like_email(email)) {
        message_box::warning(this, title("warning"), texts::get(texts::BODY, "invalid_email"));
        return;
    }
    if (add_recipient_email(email)) {
        message_box::information(this, title("success"),
                                 texts::fill(texts::BODY, "email_added", {{"email", email}}));
        load_recipients();
        // The reload went back to the first entry, so the new address is looked up by its data and
        // selected. If it is not found, the first entry stays.
        const int index = recipient_combo_->findData(email);
        if (index >= 0) recipient_combo_->setCurrentIndex(index);
    } else {
        message_box::warning(this, title("warning"),
                             texts::fill(texts::BODY, "email_add_failed", {{"email", email}}));
    }
}

void SendFilesDialog::delete_email() {
    // Reads the stored address and not the text, so the placeholder's wording can't be taken for
    // an address to delete.
    const QString email = recipient_combo_->currentData(PathRole).toString();
    if (recipient_combo_->count() == 0 || email.isEmpty()) {
        message_box::warning(this, title("warning"), texts::get(texts::BODY, "email_delete_none"));
        return;
    }
    const auto answer = message_box::question(
        this, texts::get(texts::DIALOGS_SEND_FILES, "delete_email_title"),
        texts::fill(texts::DIALOGS_SEND_FILES, "delete_email_body", {{"email", email}}),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (remove_recipient_email(email)) {
        message_box::information(this, title("success"),
                                 texts::fill(texts::BODY, "email_deleted", {{"email", email}}));
        load_recipients();
    } else {
        message_box::warning(this, title("warning"),
                             texts::fill(texts::BODY, "email_delete_failed", {{"email", email}}));
    }
}

// Checks the recipient, then the selection, then the file, and stops with a warning at the first
// that fails. Neither outcome of the sending changes the selection, so the teacher can send again
// at once.
void SendFilesDialog::send_file() {
    const QString recipient = recipient_combo_->currentData(PathRole).toString();
    if (recipient_combo_->count() == 0 || recipient.isEmpty()) {
        message_box::warning(this, title("warning"),
                             texts::get(texts::BODY, "email_select_recipient"));
        return;
    }
    const QList<QListWidgetItem*> selected = file_list_->selectedItems();
    if (selected.isEmpty()) {
        message_box::warning(this, title("warning"), texts::get(texts::BODY, "email_select_file"));
        return;
    }
    const QString path = selected.front()->data(PathRole).toString();
    // The file may have been removed or renamed since the list was filled, so it is looked up
    // again just before sending.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        message_box::warning(this, title("warning"),
                             texts::get(texts::BODY, "email_file_not_exist"));
        return;
    }
    const QString name = QFileInfo(path).fileName();
    const QString subject = label("send_files_subject_prefix") + name;
    const QString body = label("send_files_body_prefix") + name + QStringLiteral("\n\n") +
                         label("send_files_body_suffix");

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const EmailSendResult result = send_email_with_attachment(recipient, subject, body, path);
    // Override cursors are stacked, so each set needs its restore. It comes before the message
    // boxes, which would otherwise appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (result.success) {
        message_box::information(this, title("info"), result.message);
    } else {
        message_box::critical(this, title("error"), result.message);
    }
}

}  // namespace wh
