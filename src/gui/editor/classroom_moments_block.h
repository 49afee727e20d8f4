#pragma once
// The classroom moments block of the common section: its widgets, laid out top to bottom, and
// the rule that decides which of its controls are shown and enabled.
#include <QString>

class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace wh::editor {

struct ClassroomMomentsWidgets {
    QListWidget* list = nullptr;     // one item per media entry, in order
    QListWidget* preview = nullptr;  // the thumbnail strip
    QPushButton* upload_btn = nullptr;
    QPushButton* move_up_btn = nullptr;
    QPushButton* move_down_btn = nullptr;
    QPushButton* remove_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* skip_btn = nullptr;
};

// Adds the label, the button row, the media list and the thumbnail strip to `rows`; both lists
// start hidden.
ClassroomMomentsWidgets build_classroom_moments_block(QWidget* parent, QVBoxLayout* rows);

// What the controls rule needs to know.
struct ClassroomMomentsState {
    int count = 0;  // entries in the list
    bool skipped = false;
    int selected = 0;  // selected entries
    int row = -1;      // the current row
    bool editable = true;
};

// Shows, enables and labels the block's controls for `state`.
void apply_classroom_moments_controls(const ClassroomMomentsWidgets& widgets,
                                      const ClassroomMomentsState& state);

}  // namespace wh::editor
