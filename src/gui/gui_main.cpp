#include "gui/gui_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "export/word_export.h"
#include "gui/app_update_runner.h"
#include "gui/guided_wizard_panel.h"
#include "gui/message_box.h"
#include "gui/preference_dialog.h"
#include "gui/report_editor_panel.h"
#include "gui/send_files_dialog.h"
#include "utils/child_gender.h"
#include "utils/resource_path.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcMain, "gui_main")

namespace wh {

namespace {

QString label(const char* key) {
    return texts::get(texts::LABELS, key);
}

bool is_macos() {
    return current_platform() == Platform::MacOS;
}

QString coloured_button_style(const char* base, const char* hover, const char* pressed) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; "
               "border-radius: 5px; font-size: 14px; font-weight: bold; padding: 8px 20px; }"
               " QPushButton:hover { background-color: %2; }"
               " QPushButton:pressed { background-color: %3; }"
               " QPushButton:disabled { background-color: #cccccc; color: #666666; }")
        .arg(QLatin1String(base), QLatin1String(hover), QLatin1String(pressed));
}

QString text_of(const std::optional<Json>& value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return from_std(value->get<std::string>());
    return json_as_text(*value);
}

// ---- process end: SIGINT/SIGTERM through a socket pair read on the GUI thread ----
// The low-level handler only writes the signal number into the pair; the window's socket
// notifier reads it on the GUI thread and does the saving there.
int g_signal_fds[2] = {-1, -1};  // [0] written by the handler, [1] read by the notifier
MainWindow* g_exit_window = nullptr;
bool g_atexit_registered = false;

extern "C" void wh_write_signal_number(int signal_number) {
#ifdef Q_OS_UNIX
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (g_signal_fds[0] >= 0) {
        const ssize_t written = ::write(g_signal_fds[0], &byte, 1);
        (void)written;
    }
    errno = saved_errno;
#else
    (void)signal_number;
#endif
}

void run_auto_save_at_exit() {
    if (g_exit_window) g_exit_window->_auto_save_on_exit();
}

