#pragma once
// The main window (a shell for now: the panels, menus and flows land with their own work).
#include <QMainWindow>

namespace wh {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Start-up gates run by the entry after the splash closes. The update gate returns false
    // when the application is handing over to a downloaded installer; the sign-in gate
    // returns true once a teacher session exists.
    bool run_startup_update_gate();
    bool require_startup_teacher_login();
};

}  // namespace wh
