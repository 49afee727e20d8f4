// The editor panel's classroom moments operations: short entry points over the block's view
// (which owns the entries and the thumbnails), beside the field binding in
// report_editor_panel.cpp.
#include <QListWidget>
#include <QPushButton>

#include "gui/editor/classroom_moments_view.h"
#include "gui/editor/step_fields.h"
#include "gui/editor/widget_values.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"

namespace wh {

// Builds the widgets, gives them to the view and copies the same pointers into the panel's
// members, so both refer to one set. The other methods here use _classroom_moments without a null
// check, so this has to run before them.
void ReportEditorPanel::_create_classroom_moments_block(QWidget* parent, QVBoxLayout* rows) {
    const editor::ClassroomMomentsWidgets block =
        editor::build_classroom_moments_block(parent, rows);
    _classroom_moments = std::make_unique<editor::ClassroomMomentsView>(block);
    classroom_moments_list = block.list;
    classroom_moments_preview_list = block.preview;
    classroom_moments_upload_btn = block.upload_btn;
    classroom_moments_move_up_btn = block.move_up_btn;
    classroom_moments_move_down_btn = block.move_down_btn;
    classroom_moments_remove_btn = block.remove_btn;
    classroom_moments_clear_btn = block.clear_btn;
    classroom_moments_skip_btn = block.skip_btn;
    // The list is registered as the widget for this field's path.
    field_widgets[editor::CLASSROOM_MOMENTS.to_string()] = classroom_moments_list;

    // Every button, after its own action, moves the wizard to the Classroom Moments step.
    const QString moments_path = editor::CLASSROOM_MOMENTS.to_string();
    // One helper wires all six buttons, taking the action as a member function pointer. The path
    // and the action are captured by value because the connection outlives this function.
    auto on_click = [this, moments_path](QPushButton* button, void (ReportEditorPanel::*action)()) {
        connect(button, &QPushButton::clicked, this, [this, moments_path, action] {
            (this->*action)();
            emit field_focused_signal(moments_path);
        });
    };
    on_click(classroom_moments_upload_btn, &ReportEditorPanel::add_classroom_moments_media);
    on_click(classroom_moments_remove_btn,
             &ReportEditorPanel::remove_selected_classroom_moments_media);
    on_click(classroom_moments_clear_btn, &ReportEditorPanel::clear_classroom_moments_media);
    on_click(classroom_moments_move_up_btn, &ReportEditorPanel::move_selected_classroom_moments_up);
    on_click(classroom_moments_move_down_btn,
             &ReportEditorPanel::move_selected_classroom_moments_down);
    on_click(classroom_moments_skip_btn, &ReportEditorPanel::toggle_classroom_moments_skip);
    connect(classroom_moments_list, &QListWidget::itemSelectionChanged, this,
            [this] { on_classroom_moments_selection_changed(); });
}

void ReportEditorPanel::set_media_file_picker(editor::MediaFilePicker picker) {
    _classroom_moments->set_file_picker(std::move(picker));
}

bool ReportEditorPanel::_skip_mark() const {
    const std::optional<Json> v =
        _report_model->get_field(editor::CLASSROOM_MOMENTS_SKIP.to_string());
    // A field missing from the report reaches the normalizer as null, which leaves the default to
    // it.
    return normalize_classroom_moments_skip(v ? &*v : nullptr);
}

// Moves data from the report to the view only. It does not call on_field_changed, so showing a
// stored list is not itself recorded as an edit.
void ReportEditorPanel::_show_stored_classroom_moments(const Json& value) {
    QStringList entries;
    for (const Json& item : normalize_classroom_moments(&value))
        entries << editor::value_text(item);
    _classroom_moments->reset(entries);
    _refresh_classroom_moments_preview();
    _update_classroom_moments_controls();
}

// The opposite direction: after a change in the view, the whole list is written to the report
// again rather than just the difference. stored_list() trims the entries and drops empty ones on
// the way.
void ReportEditorPanel::_sync_classroom_moments_to_model() {
    Json list = Json::array();
    for (const QString& entry : _classroom_moments->model().stored_list())
        list.push_back(to_std(entry));
    on_field_changed(editor::CLASSROOM_MOMENTS.to_string(), list);
    _update_classroom_moments_controls();
    _refresh_classroom_moments_preview();
}

void ReportEditorPanel::add_classroom_moments_media() {
    // Tested before the picker opens, so a read-only report does not ask for files at all.
    if (_history_read_only) return;
    const QStringList files = _classroom_moments->pick_files(this);
    // When the view reports nothing added, the report is not written and an existing skip mark
    // stays.
    if (!_classroom_moments->add_files(files)) {
        _update_classroom_moments_controls();
        return;
    }
    // New media cancels the skip mark. It is cleared before the sync, because the sync refreshes
    // the controls from the mark stored in the report and would otherwise still see the block as
    // skipped.
    if (_skip_mark()) on_field_changed(editor::CLASSROOM_MOMENTS_SKIP.to_string(), false);
    _sync_classroom_moments_to_model();
}

void ReportEditorPanel::remove_selected_classroom_moments_media() {
    // The order of the two tests matters: for a read-only report the view is not touched at all. A
    // removal that changed nothing also ends here, so the report is written only after a real
    // change. Clearing and moving follow the same pattern.
    if (_history_read_only || !_classroom_moments->remove_selected()) return;
    _sync_classroom_moments_to_model();
}

void ReportEditorPanel::clear_classroom_moments_media() {
    if (_history_read_only || !_classroom_moments->clear()) return;
    _sync_classroom_moments_to_model();
}

void ReportEditorPanel::move_selected_classroom_moments_up() {
    // Minus one moves towards the start of the list, plus one towards its end.
    if (_history_read_only || !_classroom_moments->move_selected(-1)) return;
    _sync_classroom_moments_to_model();
}

void ReportEditorPanel::move_selected_classroom_moments_down() {
    if (_history_read_only || !_classroom_moments->move_selected(+1)) return;
    _sync_classroom_moments_to_model();
}

// Sets the mark and does not clear it; clearing happens when media is added. With entries in the
// list the mark is left alone, so the report does not gain both media and a skip mark here.
void ReportEditorPanel::toggle_classroom_moments_skip() {
    if (!_history_read_only && _classroom_moments->model().count() == 0)
        on_field_changed(editor::CLASSROOM_MOMENTS_SKIP.to_string(), true);
    // Runs even when nothing was written, so the buttons match the current state after every
    // click.
    _update_classroom_moments_controls();
}

// Selecting does not change the report, but the remove and move buttons depend on it.
void ReportEditorPanel::on_classroom_moments_selection_changed() {
    _update_classroom_moments_controls();
    emit field_focused_signal(editor::CLASSROOM_MOMENTS.to_string());
}

void ReportEditorPanel::_update_classroom_moments_controls() {
    // The skip mark and the read-only flag are read anew on each call, so this has to follow a
    // change to either of them.
    _classroom_moments->apply_controls(_skip_mark(), !_history_read_only);
}

void ReportEditorPanel::_refresh_classroom_moments_preview() {
    _classroom_moments->refresh_preview();
    _update_classroom_moments_controls();
}

}  // namespace wh
