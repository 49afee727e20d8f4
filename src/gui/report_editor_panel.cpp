/*
 * Builds the report form and keeps it in step with the model. Widgets sit in field_widgets under a
 * common field's path or under "child." plus a field name; one set of child widgets serves
 * whichever child the index callback names. Edits go through the change handlers to set_field, and
 * field_edited follows when the model accepts the value. In the other direction, load_from_model,
 * update_field and set_current_child_index fill the widgets, blocking signals where a refill would
 * look like an edit. The field handlers and save_current_child_data store nothing while the
 * history is read-only.
 */
#include "gui/report_editor_panel.h"

#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <exception>

#include "gui/accessible_names.h"
#include "gui/editor/add_child_dialog.h"
#include "gui/editor/classroom_moments_block.h"
#include "gui/editor/form_style.h"
#include "gui/editor/input_guard.h"
#include "gui/editor/roster_entries.h"
#include "gui/editor/roster_selectors.h"
#include "gui/editor/step_fields.h"
#include "gui/editor/tab_order.h"
#include "gui/editor/widget_values.h"
#include "gui/message_box.h"
#include "models/report_model.h"
#include "utils/child_gender.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcEditor, "gui.report_editor_panel")

namespace wh {

using editor::care_default;
using editor::label_text;
using editor::value_text;

// ---------------------------------------------------------------------------------------------
// Panel construction

ReportEditorPanel::ReportEditorPanel(ReportModel* report_model, StepManager* step_manager,
                                     ChildIndexProvider current_child_index,
                                     ChildAdded on_child_added, ChildRemoved on_child_removed,
                                     TempSaveRequest on_temp_save_requested,
                                     TeacherSessionProvider teacher_session_provider,
                                     RosterChildrenProvider roster_children_provider,
                                     QWidget* parent)
    : ReportEditorPanel(report_model, step_manager, std::move(current_child_index),
                        std::move(on_child_added), std::move(on_child_removed),
                        std::move(on_temp_save_requested), std::move(teacher_session_provider),
                        std::move(roster_children_provider), nullptr, nullptr, parent) {}

// The shorter constructor delegates here with null providers for the class and teacher options.
// The model is used without a null check during construction and afterwards, so it must exist
// before the panel and stay alive as long as the panel works with it.
ReportEditorPanel::ReportEditorPanel(
    ReportModel* report_model, StepManager* step_manager, ChildIndexProvider current_child_index,
    ChildAdded on_child_added, ChildRemoved on_child_removed,
    TempSaveRequest on_temp_save_requested, TeacherSessionProvider teacher_session_provider,
    RosterChildrenProvider roster_children_provider, ClassOptionsProvider class_options_provider,
    TeacherOptionsProvider teacher_options_provider, QWidget* parent)
    : QWidget(parent),
      _report_model(report_model),
      _step_manager(step_manager),
      _get_current_child_index(std::move(current_child_index)),
      _on_child_added(std::move(on_child_added)),
      _on_child_removed(std::move(on_child_removed)),
      _on_temp_save_requested(std::move(on_temp_save_requested)),
      _teacher_session_provider(std::move(teacher_session_provider)),
      _roster_children_provider(std::move(roster_children_provider)),
      _class_options_provider(std::move(class_options_provider)),
      _teacher_options_provider(std::move(teacher_options_provider)) {
    // The order matters: loading fills widgets that init_ui has created, and the tab order is
    // collected from field_widgets and child_fields, which init_ui also fills.
    init_ui();
    load_from_model();
    setup_tab_order();
    const QString report_date = editor::REPORT_DATE.to_string();
    // A missing or blank report date becomes today's, in the form yyyy-MM-dd that update_field
    // parses. The model is written directly, and the widget is then set with its signals blocked;
    // otherwise dateChanged would store the same value again and send the edit and focus signals.
    if (value_text(_report_model->get_field(report_date)).trimmed().isEmpty()) {
        const QDate today = QDate::currentDate();
        _report_model->set_field(report_date, today.toString(QStringLiteral("yyyy-MM-dd")),
                                 QStringLiteral("user"), true);
        const QSignalBlocker blocker(report_date_input);
        report_date_input->setDate(today);
    }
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
    // The scroll area takes the keyboard focus: it is said by the editor's heading.
    accessibility::set_name(scroll_area, title_label->text());
    auto* content = new QWidget(scroll_area);
    auto* content_layout = new QVBoxLayout(content);

    common_group = create_common_group();
    content_layout->addWidget(common_group);
    separator = new QFrame(content);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background-color: #ddd;"));
    content_layout->addWidget(separator);
    child_group = create_child_group();
    // A second pointer to the same group, not another widget.
    child_group_widget = child_group;
    content_layout->addWidget(child_group);
    // The stretch takes up spare height, so the visible group stays at the top of the scroll area.
    content_layout->addStretch(1);

    scroll_area->setWidget(content);
    layout->addWidget(scroll_area, 1);
    show_section(QStringLiteral("common"));
}

QGroupBox* ReportEditorPanel::create_common_group() {
    QGroupBox* group = editor::section_group(label_text("editor_common_section"));
    // The group's bold font is for its title only: the rows sit in a body with the normal font.
    auto* v = new QVBoxLayout(editor::group_body(group));
    const QFont body_font = editor::body_font();

    // The lambda borrows the group, the layout and the font by reference, which is fine because it
    // is called only inside this method. The signal handlers below outlive the method, so they
    // copy the path instead.
    auto add_row = [&](const char* label_key, QWidget* field) {
        auto* row = new QHBoxLayout();
        QLabel* label = editor::field_label(label_text(label_key), group, 120);
        accessibility::tie_label(label, field);
        row->addWidget(label);
        field->setMinimumWidth(200);
        field->setFont(body_font);
        row->addWidget(field, 1);
        v->addLayout(row);
    };

    const QString date_path = editor::REPORT_DATE.to_string();
    report_date_input = new DateEditWithFocus(group, date_path);
    editor::guard_against_stray_input(report_date_input);
    add_row("editor_report_date", report_date_input);
    field_widgets[date_path] = report_date_input;
    connect(report_date_input, &QDateEdit::dateChanged, this,
            [this](const QDate& d) { on_date_changed(d); });
    connect(report_date_input, &DateEditWithFocus::field_focused, this,
            [this, date_path](const QString&) { emit field_focused_signal(date_path); });

    class_input = new ComboBoxWithPopup(group, editor::CLASS_NAME.to_string());
    add_row("editor_class_name", class_input);
    teacher_input = new ComboBoxWithPopup(group, editor::TEACHER_NAME.to_string());
    add_row("editor_teacher_name", teacher_input);
    for (ComboBoxWithPopup* combo : {class_input, teacher_input}) {
        combo->setEditable(false);
        editor::guard_against_stray_input(combo);
        // The dereference needs a field path to be set; both selectors are constructed with one
        // just above.
        const QString path = *combo->field_path;
        field_widgets[path] = combo;
        connect(combo, &ComboBoxWithPopup::field_focused, this,
                [this, path](const QString&) { emit field_focused_signal(path); });
        // activated also fires when the user picks the entry that is already current, so the field
        // is announced as focused even if its value stays the same.
        connect(combo, &QComboBox::activated, this,
                [this, path](int) { emit field_focused_signal(path); });
    }
    // By index: two schools may have classes of the same name.
    connect(class_input, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_class_name_changed(class_input->itemText(index)); });
    // Followed by text: a move between two entries with the same text is no change here, whereas
    // the class selector reacts to the index.
    connect(teacher_input, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { on_teacher_name_changed(text); });

