#pragma once
// The wizard's keys inside the transcript box and the two lists, installed on them as their
// event filter. In the editable box only Return/Enter (confirm, or send again the take whose
// transfer failed while the panel offers that), Escape (clear) and, while the box is empty,
// the undo key are taken;
// the read-only box and the lists also pass Space to the panel's Space handling, undo with
// Backspace/Delete and step through the report with the arrow keys.
#include <QObject>

class QKeyEvent;

namespace wh {

class GuidedWizardPanel;
class SpaceKeyFilter;

class WizardKeyFilter : public QObject {
    Q_OBJECT
  public:
    WizardKeyFilter(GuidedWizardPanel* panel, SpaceKeyFilter* space);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool _shortcut_override(QObject* watched, QKeyEvent* event);
    bool _list_key(QKeyEvent* event);
    bool _box_key(QKeyEvent* event);
    bool _undo_if_shown();

    GuidedWizardPanel* _panel;
    SpaceKeyFilter* _space;
};

// Space anywhere else in the panel's window (an editor button, a list, a check box) goes to
// the guide, so holding Space to dictate never presses a button of the editor. Text inputs
// (line and text editors, spin and date boxes, editable combo boxes) keep Space for typing.
// Installed on the application; dialogs are windows of their own and keep their keys.
class WindowSpaceRouter : public QObject {
    Q_OBJECT
  public:
    WindowSpaceRouter(GuidedWizardPanel* panel, SpaceKeyFilter* space);
    ~WindowSpaceRouter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    // True for the widgets that keep Space for themselves.
    static bool keeps_space(const QObject* widget);

  private:
    GuidedWizardPanel* _panel;
    SpaceKeyFilter* _space;
};

}  // namespace wh
