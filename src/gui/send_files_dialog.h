#pragma once
// The Send Files dialog: the teacher picks a recipient from the short address list, a day, and
// one of the documents exported that day, and mails it as the single attachment of a plain
// message. Sending blocks the dialog until the SMTP exchange ends; the dialog stays open.
#include <QDate>
#include <QDialog>
#include <QString>

#include "utils/resource_path.h"

class QComboBox;
class QDateEdit;
class QListWidget;
class QPushButton;

namespace wh {

class SendFilesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SendFilesDialog(QWidget* parent = nullptr);

    QComboBox* recipient_combo() const { return recipient_combo_; }
    QPushButton* add_email_button() const { return add_email_button_; }
    QPushButton* delete_email_button() const { return delete_email_button_; }
    QDateEdit* date_edit() const { return date_edit_; }
    QListWidget* file_list() const { return file_list_; }
    QPushButton* send_button() const { return send_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // The folder whose documents are listed for `date`: reports/yyyy-MM-dd in the user data
    // folder.
    static QString folder_for_date(const QDate& date);

    // Style sheets of Cancel and Send on `platform` (Cancel's is empty where it keeps the
    // system look).
    struct ButtonStyles {
        QString cancel;
        QString send;
    };
    static ButtonStyles button_styles(Platform platform);

    // Item data role that holds a file row's full path and a recipient entry's address
    // (empty for placeholders).
    static constexpr int PathRole = Qt::UserRole;

  public slots:
    void load_files();
    void load_recipients();
    void add_email();
    void delete_email();
    void send_file();

  private:
    QComboBox* recipient_combo_ = nullptr;
    QPushButton* add_email_button_ = nullptr;
    QPushButton* delete_email_button_ = nullptr;
    QDateEdit* date_edit_ = nullptr;
    QListWidget* file_list_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace wh
