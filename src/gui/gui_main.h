#pragma once
// The main window (a shell for now: the panels, menus and flows land with their own work).
#include <QMainWindow>

namespace wh {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The start-up sign-in gate: true once a teacher session exists.
    bool require_startup_teacher_login();
};

}  // namespace wh
