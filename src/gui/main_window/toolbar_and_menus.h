#pragma once
// The window's chrome: the bottom toolbar, the menu bar and the window icon. Every action and
// button carries an object name (the member's name), so tests and tools find them by name.
// The window connects the commands; these builders only make the widgets.
#include <QString>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QWidget;

namespace wh {

struct TeacherSession;

struct ToolbarWidgets {
    QWidget* bar = nullptr;  // "toolbar"
    QLabel* teacher_status_label = nullptr;
    QPushButton* teacher_login_btn = nullptr;
    QLabel* report_updated_label = nullptr;
    QPushButton* upload_mobile_btn = nullptr;
    QPushButton* export_word_btn = nullptr;
    QPushButton* send_files_btn = nullptr;
};

// The toolbar, at most 80 pixels high: status label, login button, stretch, update label and
// the publish, export and send buttons.
ToolbarWidgets build_toolbar(QWidget* parent);

// The sign-in status on the toolbar: the teacher's summary and "Switch Account" when `session`
// is given, "Not logged in" and "Teacher Login" without one. Null widgets are skipped.
void show_teacher_status(QLabel* status_label, QPushButton* login_button,
                         const TeacherSession* session);

struct MenuActions {
    QMenu* file_menu = nullptr;
    QMenu* export_menu = nullptr;
    QMenu* account_menu = nullptr;
    QMenu* about_menu = nullptr;
    QAction* new_action = nullptr;
    QAction* open_action = nullptr;
    QAction* save_action = nullptr;
    QAction* export_word_action = nullptr;
    QAction* send_action = nullptr;
    QAction* preference_action = nullptr;
    QAction* switch_account_action = nullptr;
    QAction* sign_out_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* help_action = nullptr;
};

// File, Account and About; on macOS the native menu bar, Preferences and Help in the
// application menu.
MenuActions build_menu_bar(QMenuBar* bar);

// The window icon files in lookup order: the user data folder's assets, then the packaged ones.
std::vector<QString> window_icon_candidates();
// Sets the first existing candidate on `window` and the application; logs when none is found or
// the file cannot be read. Never throws.
void set_window_icon(QWidget* window);

}  // namespace wh
