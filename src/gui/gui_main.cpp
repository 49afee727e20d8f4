#include "gui/gui_main.h"

namespace wh {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Wrenhollow"));
    resize(1280, 800);
}

bool MainWindow::require_startup_teacher_login() { return true; }

}  // namespace wh
