#pragma once
// The row at the top of the main window that says where the report on screen stands (loaded,
// saved on this computer, backed up, offered, failed) and holds the recovery buttons. Thin:
// the workspace controller decides every text and visibility.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace wh {

class WorkspaceStatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit WorkspaceStatusBar(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QPushButton* restore_button() const { return restore_; }
    QPushButton* discard_button() const { return discard_; }
    QPushButton* notes_button() const { return notes_; }
    QPushButton* reload_button() const { return reload_; }

    // The label takes the text; the bar shows only when the message needs the teacher
    // (actionable), a recovery is offered or recovered voice notes are there.
    void show_status(const QString& text, bool actionable);
    void set_offer_visible(bool visible);
    void set_notes_visible(bool visible);
    bool actionable() const { return actionable_; }

  private:
    void update_visibility();

    QLabel* label_;
    QPushButton* restore_;
    QPushButton* discard_;
    QPushButton* notes_;
    QPushButton* reload_;
    bool actionable_ = false;
};

}  // namespace wh
