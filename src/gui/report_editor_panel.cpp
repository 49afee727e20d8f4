#include "gui/report_editor_panel.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/message_box.h"
#include "models/report_model.h"
#include "utils/child_gender.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcEditor, "report_editor_panel")

namespace wh {

namespace {

QString label_text(const char* key) {
    return texts::get(texts::LABELS, key);
}

const QStringList HARD_CODED_COMMON_FIELD_PATHS = {
    QStringLiteral("common.report_date"), QStringLiteral("common.class_name"),
    QStringLiteral("common.teacher_name"), QStringLiteral("common.classroom_moments")};

const QStringList IMAGE_EXTENSIONS = {".jpeg", ".gif", ".jpg", ".png", ".bmp", ".webp"};

QString value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return from_std(value.get<std::string>());
    return json_as_text(value);
}

QString value_text(const std::optional<Json>& value) {
    return value ? value_text(*value) : QString();
}

// The care default of a child field, or empty text when it has none.
QString care_default(const QString& field_name) {
    const std::string key = to_std(field_name);
    if (DEFAULT_CARE_VALUES.is_object() && DEFAULT_CARE_VALUES.contains(key))
        return value_text(DEFAULT_CARE_VALUES.at(key));
    return {};
}

QLabel* bold_label(const QString& text, QWidget* parent, int min_width = 0,
                   bool top_margin = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    if (min_width > 0) l->setMinimumWidth(min_width);
    if (top_margin) l->setStyleSheet(QStringLiteral("QLabel { margin-top: 10px; }"));
    return l;
}

void select_combo_text(QComboBox* combo, const QString& text) {
    const QSignalBlocker blocker(combo);
    if (text.isEmpty()) {
        combo->setCurrentIndex(-1);
        return;
    }
    int i = combo->findText(text);
    if (i < 0) {
        combo->addItem(text);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i);
}

// The application's normal font with every attribute set explicitly, so that it is not
// replaced by the bold heading font of the group it sits in.
QFont _body_font() {
    QFont f = QApplication::font();
    f.setFamilies(f.families().isEmpty() ? QStringList{f.family()} : f.families());
    f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() + 1 : 10);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    return f;
}

// The widget holding a group's rows.
QWidget* _group_body(QGroupBox* group, const QFont& font) {
    auto* outer = new QVBoxLayout(group);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* body = new QWidget(group);
    body->setFont(font);
    outer->addWidget(body);
    return body;
}

// A minimal modal dialog asking for a new child's name and gender.
class AddChildDialog : public QDialog {
  public:
    explicit AddChildDialog(QWidget* parent) : QDialog(parent) {
        setWindowTitle(label_text("editor_add_child_title"));
        setModal(true);
        auto* form = new QFormLayout(this);
        name_edit = new QLineEdit(this);
        gender_combo = new QComboBox(this);
        gender_combo->addItems(child_gender_options());
        form->addRow(label_text("editor_child_name"), name_edit);
        form->addRow(label_text("editor_child_gender"), gender_combo);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        form->addRow(buttons);
    }
    QString child_name() const { return name_edit->text().trimmed(); }
    QString gender() const { return normalize_child_gender(gender_combo->currentText()); }

  private:
    QLineEdit* name_edit;
    QComboBox* gender_combo;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Widget classes

TabEnabledTextEdit::TabEnabledTextEdit(QWidget* parent, std::vector<QWidget*>* tab_order_list,
                                       std::optional<QString> field_path)
    : QTextEdit(parent), tab_order_list(tab_order_list), field_path(std::move(field_path)) {
    setAcceptRichText(false);
    setTabChangesFocus(false);
}

bool TabEnabledTextEdit::_move_focus(bool forward) {
    if (!tab_order_list || tab_order_list->empty()) return false;
    auto& list = *tab_order_list;
    const auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return false;
    const auto n = static_cast<long>(list.size());
    long index = std::distance(list.begin(), it);
    // Widgets that cannot take the focus (hidden on purpose, disabled) are passed over.
    for (long step = 1; step < n; ++step) {
        index = forward ? (index + 1) % n : (index - 1 + n) % n;
        QWidget* w = list[static_cast<size_t>(index)];
        if (!w || w->isHidden() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
        w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

bool TabEnabledTextEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool backtab = key->key() == Qt::Key_Backtab ||
                             (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (backtab || key->key() == Qt::Key_Tab) {
            if (!_move_focus(!backtab)) focusNextPrevChild(!backtab);
            event->accept();
            return true;  // never a tab character
        }
    }
    return QTextEdit::event(event);
}

void TabEnabledTextEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (field_path)
        emit field_focused(*field_path);
    else if (!_field_name.isEmpty())
        emit field_focused(QString());
}

DateEditWithFocus::DateEditWithFocus(QWidget* parent, const QString& field_path)
    : QDateEdit(parent), field_path(field_path) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    setDate(QDate::currentDate());
    if (QCalendarWidget* calendar = calendarWidget()) calendar->installEventFilter(this);
}

void DateEditWithFocus::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            QDateEdit::keyPressEvent(event);
            return;
        default:
            event->ignore();  // a date is chosen in the calendar or stepped with the arrows
            return;
    }
}

void DateEditWithFocus::focusInEvent(QFocusEvent* event) {
    QDateEdit::focusInEvent(event);
    emit field_focused(field_path);
}

bool DateEditWithFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == calendarWidget() && event->type() == QEvent::Show)
        emit field_focused(field_path);
    return QDateEdit::eventFilter(watched, event);
}