    _create_classroom_moments_block(group, v);

    // Common content fields.
    for (const auto& [field_path, step] : editor::common_content_steps(_step_manager)) {
        const QString path = field_path.to_string();
        QLabel* label = editor::field_label(step.title + QStringLiteral(":"), group, 0, true);
        v->addWidget(label);
        // The text box receives the address of tab_order_widgets, which is still empty at this
        // point. setup_tab_order fills that same vector later, so it must remain this member and
        // not be replaced by another list.
        auto* edit = new TabEnabledTextEdit(group, &tab_order_widgets, path);
        accessibility::tie_label(label, edit);
        edit->setFont(body_font);
        edit->setPlaceholderText(step.prompt_text + QStringLiteral("..."));
        edit->setMinimumHeight(80);
        edit->setMaximumHeight(150);
        v->addWidget(edit);
        field_widgets[path] = edit;
        // The model is written on every text change, not when the field loses focus, so there is
        // no pending common text to save later.
        connect(edit, &QTextEdit::textChanged, this,
                [this, edit, path] { on_field_changed(path, to_std(edit->toPlainText())); });
        connect(edit, &TabEnabledTextEdit::field_focused, this,
                [this](const QString& p) { emit field_focused_signal(p); });
    }
    return group;
}

QGroupBox* ReportEditorPanel::create_child_group() {
    QGroupBox* group = editor::section_group(label_text("editor_individual_section"));
    auto* v = new QVBoxLayout(editor::group_body(group));
    const QFont body_font = editor::body_font();

    auto* first = new QHBoxLayout();
    QLabel* child_name_label = editor::field_label(label_text("editor_child_name"), group, 80);
    first->addWidget(child_name_label);
    child_name_combo = new ComboBoxWithPopup(group);
    accessibility::tie_label(child_name_label, child_name_combo);
    // The combo carries just the field name, because the full path depends on the child on screen;
    // the focus handler below builds it from the current index.
    child_name_combo->_field_name = QLatin1String(editor::CHILD_NAME_KEY);
    child_name_combo->setEditable(false);
    child_name_combo->setMinimumWidth(200);
    child_name_combo->setFont(body_font);
    editor::guard_against_stray_input(child_name_combo);
    first->addWidget(child_name_combo, 1);
    add_child_btn = new QPushButton(QStringLiteral("+"), group);
    add_child_btn->setToolTip(label_text("editor_add_child_tooltip"));
    accessibility::set_name(add_child_btn, add_child_btn->toolTip());  // it shows only "+"
    delete_child_btn = new QPushButton(QStringLiteral("-"), group);
    delete_child_btn->setToolTip(label_text("editor_delete_child_tooltip"));
    accessibility::set_name(delete_child_btn, delete_child_btn->toolTip());  // only "-"
    for (QPushButton* b : {add_child_btn, delete_child_btn}) {
        b->setMaximumWidth(30);
        b->setFont(editor::bold_body_font());
        first->addWidget(b);
    }
    QLabel* gender_label = editor::field_label(label_text("editor_child_gender"), group, 60);
    first->addWidget(gender_label);
    child_gender_combo = new QComboBox(group);
    accessibility::tie_label(gender_label, child_gender_combo);
    child_gender_combo->setFont(body_font);
    child_gender_combo->addItems(child_gender_options());
    editor::guard_against_stray_input(child_gender_combo);
    first->addWidget(child_gender_combo);
    v->addLayout(first);

    // activated answers the user's picks only. Rebuilding the list or selecting a name from code
    // does not switch the child through this handler.
    connect(child_name_combo, &QComboBox::activated, this,
            [this](int index) { on_child_name_selected(index); });
    connect(child_name_combo, &ComboBoxWithPopup::field_focused, this, [this](const QString&) {
        const int index = current_child_index();
        if (index >= 0)
            emit field_focused_signal(
                _child_path(index, QLatin1String(editor::CHILD_NAME_KEY)).to_string());
    });
    // This signal also fires when code changes the gender, which is why set_current_child_index
    // blocks it while it shows another child.
    connect(child_gender_combo, &QComboBox::currentTextChanged, this,
            [this](const QString& value) { on_child_gender_changed(value); });
    connect(add_child_btn, &QPushButton::clicked, this, [this] { add_new_child(); });
    connect(delete_child_btn, &QPushButton::clicked, this, [this] { remove_current_child(); });

    for (const auto& [field_name, step] : editor::child_field_steps(_step_manager)) {
        // The key holds no index, so switching children reuses the widget: the same entry serves
        // child 0 and child 3, and the index is added when a path for the model is needed.
        const QString key = QStringLiteral("child.") + field_name;
        if (step.input_type == QStringLiteral("select")) {
            auto* row = new QHBoxLayout();
            QLabel* label = editor::field_label(step.title + QStringLiteral(":"), group, 80);
            row->addWidget(label);
            auto* combo = new ComboBoxWithPopup(group);
            accessibility::tie_label(label, combo);
            combo->_field_name = field_name;
            combo->setEditable(false);
            combo->setMinimumWidth(200);
            combo->setFont(body_font);
            editor::guard_against_stray_input(combo);
            for (const QString& option : step.options) {
                // Options are stored trimmed, as on_child_select_field_changed trims the text it
                // reads back; blank options are left out, so an empty value never stands as an
                // entry of the list.
                const QString t = option.trimmed();
                if (!t.isEmpty()) combo->addItem(t);
            }
            _clear_child_widget(field_name, combo);
            row->addWidget(combo, 1);
            v->addLayout(row);
            field_widgets[key] = combo;
            // Connected after the options are filled in, because adding the first item to an empty
            // combo moves its index from -1 to 0 and would run the handler while the form is still
            // being built.
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, field_name](int) { on_child_select_field_changed(field_name); });
            connect(combo, &ComboBoxWithPopup::field_focused, this,
                    [this, field_name](const QString&) { on_child_field_focused(field_name); });
        } else {
            QLabel* label = editor::field_label(step.title + QStringLiteral(":"), group, 0, true);
            v->addWidget(label);
            auto* edit = new TabEnabledTextEdit(group, &tab_order_widgets);
            accessibility::tie_label(label, edit);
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
        // This list keeps the order of the steps and drives the later loops that save, show and
        // chain the child fields; a field missing from it would be skipped by all three.
        child_fields.emplace_back(field_name, step);
    }
    return group;
}

