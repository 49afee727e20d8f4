/*
 * Creates the toolbar, fills the menu bar and picks the window icon, with captions read from the
 * LABELS texts. Both builders return plain structs of pointers: the widgets and actions belong to
 * their Qt parents, so a struct's pointers are good only as long as the bar they came from. The
 * toolbar starts in its signed-out wording, and show_teacher_status rewrites that wording whenever
 * the sign-in state is applied. The icon is found by walking an ordered list of paths up to the
 * first file that exists.
 */
#include "gui/main_window/toolbar_and_menus.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <exception>

#include "accounts/teacher_session.h"
#include "gui/main_window/logging.h"
#include "gui/styles.h"
#include "utils/resource_path.h"
#include "utils/texts.h"

namespace wh {

namespace {

QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}

bool is_macos() {
    return current_platform() == Platform::MacOS;
}

// Returns the pointer it was given, with its concrete type kept, so an object can be created,
// named and stored in one expression.
template <typename T>
T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}  // namespace

ToolbarWidgets build_toolbar(QWidget* parent) {
    ToolbarWidgets w;
    w.bar = named(new QWidget(parent), "toolbar");
    w.bar->setMaximumHeight(80);
    // Constructing the layout with the bar installs it there. The children below are also created
    // with the bar as parent, so deleting the bar deletes them all.
    auto* row = new QHBoxLayout(w.bar);
    row->setContentsMargins(0, 0, 0, 0);

    w.teacher_status_label =
        named(new QLabel(label("teacher_status_not_logged_in"), w.bar), "teacher_status_label");
    w.teacher_status_label->setStyleSheet(TEACHER_STATUS_LABEL_STYLE);
    // The account's name comes from the school database: shown as written, never as markup.
    w.teacher_status_label->setTextFormat(Qt::PlainText);
    row->addWidget(w.teacher_status_label);

    w.teacher_login_btn =
        named(new QPushButton(label("teacher_login"), w.bar), "teacher_login_btn");
    w.teacher_login_btn->setMinimumHeight(40);
    row->addWidget(w.teacher_login_btn);

    // The stretch takes the spare width, which keeps the sign-in widgets at one end and the update
    // label and report buttons at the other.
    row->addStretch(1);

    // Created without text, so it stays blank until a publish time is set on it.
    w.report_updated_label = named(new QLabel(w.bar), "report_updated_label");
    w.report_updated_label->setToolTip(QStringLiteral(
        "Time of the latest published report, in your computer's local time. Private draft "
        "saves do not change this time."));
    w.report_updated_label->setStyleSheet(REPORT_UPDATED_LABEL_STYLE);
    row->addWidget(w.report_updated_label);

    w.upload_mobile_btn =
        named(new QPushButton(label("toolbar_publish_report"), w.bar), "upload_mobile_btn");
    w.upload_mobile_btn->setToolTip(QStringLiteral("Publish this report to families."));
    w.upload_mobile_btn->setStyleSheet(publish_button_style());

    w.export_word_btn =
        named(new QPushButton(label("toolbar_export_word"), w.bar), "export_word_btn");
    w.export_word_btn->setToolTip(
        QStringLiteral("Create a Word document without publishing the report."));
    w.export_word_btn->setStyleSheet(export_button_style());

    w.send_files_btn = named(new QPushButton(label("toolbar_send_files"), w.bar), "send_files_btn");
    w.send_files_btn->setStyleSheet(send_button_style());

    // The order of this list is the order of the buttons in the row. Their minimum height of 40
    // matches the login button and fits under the bar's maximum of 80.
    for (QPushButton* b : {w.upload_mobile_btn, w.export_word_btn, w.send_files_btn}) {
        b->setMinimumHeight(40);
        row->addWidget(b);
    }
    return w;
}

void show_teacher_status(QLabel* status_label, QPushButton* login_button,
                         const TeacherSession* session) {
    if (status_label)
        status_label->setText(session ? session->summary() : label("teacher_status_not_logged_in"));
    // One button serves both states, and only its caption changes here; whatever is connected to
    // it stays connected.
    if (login_button)
        login_button->setText(label(session ? "teacher_switch_account" : "teacher_login"));
}