ComboBoxWithPopup::ComboBoxWithPopup(QWidget* parent, std::optional<QString> field_path)
    : QComboBox(parent), field_path(std::move(field_path)) {}

void ComboBoxWithPopup::showPopup() {
    QComboBox::showPopup();
    emit field_focused(field_path.value_or(QString()));
}

// ---------------------------------------------------------------------------------------------
// Panel construction

ReportEditorPanel::ReportEditorPanel(ReportModel* report_model_, StepManager* step_manager_,
                                     ChildIndexProvider current_child_index,
                                     ChildAdded on_child_added_, ChildRemoved on_child_removed_,
                                     TempSaveRequest on_temp_save_requested_,
                                     TeacherSessionProvider teacher_session_provider_,
                                     RosterChildrenProvider roster_children_provider_,
                                     QWidget* parent)
    : QWidget(parent),
      report_model(report_model_),
      step_manager(step_manager_),
      get_current_child_index(std::move(current_child_index)),
      on_child_added(std::move(on_child_added_)),
      on_child_removed(std::move(on_child_removed_)),
      on_temp_save_requested(std::move(on_temp_save_requested_)),
      teacher_session_provider(std::move(teacher_session_provider_)),
      roster_children_provider(std::move(roster_children_provider_)) {
    init_ui();
    load_from_model();
    setup_tab_order();
    const QString stored_date = value_text(report_model->get_field("common.report_date"));
    if (stored_date.trimmed().isEmpty()) {
        const QDate today = QDate::currentDate();
        report_model->set_field(QStringLiteral("common.report_date"),
                                today.toString(QStringLiteral("yyyy-MM-dd")),
                                QStringLiteral("user"), true);
        const QSignalBlocker blocker(report_date_input);
        report_date_input->setDate(today);
    }
}

std::vector<Step> ReportEditorPanel::_sorted_steps() const {
    std::vector<Step> steps = step_manager ? step_manager->steps : std::vector<Step>{};
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.order < b.order; });
    return steps;
}

void ReportEditorPanel::init_ui() {
    auto* layout = new QVBoxLayout(this);
    title_label = new QLabel(label_text("editor_title"), this);
    QFont tf = title_label->font();
    tf.setPointSize(14);
    tf.setBold(true);
    title_label->setFont(tf);
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);

    scroll_area = new QScrollArea(this);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    auto* content = new QWidget(scroll_area);
    auto* content_layout = new QVBoxLayout(content);

    common_group = create_common_group();
    content_layout->addWidget(common_group);
    separator = new QFrame(content);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background-color: #ddd;"));
    content_layout->addWidget(separator);
    child_group = create_child_group();
    child_group_widget = child_group;
    content_layout->addWidget(child_group);
    content_layout->addStretch(1);

    scroll_area->setWidget(content);
    layout->addWidget(scroll_area, 1);
    show_section(QStringLiteral("common"));
}

