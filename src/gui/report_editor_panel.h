#pragma once
// The report editor on the right of the main window: a scrollable form showing every field of
// the report, bound to the model in both directions. The common section holds the report date,
// class, teacher, classroom moments and the common content fields; the individual section the
// child selector, gender and the child's content and care fields. Content fields are built from
// the content steps, so a configured step gets its field without code changes.
//
// The panel keeps no child index: it reads the main window's through a provider.
#include <QComboBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "gui/editor/classroom_moments_view.h"
#include "gui/editor/combo_box_with_popup.h"
#include "gui/editor/date_edit_with_focus.h"
#include "gui/editor/tab_enabled_text_edit.h"
#include "models/field_path.h"
#include "models/step_model.h"
#include "utils/json_util.h"

class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace wh {

class ReportModel;
struct TeacherSession;

class ReportEditorPanel : public QWidget {
    Q_OBJECT
  public:
    using ChildIndexProvider = std::function<int()>;
    // (name, child_id, gender) → the new child's index, or -1.
    using ChildAdded =
        std::function<int(const QString& name, const QString& child_id, const QString& gender)>;
    using ChildRemoved = std::function<void(int index)>;
    using TempSaveRequest = std::function<void(const QString& step_id)>;
    using TeacherSessionProvider = std::function<const TeacherSession*()>;
    // Roster entries: maps with child_id, name and gender.
    using RosterChildrenProvider = std::function<Json()>;
    // Class options of the signed-in teacher: maps with school_id, class_id and name; absent
    // when no list may be shown at all (nobody signed in): the selector is then empty.
    using ClassOptionsProvider = std::function<std::optional<Json>()>;
    // Teacher names that may go on a report of (school_id, class_id); absent as above.
    using TeacherOptionsProvider = std::function<std::optional<QStringList>(
        const QString& school_id, const QString& class_id)>;

    ReportEditorPanel(ReportModel* report_model, StepManager* step_manager,
                      ChildIndexProvider current_child_index, ChildAdded on_child_added,
                      ChildRemoved on_child_removed, TempSaveRequest on_temp_save_requested,
                      TeacherSessionProvider teacher_session_provider,
                      RosterChildrenProvider roster_children_provider, QWidget* parent = nullptr);
    // The same with the class and teacher options of the signed-in teacher.
    ReportEditorPanel(ReportModel* report_model, StepManager* step_manager,
                      ChildIndexProvider current_child_index, ChildAdded on_child_added,
                      ChildRemoved on_child_removed, TempSaveRequest on_temp_save_requested,
                      TeacherSessionProvider teacher_session_provider,
                      RosterChildrenProvider roster_children_provider,
                      ClassOptionsProvider class_options_provider,
                      TeacherOptionsProvider teacher_options_provider, QWidget* parent = nullptr);

    // Model to view; none of these emits field_edited.
    void load_from_model();
    void update_field(const QString& path, const Json& value);
    void set_current_child_index(int index, bool skip_save = false);
    void load_current_child_data();

    // View to model.
    void on_field_changed(const QString& path, const Json& value);
    void on_date_changed(const QDate& date);
    void on_child_text_field_changed(const QString& field_name);
    void on_child_select_field_changed(const QString& field_name);
    void on_child_field_focused(const QString& field_name);
    void save_current_child_data();

    void show_section(const QString& section);
    void set_history_read_only(bool flag);
    bool history_read_only() const { return _history_read_only; }

    // Selectors. Without option providers the class and teacher selectors offer the report's
    // own class and teacher.
    //
    // Refilling a selector's entries is never an edit: the refreshes below never write the
    // model and never emit field_edited, in every state. The report's value stays selected;
    // one the fresh list lacks, or any value when the list could not be read, is kept as an
    // extra item (marked in its data), so the field stays as it is. Only the teacher's own
    // choice in a selector stores a value. `preserve_current_value` (the read-only history
    // state) marks the kept class item as a preserved history value.
    void set_option_providers(ClassOptionsProvider classes, TeacherOptionsProvider teachers);
    void refresh_classes_list(bool preserve_current_value);
    void refresh_teachers_list(bool preserve_current_value);
    void refresh_role_based_options();
    void refresh_children_list();
    // After a change of the signed-in teacher (not a refresh): when the class list last read
    // holds classes and none of them is the report's, the report takes the first one, and its
    // children go without a question. This is not the teacher's edit either: the class
    // fields keep no edit marks and no field_edited is emitted. Nothing in the read-only
    // history state, nothing when the list is empty or could not be read. True when the
    // class changed.
    bool keep_class_within_scope();
    void on_class_name_changed(const QString& text);
    void on_teacher_name_changed(const QString& text);
    void on_child_name_selected(int index);
    // Stores the gender a roster entry gives the report's child at `child_index` (the one
    // writer of a child's gender from the roster, for the teacher's pick and the navigator's
    // first child alike); the write's error text, or nothing when it was stored.
    std::optional<QString> store_roster_gender(int child_index, const Json& entry);
    void on_child_gender_changed(const QString& value);
    void add_new_child();
    void remove_current_child();

