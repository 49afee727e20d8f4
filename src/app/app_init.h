#pragma once
// Creation and configuration of the Qt application at start-up.
#include <QApplication>
#include <QString>

namespace wh {

// Creates the application object, names it, sets up scaling, schedules file logging
// (100 ms) and the icon (200 ms), and prepares the user data folder.
QApplication* create_application(int& argc, char** argv);
void setup_high_dpi_scaling(QApplication* app);
void setup_app_icon(QApplication* app);
// Attaches app.log in the user data folder (home folder when that is unusable). Never throws.
void setup_file_logging();
// The folder setup_file_logging writes app.log into.
QString choose_log_folder();
// Connected to the application's aboutToQuit signal.
void on_about_to_quit();

}  // namespace wh
