// The wizard's capture half: the recording states and action flags, takes from the
// microphone, the keys, confirming with the refiner (and its merge question), the undo of a
// refinement, and the clean-up of the workers. The navigation half is guided_wizard_panel.cpp.
#include "gui/guided_wizard_panel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/message_box.h"
#include "gui/wizard/audio_capture_recorder.h"
#include "gui/wizard/key_filter.h"
#include "gui/wizard/merge_dialog.h"
#include "gui/wizard/panel_internals.h"
#include "models/report_model.h"
#include "refine/refiner.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

namespace wh {

using namespace wizard_internals;

// ---------------------------------------------------------------------------------------------
// Capture half: painting the session's states, the action rule's inputs. The transitions are
// the session's (gui/wizard/capture_session); the recorder, the recognition and refinement
// workers, the merge dialog and the keyboard handling plug in here.

void GuidedWizardPanel::_show_undo(bool shown) {
    if (_disposed) return;
    // Confirm and Undo take turns. The one that is hidden for Undo is also disabled, because the
    // key handlers look at the enabled state of the buttons.
    if (shown) {
        undo_btn->setText(
            (is_undo_key_mac() ? QStringLiteral("[Delete] ") : QStringLiteral("[Backspace] ")) +
            label("wizard_undo"));
        confirm_btn->setVisible(false);
        confirm_btn->setEnabled(false);
        undo_btn->setVisible(true);
        undo_btn->setEnabled(true);
    } else {
        undo_btn->setVisible(false);
        undo_btn->setEnabled(false);
        confirm_btn->setVisible(true);
        // Also takes back the caption that the Refining state put on the button. Whether Confirm
        // is enabled is left to the caller, which paints that afterwards.
        confirm_btn->setText(label("wizard_confirm"));
    }
}

void GuidedWizardPanel::paint_capture_state(CaptureState state) {
    if (_disposed) return;
    // Comes before the painting of the state, which then has the last word on whether Confirm is
    // enabled and what it says. A read-only report does not offer Undo.
    _show_undo(state == CaptureState::Undo && !_history_read_only);
    if (_history_read_only) {
        _apply_read_only_controls();
        return;
    }
    if (state == CaptureState::Refining) {
        // The box's own read-only flag is stored once per refinement. A second paint in the
        // Refining state finds it stored and leaves it, otherwise it would store the forced true
        // and the box would stay locked afterwards. The test is for a stored value, so a stored
        // false is restored as well.
        if (!_remembered_read_only) _remembered_read_only = transcript_text->isReadOnly();
        transcript_text->setReadOnly(true);
    } else if (_remembered_read_only) {
        transcript_text->setReadOnly(*_remembered_read_only);
        _remembered_read_only.reset();
    }

    switch (state) {
        case CaptureState::Recording:
            record_btn->setText(label("wizard_stop_recording"));
            record_btn->setEnabled(true);
            set_style(record_btn, button_style("record_active"));
            _apply_action_flags();
            transcript_text->setPlaceholderText(placeholder("wizard_recording"));
            break;
        case CaptureState::Recognizing:
            record_btn->setText(label("wizard_recognizing"));
            record_btn->setEnabled(false);
            set_style(record_btn, button_style("record_disabled"));
            confirm_btn->setEnabled(false);
            set_style(confirm_btn, button_style("confirm_disabled"));
            transcript_text->setPlaceholderText(placeholder("wizard_recognizing"));
            break;
        case CaptureState::Refining:
            record_btn->setEnabled(false);
            set_style(record_btn, button_style("record_disabled"));
            confirm_btn->setEnabled(false);
            confirm_btn->setText(label("wizard_refining"));
            set_style(confirm_btn, button_style("confirm_disabled"));
            // Clear is visible in append mode only (see update_recording_mode), so overwrite mode
            // has nothing to disable here.
            if (_recording_mode == QLatin1String(RECORDING_MODE_APPEND)) {
                clear_btn->setEnabled(false);
                set_style(clear_btn, button_style("clear_disabled"));
            }
            transcript_text->setPlaceholderText(placeholder("wizard_refining"));
            break;
        case CaptureState::Idle:
        case CaptureState::Undo: {
            record_btn->setText(label("wizard_record"));
            // A step without voice input keeps its record button disabled.
            const bool voice_ok = displayed_step() && !_displayed_step_voice_blocked();
            record_btn->setEnabled(voice_ok);
            set_style(record_btn, button_style(voice_ok ? "record_idle" : "record_disabled"));
            _apply_action_flags();
            transcript_text->setPlaceholderText(placeholder("wizard_idle"));
            break;
        }
    }
}

bool GuidedWizardPanel::_displayed_step_voice_blocked() const {
    const std::optional<Step> step = displayed_step();
    // No step counts as blocked, so the record button stays disabled when nothing is displayed.
    if (!step) return true;
    // Without a current child an Individual path keeps its placeholder, which also makes it
    // blocked.
    return is_voice_blocked_step(*step, resolve_step_path(step->target_path, _current_child()));
}

FieldTarget GuidedWizardPanel::_displayed_target() const {
    const std::optional<Step> step = displayed_step();
    if (!step) return {};
    // A common field gets -1, so its target does not depend on which child happens to be selected.
    return field_target(_report_model, step->target_path,
                        path_is_child(step->target_path) ? _current_child() : -1);
}

CaptureActions GuidedWizardPanel::_actions() const {
    // Reads the session and the box as they are at this moment. Callers therefore change the
    // session state and the box text first and apply the action flags last.
    CaptureActionInput in;
    in.state = _session->state();
    in.read_only = _history_read_only;
    in.has_step = displayed_step().has_value();
    in.voice_blocked = _displayed_step_voice_blocked();
    in.append_mode = _recording_mode == QLatin1String(RECORDING_MODE_APPEND);
    const QString text = transcript_text->toPlainText();
    in.box_is_content = !text.trimmed().isEmpty() && !is_failure_text(text);
    in.undo_recorded = _session->undo_record().has_value();
    return capture_actions(in);
}

std::pair<bool, bool> GuidedWizardPanel::_action_flags() const {
    const CaptureActions actions = _actions();
    return {actions.can_clear, actions.can_confirm};
}

void GuidedWizardPanel::_apply_action_flags() {
    const auto [can_clear, can_confirm] = _action_flags();
    clear_btn->setEnabled(can_clear);
    set_style(clear_btn, button_style(can_clear ? "clear_enabled" : "clear_disabled"));
    confirm_btn->setEnabled(can_confirm);
    set_style(confirm_btn, button_style(can_confirm ? "confirm_enabled" : "confirm_disabled"));
}

void GuidedWizardPanel::_apply_read_only_controls() {
    transcript_text->setReadOnly(true);
    if (_is_recording()) {
        // A take that started before the report became read-only can always be stopped; its
        // transcript is then discarded.
        record_btn->setText(label("wizard_stop_recording"));
        record_btn->setEnabled(true);
        set_style(record_btn, button_style("record_active"));
    } else {
        record_btn->setEnabled(false);
        set_style(record_btn, button_style("record_disabled"));
    }
    clear_btn->setEnabled(false);
    set_style(clear_btn, button_style("clear_disabled"));
    confirm_btn->setEnabled(false);
    set_style(confirm_btn, button_style("confirm_disabled"));
    undo_btn->setEnabled(false);
}

void GuidedWizardPanel::_on_transcript_text_changed() {
    // Meant for edits by the user: this file's own writes to the box block its signals. A
    // read-only box, as during a refinement, changes neither the transcript nor the session.
    if (_disposed || transcript_text->isReadOnly()) return;
    const QString text = transcript_text->toPlainText();
    // Failure text is remembered as empty, so a later take in append mode is not joined to it.
    _current_transcript = is_failure_text(text) ? QString() : text.trimmed();
    _session->edited();
    _apply_action_flags();
}

// ---------------------------------------------------------------------------------------------
// Taking speech

bool GuidedWizardPanel::_start_recording() {
    bool started = false;
    try {
        started = _audio_capture && _audio_capture->start_recording();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Starting the recorder failed:" << e.what();
    }
    // A missing recorder, a refused start and an exception all end here with the same warning. The
    // false result tells _on_space_pressed to forget the key press.
    if (!started) {
        if (is_undo_key_mac())
            message_box::warning(this, wizard_message("recording_permission_title"),
                                 wizard_message("recording_permission_macos"));
        else
            message_box::warning(this, wizard_message("error_title"),
                                 wizard_message("recording_permission_other"));
        return false;
    }
    _hide_record_notice();
    _session->take_started();
    if (_recording_mode == QLatin1String(RECORDING_MODE_APPEND)) {
        // merge_take falls back on the remembered transcript when the box is empty at the time the
        // take arrives, so append mode makes sure that it holds the box's text.
        if (_current_transcript.isEmpty())
            _current_transcript = transcript_text->toPlainText().trimmed();
    } else {
        // Without the blocker this clearing would pass for an edit by the user and reach the
        // session through edited().
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
        _current_transcript.clear();
    }
    // The device may fail right after the start, and a long take ends by itself at the
    // limit: the take is watched while it records.
    const std::uint64_t take = ++_take_serial;
    _watch_take(take);
    return true;
}

void GuidedWizardPanel::_watch_take(std::uint64_t take) {
    // A chain of single shots that renews itself while the recorder runs. The panel is the context
    // object, so a shot still waiting when the panel is destroyed is dropped.
    QTimer::singleShot(400, this, [this, take] {
        // A newer take has its own chain, so the older one ends here. If take 5 stops after 300 ms
        // and take 6 starts at 350 ms, the shot of take 5 at 400 ms sees serial 6 and returns.
        if (_disposed || take != _take_serial) return;
        if (_session->state() != CaptureState::Recording) return;  // stopped normally meanwhile
        if (!_audio_capture) return;
        // The session still says Recording, so a recorder that no longer runs has ended the take
        // without a stop from the panel.
        if (_audio_capture->get_is_recording())
            _watch_take(take);
        else
            _on_take_ended_by_itself(take);
    });
}

void GuidedWizardPanel::_on_take_ended_by_itself(std::uint64_t take) {
    // Reached from the 400 ms watch or from the release of Space, whichever comes first. Both
    // check that the session is still Recording before they call. A take at the limit goes on to
    // recognition, while other endings just close the take.
    if (_audio_capture && _audio_capture->take_reached_limit()) {
        // The longest take is over: what was said is transcribed, and the teacher is told why
        // the recording stopped.
        _start_recognition(false);
        _show_record_notice(wizard_message("take_reached_limit"));
        return;
    }
    _session->take_ended();
    _apply_action_flags();
    // No usable microphone: the teacher hears why, once per take, without a box that would
    // take the keyboard from the panel before the next press of Space.
    if (!_audio_capture || _failure_noticed_take == take) return;
    const QString failure = _audio_capture->take_failure();
    if (failure.isEmpty()) return;
    // Remembers the serial so that a second call for the same take does not show the notice again.
    _failure_noticed_take = take;
    _show_record_notice(wizard_message(is_undo_key_mac() ? "recording_permission_macos"
                                                         : "recording_permission_other"));
}

void GuidedWizardPanel::_show_record_notice(const QString& text) {
    if (!record_notice_label) return;
    record_notice_label->setText(text);
    record_notice_label->show();
}

void GuidedWizardPanel::_hide_record_notice() {
    // The retry offer goes with its notice, so hiding any notice also withdraws the offer. Code
    // that makes the offer has to set the flag after the last call of this method.
    _retry_offered = false;
    if (!record_notice_label) return;
    record_notice_label->hide();
    record_notice_label->clear();
}

void GuidedWizardPanel::_stop_recording() {
    _start_recognition(false);
}

void GuidedWizardPanel::_start_recognition(bool retry) {
    // One recognition at a time. The return comes before take_stopped, so a refused call leaves
    // the session as it was.
    if (_recognition_thread && _recognition_thread->isRunning()) return;
    _session->take_stopped();
    auto* worker = new AudioRecognitionThread(_audio_capture, nullptr, retry);
    _recognition_thread = worker;
    // Connected before the start so that a quick result is not missed. With the panel as context
    // the handler runs in the panel's thread, where the widgets may be touched.
    connect(worker, &AudioRecognitionThread::recognition_finished, this,
            [this](const QString& text) { _on_recognition_finished(text); });
    // The thread object deletes itself once it has finished. cleanup relies on this when it leaves
    // a worker running, so the worker must not be deleted elsewhere.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void GuidedWizardPanel::retry_transcription() {
    if (_disposed || _history_read_only || !_retry_offered) return;
    if (_session->state() != CaptureState::Idle) return;
    // Withdraws the offer before the take is sent, so a second Enter does not send it again.
    _hide_record_notice();
    _start_recognition(true);
}

bool GuidedWizardPanel::_is_recording() const {
    // Session and recorder must agree. When a take has ended by itself and the watch has not
    // noticed yet, the session still says Recording but this is already false.
    return _session->state() == CaptureState::Recording && _audio_capture &&
           _audio_capture->get_is_recording();
}

void GuidedWizardPanel::toggle_recording() {
    if (_disposed) return;
    // Asks the recorder alone, so the take can be stopped whatever state the session is in.
    if (_audio_capture && _audio_capture->get_is_recording())
        _stop_recording();  // always allowed, also once the report became read-only
    else if (!_history_read_only)
        _start_recording();
}

void GuidedWizardPanel::_on_recognition_finished(const QString& text) {
    if (_disposed) return;
    if (_history_read_only) {
        // The take was stopped after the report became read-only: nothing lands in the box.
        _session->recognition_finished();
        message_box::warning(this, texts::get(texts::TITLE, "warning"),
                             texts::get(texts::DIALOGS_MAIN, "history_readonly_fallback_body"));
        return;
    }
    if (is_failure_text(text)) {
        message_box::warning(
            this, wizard_message("ai_unavailable_title"),
            wizard_message("ai_unavailable_recognize").replace(QStringLiteral("{detail}"), text));
        // cleanup may have run while the warning was open.
        if (_disposed) return;
        {
            const QSignalBlocker blocker(transcript_text);
            transcript_text->clear();
        }
        _current_transcript.clear();
        _session->recognition_finished();
        _apply_action_flags();
        // Enter goes to Confirm when that is enabled and to the retry offer otherwise, so Confirm
        // is turned off before the offer is made.
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
        // A take that did not reach the service is kept: Enter sends it again.
        if (_audio_capture && _audio_capture->can_retry()) {
            _show_record_notice(wizard_message("transcription_retry"));
            _retry_offered = true;
        }
        return;
    }
    // Must run before the box is rewritten, because the old text is part of the result. In append
    // mode "ate rice " and " slept" give "ate rice slept"; in overwrite mode the take replaces the
    // box's text unchanged.
    const QString merged = merge_take(_recording_mode == QLatin1String(RECORDING_MODE_APPEND),
                                      transcript_text->toPlainText(), _current_transcript, text);
    _current_transcript = merged;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(merged);
    }
    // The box already holds the merged text here, so the flags below see both the new state and
    // the new content.
    _session->recognition_finished();
    _apply_action_flags();
}