QGroupBox* ReportEditorPanel::create_common_group() {
    auto* group = new QGroupBox(label_text("editor_common_section"));
    QFont gf = group->font();
    gf.setPointSize(12);
    gf.setBold(true);
    group->setFont(gf);
    // The group's bold font is for its title only: the rows sit in a body with the normal font.
    const QFont body_font = _body_font();
    auto* v = new QVBoxLayout(_group_body(group, body_font));

    auto add_row = [&](const char* label_key, QWidget* field) {
        auto* row = new QHBoxLayout();
        QLabel* l = bold_label(label_text(label_key), group, 120);
        l->setFont([&] {
            QFont f = body_font;
            f.setBold(true);
            return f;
        }());
        row->addWidget(l);
        field->setMinimumWidth(200);
        field->setFont(body_font);
        row->addWidget(field, 1);
        v->addLayout(row);
    };

    report_date_input = new DateEditWithFocus(group, QStringLiteral("common.report_date"));
    add_row("editor_report_date", report_date_input);
    field_widgets[QStringLiteral("common.report_date")] = report_date_input;
    connect(report_date_input, &QDateEdit::dateChanged, this,
            [this](const QDate& d) { on_date_changed(d); });
    connect(report_date_input, &DateEditWithFocus::field_focused, this, [this](const QString&) {
        emit field_focused_signal(QStringLiteral("common.report_date"));
    });

    class_input = new ComboBoxWithPopup(group, QStringLiteral("common.class_name"));
    class_input->setEditable(false);
    add_row("editor_class_name", class_input);
    field_widgets[QStringLiteral("common.class_name")] = class_input;
    teacher_input = new ComboBoxWithPopup(group, QStringLiteral("common.teacher_name"));
    teacher_input->setEditable(false);
    add_row("editor_teacher_name", teacher_input);
    field_widgets[QStringLiteral("common.teacher_name")] = teacher_input;
    for (ComboBoxWithPopup* combo : {class_input, teacher_input}) {
        const QString path = *combo->field_path;
        connect(combo, &ComboBoxWithPopup::field_focused, this,
                [this, path](const QString&) { emit field_focused_signal(path); });
        connect(combo, &QComboBox::activated, this,
                [this, path](int) { emit field_focused_signal(path); });
    }

    // Classroom moments block.
    QLabel* moments_label = bold_label(label_text("editor_classroom_moments"), group, 0, true);
    QFont ml = body_font;
    ml.setBold(true);
    moments_label->setFont(ml);
    v->addWidget(moments_label);
    auto* buttons = new QHBoxLayout();
    auto make_btn = [&](const char* key) {
        auto* b = new QPushButton(label_text(key), group);
        b->setFont(body_font);
        buttons->addWidget(b);
        return b;
    };
    classroom_moments_upload_btn = make_btn("editor_upload_media");
    classroom_moments_upload_btn->setToolTip(label_text("editor_upload_media_tooltip"));
    classroom_moments_move_up_btn = make_btn("editor_move_media_up");
    classroom_moments_move_down_btn = make_btn("editor_move_media_down");
    classroom_moments_remove_btn = make_btn("editor_remove_selected_media");
    classroom_moments_clear_btn = make_btn("editor_clear_all_media");
    classroom_moments_skip_btn = make_btn("editor_skip_media");
    buttons->addStretch(1);
    v->addLayout(buttons);

    classroom_moments_list = new QListWidget(group);
    classroom_moments_list->setFont(body_font);
    classroom_moments_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    classroom_moments_list->setMinimumHeight(90);
    classroom_moments_list->setMaximumHeight(150);
    classroom_moments_list->setVisible(false);
    v->addWidget(classroom_moments_list);
    field_widgets[QStringLiteral("common.classroom_moments")] = classroom_moments_list;

    classroom_moments_preview_list = new QListWidget(group);
    classroom_moments_preview_list->setViewMode(QListView::IconMode);
    classroom_moments_preview_list->setFlow(QListView::LeftToRight);
    classroom_moments_preview_list->setWrapping(false);
    classroom_moments_preview_list->setResizeMode(QListView::Adjust);
    classroom_moments_preview_list->setMovement(QListView::Static);
    classroom_moments_preview_list->setSelectionMode(QAbstractItemView::NoSelection);
    classroom_moments_preview_list->setDragEnabled(false);
    classroom_moments_preview_list->setSpacing(8);
    classroom_moments_preview_list->setGridSize(QSize(128, 128));
    classroom_moments_preview_list->setIconSize(QSize(116, 116));
    classroom_moments_preview_list->setMinimumHeight(145);
    classroom_moments_preview_list->setMaximumHeight(185);
    classroom_moments_preview_list->setStyleSheet(
        QStringLiteral("QListWidget { border: none; background: #f2f2f2; }"
                       "QListWidget::item { border: none; background: transparent; }"));
    classroom_moments_preview_list->setVisible(false);
    v->addWidget(classroom_moments_preview_list);

    const QString moments_path = QStringLiteral("common.classroom_moments");
    auto focus_moments = [this, moments_path] { emit field_focused_signal(moments_path); };
    auto sync_list = [this] {
        Json list = Json::array();
        for (int i = 0; i < classroom_moments_list->count(); ++i) {
            const QString t = classroom_moments_list->item(i)->text().trimmed();
            if (!t.isEmpty()) list.push_back(to_std(t));
        }
        on_field_changed(QStringLiteral("common.classroom_moments"), list);
        _update_classroom_moments_controls();
        _refresh_classroom_moments_preview();
    };
    connect(classroom_moments_upload_btn, &QPushButton::clicked, this, [=, this] {
        if (!_history_read_only) {
            const QStringList files = QFileDialog::getOpenFileNames(
                this, label_text("editor_upload_media_dialog_title"), QString(),
                QStringLiteral("Media Files (*.png *.jpg *.jpeg *.gif *.webp *.mp4 *.mov *.avi "
                               "*.mkv *.wmv);;All Files (*)"));
            bool appended = false;
            for (const QString& f : files) {
                const QString normalized = QDir::toNativeSeparators(QDir::cleanPath(f));
                if (!classroom_moments_list->findItems(normalized, Qt::MatchExactly).isEmpty())
                    continue;
                classroom_moments_list->addItem(normalized);
                appended = true;
            }
            if (appended) {
                if (_skip_mark()) {
                    on_field_changed(QStringLiteral("common.classroom_moments_skip"), false);
                }
                sync_list();
            } else {
                _update_classroom_moments_controls();
            }
        }
        focus_moments();
    });
    connect(classroom_moments_remove_btn, &QPushButton::clicked, this, [=, this] {
        if (!_history_read_only && !classroom_moments_list->selectedItems().isEmpty()) {
            qDeleteAll(classroom_moments_list->selectedItems());
            sync_list();
        }
        focus_moments();
    });
    connect(classroom_moments_clear_btn, &QPushButton::clicked, this, [=, this] {
        if (!_history_read_only && classroom_moments_list->count() > 0) {
            classroom_moments_list->clear();
            sync_list();
        }
        focus_moments();
    });
    auto move = [=, this](int delta) {
        if (!_history_read_only && classroom_moments_list->selectedItems().size() == 1) {
            const int row = classroom_moments_list->currentRow();
            const int target = row + delta;
            if (row >= 0 && target >= 0 && target < classroom_moments_list->count()) {
                QListWidgetItem* item = classroom_moments_list->takeItem(row);
                classroom_moments_list->insertItem(target, item);
                classroom_moments_list->setCurrentRow(target);
                sync_list();
            }
        }
        focus_moments();
    };
    connect(classroom_moments_move_up_btn, &QPushButton::clicked, this, [=] { move(-1); });
    connect(classroom_moments_move_down_btn, &QPushButton::clicked, this, [=] { move(+1); });
    connect(classroom_moments_skip_btn, &QPushButton::clicked, this, [=, this] {
        if (!_history_read_only && classroom_moments_list->count() == 0) {
            on_field_changed(QStringLiteral("common.classroom_moments_skip"), true);
        }
        _update_classroom_moments_controls();
        focus_moments();
    });
    connect(classroom_moments_list, &QListWidget::itemSelectionChanged, this, [=, this] {
        _update_classroom_moments_controls();
        focus_moments();
    });

    // Common content fields.
    for (const Step& step : _sorted_steps()) {
        const QString path = step.target_path;
        if (!path.startsWith(QStringLiteral("common.")) ||
            HARD_CODED_COMMON_FIELD_PATHS.contains(path))
            continue;
        QLabel* l = bold_label(step.title + QStringLiteral(":"), group, 0, true);
        QFont lf = body_font;
        lf.setBold(true);
        l->setFont(lf);
        v->addWidget(l);
        auto* edit = new TabEnabledTextEdit(group, &tab_order_widgets, path);
        edit->setFont(body_font);
        edit->setPlaceholderText(step.prompt_text + QStringLiteral("..."));
        edit->setMinimumHeight(80);
        edit->setMaximumHeight(150);
        v->addWidget(edit);
        field_widgets[path] = edit;
        connect(edit, &QTextEdit::textChanged, this,
                [this, edit, path] { on_field_changed(path, to_std(edit->toPlainText())); });
        connect(edit, &TabEnabledTextEdit::field_focused, this,
                [this](const QString& p) { emit field_focused_signal(p); });
    }
    return group;
}

