/*
 * Builds the wizard panel and decides which report field it works on: a category list and a step
 * list choose a step, and update_step_display turns it and the current child into title, prompt,
 * transcript box and button states. The current child is read through the host's provider, not
 * stored here. Hard-coded steps are handled apart from the step manager's, so _current_step holds
 * the chosen step and the manager's position is only the fallback. Back and forward walk one flat
 * sequence of both kinds and then request a temporary save. The step list's rows are set from code
 * with signals blocked, then drawn by an explicit call.
 */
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

#include "gui/accessible_names.h"
#include "gui/message_box.h"
#include "gui/wizard/audio_capture_recorder.h"
#include "gui/wizard/key_filter.h"
#include "gui/wizard/merge_dialog.h"
#include "gui/wizard/panel_internals.h"
#include "models/report_model.h"
#include "refine/refiner.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcWizard, "gui.guided_wizard_panel")

namespace wh {

using namespace wizard_internals;

namespace wizard_internals {

// One process-wide slot, returned by reference so that set_recorder_factory can write it. It
// starts empty, and an empty factory makes the constructor create an AudioCaptureRecorder.
RecorderFactory& recorder_factory_override() {
    static RecorderFactory factory;
    return factory;
}
// The same kind of process-wide slot for the refine function. The constructor copies it, so it
// stays in place for panels created later.
RefineFunction& refine_function_override() {
    static RefineFunction refine;
    return refine;
}
// Capture 1 is the child's index and capture 2 the rest of the path: "children[2].a.b" gives "2"
// and "a.b". A path without digits in the brackets, or with nothing after the dot, does not match.
// The expression is built once, on first use.
const QRegularExpression& child_path_pattern() {
    static const QRegularExpression re(QStringLiteral("^children\\[(\\d+)\\]\\.(.+)$"));
    return re;
}

}  // namespace wizard_internals

// Takes effect for panels constructed afterwards; an existing panel keeps the recorder it got in
// its constructor. A recorder passed in through CaptureServices goes before this factory.
void GuidedWizardPanel::set_recorder_factory(RecorderFactory factory) {
    recorder_factory_override() = std::move(factory);
}

// Like the recorder factory, this is read during construction, and a refine function given in
// CaptureServices goes before it.
void GuidedWizardPanel::set_refine_function(RefineFunction refine) {
    refine_function_override() = std::move(refine);
}

namespace {

// The step title above the transcript box; screen readers name the box after it.
void show_step_title(QLabel* title, QPlainTextEdit* transcript, const QString& html,
                     const QString& plain) {
    // The label gets the markup and the accessible name gets the plain form, so that tags are not
    // read out.
    title->setText(html);
    accessibility::set_name(transcript, plain);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and layout

GuidedWizardPanel::GuidedWizardPanel(StepManager* step_manager, ReportModel* report_model,
                                     std::optional<Json> global_style,
                                     ChildIndexProvider current_child_index,
                                     TempSaveRequest on_temp_save_requested,
                                     RosterChildNav on_roster_child_nav,
                                     RosterNavState roster_nav_state, QWidget* parent,
                                     CaptureServices services)
    : QWidget(parent),
      _step_manager(step_manager),
      _report_model(report_model),
      _get_current_child_index(std::move(current_child_index)),
      _on_temp_save_requested(std::move(on_temp_save_requested)),
      _on_roster_child_nav(std::move(on_roster_child_nav)),
      _roster_nav_state(std::move(roster_nav_state)),
      _session(std::make_unique<CaptureSession>(static_cast<CaptureView&>(*this), report_model)) {
    // A failed settings read must not keep the panel from opening, so the mode falls back to
    // overwrite.
    try {
        _recording_mode = get_recording_mode();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Reading the recording mode failed:" << e.what();
        _recording_mode = QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    }
    // A style that is present but not a JSON object is treated like a missing one.
    if (global_style && global_style->is_object()) {
        _global_style = *global_style;
    } else {
        // The host gave no style: the configured one (or the built-in one).
        _global_style = load_steps_from_json().global_style;
    }
    // Category 0 is the common section. It is set here because _init_ui selects row 0 before
    // connecting the list, so on_level1_selected does not run for that first selection.
    _current_level1_index = 0;
    _create_hard_coded_steps();
    // The recorder is looked for in the order passed-in service, process-wide factory, built-in
    // class. If creating it throws, the pointer stays null and the rest of the panel is still
    // built, so code using _audio_capture has to allow for null.
    _audio_capture = std::move(services.recorder);
    if (!_audio_capture) {
        RecorderFactory factory = recorder_factory_override();
        try {
            _audio_capture = factory ? factory() : std::make_shared<AudioCaptureRecorder>();
        } catch (const std::exception& e) {
            qCWarning(lcWizard).noquote() << "Creating the recorder failed:" << e.what();
        }
    }
    // The condition is tested before the move, so moving from services.refine cannot affect the
    // choice.
    _refine = services.refine ? std::move(services.refine) : refine_function_override();
    _init_ui();
    _setup_shortcuts();
    // The filters go on after _init_ui because the transcript box and both lists do not exist
    // earlier. The filter and the window router are given the same _space_keys.
    _key_filter = new WizardKeyFilter(this, _space_keys);
    new WindowSpaceRouter(this, _space_keys);
    transcript_text->installEventFilter(_key_filter);
    level1_list->installEventFilter(_key_filter);
    level2_list->installEventFilter(_key_filter);
    // Fills the step list for the first time and displays its first step; nothing else has
    // triggered the row handlers yet.
    _build_level2_list(true);
    _update_child_nav_buttons();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    _session->shown(_displayed_target());
    update_recording_mode();
    update_step_display();
    // The notice for a voice-blocked field is made from the report model, whose content can change
    // without this panel being redrawn, so the text is compared again at a fixed interval. The
    // timer is a child of the panel and ends with it.
    auto* notice_timer = new QTimer(this);
    notice_timer->setInterval(NOTICE_REFRESH_MS);
    connect(notice_timer, &QTimer::timeout, this, [this] { _refresh_blocked_notice(); });
    notice_timer->start();
}

void GuidedWizardPanel::_refresh_blocked_notice() {
    // A writable box cannot be showing the notice, so that cheap test comes first and spares
    // resolving the step on each tick. The path is resolved afresh because the current child may
    // have changed since the last tick.
    if (_disposed || !transcript_text->isReadOnly()) return;
    const std::optional<Step> step = displayed_step();
    if (!step) return;
    const QString resolved = resolve_step_path(step->target_path, _current_child());
    if (!is_voice_blocked_step(*step, resolved)) return;
    const QString notice = voice_disabled_notice(_report_model, resolved);
    // Setting the text again would reset the box's cursor, selection and scroll position, so an
    // unchanged notice is left alone.
    if (transcript_text->toPlainText() == notice) return;
    // Without the blocker the notice would reach _on_transcript_text_changed as if it were text
    // typed or dictated by the teacher.
    const QSignalBlocker blocker(transcript_text);
    transcript_text->setPlainText(notice);
}

GuidedWizardPanel::~GuidedWizardPanel() = default;

void GuidedWizardPanel::_create_hard_coded_steps() {
    _hard_coded_steps = make_hard_coded_steps();
}

// Creates all widgets first and connects them last, so that setting initial rows and texts runs no
// handler on a half-built panel. The action and navigation buttons start disabled; the first
// display of a step works out their real state.
void GuidedWizardPanel::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    title_label = new QLabel(label("wizard_panel_title"), this);
    QFont title_font = title_label->font();
    title_font.setPointSize(14);
    title_font.setBold(true);
    title_label->setFont(title_font);
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    // The panel itself holds the keyboard (Space records): it is said by its heading.
    accessibility::set_name(this, title_label->text());

    QFont heading_font = font();
    heading_font.setPointSize(12);
    heading_font.setBold(true);

    lists_group = new QGroupBox(this);
    auto* lists_row = new QHBoxLayout(lists_group);

    auto* level1_col = new QVBoxLayout();
    level1_col->setSpacing(5);
    level1_label = new QLabel(label("wizard_level1_label"), lists_group);
    level1_label->setFont(heading_font);
    level1_label->setFixedHeight(25);
    level1_list = new QListWidget(lists_group);
    level1_list->setMaximumWidth(120);
    level1_list->addItem(label("wizard_section_common"));
    level1_list->addItem(label("wizard_section_individual"));
    level1_list->setCurrentRow(0);  // before the Items list exists and before the connection
    level1_col->addWidget(level1_label);
    level1_col->addWidget(level1_list);
    accessibility::tie_label(level1_label, level1_list);

    auto* level2_col = new QVBoxLayout();
    level2_col->setSpacing(5);
    level2_label = new QLabel(label("wizard_level2_label"), lists_group);
    level2_label->setFont(heading_font);
    level2_label->setFixedHeight(25);
    level2_list = new QListWidget(lists_group);
    level2_col->addWidget(level2_label);
    level2_col->addWidget(level2_list);
    accessibility::tie_label(level2_label, level2_list);
    QFont list_font = font();
    // A font sized in pixels reports a point size of -1, in which case 11 is used. A 9 point font
    // becomes 11, a 10 point font 12. The transcript box below follows the same rule.
    list_font.setPointSizeF(list_font.pointSizeF() > 0 ? list_font.pointSizeF() + 2 : 11);
    level1_list->setFont(list_font);
    level2_list->setFont(list_font);

    // The step list has the stretch factor and so takes the spare width, while the category list
    // stays within its maximum of 120.
    lists_row->addLayout(level1_col);
    lists_row->addLayout(level2_col, 1);
    layout->addWidget(lists_group, 1);

    step_group = new QGroupBox(this);
    auto* step_layout = new QVBoxLayout(step_group);
    step_layout->setSpacing(10);

    step_title_label = new QLabel(step_group);
    step_title_label->setFont(heading_font);
    step_title_label->setTextFormat(Qt::RichText);
    step_title_label->setWordWrap(true);
    step_layout->addWidget(step_title_label);

    prompt_label = new QLabel(step_group);
    prompt_label->setFont(heading_font);
    prompt_label->setWordWrap(true);
    // The prompt is filled in using the child's name, so it is shown as plain text: a "<" in a
    // name stays a character and is not read as markup.
    prompt_label->setTextFormat(Qt::PlainText);
    set_style(prompt_label, PROMPT_LABEL_STYLE);
    step_layout->addWidget(prompt_label);

    record_btn = new QPushButton(label("wizard_record"), step_group);
    record_btn->setMinimumHeight(40);
    // The action buttons never take keyboard focus: a click leaves it with the panel (or
    // where it was), so Space and the undo key keep working whatever was clicked, and a
    // button that disables itself while busy cannot push the focus on to the editor.
    record_btn->setFocusPolicy(Qt::NoFocus);
    set_style(record_btn, button_style("record_idle"));
    step_layout->addWidget(record_btn);

    record_notice_label = new QLabel(step_group);
    record_notice_label->setObjectName(QStringLiteral("recordNoticeLabel"));
    record_notice_label->setWordWrap(true);
    record_notice_label->setTextFormat(Qt::PlainText);
    record_notice_label->setFocusPolicy(Qt::NoFocus);
    set_style(record_notice_label, QString::fromLatin1(RECORD_NOTICE_STYLE));
    record_notice_label->hide();
    step_layout->addWidget(record_notice_label);

    transcript_text = new QPlainTextEdit(step_group);
    // Read-only until update_step_display finds a step that accepts voice and opens the box.
    transcript_text->setReadOnly(true);
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    transcript_text->setMaximumHeight(150);
    QFont box_font = font();
    box_font.setPointSizeF(box_font.pointSizeF() > 0 ? box_font.pointSizeF() + 2 : 11);
    transcript_text->setFont(box_font);
    _set_transcript_style(TRANSCRIPT_BACKGROUND_EDITABLE, QString());
    step_layout->addWidget(transcript_text);

    auto* action_row = new QHBoxLayout();
    clear_btn = new QPushButton(label("wizard_clear"), step_group);
    confirm_btn = new QPushButton(label("wizard_confirm"), step_group);
    undo_btn = new QPushButton(step_group);
    for (QPushButton* b : {clear_btn, confirm_btn, undo_btn}) {
        b->setMinimumHeight(40);
        b->setFocusPolicy(Qt::NoFocus);
        action_row->addWidget(b);
    }
    set_style(clear_btn, button_style("clear_disabled"));
    set_style(confirm_btn, button_style("confirm_disabled"));
    clear_btn->setEnabled(false);
    confirm_btn->setEnabled(false);
    set_style(undo_btn, UNDO_BUTTON_STYLE);
    // The text names the key as the platform's keyboard labels it, Delete on a Mac and Backspace
    // elsewhere.
    undo_btn->setText(
        (is_undo_key_mac() ? QStringLiteral("[Delete] ") : QStringLiteral("[Backspace] ")) +
        label("wizard_undo"));
    undo_btn->setVisible(false);
    undo_btn->setEnabled(false);
    step_layout->addLayout(action_row);

    auto* step_nav_row = new QHBoxLayout();
    prev_step_btn = new QPushButton(label("wizard_prev_step"), step_group);
    next_step_btn = new QPushButton(label("wizard_next_step"), step_group);
    step_nav_row->addWidget(prev_step_btn);
    step_nav_row->addWidget(next_step_btn);
    step_layout->addLayout(step_nav_row);

    auto* child_nav_row = new QHBoxLayout();
    prev_child_btn = new QPushButton(label("wizard_prev_child"), step_group);
    next_child_btn = new QPushButton(label("wizard_next_child"), step_group);
    child_nav_row->addWidget(prev_child_btn);
    child_nav_row->addWidget(next_child_btn);
    step_layout->addLayout(child_nav_row);

    for (QPushButton* b : {prev_step_btn, next_step_btn, prev_child_btn, next_child_btn}) {
        b->setMinimumHeight(40);
        b->setFocusPolicy(Qt::NoFocus);
        set_style(b, NAV_BUTTON_STYLE_DISABLED);
        b->setEnabled(false);
    }
    layout->addWidget(step_group);

    // Both handlers follow the current row, whether the user or the code changed it. Code that
    // selects a row and draws the step itself must therefore block the list's signals, or the step
    // is drawn twice.
    connect(level1_list, &QListWidget::currentRowChanged, this,
            [this](int row) { on_level1_selected(row); });
    connect(level2_list, &QListWidget::currentRowChanged, this,
            [this](int row) { update_step_display_from_level2(row); });
    connect(record_btn, &QPushButton::clicked, this, [this] { toggle_recording(); });
    connect(confirm_btn, &QPushButton::clicked, this, [this] { confirm_step(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { clear_transcript(); });
    connect(undo_btn, &QPushButton::clicked, this, [this] { undo_last_refinement(); });
    // Uses pressed and not clicked, so the panel already has the focus when the button's action
    // runs on release.
    for (QPushButton* b : {record_btn, confirm_btn, clear_btn, undo_btn})
        connect(b, &QPushButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(transcript_text, &QPlainTextEdit::textChanged, this,
            [this] { _on_transcript_text_changed(); });
    connect(prev_step_btn, &QPushButton::clicked, this, [this] { prev_step(); });
    connect(next_step_btn, &QPushButton::clicked, this, [this] { next_step(); });
    connect(prev_child_btn, &QPushButton::clicked, this, [this] { prev_child(); });
    connect(next_child_btn, &QPushButton::clicked, this, [this] { next_child(); });
}

// Presses that a child widget does not accept, such as those on a label, arrive here as well.
// Taking the focus brings the keyboard back to the panel after the teacher has worked elsewhere.
void GuidedWizardPanel::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Model and host access

int GuidedWizardPanel::_current_child() const {
    // -1 means no child. A missing provider and one that throws both give it, so callers need just
    // the one test for a negative index.
    if (!_get_current_child_index) return -1;
    try {
        return _get_current_child_index();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Reading the current child failed:" << e.what();
        return -1;
    }
}

// Zero without a model, and a negative count is raised to zero, so the flat sequence is never
// built for a negative number of children.
int GuidedWizardPanel::_child_count() const {
    return _report_model ? std::max(0, _report_model->get_child_count()) : 0;
}

QString GuidedWizardPanel::_child_name(int index) const {
    return _report_model ? _report_model->get_child_name(index) : QString();
}

std::optional<Step> GuidedWizardPanel::_hard_coded_step_by_id(const QString& step_id) const {
    return _sequence().hard_coded_by_id(step_id);
}

// Returns -1 for an id the manager does not hold, and when there is no manager. Callers must test
// for it before indexing, since the result is used directly as a position in steps.
int GuidedWizardPanel::_step_manager_index_of(const QString& step_id) const {
    if (!_step_manager) return -1;
    for (size_t i = 0; i < _step_manager->steps.size(); ++i)
        if (_step_manager->steps[i].step_id == step_id) return static_cast<int>(i);
    return -1;
}

bool GuidedWizardPanel::is_hard_coded_step(const Step& step) const {
    return is_hard_coded_path(step.target_path);
}

std::optional<Step> GuidedWizardPanel::displayed_step() const {
    // The chosen step goes before the manager's position. Choosing a hard-coded step does not move
    // the manager, which then still points at the step visited before it.
    if (_current_step) return _current_step;
    if (_step_manager) return _step_manager->get_current_step();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Section lists, flat sequence, completion

StepSequence GuidedWizardPanel::_sequence() const {
    // The sequence is put together anew on each call and so follows changes in the manager's
    // steps. The empty list is static so that it outlives the returned object, which is built from
    // it when there is no manager.
    static const std::vector<Step> no_steps;
    return StepSequence(_hard_coded_steps, _step_manager ? _step_manager->steps : no_steps);
}

std::vector<Step> GuidedWizardPanel::section_steps(bool common) const {
    return _sequence().section_steps(common);
}

std::vector<GuidedWizardPanel::FlatEntry> GuidedWizardPanel::build_flat_step_sequence() const {
    return _sequence().flat_sequence(_child_count());
}

bool GuidedWizardPanel::is_step_completed(const Step& step, std::optional<int> child_index) const {
    // Without a model nothing counts as completed. The optional child index is passed on next to
    // the current child, so an absent index stays distinguishable from a given one.
    if (!_report_model) return false;
    return wh::is_step_completed(*_report_model, step, child_index, _current_child());
}

// ---------------------------------------------------------------------------------------------
// Category and Items lists

void GuidedWizardPanel::on_level1_selected(int row) {
    // The list reports row -1 when it loses its current row; the category then stays as it was.
    if (row < 0) return;
    // The kept step belongs to the category being left. Dropping it lets the first row of the new
    // list take over.
    _current_step.reset();
    _current_level1_index = row;
    // Needed when the method is called directly instead of by the list. The signal is blocked
    // because it would enter this method a second time for the same row.
    if (level1_list && level1_list->currentRow() != row) {
        const QSignalBlocker blocker(level1_list);
        level1_list->setCurrentRow(row);
    }
    // The list is rebuilt and its first step displayed before the signal goes out, so a receiver
    // finds the panel already in the new category.
    _build_level2_list(true);
    emit section_changed(row == 0 ? QStringLiteral("common") : QStringLiteral("child"));
    _update_child_nav_buttons();
}

void GuidedWizardPanel::_build_level2_list(bool display_first) {
    if (!level2_list) return;
    // With display_first the first row is selected and drawn. Without it the list is only
    // refilled, and the caller has to select a row, because clearing has removed the old
    // selection.
    const bool common = _current_level1_index == 0;
    std::optional<int> completion_child;
    // Common steps have no child, so their completion is asked for without an index; individual
    // steps are marked for the current child.
    if (!common) completion_child = _current_child();
    {
        // Row changes during the refill must not reach the row handler, which would move the step
        // manager and redraw the panel.
        const QSignalBlocker blocker(level2_list);
        level2_list->clear();
        for (const Step& s : section_steps(common)) {
            const bool done = is_step_completed(s, completion_child);
            auto* item = new QListWidgetItem(done ? s.title + QStringLiteral(" ✓") : s.title);
            // Rows are later found by these two values and not by their text, which changes when
            // the check mark is added. The path stored is the step's own, with the child not yet
            // filled in.
            item->setData(Qt::UserRole, s.step_id);
            item->setData(Qt::UserRole + 1, s.target_path);
            if (done) item->setForeground(QColor(COMPLETED_STEP_COLOR));
            level2_list->addItem(item);
        }
    }
    if (!display_first) return;
    if (level2_list->count() > 0) {
        {
            const QSignalBlocker blocker(level2_list);
            level2_list->setCurrentRow(0);
        }
        // The blocked selection above did not run the row handler, so the step is displayed by
        // hand.
        update_step_display_from_level2(0);
    } else {
        const QString none = QStringLiteral("No Steps Available");
        show_step_title(step_title_label, transcript_text, none, none);
        prompt_label->clear();
    }
}

void GuidedWizardPanel::refresh_level2_list() {
    if (!level2_list) return;
    // Refilling destroys the list items, so the selection is remembered by step id. That also
    // finds the step again if its row number has changed.
    QString selected_id;
    if (QListWidgetItem* item = level2_list->currentItem())
        selected_id = item->data(Qt::UserRole).toString();
    _build_level2_list(false);
    int row = -1;
    // With nothing selected before, the loop ends at once and row 0 is taken below.
    for (int i = 0; i < level2_list->count() && !selected_id.isEmpty(); ++i) {
        if (level2_list->item(i)->data(Qt::UserRole).toString() == selected_id) {
            row = i;
            break;
        }
    }
    if (row < 0 && level2_list->count() > 0) row = 0;
    if (row < 0) {
        const QString none = QStringLiteral("No Steps Available");
        show_step_title(step_title_label, transcript_text, none, none);
        prompt_label->clear();
        return;
    }
    {
        const QSignalBlocker blocker(level2_list);
        level2_list->setCurrentRow(row);
    }
    // Draws the step even when the row is the same as before, since the child or the completion
    // marks may have changed.
    update_step_display_from_level2(row);
}

void GuidedWizardPanel::_select_level2_step_id(const QString& step_id) {
    for (int i = 0; i < level2_list->count(); ++i) {
        if (level2_list->item(i)->data(Qt::UserRole).toString() == step_id) {
            // update_step_display calls this while drawing. An unblocked change of row would start
            // another display of the step from within the first. An id that is not in the list
            // leaves the selection alone.
            const QSignalBlocker blocker(level2_list);
            level2_list->setCurrentRow(i);
            return;
        }
    }
}

void GuidedWizardPanel::update_step_display_from_level2(int row) {
    if (!level2_list) return;
    // An out-of-range row, including -1, gives no item and changes nothing.
    QListWidgetItem* item = level2_list->item(row);
    if (!item) return;
    const QString step_id = item->data(Qt::UserRole).toString();
    const QString path = item->data(Qt::UserRole + 1).toString();
    // The stored path decides where the step comes from. Hard-coded ones are looked up by id in
    // the panel's own list; for the others the manager is moved along too, so that its current
    // step agrees with the one displayed.
    if (HARDCODED_COMMON_PATHS.contains(path) || path.endsWith(QStringLiteral(".child_name"))) {
        std::optional<Step> s = _hard_coded_step_by_id(step_id);
        if (!s) return;
        _current_step = std::move(s);
    } else {
        const int index = _step_manager_index_of(step_id);
        if (index < 0) return;
        _step_manager->go_to_step(index);
        _current_step = _step_manager->steps[static_cast<size_t>(index)];
    }
    update_step_display();
}

// ---------------------------------------------------------------------------------------------
// Step display

void GuidedWizardPanel::update_step_display() {
    if (_disposed) return;
    // A step, child or account change ends what the notice line said about the last take.
    _hide_record_notice();

    // With no step to show, the session is given an empty target, so it does not stay tied to the
    // field shown before.
    std::optional<Step> step = displayed_step();
    if (!step) {
        _session->shown({});
        return;
    }

    // Keep the step in the selected category.
    const bool common_selected = _current_level1_index == 0;
    // True when the step's path and the selected category disagree. With the individual category
    // selected and the manager still on a common step, the kept step is dropped, the manager's
    // step fails the same test, and the first hard-coded step of the individual category is shown.
    auto wrong_category = [common_selected](const Step& s) {
        return common_selected != path_is_common(s.target_path);
    };
    if (wrong_category(*step)) {
        _current_step.reset();
        step = _step_manager ? _step_manager->get_current_step() : std::nullopt;
        if (!step || wrong_category(*step)) {
            step = _sequence().first_hard_coded(common_selected);
            if (!step) {
                _session->shown({});
                return;
            }
            _current_step = step;
        }
    }

    const int child = _current_child();
    const auto [n, total] = _sequence().step_number(*step);
    // Only individual steps carry the child's name in the title; the prompt below gets the name in
    // both categories.
    const QString prefix_name = !common_selected && child >= 0 ? _child_name(child) : QString();
    show_step_title(step_title_label, transcript_text,
                    step_title_html(n, total, step->title, prefix_name),
                    step_title_text(n, total, step->title, prefix_name));
    prompt_label->setText(
        fill_step_prompt(step->prompt_text, child, child >= 0 ? _child_name(child) : QString()));

    const QString resolved = resolve_step_path(step->target_path, child);
    // Drawing the same field again (new completion marks after a hand edit in the editor)
    // keeps what the teacher has in the transcript box; another field starts empty.
    // The same field is the same report, child and step: another child now at the same place
    // is another field.
    const FieldTarget target = _displayed_target();
    // A box that is read-only is normally showing the notice of a blocked field, and that text
    // must not survive as a transcript. A running refinement is the exception, where the contents
    // are kept although the box may be read-only.
    const bool same_field =
        resolved == _displayed_path && target == _session->shown_target() &&
        (!transcript_text->isReadOnly() || _session->state() == CaptureState::Refining);
    // Both values are replaced only after the comparison above, which needs the path and target of
    // the previous display. Setting them earlier would make each field look like the same field.
    _displayed_path = resolved;
    _session->shown(target);
    const bool refining = _session->state() == CaptureState::Refining;
    if (is_voice_blocked_step(*step, resolved)) {
        _show_voice_disabled_notice(*step, resolved);
    } else {
        // The step shown before may have been a blocked one, so the record button, box style and
        // placeholder are all set again and not assumed to be in their normal state.
        record_btn->setEnabled(true);
        set_style(record_btn, button_style("record_idle"));
        transcript_text->setReadOnly(false);
        _set_transcript_style(TRANSCRIPT_BACKGROUND_EDITABLE, QString());
        transcript_text->setPlaceholderText(placeholder("wizard_idle"));
        if (!same_field) {
            // Since the change signal is blocked, _current_transcript has to be emptied here as
            // well, or the new field would start with the previous field's text.
            const QSignalBlocker blocker(transcript_text);
            transcript_text->clear();
            _current_transcript.clear();
        }
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
        // The same field drawn again while its refinement runs stays "refining".
        if (refining) paint_capture_state(CaptureState::Refining);
    }

    _apply_action_flags();
    _update_step_nav_buttons();
    if (path_is_common(step->target_path) == common_selected) _select_level2_step_id(step->step_id);
    _apply_action_flags();
    // Comes last because the code above enables recording and opens the box again, which would
    // undo the read-only state at each change of step.
    if (_history_read_only) _apply_read_only_controls();
}

void GuidedWizardPanel::_show_voice_disabled_notice(const Step& step, const QString& resolved) {
    Q_UNUSED(step);
    // Recording, clearing and confirming are all switched off, because the box now holds an
    // explanation and not a transcript that could be stored.
    record_btn->setEnabled(false);
    set_style(record_btn, button_style("record_disabled"));
    clear_btn->setEnabled(false);
    set_style(clear_btn, button_style("clear_disabled"));
    confirm_btn->setEnabled(false);
    set_style(confirm_btn, button_style("confirm_disabled"));
    transcript_text->setReadOnly(true);
    _set_transcript_style(TRANSCRIPT_BACKGROUND_NOTICE, TRANSCRIPT_TEXT_NOTICE);
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(voice_disabled_notice(_report_model, resolved));
    }
    // The blocked signal leaves the old transcript in place, so it is dropped by hand and cannot
    // be carried into this field.
    _current_transcript.clear();
}

void GuidedWizardPanel::_set_transcript_style(const QString& background, const QString& color) {
    set_style(transcript_text, transcript_box_style(background, color));
}

// ---------------------------------------------------------------------------------------------
// Step navigation

int GuidedWizardPanel::current_flat_position() const {
    return _flat_position_and_size().first;
}

std::pair<int, int> GuidedWizardPanel::_flat_position_and_size() const {
    return _sequence().flat_position(displayed_step(), _current_child(), _child_count());
}

void GuidedWizardPanel::_set_nav_button_enabled(QPushButton* button, bool enabled) {
    button->setEnabled(enabled);
    set_style(button, enabled ? NAV_BUTTON_STYLE_ENABLED : NAV_BUTTON_STYLE_DISABLED);
}

void GuidedWizardPanel::_update_step_nav_buttons() {
    const std::vector<FlatEntry> seq = build_flat_step_sequence();
    // -1 stands for an unknown position and disables both buttons. With 5 entries, position 0
    // allows only forward and position 4 only back, as 4 + 1 is not below 5.
    const int pos = seq.empty() ? -1 : current_flat_position();
    _set_nav_button_enabled(prev_step_btn, pos > 0);
    _set_nav_button_enabled(next_step_btn, pos >= 0 && pos + 1 < static_cast<int>(seq.size()));
    _update_child_nav_buttons();
}

void GuidedWizardPanel::_update_child_nav_buttons() {
    if (!prev_child_btn || !next_child_btn) return;
    // Common steps do not belong to a child, so moving between children is offered only in the
    // individual category.
    if (_current_level1_index == 0) {
        _set_nav_button_enabled(prev_child_btn, false);
        _set_nav_button_enabled(next_child_btn, false);
        return;
    }
    // Position -1 with count 0 disables both buttons; it stays in force when there is no roster
    // callback or when it throws.
    std::pair<int, int> state{-1, 0};
    if (_roster_nav_state) {
        try {
            state = _roster_nav_state();
        } catch (const std::exception& e) {
            qCWarning(lcWizard).noquote() << "Reading the roster position failed:" << e.what();
        }
    }
    const auto [position, count] = state;
    _set_nav_button_enabled(prev_child_btn, position > 0);
    // A child outside the roster has a negative position but may still move forward into it: (-1,
    // 3) enables next only. At (2, 3), the last place, only previous is enabled.
    _set_nav_button_enabled(next_child_btn,
                            (position >= 0 && position < count - 1) || (position < 0 && count > 0));
}

void GuidedWizardPanel::_request_temp_save(const QString& step_id) {
    // The save is a request to the host. Exceptions of whatever type are logged and stopped here,
    // so a failed save does not break off the move to another step.
    if (!_on_temp_save_requested) return;
    try {
        _on_temp_save_requested(step_id);
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << QStringLiteral("Wizard 请求临时保存失败: ") + e.what();
    } catch (...) {
        qCWarning(lcWizard).noquote() << QStringLiteral("Wizard 请求临时保存失败: unknown error");
    }
}

void GuidedWizardPanel::_apply_flat_entry(const FlatEntry& entry) {
    // Works from the outside in: category, child, manager, then step. The first two redraw the
    // panel with some other step, so the wanted one is put in after them.
    const bool entry_common = entry.section == QStringLiteral("common");
    const int wanted_row = entry_common ? 0 : 1;
    if (_current_level1_index != wanted_row) {
        // Setting the row that is already current emits nothing, so in that case the handler is
        // called directly to bring _current_level1_index into line.
        if (level1_list->currentRow() != wanted_row) {
            level1_list->setCurrentRow(wanted_row);  // the row handler selects the category
        } else {
            on_level1_selected(wanted_row);
        }
    }
    if (!entry_common && entry.child_index != _current_child()) {
        // The host hears of the new child first, because set_current_child_index ignores its
        // argument and redraws with whatever index the provider returns by then.
        emit child_index_changed(entry.child_index);
        set_current_child_index(entry.child_index);
    }
    if (!entry.hard_coded) {
        const int index = _step_manager_index_of(entry.step.step_id);
        if (index >= 0) _step_manager->go_to_step(index);
    }
    // Set only now: a change of category has reset it and displayed the first row instead.
    _current_step = entry.step;
    _build_level2_list(false);
    _select_level2_step_id(entry.step.step_id);
    update_step_display();
}

void GuidedWizardPanel::prev_step() {
    const std::vector<FlatEntry> seq = build_flat_step_sequence();
    const int pos = current_flat_position();
    // Covers both the first entry and the unknown position -1.
    if (pos <= 0) return;
    // The entry is copied because its path is needed once more for the save request, which names
    // the step arrived at and not the one left.
    const FlatEntry entry = seq[static_cast<size_t>(pos - 1)];
    _apply_flat_entry(entry);
    _request_temp_save(resolve_step_path(entry.step.target_path, entry.child_index));
}

void GuidedWizardPanel::next_step() {
    const std::vector<FlatEntry> seq = build_flat_step_sequence();
    const int pos = current_flat_position();
    // With 5 entries and position 4, 4 + 1 reaches the size and the call does nothing; an unknown
    // position is refused too.
    if (pos < 0 || pos + 1 >= static_cast<int>(seq.size())) return;
    const FlatEntry entry = seq[static_cast<size_t>(pos + 1)];
    _apply_flat_entry(entry);
    _request_temp_save(resolve_step_path(entry.step.target_path, entry.child_index));
}

void GuidedWizardPanel::prev_child() {
    // Only asks the host to move by one along the roster; nothing is redrawn here. An exception
    // from the host is logged and the panel stays as it is.
    if (!_on_roster_child_nav) return;
    try {
        _on_roster_child_nav(-1);
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Moving to the previous child failed:" << e.what();
    }
}

void GuidedWizardPanel::next_child() {
    if (!_on_roster_child_nav) return;
    try {
        _on_roster_child_nav(+1);
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Moving to the next child failed:" << e.what();
    }
}

void GuidedWizardPanel::_flash_button(QPushButton* button, std::function<void()> action) {
    // Shows the pressed look for 100 ms, then runs the action, and 50 ms later gives the button
    // its resting style. A disabled button neither flashes nor runs the action.
    if (!button || !button->isEnabled()) return;
    const QString remembered_style = button->styleSheet();
    const bool remembered_enabled = button->isEnabled();
    set_style(button, NAV_BUTTON_STYLE_PRESSED);
    // Paints at once, so the pressed look does not wait for the event loop.
    button->repaint();
    // The button could be deleted before the timers fire. The panel itself is the timers' context
    // object, so they are dropped if it goes first.
    QPointer<QPushButton> guard(button);
    QTimer::singleShot(
        100, this, [this, guard, remembered_style, remembered_enabled, action = std::move(action)] {
            if (_disposed) return;
            if (action) action();
            QTimer::singleShot(50, this, [guard, remembered_style, remembered_enabled] {
                if (!guard) return;
                // The button was enabled at the start, so the old style fits only if it still is.
                // When the action has reached the last step and disabled the button, restoring
                // that style would make it look usable.
                if (guard->isEnabled() == remembered_enabled)
                    set_style(guard, remembered_style);
                else
                    set_style(guard, guard->isEnabled() ? NAV_BUTTON_STYLE_ENABLED
                                                        : NAV_BUTTON_STYLE_DISABLED);
            });
        });
}

void GuidedWizardPanel::set_current_child_index(int index) {
    Q_UNUSED(index);  // the host's provider is the one source of the current child
    // Individual steps need the whole list redone, because completion marks differ from child to
    // child. In the common category a redraw is enough, since its marks do not depend on the
    // child.
    if (_current_level1_index != 0) {
        refresh_level2_list();  // displays the kept step again
    } else {
        update_step_display();
    }
    _update_step_nav_buttons();
}

void GuidedWizardPanel::show_child(int index) {
    // The provider must already return the new child when this is called; the index is merely
    // passed along.
    set_current_child_index(index);
    if (_current_level1_index == 1) {
        refresh_level2_list();
        const int row = level2_list->currentRow();
        if (row >= 0) update_step_display_from_level2(row);
    }
    _update_child_nav_buttons();
}

bool GuidedWizardPanel::show_first_common_step() {
    // False means that both lists are empty and there is nothing to show.
    if (level1_list->count() == 0 && level2_list->count() == 0) return false;
    if (level1_list->count() > 0) {
        {
            const QSignalBlocker blocker(level1_list);
            level1_list->setCurrentRow(0);
        }
        // Called directly because the row may already be 0, in which case the list would emit
        // nothing and the kept step would stay. It also announces the section through
        // section_changed.
        on_level1_selected(0);
    }
    if (level2_list->count() > 0) {
        {
            const QSignalBlocker blocker(level2_list);
            level2_list->setCurrentRow(0);
        }
        update_step_display_from_level2(0);
    }
    return true;
}

void GuidedWizardPanel::select_step_by_target_path(const QString& path) {
    QString field;
    bool common = false;
    int child_index = -1;
    if (path_is_child(path)) {
        // Splits a path such as "children[2].a.b" into child 2 and field "a.b". An index too large
        // for an int fails the conversion, and the call then ends without changing anything.
        const QRegularExpressionMatch m = child_path_pattern().match(path);
        if (!m.hasMatch()) return;
        bool ok = false;
        child_index = m.captured(1).toInt(&ok);
        if (!ok) return;
        field = m.captured(2);
    } else if (path_is_common(path)) {
        common = true;
        field = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
    } else {
        return;
    }
    if (!common && child_index != _current_child()) set_current_child_index(child_index);

    const int wanted_row = common ? 0 : 1;
    // The category has to be right before the search, as the step list holds only the steps of the
    // selected one.
    if (_current_level1_index != wanted_row) {
        if (level1_list->currentRow() != wanted_row)
            level1_list->setCurrentRow(wanted_row);
        else
            on_level1_selected(wanted_row);
    }
    // Read again after the redraws above; the rows are resolved with the provider's child and not
    // with the index taken from the path.
    const int child = _current_child();
    const QString suffix = QStringLiteral(".") + field;
    for (int i = 0; i < level2_list->count(); ++i) {
        const QString resolved =
            resolve_step_path(level2_list->item(i)->data(Qt::UserRole + 1).toString(), child);
        // A common path must match completely. For a child only the field is compared, and the
        // leading dot keeps ".name" from matching "children[0].child_name". If no row matches, the
        // category change stays and no further step is selected.
        if (common ? resolved == path : resolved.endsWith(suffix)) {
            {
                const QSignalBlocker blocker(level2_list);
                level2_list->setCurrentRow(i);
            }
            update_step_display_from_level2(i);
            return;
        }
    }
}

void GuidedWizardPanel::set_history_read_only(bool flag) {
    _history_read_only = flag;
    // Switching the state on only has to lock the controls. Switching it off needs a full redraw,
    // which works out afresh what the displayed step allows. The flag is stored first because
    // update_step_display reads it.
    if (flag)
        _apply_read_only_controls();
    else
        update_step_display();
    // Runs in both cases: the step buttons depend on the position in the sequence and not on the
    // read-only flag.
    _update_step_nav_buttons();
}

}  // namespace wh