void restore_default_signal_handlers() {
#ifdef Q_OS_UNIX
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open Previous Version dialog

OpenVersionDialog::OpenVersionDialog(const ReportModel& model, QWidget* parent)
    : QDialog(parent), _model(model) {
    setWindowTitle(texts::get(texts::DIALOGS_MAIN, "open_version_title"));
    setModal(true);
    setMinimumSize(500, 300);
    auto* layout = new QVBoxLayout(this);

    auto bold_label = [this](const char* key) {
        auto* l = new QLabel(texts::get(texts::DIALOGS_MAIN, key), this);
        l->setStyleSheet(QStringLiteral("font-weight: bold;"));
        return l;
    };
    layout->addWidget(bold_label("open_version_select_date"));
    date_edit = new QDateEdit(QDate::currentDate(), this);
    date_edit->setCalendarPopup(true);
    date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    layout->addWidget(date_edit);

    layout->addWidget(bold_label("open_version_select_version"));
    version_list = new QListWidget(this);
    version_list->setMinimumHeight(200);
    layout->addWidget(version_list, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_button = new QPushButton(label("btn_ok"), this);
    cancel_button = new QPushButton(label("btn_cancel"), this);
    ok_button->setDefault(true);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, [this] { on_ok(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(date_edit, &QDateEdit::dateChanged, this,
            [this](const QDate& date) { fill_versions(date); });
    // Double-clicking a version is the same as OK.
    connect(version_list, &QListWidget::itemActivated, this, [this] { on_ok(); });
    fill_versions(date_edit->date());
}

QString OpenVersionDialog::item_text(const VersionEntry& entry) {
    const QString stamp = entry.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString what = entry.description.isEmpty() ? entry.step_id : entry.description;
    return what.isEmpty() ? stamp : stamp + QStringLiteral(" - ") + what;
}

void OpenVersionDialog::fill_versions(const QDate& date) {
    version_list->clear();
    _entries.clear();
    try {
        _entries = _model.get_all_versions(date.toString(QStringLiteral("yyyy-MM-dd")));
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Listing the versions failed:" << e.what();
    }
    if (_entries.empty()) {
        auto* item =
            new QListWidgetItem(texts::get(texts::DIALOGS_MAIN, "open_version_no_versions"));
        item->setFlags(Qt::NoItemFlags);
        version_list->addItem(item);
        return;
    }
    std::reverse(_entries.begin(), _entries.end());  // newest first
    for (size_t i = 0; i < _entries.size(); ++i) {
        auto* item = new QListWidgetItem(item_text(_entries[i]));
        item->setData(Qt::UserRole, static_cast<int>(i));
        version_list->addItem(item);
    }
    version_list->setCurrentRow(0);
}

void OpenVersionDialog::on_ok() {
    QListWidgetItem* item = version_list->currentItem();
    if (!item) return;
    const QVariant data = item->data(Qt::UserRole);
    if (!data.isValid()) return;
    const int index = data.toInt();
    if (index < 0 || index >= static_cast<int>(_entries.size())) return;
    const auto answer =
        message_box::question(this, texts::get(texts::DIALOGS_MAIN, "open_version_confirm_title"),
                              texts::fill(texts::DIALOGS_MAIN, "open_version_confirm_body",
                                          {{"item_text", item->text()}}),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    _chosen = _entries[static_cast<size_t>(index)];
    accept();
}

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // 1. Nobody signed in, history read-only off, roster cache empty (member initialisers).
    // 2. Window icon.
    _setup_window_icon();
    // 3. Steps, model, legacy recovery, step manager.
    LoadedSteps loaded = load_steps_from_json();
    global_style = loaded.global_style.is_object() ? loaded.global_style : Json::object();
    report_model = std::make_unique<ReportModel>();
    try {
        _legacy_recovery = report_model->get_latest_temp_version();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Reading the temporary version failed:" << e.what();
    }
    step_manager = std::make_unique<StepManager>(std::move(loaded.steps));
    current_child_index = -1;
    _ai_undo_cache.clear();
    _is_closing = false;
    // 4. Widgets.
    init_ui();
    // 5. The workspace controller attaches here.
    // 6. Exit handlers.
    _register_exit_handlers();
    // 7. Pending events; the children come from the roster after sign-in.
    QCoreApplication::processEvents();
    // 8. The wizard starts on Report Date.
    _reset_wizard_to_common_first_step();
}

MainWindow::~MainWindow() {
    _is_closing = true;
    if (g_exit_window == this) {
        g_exit_window = nullptr;
        // Nobody reads the socket pair any more: signals end the process the default way.
        restore_default_signal_handlers();
    }
    if (wizard_panel) wizard_panel->cleanup(true);
}

QString MainWindow::_current_teacher_uid() const {
    return _teacher_uid.trimmed();
}

QString MainWindow::_current_teacher_role() const {
    return _teacher_role.trimmed();
}

bool MainWindow::require_startup_teacher_login() {
    return true;
}

void MainWindow::_setup_window_icon() {
    try {
        const QStringList names = is_macos() ? QStringList{"logo_rounded.icns", "logo.icns",
                                                           "logo_rounded.ico", "logo.ico"}
                                             : QStringList{"logo_rounded.ico", "logo.ico"};
        QStringList candidates;
        const QString user_assets = join_path(get_user_data_path(), QStringLiteral("assets"));
        for (const QString& n : names) candidates << join_path(user_assets, n);
        for (const QString& n : names) candidates << resource_path(QStringLiteral("assets/") + n);
        for (const QString& path : candidates) {
            if (!QFileInfo(path).isFile()) continue;
            const QIcon icon(path);
            if (icon.isNull() || icon.availableSizes().isEmpty())
                qCWarning(lcMain).noquote() << "The window icon could not be read:" << path;
            setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
            return;
        }
        qCWarning(lcMain).noquote() << "No window icon file was found.";
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Setting the window icon failed:" << e.what();
    }
}

void MainWindow::init_ui() {
    setWindowTitle(label("app_name"));
    setGeometry(100, 100, 1600, 900);

    central = new QWidget(this);
    central_layout = new QVBoxLayout(central);
    central_layout->setSpacing(10);
    central_layout->setContentsMargins(10, 10, 10, 10);
    panel_row = new QHBoxLayout();
    central_layout->addLayout(panel_row, 1);
    _build_panels();
    toolbar = create_toolbar();
    central_layout->addWidget(toolbar, 0);
    setCentralWidget(central);
    create_menu_bar();
    _apply_history_read_only_state();
    setWindowState(windowState() | Qt::WindowMaximized);
}

std::pair<GuidedWizardPanel*, ReportEditorPanel*> MainWindow::_create_panels() {
    auto child_provider = [this] { return current_child_index; };
    auto temp_save = [this](const QString& step_id) { _save_temp_version(step_id); };

    auto* wizard = new GuidedWizardPanel(
        step_manager.get(), report_model.get(), global_style, child_provider, temp_save,
        [this](int delta) { return navigate_roster_child(delta); },
        [this] { return _roster_nav_position(); }, central);
    connect(wizard, &GuidedWizardPanel::step_confirmed, this, &MainWindow::on_step_confirmed);
    connect(wizard, &GuidedWizardPanel::refinement_undo_requested, this,
            &MainWindow::on_refinement_undo_requested);
    connect(wizard, &GuidedWizardPanel::section_changed, this, &MainWindow::on_section_changed);
    connect(wizard, &GuidedWizardPanel::child_index_changed, this,
            &MainWindow::on_wizard_child_index_changed);

    auto* editor = new ReportEditorPanel(
        report_model.get(), step_manager.get(), child_provider,
        [this](const QString& name, const QString& child_id, const QString& gender) {
            return add_child(name, child_id, gender);
        },
        [this](int index) { remove_child_by_index(index); }, temp_save,
        [this]() -> const TeacherSession* { return teacher_session.get(); },
        [this] { return _list_allowed_roster_children(); }, central);
    connect(editor, &ReportEditorPanel::field_edited, this, &MainWindow::on_field_edited);
    connect(editor, &ReportEditorPanel::child_selection_changed, this,
            &MainWindow::on_child_selection_changed);
    connect(editor, &ReportEditorPanel::field_focused_signal, this, &MainWindow::on_field_focused);
    return {wizard, editor};
}

void MainWindow::_build_panels() {
    std::tie(wizard_panel, editor_panel) = _create_panels();
    panel_row->addWidget(wizard_panel, 1);
    panel_row->addWidget(editor_panel, 1);
}

QWidget* MainWindow::create_toolbar() {
    auto* bar = new QWidget(central);
    bar->setMaximumHeight(80);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);

    teacher_status_label = new QLabel(label("teacher_status_not_logged_in"), bar);
    teacher_status_label->setStyleSheet(
        QStringLiteral("QLabel { color: #555; padding-right: 8px; }"));
    row->addWidget(teacher_status_label);

    teacher_login_btn = new QPushButton(label("teacher_login"), bar);
    teacher_login_btn->setMinimumHeight(40);
    row->addWidget(teacher_login_btn);

    row->addStretch(1);

    report_updated_label = new QLabel(bar);
    report_updated_label->setToolTip(QStringLiteral(
        "Time of the latest published report, in your computer's local time. Private draft "
        "saves do not change this time."));
    report_updated_label->setStyleSheet(
        QStringLiteral("QLabel { color: #64748B; font-size: 12px; padding-right: 8px; }"));
    row->addWidget(report_updated_label);

    upload_mobile_btn = new QPushButton(label("toolbar_publish_report"), bar);
    upload_mobile_btn->setToolTip(QStringLiteral("Publish this report to families."));
    upload_mobile_btn->setStyleSheet(coloured_button_style("#2E7D32", "#256628", "#1B5E20"));

    export_word_btn = new QPushButton(label("toolbar_export_word"), bar);
    export_word_btn->setToolTip(
        QStringLiteral("Create a Word document without publishing the report."));
    export_word_btn->setStyleSheet(coloured_button_style("#FF9800", "#e68900", "#cc7700"));

    send_files_btn = new QPushButton(label("toolbar_send_files"), bar);
    send_files_btn->setStyleSheet(coloured_button_style("#2196F3", "#0b7dda", "#0a6bc2"));

    for (QPushButton* b : {upload_mobile_btn, export_word_btn, send_files_btn}) {
        b->setMinimumHeight(40);
        row->addWidget(b);
    }
    connect(export_word_btn, &QPushButton::clicked, this, [this] { export_word(); });
    connect(send_files_btn, &QPushButton::clicked, this, [this] { show_send_files_dialog(); });
    return bar;
}

void MainWindow::create_menu_bar() {
    QMenuBar* bar = menuBar();
    if (is_macos()) {
        bar->setNativeMenuBar(true);
        bar->setVisible(true);
    }
    file_menu = bar->addMenu(label("menu_file"));
    new_action = file_menu->addAction(label("menu_new"));
    open_action = file_menu->addAction(label("menu_open"));
    save_action = file_menu->addAction(label("menu_save"));
    file_menu->addSeparator();
    export_menu = file_menu->addMenu(label("menu_export"));
    export_word_action = export_menu->addAction(label("menu_export_word"));
    send_action = file_menu->addAction(label("menu_send"));
    if (is_macos()) {
        preference_action = file_menu->addAction(label("menu_preferences_mac"));
        preference_action->setMenuRole(QAction::PreferencesRole);
        preference_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    } else {
        file_menu->addSeparator();
        preference_action = file_menu->addAction(label("menu_preference"));
    }
    connect(new_action, &QAction::triggered, this, [this] { new_report(); });
    connect(open_action, &QAction::triggered, this, [this] { open_version_dialog(); });
    connect(save_action, &QAction::triggered, this, [this] { save_current_version(); });
    connect(export_word_action, &QAction::triggered, this, [this] { export_word(); });
    connect(send_action, &QAction::triggered, this, [this] { show_send_files_dialog(); });
    connect(preference_action, &QAction::triggered, this, [this] { show_preference_dialog(); });

    account_menu = bar->addMenu(label("menu_account"));
    switch_account_action = account_menu->addAction(label("menu_switch_account"));
    sign_out_action = account_menu->addAction(label("menu_sign_out"));

    about_menu = bar->addMenu(label("menu_help"));
    check_updates_action = about_menu->addAction(label("menu_check_updates"));
    if (!is_macos()) about_menu->addSeparator();
    help_action = about_menu->addAction(label(is_macos() ? "menu_about" : "menu_about_full"));
    if (is_macos()) help_action->setMenuRole(QAction::AboutRole);
    connect(help_action, &QAction::triggered, this, [this] { show_about(); });
    connect(check_updates_action, &QAction::triggered, this,
            [this] { check_for_updates_manual(); });
}

// ---------------------------------------------------------------------------------------------
// History read-only state

void MainWindow::_set_history_read_only(const QString& reason) {
    _history_read_only = !reason.isEmpty();
    _history_read_only_reason = reason;
    _apply_history_read_only_state();
    if (!reason.isEmpty()) message_box::warning(this, texts::get(texts::TITLE, "warning"), reason);
}

void MainWindow::_apply_history_read_only_state() {
    if (editor_panel) editor_panel->set_history_read_only(_history_read_only);
    if (wizard_panel) wizard_panel->set_history_read_only(_history_read_only);
    if (upload_mobile_btn) upload_mobile_btn->setEnabled(!_history_read_only);
}

bool MainWindow::_guard_writable_history() {
    if (!_history_read_only) return true;
    const QString text = _history_read_only_reason.isEmpty()
                             ? texts::get(texts::DIALOGS_MAIN, "history_readonly_fallback_body")
                             : _history_read_only_reason;
    message_box::warning(this, texts::get(texts::TITLE, "warning"), text);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Field flows

bool MainWindow::_update_editor_field(const QString& path, const Json& value) {
    try {
        if (editor_panel) editor_panel->update_field(path, value);
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote()
            << "Updating the editor field" << path << "failed:" << e.what();
        message_box::critical(this, texts::get(texts::TITLE, "error"),
                              texts::fill(texts::BODY, "update_field_failed",
                                          {{"err", QString::fromUtf8(e.what())}}));
        return false;
    }
}

void MainWindow::_save_temp_version_file(const QString& path) {
    try {
        const std::optional<QString> saved = report_model->save_version(path, QString(), false);
        if (saved)
            qCInfo(lcMain).noquote() << "Temporary version saved:" << *saved;
        else
            qCWarning(lcMain).noquote() << "The temporary version was not saved.";
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Saving the temporary version failed:" << e.what();
    }
}

void MainWindow::on_step_confirmed(const QString& path, const QString& refined_text) {
    if (!_guard_writable_history()) return;
    AiUndoRecord record;
    const std::optional<Json> before = report_model->get_field(path);
    record.prev_value = before && !before->is_null() ? *before : Json("");
    record.prev_dirty = report_model->is_dirty(path);
    record.prev_source = json_text(report_model->field_source, to_std(path));
    record.ai_value = refined_text;
    _ai_undo_cache[path] = record;
    try {
        report_model->set_field(path, refined_text, QStringLiteral("ai"), false);
    } catch (const std::exception& e) {
        // The value stays stored in the model (an illegal care value); tell the teacher.
        qCCritical(lcMain).noquote() << "Writing" << path << "failed:" << e.what();
        message_box::critical(this, texts::get(texts::TITLE, "error"),
                              texts::fill(texts::BODY, "update_field_failed",
                                          {{"err", QString::fromUtf8(e.what())}}));
    }
    _update_editor_field(path, Json(to_std(refined_text)));
    _save_temp_version_file(path);
}

void MainWindow::on_refinement_undo_requested(const QString& path, const QString& unrefined_text) {
    Q_UNUSED(unrefined_text);  // the wizard puts it back into its own box
    if (!_guard_writable_history()) return;
    const auto it = _ai_undo_cache.find(path);
    if (it == _ai_undo_cache.end()) {
        message_box::information(this, texts::get(texts::DIALOGS_EDITOR, "undo_unavailable_title"),
                                 texts::get(texts::DIALOGS_EDITOR, "undo_unavailable_body"));
        return;
    }
    const AiUndoRecord record = it->second;
    const QString source =
        record.prev_source.isEmpty() ? QStringLiteral("user") : record.prev_source;
    try {
        report_model->set_field(path, record.prev_value, source, record.prev_dirty);
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Undoing" << path << "failed:" << e.what();
        message_box::critical(
            this, texts::get(texts::TITLE, "error"),
            texts::fill(texts::BODY, "undo_failed", {{"err", QString::fromUtf8(e.what())}}));
        return;
    }
    _update_editor_field(path, record.prev_value);
    _save_temp_version_file(path);
}

void MainWindow::on_field_edited(const QString& path, const Json& value) {
    Q_UNUSED(value);
    if (path == QStringLiteral("common.school_id") || path == QStringLiteral("common.class_id"))
        _clear_roster_cache();
    try {
        if (wizard_panel) wizard_panel->refresh_level2_list();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Refreshing the wizard failed:" << e.what();
    }
    _save_temp_version(path.startsWith(QStringLiteral("children[")) ? path : QString());
}

void MainWindow::on_field_focused(const QString& path) {
    if (path.isEmpty() || !wizard_panel) return;
    try {
        wizard_panel->select_step_by_target_path(path);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Moving the wizard to" << path << "failed:" << e.what();
    }
}

void MainWindow::on_section_changed(const QString& section) {
    if (section.isEmpty() || !editor_panel) return;
    try {
        editor_panel->show_section(section);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Switching the editor section failed:" << e.what();
    }
}

// Shared by both child flows: the editor shows the child and the window remembers it.
void MainWindow::_show_child_in_editor(int index) {
    const bool skip_save = _history_read_only || index < 0;
    try {
        editor_panel->set_current_child_index(index, skip_save);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    current_child_index = index;
}

void MainWindow::_save_child_selection(int index) {
    if (!_history_read_only)
        _save_temp_version(index < 0 ? QStringLiteral("children.cleared")
                                     : QStringLiteral("children[%1].selected").arg(index));
}

void MainWindow::on_child_selection_changed(int index) {
    _show_child_in_editor(index);
    try {
        wizard_panel->set_current_child_index(index);
        if (wizard_panel->current_level1_index() == 1) {
            wizard_panel->refresh_level2_list();
            const int row = wizard_panel->level2_list->currentRow();
            if (row >= 0) wizard_panel->update_step_display_from_level2(row);
        }
        wizard_panel->_update_child_nav_buttons();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Synchronising the wizard failed:" << e.what();
    }
    _save_child_selection(index);
}

void MainWindow::on_wizard_child_index_changed(int index) {
    _show_child_in_editor(index);
    _save_child_selection(index);
}

void MainWindow::_save_temp_version(const QString& step_id) {
    // Before the panels are built nothing listens yet.
    if (!editor_panel || !wizard_panel) return;
    emit local_save_requested(step_id);
}

void MainWindow::_reset_wizard_to_common_first_step() {
    if (!wizard_panel) return;
    QListWidget* level1 = wizard_panel->level1_list;
    if (level1 && level1->count() > 0) {
        {
            const QSignalBlocker blocker(level1);
            level1->setCurrentRow(0);
        }
        wizard_panel->on_level1_selected(0);
    }
    QListWidget* level2 = wizard_panel->level2_list;
    if (level2 && level2->count() > 0) {
        {
            const QSignalBlocker blocker(level2);
            level2->setCurrentRow(0);
        }
        wizard_panel->update_step_display_from_level2(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Roster (the report's own children until the access-scoped lists are wired in)

void MainWindow::_clear_roster_cache() {
    _roster_children_cache_key.reset();
    _roster_children_cache = Json::array();
}

Json MainWindow::_list_allowed_roster_children() {
    QStringList pending;
    for (const Json& record : report_model->pending_disabled_children)
        if (record.is_object()) pending << json_text(record, "child_id").trimmed();
    Json out = Json::array();
    for (const Json& child : report_model->children) {
        if (!child.is_object()) continue;
        const QString name = json_text(child, "child_name").trimmed();
        const QString id = json_text(child, "child_id").trimmed();
        if (name.isEmpty() || (!id.isEmpty() && pending.contains(id))) continue;
        Json entry = Json::object();
        entry["child_id"] = to_std(id);
        entry["name"] = to_std(name);
        entry["gender"] =
            to_std(normalize_child_gender(child.contains("gender") ? child["gender"] : Json()));
        out.push_back(entry);
    }
    return out;
}

std::pair<int, int> MainWindow::_roster_nav_position(const std::optional<Json>& roster_in) {
    const int count_children = report_model->get_child_count();
    const bool valid = current_child_index >= 0 && current_child_index < count_children;
    if (_history_read_only) return {valid ? current_child_index : -1, count_children};
    const Json roster = roster_in ? *roster_in : _list_allowed_roster_children();
    if (!roster.is_array() || roster.empty()) return {-1, 0};
    QString id;
    QString name;
    if (valid) {
        const Json& child = report_model->children[static_cast<size_t>(current_child_index)];
        id = json_text(child, "child_id").trimmed();
        name = json_text(child, "child_name").trimmed();
    }
    for (size_t i = 0; i < roster.size(); ++i) {
        const Json& entry = roster[i];
        if (!entry.is_object()) continue;
        if ((!id.isEmpty() && json_text(entry, "child_id").trimmed() == id) ||
            (!name.isEmpty() && json_text(entry, "name").trimmed() == name))
            return {static_cast<int>(i), static_cast<int>(roster.size())};
    }
    return {-1, static_cast<int>(roster.size())};
}

void MainWindow::_show_child(int index, bool store_previous, const QString& save_step_id) {
    editor_panel->set_current_child_index(index, !store_previous);
    current_child_index = index;
    wizard_panel->set_current_child_index(index);
    if (wizard_panel->current_level1_index() == 1) {
        wizard_panel->refresh_level2_list();
        const int row = wizard_panel->level2_list->currentRow();
        if (row >= 0) wizard_panel->update_step_display_from_level2(row);
    }
    wizard_panel->_update_child_nav_buttons();
    if (!save_step_id.isEmpty()) _save_temp_version(save_step_id);
}

bool MainWindow::navigate_roster_child(int delta) {
    const int count_children = report_model->get_child_count();
    if (_history_read_only) {
        if (count_children == 0) return false;
        const bool valid = current_child_index >= 0 && current_child_index < count_children;
        const int target =
            valid ? current_child_index + delta : (delta > 0 ? 0 : count_children - 1);
        if (target < 0 || target >= count_children) return false;
        _show_child(target, false, QString());
        return true;
    }
    const Json roster = _list_allowed_roster_children();
    if (roster.empty()) return false;
    const int position = _roster_nav_position(roster).first;
    const int last = static_cast<int>(roster.size()) - 1;
    const int target = position < 0 ? (delta > 0 ? 0 : last) : position + delta;
    if (target < 0 || target > last) return false;
    const Json& entry = roster[static_cast<size_t>(target)];
    const QString name = json_text(entry, "name").trimmed();
    if (name.isEmpty()) return false;
    const QString id = json_text(entry, "child_id").trimmed();
    int index = -1;
    for (int i = 0; i < count_children && index < 0; ++i) {
        const Json& child = report_model->children[static_cast<size_t>(i)];
        if (!id.isEmpty() ? json_text(child, "child_id").trimmed() == id
                          : json_text(child, "child_name").trimmed() == name)
            index = i;
    }
    if (index < 0)
        return add_child(name, id, normalize_child_gender(json_text(entry, "gender")), false) >= 0;
    if (index == current_child_index) return true;
    _show_child(index, true, QStringLiteral("children[%1].roster_nav").arg(index));
    return true;
}

int MainWindow::add_child(const QString& child_name, const QString& child_id, const QString& gender,
                          bool refresh_children_list, bool sync_wizard) {
    const QString name = child_name.trimmed();
    const QString normalized = normalize_child_gender(gender);
    if (name.isEmpty()) return -1;
    const int count = report_model->get_child_count();
    for (int i = 0; i < count; ++i) {
        const Json& child = report_model->children[static_cast<size_t>(i)];
        if (!child_id.isEmpty() ? json_text(child, "child_id").trimmed() == child_id
                                : json_text(child, "child_name").trimmed() == name) {
            if (!child_id.isEmpty()) report_model->unmark_child_pending_disabled(child_id);
            return i;
        }
    }
    const int index = report_model->add_child(name, child_id, normalized);
    if (!child_id.isEmpty()) report_model->unmark_child_pending_disabled(child_id);
    if (refresh_children_list) editor_panel->refresh_children_list();
    editor_panel->set_current_child_index(index);
    current_child_index = index;
    wizard_panel->set_current_child_index(index);
    wizard_panel->_update_child_nav_buttons();
    if (sync_wizard)
        wizard_panel->select_step_by_target_path(
            QStringLiteral("children[%1].child_name").arg(index));
    _save_temp_version(QStringLiteral("children[%1].child_name").arg(index));
    return index;
}

bool MainWindow::remove_child_by_index(int index) {
    const int count = report_model->get_child_count();
    if (index < 0 || index >= count) return false;
    const QString name = report_model->get_child_name(index);
    const auto answer = message_box::question(
        this, texts::get(texts::DIALOGS_EDITOR, "confirm_delete_child_title"),
        texts::fill(texts::DIALOGS_EDITOR, "confirm_delete_child_body", {{"name", name}}),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    const Json& child = report_model->children[static_cast<size_t>(index)];
    const QString child_id = json_text(child, "child_id").trimmed();
    if (!child_id.isEmpty())
        report_model->mark_child_pending_disabled(
            child_id, name, text_of(report_model->get_field("common.school_id")),
            text_of(report_model->get_field("common.class_id")));
    if (!report_model->remove_child(index)) return false;
    const int left = report_model->get_child_count();
    const int next = left == 0 ? -1 : (index < left ? index : left - 1);
    editor_panel->refresh_children_list();
    editor_panel->set_current_child_index(next, true);
    current_child_index = next;
    if (left == 0) wizard_panel->refresh_level2_list();
    wizard_panel->set_current_child_index(next);
    if (next >= 0)
        wizard_panel->select_step_by_target_path(
            QStringLiteral("children[%1].child_name").arg(next));
    wizard_panel->_update_child_nav_buttons();
    _save_temp_version(QStringLiteral("children[%1].removed").arg(index));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Local versions

void MainWindow::_ensure_all_fields_initialized() {
    try {
        if (!step_manager) return;
        if (!report_model->common.is_object()) report_model->common = Json::object();
        for (const Step& step : step_manager->steps) {
            const QString& path = step.target_path;
            if (path.startsWith(QStringLiteral("common."))) {
                const std::string key = to_std(path.mid(7));
                if (!key.empty() && !report_model->common.contains(key))
                    report_model->common[key] = "";
            } else if (path.startsWith(QStringLiteral("children["))) {
                const qsizetype cut = path.indexOf(QStringLiteral("]."));
                if (cut < 0) continue;
                const QString field = path.mid(cut + 2);
                if (field.isEmpty() || field == QStringLiteral("child_name")) continue;
                const std::string key = to_std(field);
                for (Json& child : report_model->children)
                    if (child.is_object() && !child.contains(key)) child[key] = "";
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Initialising the empty fields failed:" << e.what();
    }
}

bool MainWindow::_prepare_before_export(const QString& label) {
    try {
        if (editor_panel) editor_panel->save_current_child_data();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << label << "- storing the child on screen failed:" << e.what();
    }
    _ensure_all_fields_initialized();
    try {
        const std::optional<QString> saved =
            report_model->save_version(QString(), QString(), false);
        if (!saved) {
            qCWarning(lcMain).noquote() << label << "- the temporary version was not written.";
            return false;
        }
        qCInfo(lcMain).noquote() << label << "- temporary version written:" << *saved;
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote()
            << label << "- writing the temporary version failed:" << e.what();
        return false;
    }
}

void MainWindow::save_current_version() {
    if (!_guard_writable_history()) return;
    const QString failed = texts::get(texts::BODY, "version_save_failed");
    if (!_prepare_before_export(QStringLiteral("Save"))) {
        message_box::warning(this, texts::get(texts::TITLE, "warning"), failed);
        return;
    }
    std::optional<QString> saved;
    try {
        saved = report_model->save_version(QString(), QString(), true, QStringLiteral("Saved"));
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Writing the permanent version failed:" << e.what();
    }
    if (!saved) {
        message_box::warning(this, texts::get(texts::TITLE, "warning"), failed);
        return;
    }
    qCInfo(lcMain).noquote() << "Version saved:" << *saved;
    message_box::information(this, texts::get(texts::TITLE, "success"),
                             texts::fill(texts::BODY, "version_save_success",
                                         {{"filename", QFileInfo(*saved).fileName()}}));
}

void MainWindow::open_version_dialog() {
    std::optional<VersionEntry> chosen;
    {
        OpenVersionDialog dialog(*report_model, this);
        if (dialog.exec() != QDialog::Accepted) return;
        chosen = dialog.chosen();
    }
    if (chosen) _restore_version_from_file(chosen->file_path);
}

QString MainWindow::_check_version_operator_access(const VersionRecord& version) const {
    QString stored = version.operator_uid.trimmed();
    if (stored.isEmpty() && version.snapshot.is_object())
        stored = json_text(version.snapshot, "operator_uid").trimmed();
    if (stored.isEmpty())
        return texts::get(texts::DIALOGS_MAIN, "open_version_uid_missing_readonly");
    if (stored != _current_teacher_uid())
        return texts::get(texts::DIALOGS_MAIN, "open_version_uid_mismatch_readonly");
    return {};
}

std::optional<QString> MainWindow::_current_content_config_hash() {
    QFile file(get_config_path(QStringLiteral("configs/config_content.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool MainWindow::_version_config_conflicts(const VersionRecord& version) {
    if (!version.config_hashes.is_object()) return false;
    const auto it = version.config_hashes.find("config_content.json");
    if (it == version.config_hashes.end() || it->is_null()) return false;
    const QString stored = json_as_text(*it).trimmed();
    if (stored.isEmpty()) return false;
    const std::optional<QString> current = _current_content_config_hash();
    return current && stored.compare(*current, Qt::CaseInsensitive) != 0;
}

bool MainWindow::_restore_version_from_file(const VersionRecord& version, bool show_message,
                                            bool skip_hash_prompt) {
    return _restore_version_from_file(version.file_path, show_message, skip_hash_prompt);
}

bool MainWindow::_restore_version_from_file(const QString& file_path, bool show_message,
                                            bool skip_hash_prompt) {
    // A version record's path is given on; nothing to open without one.
    if (file_path.trimmed().isEmpty()) {
        qCCritical(lcMain).noquote() << "No version file was given to open.";
        return false;
    }
    // Read the version; no snapshot means nothing to open.
    std::optional<VersionRecord> version;
    try {
        version = report_model->get_version(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Reading the version" << file_path << "failed:" << e.what();
    }
    if (!version || !version->snapshot.is_object() || version->snapshot.empty()) {
        message_box::critical(this, texts::get(texts::TITLE, "error"),
                              texts::get(texts::BODY, "version_read_failed"));
        return false;
    }
    // Who may edit it, and whether it was made with another content configuration.
    QString reason;
    try {
        reason = _check_version_operator_access(*version);
        if (show_message && !skip_hash_prompt && _version_config_conflicts(*version)) {
            const int choice = message_box::choose(
                this, message_box::Icon::Warning,
                texts::get(texts::DIALOGS_MAIN, "hash_conflict_title"),
                texts::get(texts::DIALOGS_MAIN, "manual_restore_hash_conflict_body"),
                {texts::get(texts::DIALOGS_MAIN, "hash_conflict_use_cache"),
                 texts::get(texts::DIALOGS_MAIN, "hash_conflict_use_config")},
                0, 1);
            if (choice != 0) {
                qCInfo(lcMain).noquote()
                    << "Opening" << file_path << "abandoned: the configuration differs.";
                return false;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Checking the version" << file_path << "failed:" << e.what();
    }
    // The model checks the whole snapshot before replacing anything, so a refused version
    // leaves the open report as it was.
    bool restored = false;
    try {
        restored = report_model->restore_version(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote()
            << "Restoring the version" << file_path << "failed:" << e.what();
    }
    if (!restored) {
        if (show_message)
            message_box::critical(this, texts::get(texts::TITLE, "error"),
                                  texts::get(texts::BODY, "open_failed"));
        return false;
    }
    qCInfo(lcMain).noquote() << "Version opened:" << file_path;
    // Another teacher's version (or one without an operator) is read-only.
    _set_history_read_only(reason);
    // The editor shows the restored report.
    try {
        editor_panel->load_from_model();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Reloading the editor failed:" << e.what();
    }
    QCoreApplication::processEvents();
    // The child on screen: kept when still there, else the first one.
    const int count = report_model->get_child_count();
    int index = -1;
    if (count > 0)
        index = current_child_index >= 0 && current_child_index < count ? current_child_index : 0;
    current_child_index = index;
    try {
        editor_panel->set_current_child_index(index, true);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    // The wizard follows and stands on the first common step.
    try {
        wizard_panel->set_current_child_index(index);
        _reset_wizard_to_common_first_step();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Moving the wizard failed:" << e.what();
    }
    QCoreApplication::processEvents();
    return true;
}

bool MainWindow::_wizard_is_busy() const {
    return wizard_panel && wizard_panel->is_busy();
}

void MainWindow::_swap_panels(GuidedWizardPanel* wizard, ReportEditorPanel* editor) {
    const bool freeze = !(is_macos() && (windowState() & Qt::WindowFullScreen));
    if (freeze) {
        central->setUpdatesEnabled(false);
        setUpdatesEnabled(false);
    }
    GuidedWizardPanel* old_wizard = wizard_panel;
    ReportEditorPanel* old_editor = editor_panel;
    try {
        for (QWidget* old :
             {static_cast<QWidget*>(old_wizard), static_cast<QWidget*>(old_editor)}) {
            if (!old) continue;
            old->hide();
            panel_row->removeWidget(old);
        }
        panel_row->insertWidget(0, wizard, 1);
        panel_row->insertWidget(1, editor, 1);
        wizard_panel = wizard;
        editor_panel = editor;
        wizard->show();
        editor->show();
        if (old_wizard) old_wizard->deleteLater();
        if (old_editor) old_editor->deleteLater();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Swapping the panels failed:" << e.what();
    }
    // Repainting comes back in every case.
    central->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}

void MainWindow::new_report() {
    // Nothing starts while the wizard records, transcribes or refines.
    bool busy = false;
    try {
        busy = _wizard_is_busy();
    } catch (...) {
        busy = false;
    }
    if (busy) {
        message_box::information(this, texts::get(texts::DIALOGS_MAIN, "busy_title"),
                                 texts::get(texts::BODY, "busy_recording"));
        return;
    }
    // The teacher confirms; anything but Yes changes nothing.
    const auto answer =
        message_box::question(this, texts::get(texts::DIALOGS_MAIN, "new_report_title"),
                              texts::get(texts::DIALOGS_MAIN, "new_report_confirm"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // The read-only history state ends without a message.
    _set_history_read_only(QString());
    // The old wizard stops recording and its workers; the audio backend stays up.
    try {
        if (wizard_panel) wizard_panel->cleanup(false);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Stopping the wizard failed:" << e.what();
    }
    // Steps and style are read again so a changed configuration applies to the new report.
    LoadedSteps loaded = load_steps_from_json();
    // A fresh model and step manager; the old panels keep theirs until they are deleted.
    std::shared_ptr<ReportModel> old_model(std::move(report_model));
    std::shared_ptr<StepManager> old_steps(std::move(step_manager));
    global_style = loaded.global_style.is_object() ? loaded.global_style : Json::object();
    report_model = std::make_unique<ReportModel>();
    const QString uid = _current_teacher_uid();
    if (!uid.isEmpty()) report_model->set_operator_context(uid, _current_teacher_role());
    step_manager = std::make_unique<StepManager>(std::move(loaded.steps));
    current_child_index = -1;
    _ai_undo_cache.clear();
    for (QWidget* old :
         {static_cast<QWidget*>(wizard_panel), static_cast<QWidget*>(editor_panel)}) {
        if (!old) continue;
        QObject::disconnect(old, nullptr, this, nullptr);
        connect(old, &QObject::destroyed, [old_model, old_steps] {});
    }
    // New panels wired like the first ones, swapped in without flicker.
    const auto [wizard, editor] = _create_panels();
    _swap_panels(wizard, editor);
    _apply_history_read_only_state();
    // The new wizard starts clean on the first common step.
    try {
        wizard_panel->step_title_label->clear();
        wizard_panel->prompt_label->clear();
        wizard_panel->transcript_text->clear();
        if (wizard_panel->level2_list->count() > 0 || wizard_panel->level1_list->count() > 0)
            _reset_wizard_to_common_first_step();
        else
            wizard_panel->update_step_display();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Resetting the new wizard failed:" << e.what();
    }
    // The temp version now holds the empty report; failures are logged only.
    try {
        if (!report_model->clear_temp_data())
            qCWarning(lcMain).noquote() << "Clearing the temporary data failed.";
        if (!report_model->save_version(QString(), QString(), false))
            qCWarning(lcMain).noquote() << "The new report's temporary version was not written.";
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote()
            << "Writing the new report's temporary version failed:" << e.what();
    }
    message_box::information(this, texts::get(texts::TITLE, "success"),
                             texts::get(texts::BODY, "new_report_created"));
}

// ---------------------------------------------------------------------------------------------
// Ending

void MainWindow::_register_exit_handlers() {
    if (g_exit_window && g_exit_window != this) {
        delete g_exit_window->_signal_notifier;
        g_exit_window->_signal_notifier = nullptr;
    }
    g_exit_window = this;
    if (!g_atexit_registered) {
        g_atexit_registered = std::atexit(run_auto_save_at_exit) == 0;
        if (!g_atexit_registered) qCInfo(lcMain).noquote() << "The exit hook was refused.";
    }
#ifdef Q_OS_UNIX
    if (g_signal_fds[0] < 0) {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            qCInfo(lcMain).noquote() << "No signal channel:" << strerror(errno);
            return;
        }
        for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        g_signal_fds[1] = fds[1];
        g_signal_fds[0] = fds[0];
    }
    _signal_notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
    connect(_signal_notifier, &QSocketNotifier::activated, this, [this] { _on_signal_notifier(); });
    struct sigaction action {};
    action.sa_handler = wh_write_signal_number;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT})
        if (sigaction(number, &action, nullptr) != 0)
            qCInfo(lcMain).noquote() << "The handler for signal" << number << "was refused.";
#else
    qCInfo(lcMain).noquote() << "Signal handlers are not installed on this platform.";
#endif
}

void MainWindow::_on_signal_notifier() {
#ifdef Q_OS_UNIX
    unsigned char buffer[16];
    int received = 0;
    for (;;) {
        const ssize_t n = ::read(g_signal_fds[1], buffer, sizeof buffer);
        if (n <= 0) break;
        received = buffer[n - 1];
    }
    if (received > 0) _signal_handler(received);
#endif
}

void MainWindow::_signal_handler(int signal_number) {
    qCInfo(lcMain).noquote() << "Received signal" << signal_number << "- saving and exiting.";
    _force_save_on_exit();
    _is_closing = true;
    try {
        _stop_timers_wizard_and_threads();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Stopping before the exit failed:" << e.what();
    }
    // End with code 0: every event loop that runs from now on is left at once, so the entry
    // returns 0 whether its main loop or a start-up dialog's loop is running.
    auto* quitter = new QTimer(QCoreApplication::instance());
    quitter->setInterval(0);
    connect(quitter, &QTimer::timeout, quitter, [] { QCoreApplication::exit(0); });
    quitter->start();
    QCoreApplication::exit(0);
}

void MainWindow::_auto_save_on_exit() {
    if (_is_closing) {
        qCDebug(lcMain).noquote() << "Exit save skipped: the window has already closed.";
        return;
    }
    _force_save_on_exit();
}

void MainWindow::_force_save_on_exit() {
    if (_exit_save_done) return;
    _exit_save_done = true;
    try {
        _close_workspace_controller();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "The exit save failed:" << e.what();
    }
}

void MainWindow::_close_workspace_controller() {
    // The workspace controller's close() (last save_local() and backup request) replaces this
    // once it exists; until then the report on screen goes to the temp version, so nothing typed
    // is lost. A read-only history version is not the teacher's work and is not written.
    if (_history_read_only || !report_model) return;
    try {
        if (editor_panel) editor_panel->save_current_child_data();
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Storing the child on screen failed:" << e.what();
    }
    _save_temp_version_file(QStringLiteral("app.exit"));
}

void MainWindow::_stop_timers_wizard_and_threads() {
    for (QTimer* timer : findChildren<QTimer*>()) {
        if (!timer->isActive()) continue;
        qCInfo(lcMain).noquote() << "Stopping timer" << timer->objectName()
                                 << timer->metaObject()->className();
        timer->stop();
    }
    if (wizard_panel) wizard_panel->cleanup(true);
    for (QThread* thread : findChildren<QThread*>()) {
        if (!thread->isRunning()) continue;
        thread->requestInterruption();
        thread->quit();
        const bool ended = thread->wait(2000);
        qCInfo(lcMain).noquote() << "Thread" << thread->objectName()
                                 << (ended ? "stopped." : "still running after 2000 ms.");
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The publishing guard joins here with the workspace controller.
    try {
        if (!_is_closing) _auto_save_on_exit();
        _is_closing = true;
        _stop_timers_wizard_and_threads();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "Closing failed:" << e.what();
    }
    QCoreApplication::processEvents();
    event->accept();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::export_word() {
    // Refused in the read-only history state; the preparation's failure is in the log.
    if (!_guard_writable_history()) return;
    if (!_prepare_before_export(QStringLiteral("Export to Word"))) return;
    // A confirmation for each missing part; No stops the export.
    const QString title = texts::get(texts::DIALOGS_MAIN, "export_confirm_title");
    auto confirm = [&](const char* key) {
        return message_box::question(this, title, texts::get(texts::DIALOGS_MAIN, key),
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    if (text_of(report_model->get_field(QStringLiteral("common.class_name"))).trimmed().isEmpty() &&
        !confirm("export_confirm_class_missing"))
        return;
    if (text_of(report_model->get_field(QStringLiteral("common.teacher_name")))
            .trimmed()
            .isEmpty() &&
        !confirm("export_confirm_teacher_missing"))
        return;
    if (report_model->get_child_count() == 0 && !confirm("export_confirm_children_missing")) return;
    // The document; a failure shows the export's own message.
    WordExportResult result;
    try {
        result = export_report_to_word(*report_model, std::nullopt, step_manager.get(), true);
    } catch (const std::exception& e) {
        result.success = false;
        result.message =
            texts::fill(texts::BODY, "generic_failed", {{"err", QString::fromUtf8(e.what())}});
    }
    if (!result.success) {
        qCWarning(lcMain).noquote() << "Word export failed:" << result.message;
        message_box::critical(this, texts::get(texts::TITLE, "error"), result.message);
        return;
    }
    // A permanent version marks the export; a failure there is only logged.
    try {
        const std::optional<QString> saved =
            report_model->save_version(QString(), QString(), true, QStringLiteral("Exported"));
        if (saved)
            qCInfo(lcMain).noquote() << "Exported version saved:" << *saved;
        else
            qCWarning(lcMain).noquote() << "The exported version was not saved.";
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Saving the exported version failed:" << e.what();
    }
    // The result, with the folder and the file a click away.
    _show_export_result(result.message, result.file_path);
}

void MainWindow::_show_export_result(const QString& message,
                                     const std::optional<QString>& file_path) {
    const int choice = message_box::choose(
        this, message_box::Icon::Information,
        texts::get(texts::DIALOGS_MAIN, "export_success_title"), message,
        {label("btn_open_folder"), label("btn_preview_word"), label("btn_close")}, 2, 2);
    if (choice != 0 && choice != 1) return;
    if (!file_path || file_path->isEmpty()) return;
    const QString error_title = texts::get(texts::TITLE, "error");
    try {
        if (choice == 0) {
            const QString folder = QFileInfo(*file_path).absolutePath();
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
                message_box::warning(this, error_title,
                                     texts::get(texts::BODY, "open_export_folder_failed"));
        } else {
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*file_path)))
                message_box::warning(this, error_title,
                                     texts::get(texts::BODY, "open_export_file_failed"));
        }
    } catch (const std::exception& e) {
        message_box::warning(
            this, error_title,
            texts::fill(texts::BODY, "generic_failed", {{"err", QString::fromUtf8(e.what())}}));
    }
}

void MainWindow::show_send_files_dialog() {
    try {
        SendFilesDialog dialog(this);
        dialog.exec();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "The send-files dialog failed:" << e.what();
        message_box::warning(
            this, texts::get(texts::TITLE, "error"),
            texts::fill(texts::BODY, "generic_failed", {{"err", QString::fromUtf8(e.what())}}));
    }
}

void MainWindow::check_for_updates_manual() {
    wh::check_for_updates_manual(this, {[this](QObject* w) { keep_update_fetch_worker(w); },
                                        [this](QObject* w) { clear_update_fetch_worker(w); }});
}

void MainWindow::show_preference_dialog() {
    try {
        PreferenceDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted && wizard_panel)
            wizard_panel->update_recording_mode();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "The preference dialog failed:" << e.what();
        message_box::warning(this, texts::get(texts::TITLE, "error"),
                             texts::fill(texts::BODY, "preference_open_failed",
                                         {{"err", QString::fromUtf8(e.what())}}));
    }
}

void MainWindow::show_about() {
    QDialog dialog(this);
    dialog.setWindowTitle(texts::get(texts::DIALOGS_ABOUT, "title"));
    dialog.setMinimumWidth(1000);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);
    auto* guide = new QLabel(texts::get(texts::DIALOGS_ABOUT, "content"), &dialog);
    guide->setTextFormat(Qt::PlainText);
    guide->setWordWrap(true);
    guide->setFont(QFont(QStringLiteral("Arial"), 10));
    guide->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    const QFontMetrics metrics(guide->font());
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, 940, 100000), Qt::TextWordWrap, guide->text());
    guide->setFixedSize(940, bounds.height() + 10);
    layout->addWidget(guide);
    auto* close = new QPushButton(label("btn_close"), &dialog);
    close->setMinimumSize(100, 35);
    if (is_macos())
        close->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #e8e8e8; color: #333333; border: 1px solid #d0d0d0; "
            "border-radius: 5px; font-weight: bold; }"
            " QPushButton:hover { background-color: #d8d8d8; border-color: #c0c0c0; }"
            " QPushButton:pressed { background-color: #c8c8c8; border-color: #b0b0b0; }"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    dialog.exec();
}

void MainWindow::keep_update_fetch_worker(QObject* worker) {
    _update_manifest_worker = worker;
}

void MainWindow::clear_update_fetch_worker(QObject* worker) {
    if (_update_manifest_worker == worker) _update_manifest_worker = nullptr;
}

}  // namespace wh