// ---------------------------------------------------------------------------------------------
// Space and shortcuts (the keys of the box and the lists: WizardKeyFilter)

void GuidedWizardPanel::_setup_shortcuts() {
    auto add = [this](QKeySequence key, Qt::ShortcutContext context, std::function<void()> fn) {
        auto* sc = new QShortcut(key, this);
        sc->setContext(context);
        connect(sc, &QShortcut::activated, this, std::move(fn));
    };
    auto confirm_if_enabled = [this] {
        // _apply_action_flags enables Confirm without looking at whether it is visible, so a
        // button hidden behind Undo is ruled out separately.
        if (confirm_btn->isEnabled() && !confirm_btn->isHidden())
            confirm_step();
        else if (_retry_offered)
            retry_transcription();
    };
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are
    // registered. The window context lets them confirm while the focus is in the editor as well.
    add(QKeySequence(Qt::Key_Return), Qt::WindowShortcut, confirm_if_enabled);
    add(QKeySequence(Qt::Key_Enter), Qt::WindowShortcut, confirm_if_enabled);
    // Escape clears only from the guide (the panel, its box, its lists): in the editor it
    // stays the editor's own key (closing a completer, a popup, a date editor).
    add(QKeySequence(Qt::Key_Escape), Qt::WidgetWithChildrenShortcut, [this] {
        if (clear_btn->isEnabled()) clear_transcript();
    });
    // No check is needed in the handler: undo_last_refinement returns by itself unless the Undo
    // button is shown and enabled.
    add(QKeySequence(is_undo_key_mac() ? Qt::Key_Delete : Qt::Key_Backspace),
        Qt::WidgetWithChildrenShortcut, [this] { undo_last_refinement(); });
    add(QKeySequence(Qt::Key_Left), Qt::WidgetWithChildrenShortcut,
        [this] { _flash_button(prev_step_btn, [this] { prev_step(); }); });
    add(QKeySequence(Qt::Key_Right), Qt::WidgetWithChildrenShortcut,
        [this] { _flash_button(next_step_btn, [this] { next_step(); }); });
    // Up and Down act only while the panel itself has the focus, so the lists and the box keep
    // these keys for moving within themselves.
    add(QKeySequence(Qt::Key_Up), Qt::WidgetShortcut,
        [this] { _flash_button(prev_child_btn, [this] { prev_child(); }); });
    add(QKeySequence(Qt::Key_Down), Qt::WidgetShortcut,
        [this] { _flash_button(next_child_btn, [this] { next_child(); }); });

    // _space_pressed is the filter's answer to whether the last press was taken. A press refused
    // by _on_space_pressed leaves it false, and its release is then dropped without the delay.
    _space_keys =
        new SpaceKeyFilter([this] { _on_space_pressed(); }, [this] { _on_space_released(); },
                           [this] { return _space_pressed; }, this);
}

