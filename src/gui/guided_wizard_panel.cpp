#include "gui/guided_wizard_panel.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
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

#include "audio/audio_capture.h"
#include "gui/message_box.h"
#include "models/report_model.h"
#include "refine/refiner.h"
#include "utils/child_gender.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcWizard, "guided_wizard_panel")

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

QString solid_button_style(const QString& background, const QString& color,
                           const QString& hover = {}, const QString& pressed = {},
                           bool with_disabled_look = false) {
    QString css =
        QStringLiteral(
            "QPushButton { background-color: %1; color: %2; border: none; "
            "border-radius: 5px; font-size: 14px; font-weight: bold; padding: 6px 12px; }")
            .arg(background, color);
    if (!hover.isEmpty())
        css += QStringLiteral(" QPushButton:hover { background-color: %1; }").arg(hover);
    if (!pressed.isEmpty())
        css += QStringLiteral(" QPushButton:pressed { background-color: %1; }").arg(pressed);
    if (with_disabled_look)
        css +=
            QStringLiteral(" QPushButton:disabled { background-color: #cccccc; color: #666666; }");
    return css;
}

const QRegularExpression& child_path_pattern() {
    static const QRegularExpression re(QStringLiteral("^children\\[(\\d+)\\]\\.(.+)$"));
    return re;
}

// Re-polishing a widget is costly: a style sheet is only set when it changes.
void set_style(QWidget* widget, const QString& css) {
    if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

bool path_is_common(const QString& path) {
    return path.startsWith(QStringLiteral("common."));
}
bool path_is_child(const QString& path) {
    return path.startsWith(QStringLiteral("children["));
}

bool is_undo_key_mac() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// The recorder and refiner seams (defined with the workers below).
std::shared_ptr<WizardRecorder> make_default_recorder();
RecorderFactory& recorder_factory_override();
RefineFunction& refine_function_override();

const QStringList FAILURE_MARKERS = {
    QStringLiteral("未检测到录音数据"),
    QStringLiteral("保存音频文件失败"),
    QStringLiteral("录音处理错误"),
    QStringLiteral("语音识别失败"),
    QStringLiteral("OpenAI 客户端未初始化"),
    QStringLiteral("OpenAI 转录失败"),
    QStringLiteral("OpenAI API key"),
    QStringLiteral("API key"),
    QStringLiteral("未找到 API key"),
    QStringLiteral("未初始化"),
    QStringLiteral("Error"),
    QStringLiteral("Unable to recognize"),
    QStringLiteral("No default input device"),
    QStringLiteral("error querying device"),
    QStringLiteral("音频设备错误"),
    QStringLiteral("查询音频设备失败"),
    QStringLiteral("音频设备不可用"),
};

}  // namespace

const std::map<QString, QString> BUTTON_STYLES = {
    {QStringLiteral("record_idle"), solid_button_style("#4CAF50", "white", "#45a049", "#3d8b40")},
    {QStringLiteral("record_active"), solid_button_style("#f44336", "white", "#da190b", "#c1170a")},
    {QStringLiteral("record_disabled"), solid_button_style("#cccccc", "#666666")},
    {QStringLiteral("confirm_enabled"),
     solid_button_style("#2196F3", "white", "#0b7dda", {}, true)},
    {QStringLiteral("confirm_disabled"), solid_button_style("#cccccc", "#666666")},
    {QStringLiteral("clear_enabled"), solid_button_style("#f44336", "white", "#da190b", "#c1170a")},
    {QStringLiteral("clear_disabled"), solid_button_style("#cccccc", "#666666")},
};

QString button_style(const QString& key) {
    const auto it = BUTTON_STYLES.find(key);
    return it == BUTTON_STYLES.end() ? QString() : it->second;
}

const QString UNDO_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background-color: #FF9800; color: white; border: none; border-radius: 5px; "
    "font-size: 14px; font-weight: bold; padding: 6px 12px; }"
    " QPushButton:hover { background-color: #FB8C00; }"
    " QPushButton:pressed { background-color: #EF6C00; }"
    " QPushButton:disabled { background-color: #cccccc; color: #666666; }");

const QString NAV_BUTTON_STYLE_ENABLED = QStringLiteral(
    "QPushButton { background-color: #FFF9C4; color: #000000; border: 1px solid #F0E68C; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }"
    " QPushButton:hover { background-color: #FFF9C4; }"
    " QPushButton:pressed { background-color: #F9A825; }");

const QString NAV_BUTTON_STYLE_DISABLED = QStringLiteral(
    "QPushButton { background-color: #cccccc; color: #666666; border: 1px solid #BDBDBD; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }");

