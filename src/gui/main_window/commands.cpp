/*
 * Runs the window's side commands through modal dialogs and message boxes. The Word export moves
 * in stages: questions about missing parts, the document, a permanent version and the result box,
 * where a No or a failed document ends it early. Standard exceptions from writing the document,
 * saving the version or running the send-files and preference dialogs are caught and become a log
 * line, a message or both.
 */
#include "gui/main_window/commands.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "export/word_export.h"
#include "gui/main_window/logging.h"
#include "gui/message_box.h"
#include "gui/preference_dialog.h"
#include "gui/send_files_dialog.h"
#include "gui/styles.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "utils/resource_path.h"
#include "utils/texts.h"

namespace wh {

namespace {

QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}

// Absent and null both give empty text, which the missing-part test of the export relies on. A
// JSON string comes back as its bare content, other types through json_as_text().
QString text_of(const std::optional<Json>& value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return from_std(value->get<std::string>());
    return json_as_text(*value);
}

QString failed_text(const char* key, const std::exception& e) {
    return texts::fill(texts::BODY, key, {{"err", QString::fromUtf8(e.what())}});
}

// The export's result, with the folder and the file a click away.
void show_export_result(QWidget* parent, const QString& message,
                        const std::optional<QString>& file_path) {
    const int choice = message_box::choose(
        parent, message_box::Icon::Information,
        texts::get(texts::DIALOGS_MAIN, "export_success_title"), message,
        {label("btn_open_folder"), label("btn_preview_word"), label("btn_close")}, 2, 2);
    // The answer is an index into the button list above: 0 is the folder, 1 the document, and 2
    // (Close) or any other value ends here.
    if (choice != 0 && choice != 1) return;
    // Without a path there is nothing to open, so both choices end silently.
    if (!file_path || file_path->isEmpty()) return;
    const QString error_title = texts::get(texts::TITLE, "error");
    try {
        if (choice == 0) {
            const QString folder = QFileInfo(*file_path).absolutePath();
            // A refused open is reported by the return value and not by an exception, so it needs
            // its own warning beside the catch below.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
                message_box::warning(parent, error_title,
                                     texts::get(texts::BODY, "open_export_folder_failed"));
        } else {
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*file_path)))
                message_box::warning(parent, error_title,
                                     texts::get(texts::BODY, "open_export_file_failed"));
        }
    } catch (const std::exception& e) {
        message_box::warning(parent, error_title, failed_text("generic_failed", e));
    }
}

}  // namespace

void run_word_export(QWidget* parent, ReportModel& model, const StepManager* steps) {
    // A confirmation for each missing part; No stops the export.
    const QString title = texts::get(texts::DIALOGS_MAIN, "export_confirm_title");
    // Only an explicit Yes continues; whatever else the box returns counts as a refusal.
    auto confirm = [&](const char* key) {
        return message_box::question(parent, title, texts::get(texts::DIALOGS_MAIN, key),
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // Whitespace counts as missing: a class name of three spaces trims to empty text and raises
    // the question.
    auto missing = [&](const char* path) {
        return text_of(model.get_field(QString::fromLatin1(path))).trimmed().isEmpty();
    };
    // The question is asked only when the part is missing, so a complete report passes without a
    // box and an empty one asks up to three times. The first refusal returns before a document or
    // a version is written.
    if (missing("common.class_name") && !confirm("export_confirm_class_missing")) return;
    if (missing("common.teacher_name") && !confirm("export_confirm_teacher_missing")) return;
    if (model.get_child_count() == 0 && !confirm("export_confirm_children_missing")) return;
    // The document; a failure shows the export's own message.
    WordExportResult result;
    try {
        result = export_report_to_word(model, std::nullopt, steps, true);
    } catch (const std::exception& e) {
        // An exception is turned into an ordinary failed result, so the branch below reports both
        // kinds of failure in the same way.
        result.success = false;
        result.message = failed_text("generic_failed", e);
    }
    if (!result.success) {
        qCWarning(lcMainWindow).noquote() << "Word export failed:" << result.message;
        message_box::critical(parent, texts::get(texts::TITLE, "error"), result.message);
        return;
    }
    // A permanent version marks the export; a failure there is only logged.
    try {
        // Reached only after the document was written, so a cancelled or failed export leaves no
        // version marked as exported.
        const std::optional<QString> saved =
            model.save_version(QString(), QString(), true, QStringLiteral("Exported"));
        if (saved)
            qCInfo(lcMainWindow).noquote() << "Exported version saved:" << *saved;
        else
            qCWarning(lcMainWindow).noquote() << "The exported version was not saved.";
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Saving the exported version failed:" << e.what();
    }
    // Shown even when saving the version failed, because the document itself exists by then.
    show_export_result(parent, result.message, result.file_path);
}

void show_send_files(QWidget* parent) {
    try {
        // The dialog lives on the stack inside the try, so an exception destroys it before the
        // handler opens the warning box.
        SendFilesDialog dialog(parent);
        dialog.exec();
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "The send-files dialog failed:" << e.what();
        message_box::warning(parent, texts::get(texts::TITLE, "error"),
                             failed_text("generic_failed", e));
    }
}

void show_preferences(QWidget* parent, const std::function<void()>& on_accepted) {
    try {
        PreferenceDialog dialog(parent);
        // An empty callback is skipped. The callback runs inside the try while the dialog object
        // still exists, so a standard exception it throws ends in the same warning box.
        if (dialog.exec() == QDialog::Accepted && on_accepted) on_accepted();
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "The preference dialog failed:" << e.what();
        message_box::warning(parent, texts::get(texts::TITLE, "error"),
                             failed_text("preference_open_failed", e));
    }
}

void show_about_dialog(QWidget* parent) {
    // The stack object owns the widgets created below through their parent, so they go with it
    // when the function returns.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("about_dialog"));
    dialog.setWindowTitle(texts::get(texts::DIALOGS_ABOUT, "title"));
    dialog.setMinimumWidth(1000);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);
    auto* guide = new QLabel(texts::get(texts::DIALOGS_ABOUT, "content"), &dialog);
    guide->setTextFormat(Qt::PlainText);
    guide->setWordWrap(true);
    guide->setFont(QFont(QStringLiteral("Arial"), 10));
    guide->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The metrics must come after setFont(), or the height would be measured for another font.
    const QFontMetrics metrics(guide->font());
    // The width 940 is the minimum width of 1000 less the two side margins of 30. The height of
    // 100000 only leaves room, so the wrapped text decides the real height.
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, 940, 100000), Qt::TextWordWrap, guide->text());
    // The size is fixed to the measured text plus 10 spare pixels, so a text 600 high gets a label
    // of 610.
    guide->setFixedSize(940, bounds.height() + 10);
    layout->addWidget(guide);
    auto* close = new QPushButton(label("btn_close"), &dialog);
    close->setObjectName(QStringLiteral("about_close_btn"));
    close->setMinimumSize(100, 35);
    if (current_platform() == Platform::MacOS) close->setStyleSheet(MAC_SECONDARY_BUTTON_STYLE);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    dialog.exec();
}

}  // namespace wh