void GuidedWizardPanel::_on_space_pressed() {
    if (_disposed) return;
    // In a read-only report Space works only for a take that is still running, so that its release
    // can stop it.
    if (_history_read_only && !_is_recording()) return;
    if (!record_btn->isEnabled() || _space_pressed) return;
    // Set before the start, because a failed start opens a warning; a further press during that
    // time is ignored.
    _space_pressed = true;
    // If a take is already running, for example one started with toggle_recording, the press just
    // marks the key as held and the release stops the take.
    if (_audio_capture && !_audio_capture->get_is_recording()) {
        if (!_start_recording()) {
            // No take is running, so the release that follows must not be treated as the end of
            // one.
            _space_pressed = false;
            return;
        }
        // Replaces the plain stop caption that paint_capture_state uses for a recording, so it has
        // to come after the start.
        record_btn->setText(label("wizard_stop_recording_release"));
    }
}

void GuidedWizardPanel::_on_space_released() {
    if (_disposed || !_space_pressed) return;
    _space_pressed = false;
    if (_audio_capture && _audio_capture->get_is_recording()) {
        _stop_recording();
    } else if (_session->state() == CaptureState::Recording) {
        // The take ended by itself (frame limit or device failure).
        _on_take_ended_by_itself(_take_serial);
    }
}