const QString NAV_BUTTON_STYLE_PRESSED = QStringLiteral(
    "QPushButton { background-color: #F9A825; color: #000000; border: 1px solid #F0E68C; "
    "border-radius: 5px; font-weight: bold; padding: 5px; }");

const QStringList HARDCODED_COMMON_PATHS = {
    QStringLiteral("common.report_date"), QStringLiteral("common.class_name"),
    QStringLiteral("common.teacher_name"), QStringLiteral("common.classroom_moments")};

QString resolve_step_path(const QString& path, int child_index) {
    if (child_index < 0) return path;
    QString resolved = path;
    resolved.replace(QLatin1String(CHILD_INDEX_PLACEHOLDER), QString::number(child_index));
    return resolved;
}

bool is_voice_disabled_path(const QString& resolved_path) {
    if (HARDCODED_COMMON_PATHS.contains(resolved_path)) return true;
    if (!path_is_child(resolved_path)) return false;
    static const QStringList suffixes = {
        QStringLiteral(".child_name"), QStringLiteral(".care_lunch_amount"),
        QStringLiteral(".care_nap_duration"), QStringLiteral(".care_poo_count")};
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const QString& s) { return resolved_path.endsWith(s); });
}

bool is_failure_text(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return true;
    const QString lower = trimmed.toLower();
    return std::any_of(FAILURE_MARKERS.begin(), FAILURE_MARKERS.end(),
                       [&](const QString& m) { return lower.contains(m.toLower()); });
}

QStringList classroom_moments_entries(const std::optional<Json>& value) {
    QStringList out;
    auto take_array = [&out](const Json& array) {
        for (const Json& item : array) {
            const QString text = json_as_text(item).trimmed();
            if (!text.isEmpty()) out << text;
        }
    };
    if (!value || value->is_null()) return out;
    if (value->is_array()) {
        take_array(*value);
        return out;
    }
    const QString text = value->is_string() ? from_std(value->get<std::string>()).trimmed()
                                            : json_as_text(*value).trimmed();
    if (text.isEmpty()) return out;
    const Json parsed = Json::parse(to_std(text), nullptr, false);
    if (!parsed.is_discarded()) {
        if (parsed.is_array()) take_array(parsed);
        return out;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

bool classroom_moments_skipped(const std::optional<Json>& value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    static const QStringList yes = {"y", "1", "true", "yes", "skip", "skipped"};
    const QString text =
        value->is_string() ? from_std(value->get<std::string>()) : json_as_text(*value);
    return yes.contains(text.trimmed().toLower());
}

QString format_notice_value(const Json& value) {
    if (value.is_array()) {
        QStringList parts;
        for (const Json& item : value) parts << QStringLiteral("'%1'").arg(json_as_text(item));
        return QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
    }
    if (value.is_string()) return from_std(value.get<std::string>());
    return json_as_text(value);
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
            _audio_capture = factory ? factory() : make_default_recorder();
        } catch (const std::exception& e) {
            qCWarning(lcWizard).noquote() << "Creating the recorder failed:" << e.what();
        }
        _refine = refine_function_override();
    }
    _init_ui();
    _setup_shortcuts();
    transcript_text->installEventFilter(this);
    level1_list->installEventFilter(this);
    level2_list->installEventFilter(this);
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
    auto make = [](const char* id, const char* title, const char* prompt, const QString& path,
                   int order) {
        Step s(QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(prompt), path,
               QStringLiteral("name"), order, QStringLiteral("name"));
        s.extra_prompt.clear();
        return s;
    };
    _hard_coded_steps = {
        make("report_date", "Report Date",
             "Report date is set automatically. Please edit in the right panel if needed.",
             QStringLiteral("common.report_date"), 0),
        make("class_name", "Class Name",
             "Please select class name from the dropdown in the right panel.",
             QStringLiteral("common.class_name"), 1),
        make("teacher_name", "Teacher Name",
             "Please select teacher name from the dropdown in the right panel.",
             QStringLiteral("common.teacher_name"), 2),
        make("classroom_moments", "Classroom Moments",
             "Please upload classroom photos or videos in the right panel.",
             QStringLiteral("common.classroom_moments"), 3),
        make("child_name", "Child Name",
             "Please select child name from the dropdown in the right panel.",
             QString::fromLatin1(CHILD_TARGET_PREFIX) + QStringLiteral("child_name"), 0),
    };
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
    set_style(prompt_label, QStringLiteral("QLabel { padding: 10px; }"));
    step_layout->addWidget(prompt_label);

    record_btn = new QPushButton(label("wizard_record"), step_group);
    record_btn->setMinimumHeight(40);
    record_btn->setFocusPolicy(Qt::StrongFocus);
    set_style(record_btn, button_style("record_idle"));
    step_layout->addWidget(record_btn);

    transcript_text = new QPlainTextEdit(step_group);
    transcript_text->setReadOnly(true);
    transcript_text->setPlaceholderText(placeholder("wizard_idle"));
    transcript_text->setMaximumHeight(150);
    QFont box_font = font();
    box_font.setPointSizeF(box_font.pointSizeF() > 0 ? box_font.pointSizeF() + 2 : 11);
    transcript_text->setFont(box_font);
    _set_transcript_style(QStringLiteral("#f9f9f9"), QString());
    step_layout->addWidget(transcript_text);

    auto* action_row = new QHBoxLayout();
    clear_btn = new QPushButton(label("wizard_clear"), step_group);
    confirm_btn = new QPushButton(label("wizard_confirm"), step_group);
    undo_btn = new QPushButton(step_group);
    for (QPushButton* b : {clear_btn, confirm_btn, undo_btn}) {
        b->setMinimumHeight(40);
        action_row->addWidget(b);
    }
    set_style(clear_btn, button_style("clear_disabled"));
    set_style(confirm_btn, button_style("confirm_disabled"));
    clear_btn->setEnabled(false);
    confirm_btn->setEnabled(false);
    set_style(undo_btn, UNDO_BUTTON_STYLE);
    undo_btn->setFocusPolicy(Qt::NoFocus);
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
    for (const Step& s : _hard_coded_steps)
        if (s.step_id == step_id) return s;
    return std::nullopt;
}