MenuActions build_menu_bar(QMenuBar* bar) {
    MenuActions m;
    if (is_macos()) {
        bar->setNativeMenuBar(true);
        bar->setVisible(true);
    }
    m.file_menu = named(bar->addMenu(label("menu_file")), "file_menu");
    m.new_action = named(m.file_menu->addAction(label("menu_new")), "new_action");
    m.open_action = named(m.file_menu->addAction(label("menu_open")), "open_action");
    m.save_action = named(m.file_menu->addAction(label("menu_save")), "save_action");
    m.file_menu->addSeparator();
    m.export_menu = named(m.file_menu->addMenu(label("menu_export")), "export_menu");
    m.export_word_action =
        named(m.export_menu->addAction(label("menu_export_word")), "export_word_action");
    m.send_action = named(m.file_menu->addAction(label("menu_send")), "send_action");
    if (is_macos()) {
        // With the preferences role Qt moves this entry to the macOS application menu, although it
        // is added to the File menu. Qt maps CTRL to the Command key there, so the shortcut is
        // Command+comma.
        m.preference_action =
            named(m.file_menu->addAction(label("menu_preferences_mac")), "preference_action");
        m.preference_action->setMenuRole(QAction::PreferencesRole);
        m.preference_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    } else {
        // Elsewhere the entry stays in the File menu, so it gets a separator of its own and no
        // shortcut.
        m.file_menu->addSeparator();
        m.preference_action =
            named(m.file_menu->addAction(label("menu_preference")), "preference_action");
    }

    m.account_menu = named(bar->addMenu(label("menu_account")), "account_menu");
    m.switch_account_action =
        named(m.account_menu->addAction(label("menu_switch_account")), "switch_account_action");
    m.sign_out_action = named(m.account_menu->addAction(label("menu_sign_out")), "sign_out_action");

    m.about_menu = named(bar->addMenu(label("menu_help")), "about_menu");
    m.check_updates_action =
        named(m.about_menu->addAction(label("menu_check_updates")), "check_updates_action");
    // On macOS the last entry leaves this menu through its about role, so a separator would end up
    // with nothing below it.
    if (!is_macos()) m.about_menu->addSeparator();
    m.help_action =
        named(m.about_menu->addAction(label(is_macos() ? "menu_about" : "menu_about_full")),
              "help_action");
    if (is_macos()) m.help_action->setMenuRole(QAction::AboutRole);
    return m;
}

// Lists paths without checking that they exist. Each name is tried in the user folder before the
// packaged assets get a turn, so a user's logo.ico wins over a packaged logo_rounded.ico. That
// makes 8 paths on macOS (4 names in 2 places) and 4 elsewhere.
std::vector<QString> window_icon_candidates() {
    const QStringList names =
        is_macos() ? QStringList{"logo_rounded.icns", "logo.icns", "logo_rounded.ico", "logo.ico"}
                   : QStringList{"logo_rounded.ico", "logo.ico"};
    std::vector<QString> candidates;
    const QString user_assets = join_path(get_user_data_path(), QStringLiteral("assets"));
    for (const QString& n : names) candidates.push_back(join_path(user_assets, n));
    for (const QString& n : names)
        candidates.push_back(resource_path(QStringLiteral("assets/") + n));
    return candidates;
}

void set_window_icon(QWidget* window) {
    try {
        for (const QString& path : window_icon_candidates()) {
            if (!QFileInfo(path).isFile()) continue;
            const QIcon icon(path);
            // A QIcon made from a path can be non-null even when its image cannot be decoded, so
            // the list of sizes is checked too. An unreadable file is only logged: it still ends
            // the search, and later candidates are not tried.
            if (icon.isNull() || icon.availableSizes().isEmpty())
                qCWarning(lcMainWindow).noquote() << "The window icon could not be read:" << path;
            window->setWindowIcon(icon);
            // The application icon is the default for windows that set none of their own, such as
            // dialogs.
            QApplication::setWindowIcon(icon);
            return;
        }
        qCWarning(lcMainWindow).noquote() << "No window icon file was found.";
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Setting the window icon failed:" << e.what();
    }
}

}  // namespace wh
