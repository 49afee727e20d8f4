/*
 * Builds the main window and carries control between a wizard panel, an editor panel and the
 * report model they share. A change made in one panel arrives here as a signal, is passed to the
 * model or the other panel as needed, and ends in a local save. Sign-in, roster, version and
 * publishing work goes to helpers that are handed the window. The panels hold raw pointers to the
 * model and the step manager, so a report is replaced by building new panels while the old objects
 * stay alive for the old ones. Closing the window, a signal and the process exit share one guarded
 * save.
 */
#include "gui/gui_main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "gui/app_update_runner.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/action_state.h"
#include "gui/main_window/commands.h"
#include "gui/main_window/exit_signal_bridge.h"
#include "gui/main_window/logging.h"
#include "gui/main_window/publish_flow.h"
#include "gui/main_window/report_workspace.h"
#include "gui/main_window/roster_navigator.h"
#include "gui/main_window/roster_source.h"
#include "gui/main_window/teacher_sign_in_flow.h"
#include "gui/main_window/version_checks.h"
#include "gui/main_window/version_flow.h"
#include "gui/message_box.h"
#include "gui/report_editor_panel.h"
#include "gui/report_workspace_controller.h"
#include "gui/window_workspace_host.h"
#include "utils/child_gender.h"
#include "utils/resource_path.h"
#include "utils/texts.h"