int GuidedWizardPanel::_step_manager_index_of(const QString& step_id) const {
    if (!_step_manager) return -1;
    for (size_t i = 0; i < _step_manager->steps.size(); ++i)
        if (_step_manager->steps[i].step_id == step_id) return static_cast<int>(i);
    return -1;
}

bool GuidedWizardPanel::is_hard_coded_step(const Step& step) const {
    const QString& p = step.target_path;
    return HARDCODED_COMMON_PATHS.contains(p) ||
           (path_is_child(p) && p.endsWith(QStringLiteral(".child_name")));
}

std::optional<Step> GuidedWizardPanel::displayed_step() const {
    if (_current_step) return _current_step;
    if (_step_manager) return _step_manager->get_current_step();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Section lists, flat sequence, completion

std::vector<Step> GuidedWizardPanel::section_steps(bool common) const {
    std::vector<Step> hard;
    std::vector<Step> content;
    for (const Step& s : _hard_coded_steps)
        if (common ? path_is_common(s.target_path) : path_is_child(s.target_path))
            hard.push_back(s);
    if (_step_manager) {
        for (const Step& s : _step_manager->steps) {
            const QString& p = s.target_path;
            if (common ? (path_is_common(p) && !HARDCODED_COMMON_PATHS.contains(p))
                       : (path_is_child(p) && !p.endsWith(QStringLiteral(".child_name"))))
                content.push_back(s);
        }
    }
    auto by_order = [](const Step& a, const Step& b) { return a.order < b.order; };
    std::stable_sort(hard.begin(), hard.end(), by_order);
    std::stable_sort(content.begin(), content.end(), by_order);
    hard.insert(hard.end(), content.begin(), content.end());
    return hard;
}

std::vector<GuidedWizardPanel::FlatEntry> GuidedWizardPanel::build_flat_step_sequence() const {
    std::vector<FlatEntry> out;
    for (const Step& s : section_steps(true))
        out.push_back({QStringLiteral("common"), -1, s, is_hard_coded_step(s)});
    const std::vector<Step> individual = section_steps(false);
    const int n = _child_count();
    for (int i = 0; i < n; ++i)
        for (const Step& s : individual)
            out.push_back({QStringLiteral("child"), i, s, is_hard_coded_step(s)});
    return out;
}

bool GuidedWizardPanel::is_step_completed(const Step& step, std::optional<int> child_index) const {
    if (!_report_model) return false;
    const int current = _current_child();
    QString path = resolve_step_path(step.target_path, current);
    if (path.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER)) && child_index && *child_index >= 0)
        path = resolve_step_path(path, *child_index);
    const int count = _child_count();
    if (path_is_child(path)) {
        if (!child_index || *child_index < 0 || *child_index >= count) return false;
    }
    const std::optional<Json> value = _report_model->get_field(path);
    if (path == QStringLiteral("common.classroom_moments")) {
        if (!classroom_moments_entries(value).isEmpty()) return true;
        return classroom_moments_skipped(
            _report_model->get_field(QStringLiteral("common.classroom_moments_skip")));
    }
    QString text;
    if (value && !value->is_null())
        text = value->is_string() ? from_std(value->get<std::string>()) : json_as_text(*value);
    if (is_hard_coded_step(step)) {
        if (text.trimmed().isEmpty()) return false;
        if (path.endsWith(QStringLiteral(".child_name")))
            return count > 0 && child_index && *child_index >= 0;
        return true;
    }
    return !text.trimmed().isEmpty();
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
            if (done) item->setForeground(QColor(Qt::darkGreen));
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

    const bool common_selected = _current_level1_index == 0;
    auto wrong_category = [common_selected](const Step& s) {
        return common_selected != path_is_common(s.target_path);
    };
    if (wrong_category(*step)) {
        _current_step.reset();
        step = _step_manager ? _step_manager->get_current_step() : std::nullopt;
        if (!step || wrong_category(*step)) {
            const std::vector<Step> hard = [&] {
                std::vector<Step> v;
                for (const Step& s : _hard_coded_steps)
                    if (path_is_common(s.target_path) == common_selected) v.push_back(s);
                std::stable_sort(v.begin(), v.end(),
                                 [](const Step& a, const Step& b) { return a.order < b.order; });
                return v;
            }();
            if (hard.empty()) return;
            _current_step = hard.front();
            step = hard.front();
        }
    }

    const int child = _current_child();
    const bool step_common = path_is_common(step->target_path);

    // Title: n counts the section's hard-coded steps, then all of its content steps.
    std::vector<Step> numbering;
    for (const Step& s : _hard_coded_steps)
        if (path_is_common(s.target_path) == step_common) numbering.push_back(s);
    auto by_order = [](const Step& a, const Step& b) { return a.order < b.order; };
    std::stable_sort(numbering.begin(), numbering.end(), by_order);
    std::vector<Step> content;
    if (_step_manager) {
        for (const Step& s : _step_manager->steps) {
            const QString& p = s.target_path;
            if (step_common ? path_is_common(p)
                            : (path_is_child(p) && !p.endsWith(QStringLiteral(".child_name"))))
                content.push_back(s);
        }
    }
    std::stable_sort(content.begin(), content.end(), by_order);
    numbering.insert(numbering.end(), content.begin(), content.end());
    int n = 0;
    for (size_t i = 0; i < numbering.size(); ++i) {
        if (numbering[i].step_id == step->step_id &&
            numbering[i].target_path == step->target_path) {
            n = static_cast<int>(i) + 1;
            break;
        }
    }
    QString title = QStringLiteral("Step %1/%2: %3")
                        .arg(n)
                        .arg(static_cast<int>(numbering.size()))
                        .arg(step->title)
                        .toHtmlEscaped();
    if (!common_selected && child >= 0) {
        const QString name = _child_name(child);
        if (!name.isEmpty())
            title = QStringLiteral("<span style=\"color:#A7804B;\">[%1]</span> %2")
                        .arg(name.toHtmlEscaped(), title);
    }
    step_title_label->setText(title);

    // Prompt with the child's name filled in.
    QString prompt = step->prompt_text;
    if (prompt.contains(QStringLiteral("{child_name}")) ||
        prompt.contains(QStringLiteral("{小朋友}"))) {
        QString replacement;
        if (child < 0) {
            replacement = QStringLiteral("the child");
        } else {
            replacement = _child_name(child);
        }
        if (!replacement.isEmpty()) {
            prompt.replace(QStringLiteral("{child_name}"), replacement);
            prompt.replace(QStringLiteral("{小朋友}"), replacement);
        }
    }
    prompt_label->setText(prompt);

    const QString resolved = resolve_step_path(step->target_path, child);
    const bool unresolved_child =
        path_is_child(resolved) && resolved.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER));
    // Drawing the same field again (new completion marks after a hand edit in the editor)
    // keeps what the teacher has in the transcript box; another field starts empty.
    const bool same_field = resolved == _displayed_path && !transcript_text->isReadOnly();
    _displayed_path = resolved;
    if (is_voice_disabled_path(resolved) || unresolved_child) {
        _show_voice_disabled_notice(*step, resolved);
    } else {
        record_btn->setEnabled(true);
        set_style(record_btn, button_style("record_idle"));
        transcript_text->setReadOnly(false);
        _set_transcript_style(QStringLiteral("#f9f9f9"), QString());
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
    _set_transcript_style(QStringLiteral("#f5f5f5"), QStringLiteral("#666"));

    QString notice;
    if (path_is_child(resolved) && resolved.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER))) {
        // An individual field with no child on screen.
        notice = wizard_message("notice_select_child");
    } else {
        const std::optional<Json> value =
            _report_model ? _report_model->get_field(resolved) : std::nullopt;
        QString shown;
        if (value && !value->is_null()) shown = format_notice_value(*value);
        const bool has_value = value && !value->is_null() &&
                               (value->is_array() ? !value->empty() : !shown.trimmed().isEmpty());
        notice = has_value ? texts::fill(texts::WIZARD_MESSAGES, "notice_voice_disabled_with_value",
                                         {{"value", shown}})
                           : wizard_message("notice_voice_disabled");
    }
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(notice);
    }
    _current_transcript.clear();
}

