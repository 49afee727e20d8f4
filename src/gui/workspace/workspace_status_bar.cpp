/*
 * Builds a one-row bar with a message label and four buttons, and works out when the bar as a
 * whole is on screen. The setters store a message, the actionable flag or a button's own
 * visibility, and each ends in update_visibility, which derives the bar's visibility from that
 * state. Nothing here reacts to a click.
 */
#include "gui/workspace/workspace_status_bar.h"

#include <QHBoxLayout>

namespace wh {

WorkspaceStatusBar::WorkspaceStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workspace_status_bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    label_ = new QLabel(QStringLiteral("Sign in to load today's report."), this);
    label_->setObjectName(QStringLiteral("workspace_status_label"));
    label_->setWordWrap(true);
    // Service messages are shown as they are, never read as markup.
    label_->setTextFormat(Qt::PlainText);
    restore_ = new QPushButton(QStringLiteral("Restore my changes"), this);
    restore_->setObjectName(QStringLiteral("workspace_restore_btn"));
    discard_ = new QPushButton(QStringLiteral("Discard draft"), this);
    discard_->setObjectName(QStringLiteral("workspace_discard_btn"));
    notes_ = new QPushButton(QStringLiteral("Recovered voice notes"), this);
    notes_->setObjectName(QStringLiteral("workspace_notes_btn"));
    reload_ = new QPushButton(QStringLiteral("Load latest published"), this);
    reload_->setObjectName(QStringLiteral("workspace_reload_btn"));
    row->addWidget(label_, 1);
    for (QPushButton* button : {restore_, discard_, notes_, reload_}) row->addWidget(button);
    // The reload button gets no hidden flag of its own, so it appears whenever the bar does.
    restore_->setVisible(false);
    discard_->setVisible(false);
    notes_->setVisible(false);
    setVisible(false);
}

void WorkspaceStatusBar::show_status(const QString& text, bool actionable) {
    label_->setText(text);
    actionable_ = actionable;
    update_visibility();
}

void WorkspaceStatusBar::set_offer_visible(bool visible) {
    restore_->setVisible(visible);
    discard_->setVisible(visible);
    update_visibility();
}

void WorkspaceStatusBar::set_notes_visible(bool visible) {
    notes_->setVisible(visible);
    update_visibility();
}

// The discard button is not tested because set_offer_visible switches it together with restore. A
// plain isVisible would be false for buttons inside a hidden bar, so an offer could not bring the
// bar up.
void WorkspaceStatusBar::update_visibility() {
    // isVisibleTo: the buttons' own flag, whether or not the bar is shown yet.
    setVisible(actionable_ || restore_->isVisibleTo(this) || notes_->isVisibleTo(this));
}

}  // namespace wh
