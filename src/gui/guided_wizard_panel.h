#pragma once
// The guide on the left of the main window. It walks the teacher through every field of the
// report one step at a time: a Category list (Common, Individual), an Items list with the steps
// of the category (a check mark on each filled step), the step area (title, prompt, record
// button, transcript box, Clear / Confirm / Undo) and the step and child navigation rows.
//
// The panel owns neither the report nor the current child: it reads the model, asks its host
// for the current child index through a provider and reports through signals and callbacks.
//
// The class has two halves. Navigation and step display are the first part of
// guided_wizard_panel.cpp; voice capture, refinement, confirmation, undo and the keys are the
// capture half. The methods here are entry points: the step logic without widgets, the
// workers, the merge question and the key filters live in gui/wizard/.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gui/styles.h"
#include "gui/wizard/audio_recognition_thread.h"
#include "gui/wizard/capture_session.h"
#include "gui/wizard/refinement_thread.h"
#include "gui/wizard/space_key_filter.h"
#include "gui/wizard/step_completion.h"
#include "gui/wizard/step_sequence.h"
#include "gui/wizard/step_text.h"
#include "gui/wizard/transcript_rules.h"
#include "gui/wizard/wizard_recorder.h"
#include "models/step_model.h"
#include "utils/json_util.h"

class QDialog;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace wh {

class MergeDialog;
class ReportModel;
class WizardKeyFilter;

// What the capture half records and refines with. Empty members: the ones set with
// set_recorder_factory / set_refine_function, else the microphone and the language model.
struct CaptureServices {
    std::shared_ptr<WizardRecorder> recorder;
    RefineFunction refine;
};

class GuidedWizardPanel : public QWidget, private CaptureView {
    Q_OBJECT
  public:
    using ChildIndexProvider = std::function<int()>;
    using TempSaveRequest = std::function<void(const QString& step_id)>;
    using RosterChildNav = std::function<bool(int delta)>;
    using RosterNavState = std::function<std::pair<int, int>()>;  // (position, count)

    using FlatEntry = wh::FlatEntry;

    GuidedWizardPanel(StepManager* step_manager, ReportModel* report_model,
                      std::optional<Json> global_style, ChildIndexProvider current_child_index,
                      TempSaveRequest on_temp_save_requested, RosterChildNav on_roster_child_nav,
                      RosterNavState roster_nav_state, QWidget* parent = nullptr,
                      CaptureServices services = {});
    ~GuidedWizardPanel() override;

    // ---- navigation and step display ----
    void on_level1_selected(int row);
    void update_step_display_from_level2(int row);
    void update_step_display();
    void refresh_level2_list();
    void select_step_by_target_path(const QString& path);
    void set_current_child_index(int index);
    // Shows the host's newly chosen child: the step again (the Items list rebuilt, keeping the
    // selected step, in Individual), the step and child navigation buttons.
    void show_child(int index);
    // Selects the first section and its first step without announcing the section change
    // (after a restore or a new report); false when the panel has no steps at all.
    bool show_first_common_step();
    void _update_child_nav_buttons();
    void _update_step_nav_buttons();
    void set_history_read_only(bool flag);
    void prev_step();
    void next_step();
    void prev_child();
    void next_child();
    // Gives a navigation button the pressed look, runs `action` 100 ms later and restores the
    // button 50 ms after that. Nothing happens when the button is disabled.
    void _flash_button(QPushButton* button, std::function<void()> action);

    // The section lists, the flat sequence and the completion rule.
    std::vector<Step> section_steps(bool common) const;
    std::vector<FlatEntry> build_flat_step_sequence() const;
    bool is_step_completed(const Step& step, std::optional<int> child_index) const;
    bool is_hard_coded_step(const Step& step) const;
    const std::vector<Step>& hard_coded_steps() const { return _hard_coded_steps; }
    // The displayed step: the current step, else the step manager's current step.
    std::optional<Step> displayed_step() const;
    // -1 when the sequence is empty.
    int current_flat_position() const;
    // (position, size of the flat sequence).
    std::pair<int, int> _flat_position_and_size() const;