void ReportEditorPanel::setup_tab_order() {
    // Starting from an empty list lets the method run again without duplicates. Fields come in
    // reading order, common ones before child ones, and a field without a widget is left out.
    tab_order_widgets.clear();
    tab_order_widgets.push_back(report_date_input);
    tab_order_widgets.push_back(class_input);
    tab_order_widgets.push_back(teacher_input);
    tab_order_widgets.push_back(classroom_moments_list);
    for (const auto& [path, step] : editor::common_content_steps(_step_manager)) {
        if (QWidget* w = field_widget(path.to_string())) tab_order_widgets.push_back(w);
    }
    for (const auto& [field_name, step] : child_fields) {
        if (QWidget* w = field_widget(QStringLiteral("child.") + field_name))
            tab_order_widgets.push_back(w);
    }
    editor::chain_tab_order(tab_order_widgets);
}

// ---------------------------------------------------------------------------------------------
// Helpers

int ReportEditorPanel::current_child_index() const {
    // Without a callback, or when it throws, the result is -1, which callers treat as "no child on
    // screen"; the exception does not reach the Qt event handlers that ask for the index.
    if (!_get_current_child_index) return -1;
    try {
        return _get_current_child_index();
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Reading the current child failed:" << e.what();
        return -1;
    }
}