QGroupBox* ReportEditorPanel::create_child_group() {
    auto* group = new QGroupBox(label_text("editor_individual_section"));
    QFont gf = group->font();
    gf.setPointSize(12);
    gf.setBold(true);
    group->setFont(gf);
    const QFont body_font = _body_font();
    QFont bold_body = body_font;
    bold_body.setBold(true);
    auto* v = new QVBoxLayout(_group_body(group, body_font));

    auto* first = new QHBoxLayout();
    QLabel* name_label = bold_label(label_text("editor_child_name"), group, 80);
    name_label->setFont(bold_body);
    first->addWidget(name_label);
    child_name_combo = new ComboBoxWithPopup(group);
    child_name_combo->_field_name = QStringLiteral("child_name");
    child_name_combo->setEditable(false);
    child_name_combo->setMinimumWidth(200);
    child_name_combo->setFont(body_font);
    first->addWidget(child_name_combo, 1);
    add_child_btn = new QPushButton(QStringLiteral("+"), group);
    add_child_btn->setToolTip(label_text("editor_add_child_tooltip"));
    delete_child_btn = new QPushButton(QStringLiteral("-"), group);
    delete_child_btn->setToolTip(label_text("editor_delete_child_tooltip"));
    for (QPushButton* b : {add_child_btn, delete_child_btn}) {
        b->setMaximumWidth(30);
        b->setFont(bold_body);
        first->addWidget(b);
    }
    QLabel* gender_label = bold_label(label_text("editor_child_gender"), group, 60);
    gender_label->setFont(bold_body);
    first->addWidget(gender_label);
    child_gender_combo = new QComboBox(group);
    child_gender_combo->setFont(body_font);
    child_gender_combo->addItems(child_gender_options());
    first->addWidget(child_gender_combo);
    v->addLayout(first);

    connect(child_name_combo, &QComboBox::activated, this,
            [this](int index) { on_child_name_selected(index); });
    connect(child_name_combo, &ComboBoxWithPopup::field_focused, this, [this](const QString&) {
        const int index = current_child_index();
        if (index >= 0)
            emit field_focused_signal(QStringLiteral("children[%1].child_name").arg(index));
    });
    connect(child_gender_combo, &QComboBox::currentTextChanged, this,
            [this](const QString& value) { on_child_gender_changed(value); });
    connect(add_child_btn, &QPushButton::clicked, this, [this] { add_new_child(); });
    connect(delete_child_btn, &QPushButton::clicked, this, [this] { remove_current_child(); });

    for (const Step& step : _sorted_steps()) {
        const QString path = step.target_path;
        if (!path.startsWith(QStringLiteral("children[")) ||
            path.endsWith(QStringLiteral(".child_name")))
            continue;
        const QString field_name = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
        const QString key = QStringLiteral("child.") + field_name;
        if (step.input_type == QStringLiteral("select")) {
            auto* row = new QHBoxLayout();
            QLabel* l = bold_label(step.title + QStringLiteral(":"), group, 80);
            l->setFont(bold_body);
            row->addWidget(l);
            auto* combo = new ComboBoxWithPopup(group);
            combo->_field_name = field_name;
            combo->setEditable(false);
            combo->setMinimumWidth(200);
            combo->setFont(body_font);
            for (const QString& option : step.options) {
                const QString t = option.trimmed();
                if (!t.isEmpty()) combo->addItem(t);
            }
            _clear_child_widget(field_name, combo);
            row->addWidget(combo, 1);
            v->addLayout(row);
            field_widgets[key] = combo;
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, field_name](int) { on_child_select_field_changed(field_name); });
            connect(combo, &ComboBoxWithPopup::field_focused, this,
                    [this, field_name](const QString&) { on_child_field_focused(field_name); });
        } else {
            QLabel* l = bold_label(step.title + QStringLiteral(":"), group, 0, true);
            l->setFont(bold_body);
            v->addWidget(l);
            auto* edit = new TabEnabledTextEdit(group, &tab_order_widgets);
            edit->_field_name = field_name;
            edit->setFont(body_font);
            edit->setPlaceholderText(step.prompt_text + QStringLiteral("..."));
            edit->setMinimumHeight(80);
            edit->setMaximumHeight(150);
            v->addWidget(edit);
            field_widgets[key] = edit;
            connect(edit, &QTextEdit::textChanged, this,
                    [this, field_name] { on_child_text_field_changed(field_name); });
            connect(edit, &TabEnabledTextEdit::field_focused, this,
                    [this, field_name](const QString&) { on_child_field_focused(field_name); });
        }
        child_fields.emplace_back(field_name, step);
    }
    return group;
}