void GuidedWizardPanel::_set_transcript_style(const QString& background, const QString& color) {
    QString css = QStringLiteral(
                      "QPlainTextEdit { border: 1px solid #ccc; border-radius: 5px; padding: 5px; "
                      "background-color: %1;")
                      .arg(background);
    if (!color.isEmpty()) css += QStringLiteral(" color: %1;").arg(color);
    css += QStringLiteral(" }");
    set_style(transcript_text, css);
}

// ---------------------------------------------------------------------------------------------
// Step navigation

int GuidedWizardPanel::current_flat_position() const {
    return _flat_position_and_size().first;
}

std::pair<int, int> GuidedWizardPanel::_flat_position_and_size() const {
    // The same answer as a search of build_flat_step_sequence(), without copying the steps:
    // the common entries come first, then one block of Individual entries per child.
    const std::vector<Step> common = section_steps(true);
    const std::vector<Step> individual = section_steps(false);
    const int n = _child_count();
    const int size = static_cast<int>(common.size()) + n * static_cast<int>(individual.size());
    if (size == 0) return {-1, 0};
    const std::optional<Step> step = displayed_step();
    if (!step) return {0, size};
    for (size_t i = 0; i < common.size(); ++i)
        if (common[i].step_id == step->step_id) return {static_cast<int>(i), size};
    if (n > 0) {
        const int child = std::clamp(_current_child(), 0, n - 1);
        for (size_t i = 0; i < individual.size(); ++i)
            if (individual[i].step_id == step->step_id)
                return {static_cast<int>(common.size()) +
                            child * static_cast<int>(individual.size()) + static_cast<int>(i),
                        size};
    }
    return {0, size};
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
    record_btn->setEnabled(false);
    set_style(record_btn, button_style("record_disabled"));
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
// Recorder and refiner seams, workers

namespace {

// The microphone recorder behind the wizard's recorder interface.
class AudioCaptureRecorder : public WizardRecorder {
  public:
    bool start_recording() override { return _capture.start_recording(); }
    std::optional<QString> stop_recording() override { return _capture.stop_recording(); }
    bool get_is_recording() const override { return _capture.get_is_recording(); }
    void cleanup(bool terminate_backend) override { _capture.cleanup(terminate_backend); }

  private:
    AudioCapture _capture;
};

std::shared_ptr<WizardRecorder> make_default_recorder() {
    return std::make_shared<AudioCaptureRecorder>();
}

RecorderFactory& recorder_factory_override() {
    static RecorderFactory factory;
    return factory;
}
RefineFunction& refine_function_override() {
    static RefineFunction refine;
    return refine;
}

QString production_refine(const Step& step, const QString& transcript, const Json& context,
                          const Json& global_style, const std::optional<QString>& existing) {
    return refine_transcript(step, transcript, context, global_style, existing);
}

// The merge question. While a merge runs it stays open with its buttons disabled and refuses
// to be closed by Escape or the window's close button.
class MergeDialog : public QDialog {
  public:
    using QDialog::QDialog;
    bool locked = false;
    void reject() override {
        if (!locked) QDialog::reject();
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (locked) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
};

bool is_space(const QKeyEvent* e) {
    return e->key() == Qt::Key_Space;
}
bool is_return(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
bool is_undo_key(const QKeyEvent* e) {
    return e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
}

}  // namespace

void GuidedWizardPanel::set_recorder_factory(RecorderFactory factory) {
    recorder_factory_override() = std::move(factory);
}

void GuidedWizardPanel::set_refine_function(RefineFunction refine) {
    refine_function_override() = std::move(refine);
}

AudioRecognitionThread::AudioRecognitionThread(std::shared_ptr<WizardRecorder> audio_capture,
                                               QObject* parent)
    : QThread(parent), _audio_capture(std::move(audio_capture)) {}

void AudioRecognitionThread::run() {
    QString text;
    try {
        if (_audio_capture) text = _audio_capture->stop_recording().value_or(QString());
    } catch (const std::exception& e) {
        text = QStringLiteral("录音处理错误: ") + QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("录音处理错误");
    }
    emit recognition_finished(text);
}

RefinementThread::RefinementThread(Step step, QString transcript, const ReportModel* report_model,
                                   const Json& global_style, int current_child_index,
                                   std::optional<QString> existing_content, RefineFunction refine,
                                   QObject* parent)
    : QThread(parent),
      _step(std::move(step)),
      _transcript(std::move(transcript)),
      _global_style(global_style.is_object() && !global_style.empty() ? global_style
                                                                      : DEFAULT_GLOBAL_STYLE),
      _child_index(current_child_index),
      _existing_content(std::move(existing_content)),
      _refine(refine ? std::move(refine) : RefineFunction(production_refine)) {
    if (report_model) {
        _report_date =
            report_model->get_field(QStringLiteral("common.report_date")).value_or(Json(nullptr));
        _class_name =
            report_model->get_field(QStringLiteral("common.class_name")).value_or(Json(nullptr));
        _children = report_model->children;
    }
}

Json RefinementThread::build_context() const {
    auto text_of = [](const Json& v) -> QString {
        if (v.is_null()) return QString();
        return v.is_string() ? from_std(v.get<std::string>()) : json_as_text(v);
    };
    Json context = Json::object();
    context["child_name"] = "";
    context["date"] = to_std(text_of(_report_date));
    context["class_name"] = to_std(text_of(_class_name));
    const bool individual = _step.target_path.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER));
    const bool with_child = individual && _child_index >= 0;
    if (with_child && _children.is_array() && _child_index < static_cast<int>(_children.size())) {
        const Json& child = _children[static_cast<size_t>(_child_index)];
        if (child.is_object() && child.contains("child_name"))
            context["child_name"] = to_std(text_of(child["child_name"]));
    }
    try {
        Json roster = Json::array();
        Json genders = Json::object();
        if (_children.is_array()) {
            for (const Json& child : _children) {
                if (!child.is_object()) continue;
                const QString name =
                    child.contains("child_name") ? text_of(child["child_name"]).trimmed() : "";
                if (name.isEmpty()) continue;
                const QString gender = normalize_child_gender(
                    child.contains("gender") ? child["gender"] : Json(nullptr));
                roster.push_back(to_std(name));
                genders[to_std(name)] = to_std(gender);
            }
        }
        if (with_child && _children.is_array() &&
            _child_index < static_cast<int>(_children.size())) {
            const Json& child = _children[static_cast<size_t>(_child_index)];
            if (child.is_object())
                context["child_gender"] = to_std(normalize_child_gender(
                    child.contains("gender") ? child["gender"] : Json(nullptr)));
        }
        context["children_roster"] = roster;
        context["children_gender"] = genders;
        context["teachers_roster"] = Json::array();
    } catch (const std::exception& e) {
        qCWarning(lcWizard).noquote() << "Building the roster context failed:" << e.what();
        context["children_roster"] = Json::array();
        context["children_gender"] = Json::object();
        context["teachers_roster"] = Json::array();
    }
    return context;
}

void RefinementThread::run() {
    try {
        const Json context = build_context();
        const bool merging = _existing_content && !_existing_content->trimmed().isEmpty();
        emit refinement_status(
            texts::get(texts::PLACEHOLDERS, merging ? "wizard_merging" : "wizard_refining"));
        const QString refined =
            _refine(_step, _transcript, context, _global_style, _existing_content);
        emit refinement_finished(refined, true);
    } catch (const std::exception& e) {
        qCCritical(lcWizard).noquote()
            << QStringLiteral("精炼线程异常: ") + QString::fromUtf8(e.what());
        emit refinement_finished(QString(), false);
    } catch (...) {
        qCCritical(lcWizard).noquote() << QStringLiteral("精炼线程异常: unknown failure");
        emit refinement_finished(QString(), false);
    }
}

// ---------------------------------------------------------------------------------------------
// Taking speech

bool GuidedWizardPanel::_voice_allowed_for_displayed_step() const {
    const std::optional<Step> step = displayed_step();
    if (!step) return false;
    const QString resolved = resolve_step_path(step->target_path, _current_child());
    return !is_voice_disabled_path(resolved) &&
           !(path_is_child(resolved) && resolved.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER)));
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