QWidget* ReportEditorPanel::field_widget(const QString& key) const {
    const auto it = field_widgets.find(key);
    return it == field_widgets.end() ? nullptr : it->second;
}

FieldPath ReportEditorPanel::_child_path(int index, const QString& field_name) {
    return FieldPath::child(index, field_name);
}

void ReportEditorPanel::_show_write_error(const QString& detail) {
    qCWarning(lcEditor).noquote() << "The report refused a value:" << detail;
    message_box::critical(this, texts::get(texts::TITLE, "error"),
                          texts::fill(texts::BODY, "generic_failed", {{"err", detail}}));
}

// ---------------------------------------------------------------------------------------------
// View to model

void ReportEditorPanel::on_field_changed(const QString& path, const Json& value) {
    // Widgets can still send change signals in read-only mode, for instance when they are
    // refilled, so the handler itself refuses to write.
    if (_history_read_only) return;
    try {
        _report_model->set_field(path, value, QStringLiteral("user"), true);
    } catch (const std::exception& e) {
        _show_write_error(QString::fromUtf8(e.what()));
        return;
    }
    // Sent after the model has accepted the value, so listeners never hear of a refused one. A
    // refusal leaves the typed text in the widget.
    emit field_edited(path, value);
}

void ReportEditorPanel::on_date_changed(const QDate& date) {
    const QString path = editor::REPORT_DATE.to_string();
    on_field_changed(path, to_std(date.toString(QStringLiteral("yyyy-MM-dd"))));
    emit field_focused_signal(path);
}

