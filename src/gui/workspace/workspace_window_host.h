#pragma once
// The main window as the report workspace controller sees it: the model side of the workspace
// (WorkspaceHost) plus the widgets the controller wires: the place of its status bar, the
// publish button, the update label, the controls it enables and the parent of its dialogs. The
// window implements it; every call is made on the GUI thread.
#include "workspace/workspace_host.h"

class QWidget;
class QPushButton;
class QLabel;

namespace wh {

class WorkspaceStatusBar;

class WorkspaceWindowHost : public WorkspaceHost {
  public:
    // Parent of the dialogs and message boxes.
    virtual QWidget* dialog_parent() = 0;
    // Puts the status bar first in the window's central layout (the window takes ownership).
    virtual void insert_status_bar(WorkspaceStatusBar* bar) = 0;
    // The publish button and the optional label with the last publish time (may be null).
    virtual QPushButton* publish_button() = 0;
    virtual QLabel* update_label() = 0;
    // The login button (may be null), the toolbar that holds it (may be null) and the menu bar
    // (may be null), enabled together.
    virtual QWidget* login_button() = 0;
    virtual QWidget* toolbar() = 0;
    virtual QWidget* menu_bar() = 0;
};

}  // namespace wh