void GuidedWizardPanel::toggle_recording() {
    if (_history_read_only || _disposed) return;
    if (_audio_capture && _audio_capture->get_is_recording())
        _stop_recording();
    else
        _start_recording();
}

void GuidedWizardPanel::_on_recognition_finished(const QString& text) {
    if (_disposed) return;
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
    QString merged;
    if (_recording_mode == QLatin1String(RECORDING_MODE_APPEND)) {
        QString existing = transcript_text->toPlainText().trimmed();
        if (existing.isEmpty()) existing = _current_transcript.trimmed();
        const QString added = text.trimmed();
        if (!existing.isEmpty() && !added.isEmpty())
            merged = existing + QLatin1Char(' ') + added;
        else
            merged = existing.isEmpty() ? added : existing;
    } else {
        merged = text;
    }
    _current_transcript = merged;
    {
        const QSignalBlocker blocker(transcript_text);
        transcript_text->setPlainText(merged);
    }
    _set_ui_state(QStringLiteral("idle"));
    _apply_action_flags();
}

// ---------------------------------------------------------------------------------------------
// Space, shortcuts and the event filter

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

    _space_release_timer = new QTimer(this);
    _space_release_timer->setSingleShot(true);
    _space_release_timer->setInterval(SPACE_RELEASE_DEFER_MS);
    connect(_space_release_timer, &QTimer::timeout, this, [this] { _handle_space_release_now(); });
}