    int current_level1_index() const { return _current_level1_index; }
    bool history_read_only() const { return _history_read_only; }
    const Json& global_style() const { return _global_style; }
    bool is_disposed() const { return _disposed; }

    // ---- capture half: recording, refinement, confirmation, undo ----
    // Record button click: start a take when none runs, else stop it.
    void toggle_recording();
    // Confirm click and Enter: refine the transcript and hand it to the host.
    void confirm_step();
    // Clear click and Escape (append mode).
    void clear_transcript();
    // Undo click and the undo key: ask the host to put back the field's previous value.
    void undo_last_refinement();
    // A successful refinement of the displayed field handed over at once: remembers it for
    // undo, emits step_confirmed with `path`, redraws the completion marks and enters undo.
    void _on_refinement_succeeded(const QString& path, const QString& transcript,
                                  const QString& refined_text);
    // Sends the take kept after a failed transfer again (Enter while that is offered).
    void retry_transcription();
    bool retry_offered() const { return _retry_offered; }
    // True while the recorder records or a worker runs.
    bool is_busy() const;
    // Re-reads the recording mode ("overwrite" on any failure) and shows or hides Clear.
    void update_recording_mode();
    // Marks the panel disposed, stops the workers (at most 2000 ms each), the recorder and the
    // timers; a disposed panel ignores display updates and late results.
    void cleanup(bool terminate_audio_backend);

    // The window's seams: the recorder factory and the refiner call used by panels
    // constructed afterwards without CaptureServices (an empty function restores the
    // production one).
    static void set_recorder_factory(RecorderFactory factory);
    static void set_refine_function(RefineFunction refine);
    // How long a Space release waits for a following press before it counts: X11 delivers
    // key auto-repeat as a release immediately followed by a press.
    static constexpr int SPACE_RELEASE_DEFER_MS = SpaceKeyFilter::RELEASE_DEFER_MS;
    // How often the notice of a step without voice input is compared with its field.
    static constexpr int NOTICE_REFRESH_MS = 300;

    WizardRecorder* recorder() const { return _audio_capture.get(); }
    // The merge dialog while it is open (waiting for a choice, or disabled during a merge).
    QDialog* merge_dialog() const;
    bool space_pressed() const { return _space_pressed; }

    // Starting and stopping a take; true when a take started.
    bool _start_recording();
    void _stop_recording();
    void _on_recognition_finished(const QString& text);
    void _on_refinement_status(const QString& text);
    void _on_refinement_finished(std::uint64_t job, const QString& refined_text, bool success);
    void _on_space_pressed();
    void _on_space_released();

    // (can clear, can confirm) from the panel's state and the transcript box.
    std::pair<bool, bool> _action_flags() const;
    CaptureActions _actions() const;
    void _apply_action_flags();
    void _apply_read_only_controls();
    void _on_transcript_text_changed();

    QString ui_state() const { return capture_state_name(_session->state()); }
    const CaptureSession& capture_session() const { return *_session; }
    QString recording_mode() const { return _recording_mode; }
    QString current_transcript() const { return _current_transcript; }

    // ---- widgets (members, so the host and the capture half reach them) ----
    QLabel* title_label = nullptr;
    QGroupBox* lists_group = nullptr;
    QLabel* level1_label = nullptr;
    QLabel* level2_label = nullptr;
    QListWidget* level1_list = nullptr;
    QListWidget* level2_list = nullptr;
    QGroupBox* step_group = nullptr;
    QLabel* step_title_label = nullptr;
    QLabel* prompt_label = nullptr;
    QPushButton* record_btn = nullptr;
    // Under the record button, shown while the last take could not start for want of a
    // usable microphone; a line, not a box, so the keyboard stays with the panel.
    QLabel* record_notice_label = nullptr;
    QPlainTextEdit* transcript_text = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* confirm_btn = nullptr;
    QPushButton* undo_btn = nullptr;
    QPushButton* prev_step_btn = nullptr;
    QPushButton* next_step_btn = nullptr;
    QPushButton* prev_child_btn = nullptr;
    QPushButton* next_child_btn = nullptr;