// Stores one value of a child and reports a refusal to the user. The result tells the caller
// whether the model took the value, and emit_edit set to false stores it without telling the
// listeners of field_edited.
bool ReportEditorPanel::_store_child_value(const FieldPath& path, const QString& value,
                                           bool emit_edit) {
    const QString text = path.to_string();
    try {
        _report_model->set_field(text, value, QStringLiteral("user"), true);
    } catch (const std::exception& e) {
        _show_write_error(QString::fromUtf8(e.what()));
        return false;
    }
    if (emit_edit) emit field_edited(text, Json(to_std(value)));
    return true;
}

void ReportEditorPanel::on_child_text_field_changed(const QString& field_name) {
    if (_history_read_only) return;
    auto* edit = qobject_cast<QTextEdit*>(field_widget(QStringLiteral("child.") + field_name));
    if (!edit) return;
    const int index = current_child_index();
    if (index < 0) {
        {
            // The typed text has no child to belong to and is removed. Without the blocker, clear
            // would send textChanged and enter this handler again, with a second message. The
            // inner scope ends the blocking before the modal box opens.
            const QSignalBlocker blocker(edit);
            edit->clear();
        }
        message_box::information(this, texts::get(texts::TITLE, "notice"),
                                 texts::get(texts::BODY, "select_child_first"));
        return;
    }
    _store_child_value(_child_path(index, field_name), edit->toPlainText(), true);
}

void ReportEditorPanel::on_child_select_field_changed(const QString& field_name) {
    if (_history_read_only) return;
    const int index = current_child_index();
    // Unlike the text fields, a select field stays silent without a child, because its index can
    // also change when code clears or fills it.
    if (index < 0) return;
    auto* combo = qobject_cast<QComboBox*>(field_widget(QStringLiteral("child.") + field_name));
    if (!combo) return;
    QString value = combo->currentIndex() < 0 ? QString() : combo->currentText().trimmed();
    // An empty choice is replaced by the field's default, in the widget as well as in the model,
    // so both agree. A field that has no default stores the empty text.
    if (value.isEmpty()) {
        const QString def = care_default(field_name);
        if (!def.isEmpty()) {
            value = def;
            editor::select_combo_text(combo, def);
        }
    }
    _store_child_value(_child_path(index, field_name), value, true);
}

void ReportEditorPanel::on_child_field_focused(const QString& field_name) {
    const int index = current_child_index();
    if (index >= 0) emit field_focused_signal(_child_path(index, field_name).to_string());
}

