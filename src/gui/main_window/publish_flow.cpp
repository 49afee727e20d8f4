/*
 * Carries one publish from the button press to the result box. The history guard and the sign-in
 * check come first and may end it silently; then the report is prepared, a progress dialog opened
 * and the screen's blocking publish call run with a callback that feeds the dialog. Errors reach
 * the teacher by two routes: a result that is not ok goes through the result handler, an exception
 * through the outer catch. The publishing mark must be gone before a result box opens, so it lives
 * in a scope of its own.
 */
#include "gui/main_window/publish_flow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>
#include <algorithm>
#include <exception>

#include "gui/main_window/logging.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/message_box.h"
#include "models/report_model.h"
#include "utils/json_util.h"
#include "utils/texts.h"

namespace wh::publish_flow {

namespace {

QString failed_text(const QString& err) {
    return texts::fill(texts::BODY, "mobile_upload_failed", {{"err", err}});
}

// Progress shown at once, without a cancel button: publishing cannot be stopped half-way.
QProgressDialog* make_progress_dialog(QWidget* parent) {
    auto* dialog = new QProgressDialog(parent);
    dialog->setObjectName(QStringLiteral("mobile_upload_progress"));
    dialog->setWindowTitle(texts::get(texts::DIALOGS_MAIN, "mobile_upload_progress_title"));
    dialog->setLabelText(texts::get(texts::DIALOGS_MAIN, "mobile_upload_progress_preparing"));
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 100);
    dialog->setValue(0);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // Reaching the maximum would otherwise reset and hide the dialog, although the publish may
    // still be working; closing is left to the caller.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->show();
    return dialog;
}

// The window's publishing mark: set for the publish, cleared on every way out, and the one
// action-state rule applied on both edges.
struct PublishingMark {
    explicit PublishingMark(ReportScreen& s) : screen(s) {
        // The mark is set before the update because the action state reads it; the destructor
        // keeps the same order, and it also runs when the publish throws.
        screen.set_publishing(true);
        screen.update_action_state();
    }
    ~PublishingMark() {
        screen.set_publishing(false);
        screen.update_action_state();
    }
    ReportScreen& screen;
};

}  // namespace

std::pair<bool, QString> handle_mobile_upload_result(QWidget* parent, const UploadResult& result,
                                                     const QString& success_dialog_text,
                                                     bool show_success_dialog,
                                                     bool show_failure_dialog) {
    // Both outcomes are logged even when their box is switched off, and both return the result's
    // user message; the failure box shows that message, the success box the caller's text.
    if (result.ok) {
        QStringList stats;
        for (const auto& [key, value] : result.stats)
            stats << QStringLiteral("%1=%2").arg(key).arg(value);
        qCInfo(lcMainWindow).noquote()
            << "Report published. Path:" << result.path
            << "Stats:" << stats.join(QStringLiteral(", ")) << "Message:" << result.user_message;
        if (show_success_dialog)
            message_box::information(parent, texts::get(texts::TITLE, "success"),
                                     success_dialog_text);
        return {true, result.user_message};
    }
    qCWarning(lcMainWindow).noquote()
        << "Publishing failed:" << result.user_message << "Details:" << result.debug_message
        << "Errors:" << result.errors.join(QStringLiteral("; "));
    if (show_failure_dialog)
        message_box::warning(parent, texts::get(texts::TITLE, "warning"),
                             failed_text(result.user_message));
    return {false, result.user_message};
}

void upload_to_mobile(ReportScreen& screen) {
    QWidget* const parent = screen.dialog_parent();
    if (!screen.guard_writable_history()) return;
    if (!screen.ensure_teacher_signed_in()) return;
    // A guarded pointer, since the parent owns the dialog and could delete it while events are
    // handled during the publish; every later use tests it first.
    QPointer<QProgressDialog> progress;
    try {
        // Publishing does not need this computer's disk: a copy that could not be written is
        // said after the publish, whatever its outcome.
        const bool saved_locally = screen.prepare_before_export(QStringLiteral("Publish Report"));
        progress = make_progress_dialog(parent);

        // The dump serves the log alone, so a report that cannot be written as text is logged as a
        // warning and the publish goes on.
        try {
            qCInfo(lcMainWindow).noquote() << "Report to publish:\n" << screen.model().to_json(2);
        } catch (const std::exception& e) {
            qCWarning(lcMainWindow).noquote() << "Logging the report failed:" << e.what();
        }

        auto on_progress = [progress](int value, int total, const QString& text) {
            try {
                if (!progress) return;
                // A total of 0 would turn the bar into a busy indicator, so the maximum is at
                // least 1. With value 7 and total 5 the bar stops at 5; with value 3 and total 0
                // it shows 1 of 1.
                const int maximum = std::max(total, 1);
                progress->setMaximum(maximum);
                progress->setValue(std::clamp(value, 0, maximum));
                if (!text.isEmpty()) progress->setLabelText(text);
                // Lets the dialog repaint while the publish call still holds this function.
                QCoreApplication::processEvents();
            } catch (...) {
                // The progress display must never end a publish.
            }
        };
        // Declared outside the inner block so that it outlives the mark: the commands are enabled
        // again before any result box appears.
        UploadResult result;
        {
            const PublishingMark mark(screen);
            result = screen.publish(on_progress);
        }
        // The result box comes after the progress display is gone.
        if (progress) progress->close();
        const auto [ok, message] = handle_mobile_upload_result(
            parent, result, texts::get(texts::BODY, "mobile_upload_success"), true, true);
        // Only a successful publish drops the class lists already read and asks for a local save;
        // after a failure both stay as they were.
        if (ok) {
            // The school database now lists the added and removed children of this class:
            // they alone are read again.
            screen.roster().forget_class_reads();
            screen.request_local_save(QStringLiteral("mobile.uploaded"));
            const ReportModel& model = screen.model();
            qCInfo(lcMainWindow).noquote()
                << "Published report of" << json_text(model.common, "report_date") << "class"
                << json_text(model.common, "class_name") << "teacher"
                << json_text(model.common, "teacher_name");
        }
        if (!saved_locally)
            message_box::warning(parent, texts::get(texts::TITLE, "warning"),
                                 texts::get(texts::BODY, "mobile_upload_local_save_failed"));
    } catch (const std::exception& e) {
        // Also reached when the preparation throws, in which case no dialog exists yet and the
        // pointer is null.
        qCCritical(lcMainWindow).noquote() << "Publishing failed:" << e.what();
        if (progress) progress->close();
        message_box::warning(parent, texts::get(texts::TITLE, "warning"),
                             failed_text(QString::fromUtf8(e.what())));
    }
    // The parent would keep the closed dialog until it is destroyed itself, so each publish
    // disposes of its own; the deletion waits for the event loop.
    if (progress) {
        progress->close();
        progress->deleteLater();
    }
}

}  // namespace wh::publish_flow
