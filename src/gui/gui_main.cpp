#include "gui/gui_main.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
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
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <exception>

#include "gui/guided_wizard_panel.h"
#include "gui/message_box.h"
#include "gui/preference_dialog.h"
#include "gui/report_editor_panel.h"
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

}  // namespace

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
    // 5.-6. The workspace controller and the exit handlers attach here.
    // 7. Pending events; the children come from the roster after sign-in.
    QCoreApplication::processEvents();
    // 8. The wizard starts on Report Date.
    _reset_wizard_to_common_first_step();
}

MainWindow::~MainWindow() {
    _is_closing = true;
    if (wizard_panel) wizard_panel->cleanup(true);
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

void MainWindow::_build_panels() {
    auto child_provider = [this] { return current_child_index; };
    auto temp_save = [this](const QString& step_id) { _save_temp_version(step_id); };

    wizard_panel = new GuidedWizardPanel(
        step_manager.get(), report_model.get(), global_style, child_provider, temp_save,
        [this](int delta) { return navigate_roster_child(delta); },
        [this] { return _roster_nav_position(); }, central);
    connect(wizard_panel, &GuidedWizardPanel::step_confirmed, this, &MainWindow::on_step_confirmed);
    connect(wizard_panel, &GuidedWizardPanel::refinement_undo_requested, this,
            &MainWindow::on_refinement_undo_requested);
    connect(wizard_panel, &GuidedWizardPanel::section_changed, this,
            &MainWindow::on_section_changed);
    connect(wizard_panel, &GuidedWizardPanel::child_index_changed, this,
            &MainWindow::on_wizard_child_index_changed);
    panel_row->addWidget(wizard_panel, 1);

    editor_panel = new ReportEditorPanel(
        report_model.get(), step_manager.get(), child_provider,
        [this](const QString& name, const QString& child_id, const QString& gender) {
            return add_child(name, child_id, gender);
        },
        [this](int index) { remove_child_by_index(index); }, temp_save,
        [this]() -> const TeacherSession* { return teacher_session.get(); },
        [this] { return _list_allowed_roster_children(); }, central);
    connect(editor_panel, &ReportEditorPanel::field_edited, this, &MainWindow::on_field_edited);
    connect(editor_panel, &ReportEditorPanel::child_selection_changed, this,
            &MainWindow::on_child_selection_changed);
    connect(editor_panel, &ReportEditorPanel::field_focused_signal, this,
            &MainWindow::on_field_focused);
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

void MainWindow::on_child_selection_changed(int index) {
    const bool skip_save = _history_read_only || index < 0;
    try {
        editor_panel->set_current_child_index(index, skip_save);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    current_child_index = index;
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
    if (!_history_read_only)
        _save_temp_version(index < 0 ? QStringLiteral("children.cleared")
                                     : QStringLiteral("children[%1].selected").arg(index));
}

void MainWindow::on_wizard_child_index_changed(int index) {
    const bool skip_save = _history_read_only || index < 0;
    try {
        editor_panel->set_current_child_index(index, skip_save);
    } catch (const std::exception& e) {
        qCWarning(lcMain).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    current_child_index = index;
    if (!_history_read_only)
        _save_temp_version(index < 0 ? QStringLiteral("children.cleared")
                                     : QStringLiteral("children[%1].selected").arg(index));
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
// Commands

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