void ReportEditorPanel::setup_tab_order() {
    tab_order_widgets.clear();
    tab_order_widgets.push_back(report_date_input);
    tab_order_widgets.push_back(class_input);
    tab_order_widgets.push_back(teacher_input);
    tab_order_widgets.push_back(classroom_moments_list);
    for (const Step& step : _sorted_steps()) {
        const QString path = step.target_path;
        if (path.startsWith(QStringLiteral("common.")) &&
            !HARD_CODED_COMMON_FIELD_PATHS.contains(path)) {
            if (QWidget* w = field_widget(path)) tab_order_widgets.push_back(w);
        }
    }
    for (const auto& [field_name, step] : child_fields) {
        if (QWidget* w = field_widget(QStringLiteral("child.") + field_name))
            tab_order_widgets.push_back(w);
    }
    for (size_t i = 1; i < tab_order_widgets.size(); ++i)
        QWidget::setTabOrder(tab_order_widgets[i - 1], tab_order_widgets[i]);
}

// ---------------------------------------------------------------------------------------------
// Helpers

int ReportEditorPanel::current_child_index() const {
    if (!get_current_child_index) return -1;
    try {
        return get_current_child_index();
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Reading the current child failed:" << e.what();
        return -1;
    }
}

QWidget* ReportEditorPanel::field_widget(const QString& key) const {
    const auto it = field_widgets.find(key);
    return it == field_widgets.end() ? nullptr : it->second;
}

void ReportEditorPanel::_show_write_error(const QString& detail) {
    qCWarning(lcEditor).noquote() << "The report refused a value:" << detail;
    message_box::critical(this, texts::get(texts::TITLE, "error"),
                          texts::fill(texts::BODY, "generic_failed", {{"err", detail}}));
}

// ---------------------------------------------------------------------------------------------
// View to model

void ReportEditorPanel::on_field_changed(const QString& path, const Json& value) {
    if (_history_read_only) return;
    try {
        report_model->set_field(path, value, QStringLiteral("user"), true);
    } catch (const std::exception& e) {
        _show_write_error(QString::fromUtf8(e.what()));
        return;
    }
    emit field_edited(path, value);
}

void ReportEditorPanel::on_date_changed(const QDate& date) {
    on_field_changed(QStringLiteral("common.report_date"),
                     to_std(date.toString(QStringLiteral("yyyy-MM-dd"))));
    emit field_focused_signal(QStringLiteral("common.report_date"));
}

bool ReportEditorPanel::_store_child_value(const QString& path, const QString& value,
                                           bool emit_edit) {
    try {
        report_model->set_field(path, value, QStringLiteral("user"), true);
    } catch (const std::exception& e) {
        _show_write_error(QString::fromUtf8(e.what()));
        return false;
    }
    if (emit_edit) emit field_edited(path, Json(to_std(value)));
    return true;
}

void ReportEditorPanel::on_child_text_field_changed(const QString& field_name) {
    if (_history_read_only) return;
    auto* edit = qobject_cast<QTextEdit*>(field_widget(QStringLiteral("child.") + field_name));
    if (!edit) return;
    const int index = current_child_index();
    if (index < 0) {
        {
            const QSignalBlocker blocker(edit);
            edit->clear();
        }
        message_box::information(this, texts::get(texts::TITLE, "notice"),
                                 texts::get(texts::BODY, "select_child_first"));
        return;
    }
    _store_child_value(QStringLiteral("children[%1].%2").arg(index).arg(field_name),
                       edit->toPlainText(), true);
}

void ReportEditorPanel::on_child_select_field_changed(const QString& field_name) {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) return;
    auto* combo = qobject_cast<QComboBox*>(field_widget(QStringLiteral("child.") + field_name));
    if (!combo) return;
    QString value = combo->currentIndex() < 0 ? QString() : combo->currentText().trimmed();
    if (value.isEmpty()) {
        const QString def = care_default(field_name);
        if (!def.isEmpty()) {
            value = def;
            select_combo_text(combo, def);
        }
    }
    _store_child_value(QStringLiteral("children[%1].%2").arg(index).arg(field_name), value, true);
}

void ReportEditorPanel::on_child_field_focused(const QString& field_name) {
    const int index = current_child_index();
    if (index >= 0)
        emit field_focused_signal(QStringLiteral("children[%1].%2").arg(index).arg(field_name));
}

QString ReportEditorPanel::_child_widget_value(const QString& field_name, QWidget* widget) const {
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) return edit->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QString text = combo->currentIndex() < 0 ? QString() : combo->currentText().trimmed();
        return text.isEmpty() ? care_default(field_name) : text;
    }
    return {};
}