  signals:
    void section_changed(const QString& section);
    void child_index_changed(int index);
    void step_confirmed(const QString& target_path, const QString& refined_text);
    void refinement_undo_requested(const QString& target_path, const QString& unrefined_text);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void _init_ui();
    void _create_hard_coded_steps();
    // Rebuilds the Items list of the current category; with `display_first` row 0 is
    // selected and displayed.
    void _build_level2_list(bool display_first);
    void _select_level2_step_id(const QString& step_id);
    void _apply_flat_entry(const FlatEntry& entry);
    void _request_temp_save(const QString& step_id);
    int _current_child() const;
    int _child_count() const;
    QString _child_name(int index) const;
    std::optional<Step> _hard_coded_step_by_id(const QString& step_id) const;
    int _step_manager_index_of(const QString& step_id) const;
    void _show_voice_disabled_notice(const Step& step, const QString& resolved_path);
    // The notice of a step without voice input follows its field: a value set after the step
    // was shown (a sign-in applying the date) or a box emptied by the host shows again.
    void _refresh_blocked_notice();
    void _set_transcript_style(const QString& background, const QString& color);
    void _set_nav_button_enabled(QPushButton* button, bool enabled);
    void _setup_shortcuts();
    // The displayed step takes no voice or text input (a fixed field, a select step, or an
    // Individual step without a child).
    bool _displayed_step_voice_blocked() const;
    FieldTarget _displayed_target() const;
    // CaptureView: paints the record button, Confirm/Clear/Undo and the box for `state`.
    void paint_capture_state(CaptureState state) override;
    void _show_undo(bool shown);
    void _apply_refinement_outcome(std::uint64_t job, const RefinementOutcome& outcome);
    void _start_recognition(bool retry);
    StepSequence _sequence() const;
    // The Items list's check marks again, without displaying the step anew.
    void _refresh_completion_marks();
    bool _is_recording() const;

    StepManager* _step_manager;
    ReportModel* _report_model;
    Json _global_style;
    ChildIndexProvider _get_current_child_index;
    TempSaveRequest _on_temp_save_requested;
    RosterChildNav _on_roster_child_nav;
    RosterNavState _roster_nav_state;

    int _current_level1_index = 0;
    std::optional<Step> _current_step;
    QString _displayed_path;  // resolved path of the step last displayed
    std::vector<Step> _hard_coded_steps;
    bool _history_read_only = false;
    bool _disposed = false;

    // Capture half state: the states, jobs and undo record live in the session.
    std::unique_ptr<CaptureSession> _session;
    QString _recording_mode = QStringLiteral("overwrite");
    QString _current_transcript;
    std::optional<bool> _remembered_read_only;
    bool _space_pressed = false;
    bool _retry_offered = false;
    std::shared_ptr<WizardRecorder> _audio_capture;
    RefineFunction _refine;
    QPointer<AudioRecognitionThread> _recognition_thread;
    // The worker of each refinement job of the session not answered yet.
    struct RefinementJob {
        QPointer<RefinementThread> worker;
        QPointer<MergeDialog> merge_dialog;  // kept open, disabled, while this merge runs
    };
    std::map<std::uint64_t, RefinementJob> _refinement_jobs;
    // The merge question while it waits for the teacher's choice.
    QPointer<MergeDialog> _merge_question;
    SpaceKeyFilter* _space_keys = nullptr;
    WizardKeyFilter* _key_filter = nullptr;
    std::uint64_t _take_serial = 0;
    // The take whose failed start the notice line has shown (once per take).
    std::uint64_t _failure_noticed_take = 0;
    // A take that ended by itself: back to idle, with the notice when it could not start;
    // transcribed when it reached the limit.
    void _on_take_ended_by_itself(std::uint64_t take);
    void _watch_take(std::uint64_t take);
    void _show_record_notice(const QString& text);
    void _hide_record_notice();
};

}  // namespace wh