void GuidedWizardPanel::_on_space_pressed() {
    if (_disposed) return;
    if (_space_release_timer && _space_release_timer->isActive()) {
        // A release followed at once by a press: the key is still held (X11 auto-repeat).
        _space_release_timer->stop();
        return;
    }
    if (_history_read_only || !record_btn->isEnabled() || _space_pressed) return;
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
    if (_space_release_timer)
        _space_release_timer->start();
    else
        _handle_space_release_now();
}

void GuidedWizardPanel::_handle_space_release_now() {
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
    if (is_space(event)) {
        if (!event->isAutoRepeat()) _on_space_pressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GuidedWizardPanel::keyReleaseEvent(QKeyEvent* event) {
    if (is_space(event)) {
        if (!event->isAutoRepeat()) _on_space_released();
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

bool GuidedWizardPanel::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool box = watched == transcript_text;
    const bool list = watched == level1_list || watched == level2_list;
    if (!box && !list) return QWidget::eventFilter(watched, event);

    if (type == QEvent::ShortcutOverride) {
        // The read-only box decides itself about the keys it handles (Left only at position 0,
        // ...), so they reach it as key presses instead of triggering the panel's shortcuts.
        if (box && transcript_text->isReadOnly()) {
            switch (key->key()) {
                case Qt::Key_Space:
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Escape:
                case Qt::Key_Backspace:
                case Qt::Key_Delete:
                case Qt::Key_Left:
                case Qt::Key_Right:
                case Qt::Key_Up:
                case Qt::Key_Down:
                    event->accept();
                    return true;
                default:
                    break;
            }
        }
        if (list && key->key() == Qt::Key_Space) {
            event->accept();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    return _filter_key(watched, key);
}

bool GuidedWizardPanel::_filter_key(QObject* watched, QKeyEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    const bool list = watched == level1_list || watched == level2_list;
    auto space = [&] {
        if (!event->isAutoRepeat()) {
            if (press)
                _on_space_pressed();
            else
                _on_space_released();
        }
        return true;
    };
    auto undo_visible = [&] { return !undo_btn->isHidden() && undo_btn->isEnabled(); };

    if (list) {
        if (is_space(event)) return space();
        if (!press) return false;
        if (event->key() == Qt::Key_Left) {
            _flash_button(prev_step_btn, [this] { prev_step(); });
            return true;
        }
        if (event->key() == Qt::Key_Right) {
            _flash_button(next_step_btn, [this] { next_step(); });
            return true;
        }
        if (is_undo_key(event) && undo_visible()) {
            undo_last_refinement();
            return true;
        }
        return false;
    }

    // The transcript box.
    if (!transcript_text->isReadOnly()) {
        if (!press) return false;
        if (is_return(event)) {
            if (confirm_btn->isEnabled()) confirm_step();
            return true;
        }
        if (event->key() == Qt::Key_Escape) {
            if (clear_btn->isEnabled()) clear_transcript();
            return true;
        }
        return false;
    }
    if (is_space(event)) return space();
    if (!press) return is_return(event) || event->key() == Qt::Key_Escape;
    if (is_return(event)) {
        if (confirm_btn->isEnabled()) confirm_step();
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        if (clear_btn->isEnabled()) clear_transcript();
        return true;
    }
    if (is_undo_key(event)) {
        if (!undo_visible()) return false;
        undo_last_refinement();
        return true;
    }
    const int position = transcript_text->textCursor().position();
    const int length = transcript_text->toPlainText().length();
    if (event->key() == Qt::Key_Left && position == 0 && prev_step_btn->isEnabled()) {
        _flash_button(prev_step_btn, [this] { prev_step(); });
        return true;
    }
    if (event->key() == Qt::Key_Right && position >= length && next_step_btn->isEnabled()) {
        _flash_button(next_step_btn, [this] { next_step(); });
        return true;
    }
    if (event->key() == Qt::Key_Up && prev_child_btn->isEnabled()) {
        _flash_button(prev_child_btn, [this] { prev_child(); });
        return true;
    }
    if (event->key() == Qt::Key_Down && next_child_btn->isEnabled()) {
        _flash_button(next_child_btn, [this] { next_child(); });
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Confirmation, refinement, undo

int GuidedWizardPanel::_ask_merge(const Step& step) {
    auto* dialog = new MergeDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(wizard_message("overwrite_confirm_title"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* body = new QLabel(wizard_message("overwrite_confirm_body")
                                .replace(QStringLiteral("{field_title}"), step.title),
                            dialog);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* merge =
        buttons->addButton(wizard_message("overwrite_btn_merge"), QDialogButtonBox::AcceptRole);
    QPushButton* overwrite =
        buttons->addButton(wizard_message("overwrite_btn_overwrite"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel =
        buttons->addButton(wizard_message("overwrite_btn_cancel"), QDialogButtonBox::RejectRole);
    merge->setDefault(true);
    merge->setObjectName(QStringLiteral("merge_button"));
    overwrite->setObjectName(QStringLiteral("overwrite_button"));
    cancel->setObjectName(QStringLiteral("cancel_button"));
    layout->addWidget(buttons);

    // The choice outlives this call: a dialog left open for a merge is closed later.
    struct Choice {
        int value = 0;
        bool decided = false;
        QPointer<QEventLoop> loop;
    };
    auto state = std::make_shared<Choice>();
    QEventLoop loop;
    state->loop = &loop;
    auto finish = [state](int value) {
        if (state->decided) return;
        state->decided = true;
        state->value = value;
        if (state->loop) state->loop->quit();
    };
    connect(merge, &QPushButton::clicked, dialog, [dialog, merge, overwrite, cancel, finish] {
        dialog->locked = true;
        for (QPushButton* b : {merge, overwrite, cancel}) b->setEnabled(false);
        merge->setText(label("wizard_merging"));
        finish(1);
    });
    connect(overwrite, &QPushButton::clicked, dialog, [dialog, finish] {
        finish(2);
        dialog->close();
    });
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    connect(dialog, &QDialog::finished, dialog, [finish] { finish(0); });
    connect(dialog, &QObject::destroyed, &loop, [finish] { finish(0); });

    _merge_dialog = dialog;
    _merge_loop = &loop;
    dialog->show();
    if (!state->decided) loop.exec();
    _merge_loop = nullptr;
    if (state->value != 1 && _merge_dialog == dialog) _merge_dialog = nullptr;
    return state->value;
}

void GuidedWizardPanel::_close_merge_dialog() {
    if (!_merge_dialog) return;
    QPointer<QDialog> dialog = _merge_dialog;
    _merge_dialog = nullptr;
    if (auto* merge = dynamic_cast<MergeDialog*>(dialog.data())) merge->locked = false;
    dialog->close();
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
    if (!existing.trimmed().isEmpty()) {
        QPointer<GuidedWizardPanel> self(this);
        const int choice = _ask_merge(*step);
        if (!self || _disposed) return;
        if (choice == 0) return;
        merge_mode = choice == 1;
    }

    _set_ui_state(QStringLiteral("refining"));
    const Step captured_step = *step;
    const QString captured_path = path;
    const QString captured_transcript = text;
    auto* worker = new RefinementThread(
        captured_step, captured_transcript, _report_model, _global_style, child,
        merge_mode ? std::optional<QString>(existing.trimmed()) : std::nullopt, _refine);
    _refinement_thread = worker;
    connect(worker, &RefinementThread::refinement_status, this,
            [this](const QString& status) { _on_refinement_status(status); });
    connect(worker, &RefinementThread::refinement_finished, this,
            [this, captured_path, captured_transcript](const QString& refined, bool success) {
                _on_refinement_finished(captured_path, captured_transcript, refined, success);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void GuidedWizardPanel::_on_refinement_status(const QString& text) {
    if (_disposed) return;
    transcript_text->setPlaceholderText(text);
}

void GuidedWizardPanel::_on_refinement_finished(const QString& path, const QString& transcript,
                                                const QString& refined_text, bool success) {
    if (_disposed) return;
    _close_merge_dialog();
    _set_ui_state(QStringLiteral("idle"));
    if (!success) {
        message_box::warning(this, wizard_message("ai_unavailable_title"),
                             wizard_message("ai_unavailable_refine"));
        if (_disposed) return;
        _exit_undo_mode();
        confirm_btn->setEnabled(true);
        _apply_action_flags();
        return;
    }
    _on_refinement_succeeded(path, transcript, refined_text);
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
    if (_refinement_thread && _refinement_thread->isRunning()) return true;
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
        if (_merge_loop) _merge_loop->quit();
        _close_merge_dialog();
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
        stop_worker(_refinement_thread.data());
        _recognition_thread = nullptr;
        _refinement_thread = nullptr;
        if (_audio_capture) _audio_capture->cleanup(terminate_audio_backend);
        for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    } catch (const std::exception& e) {
        qCCritical(lcWizard).noquote() << QStringLiteral("cleanup failed in GuidedWizardPanel: ") +
                                              QString::fromUtf8(e.what());
    }
}

}  // namespace wh