void ReportEditorPanel::save_current_child_data() {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) return;
    QStringList refused;
    for (const auto& [field_name, step] : child_fields) {
        QWidget* w = field_widget(QStringLiteral("child.") + field_name);
        if (!w) continue;
        const QString path = QStringLiteral("children[%1].%2").arg(index).arg(field_name);
        try {
            report_model->set_field(path, _child_widget_value(field_name, w),
                                    QStringLiteral("user"), true);
        } catch (const std::exception& e) {
            refused << QString::fromUtf8(e.what());
        }
    }
    if (!refused.isEmpty()) _show_write_error(refused.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------------------------
// Model to view

void ReportEditorPanel::_set_child_widget_value(const QString& field_name, QWidget* widget,
                                                const QString& value) {
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        if (edit->toPlainText() == value) return;
        const QSignalBlocker blocker(edit);
        edit->setPlainText(value);
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QString text = value;
        if (text.isEmpty()) text = care_default(field_name);
        select_combo_text(combo, text);
    }
}

void ReportEditorPanel::_clear_child_widget(const QString& field_name, QWidget* widget) {
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        if (edit->document()->isEmpty()) return;
        const QSignalBlocker blocker(edit);
        edit->clear();
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QSignalBlocker blocker(combo);
        const QString def = care_default(field_name);
        if (def.isEmpty()) {
            combo->setCurrentIndex(-1);
        } else {
            const int i = combo->findText(def);
            combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
        }
    }
}

void ReportEditorPanel::update_field(const QString& path, const Json& value) {
    try {
        if (path.startsWith(QStringLiteral("children["))) {
            const std::optional<FieldPath> parsed = parse_field_path(path);
            if (!parsed || parsed->is_common) {
                qCWarning(lcEditor).noquote() << "Not a child field path:" << path;
                return;
            }
            if (parsed->index != current_child_index()) return;
            QWidget* w = field_widget(QStringLiteral("child.") + parsed->key);
            if (w) _set_child_widget_value(parsed->key, w, value_text(value));
            return;
        }
        if (path == QStringLiteral("common.class_name") ||
            path == QStringLiteral("common.teacher_name"))
            return;  // the selectors manage their own lists
        QWidget* w = field_widget(path);
        if (!w) return;
        if (w == classroom_moments_list) {
            QStringList entries;
            const Json normalized = normalize_classroom_moments(&value);
            for (const Json& item : normalized) entries << value_text(item);
            {
                const QSignalBlocker blocker(classroom_moments_list);
                classroom_moments_list->clear();
                classroom_moments_list->addItems(entries);
            }
            _refresh_classroom_moments_preview();
            _update_classroom_moments_controls();
            return;
        }
        if (auto* date = qobject_cast<QDateEdit*>(w)) {
            const QDate d =
                QDate::fromString(value_text(value).trimmed(), QStringLiteral("yyyy-MM-dd"));
            if (!d.isValid()) return;
            const QSignalBlocker blocker(date);
            date->setDate(d);
            return;
        }
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            const QString text = value_text(value);
            if (edit->toPlainText() == text) return;
            const QSignalBlocker blocker(edit);
            edit->setPlainText(text);
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) select_combo_text(combo, value_text(value));
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Showing" << path << "failed:" << e.what();
    }
}

void ReportEditorPanel::set_current_child_index(int index, bool skip_save) {
    const int on_screen = current_child_index();
    if (!skip_save && on_screen >= 0 && on_screen != index) save_current_child_data();

    const bool valid = index >= 0 && index < report_model->get_child_count();
    {
        const QSignalBlocker name_blocker(child_name_combo);
        const QSignalBlocker gender_blocker(child_gender_combo);
        if (valid) {
            const QString name = report_model->get_child_name(index);
            int i = child_name_combo->findText(name);
            if (i < 0) {
                child_name_combo->addItem(name);
                i = child_name_combo->count() - 1;
            }
            child_name_combo->setCurrentIndex(i);
            const std::optional<Json> gender =
                report_model->get_field(QStringLiteral("children[%1].gender").arg(index));
            child_gender_combo->setCurrentText(
                normalize_child_gender(gender ? *gender : Json(nullptr)));
        } else {
            child_name_combo->setCurrentIndex(-1);
            child_gender_combo->setCurrentText(QStringLiteral("auto"));
        }
    }
    const Json* child = nullptr;
    if (valid && report_model->children.is_array())
        child = &report_model->children[static_cast<size_t>(index)];
    for (const auto& [field_name, step] : child_fields) {
        QWidget* w = field_widget(QStringLiteral("child.") + field_name);
        if (!w) continue;
        if (!child) {
            _clear_child_widget(field_name, w);
            continue;
        }
        const std::string key = to_std(field_name);
        const QString value =
            child->is_object() && child->contains(key) ? value_text(child->at(key)) : QString();
        if (value.isEmpty()) _clear_child_widget(field_name, w);
        _set_child_widget_value(field_name, w, value);
    }
}

void ReportEditorPanel::load_current_child_data() {
    set_current_child_index(current_child_index(), true);
}