void GuidedWizardPanel::keyPressEvent(QKeyEvent* event) {
    if (_space_keys->handle(event)) {
        event->accept();
        return;
    }
    // The base class ignores keys it does not use, which passes them on to the parent widget.
    // Space is accepted above and goes no further.
    QWidget::keyPressEvent(event);
}

void GuidedWizardPanel::keyReleaseEvent(QKeyEvent* event) {
    if (_space_keys->handle(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Confirmation, refinement, undo

QDialog* GuidedWizardPanel::merge_dialog() const {
    // A question still waiting for its answer comes first. After that the jobs are searched from
    // the highest number down for a dialog that still exists.
    if (_merge_question) return _merge_question.data();
    for (auto it = _refinement_jobs.rbegin(); it != _refinement_jobs.rend(); ++it)
        if (it->second.merge_dialog) return it->second.merge_dialog.data();
    return nullptr;
}

void GuidedWizardPanel::confirm_step() {
    if (_history_read_only || _disposed) return;
    const std::optional<Step> shown_step = displayed_step();
    // A select step is chosen in the editor: Enter has nothing to send there.
    if (shown_step && is_select_step(*shown_step)) return;
    const QString text = transcript_text->toPlainText().trimmed();
    // Tested before is_failure_text, which is also true for blank text and would lead to the wrong
    // message.
    if (text.isEmpty()) {
        message_box::warning(this, wizard_message("notice_title"),
                             wizard_message("notice_record_or_enter"));
        return;
    }
    if (is_failure_text(text)) {
        message_box::warning(this, wizard_message("notice_title"),
                             wizard_message("notice_transcript_invalid"));
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
        return;
    }
    const std::optional<Step> step = displayed_step();
    if (!step) return;
    if (is_hard_coded_step(*step)) {
        message_box::warning(this, wizard_message("notice_title"),
                             wizard_message("notice_voice_disabled"));
        return;
    }
    const int child = _current_child();
    // Checked before the path is resolved: with a negative index the placeholder would stay in and
    // the path would name no field.
    if (path_is_child(step->target_path) && child < 0) {
        message_box::warning(this, wizard_message("notice_title"),
                             wizard_message("notice_select_child"));
        return;
    }
    _current_transcript = text;
    const QString path = resolve_step_path(step->target_path, child);
    QString existing;
    if (_report_model) {
        // A missing, null or blank value counts as empty and is replaced without a question. A
        // value that is not a string is turned into text so that it can be merged.
        const std::optional<Json> value = _report_model->get_field(path);
        if (value && !value->is_null())
            existing =
                value->is_string() ? from_std(value->get<std::string>()) : json_as_text(*value);
    }
    // The field is named now (report, child identity, step path): the answer finds it even
    // when the teacher has moved on or an earlier child was removed meanwhile.
    const FieldTarget target = _displayed_target();
    bool merge_mode = false;
    QPointer<MergeDialog> merge_dialog;
    if (!existing.trimmed().isEmpty()) {
        // The panel can be cleaned up or destroyed while the question is open. The guarded pointer
        // is tested first, since reading _disposed on a destroyed panel would be invalid.
        QPointer<GuidedWizardPanel> self(this);
        auto* dialog = new MergeDialog(step->title, this);
        _merge_question = dialog;
        const MergeDialog::Choice choice = dialog->ask();
        if (!self || _disposed) return;
        // Cleared only if it still names this dialog, so that a question opened meanwhile keeps
        // its entry.
        if (_merge_question == dialog) _merge_question = nullptr;
        if (choice == MergeDialog::Choice::Cancel) return;
        // The teacher may have moved while the question waited: the text goes where it was
        // confirmed, and the step area shows "refining" only when it is still there.
        merge_mode = choice == MergeDialog::Choice::Merge;
        // After Merge the dialog stays with the job until the refinement finishes or cleanup runs.
        // For the other choices the job has no dialog.
        if (merge_mode) merge_dialog = dialog;
    }

    _hide_record_notice();
    // The session hands out the job number under which the worker, its dialog and its later result
    // are matched, so several refinements can run side by side.
    const std::uint64_t job = _session->confirmed(target, text);
    RefinementJob& entry = _refinement_jobs[job];
    entry.merge_dialog = merge_dialog;
    // The old text goes along only for a merge. For a replacement the worker gets no value at all,
    // which differs from an empty text.
    auto* worker = new RefinementThread(
        *step, text, _report_model, _global_style, child,
        merge_mode ? std::optional<QString>(existing.trimmed()) : std::nullopt, _refine);
    entry.worker = worker;
    connect(worker, &RefinementThread::refinement_status, this, [this, job](const QString& s) {
        // Progress of a job whose field is no longer displayed must not change the placeholder of
        // the field on screen. The finished signal below has no such filter, as the result is
        // still to be stored.
        if (job == _session->displayed_job()) _on_refinement_status(s);
    });
    connect(worker, &RefinementThread::refinement_finished, this,
            [this, job](const QString& refined, bool success) {
                _on_refinement_finished(job, refined, success);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void GuidedWizardPanel::_on_refinement_status(const QString& text) {
    if (_disposed) return;
    transcript_text->setPlaceholderText(text);
}

void GuidedWizardPanel::_on_refinement_finished(std::uint64_t job, const QString& refined_text,
                                                bool success) {
    if (_disposed) return;
    const auto it = _refinement_jobs.find(job);
    if (it != _refinement_jobs.end()) {
        if (it->second.merge_dialog) it->second.merge_dialog->close_after_merge();
        // The job is removed before its outcome is applied, because that step can open a warning
        // or emit a signal, and code run from there should not find a finished job.
        _refinement_jobs.erase(it);
    }
    _apply_refinement_outcome(job, _session->refinement_finished(job, success, refined_text));
}

void GuidedWizardPanel::_apply_refinement_outcome(std::uint64_t job,
                                                  const RefinementOutcome& outcome) {
    Q_UNUSED(job);
    using Kind = RefinementOutcome::Kind;
    // Puts the words back into the box of their own field when it is on screen and empty.
    auto keep_words_in_box = [this, &outcome] {
        if (!outcome.drives_display) return;
        // Text entered since the confirmation is kept; the dictated words return only to an empty
        // box.
        if (transcript_text->toPlainText().trimmed().isEmpty()) {
            const QSignalBlocker blocker(transcript_text);
            transcript_text->setPlainText(outcome.transcript);
        }
        // Taken from the box and not from the outcome, since the box may hold newer text.
        _current_transcript = transcript_text->toPlainText().trimmed();
        _apply_action_flags();
    };
    switch (outcome.kind) {
        case Kind::Ignored:
            return;
        case Kind::Failed:
            message_box::warning(this, wizard_message("ai_unavailable_title"),
                                 wizard_message("ai_unavailable_refine"));
            if (_disposed) return;
            // The words of a field left meanwhile are no longer in any box: the line keeps
            // them in sight.
            if (!outcome.drives_display)
                _show_record_notice(texts::fill(texts::WIZARD_MESSAGES, "dictation_not_refined",
                                                {{QStringLiteral("text"), outcome.transcript}}));
            keep_words_in_box();
            return;
        case Kind::NotStored:
            qCWarning(lcWizard).noquote()
                << "The refinement result for" << outcome.target.step_path << "was not stored:"
                << (outcome.report_replaced ? "another report was opened meanwhile."
                                            : "its child was removed meanwhile.");
            _show_record_notice(texts::fill(
                texts::WIZARD_MESSAGES,
                outcome.report_replaced ? "dictation_report_replaced" : "dictation_child_removed",
                {{QStringLiteral("text"), outcome.transcript}}));
            keep_words_in_box();
            return;
        case Kind::Stored:
            break;
    }
    // Emitted for a stored result even when its field is no longer displayed.
    emit step_confirmed(outcome.path, outcome.refined);
    // A receiver of the signal may have cleaned up the panel.
    if (_disposed) return;
    _refresh_completion_marks();
    // The box now belongs to another field, so its text, its placeholder and the undo offer are
    // left alone.
    if (!outcome.drives_display) return;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
    }
    _current_transcript.clear();
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    // Offered after the box is emptied, so that the flags below are worked out for an empty box in
    // the new state.
    _session->offer_undo();
    _apply_action_flags();
}

void GuidedWizardPanel::_refresh_completion_marks() {
    const bool common = _current_level1_index == 0;
    std::optional<int> completion_child;
    // Stays absent for the Common list, which is_step_completed is told apart by. In the
    // Individual list it may be negative when no child is selected.
    if (!common) completion_child = _current_child();
    const StepSequence sequence = _sequence();
    for (int i = 0; i < level2_list->count(); ++i) {
        QListWidgetItem* item = level2_list->item(i);
        const QString step_id = item->data(Qt::UserRole).toString();
        std::optional<Step> step = sequence.hard_coded_by_id(step_id);
        // The id alone does not decide: if the path stored in the item differs from the hard-coded
        // step's, the item is a configured step with the same id and is looked up there.
        if (!step || step->target_path != item->data(Qt::UserRole + 1).toString()) {
            const int index = _step_manager_index_of(step_id);
            // A step that is no longer configured keeps its current text until the list is built
            // again.
            if (index < 0) continue;
            step = _step_manager->steps[static_cast<size_t>(index)];
        }
        const bool done = is_step_completed(*step, completion_child);
        // Built from the title each time and not from the item's text, so repeated refreshes do
        // not add a second check mark.
        item->setText(done ? step->title + QStringLiteral(" ✓") : step->title);
        item->setForeground(done ? QBrush(QColor(COMPLETED_STEP_COLOR)) : QBrush());
    }
}

void GuidedWizardPanel::_on_refinement_succeeded(const QString& path, const QString& transcript,
                                                 const QString& refined_text) {
    if (_disposed) return;
    // Runs a confirmation and its result through the session in one go, without a worker, so the
    // outcome is handled like that of a real refinement.
    const std::uint64_t job = _session->confirmed(_displayed_target(), transcript);
    RefinementOutcome outcome = _session->refinement_finished(job, true, refined_text);
    // The caller's path replaces the one the session worked out, and step_confirmed then reports
    // it.
    if (outcome.kind == RefinementOutcome::Kind::Stored) outcome.path = path;
    _apply_refinement_outcome(job, outcome);
}

void GuidedWizardPanel::clear_transcript() {
    if (_history_read_only || _disposed) return;
    // The session is told before the flags are applied, because they depend on its state.
    _session->cleared();
    _current_transcript.clear();
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
    }
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    _apply_action_flags();
}

void GuidedWizardPanel::undo_last_refinement() {
    if (_history_read_only || _disposed) return;
    // The shortcut reaches this method at any time, so the button's state decides whether there is
    // something to undo.
    if (undo_btn->isHidden() || !undo_btn->isEnabled()) return;
    const auto undo = _session->undo();
    // Without a record nothing is emitted and the box stays as it is.
    if (!undo) {
        _apply_action_flags();
        return;
    }
    const QString path = undo->second;
    const QString transcript = undo->first.transcript;
    // The panel does not write the report here: it asks the receiver to restore the field and puts
    // the dictated words back into the box itself.
    emit refinement_undo_requested(path, transcript);
    if (_disposed) return;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(transcript);
    }
    _current_transcript = transcript;
    _apply_action_flags();
}

bool GuidedWizardPanel::is_busy() const {
    // The recorder, the recognition and each refinement are asked directly, not through the
    // session, whose state describes the display and not the jobs of fields left meanwhile.
    if (_audio_capture && _audio_capture->get_is_recording()) return true;
    if (_recognition_thread && _recognition_thread->isRunning()) return true;
    for (const auto& [serial, job] : _refinement_jobs)
        if (job.worker && job.worker->isRunning()) return true;
    return false;
}

void GuidedWizardPanel::update_recording_mode() {
    try {
        _recording_mode = get_recording_mode();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Reading the recording mode failed:" << e.what();
        _recording_mode = QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    }
    // Any other value becomes overwrite, so the rest of the class needs to compare with the append
    // mode only.
    if (_recording_mode != QLatin1String(RECORDING_MODE_APPEND))
        _recording_mode = QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    clear_btn->setVisible(_recording_mode == QLatin1String(RECORDING_MODE_APPEND));
    _apply_action_flags();
    // Has to come last, since _apply_action_flags sets the same buttons that a read-only report
    // keeps disabled.
    if (_history_read_only) _apply_read_only_controls();
}

void GuidedWizardPanel::cleanup(bool terminate_audio_backend) {
    // Set first, so that timers, slots and a confirm_step waiting in its question return early
    // while the rest is taken down.
    _disposed = true;
    try {
        if (_merge_question) _merge_question->abandon();
        _merge_question = nullptr;
        auto stop_worker = [this](QThread* worker) {
            if (!worker) return;
            // Cuts only the connections to the panel. The worker's own link from finished to
            // deleteLater stays, so a worker that outlasts the wait still frees itself.
            disconnect(worker, nullptr, this, nullptr);
            if (worker->isRunning()) {
                worker->requestInterruption();
                worker->quit();
                // Interruption is a request that the worker has to notice, so the wait has a
                // limit. The limit holds per worker: one recognition and two refinements can block
                // for up to 6 seconds.
                if (!worker->wait(2000))
                    qCWarning(lcWizard).noquote()
                        << "A wizard worker still runs after 2000 ms; it is released when it "
                           "ends.";
            }
        };
        stop_worker(_recognition_thread.data());
        _recognition_thread = nullptr;
        for (auto& [serial, job] : _refinement_jobs) {
            if (job.merge_dialog) job.merge_dialog->close_after_merge();
            stop_worker(job.worker.data());
        }
        _refinement_jobs.clear();
        _session->stop();
        // Comes after the recognition worker was given time to stop, because that worker was
        // handed this recorder.
        if (_audio_capture) _audio_capture->cleanup(terminate_audio_backend);
        // The search goes through all levels of child objects, so timers owned by the panel's
        // children are stopped too.
        for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    } catch (const std::exception& e) {
        qCCritical(lcWizard).noquote() << QStringLiteral("cleanup failed in GuidedWizardPanel: ") +
                                              QString::fromUtf8(e.what());
    }
}

}  // namespace wh
