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
#include "models/report_model.h"
#include "refine/refiner.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcWizard, "gui.guided_wizard_panel")

namespace wh {

namespace {

QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}
QString placeholder(const char* key) {
    return texts::get(texts::PLACEHOLDERS, key);
}
QString wizard_message(const char* key) {
    return texts::get(texts::WIZARD_MESSAGES, key);
}

const QRegularExpression& child_path_pattern() {
    static const QRegularExpression re(QStringLiteral("^children\\[(\\d+)\\]\\.(.+)$"));
    return re;
}

// Re-polishing a widget is costly: a style sheet is only set when it changes.
void set_style(QWidget* widget, const QString& css) {
    if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

bool is_undo_key_mac() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

RecorderFactory& recorder_factory_override() {
    static RecorderFactory factory;
    return factory;
}
RefineFunction& refine_function_override() {
    static RefineFunction refine;
    return refine;
}

}  // namespace

void GuidedWizardPanel::set_recorder_factory(RecorderFactory factory) {
    recorder_factory_override() = std::move(factory);
}

void GuidedWizardPanel::set_refine_function(RefineFunction refine) {
    refine_function_override() = std::move(refine);
}

// ---------------------------------------------------------------------------------------------
// Construction and layout

GuidedWizardPanel::GuidedWizardPanel(StepManager* step_manager, ReportModel* report_model,
                                     std::optional<Json> global_style,
                                     ChildIndexProvider current_child_index,
                                     TempSaveRequest on_temp_save_requested,
                                     RosterChildNav on_roster_child_nav,
                                     RosterNavState roster_nav_state, QWidget* parent)
    : QWidget(parent),
      _step_manager(step_manager),
      _report_model(report_model),
      _get_current_child_index(std::move(current_child_index)),
      _on_temp_save_requested(std::move(on_temp_save_requested)),
      _on_roster_child_nav(std::move(on_roster_child_nav)),
      _roster_nav_state(std::move(roster_nav_state)) {
    try {
        _recording_mode = get_recording_mode();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Reading the recording mode failed:" << e.what();
        _recording_mode = QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    }
    if (global_style && global_style->is_object()) {
        _global_style = *global_style;
    } else {
        // The host gave no style: the configured one (or the built-in one).
        _global_style = load_steps_from_json().global_style;
    }
    _current_level1_index = 0;
    _create_hard_coded_steps();
    {
        RecorderFactory factory = recorder_factory_override();
        try {
            _audio_capture = factory ? factory() : std::make_shared<AudioCaptureRecorder>();
        } catch (const std::exception& e) {
            qCWarning(lcWizard).noquote() << "Creating the recorder failed:" << e.what();
        }
        _refine = refine_function_override();
    }
    _init_ui();
    _setup_shortcuts();
    _key_filter = new WizardKeyFilter(this, _space_keys);
    transcript_text->installEventFilter(_key_filter);
    level1_list->installEventFilter(_key_filter);
    level2_list->installEventFilter(_key_filter);
    _build_level2_list(true);
    _update_child_nav_buttons();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    _set_ui_state(QStringLiteral("idle"));
    update_recording_mode();
    update_step_display();
}

GuidedWizardPanel::~GuidedWizardPanel() = default;

void GuidedWizardPanel::_create_hard_coded_steps() {
    _hard_coded_steps = make_hard_coded_steps();
}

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

    auto* level2_col = new QVBoxLayout();
    level2_col->setSpacing(5);
    level2_label = new QLabel(label("wizard_level2_label"), lists_group);
    level2_label->setFont(heading_font);
    level2_label->setFixedHeight(25);
    level2_list = new QListWidget(lists_group);
    level2_col->addWidget(level2_label);
    level2_col->addWidget(level2_list);
    QFont list_font = font();
    list_font.setPointSizeF(list_font.pointSizeF() > 0 ? list_font.pointSizeF() + 2 : 11);
    level1_list->setFont(list_font);
    level2_list->setFont(list_font);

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

    transcript_text = new QPlainTextEdit(step_group);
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