void ReportEditorPanel::load_from_model() {
    for (const Step& step : _sorted_steps()) {
        if (!step.target_path.startsWith(QStringLiteral("common."))) continue;
        const std::optional<Json> v = report_model->get_field(step.target_path);
        update_field(step.target_path, v ? *v : Json(""));
    }
    for (const char* path : {"common.report_date", "common.classroom_moments"}) {
        const std::optional<Json> v = report_model->get_field(QString::fromLatin1(path));
        update_field(QString::fromLatin1(path), v ? *v : Json(nullptr));
    }
    _update_classroom_moments_controls();
    refresh_classes_list(_history_read_only);
    refresh_teachers_list(_history_read_only);
    refresh_children_list();
    const int on_screen = current_child_index();
    if (on_screen >= 0)
        load_current_child_data();
    else if (report_model->get_child_count() > 0)
        set_current_child_index(0);
    else
        set_current_child_index(-1, true);
}

// ---------------------------------------------------------------------------------------------
// Sections and read-only mode

void ReportEditorPanel::show_section(const QString& section) {
    if (section == QStringLiteral("common")) {
        child_group->setVisible(false);
        common_group->setVisible(true);
    } else if (section == QStringLiteral("child")) {
        common_group->setVisible(false);
        child_group->setVisible(true);
    } else {
        return;
    }
    separator->setVisible(false);
}

void ReportEditorPanel::set_history_read_only(bool flag) {
    _history_read_only = flag;
    for (const auto& [key, w] : field_widgets) {
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            edit->setReadOnly(flag);
        } else if (w == report_date_input || w == class_input || w == teacher_input ||
                   w == classroom_moments_list) {
            w->setEnabled(!flag);
        } else if (qobject_cast<QComboBox*>(w)) {
            w->setEnabled(!flag);  // child select fields
        }
    }
    for (QPushButton* b :
         {add_child_btn, delete_child_btn, classroom_moments_upload_btn,
          classroom_moments_move_up_btn, classroom_moments_move_down_btn,
          classroom_moments_remove_btn, classroom_moments_clear_btn, classroom_moments_skip_btn})
        b->setEnabled(!flag);
    refresh_children_list();
    refresh_classes_list(flag);
    refresh_teachers_list(flag);
    _update_classroom_moments_controls();
}

// ---------------------------------------------------------------------------------------------
// Selectors

void ReportEditorPanel::refresh_classes_list(bool preserve_current_value) {
    Q_UNUSED(preserve_current_value);
    _refreshing_class_options = true;
    const QString current = value_text(report_model->get_field("common.class_name")).trimmed();
    {
        const QSignalBlocker blocker(class_input);
        class_input->clear();
        if (!current.isEmpty()) {
            Json data = Json::object();
            data["school_id"] = to_std(value_text(report_model->get_field("common.school_id")));
            data["class_id"] = to_std(value_text(report_model->get_field("common.class_id")));
            data["name"] = to_std(current);
            class_input->addItem(current, QString::fromStdString(data.dump()));
            class_input->setCurrentIndex(0);
        }
        class_input->setEnabled(!_history_read_only && class_input->count() > 0);
    }
    _refreshing_class_options = false;
}

void ReportEditorPanel::refresh_teachers_list(bool preserve_current_value) {
    Q_UNUSED(preserve_current_value);
    const QString current = value_text(report_model->get_field("common.teacher_name")).trimmed();
    const QSignalBlocker blocker(teacher_input);
    teacher_input->clear();
    if (!current.isEmpty()) {
        teacher_input->addItem(current);
        teacher_input->setCurrentIndex(0);
    }
    teacher_input->setEnabled(!_history_read_only && teacher_input->count() > 0);
}

void ReportEditorPanel::refresh_role_based_options() {
    refresh_classes_list(_history_read_only);
    refresh_teachers_list(_history_read_only);
}

void ReportEditorPanel::refresh_children_list() {
    const QString remembered = child_name_combo->currentText();
    Json source = Json::array();
    auto report_children = [this] {
        Json out = Json::array();
        if (!report_model->children.is_array()) return out;
        for (const Json& child : report_model->children) {
            if (!child.is_object()) continue;
            const QString name = json_text(child, "child_name").trimmed();
            if (name.isEmpty()) continue;
            Json entry = Json::object();
            entry["child_id"] = to_std(json_text(child, "child_id").trimmed());
            entry["name"] = to_std(name);
            entry["gender"] =
                to_std(normalize_child_gender(child.contains("gender") ? child["gender"] : Json()));
            out.push_back(entry);
        }
        return out;
    };
    if (_history_read_only || !roster_children_provider) {
        source = report_children();
    } else {
        try {
            source = roster_children_provider();
            if (!source.is_array()) source = Json::array();
        } catch (const std::exception& e) {
            qCWarning(lcEditor).noquote() << "Reading the class roster failed:" << e.what();
            source = Json::array();
        }
    }
    const QSignalBlocker blocker(child_name_combo);
    child_name_combo->clear();
    for (const Json& entry : source) {
        if (!entry.is_object()) continue;
        const QString name = json_text(entry, "name").trimmed();
        if (name.isEmpty()) continue;
        child_name_combo->addItem(name, QVariant(QString::fromStdString(entry.dump())));
    }
    child_name_combo->setEnabled(child_name_combo->count() > 0);
    QString wanted = remembered;
    const int on_screen = current_child_index();
    if (wanted.isEmpty() && on_screen >= 0) wanted = report_model->get_child_name(on_screen);
    child_name_combo->setCurrentIndex(wanted.isEmpty() ? -1 : child_name_combo->findText(wanted));
}