// Writes all child widgets to the child that the index callback names now, so it must run before
// that index moves on. It sends no field_edited signals.
void ReportEditorPanel::save_current_child_data() {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) return;
    QStringList refused;
    for (const auto& [field_name, step] : child_fields) {
        QWidget* w = field_widget(QStringLiteral("child.") + field_name);
        if (!w) continue;
        try {
            _report_model->set_field(_child_path(index, field_name).to_string(),
                                     editor::child_widget_value(field_name, w),
                                     QStringLiteral("user"), true);
        } catch (const std::exception& e) {
            // Refusals are collected so that one bad field does not stop the rest: with five
            // fields and the third refused, four are stored and the user sees a single message.
            // Several refusals appear in it one per line.
            refused << QString::fromUtf8(e.what());
        }
    }
    if (!refused.isEmpty()) _show_write_error(refused.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------------------------
// Model to view

void ReportEditorPanel::_set_child_widget_value(const QString& field_name, QWidget* widget,
                                                const QString& value) {
    editor::set_child_widget_value(field_name, widget, value);
}

void ReportEditorPanel::_clear_child_widget(const QString& field_name, QWidget* widget) {
    editor::clear_child_widget(field_name, widget);
}

// Shows one model value in its widget without writing to the model itself. A path that cannot be
// parsed and an exception on the way are logged, not shown in a box, and a field without a widget
// is ignored.
void ReportEditorPanel::update_field(const QString& path, const Json& value) {
    try {
        const std::optional<FieldPath> parsed = FieldPath::parse(path);
        if (!parsed) {
            qCWarning(lcEditor).noquote() << "Not a field path:" << path;
            return;
        }
        if (parsed->is_child()) {
            // A value for a child that is not on screen must not land in the shared widgets: with
            // child 0 shown, an update for child 2 is dropped here, and set_current_child_index
            // reads it from the model when child 2 is shown.
            if (parsed->index != current_child_index()) return;
            if (QWidget* w = field_widget(QStringLiteral("child.") + parsed->key))
                _set_child_widget_value(parsed->key, w, value_text(value));
            return;
        }
        if (*parsed == editor::CLASS_NAME || *parsed == editor::TEACHER_NAME)
            return;  // the selectors manage their own lists
        QWidget* w = field_widget(path);
        if (!w) return;
        if (w == classroom_moments_list) {
            _show_stored_classroom_moments(value);
            return;
        }
        if (auto* date = qobject_cast<QDateEdit*>(w)) {
            const QDate d =
                QDate::fromString(value_text(value).trimmed(), QStringLiteral("yyyy-MM-dd"));
            // A date edit cannot show "no date", so an empty or malformed value leaves the date on
            // display unchanged.
            if (!d.isValid()) return;
            const QSignalBlocker blocker(date);
            date->setDate(d);
            return;
        }
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            const QString text = value_text(value);
            // Setting equal text again would move the cursor to the start and drop the undo
            // history, for example when a value the user has just typed comes back from the model.
            if (edit->toPlainText() == text) return;
            const QSignalBlocker blocker(edit);
            edit->setPlainText(text);
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w))
            editor::select_combo_text(combo, value_text(value));
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Showing" << path << "failed:" << e.what();
    }
}

