#include "gui/editor/classroom_moments_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QSignalBlocker>
#include <algorithm>

#include "gui/editor/form_style.h"

namespace wh::editor {

namespace {
constexpr int THUMBNAIL_ITEM_EDGE = 124;
}  // namespace

QStringList pick_media_files_with_dialog(QWidget* parent) {
    return QFileDialog::getOpenFileNames(
        parent, label_text("editor_upload_media_dialog_title"), QString(),
        QStringLiteral("Media Files (*.png *.jpg *.jpeg *.gif *.webp *.mp4 *.mov *.avi "
                       "*.mkv *.wmv);;All Files (*)"));
}

ClassroomMomentsView::ClassroomMomentsView(const ClassroomMomentsWidgets& widgets)
    : _w(widgets), _pick_files(pick_media_files_with_dialog) {}

void ClassroomMomentsView::set_file_picker(MediaFilePicker picker) {
    // An empty function restores the file dialog, so pick_files() has something to call.
    _pick_files = picker ? std::move(picker) : MediaFilePicker(pick_media_files_with_dialog);
}

QStringList ClassroomMomentsView::pick_files(QWidget* parent) const {
    return _pick_files(parent);
}

void ClassroomMomentsView::reset(const QStringList& entries) {
    _model.reset(entries);
    // Without the blocker, clear() and addItems() could send selection and row signals while the
    // list is half filled.
    const QSignalBlocker blocker(_w.list);
    _w.list->clear();
    _w.list->addItems(_model.entries());
}

bool ClassroomMomentsView::add_files(const QStringList& paths) {
    const int before = _model.count();
    if (_model.add_files(paths) == 0) return false;
    // Copies what the model accepted, not `paths`, and relies on new entries standing at the end.
    // With 3 entries before and 2 accepted, rows 3 and 4 are added.
    for (int row = before; row < _model.count(); ++row) _w.list->addItem(_model.entries()[row]);
    return true;
}

bool ClassroomMomentsView::remove_selected() {
    QList<int> rows = selected_rows();
    if (!_model.remove_rows(rows)) return false;
    // Highest row first, so that taking one out does not shift those still to go. For rows 1 and
    // 3, taking 1 first would leave the old row 3 at row 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // takeItem() gives up the list's ownership, so the item has to be deleted here.
    for (int row : rows) delete _w.list->takeItem(row);
    return true;
}

bool ClassroomMomentsView::clear() {
    if (!_model.clear()) return false;
    _w.list->clear();
    return true;
}

bool ClassroomMomentsView::move_selected(int delta) {
    // The one selected entry moves, wherever the current row happens to be.
    const int row = single_selected_row();
    if (row < 0 || !_model.move(row, delta)) return false;
    {
        // Taking the item out empties the selection for a moment: unseen, so the controls
        // never disable the clicked button (which would hand the focus to the next one).
        const QSignalBlocker blocker(_w.list);
        QListWidgetItem* item = _w.list->takeItem(row);
        _w.list->insertItem(row + delta, item);
        _w.list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    }
    return true;
}

void ClassroomMomentsView::refresh_preview() {
    // Fully rebuilt on every change; the cache keeps this from decoding anything twice.
    _w.preview->clear();
    const QStringList images = _model.image_entries();
    // A strip longer than the cache would miss on every rebuild; the strip holds as many
    // thumbnails anyway, so the bound grows with it.
    _thumbnails.set_capacity(std::max(ThumbnailCache::DEFAULT_CAPACITY, int(images.size())));
    for (const QString& path : images) {
        const QImage thumbnail = _thumbnails.thumbnail(path);
        if (thumbnail.isNull()) continue;  // unreadable: the entry stays listed as text
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumbnail)), QString());
        item->setSizeHint(QSize(THUMBNAIL_ITEM_EDGE, THUMBNAIL_ITEM_EDGE));
        // Unreadable images are skipped, so a strip row need not equal the row in the media list;
        // the path ties the picture to its entry.
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        // A picture has no text: screen readers say its file name.
        item->setData(Qt::AccessibleTextRole, QFileInfo(path).fileName());
        _w.preview->addItem(item);
    }
}

void ClassroomMomentsView::apply_controls(bool skipped, bool editable) {
    ClassroomMomentsState state;
    state.count = _model.count();
    state.skipped = skipped;
    state.selected = static_cast<int>(_w.list->selectedItems().size());
    // Move Up/Down follow the selected entry, not the current row.
    state.row = single_selected_row();
    state.editable = editable;
    QWidget* focused = QApplication::focusWidget();
    const QList<QWidget*> buttons = {_w.upload_btn, _w.move_up_btn, _w.move_down_btn,
                                     _w.remove_btn, _w.clear_btn,   _w.skip_btn};
    const bool button_focused = focused && buttons.contains(focused);
    apply_classroom_moments_controls(_w, state);
    // A focused button that became disabled (Move Down at the last row) would pass the focus
    // on to the next button, Clear All among them: the focus goes to the media list instead.
    if (button_focused && !focused->isEnabled()) {
        if (_w.list->isVisible() && _w.list->isEnabled())
            _w.list->setFocus(Qt::OtherFocusReason);
        else if (_w.upload_btn->isEnabled())
            _w.upload_btn->setFocus(Qt::OtherFocusReason);
    }
}

int ClassroomMomentsView::single_selected_row() const {
    const QList<QListWidgetItem*> selected = _w.list->selectedItems();
    return selected.size() == 1 ? _w.list->row(selected.first()) : -1;
}

// Rows come in the order selectedItems() gives, which Qt does not promise to be sorted;
// remove_selected() sorts them itself.
QList<int> ClassroomMomentsView::selected_rows() const {
    QList<int> rows;
    for (QListWidgetItem* item : _w.list->selectedItems()) rows << _w.list->row(item);
    return rows;
}

}  // namespace wh::editor