void ReportEditorPanel::on_child_name_selected(int index) {
    if (index < 0 || index >= child_name_combo->count()) return;
    const QString name = child_name_combo->itemText(index).trimmed();
    if (name.isEmpty()) return;
    Json entry = Json::object();
    const QString raw = child_name_combo->itemData(index).toString();
    if (!raw.isEmpty()) {
        const Json parsed = Json::parse(to_std(raw), nullptr, false);
        if (parsed.is_object()) entry = parsed;
    }
    const QString child_id = json_text(entry, "child_id").trimmed();
    const QString gender =
        normalize_child_gender(entry.contains("gender") ? entry["gender"] : Json());

    int match = -1;
    const int count = report_model->get_child_count();
    for (int i = 0; i < count && match < 0; ++i) {
        const Json& child = report_model->children[static_cast<size_t>(i)];
        if (!child.is_object()) continue;
        if (!child_id.isEmpty() ? json_text(child, "child_id").trimmed() == child_id
                                : json_text(child, "child_name").trimmed() == name)
            match = i;
    }
    const QString name_path = QStringLiteral("children[%1].child_name");
    if (_history_read_only) {
        if (match < 0) return;
        emit child_selection_changed(match);
        emit field_focused_signal(name_path.arg(match));
        return;
    }
    if (match >= 0) {
        if (!entry.empty()) {
            try {
                report_model->set_field(QStringLiteral("children[%1].gender").arg(match), gender,
                                        QStringLiteral("user"), true);
            } catch (const std::exception& e) {
                _show_write_error(QString::fromUtf8(e.what()));
            }
        }
        const int on_screen = current_child_index();
        if (match != on_screen) {
            if (on_screen >= 0) save_current_child_data();
            emit child_selection_changed(match);
            emit field_focused_signal(name_path.arg(match));
        } else {
            save_current_child_data();
            load_current_child_data();
            emit field_focused_signal(name_path.arg(match));
            if (on_temp_save_requested) on_temp_save_requested(QString());
        }
        return;
    }
    if (!on_child_added) return;
    try {
        const int added = on_child_added(name, child_id, gender);
        if (added >= 0) {
            emit child_selection_changed(added);
            emit field_focused_signal(name_path.arg(added));
        }
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Adding the chosen child failed:" << e.what();
    }
}

void ReportEditorPanel::on_child_gender_changed(const QString& value) {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) return;
    const QString path = QStringLiteral("children[%1].gender").arg(index);
    const QString normalized = normalize_child_gender(value);
    if (_store_child_value(path, normalized, false)) emit field_edited(path, to_std(normalized));
}

void ReportEditorPanel::add_new_child() {
    if (_history_read_only) return;
    if (current_child_index() >= 0) save_current_child_data();
    AddChildDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.child_name();
    if (name.isEmpty() || !on_child_added) return;
    try {
        on_child_added(name, QString(), dialog.gender());
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Adding a child failed:" << e.what();
    }
}

void ReportEditorPanel::remove_current_child() {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) {
        message_box::information(this, texts::get(texts::TITLE, "notice"),
                                 texts::get(texts::BODY, "select_child_first"));
        return;
    }
    if (on_child_removed) on_child_removed(index);
}

// ---------------------------------------------------------------------------------------------
// Classroom moments

bool ReportEditorPanel::_skip_mark() const {
    const std::optional<Json> v =
        report_model->get_field(QStringLiteral("common.classroom_moments_skip"));
    return normalize_classroom_moments_skip(v ? &*v : nullptr);
}

void ReportEditorPanel::_update_classroom_moments_controls() {
    const bool has_media = classroom_moments_list->count() > 0;
    const bool skipped = _skip_mark();
    const int selected = static_cast<int>(classroom_moments_list->selectedItems().size());
    const int row = classroom_moments_list->currentRow();
    const bool single = selected == 1 && row >= 0;
    const bool editable = !_history_read_only;
    const bool show_lists = has_media && !skipped;
    classroom_moments_list->setVisible(show_lists);
    classroom_moments_preview_list->setVisible(show_lists);
    classroom_moments_list->setEnabled(editable && !skipped);
    classroom_moments_preview_list->setEnabled(editable && !skipped);
    classroom_moments_upload_btn->setEnabled(editable);
    classroom_moments_remove_btn->setEnabled(editable && !skipped && selected > 0);
    classroom_moments_clear_btn->setEnabled(editable && !skipped && has_media);
    classroom_moments_move_up_btn->setEnabled(editable && !skipped && single && row > 0);
    classroom_moments_move_down_btn->setEnabled(editable && !skipped && single &&
                                                row < classroom_moments_list->count() - 1);
    classroom_moments_skip_btn->setEnabled(!has_media && editable && !skipped);
    classroom_moments_skip_btn->setText(label_text("editor_skip_media"));
}

void ReportEditorPanel::_refresh_classroom_moments_preview() {
    classroom_moments_preview_list->clear();
    for (int i = 0; i < classroom_moments_list->count(); ++i) {
        const QString path = classroom_moments_list->item(i)->text();
        const QString suffix = QStringLiteral(".") + QFileInfo(path).suffix().toLower();
        if (!IMAGE_EXTENSIONS.contains(suffix)) continue;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QSize size = reader.size();
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
        if (size.isValid()) reader.setScaledSize(size.scaled(116, 116, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull()) continue;
        const QPixmap pixmap = QPixmap::fromImage(
            image.scaled(116, 116, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        auto* item = new QListWidgetItem(QIcon(pixmap), QString());
        item->setSizeHint(QSize(124, 124));
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        classroom_moments_preview_list->addItem(item);
    }
    _update_classroom_moments_controls();
}

}  // namespace wh
