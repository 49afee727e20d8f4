/*
 * Builds the media controls once and afterwards sets their state from a small snapshot. The build
 * function returns plain pointers to widgets that belong to the Qt parent. The apply function
 * works from the snapshot alone and keeps no state, so it has to be called again whenever the
 * count, selection, skip mark or editability changes.
 */
#include "gui/editor/classroom_moments_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/accessible_names.h"
#include "gui/editor/form_style.h"
#include "gui/editor/thumbnail_cache.h"

namespace wh::editor {

ClassroomMomentsWidgets build_classroom_moments_block(QWidget* parent, QVBoxLayout* rows) {
    ClassroomMomentsWidgets w;
    const QFont font = body_font();
    QLabel* label = field_label(label_text("editor_classroom_moments"), parent, 0, true);
    rows->addWidget(label);
    auto* buttons = new QHBoxLayout();
    auto make_btn = [&](const char* key) {
        auto* b = new QPushButton(label_text(key), parent);
        b->setFont(font);
        buttons->addWidget(b);
        return b;
    };
    w.upload_btn = make_btn("editor_upload_media");
    w.upload_btn->setToolTip(label_text("editor_upload_media_tooltip"));
    w.move_up_btn = make_btn("editor_move_media_up");
    w.move_down_btn = make_btn("editor_move_media_down");
    w.remove_btn = make_btn("editor_remove_selected_media");
    w.clear_btn = make_btn("editor_clear_all_media");
    w.skip_btn = make_btn("editor_skip_media");
    buttons->addStretch(1);
    rows->addLayout(buttons);

    w.list = new QListWidget(parent);
    w.list->setFont(font);
    // Several entries can be selected for removal at once, while moving needs exactly one, as the
    // rule below enforces.
    w.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.list->setMinimumHeight(90);
    w.list->setMaximumHeight(150);
    w.list->setVisible(false);
    rows->addWidget(w.list);
    accessibility::tie_label(label, w.list);

    w.preview = new QListWidget(parent);
    w.preview->setViewMode(QListView::IconMode);
    w.preview->setFlow(QListView::LeftToRight);
    w.preview->setWrapping(false);
    w.preview->setResizeMode(QListView::Adjust);
    // The strip is for display only: its pictures cannot be moved, selected or dragged, so order
    // and selection stay with the list above.
    w.preview->setMovement(QListView::Static);
    w.preview->setSelectionMode(QAbstractItemView::NoSelection);
    w.preview->setDragEnabled(false);
    w.preview->setSpacing(8);
    // The strip is a single unwrapped row, so its height has to hold one 128-pixel cell; the
    // minimum of 145 leaves 17 pixels over.
    w.preview->setGridSize(QSize(128, 128));
    w.preview->setIconSize(QSize(THUMBNAIL_EDGE, THUMBNAIL_EDGE));
    w.preview->setMinimumHeight(145);
    w.preview->setMaximumHeight(185);
    w.preview->setStyleSheet(
        QStringLiteral("QListWidget { border: none; background: #f2f2f2; }"
                       "QListWidget::item { border: none; background: transparent; }"));
    w.preview->setVisible(false);
    rows->addWidget(w.preview);
    // The strip shows the same media as pictures; screen readers say it by the same heading.
    accessibility::set_name(w.preview, accessibility::name_from_label(label->text()));
    return w;
}

// With 3 entries and only row 2 selected, editable and not skipped, "up" is on, "down" is off
// because 2 < 2 fails, and "skip" is off because there is media. With no entries, only upload and
// skip are on.
void apply_classroom_moments_controls(const ClassroomMomentsWidgets& w,
                                      const ClassroomMomentsState& s) {
    const bool has_media = s.count > 0;
    // Qt keeps the current row apart from the selection, so one selected entry does not by itself
    // prove a valid row.
    const bool single = s.selected == 1 && s.row >= 0;
    const bool editing = s.editable && !s.skipped;
    const bool show_lists = has_media && !s.skipped;
    w.list->setVisible(show_lists);
    w.preview->setVisible(show_lists);
    w.list->setEnabled(editing);
    w.preview->setEnabled(editing);
    // Upload ignores the skip mark, because adding media is the way out of the skipped state.
    w.upload_btn->setEnabled(s.editable);
    w.remove_btn->setEnabled(editing && s.selected > 0);
    w.clear_btn->setEnabled(editing && has_media);
    w.move_up_btn->setEnabled(editing && single && s.row > 0);
    w.move_down_btn->setEnabled(editing && single && s.row < s.count - 1);
    // Goes off once the block is skipped, since editing is then false.
    w.skip_btn->setEnabled(!has_media && editing);
    w.skip_btn->setText(label_text("editor_skip_media"));
}

}  // namespace wh::editor
