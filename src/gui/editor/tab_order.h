#pragma once
// Which editor field Tab and Shift+Tab reach. The editor shows one section at a time, and a
// field of the hidden section must never take the focus silently: the teacher would type into
// a value they cannot see.
#include <QWidget>
#include <vector>

namespace wh::editor {

// Enabled, able to take the focus, and shown in its window (its hidden ancestors count: a
// field of a hidden section is not a tab stop).
bool is_tab_stop(const QWidget* widget);

// The widget that Tab (forward) or Shift+Tab reaches from `from` along `order`, or nullptr when
// `from` is not in the list or nothing else can be reached.
//
// Forward: the next tab stop; after the last one the walk wraps to the first field of the list
// (the report date), also from the individual section: that field announces its focus and the
// window then shows the common section. Backward: the previous tab stop; before the first one
// the walk wraps to the last tab stop.
QWidget* next_tab_stop(const std::vector<QWidget*>& order, const QWidget* from, bool forward);

// Chains Qt's own tab order pairwise along `order`.
void chain_tab_order(const std::vector<QWidget*>& order);

}  // namespace wh::editor
