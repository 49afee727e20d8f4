#include <QApplication>
#include <QMainWindow>

#include "utils/logging_config.h"

int main(int argc, char** argv) {
    wh::setup_root_logging();
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