    connect(level1_list, &QListWidget::currentRowChanged, this,
            [this](int row) { on_level1_selected(row); });
    connect(level2_list, &QListWidget::currentRowChanged, this,
            [this](int row) { update_step_display_from_level2(row); });
    connect(record_btn, &QPushButton::clicked, this, [this] { toggle_recording(); });
    connect(confirm_btn, &QPushButton::clicked, this, [this] { confirm_step(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { clear_transcript(); });
    connect(undo_btn, &QPushButton::clicked, this, [this] { undo_last_refinement(); });
    for (QPushButton* b : {record_btn, confirm_btn, clear_btn, undo_btn})
        connect(b, &QPushButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(transcript_text, &QPlainTextEdit::textChanged, this,
            [this] { _on_transcript_text_changed(); });
    connect(prev_step_btn, &QPushButton::clicked, this, [this] { prev_step(); });
    connect(next_step_btn, &QPushButton::clicked, this, [this] { next_step(); });
    connect(prev_child_btn, &QPushButton::clicked, this, [this] { prev_child(); });
    connect(next_child_btn, &QPushButton::clicked, this, [this] { next_child(); });
}

void GuidedWizardPanel::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Model and host access

int GuidedWizardPanel::_current_child() const {
    if (!_get_current_child_index) return -1;
    try {
        return _get_current_child_index();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Reading the current child failed:" << e.what();
        return -1;
    }
}

int GuidedWizardPanel::_child_count() const {
    return _report_model ? std::max(0, _report_model->get_child_count()) : 0;
}

QString GuidedWizardPanel::_child_name(int index) const {
    return _report_model ? _report_model->get_child_name(index) : QString();
}

std::optional<Step> GuidedWizardPanel::_hard_coded_step_by_id(const QString& step_id) const {
    return _sequence().hard_coded_by_id(step_id);
}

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
    if (_current_step) return _current_step;
    if (_step_manager) return _step_manager->get_current_step();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Section lists, flat sequence, completion

StepSequence GuidedWizardPanel::_sequence() const {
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
    if (!_report_model) return false;
    return wh::is_step_completed(*_report_model, step, child_index, _current_child());
}

// ---------------------------------------------------------------------------------------------
// Category and Items lists

void GuidedWizardPanel::on_level1_selected(int row) {
    if (row < 0) return;
    _current_step.reset();
    _current_level1_index = row;
    if (level1_list && level1_list->currentRow() != row) {
        const QSignalBlocker blocker(level1_list);
        level1_list->setCurrentRow(row);
    }
    _build_level2_list(true);
    emit section_changed(row == 0 ? QStringLiteral("common") : QStringLiteral("child"));
    _update_child_nav_buttons();
}

void GuidedWizardPanel::_build_level2_list(bool display_first) {
    if (!level2_list) return;
    const bool common = _current_level1_index == 0;
    std::optional<int> completion_child;
    if (!common) completion_child = _current_child();
    {
        const QSignalBlocker blocker(level2_list);
        level2_list->clear();
        for (const Step& s : section_steps(common)) {
            const bool done = is_step_completed(s, completion_child);
            auto* item = new QListWidgetItem(done ? s.title + QStringLiteral(" ✓") : s.title);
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
        update_step_display_from_level2(0);
    } else {
        step_title_label->setText(QStringLiteral("No Steps Available"));
        prompt_label->clear();
    }
}

void GuidedWizardPanel::refresh_level2_list() {
    if (!level2_list) return;
    QString selected_id;
    if (QListWidgetItem* item = level2_list->currentItem())
        selected_id = item->data(Qt::UserRole).toString();
    _build_level2_list(false);
    int row = -1;
    for (int i = 0; i < level2_list->count() && !selected_id.isEmpty(); ++i) {
        if (level2_list->item(i)->data(Qt::UserRole).toString() == selected_id) {
            row = i;
            break;
        }
    }
    if (row < 0 && level2_list->count() > 0) row = 0;
    if (row < 0) {
        step_title_label->setText(QStringLiteral("No Steps Available"));
        prompt_label->clear();
        return;
    }
    {
        const QSignalBlocker blocker(level2_list);
        level2_list->setCurrentRow(row);
    }
    update_step_display_from_level2(row);
}

void GuidedWizardPanel::_select_level2_step_id(const QString& step_id) {
    for (int i = 0; i < level2_list->count(); ++i) {
        if (level2_list->item(i)->data(Qt::UserRole).toString() == step_id) {
            const QSignalBlocker blocker(level2_list);
            level2_list->setCurrentRow(i);
            return;
        }
    }
}

void GuidedWizardPanel::update_step_display_from_level2(int row) {
    if (!level2_list) return;
    QListWidgetItem* item = level2_list->item(row);
    if (!item) return;
    const QString step_id = item->data(Qt::UserRole).toString();
    const QString path = item->data(Qt::UserRole + 1).toString();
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
    _exit_undo_mode();
    _set_ui_state(QStringLiteral("idle"));

    std::optional<Step> step = displayed_step();
    if (!step) return;

    // Keep the step in the selected category.
    const bool common_selected = _current_level1_index == 0;
    auto wrong_category = [common_selected](const Step& s) {
        return common_selected != path_is_common(s.target_path);
    };
    if (wrong_category(*step)) {
        _current_step.reset();
        step = _step_manager ? _step_manager->get_current_step() : std::nullopt;
        if (!step || wrong_category(*step)) {
            step = _sequence().first_hard_coded(common_selected);
            if (!step) return;
            _current_step = step;
        }
    }

    const int child = _current_child();
    const auto [n, total] = _sequence().step_number(*step);
    const QString prefix_name = !common_selected && child >= 0 ? _child_name(child) : QString();
    step_title_label->setText(step_title_html(n, total, step->title, prefix_name));
    prompt_label->setText(
        fill_step_prompt(step->prompt_text, child, child >= 0 ? _child_name(child) : QString()));

    const QString resolved = resolve_step_path(step->target_path, child);
    // Drawing the same field again (new completion marks after a hand edit in the editor)
    // keeps what the teacher has in the transcript box; another field starts empty.
    const bool same_field = resolved == _displayed_path && !transcript_text->isReadOnly();
    _displayed_path = resolved;
    if (is_voice_blocked_path(resolved)) {
        _show_voice_disabled_notice(*step, resolved);
    } else {
        record_btn->setEnabled(true);
        set_style(record_btn, button_style("record_idle"));
        transcript_text->setReadOnly(false);
        _set_transcript_style(TRANSCRIPT_BACKGROUND_EDITABLE, QString());
        transcript_text->setPlaceholderText(placeholder("wizard_idle"));
        if (!same_field) {
            const QSignalBlocker blocker(transcript_text);
            transcript_text->clear();
            _current_transcript.clear();
        }
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
    }

    _apply_action_flags();
    _update_step_nav_buttons();
    if (path_is_common(step->target_path) == common_selected) _select_level2_step_id(step->step_id);
    _apply_action_flags();
    if (_history_read_only) _apply_read_only_controls();
}

void GuidedWizardPanel::_show_voice_disabled_notice(const Step& step, const QString& resolved) {
    Q_UNUSED(step);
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
    const int pos = seq.empty() ? -1 : current_flat_position();
    _set_nav_button_enabled(prev_step_btn, pos > 0);
    _set_nav_button_enabled(next_step_btn, pos >= 0 && pos + 1 < static_cast<int>(seq.size()));
    _update_child_nav_buttons();
}

void GuidedWizardPanel::_update_child_nav_buttons() {
    if (!prev_child_btn || !next_child_btn) return;
    if (_current_level1_index == 0) {
        _set_nav_button_enabled(prev_child_btn, false);
        _set_nav_button_enabled(next_child_btn, false);
        return;
    }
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
    _set_nav_button_enabled(next_child_btn,
                            (position >= 0 && position < count - 1) || (position < 0 && count > 0));
}

void GuidedWizardPanel::_request_temp_save(const QString& step_id) {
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
    const bool entry_common = entry.section == QStringLiteral("common");
    const int wanted_row = entry_common ? 0 : 1;
    if (_current_level1_index != wanted_row) {
        if (level1_list->currentRow() != wanted_row) {
            level1_list->setCurrentRow(wanted_row);  // the row handler selects the category
        } else {
            on_level1_selected(wanted_row);
        }
    }
    if (!entry_common && entry.child_index != _current_child()) {
        emit child_index_changed(entry.child_index);
        set_current_child_index(entry.child_index);
    }
    if (!entry.hard_coded) {
        const int index = _step_manager_index_of(entry.step.step_id);
        if (index >= 0) _step_manager->go_to_step(index);
    }
    _current_step = entry.step;
    _build_level2_list(false);
    _select_level2_step_id(entry.step.step_id);
    update_step_display();
}

void GuidedWizardPanel::prev_step() {
    const std::vector<FlatEntry> seq = build_flat_step_sequence();
    const int pos = current_flat_position();
    if (pos <= 0) return;
    const FlatEntry entry = seq[static_cast<size_t>(pos - 1)];
    _apply_flat_entry(entry);
    _request_temp_save(resolve_step_path(entry.step.target_path, entry.child_index));
}

void GuidedWizardPanel::next_step() {
    const std::vector<FlatEntry> seq = build_flat_step_sequence();
    const int pos = current_flat_position();
    if (pos < 0 || pos + 1 >= static_cast<int>(seq.size())) return;
    const FlatEntry entry = seq[static_cast<size_t>(pos + 1)];
    _apply_flat_entry(entry);
    _request_temp_save(resolve_step_path(entry.step.target_path, entry.child_index));
}

void GuidedWizardPanel::prev_child() {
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
    if (!button || !button->isEnabled()) return;
    const QString remembered_style = button->styleSheet();
    const bool remembered_enabled = button->isEnabled();
    set_style(button, NAV_BUTTON_STYLE_PRESSED);
    button->repaint();
    QPointer<QPushButton> guard(button);
    QTimer::singleShot(
        100, this, [this, guard, remembered_style, remembered_enabled, action = std::move(action)] {
            if (_disposed) return;
            if (action) action();
            QTimer::singleShot(50, this, [guard, remembered_style, remembered_enabled] {
                if (!guard) return;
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
    if (_current_level1_index != 0) {
        refresh_level2_list();  // displays the kept step again
    } else {
        update_step_display();
    }
    _update_step_nav_buttons();
}

void GuidedWizardPanel::show_child(int index) {
    set_current_child_index(index);
    if (_current_level1_index == 1) {
        refresh_level2_list();
        const int row = level2_list->currentRow();
        if (row >= 0) update_step_display_from_level2(row);
    }
    _update_child_nav_buttons();
}

bool GuidedWizardPanel::show_first_common_step() {
    if (level1_list->count() == 0 && level2_list->count() == 0) return false;
    if (level1_list->count() > 0) {
        {
            const QSignalBlocker blocker(level1_list);
            level1_list->setCurrentRow(0);
        }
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
    if (_current_level1_index != wanted_row) {
        if (level1_list->currentRow() != wanted_row)
            level1_list->setCurrentRow(wanted_row);
        else
            on_level1_selected(wanted_row);
    }
    const int child = _current_child();
    const QString suffix = QStringLiteral(".") + field;
    for (int i = 0; i < level2_list->count(); ++i) {
        const QString resolved =
            resolve_step_path(level2_list->item(i)->data(Qt::UserRole + 1).toString(), child);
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
    if (flag)
        _apply_read_only_controls();
    else
        update_step_display();
    _update_step_nav_buttons();
}

// ---------------------------------------------------------------------------------------------
// Capture half: states, action flags, undo mode. The recorder, the recognition and refinement
// workers, the merge dialog and the keyboard handling plug in here.

void GuidedWizardPanel::_set_ui_state(const QString& state) {
    _ui_state = state;
    if (_history_read_only) {
        _apply_read_only_controls();
        return;
    }
    if (state == QStringLiteral("refining")) {
        if (!_remembered_read_only) _remembered_read_only = transcript_text->isReadOnly();
        transcript_text->setReadOnly(true);
    } else if (_remembered_read_only) {
        transcript_text->setReadOnly(*_remembered_read_only);
        _remembered_read_only.reset();
    }

    if (state == QStringLiteral("recording")) {
        record_btn->setText(label("wizard_stop_recording"));
        record_btn->setEnabled(true);
        set_style(record_btn, button_style("record_active"));
        _apply_action_flags();
        transcript_text->setPlaceholderText(placeholder("wizard_recording"));
    } else if (state == QStringLiteral("recognizing")) {
        record_btn->setText(label("wizard_recognizing"));
        record_btn->setEnabled(false);
        set_style(record_btn, button_style("record_disabled"));
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
        transcript_text->setPlaceholderText(placeholder("wizard_recognizing"));
    } else if (state == QStringLiteral("refining")) {
        record_btn->setEnabled(false);
        set_style(record_btn, button_style("record_disabled"));
        confirm_btn->setEnabled(false);
        confirm_btn->setText(label("wizard_refining"));
        set_style(confirm_btn, button_style("confirm_disabled"));
        if (_recording_mode == QLatin1String(RECORDING_MODE_APPEND)) {
            clear_btn->setEnabled(false);
            set_style(clear_btn, button_style("clear_disabled"));
        }
        transcript_text->setPlaceholderText(placeholder("wizard_refining"));
    } else {  // "idle" and "undo"
        record_btn->setText(label("wizard_record"));
        // A step without voice input keeps its record button disabled.
        const std::optional<Step> step = displayed_step();
        const QString resolved =
            step ? resolve_step_path(step->target_path, _current_child()) : QString();
        const bool voice_ok =
            step && !is_voice_disabled_path(resolved) &&
            !(path_is_child(resolved) && resolved.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER)));
        record_btn->setEnabled(voice_ok);
        set_style(record_btn, button_style(voice_ok ? "record_idle" : "record_disabled"));
        _apply_action_flags();
        transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    }
}

std::pair<bool, bool> GuidedWizardPanel::_action_flags() const {
    if (_history_read_only) return {false, false};
    static const QStringList busy = {"recording", "recognizing", "refining", "undo"};
    if (busy.contains(_ui_state)) return {false, false};
    const std::optional<Step> step = displayed_step();
    if (!step) return {false, false};
    const QString resolved = resolve_step_path(step->target_path, _current_child());
    if (is_voice_disabled_path(resolved)) return {false, false};
    if (path_is_child(resolved) && resolved.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER)))
        return {false, false};
    const QString text = transcript_text->toPlainText();
    const bool can_confirm = !text.trimmed().isEmpty() && !is_failure_text(text);
    const bool can_clear = can_confirm && _recording_mode == QLatin1String(RECORDING_MODE_APPEND);
    return {can_clear, can_confirm};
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

void GuidedWizardPanel::_enter_undo_mode() {
    if (_disposed) return;
    undo_btn->setText(
        (is_undo_key_mac() ? QStringLiteral("[Delete] ") : QStringLiteral("[Backspace] ")) +
        label("wizard_undo"));
    confirm_btn->setVisible(false);
    confirm_btn->setEnabled(false);
    undo_btn->setVisible(true);
    undo_btn->setEnabled(true);
}

void GuidedWizardPanel::_exit_undo_mode() {
    undo_btn->setVisible(false);
    undo_btn->setEnabled(false);
    confirm_btn->setVisible(true);
    confirm_btn->setText(label("wizard_confirm"));
}

void GuidedWizardPanel::_on_transcript_text_changed() {
    if (_disposed || transcript_text->isReadOnly()) return;
    const QString text = transcript_text->toPlainText();
    _current_transcript = is_failure_text(text) ? QString() : text.trimmed();
    if (_ui_state == QStringLiteral("undo")) {
        _exit_undo_mode();
        _set_ui_state(QStringLiteral("idle"));
    }
    _apply_action_flags();
}

// ---------------------------------------------------------------------------------------------
// Taking speech

bool GuidedWizardPanel::_voice_allowed_for_displayed_step() const {
    const std::optional<Step> step = displayed_step();
    if (!step) return false;
    const QString resolved = resolve_step_path(step->target_path, _current_child());
    return !is_voice_blocked_path(resolved);
}

bool GuidedWizardPanel::_start_recording() {
    _exit_undo_mode();
    bool started = false;
    try {
        started = _audio_capture && _audio_capture->start_recording();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Starting the recorder failed:" << e.what();
    }
    if (!started) {
        if (is_undo_key_mac())
            message_box::warning(this, wizard_message("recording_permission_title"),
                                 wizard_message("recording_permission_macos"));
        else
            message_box::warning(this, wizard_message("error_title"),
                                 wizard_message("recording_permission_other"));
        return false;
    }
    _set_ui_state(QStringLiteral("recording"));
    if (_recording_mode == QLatin1String(RECORDING_MODE_APPEND)) {
        if (_current_transcript.isEmpty())
            _current_transcript = transcript_text->toPlainText().trimmed();
    } else {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
        _current_transcript.clear();
    }
    // The device may fail right after the start: the take then ends by itself.
    const std::uint64_t take = ++_take_serial;
    QTimer::singleShot(400, this, [this, take] {
        if (_disposed || take != _take_serial) return;
        if (_ui_state != QStringLiteral("recording")) return;  // stopped normally meanwhile
        if (_audio_capture && !_audio_capture->get_is_recording()) {
            _set_ui_state(QStringLiteral("idle"));
            _apply_action_flags();
        }
    });
    return true;
}

void GuidedWizardPanel::_stop_recording() {
    if (_recognition_thread && _recognition_thread->isRunning()) return;
    _set_ui_state(QStringLiteral("recognizing"));
    auto* worker = new AudioRecognitionThread(_audio_capture);
    _recognition_thread = worker;
    connect(worker, &AudioRecognitionThread::recognition_finished, this,
            [this](const QString& text) { _on_recognition_finished(text); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

bool GuidedWizardPanel::_is_recording() const {
    return _ui_state == QStringLiteral("recording") && _audio_capture &&
           _audio_capture->get_is_recording();
}

void GuidedWizardPanel::toggle_recording() {
    if (_disposed) return;
    if (_audio_capture && _audio_capture->get_is_recording())
        _stop_recording();  // always allowed, also once the report became read-only
    else if (!_history_read_only)
        _start_recording();
}

void GuidedWizardPanel::_on_recognition_finished(const QString& text) {
    if (_disposed) return;
    if (_history_read_only) {
        // The take was stopped after the report became read-only: nothing lands in the box.
        _set_ui_state(QStringLiteral("idle"));
        message_box::warning(this, texts::get(texts::TITLE, "warning"),
                             texts::get(texts::DIALOGS_MAIN, "history_readonly_fallback_body"));
        return;
    }
    if (is_failure_text(text)) {
        message_box::warning(
            this, wizard_message("ai_unavailable_title"),
            wizard_message("ai_unavailable_recognize").replace(QStringLiteral("{detail}"), text));
        if (_disposed) return;
        {
            const QSignalBlocker blocker(transcript_text);
            transcript_text->clear();
        }
        _current_transcript.clear();
        _set_ui_state(QStringLiteral("idle"));
        _apply_action_flags();
        confirm_btn->setEnabled(false);
        set_style(confirm_btn, button_style("confirm_disabled"));
        return;
    }
    const QString merged = merge_take(_recording_mode == QLatin1String(RECORDING_MODE_APPEND),
                                      transcript_text->toPlainText(), _current_transcript, text);
    _current_transcript = merged;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(merged);
    }
    _set_ui_state(QStringLiteral("idle"));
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
        if (confirm_btn->isEnabled() && !confirm_btn->isHidden()) confirm_step();
    };
    add(QKeySequence(Qt::Key_Return), Qt::WindowShortcut, confirm_if_enabled);
    add(QKeySequence(Qt::Key_Enter), Qt::WindowShortcut, confirm_if_enabled);
    add(QKeySequence(Qt::Key_Escape), Qt::WindowShortcut, [this] {
        if (clear_btn->isEnabled()) clear_transcript();
    });
    add(QKeySequence(is_undo_key_mac() ? Qt::Key_Delete : Qt::Key_Backspace),
        Qt::WidgetWithChildrenShortcut, [this] { undo_last_refinement(); });
    add(QKeySequence(Qt::Key_Left), Qt::WidgetWithChildrenShortcut,
        [this] { _flash_button(prev_step_btn, [this] { prev_step(); }); });
    add(QKeySequence(Qt::Key_Right), Qt::WidgetWithChildrenShortcut,
        [this] { _flash_button(next_step_btn, [this] { next_step(); }); });
    add(QKeySequence(Qt::Key_Up), Qt::WidgetShortcut,
        [this] { _flash_button(prev_child_btn, [this] { prev_child(); }); });
    add(QKeySequence(Qt::Key_Down), Qt::WidgetShortcut,
        [this] { _flash_button(next_child_btn, [this] { next_child(); }); });

    _space_keys =
        new SpaceKeyFilter([this] { _on_space_pressed(); }, [this] { _on_space_released(); },
                           [this] { return _space_pressed; }, this);
}

void GuidedWizardPanel::_on_space_pressed() {
    if (_disposed) return;
    if (_history_read_only && !_is_recording()) return;
    if (!record_btn->isEnabled() || _space_pressed) return;
    _space_pressed = true;
    if (_audio_capture && !_audio_capture->get_is_recording()) {
        if (!_start_recording()) {
            _space_pressed = false;
            return;
        }
        record_btn->setText(label("wizard_stop_recording_release"));
    }
}

void GuidedWizardPanel::_on_space_released() {
    if (_disposed || !_space_pressed) return;
    _space_pressed = false;
    if (_audio_capture && _audio_capture->get_is_recording()) {
        _stop_recording();
    } else if (_ui_state == QStringLiteral("recording")) {
        // The take ended by itself (frame limit or device failure).
        _set_ui_state(QStringLiteral("idle"));
        _apply_action_flags();
    }
}

void GuidedWizardPanel::keyPressEvent(QKeyEvent* event) {
    if (_space_keys->handle(event)) {
        event->accept();
        return;
    }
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
    if (_merge_question) return _merge_question.data();
    for (auto it = _refinement_jobs.rbegin(); it != _refinement_jobs.rend(); ++it)
        if (it->second.merge_dialog) return it->second.merge_dialog.data();
    return nullptr;
}

void GuidedWizardPanel::confirm_step() {
    if (_history_read_only || _disposed) return;
    const QString text = transcript_text->toPlainText().trimmed();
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
    if (path_is_child(step->target_path) && child < 0) {
        message_box::warning(this, wizard_message("notice_title"),
                             wizard_message("notice_select_child"));
        return;
    }
    _current_transcript = text;
    const QString path = resolve_step_path(step->target_path, child);
    QString existing;
    if (_report_model) {
        const std::optional<Json> value = _report_model->get_field(path);
        if (value && !value->is_null())
            existing =
                value->is_string() ? from_std(value->get<std::string>()) : json_as_text(*value);
    }
    bool merge_mode = false;
    QPointer<MergeDialog> merge_dialog;
    if (!existing.trimmed().isEmpty()) {
        QPointer<GuidedWizardPanel> self(this);
        auto* dialog = new MergeDialog(step->title, this);
        _merge_question = dialog;
        const MergeDialog::Choice choice = dialog->ask();
        if (!self || _disposed) return;
        if (_merge_question == dialog) _merge_question = nullptr;
        if (choice == MergeDialog::Choice::Cancel) return;
        merge_mode = choice == MergeDialog::Choice::Merge;
        if (merge_mode) merge_dialog = dialog;
    }

    _set_ui_state(QStringLiteral("refining"));
    // The target is captured now: the child's index with the identity of the child there and
    // of the report, so a result can tell when they changed meanwhile.
    const std::uint64_t serial = ++_refinement_serial;
    RefinementJob& job = _refinement_jobs[serial];
    job.path = path;
    job.transcript = text;
    job.child_index = path_is_child(path) ? child : -1;
    job.report_identity = _report_model ? _report_model->report_identity() : 0;
    job.child_identity =
        _report_model && job.child_index >= 0 ? _report_model->child_identity(child) : 0;
    job.merge_dialog = merge_dialog;
    _displayed_refinement = serial;
    auto* worker = new RefinementThread(
        *step, text, _report_model, _global_style, child,
        merge_mode ? std::optional<QString>(existing.trimmed()) : std::nullopt, _refine);
    job.worker = worker;
    connect(worker, &RefinementThread::refinement_status, this, [this, serial](const QString& s) {
        if (serial == _displayed_refinement) _on_refinement_status(s);
    });
    connect(worker, &RefinementThread::refinement_finished, this,
            [this, serial](const QString& refined, bool success) {
                _on_refinement_finished(serial, refined, success);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void GuidedWizardPanel::_on_refinement_status(const QString& text) {
    if (_disposed) return;
    transcript_text->setPlaceholderText(text);
}

void GuidedWizardPanel::_on_refinement_finished(std::uint64_t serial, const QString& refined_text,
                                                bool success) {
    if (_disposed) return;
    const auto it = _refinement_jobs.find(serial);
    if (it == _refinement_jobs.end()) return;
    const RefinementJob job = it->second;
    _refinement_jobs.erase(it);
    if (job.merge_dialog) job.merge_dialog->close_after_merge();
    // The step area follows this result unless the teacher meanwhile started another
    // confirmation there: a merge question still waiting, or a later refinement running.
    const bool drives_display =
        !_merge_question_waiting() &&
        !(_ui_state == QStringLiteral("refining") && _displayed_refinement != serial);
    if (serial == _displayed_refinement) _displayed_refinement = 0;

    const bool report_replaced =
        _report_model && _report_model->report_identity() != job.report_identity;
    const bool child_moved = _report_model && job.child_index >= 0 &&
                             _report_model->child_identity(job.child_index) != job.child_identity;
    if (success && (report_replaced || child_moved)) {
        qCWarning(lcWizard).noquote()
            << "Dropped the refinement result for" << job.path
            << (report_replaced ? "- another report was opened meanwhile."
                                : "- that child is no longer at this position.");
        if (drives_display) {
            _set_ui_state(QStringLiteral("idle"));
            _apply_action_flags();
        }
        return;
    }
    if (!success) {
        if (drives_display) _set_ui_state(QStringLiteral("idle"));
        message_box::warning(this, wizard_message("ai_unavailable_title"),
                             wizard_message("ai_unavailable_refine"));
        if (_disposed || !drives_display) return;
        _exit_undo_mode();
        confirm_btn->setEnabled(true);
        _apply_action_flags();
        return;
    }
    if (!drives_display) {
        _last_refined_target_path = job.path;
        _last_unrefined_transcript = job.transcript;
        _last_refined_text = refined_text;
        emit step_confirmed(job.path, refined_text);
        if (!_disposed) _refresh_completion_marks();
        return;
    }
    _set_ui_state(QStringLiteral("idle"));
    _on_refinement_succeeded(job.path, job.transcript, refined_text);
}

void GuidedWizardPanel::_refresh_completion_marks() {
    const bool common = _current_level1_index == 0;
    std::optional<int> completion_child;
    if (!common) completion_child = _current_child();
    const StepSequence sequence = _sequence();
    for (int i = 0; i < level2_list->count(); ++i) {
        QListWidgetItem* item = level2_list->item(i);
        const QString step_id = item->data(Qt::UserRole).toString();
        std::optional<Step> step = sequence.hard_coded_by_id(step_id);
        if (!step || step->target_path != item->data(Qt::UserRole + 1).toString()) {
            const int index = _step_manager_index_of(step_id);
            if (index < 0) continue;
            step = _step_manager->steps[static_cast<size_t>(index)];
        }
        const bool done = is_step_completed(*step, completion_child);
        item->setText(done ? step->title + QStringLiteral(" ✓") : step->title);
        item->setForeground(done ? QBrush(QColor(COMPLETED_STEP_COLOR)) : QBrush());
    }
}

bool GuidedWizardPanel::_merge_question_waiting() const {
    return _merge_question && _merge_question->is_waiting();
}

void GuidedWizardPanel::_on_refinement_succeeded(const QString& path, const QString& transcript,
                                                 const QString& refined_text) {
    if (_disposed) return;
    _set_ui_state(QStringLiteral("idle"));
    _last_refined_target_path = path;
    _last_unrefined_transcript = transcript;
    _last_refined_text = refined_text;
    emit step_confirmed(path, refined_text);
    if (_disposed) return;
    refresh_level2_list();
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
    }
    _current_transcript.clear();
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    _enter_undo_mode();
    _set_ui_state(QStringLiteral("undo"));
    _apply_action_flags();
}

void GuidedWizardPanel::clear_transcript() {
    if (_history_read_only || _disposed) return;
    _exit_undo_mode();
    _current_transcript.clear();
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->clear();
    }
    if (_ui_state == QStringLiteral("undo")) _set_ui_state(QStringLiteral("idle"));
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    _apply_action_flags();
}

void GuidedWizardPanel::undo_last_refinement() {
    if (_history_read_only || _disposed) return;
    if (undo_btn->isHidden() || !undo_btn->isEnabled()) return;
    if (!_last_refined_target_path || _last_refined_target_path->isEmpty()) return;
    if (!_last_unrefined_transcript || _last_unrefined_transcript->isEmpty()) return;
    const QString path = *_last_refined_target_path;
    const QString transcript = *_last_unrefined_transcript;
    emit refinement_undo_requested(path, transcript);
    if (_disposed) return;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(transcript);
    }
    _current_transcript = transcript;
    _exit_undo_mode();
    _set_ui_state(QStringLiteral("idle"));
    _apply_action_flags();
}

bool GuidedWizardPanel::is_busy() const {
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
    if (_recording_mode != QLatin1String(RECORDING_MODE_APPEND))
        _recording_mode = QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    clear_btn->setVisible(_recording_mode == QLatin1String(RECORDING_MODE_APPEND));
    _apply_action_flags();
    if (_history_read_only) _apply_read_only_controls();
}

void GuidedWizardPanel::cleanup(bool terminate_audio_backend) {
    _disposed = true;
    try {
        if (_merge_question) _merge_question->abandon();
        _merge_question = nullptr;
        auto stop_worker = [this](QThread* worker) {
            if (!worker) return;
            disconnect(worker, nullptr, this, nullptr);
            if (worker->isRunning()) {
                worker->requestInterruption();
                worker->quit();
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
        _displayed_refinement = 0;
        if (_audio_capture) _audio_capture->cleanup(terminate_audio_backend);
        for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    } catch (const std::exception& e) {
        qCCritical(lcWizard).noquote() << QStringLiteral("cleanup failed in GuidedWizardPanel: ") +
                                              QString::fromUtf8(e.what());
    }
}

}  // namespace wh
