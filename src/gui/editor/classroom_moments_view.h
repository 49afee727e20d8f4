#pragma once
// The classroom moments block on screen: the media list mirrors the entries of a
// ClassroomMomentsModel (which owns their order), the thumbnail strip shows the image entries
// through a ThumbnailCache, and the controls rule is applied to the buttons. The report editor's
// classroom moments operations are short entry points over this.
#include <QList>
#include <QStringList>
#include <functional>

#include "gui/editor/classroom_moments_block.h"
#include "gui/editor/classroom_moments_model.h"
#include "gui/editor/thumbnail_cache.h"

class QWidget;

namespace wh::editor {

// Asks the teacher for media files; an empty list when nothing was chosen.
using MediaFilePicker = std::function<QStringList(QWidget* parent)>;

// The file dialog for several files, titled "Select Images/Videos", with the media filter and
// "All Files".
QStringList pick_media_files_with_dialog(QWidget* parent);

class ClassroomMomentsView {
  public:
    explicit ClassroomMomentsView(const ClassroomMomentsWidgets& widgets);

    const ClassroomMomentsWidgets& widgets() const { return _w; }
    const ClassroomMomentsModel& model() const { return _model; }
    ThumbnailCache& thumbnails() { return _thumbnails; }

    void set_file_picker(MediaFilePicker picker);
    QStringList pick_files(QWidget* parent) const;

    // Replaces the entries and rebuilds the media list with its signals blocked.
    void reset(const QStringList& entries);
    // Each returns false when nothing changed.
    bool add_files(const QStringList& paths);
    bool remove_selected();
    bool clear();
    // Moves the one selected entry by `delta` rows; it stays selected and current.
    bool move_selected(int delta);

    // Rebuilds the strip: one thumbnail per readable image entry, in list order.
    void refresh_preview();
    void apply_controls(bool skipped, bool editable);

    // The row of the one selected entry; -1 with none or several selected.
    int single_selected_row() const;

  private:
    QList<int> selected_rows() const;

    ClassroomMomentsWidgets _w;
    ClassroomMomentsModel _model;
    ThumbnailCache _thumbnails;
    MediaFilePicker _pick_files;
};

}  // namespace wh::editor
