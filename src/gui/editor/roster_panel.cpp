// The editor panel's class, teacher and child selectors and its child management (add,
// remove, gender): the roster half of the panel, beside the field binding in
// report_editor_panel.cpp.
#include "gui/report_editor_panel.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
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
#include <optional>
#include <utility>

#include "gui/editor/add_child_dialog.h"
#include "gui/editor/classroom_moments_block.h"
#include "gui/editor/form_style.h"
#include "gui/editor/input_guard.h"
#include "gui/editor/media_thumbnails.h"
#include "gui/editor/roster_entries.h"
#include "gui/editor/roster_selectors.h"
#include "gui/editor/step_fields.h"
#include "gui/editor/tab_order.h"
#include "gui/editor/widget_values.h"
#include "gui/message_box.h"
#include "models/report_model.h"
#include "utils/child_gender.h"
#include "utils/texts.h"

// Only declares the category: one other source file has to define it with Q_LOGGING_CATEGORY, or
// linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcEditor)

namespace wh {

using editor::care_default;
using editor::label_text;
using editor::value_text;

// ---------------------------------------------------------------------------------------------
// Selectors

void ReportEditorPanel::set_option_providers(ClassOptionsProvider classes,
                                             TeacherOptionsProvider teachers) {
    // Storing the providers refills nothing; they are first asked at the next refresh. An empty
    // function is allowed and makes the selector fall back to the report's own class or teacher.
    _class_options_provider = std::move(classes);
    _teacher_options_provider = std::move(teachers);
}

// Three outcomes that refresh_classes_list treats differently. Without a provider the report's own
// class is the single option. std::nullopt passes on the provider's "no list" and leaves the
// selector empty. An empty array, also used for a failed read or a value that is no array, still
// lets the report's class be shown as a kept item.
std::optional<Json> ReportEditorPanel::_class_options() {
    if (!_class_options_provider) return editor::report_class_options(*_report_model);
    try {
        const std::optional<Json> options = _class_options_provider();
        if (!options) return std::nullopt;
        return options->is_array() ? *options : Json::array();
    } catch (const std::exception& e) {
        // A list that could not be read: the report's class is kept.
        qCWarning(lcEditor).noquote() << "Reading the class options failed:" << e.what();
        return Json::array();
    }
}

// Same pattern as _class_options: no provider gives the report's own teacher, and an exception
// becomes an empty list, not std::nullopt, so that refresh_teachers_list still shows the stored
// name.
std::optional<QStringList> ReportEditorPanel::_teacher_options(const QString& school_id,
                                                               const QString& class_id) {
    if (!_teacher_options_provider) return editor::report_teacher_names(*_report_model);
    try {
        return _teacher_options_provider(school_id, class_id);
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Reading the teacher options failed:" << e.what();
        return QStringList();
    }
}

void ReportEditorPanel::refresh_classes_list(bool preserve_current_value) {
    // Only the entries change: the model is never written and nothing is emitted.
    _refreshing_class_options = true;
    // The selection is worked out from the model and not from the item on screen, so the three
    // values are the ones the refilled list is matched against.
    const QString current = editor::common_text(*_report_model, "class_name");
    const QString school_id = editor::common_text(*_report_model, "school_id");
    const QString class_id = editor::common_text(*_report_model, "class_id");
    const std::optional<Json> options = _class_options();
    {
        // Clearing, filling and selecting all change the current item. Unblocked, they would reach
        // on_class_name_changed as if the teacher had chosen a class.
        const QSignalBlocker blocker(class_input);
        class_input->clear();
        if (options) {
            for (const Json& option : *options) {
                if (!option.is_object()) continue;
                QString name = json_text(option, "name").trimmed();
                if (name.isEmpty()) name = json_text(option, "class_id").trimmed();
                class_input->addItem(name, editor::entry_item_data(option));
            }
        }
        // Counted before the kept item is added, because that item is no real choice. With an
        // empty list and the report's class "Bears", the box holds one item but `listed` is 0, so
        // it shows "Bears" and stays disabled.
        const int listed = class_input->count();
        int selected =
            options ? editor::matching_class_option(*options, school_id, class_id, current) : -1;
        // A class the list lacks (or a list that could not be read) stays as it is, on screen.
        if (selected < 0 && options && !current.isEmpty()) {
            // `preserve_current_value` does not decide whether the class is kept; it only adds the
            // history mark to the item's data.
            class_input->addItem(current, editor::entry_item_data(editor::kept_class_data(
                                              school_id, class_id, preserve_current_value)));
            selected = class_input->count() - 1;
        }
        class_input->setCurrentIndex(selected);
        class_input->setEnabled(!_history_read_only && listed > 0);
    }
    _refreshing_class_options = false;
}

// Brings the report's class in line with the list now in the selector, so refresh_classes_list has
// to run first. Returns true only when the model was rewritten; the history state, a list without
// real classes and ids that already match all return false and leave everything as it was.
bool ReportEditorPanel::keep_class_within_scope() {
    if (_history_read_only) return false;
    int first = -1;
    int listed_current = -1;
    for (int i = 0; i < class_input->count(); ++i) {
        const Json data = editor::entry_of_item_data(class_input->itemData(i));
        // Items without data and kept items are skipped: neither came from the list, so neither
        // can serve as the replacement.
        if (data.empty() || editor::is_kept_class_data(data)) continue;
        if (first < 0) first = i;
        if (i == class_input->currentIndex()) listed_current = i;
    }
    if (first < 0) return false;  // no class listed: the report's stays
    // The selected item wins if it is a listed one; otherwise the first listed class is taken.
    // With a kept item selected at row 2 and listed classes at rows 0 and 1, `listed_current`
    // stays -1 and row 0 is used.
    const int index = listed_current >= 0 ? listed_current : first;
    const Json data = editor::entry_of_item_data(class_input->itemData(index));
    const QString school_id = json_text(data, "school_id").trimmed();
    const QString class_id = json_text(data, "class_id").trimmed();
    const QString name = class_input->itemText(index).trimmed();
    const QString old_school = editor::common_text(*_report_model, "school_id");
    const QString old_class = editor::common_text(*_report_model, "class_id");
    if (school_id == old_school && class_id == old_class) return false;
    // A listed class found by its name alone only gets its ids; any other is another class.
    const bool other_class = listed_current < 0;
    qCInfo(lcEditor).noquote() << "The report takes a class the signed-in account may use.";
    for (const auto& [key, value] : {std::pair<const char*, QString>{"school_id", school_id},
                                     {"class_id", class_id},
                                     {"class_name", name}}) {
        const QString path = QStringLiteral("common.") + QLatin1String(key);
        // Not anyone's edit: the value came with the account's scope.
        _report_model->set_field_untracked(path, to_std(value));
    }
    {
        // Blocked so that on_class_name_changed does not run and ask the teacher about a switch
        // already made.
        const QSignalBlocker blocker(class_input);
        class_input->setCurrentIndex(index);
    }
    // Has to follow the new selection: the current item is spared, and until now that could be the
    // kept one.
    _drop_unselected_kept_classes();
    // The children belong to the former class, so they go only when the class is really another
    // one. A class that merely received its ids keeps them.
    if (other_class && _report_model->get_child_count() > 0) {
        _report_model->clear_children();
        emit child_selection_changed(-1);
    }
    // Both lists are refilled after the ids are written, since refresh_teachers_list reads the
    // school and class ids from the model.
    refresh_children_list();
    refresh_teachers_list(false);
    return true;
}

void ReportEditorPanel::_drop_unselected_kept_classes() {
    const QSignalBlocker blocker(class_input);
    // Runs backwards so that a removal does not shift the rows still to be visited. The current
    // index is read anew in each round because removing a row above the selected one moves it up
    // by one.
    for (int i = class_input->count() - 1; i >= 0; --i) {
        if (i == class_input->currentIndex()) continue;
        if (editor::is_kept_class_data(editor::entry_of_item_data(class_input->itemData(i))))
            class_input->removeItem(i);
    }
}

void ReportEditorPanel::_reselect_class(const QString& school_id, const QString& class_id,
                                        const QString& name) {
    // Puts the selector back on the report's class after a declined switch. The ids are compared
    // first, and the name is tried only when no item carries both. If that fails too, index -1
    // leaves nothing selected. The model is not touched.
    int index = -1;
    for (int i = 0; i < class_input->count() && index < 0; ++i) {
        const Json data = editor::entry_of_item_data(class_input->itemData(i));
        if (!data.empty() && json_text(data, "school_id").trimmed() == school_id &&
            json_text(data, "class_id").trimmed() == class_id)
            index = i;
    }
    if (index < 0 && !name.isEmpty()) index = class_input->findText(name);
    const QSignalBlocker blocker(class_input);
    class_input->setCurrentIndex(index);
}

// The teacher chose a class (the selector's signals are blocked while it is refilled).
void ReportEditorPanel::on_class_name_changed(const QString& text) {
    // An emptied selector is no choice, so a blank text never overwrites the stored class.
    if (text.trimmed().isEmpty()) return;
    const Json data = editor::entry_of_item_data(class_input->currentData());
    const bool is_record = !data.empty();
    const QString old_name = editor::common_text(*_report_model, "class_name");
    const QString old_school = editor::common_text(*_report_model, "school_id");
    const QString old_class = editor::common_text(*_report_model, "class_id");
    // An item without data has no ids of its own, so the report's are reused. `changed` is then
    // false: no question is asked, the children stay and only the name is written.
    const QString new_school = is_record ? json_text(data, "school_id").trimmed() : old_school;
    const QString new_class = is_record ? json_text(data, "class_id").trimmed() : old_class;
    // Ids decide, not names: going from school "s1", class "c1" to "s1", "c2" is a switch even
    // when both classes have the same name.
    const bool changed = new_school != old_school || new_class != old_class;
    // isEnabled() is false when the panel or any of its parents is disabled.
    const bool synchronise = isEnabled() && changed && !_history_read_only;
    const bool had_children = _report_model->get_child_count() > 0;

    // The question comes before the first write, so declining only has to restore the selector. It
    // is asked only when there are children to lose.
    if (synchronise && had_children && !_refreshing_class_options) {
        const auto answer = message_box::question(
            this, texts::get(texts::DIALOGS_EDITOR, "confirm_switch_class_title"),
            texts::fill(texts::DIALOGS_EDITOR, "confirm_switch_class_body",
                        {{"old_name", editor::switch_class_old_name(old_name, old_class)},
                         {"new_name", editor::switch_class_new_name(text, new_class)}}),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Any answer but Yes counts as No, including closing the box.
        if (answer != QMessageBox::Yes) {
            _reselect_class(old_school, old_class, old_name);
            return;
        }
    }
    if (is_record) {
        on_field_changed(QStringLiteral("common.school_id"), to_std(new_school));
        on_field_changed(QStringLiteral("common.class_id"), to_std(new_class));
    }
    on_field_changed(editor::CLASS_NAME.to_string(), to_std(text));
    // Once another class is chosen, the one the list lacked is no longer offered.
    if (changed) _drop_unselected_kept_classes();
    // The children are dropped after the new class is stored and before the roster is refilled,
    // and -1 tells listeners that no child is selected any more.
    if (synchronise && had_children) {
        _report_model->clear_children();
        emit child_selection_changed(-1);
    }
    refresh_children_list();
    if (synchronise && child_name_combo->count() > 0) {
        {
            // The index is set silently and the handler called by hand, so it runs exactly once.
            // Relying on the signal would miss the case where row 0 is already current, as Qt
            // reports only a change.
            const QSignalBlocker blocker(child_name_combo);
            child_name_combo->setCurrentIndex(0);
        }
        on_child_name_selected(0);
    }
    refresh_teachers_list(false);
}

void ReportEditorPanel::refresh_teachers_list(bool /*preserve_current_value*/) {
    // The entries only, as for the class: a name the list lacks stays, as an extra item.
    const QString current = editor::common_text(*_report_model, "teacher_name");
    // std::nullopt leaves the selector empty and disabled even if the report names a teacher; an
    // empty list still shows that name.
    const std::optional<QStringList> options =
        _teacher_options(editor::common_text(*_report_model, "school_id"),
                         editor::common_text(*_report_model, "class_id"));
    const QStringList cleaned = options ? editor::clean_teacher_options(*options) : QStringList();
    const QSignalBlocker blocker(teacher_input);
    teacher_input->clear();
    // With "Ana" stored and the options " Bo " and "Bo", `cleaned` is just "Bo" and the box lists
    // "Ana", then "Bo", with "Ana" selected.
    if (options && !current.isEmpty() && !cleaned.contains(current))
        teacher_input->addItem(current);
    teacher_input->addItems(cleaned);
    // Qt can select the first item by itself when a combo box is filled, so a report without a
    // teacher needs the explicit -1.
    teacher_input->setCurrentIndex(current.isEmpty() ? -1 : teacher_input->findText(current));
    // Depends on the cleaned options and not on the item count: the extra item alone offers
    // nothing to choose.
    teacher_input->setEnabled(!_history_read_only && !cleaned.isEmpty());
}

// The teacher chose a name.
void ReportEditorPanel::on_teacher_name_changed(const QString& text) {
    // A blank text is ignored, so clearing the selector cannot erase the stored teacher.
    if (!text.trimmed().isEmpty()) on_field_changed(editor::TEACHER_NAME.to_string(), to_std(text));
}

void ReportEditorPanel::refresh_role_based_options() {
    // In the history state the flag marks a kept class item with `preserved_history_value`.
    refresh_classes_list(_history_read_only);
    refresh_teachers_list(_history_read_only);
}

void ReportEditorPanel::refresh_children_list() {
    // Read before the box is cleared, because clearing loses the selected name.
    const QString remembered = child_name_combo->currentText();
    Json source = Json::array();
    // The history state shows the children stored in the report, even if a roster provider is set.
    if (_history_read_only || !_roster_children_provider) {
        source = editor::report_children_entries(*_report_model);
    } else {
        try {
            source = _roster_children_provider();
            if (!source.is_array()) source = Json::array();
        } catch (const std::exception& e) {
            qCWarning(lcEditor).noquote() << "Reading the class roster failed:" << e.what();
            source = Json::array();
        }
    }
    // Blocks only from here on, covering the refill and the selection, so that neither counts as
    // choosing a child, which could add one to the report.
    const QSignalBlocker blocker(child_name_combo);
    child_name_combo->clear();
    for (const Json& entry : source) {
        if (!entry.is_object()) continue;
        const QString name = json_text(entry, "name").trimmed();
        if (name.isEmpty()) continue;
        child_name_combo->addItem(name, editor::entry_item_data(entry));
    }
    child_name_combo->setEnabled(child_name_combo->count() > 0);
    QString wanted = remembered;
    const int on_screen = current_child_index();
    // Without a former selection the child on screen is used. A name missing from the new list
    // gives -1, and of several equal names the first is selected.
    if (wanted.isEmpty() && on_screen >= 0) wanted = _report_model->get_child_name(on_screen);
    child_name_combo->setCurrentIndex(wanted.isEmpty() ? -1 : child_name_combo->findText(wanted));
}

std::optional<QString> ReportEditorPanel::store_roster_gender(int child_index, const Json& entry) {
    // An entry without a gender is normalized from a null value. The contains() check has to come
    // first, as a const JSON object must not be indexed with a missing key.
    const QString gender =
        normalize_child_gender(entry.contains("gender") ? entry["gender"] : Json());
    // Returns the error text instead of throwing, so the caller can show it and still go on to
    // select the child; std::nullopt means the value was stored.
    try {
        _report_model->set_field(
            _child_path(child_index, QLatin1String(editor::CHILD_GENDER_KEY)).to_string(), gender,
            QStringLiteral("user"), true);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

void ReportEditorPanel::on_child_name_selected(int index) {
    // Choosing a child either shows the one already in the report or adds a new one. The model is
    // searched by the entry's child_id, or by name without one, and the result decides between the
    // branches below.
    if (index < 0 || index >= child_name_combo->count()) return;
    const QString name = child_name_combo->itemText(index).trimmed();
    if (name.isEmpty()) return;
    const Json entry = editor::entry_of_item_data(child_name_combo->itemData(index));
    const QString child_id = json_text(entry, "child_id").trimmed();
    const QString gender =
        normalize_child_gender(entry.contains("gender") ? entry["gender"] : Json());

    const int match = editor::find_report_child(*_report_model, child_id, name);
    const auto name_path = [](int i) {
        return _child_path(i, QLatin1String(editor::CHILD_NAME_KEY)).to_string();
    };
    if (_history_read_only) {
        // Read-only: a child in the report is shown, any other is ignored, and no gender is stored
        // or child added.
        if (match < 0) return;
        emit child_selection_changed(match);
        emit field_focused_signal(name_path(match));
        return;
    }
    if (match >= 0) {
        // The roster's gender replaces the report's. An item without data has nothing to say about
        // it and leaves it alone.
        if (!entry.empty()) {
            if (const std::optional<QString> failed = store_roster_gender(match, entry))
                _show_write_error(*failed);
        }
        const int on_screen = current_child_index();
        if (match != on_screen) {
            // The fields still hold the previous child's input, so it is saved before the
            // selection moves on.
            if (on_screen >= 0) save_current_child_data();
            emit child_selection_changed(match);
            emit field_focused_signal(name_path(match));
        } else {
            // The child is already on screen, so no selection change is announced; its fields are
            // saved and loaded again in place.
            save_current_child_data();
            load_current_child_data();
            emit field_focused_signal(name_path(match));
            if (_on_temp_save_requested) _on_temp_save_requested(QString());
        }
        return;
    }
    // The child is not in the report yet. The callback adds it and returns its index; a negative
    // one means there is no child to select.
    if (!_on_child_added) return;
    try {
        const int added = _on_child_added(name, child_id, gender);
        if (added >= 0) {
            emit child_selection_changed(added);
            emit field_focused_signal(name_path(added));
        }
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Adding the chosen child failed:" << e.what();
    }
}

void ReportEditorPanel::on_child_gender_changed(const QString& value) {
    if (_history_read_only) return;
    const int index = current_child_index();
    if (index < 0) return;
    const FieldPath path = _child_path(index, QLatin1String(editor::CHILD_GENDER_KEY));
    const QString normalized = normalize_child_gender(value);
    // The signal carries the normalized value, not the text from the selector, and is sent only
    // when the store call returns true.
    if (_store_child_value(path, normalized, false))
        emit field_edited(path.to_string(), to_std(normalized));
}

void ReportEditorPanel::add_new_child() {
    if (_history_read_only) return;
    // Saved before the dialog opens, so the input on screen is kept whatever the callback does
    // with the selection.
    if (current_child_index() >= 0) save_current_child_data();
    AddChildDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.child_name();
    if (name.isEmpty() || !_on_child_added) return;
    try {
        // The child gets an empty child_id, as it does not come from the roster. The returned
        // index is not used here, and no selection is announced.
        _on_child_added(name, QString(), dialog.gender());
    } catch (const std::exception& e) {
        qCWarning(lcEditor).noquote() << "Adding a child failed:" << e.what();
    }
}

void ReportEditorPanel::remove_current_child() {
    if (_history_read_only) return;
    const int index = current_child_index();
    // With no child on screen the teacher is told to select one, and the callback never sees a
    // negative index.
    if (index < 0) {
        message_box::information(this, texts::get(texts::TITLE, "notice"),
                                 texts::get(texts::BODY, "select_child_first"));
        return;
    }
    if (_on_child_removed) _on_child_removed(index);
}

}  // namespace wh
