/*
 * Follows a dictation from recording through recognition and refinement to undo, while refinement
 * jobs may outlive the step they were started on. confirmed() files a job, refinement_finished()
 * takes it out and may leave a pending undo, and offer_undo() turns that into the live undo
 * record. Job and undo bookkeeping is updated before _enter() calls the view, which may read the
 * session while painting. Nothing is locked, so all calls must come from one thread.
 */
#include "gui/wizard/capture_session.h"

#include "gui/wizard/step_sequence.h"
#include "models/report_model.h"

namespace wh {

QString capture_state_name(CaptureState state) {
    switch (state) {
        case CaptureState::Idle:
            return QStringLiteral("idle");
        case CaptureState::Recording:
            return QStringLiteral("recording");
        case CaptureState::Recognizing:
            return QStringLiteral("recognizing");
        case CaptureState::Refining:
            return QStringLiteral("refining");
        case CaptureState::Undo:
            return QStringLiteral("undo");
    }
    return QStringLiteral("idle");
}

FieldTarget field_target(const ReportModel* model, const QString& step_path, int child_index) {
    FieldTarget target;
    target.step_path = step_path;
    if (!model) return target;
    target.report = model->report_identity();
    // A child step without a selected child keeps identity 0, which locate_field() later answers
    // with no path.
    if (path_is_child(step_path) && child_index >= 0)
        target.child = model->child_identity(child_index);
    return target;
}

std::optional<QString> locate_field(const ReportModel* model, const FieldTarget& target) {
    if (!model || model->report_identity() != target.report) return std::nullopt;
    if (!path_is_child(target.step_path)) return target.step_path;
    if (target.child == 0) return std::nullopt;
    const int count = model->get_child_count();
    // Matched by identity: a child dictated at index 2 who now sits at index 0 gets the path
    // resolved with 0.
    for (int i = 0; i < count; ++i)
        if (model->child_identity(i) == target.child) return resolve_step_path(target.step_path, i);
    return std::nullopt;
}

CaptureActions capture_actions(const CaptureActionInput& in) {
    CaptureActions out;
    if (in.read_only || !in.has_step) return out;
    // Decided before the Idle test below, which returns early in the Undo state and would
    // otherwise keep Undo hidden. Confirm and Clear therefore stay off while Undo shows.
    out.undo_shown = in.state == CaptureState::Undo && in.undo_recorded;
    if (in.state != CaptureState::Idle || in.voice_blocked) return out;
    out.can_confirm = in.box_is_content;
    out.can_clear = out.can_confirm && in.append_mode;
    return out;
}

CaptureSession::CaptureSession(CaptureView& view, const ReportModel* model)
    : _view(view), _model(model) {}

std::optional<FieldTarget> CaptureSession::job_target(std::uint64_t job) const {
    const auto it = _jobs.find(job);
    if (it == _jobs.end()) return std::nullopt;
    return it->second.target;
}

void CaptureSession::_enter(CaptureState state) {
    _state = state;
    _view.paint_capture_state(state);
}

void CaptureSession::shown(const FieldTarget& target) {
    // Another report in this panel: nothing of the old one can be undone any more.
    if (_shown.report != 0 && target.report != 0 && target.report != _shown.report) {
        _undo.reset();
        _pending_undo.reset();
    }
    const bool same = target == _shown;
    _shown = target;
    // The pending undo belongs to the field just left. The live _undo record survives a change of
    // step, although the Idle state entered below no longer offers it.
    if (!same) _pending_undo.reset();
    if (same && _state == CaptureState::Refining && _displayed_job != 0) {
        _enter(CaptureState::Refining);
        return;
    }
    _displayed_job = 0;
    _enter(CaptureState::Idle);
}

void CaptureSession::take_started() {
    // Only the link to the display is cut: the job stays in _jobs, so its result can still be
    // stored.
    _displayed_job = 0;
    _pending_undo.reset();
    _enter(CaptureState::Recording);
}

void CaptureSession::take_ended() {
    // Does nothing once take_stopped() has moved on to Recognizing, so a late end cannot cut that
    // display short.
    if (_state == CaptureState::Recording) _enter(CaptureState::Idle);
}

void CaptureSession::take_stopped() {
    _displayed_job = 0;
    _enter(CaptureState::Recognizing);
}

void CaptureSession::recognition_finished() {
    _displayed_job = 0;
    _enter(CaptureState::Idle);
}

std::uint64_t CaptureSession::confirmed(const FieldTarget& target, const QString& transcript) {
    // The first job gets number 1, which leaves 0 free to mean that no job is displayed.
    const std::uint64_t job = ++_serial;
    _jobs[job] = Job{target, transcript};
    if (!(target == _shown)) return job;
    _displayed_job = job;
    _pending_undo.reset();
    _enter(CaptureState::Refining);
    return job;
}

RefinementOutcome CaptureSession::refinement_finished(std::uint64_t job, bool success,
                                                      const QString& refined) {
    RefinementOutcome out;
    const auto it = _jobs.find(job);
    if (it == _jobs.end()) return out;
    // Copied because the erase invalidates the iterator. With the entry gone, a second answer to
    // the same number comes back as Ignored.
    const Job done = it->second;
    _jobs.erase(it);
    out.target = done.target;
    out.transcript = done.transcript;
    out.refined = refined;
    // Must be worked out before _displayed_job is reset below, or the first test would fail for
    // the displayed job too.
    out.drives_display =
        job == _displayed_job && _state == CaptureState::Refining && _shown == done.target;
    if (job == _displayed_job) _displayed_job = 0;

    if (!success) {
        out.kind = RefinementOutcome::Kind::Failed;
        if (out.drives_display) _enter(CaptureState::Idle);
        return out;
    }
    const std::optional<QString> path = locate_field(_model, done.target);
    if (!path) {
        out.kind = RefinementOutcome::Kind::NotStored;
        // A null model counts as replaced as well, so false means the report is the same but the
        // child is gone or was never set.
        out.report_replaced = !_model || _model->report_identity() != done.target.report;
        if (out.drives_display) _enter(CaptureState::Idle);
        return out;
    }
    out.kind = RefinementOutcome::Kind::Stored;
    out.path = *path;
    if (out.drives_display) {
        // Only a result the step area is waiting for becomes what Undo puts back: a late one
        // never replaces the undo of the field the teacher is on now.
        _pending_undo = UndoRecord{done.target, done.transcript, refined};
        _enter(CaptureState::Idle);
    }
    return out;
}

void CaptureSession::offer_undo() {
    if (!_pending_undo) return;
    const UndoRecord record = *_pending_undo;
    // Used up even when the next test refuses it, so a later call cannot offer a stale undo.
    _pending_undo.reset();
    if (!(record.target == _shown) || _state != CaptureState::Idle) return;
    _undo = record;
    _enter(CaptureState::Undo);
}

std::optional<std::pair<UndoRecord, QString>> CaptureSession::undo() {
    if (_state != CaptureState::Undo || !_undo) return std::nullopt;
    const UndoRecord record = *_undo;
    // The record is spent before the path is looked up: an undo whose field has gone ends in Idle
    // and cannot be tried again.
    _undo.reset();
    _enter(CaptureState::Idle);
    if (record.transcript.isEmpty()) return std::nullopt;
    const std::optional<QString> path = locate_field(_model, record.target);
    if (!path) return std::nullopt;
    return std::make_pair(record, *path);
}

void CaptureSession::cleared() {
    if (_state == CaptureState::Undo) _enter(CaptureState::Idle);
}

void CaptureSession::edited() {
    if (_state == CaptureState::Undo) _enter(CaptureState::Idle);
}

void CaptureSession::report_replaced() {
    _undo.reset();
    _pending_undo.reset();
    _displayed_job = 0;
    _enter(CaptureState::Idle);
}

void CaptureSession::stop() {
    // Results arriving later find no job and are Ignored. No state is entered, so the view is not
    // painted while the panel goes away.
    _jobs.clear();
    _displayed_job = 0;
}

}  // namespace wh