namespace wh {

Q_LOGGING_CATEGORY(lcMainWindow, "gui.main_window")

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      _roster(std::make_unique<RosterNavigator>(*this)),
      _sign_in(std::make_unique<TeacherSignInFlow>(*this)) {
    // 1. Nobody signed in, history read-only off, roster cache empty (member initialisers).
    // 2. Window icon.
    set_window_icon(this);
    // 3. Steps, model, legacy recovery, step manager.
    LoadedSteps loaded = load_steps_from_json();
    // A style that is not a JSON object is replaced by an empty object, so the panels receive an
    // object in either case. replace_report keeps the same rule.
    global_style = loaded.global_style.is_object() ? loaded.global_style : Json::object();
    report_model = std::make_unique<ReportModel>();
    // A failed read is only logged: the window still opens, and _legacy_recovery keeps the value
    // it had before the assignment.
    try {
        _legacy_recovery = report_model->get_latest_temp_version();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Reading the temporary version failed:" << e.what();
    }
    // The step manager and the model must exist before init_ui, because _create_panels hands their
    // raw pointers to both panels. loaded.steps is moved from here and must not be read
    // afterwards.
    step_manager = std::make_unique<StepManager>(std::move(loaded.steps));
    // -1 stands for no child on screen. The panels read this member through a callback, so it has
    // to be set before they are built.
    current_child_index = -1;
    _ai_undo_cache.clear();
    _is_closing = false;
    // 4. Widgets.
    init_ui();
    // 5. The workspace controller: after the panels and the toolbar, its status bar first in
    //    the central layout. It does nothing until a teacher signs in.
    _create_workspace_controller();
    // 6. Exit handlers.
    _register_exit_handlers();
    // 7. Pending events; the children come from the roster after sign-in.
    QCoreApplication::processEvents();
    // 8. The wizard starts on Report Date.
    _reset_wizard_to_common_first_step();
}

MainWindow::~MainWindow() {
    // Set first, so that a process-exit notice arriving during the teardown makes
    // _auto_save_on_exit return instead of starting a save on a half-destroyed window.
    _is_closing = true;
    // The controller's last save comes before it goes, and it goes before the widgets it uses.
    if (workspace_controller) {
        // A destructor is noexcept by default, so an exception that left it would end the process
        // through std::terminate and skip the remaining cleanup.
        try {
            workspace_controller->close();
        } catch (const std::exception& e) {
            qCWarning(lcMainWindow).noquote() << "Closing the report workspace failed:" << e.what();
        }
    }
    // Both shared pointers are dropped because they normally own the same controller; releasing
    // only one would keep it alive. The host goes last, since the controller was built with a
    // reference to it.
    workspace.reset();
    workspace_controller.reset();
    _workspace_host.reset();
    // Signals end the process the default way from now on.
    delete _exit_bridge;
    _exit_bridge = nullptr;
    if (wizard_panel) wizard_panel->cleanup(true);
}

QString MainWindow::_current_teacher_uid() const {
    return _sign_in->uid();
}

QString MainWindow::_current_teacher_role() const {
    return _sign_in->role();
}

// ---------------------------------------------------------------------------------------------
// Sign-in

bool MainWindow::require_startup_teacher_login() {
    return _sign_in->require_startup_teacher_login();
}

bool MainWindow::try_auto_login_teacher() {
    return _sign_in->try_auto_login_teacher();
}

void MainWindow::show_teacher_login_dialog(bool show_success) {
    _sign_in->show_teacher_login_dialog(show_success);
}

bool MainWindow::ensure_teacher_logged_in() {
    return _sign_in->ensure_teacher_logged_in();
}

void MainWindow::sign_out_teacher_account() {
    _sign_in->sign_out_teacher_account();
}

void MainWindow::_update_teacher_status_ui() {
    _sign_in->update_teacher_status_ui();
}

void MainWindow::_quit_application() {
    // A hook that is set replaces the whole ending: neither the close nor the quit below runs.
    if (quit_application_hook) {
        quit_application_hook();
        return;
    }
    close();
    QCoreApplication::quit();
}

void MainWindow::set_workspace(std::shared_ptr<ReportWorkspace> new_workspace) {
    // Takes a share in the workspace and leaves workspace_controller as it is. After another
    // workspace is put in, the two pointers name different objects, which _is_publishing and
    // _close_workspace_controller allow for.
    workspace = std::move(new_workspace);
}

void MainWindow::_create_workspace_controller() {
    // The host is created before the controller and must outlive it, because the controller is
    // given a reference and does not own it.
    _workspace_host = std::make_unique<WindowWorkspaceHost>(*this);
    workspace_controller = std::make_shared<ReportWorkspaceController>(*_workspace_host);
    set_workspace(workspace_controller);
}

bool MainWindow::_is_publishing() const {
    // Three places can report a running publish: the window's own flag, the current workspace and
    // the controller. The controller is asked separately because set_workspace may have put
    // another object in workspace. closeEvent relies on this answer to keep the window open.
    return _publishing || (workspace && workspace->publishing()) ||
           (workspace_controller && workspace_controller->publishing());
}

void MainWindow::init_ui() {
    setWindowTitle(texts::get(texts::LABELS, "app_name"));
    setGeometry(100, 100, 1600, 900);

    // The central widget comes before the panels and the toolbar because both are built with it as
    // their parent. The panel row has stretch 1 and the toolbar 0, so spare height goes to the
    // panels.
    _central = new QWidget(this);
    _central_layout = new QVBoxLayout(_central);
    _central_layout->setSpacing(10);
    _central_layout->setContentsMargins(10, 10, 10, 10);
    _panel_row = new QHBoxLayout();
    _central_layout->addLayout(_panel_row, 1);
    _build_panels();
    _toolbar = create_toolbar();
    _central_layout->addWidget(_toolbar, 0);
    setCentralWidget(_central);
    create_menu_bar();
    // Comes after the panels, the toolbar and the menu bar, since it sets the state of the widgets
    // and actions they create; a pointer that is still null would be skipped and its control left
    // as built.
    _update_action_state();
    // Adding the flag to the current state keeps other bits, such as full screen, which a plain
    // assignment would clear. The geometry set above is the size used when the window is no longer
    // maximised.
    setWindowState(windowState() | Qt::WindowMaximized);
}

// Creates and connects a new pair without touching wizard_panel and editor_panel; the caller puts
// them in place. The model and the step manager are read here once as raw pointers, so
// replace_report must install the new ones before it calls this.
std::pair<GuidedWizardPanel*, ReportEditorPanel*> MainWindow::_create_panels() {
    // Reads the member at each call, so both panels see a changed child index without being told.
    auto child_provider = [this] { return current_child_index; };
    auto temp_save = [this](const QString& step_id) { _save_temp_version(step_id); };

    auto* wizard = new GuidedWizardPanel(
        step_manager.get(), report_model.get(), global_style, child_provider, temp_save,
        [this](int delta) { return navigate_roster_child(delta); },
        [this] { return _roster_nav_position(); }, _central);
    connect(wizard, &GuidedWizardPanel::step_confirmed, this, &MainWindow::on_step_confirmed);
    connect(wizard, &GuidedWizardPanel::refinement_undo_requested, this,
            &MainWindow::on_refinement_undo_requested);
    connect(wizard, &GuidedWizardPanel::section_changed, this, &MainWindow::on_section_changed);
    connect(wizard, &GuidedWizardPanel::child_index_changed, this,
            &MainWindow::on_wizard_child_index_changed);

    // The editor gets the session as a raw pointer looked up at each call, null when nobody is
    // signed in. It takes no share in the session, so the pointer must not be kept across a
    // sign-out or an account switch.
    auto* editor = new ReportEditorPanel(
        report_model.get(), step_manager.get(), child_provider,
        [this](const QString& name, const QString& child_id, const QString& gender) {
            return add_child(name, child_id, gender);
        },
        [this](int index) { remove_child_by_index(index); }, temp_save,
        [this]() -> const TeacherSession* { return _sign_in->session().get(); },
        [this] { return _list_allowed_roster_children(); },
        [this] { return _roster->class_options(); },
        [this](const QString& school_id, const QString& class_id) {
            return _roster->teacher_options(school_id, class_id);
        },
        _central);
    connect(editor, &ReportEditorPanel::field_edited, this, &MainWindow::on_field_edited);
    connect(editor, &ReportEditorPanel::child_selection_changed, this,
            &MainWindow::on_child_selection_changed);
    connect(editor, &ReportEditorPanel::field_focused_signal, this, &MainWindow::on_field_focused);
    return {wizard, editor};
}

void MainWindow::_build_panels() {
    std::tie(wizard_panel, editor_panel) = _create_panels();
    _panel_row->addWidget(wizard_panel, 1);
    _panel_row->addWidget(editor_panel, 1);
}

QWidget* MainWindow::create_toolbar() {
    const ToolbarWidgets w = build_toolbar(_central);
    teacher_status_label = w.teacher_status_label;
    teacher_login_btn = w.teacher_login_btn;
    report_updated_label = w.report_updated_label;
    upload_mobile_btn = w.upload_mobile_btn;
    _export_word_btn = w.export_word_btn;
    _send_files_btn = w.send_files_btn;
    // The lambdas drop the checked flag that clicked carries. Connected directly,
    // show_teacher_login_dialog would receive that flag as show_success, which is false for a
    // button that is not checkable.
    connect(_export_word_btn, &QPushButton::clicked, this, [this] { export_word(); });
    connect(_send_files_btn, &QPushButton::clicked, this, [this] { show_send_files_dialog(); });
    connect(teacher_login_btn, &QPushButton::clicked, this,
            [this] { show_teacher_login_dialog(true); });
    connect(upload_mobile_btn, &QPushButton::clicked, this, [this] { upload_to_mobile(); });
    return w.bar;
}

void MainWindow::create_menu_bar() {
    // The actions call the same window methods as the toolbar buttons, so a rule added to such a
    // method holds for both ways in.
    _menu = build_menu_bar(menuBar());
    connect(_menu.new_action, &QAction::triggered, this, [this] { new_report(); });
    connect(_menu.open_action, &QAction::triggered, this, [this] { open_version_dialog(); });
    connect(_menu.save_action, &QAction::triggered, this, [this] { save_current_version(); });
    connect(_menu.export_word_action, &QAction::triggered, this, [this] { export_word(); });
    connect(_menu.send_action, &QAction::triggered, this, [this] { show_send_files_dialog(); });
    connect(_menu.preference_action, &QAction::triggered, this,
            [this] { show_preference_dialog(); });
    connect(_menu.switch_account_action, &QAction::triggered, this,
            [this] { show_teacher_login_dialog(true); });
    connect(_menu.sign_out_action, &QAction::triggered, this,
            [this] { sign_out_teacher_account(); });
    connect(_menu.help_action, &QAction::triggered, this, [this] { show_about(); });
    connect(_menu.check_updates_action, &QAction::triggered, this,
            [this] { check_for_updates_manual(); });
}

// ---------------------------------------------------------------------------------------------
// What is enabled

bool MainWindow::_wizard_is_busy() const {
    return wizard_panel && wizard_panel->is_busy();
}

void MainWindow::_update_action_state() {
    // Collects the four facts that decide what is enabled. Nothing here watches them, so code that
    // changes the read-only, sign-in, busy or publishing state has to call this method again for
    // the controls to follow.
    ActionStateInputs in;
    in.history_read_only = _history_read_only;
    in.signed_in = _sign_in->session() != nullptr;
    in.busy = _wizard_is_busy();
    in.publishing = _is_publishing();
    const ActionState s = decide_action_state(in);

    // A generic lambda is used because QAction and QWidget each have their own setEnabled and no
    // common base that declares it. Null pointers are skipped.
    auto enable = [](auto* widget, bool on) {
        if (widget) widget->setEnabled(on);
    };
    enable(_menu.new_action, s.new_report);
    enable(_menu.open_action, s.open_version);
    enable(_menu.save_action, s.save_version);
    enable(_menu.export_word_action, s.export_word);
    enable(_menu.send_action, s.send_files);
    enable(_menu.preference_action, s.preferences);
    enable(_menu.switch_account_action, s.switch_account);
    enable(_menu.sign_out_action, s.sign_out);
    enable(_menu.check_updates_action, s.check_updates);
    enable(_menu.help_action, s.help);
    enable(teacher_login_btn, s.teacher_login);
    enable(upload_mobile_btn, s.publish);
    enable(_export_word_btn, s.export_word);
    enable(_send_files_btn, s.send_files);
    // The panels refill their selectors when their read-only state is set (a refill never
    // writes the report): only on a change, so applying the same state again does not read the
    // school database again.
    const bool panels_changed =
        editor_panel != _read_only_applied_to.first || wizard_panel != _read_only_applied_to.second;
    // The panel pointers are compared as well as the flag. If the state is read-only before and
    // after a report is replaced, the flag is equal but the pointers differ, so the new panels
    // still get their state on the next call.
    if (panels_changed || s.panels_read_only != _panels_read_only_applied) {
        if (editor_panel) editor_panel->set_history_read_only(s.panels_read_only);
        if (wizard_panel) wizard_panel->set_history_read_only(s.panels_read_only);
        _panels_read_only_applied = s.panels_read_only;
        _read_only_applied_to = {editor_panel, wizard_panel};
    }
}

// ---------------------------------------------------------------------------------------------
// History read-only state

void MainWindow::_set_history_read_only(const QString& reason) {
    // The reason doubles as the switch: any text turns the read-only state on, and empty text
    // lifts it without a message. The state is applied before the warning, so the controls already
    // match when the message appears.
    _history_read_only = !reason.isEmpty();
    _history_read_only_reason = reason;
    _apply_history_read_only_state();
    if (!reason.isEmpty()) message_box::warning(this, texts::get(texts::TITLE, "warning"), reason);
}

void MainWindow::_apply_history_read_only_state() {
    _update_action_state();
}

bool MainWindow::_guard_writable_history() {
    // Returns true when changes are allowed. Otherwise it has already told the teacher why, so a
    // caller only has to return and must not add its own message. The fallback text covers a state
    // that was set without a reason.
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
    // Changes only what the editor is asked to show; the model is written by the caller
    // beforehand. A failure is reported to the teacher and returned as false, and the callers in
    // this window still go on to save.
    try {
        if (editor_panel) editor_panel->update_field(path, value);
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote()
            << "Updating the editor field" << path << "failed:" << e.what();
        message_box::critical(this, texts::get(texts::TITLE, "error"),
                              texts::fill(texts::BODY, "update_field_failed",
                                          {{"err", QString::fromUtf8(e.what())}}));
        return false;
    }
}

void MainWindow::_save_temp_version_file(const QString& step_id) {
    try {
        // This writes a version through the model, while _save_temp_version goes through the
        // workspace. An empty result means nothing was saved; like an exception, it reaches the
        // log and not the teacher.
        const std::optional<QString> saved = report_model->save_version(step_id, QString(), false);
        if (saved)
            qCInfo(lcMainWindow).noquote() << "Temporary version saved:" << *saved;
        else
            qCWarning(lcMainWindow).noquote() << "The temporary version was not saved.";
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "Saving the temporary version failed:" << e.what();
    }
}

void MainWindow::on_step_confirmed(const QString& path, const QString& refined_text) {
    if (!_guard_writable_history()) return;
    // Must come before set_field: the cache is given the model while it still holds the old value,
    // and the undo later needs that value together with its source and dirty flag.
    _ai_undo_cache.remember(*report_model, path, refined_text);
    try {
        // The last argument is the dirty flag, the position where the undo passes prev_dirty, so a
        // confirmed text is stored as not dirty and with the source "ai".
        report_model->set_field(path, refined_text, QStringLiteral("ai"), false);
    } catch (const std::exception& e) {
        // The value stays stored in the model (an illegal care value); tell the teacher.
        qCCritical(lcMainWindow).noquote() << "Writing" << path << "failed:" << e.what();
        message_box::critical(this, texts::get(texts::TITLE, "error"),
                              texts::fill(texts::BODY, "update_field_failed",
                                          {{"err", QString::fromUtf8(e.what())}}));
    }
    // Also runs after a failed write. The model has kept the value in that case, so the editor has
    // to show it too or the two would differ.
    _update_editor_field(path, Json(to_std(refined_text)));
    _save_temp_version_file(path);
}

void MainWindow::on_refinement_undo_requested(const QString& path, const QString& unrefined_text) {
    Q_UNUSED(unrefined_text);  // the wizard puts it back into its own box
    if (!_guard_writable_history()) return;
    // Without a record there is nothing to put back and the model stays untouched. replace_report
    // empties the cache, so a step confirmed in the former report cannot be undone in the new one.
    const std::optional<AiUndoRecord> record = _ai_undo_cache.record_for(path);
    if (!record) {
        message_box::information(this, texts::get(texts::DIALOGS_EDITOR, "undo_unavailable_title"),
                                 texts::get(texts::DIALOGS_EDITOR, "undo_unavailable_body"));
        return;
    }
    try {
        // The value, its source and its dirty flag go back together; restoring the value alone
        // would leave the field marked as if the refined text were still there. If this throws,
        // the method returns before the editor and the temporary version are changed.
        report_model->set_field(path, record->prev_value, AiUndoCache::restore_source(*record),
                                record->prev_dirty);
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "Undoing" << path << "failed:" << e.what();
        message_box::critical(
            this, texts::get(texts::TITLE, "error"),
            texts::fill(texts::BODY, "undo_failed", {{"err", QString::fromUtf8(e.what())}}));
        return;
    }
    _update_editor_field(path, record->prev_value);
    _save_temp_version_file(path);
}

void MainWindow::on_field_edited(const QString& path, const Json& value) {
    // The editor is the writer of a hand edit; the value is not stored again here.
    Q_UNUSED(value);
    // The school and the class decide which children belong to the roster. The cached list is
    // dropped before the wizard refresh and the save, so a roster read during either one does not
    // get the former class.
    if (path == QStringLiteral("common.school_id") || path == QStringLiteral("common.class_id"))
        _invalidate_roster_children_cache();
    try {
        if (wizard_panel) wizard_panel->refresh_level2_list();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Refreshing the wizard failed:" << e.what();
    }
    // Only a child path is passed on as the step id: "children[2].x" goes through whole, while
    // "common.class_id" becomes empty text. The save itself happens in both cases.
    _save_temp_version(path.startsWith(QStringLiteral("children[")) ? path : QString());
}

void MainWindow::on_field_focused(const QString& path) {
    // An empty path names no step, so the wizard stays where it is.
    if (path.isEmpty() || !wizard_panel) return;
    try {
        wizard_panel->select_step_by_target_path(path);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote()
            << "Moving the wizard to" << path << "failed:" << e.what();
    }
}

void MainWindow::on_section_changed(const QString& section) {
    if (section.isEmpty() || !editor_panel) return;
    try {
        editor_panel->show_section(section);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Switching the editor section failed:" << e.what();
    }
}

// Shared by both child flows: the editor shows the child and the window remembers it.
void MainWindow::_show_child_in_editor(int index) {
    // A negative index means no child, and the read-only state forbids changes. In both cases the
    // editor is told to skip its save while it switches.
    const bool skip_save = _history_read_only || index < 0;
    try {
        editor_panel->set_current_child_index(index, skip_save);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Showing the child in the editor failed:" << e.what();
    }
    // Set after the switch, so a callback made during it still reads the index of the outgoing
    // child. It is also set when the switch failed, and the wizard and the selection save then go
    // on with the new index.
    current_child_index = index;
}

void MainWindow::_save_child_selection(int index) {
    // The step id records the choice: index 3 gives "children[3].selected" and -1 gives
    // "children.cleared". In the read-only state a change of child saves nothing.
    if (!_history_read_only)
        _save_temp_version(index < 0 ? QStringLiteral("children.cleared")
                                     : QStringLiteral("children[%1].selected").arg(index));
}

void MainWindow::on_child_selection_changed(int index) {
    _show_child_in_editor(index);
    // The choice came from the editor, so the wizard has to be moved as well. A failure here does
    // not stop the selection from being saved.
    try {
        wizard_panel->show_child(index);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Synchronising the wizard failed:" << e.what();
    }
    _save_child_selection(index);
}

void MainWindow::on_wizard_child_index_changed(int index) {
    // The wizard made this choice, so it is not asked to show the child again; only the editor has
    // to follow.
    _show_child_in_editor(index);
    _save_child_selection(index);
}

void MainWindow::_save_temp_version(const QString& step_id) {
    // Before the panels are built nothing listens yet.
    if (!editor_panel || !wizard_panel) return;
    // Sent before the workspace is checked, so listeners hear of the request even while the
    // workspace is loading or when there is none. The step id travels only in this signal, as the
    // local save takes no argument.
    emit local_save_requested(step_id);
    // The workspace keeps the change at once (its tick would within 400 ms). While it loads
    // (a sign-in rebuilding the report) nothing is the teacher's change yet.
    if (workspace && !workspace->loading()) {
        try {
            workspace->save_local();
        } catch (const std::exception& e) {
            qCWarning(lcMainWindow).noquote() << "The local save failed:" << e.what();
        }
    }
}

void MainWindow::_reset_wizard_to_common_first_step() {
    if (wizard_panel) wizard_panel->show_first_common_step();
}

// ---------------------------------------------------------------------------------------------
// Roster

void MainWindow::set_roster_source(std::shared_ptr<RosterSource> source) {
    _roster->set_source(std::move(source));
}

void MainWindow::_invalidate_roster_children_cache() {
    _roster->invalidate_cache();
}

Json MainWindow::_list_allowed_roster_children() {
    return _roster->list_allowed_roster_children();
}

std::pair<int, int> MainWindow::_roster_nav_position(const std::optional<Json>& roster) {
    return _roster->roster_nav_position(roster);
}

bool MainWindow::navigate_roster_child(int delta) {
    return _roster->navigate_roster_child(delta);
}

bool MainWindow::_select_roster_child(const Json& entry) {
    return _roster->select_roster_child(entry);
}

bool MainWindow::_select_report_child_for_view(int index) {
    return _roster->select_report_child_for_view(index);
}

int MainWindow::_find_child_report_index(const QString& child_id, const QString& name) const {
    // Needs only the model, so this const method calls the free function directly and does not go
    // through the navigator object.
    return roster_navigator::find_child_report_index(*report_model, child_id, name);
}

void MainWindow::_init_first_allowed_child_from_editor() {
    _roster->init_first_allowed_child_from_editor();
}

void MainWindow::_apply_roster_child_at_combo_index(int combo_index) {
    _roster->apply_roster_child_at_combo_index(combo_index);
}

int MainWindow::add_child(const QString& child_name, const QString& child_id, const QString& gender,
                          bool refresh_children_list, bool sync_wizard) {
    return _roster->add_child(child_name, child_id, gender, refresh_children_list, sync_wizard);
}

bool MainWindow::remove_child_by_index(int index) {
    return _roster->remove_child_by_index(index);
}

// ---------------------------------------------------------------------------------------------
// Local versions

void MainWindow::_ensure_all_fields_initialized() {
    // A failure is only logged and nothing is returned, so a caller cannot tell whether every
    // field was filled.
    try {
        if (step_manager && report_model)
            wh::ensure_all_fields_initialized(*report_model, *step_manager);
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Initialising the empty fields failed:" << e.what();
    }
}

bool MainWindow::_prepare_before_export(const QString& label) {
    return version_flow::prepare_before_export(*this, label);
}

void MainWindow::save_current_version() {
    // The read-only check stands here, before version_flow is entered, so a refused save has
    // changed nothing.
    if (!_guard_writable_history()) return;
    version_flow::save_current_version(*this);
}

void MainWindow::open_version_dialog() {
    version_flow::open_version(*this);
}

QString MainWindow::_check_version_operator_access(const VersionRecord& version) const {
    return wh::version_operator_access(version, _current_teacher_uid());
}

bool MainWindow::_restore_version_from_file(const VersionRecord& version, bool show_message,
                                            bool skip_hash_prompt) {
    // Only the file path of the record is used. Both overloads end in the same restore, and the
    // operator check is a separate call that this one does not make.
    return _restore_version_from_file(version.file_path, show_message, skip_hash_prompt);
}

bool MainWindow::_restore_version_from_file(const QString& file_path, bool show_message,
                                            bool skip_hash_prompt) {
    return version_flow::restore_version_from_file(*this, file_path, show_message,
                                                   skip_hash_prompt);
}

void MainWindow::new_report() {
    version_flow::new_report(*this);
}

// ---------------------------------------------------------------------------------------------
// Ending

void MainWindow::_register_exit_handlers() {
    // Deleting the former bridge first also removes its connections. A second call therefore
    // leaves one bridge, and a signal is not handled twice.
    delete _exit_bridge;
    _exit_bridge = new ExitSignalBridge(this);
    connect(_exit_bridge, &ExitSignalBridge::signal_received, this,
            [this](int number) { _signal_handler(number); });
    connect(_exit_bridge, &ExitSignalBridge::process_exiting, this,
            [this] { _auto_save_on_exit(); });
}

void MainWindow::_signal_handler(int signal_number) {
    qCInfo(lcMainWindow).noquote() << "Received signal" << signal_number << "- saving and exiting.";
    // The save comes before the timers and threads are stopped and before _is_closing is set. A
    // later process-exit notice then finds the flag set and skips its own save.
    _force_save_on_exit();
    _is_closing = true;
    try {
        _stop_timers_wizard_and_threads();
    } catch (const std::exception& e) {
        qCWarning(lcMainWindow).noquote() << "Stopping before the exit failed:" << e.what();
    }
    // End with code 0: every event loop that runs from now on is left at once, so the entry
    // returns 0 whether its main loop or a start-up dialog's loop is running.
    auto* quitter = new QTimer(QCoreApplication::instance());
    // With interval 0 the timer fires on each pass of an event loop. Its parent is the
    // application, so it outlives this window, and a later stop of the window's own timers does
    // not find it.
    quitter->setInterval(0);
    connect(quitter, &QTimer::timeout, quitter, [] { QCoreApplication::exit(0); });
    quitter->start();
    QCoreApplication::exit(0);
}

void MainWindow::_auto_save_on_exit() {
    // The flag is set by paths that have taken over the exit save: the signal handler and
    // closeEvent save before setting it, and the destructor closes the controller itself.
    if (_is_closing) {
        qCDebug(lcMainWindow).noquote() << "Exit save skipped: the window has already closed.";
        return;
    }
    _force_save_on_exit();
}

void MainWindow::_force_save_on_exit() {
    // The guard is set before the work starts, so a second request, such as a close that follows a
    // signal, does nothing even while the first is still running. A save that failed is therefore
    // not tried again.
    if (_exit_save_done) return;
    _exit_save_done = true;
    try {
        _close_workspace_controller();
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "The exit save failed:" << e.what();
    }
}

void MainWindow::_close_workspace_controller() {
    // The widgets of the child on screen reach the model first (not in the read-only history
    // state: a version that is not the teacher's work is not touched).
    if (!_history_read_only && editor_panel) {
        // Caught here and not left to _force_save_on_exit, so that a failure to store the child on
        // screen still lets the workspace below do its last save.
        try {
            editor_panel->save_current_child_data();
        } catch (const std::exception& e) {
            qCWarning(lcMainWindow).noquote() << "Storing the child on screen failed:" << e.what();
        }
    }
    if (workspace_controller) {
        workspace_controller->close();
        qCInfo(lcMainWindow).noquote()
            << "Report workspace closed: last local save and backup requested.";
    }
    // Another workspace put in by a test gets the same last save and backup request.
    if (workspace && workspace != workspace_controller) {
        // Reached only when workspace is a different object from the controller; when both
        // pointers name the same one, the close above has done its part.
        workspace->save_local();
        workspace->queue_backup();
    }
}

void MainWindow::_stop_timers_wizard_and_threads() {
    // findChildren searches the whole object tree, so timers owned by the panels and other
    // descendants are stopped too, not just the window's own.
    for (QTimer* timer : findChildren<QTimer*>()) {
        if (!timer->isActive()) continue;
        qCInfo(lcMainWindow).noquote()
            << "Stopping timer" << timer->objectName() << timer->metaObject()->className();
        timer->stop();
    }
    if (wizard_panel) wizard_panel->cleanup(true);
    for (QThread* thread : findChildren<QThread*>()) {
        if (!thread->isRunning()) continue;
        // This only sets a flag that the thread's code has to poll, and quit only ends an event
        // loop; neither forces a thread to stop. The wait blocks the interface for up to 2000 ms
        // per thread, so three stuck threads cost about 6 seconds. A thread that is still running
        // is logged and left.
        thread->requestInterruption();
        thread->quit();
        const bool ended = thread->wait(2000);
        qCInfo(lcMainWindow).noquote() << "Thread" << thread->objectName()
                                       << (ended ? "stopped." : "still running after 2000 ms.");
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // While publishing the window stays open, without a message.
    if (_is_publishing()) {
        qCInfo(lcMainWindow).noquote() << "Close request ignored: publishing is in progress.";
        event->ignore();
        return;
    }
    try {
        // The save has to run before the flag is set on the next line, because _auto_save_on_exit
        // returns at once when _is_closing is true. In the opposite order, closing the window
        // would skip the save.
        if (!_is_closing) _auto_save_on_exit();
        _is_closing = true;
        _stop_timers_wizard_and_threads();
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "Closing failed:" << e.what();
    }
    // Delivers events that are still pending, such as queued signals from the threads just
    // stopped, while the window and its panels still exist.
    QCoreApplication::processEvents();
    // Also reached after a caught exception: a failed save or stop is logged and does not keep the
    // window open.
    event->accept();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------------------------
// The report's screen

void MainWindow::replace_report(std::unique_ptr<ReportModel> model,
                                std::unique_ptr<StepManager> steps, Json style) {
    // The old panels are deleted later than now: they hold the old model and steps until then.
    std::shared_ptr<ReportModel> old_model(std::move(report_model));
    // Held by shared pointers so that each old panel can keep its own share through the lambda
    // below. The old model and steps go when the later of the two panels is destroyed, or at the
    // end of this method if there were no panels.
    std::shared_ptr<StepManager> old_steps(std::move(step_manager));
    global_style = style.is_object() ? std::move(style) : Json::object();
    report_model = std::move(model);
    step_manager = std::move(steps);
    current_child_index = -1;
    // The records hold values of the old report; kept, an undo could write them into the new one
    // under the same path.
    _ai_undo_cache.clear();
    for (QWidget* old :
         {static_cast<QWidget*>(wizard_panel), static_cast<QWidget*>(editor_panel)}) {
        if (!old) continue;
        // Cuts only the connections from the old panel to this window, so a late signal from a
        // panel awaiting deletion is not handled as a change to the new report.
        QObject::disconnect(old, nullptr, this, nullptr);
        // The body is empty because only the captures matter: they live as long as the connection.
        // Qt emits destroyed from the QObject destructor, after the panel's own destructor has
        // run, so the panel's raw pointers stay valid until then.
        QObject::connect(old, &QObject::destroyed, [old_model, old_steps] {});
    }
    const auto [wizard, editor] = _create_panels();
    _swap_panels(wizard, editor);
}

// The new panels take the old ones' places; the window is frozen meanwhile (except full screen
// on macOS, where a frozen window goes black).
void MainWindow::_swap_panels(GuidedWizardPanel* wizard, ReportEditorPanel* editor) {
    const bool freeze =
        !(current_platform() == Platform::MacOS && (windowState() & Qt::WindowFullScreen));
    if (freeze) {
        _central->setUpdatesEnabled(false);
        setUpdatesEnabled(false);
    }
    GuidedWizardPanel* old_wizard = wizard_panel;
    ReportEditorPanel* old_editor = editor_panel;
    try {
        for (QWidget* old :
             {static_cast<QWidget*>(old_wizard), static_cast<QWidget*>(old_editor)}) {
            if (!old) continue;
            // removeWidget only takes the panel out of the layout. It remains a child of the
            // central widget, so without hide it would stay visible under or over the new panels.
            old->hide();
            _panel_row->removeWidget(old);
        }
        // With the old panels removed, indexes 0 and 1 restore the wizard-then-editor order and
        // the equal stretch that _build_panels set.
        _panel_row->insertWidget(0, wizard, 1);
        _panel_row->insertWidget(1, editor, 1);
        // The members change before the new panels are shown, so a signal sent while they appear
        // is handled with the new pair.
        wizard_panel = wizard;
        editor_panel = editor;
        wizard->show();
        editor->show();
        // Deletion waits for the event loop, because the replacement may have been started from a
        // slot that one of the old panels is still running.
        if (old_wizard) old_wizard->deleteLater();
        if (old_editor) old_editor->deleteLater();
    } catch (const std::exception& e) {
        qCCritical(lcMainWindow).noquote() << "Swapping the panels failed:" << e.what();
    }
    // Stands outside the try block, so it also runs after a failure; otherwise the frozen window
    // would no longer repaint. When nothing was frozen, these calls change nothing.
    _central->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}

void MainWindow::set_panels_visible(bool visible) {
    for (QWidget* panel :
         {static_cast<QWidget*>(wizard_panel), static_cast<QWidget*>(editor_panel)})
        if (panel) panel->setVisible(visible);
}

std::shared_ptr<TeacherSession> MainWindow::session() const {
    return _sign_in->session();
}

void MainWindow::show_teacher_status(const TeacherSession* session) {
    // The wh:: prefix is needed: inside the class the plain name finds this member first and hides
    // the free function.
    wh::show_teacher_status(teacher_status_label, teacher_login_btn, session);
}

UploadResult MainWindow::publish(const ProgressCallback& progress_callback) {
    return _run_mobile_upload_task_sync(progress_callback);
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::export_word() {
    // Refused in the read-only history state; the preparation's failure is in the log.
    if (!_guard_writable_history()) return;
    // A false result stops the export before the Word step. The label names the operation for the
    // preparation.
    if (!_prepare_before_export(QStringLiteral("Export to Word"))) return;
    run_word_export(this, *report_model, step_manager.get());
}

void MainWindow::upload_to_mobile() {
    publish_flow::upload_to_mobile(*this);
}

UploadResult MainWindow::_run_mobile_upload_task_sync(const ProgressCallback& progress_callback) {
    // Asks workspace_controller and not workspace, so a workspace put in through set_workspace
    // does not do the publishing. Without a controller the caller gets a failed result with a text
    // it can show.
    if (!workspace_controller)
        return {false, QStringLiteral("Publishing is not available in this window.")};
    return workspace_controller->publish(progress_callback);
}

std::pair<bool, QString> MainWindow::_handle_mobile_upload_result(
    const UploadResult& result, const QString& success_dialog_text, bool show_success_dialog,
    bool show_failure_dialog) {
    return publish_flow::handle_mobile_upload_result(this, result, success_dialog_text,
                                                     show_success_dialog, show_failure_dialog);
}

void MainWindow::show_send_files_dialog() {
    show_send_files(this);
}

void MainWindow::check_for_updates_manual() {
    // The two callbacks let the check store its worker in the window and release it again through
    // the methods at the end of this class.
    wh::check_for_updates_manual(this, {[this](QObject* w) { keep_update_fetch_worker(w); },
                                        [this](QObject* w) { clear_update_fetch_worker(w); }});
}

void MainWindow::show_preference_dialog() {
    // The new recording mode applies at once.
    show_preferences(this, [this] {
        // The panel is looked up when the callback runs, not when the dialog opens, so a panel
        // that was replaced in between is not used.
        if (wizard_panel) wizard_panel->update_recording_mode();
    });
}

void MainWindow::show_about() {
    show_about_dialog(this);
}

void MainWindow::keep_update_fetch_worker(QObject* worker) {
    _update_manifest_worker = worker;
}

void MainWindow::clear_update_fetch_worker(QObject* worker) {
    // Clears only the worker that is currently stored. If worker A ends after worker B has been
    // kept, the call for A leaves B in place.
    if (_update_manifest_worker == worker) _update_manifest_worker = nullptr;
}

}  // namespace wh