    // Classroom moments block.
    void add_classroom_moments_media();
    void move_selected_classroom_moments_up();
    void move_selected_classroom_moments_down();
    void remove_selected_classroom_moments_media();
    void clear_classroom_moments_media();
    void toggle_classroom_moments_skip();
    void on_classroom_moments_selection_changed();
    void _update_classroom_moments_controls();
    void _refresh_classroom_moments_preview();
    // Replaces the dialog "Upload Image/Video" opens (tests drive the panel without one).
    void set_media_file_picker(editor::MediaFilePicker picker);
    editor::ClassroomMomentsView& classroom_moments_view() { return *_classroom_moments; }

    int current_child_index() const;
    QWidget* field_widget(const QString& key) const;

    std::map<QString, QWidget*> field_widgets;
    std::vector<QWidget*> tab_order_widgets;
    // Child fields in step order: field name → step.
    std::vector<std::pair<QString, Step>> child_fields;

    QLabel* title_label = nullptr;
    QScrollArea* scroll_area = nullptr;
    QGroupBox* common_group = nullptr;
    QFrame* separator = nullptr;
    QGroupBox* child_group = nullptr;
    QGroupBox* child_group_widget = nullptr;  // the same box
    DateEditWithFocus* report_date_input = nullptr;
    ComboBoxWithPopup* class_input = nullptr;
    ComboBoxWithPopup* teacher_input = nullptr;
    ComboBoxWithPopup* child_name_combo = nullptr;
    QComboBox* child_gender_combo = nullptr;
    QPushButton* add_child_btn = nullptr;
    QPushButton* delete_child_btn = nullptr;
    QListWidget* classroom_moments_list = nullptr;
    QListWidget* classroom_moments_preview_list = nullptr;
    QPushButton* classroom_moments_upload_btn = nullptr;
    QPushButton* classroom_moments_move_up_btn = nullptr;
    QPushButton* classroom_moments_move_down_btn = nullptr;
    QPushButton* classroom_moments_remove_btn = nullptr;
    QPushButton* classroom_moments_clear_btn = nullptr;
    QPushButton* classroom_moments_skip_btn = nullptr;

  signals:
    void field_edited(const QString& path, const wh::Json& value);
    void child_selection_changed(int index);
    void field_focused_signal(const QString& path);

  private:
    void init_ui();
    QGroupBox* create_common_group();
    QGroupBox* create_child_group();
    void setup_tab_order();
    // The classroom moments block of the common section.
    void _create_classroom_moments_block(QWidget* parent, QVBoxLayout* rows);
    void _set_child_widget_value(const QString& field_name, QWidget* widget, const QString& value);
    void _clear_child_widget(const QString& field_name, QWidget* widget);
    // Field `field_name` of the child on screen (index >= 0).
    static FieldPath _child_path(int index, const QString& field_name);
    // Stores one child value as a user edit; false (and an error box) when the model refuses.
    bool _store_child_value(const FieldPath& path, const QString& value, bool emit_edit);
    void _show_write_error(const QString& detail);
    bool _skip_mark() const;
    // Stores the media list in its order, then refreshes the controls and the thumbnails.
    void _sync_classroom_moments_to_model();
    // Model to view for the stored media list.
    void _show_stored_classroom_moments(const Json& value);

    ReportModel* _report_model;
    StepManager* _step_manager;
    ChildIndexProvider _get_current_child_index;
    ChildAdded _on_child_added;
    ChildRemoved _on_child_removed;
    TempSaveRequest _on_temp_save_requested;
    TeacherSessionProvider _teacher_session_provider;
    RosterChildrenProvider _roster_children_provider;
    ClassOptionsProvider _class_options_provider;
    TeacherOptionsProvider _teacher_options_provider;
    std::optional<Json> _class_options();
    std::optional<QStringList> _teacher_options(const QString& school_id, const QString& class_id);
    // Selects, with signals blocked, the class item of (school_id, class_id), else `name`.
    void _reselect_class(const QString& school_id, const QString& class_id, const QString& name);
    // Removes, with signals blocked, the kept class items that are not selected.
    void _drop_unselected_kept_classes();

    bool _history_read_only = false;
    std::unique_ptr<editor::ClassroomMomentsView> _classroom_moments;
    bool _refreshing_class_options = false;
};

}  // namespace wh
