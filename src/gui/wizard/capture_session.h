#pragma once
// The guide's capture as a state machine without widgets: the recording states, the refinement
// jobs with the field each one was started for, the one undo record, and the rule that decides
// what Confirm, Clear and Undo may do. The panel feeds it one event per method and paints what
// it says through CaptureView; it never decides a transition itself.
//
// A field is named by its FieldTarget (report, child identity, step path), not by the child's
// position: a result finds its child wherever the child is now, and only when that child (or
// the report) is gone is the result not stored.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace wh {

class ReportModel;

enum class CaptureState { Idle, Recording, Recognizing, Refining, Undo };

// "idle", "recording", "recognizing", "refining", "undo".
QString capture_state_name(CaptureState state);

// The field a dictation is for.
struct FieldTarget {
    std::uint64_t report = 0;  // the report's in-memory identity
    std::uint64_t child = 0;   // the child's identity; 0 for a common field
    QString step_path;         // the step's path, "{current_child_index}" left in for a child
    bool operator==(const FieldTarget& other) const {
        return report == other.report && child == other.child && step_path == other.step_path;
    }
    bool is_child() const { return child != 0; }
};

// The target of `step_path` for the child at `child_index` (-1: none) in `model`.
FieldTarget field_target(const ReportModel* model, const QString& step_path, int child_index);
// Where `target` is in `model` now: its path with the child's present index; absent when the
// report was replaced or the child is gone.
std::optional<QString> locate_field(const ReportModel* model, const FieldTarget& target);

// What the step area offers.
struct CaptureActions {
    bool can_confirm = false;
    bool can_clear = false;
    bool undo_shown = false;  // Undo replaces Confirm
};

struct CaptureActionInput {
    CaptureState state = CaptureState::Idle;
    bool read_only = false;      // a read-only history version is shown
    bool has_step = false;       // a step is displayed
    bool voice_blocked = false;  // no voice or text input on the displayed step
    bool append_mode = false;
    bool box_is_content = false;  // the transcript box holds text that is not a failure text
    bool undo_recorded = false;   // an undo record exists
};

// The Confirm/Clear/Undo rule.
CaptureActions capture_actions(const CaptureActionInput& in);

// The last refinement that the step area showed as done, and what Undo puts back.
struct UndoRecord {
    FieldTarget target;
    QString transcript;
    QString refined;
};

// What became of a refinement result.
struct RefinementOutcome {
    enum class Kind {
        Ignored,    // no such job (answered already, or the session was stopped)
        Stored,     // write `refined` into `path`
        Failed,     // the refiner failed: nothing written, the transcript kept
        NotStored,  // the report was replaced or the child removed meanwhile
    };
    Kind kind = Kind::Ignored;
    FieldTarget target;
    QString path;  // Stored: where it goes now
    QString transcript;
    QString refined;
    bool report_replaced = false;  // NotStored: why
    // The step area still shows this job ("refining" on its step): it follows the result.
    // Otherwise the result is kept away from what the teacher is doing now.
    bool drives_display = false;
};

// Painting the states is the panel's: it is told after every change.
class CaptureView {
  public:
    virtual ~CaptureView() = default;
    virtual void paint_capture_state(CaptureState state) = 0;
};

class CaptureSession {
  public:
    // `model` is read for identities only; it may be null (nothing is ever stored then).
    CaptureSession(CaptureView& view, const ReportModel* model);

    CaptureState state() const { return _state; }
    const std::optional<UndoRecord>& undo_record() const { return _undo; }
    // The job whose "refining" the step area shows; 0 for none.
    std::uint64_t displayed_job() const { return _displayed_job; }
    bool has_job(std::uint64_t job) const { return _jobs.count(job) != 0; }
    bool has_jobs() const { return !_jobs.empty(); }
    std::optional<FieldTarget> job_target(std::uint64_t job) const;

    // ---- events ----
    // A step (or another child's step) is displayed: idle, undo left. The same field drawn
    // again while its refinement runs stays "refining".
    void shown(const FieldTarget& target);
    const FieldTarget& shown_target() const { return _shown; }
    // A take started: recording, undo left.
    void take_started();
    // The recorder ended the take by itself (device failure, nothing to transcribe): idle.
    void take_ended();
    // The take is being transcribed.
    void take_stopped();
    // The take's transcript (or failure) has arrived: idle. A refinement the step area showed
    // goes on in the background.
    void recognition_finished();
    // Confirm accepted for `target`: the job's number for its result. The step area shows
    // "refining" when `target` is the field shown; a field left meanwhile (while the merge
    // question waited) gets its job in the background.
    std::uint64_t confirmed(const FieldTarget& target, const QString& transcript);
    // The refiner's answer to `job`. A stored result that drives the display leaves the
    // session idle with its undo pending: once the panel has handed the text to the host,
    // offer_undo() enters undo, provided the same field is still shown.
    RefinementOutcome refinement_finished(std::uint64_t job, bool success, const QString& refined);
    void offer_undo();
    // Undo pressed: the record to put back and its present path, when undo is offered and the
    // field still exists; idle. Absent leaves the state as it is unless undo cannot be done.
    std::optional<std::pair<UndoRecord, QString>> undo();
    // Clear pressed, or the box edited by hand: leaves undo.
    void cleared();
    void edited();
    // Another report was opened in this panel: every job's result will not be stored.
    void report_replaced();
    // The panel goes away: every job is forgotten.
    void stop();

  private:
    void _enter(CaptureState state);

    CaptureView& _view;
    const ReportModel* _model;
    CaptureState _state = CaptureState::Idle;
    FieldTarget _shown;
    std::optional<UndoRecord> _undo;
    std::optional<UndoRecord> _pending_undo;
    struct Job {
        FieldTarget target;
        QString transcript;
    };
    std::map<std::uint64_t, Job> _jobs;
    std::uint64_t _serial = 0;
    std::uint64_t _displayed_job = 0;
};

}  // namespace wh
