#include "gui/editor/tab_order.h"

#include <algorithm>

namespace wh::editor {

namespace {

bool can_take_focus(const QWidget* widget) {
    return widget && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

}  // namespace

bool is_tab_stop(const QWidget* widget) {
    return can_take_focus(widget) && widget->isVisibleTo(widget->window());
}

QWidget* next_tab_stop(const std::vector<QWidget*>& order, const QWidget* from, bool forward) {
    const auto it = std::find(order.begin(), order.end(), from);
    if (it == order.end()) return nullptr;
    const auto here = static_cast<size_t>(std::distance(order.begin(), it));
    if (forward) {
        for (size_t i = here + 1; i < order.size(); ++i)
            if (is_tab_stop(order[i])) return order[i];
        // Wrap. The first field (the report date) tells the window it took the focus, so its
        // section is shown even when it was hidden.
        if (here != 0 && can_take_focus(order.front())) return order.front();
        for (size_t i = 0; i < here; ++i)
            if (is_tab_stop(order[i])) return order[i];
        return nullptr;
    }
    for (size_t i = here; i-- > 0;)
        if (is_tab_stop(order[i])) return order[i];
    for (size_t i = order.size(); i-- > here + 1;)
        if (is_tab_stop(order[i])) return order[i];
    return nullptr;
}

void chain_tab_order(const std::vector<QWidget*>& order) {
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace wh::editor