// Shows a child in the shared widgets; it does not change the index that the callback returns,
// which belongs to the panel's owner. An index outside the children empties the form.
void ReportEditorPanel::set_current_child_index(int index, bool skip_save) {
    const int on_screen = current_child_index();
    // The save uses the callback's index, so it works only while the callback still names the old
    // child: going from 0 to 1, child 0 is stored first. If the owner has already moved to 1, both
    // numbers are equal and nothing is saved. Callers pass skip_save when the widgets hold
    // outdated values that must not overwrite the model.
    if (!skip_save && on_screen >= 0 && on_screen != index) save_current_child_data();

    // With three children, 0 to 2 are valid; -1 and 3 are not.
    const bool valid = index >= 0 && index < _report_model->get_child_count();
    {
        // Both blockers last until the name and gender are set. Otherwise the gender handler would
        // take the new child's value for an edit by the user.
        const QSignalBlocker name_blocker(child_name_combo);
        const QSignalBlocker gender_blocker(child_gender_combo);
        if (valid) {
            const QString name = _report_model->get_child_name(index);
            int i = child_name_combo->findText(name);
            // The list may lack the child's name; it is added so that the combo can show it.
            if (i < 0) {
                child_name_combo->addItem(name);
                i = child_name_combo->count() - 1;
            }
            child_name_combo->setCurrentIndex(i);
            const std::optional<Json> gender = _report_model->get_field(
                _child_path(index, QLatin1String(editor::CHILD_GENDER_KEY)).to_string());
            child_gender_combo->setCurrentText(
                normalize_child_gender(gender ? *gender : Json(nullptr)));
        } else {
            child_name_combo->setCurrentIndex(-1);
            child_gender_combo->setCurrentText(QStringLiteral("auto"));
        }
    }
    // Stays null for an invalid index, and the loop then clears every child field that has a
    // widget.
    const Json* child = nullptr;
    if (valid && _report_model->children.is_array())
        child = &_report_model->children[static_cast<size_t>(index)];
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
        // An absent or empty value first clears the widget, so that nothing of the previously
        // shown child remains in it.
        if (value.isEmpty()) _clear_child_widget(field_name, w);
        _set_child_widget_value(field_name, w, value);
    }
}

// Redraws the current child from the model. The save is skipped because the model's values are the
// ones to keep here, not those in the widgets.
void ReportEditorPanel::load_current_child_data() {
    set_current_child_index(current_child_index(), true);
}

void ReportEditorPanel::load_from_model() {
    for (const auto& [path, step] : editor::common_steps(_step_manager)) {
        const QString text = path.to_string();
        const std::optional<Json> v = _report_model->get_field(text);
        // A missing common field is shown as empty text, so a value left from an earlier report
        // disappears; the date and the classroom moments below get null instead.
        update_field(text, v ? *v : Json(""));
    }
    for (const FieldPath& path : {editor::REPORT_DATE, editor::CLASSROOM_MOMENTS}) {
        const QString text = path.to_string();
        const std::optional<Json> v = _report_model->get_field(text);
        update_field(text, v ? *v : Json(nullptr));
    }
    _update_classroom_moments_controls();
    refresh_classes_list(_history_read_only);
    refresh_teachers_list(_history_read_only);
    // The names are refreshed before a child is shown, because set_current_child_index looks the
    // name up in that list.
    refresh_children_list();
    const int on_screen = current_child_index();
    // With index -1 and two children, child 0 is shown, and nothing is saved since no child was on
    // screen. With no children, -1 empties the child fields.
    if (on_screen >= 0)
        load_current_child_data();
    else if (_report_model->get_child_count() > 0)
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
        // An unknown section name leaves the visible section as it is.
        return;
    }
    // One group at a time is visible, so there is nothing to separate.
    separator->setVisible(false);
}

void ReportEditorPanel::set_history_read_only(bool flag) {
    // Stored before the widgets change, so when the mode is being turned on, a signal sent during
    // the steps below already finds the field handlers closed.
    _history_read_only = flag;
    for (const auto& [key, w] : field_widgets) {
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            // Text boxes become read-only instead of disabled, so that old text can still be
            // scrolled, selected and copied. Date, selectors and lists are disabled, since a combo
            // box has no such read-only state.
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
    // The lists are refreshed after the flag is set, and the classroom moments controls are
    // updated last, after the loop above has switched all their buttons alike.
    refresh_children_list();
    refresh_classes_list(flag);
    refresh_teachers_list(flag);
    _update_classroom_moments_controls();
}

}  // namespace wh
