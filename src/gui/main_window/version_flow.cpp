#include "gui/main_window/version_flow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <exception>
#include <optional>

#include "gui/guided_wizard_panel.h"
#include "gui/main_window/logging.h"
#include "gui/main_window/open_version_dialog.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/version_checks.h"
#include "gui/message_box.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "models/step_model.h"
#include "utils/texts.h"

namespace wh::version_flow {

namespace {

// The configuration conflict box: true when the teacher chose "Open".
bool open_despite_conflict(QWidget* parent) {
    const int choice = message_box::choose(
        parent, message_box::Icon::Warning, texts::get(texts::DIALOGS_MAIN, "hash_conflict_title"),
        texts::get(texts::DIALOGS_MAIN, "manual_restore_hash_conflict_body"),
        {texts::get(texts::DIALOGS_MAIN, "hash_conflict_use_cache"),
         texts::get(texts::DIALOGS_MAIN, "hash_conflict_use_config")},
        0, 1);
    return choice == 0;
}

// After a restore: the editor shows the report, the child on screen is kept when still there
// (else the first one), and the wizard follows on the first common step.
void show_restored_report(ReportScreen& w) {
    try {
        w.editor()->load_from_model();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Reloading the editor failed:" << e.what();
    }
    QCoreApplication::processEvents();
    const int count = w.model().get_child_count();
    int index = -1;
    if (count > 0)
        index = w.current_child() >= 0 && w.current_child() < count ? w.current_child() : 0;
    w.set_current_child(index);
    try {
        w.editor()->set_current_child_index(index, true);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    try {
        w.wizard()->set_current_child_index(index);
        w.reset_wizard_to_first_step();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Moving the wizard failed:" << e.what();
    }
    QCoreApplication::processEvents();
}

}  // namespace

bool prepare_before_export(ReportScreen& w, const QString& label) {
    try {
        if (w.editor()) w.editor()->save_current_child_data();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote()
            << label << "- storing the child on screen failed:" << e.what();
    }
    w.ensure_all_fields_initialized();
    try {
        const std::optional<QString> saved = w.model().save_version(QString(), QString(), false);
        if (!saved) {
            qCWarning(lcMainWindow).noquote()
                << label << "- the temporary version was not written.";
            return false;
        }
        qCInfo(lcMainWindow).noquote() << label << "- temporary version written:" << *saved;
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote()
            << label << "- writing the temporary version failed:" << e.what();
        return false;
    }
}

void save_current_version(ReportScreen& w) {
    const QString failed = texts::get(texts::BODY, "version_save_failed");
    if (!prepare_before_export(w, QStringLiteral("Save"))) {
        message_box::warning(w.dialog_parent(), texts::get(texts::TITLE, "warning"), failed);
        return;
    }
    std::optional<QString> saved;
    try {
        saved = w.model().save_version(QString(), QString(), true, QStringLiteral("Saved"));
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "Writing the permanent version failed:" << e.what();
    }
    if (!saved) {
        message_box::warning(w.dialog_parent(), texts::get(texts::TITLE, "warning"), failed);
        return;
    }
    qCInfo(lcMainWindow).noquote() << "Version saved:" << *saved;
    message_box::information(w.dialog_parent(), texts::get(texts::TITLE, "success"),
                             texts::fill(texts::BODY, "version_save_success",
                                         {{"filename", QFileInfo(*saved).fileName()}}));
}

void open_version(ReportScreen& w) {
    std::optional<VersionEntry> chosen;
    {
        OpenVersionDialog dialog(w.model(), w.dialog_parent());
        if (dialog.exec() != QDialog::Accepted) return;
        chosen = dialog.chosen();
    }
    if (chosen) w.restore_version(chosen->file_path);
}

bool restore_version_from_file(ReportScreen& w, const QString& file_path, bool show_message,
                               bool skip_hash_prompt) {
    // A version record's path is given on; nothing to open without one.
    if (file_path.trimmed().isEmpty()) {
        qCCritical(lcMainWindow).noquote() << "No version file was given to open.";
        return false;
    }
    // Read the version; no snapshot means nothing to open.
    std::optional<VersionRecord> version;
    try {
        version = w.model().get_version(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote()
            << "Reading the version" << file_path << "failed:" << e.what();
    }
    if (!version || !version->snapshot.is_object() || version->snapshot.empty()) {
        message_box::critical(w.dialog_parent(), texts::get(texts::TITLE, "error"),
                              texts::get(texts::BODY, "version_read_failed"));
        return false;
    }
    // Who may edit it, and whether it was made with another content configuration.
    QString reason;
    try {
        reason = w.version_operator_access(*version);
        if (show_message && !skip_hash_prompt &&
            version_config_conflicts(*version, current_content_config_hash()) &&
            !open_despite_conflict(w.dialog_parent())) {
            qCInfo(lcMainWindow).noquote()
                << "Opening" << file_path << "abandoned: the configuration differs.";
            return false;
        }
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote()
            << "Checking the version" << file_path << "failed:" << e.what();
    }
    // The model checks the whole snapshot before replacing anything, so a refused version
    // leaves the open report as it was.
    bool restored = false;
    try {
        restored = w.model().restore_version(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote()
            << "Restoring the version" << file_path << "failed:" << e.what();
    }
    if (!restored) {
        if (show_message)
            message_box::critical(w.dialog_parent(), texts::get(texts::TITLE, "error"),
                                  texts::get(texts::BODY, "open_failed"));
        return false;
    }
    qCInfo(lcMainWindow).noquote() << "Version opened:" << file_path;
    // Another teacher's version (or one without an operator) is read-only.
    w.set_history_read_only(reason);
    show_restored_report(w);
    return true;
}

void new_report(ReportScreen& w) {
    // Nothing starts while the wizard records, transcribes or refines.
    bool busy = false;
    try {
        busy = w.wizard() && w.wizard()->is_busy();
    } catch (...) {
        busy = false;
    }
    if (busy) {
        message_box::information(w.dialog_parent(), texts::get(texts::DIALOGS_MAIN, "busy_title"),
                                 texts::get(texts::BODY, "busy_recording"));
        return;
    }
    // The teacher confirms; anything but Yes changes nothing.
    const auto answer = message_box::question(w.dialog_parent(),
                                              texts::get(texts::DIALOGS_MAIN, "new_report_title"),
                                              texts::get(texts::DIALOGS_MAIN, "new_report_confirm"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // The read-only history state ends without a message.
    w.set_history_read_only(QString());
    // The old wizard stops recording and its workers; the audio backend stays up.
    try {
        if (w.wizard()) w.wizard()->cleanup(false);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Stopping the wizard failed:" << e.what();
    }
    // Steps and style are read again so a changed configuration applies to the new report.
    LoadedSteps loaded = load_steps_from_json();
    // A fresh model and step manager; the old panels keep theirs until they are deleted.
    auto model = std::make_unique<ReportModel>();
    const QString uid = w.teacher_uid();
    if (!uid.isEmpty()) model->set_operator_context(uid, w.teacher_role());
    w.replace_report(std::move(model), std::make_unique<StepManager>(std::move(loaded.steps)),
                     loaded.global_style);
    w.update_action_state();
    // The new wizard starts clean on the first common step.
    try {
        w.wizard()->step_title_label->clear();
        w.wizard()->prompt_label->clear();
        w.wizard()->transcript_text->clear();
        if (!w.wizard()->show_first_common_step()) w.wizard()->update_step_display();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Resetting the new wizard failed:" << e.what();
    }
    // The temp version now holds the empty report; failures are logged only.
    try {
        if (!w.model().clear_temp_data())
            qCWarning(lcMainWindow).noquote() << "Clearing the temporary data failed.";
        if (!w.model().save_version(QString(), QString(), false))
            qCWarning(lcMainWindow).noquote()
                << "The new report's temporary version was not written.";
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote()
            << "Writing the new report's temporary version failed:" << e.what();
    }
    message_box::information(w.dialog_parent(), texts::get(texts::TITLE, "success"),
                             texts::get(texts::BODY, "new_report_created"));
}

}  // namespace wh::version_flow
