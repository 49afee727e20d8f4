/*
 * Decides which children, classes and teachers the selectors may list, and moves the report from
 * one child to another. Lists come from the database source when a teacher is signed in, from the
 * report itself when the window has no source, and are withheld when there is a source but no
 * session. The class roster is cached per teacher, school and class, and children pending removal
 * are filtered out on each request. Navigation finds the child on screen in that roster, steps to
 * a neighbour and adds the child to the report if it is not there yet. Whenever the child changes,
 * the editor, the screen's current index and the wizard have to be moved together.
 */
#include "gui/main_window/roster_navigator.h"

#include <QComboBox>
#include <QListWidget>
#include <QSignalBlocker>
#include <exception>
#include <string_view>

#include "accounts/teacher_session.h"
#include "gui/editor/roster_entries.h"
#include "gui/editor/roster_selectors.h"
#include "gui/guided_wizard_panel.h"
#include "gui/main_window/logging.h"
#include "gui/main_window/report_screen.h"
#include "gui/main_window/roster_source.h"
#include "gui/message_box.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"
#include "utils/child_gender.h"
#include "utils/texts.h"

namespace wh::roster_navigator {

namespace {

// The path names a wizard step and also serves as the step id of a local save; index 2 gives
// "children[2].child_name".
QString name_step(int index) {
    return QStringLiteral("children[%1].child_name").arg(index);
}

// Shows report child `index` in both panels; `store_previous` lets the editor store the widgets
// of the child shown so far; a non-empty `save_step_id` requests a local save.
void show_child(ReportScreen& w, int index, bool store_previous, const QString& save_step_id) {
    // The editor's flag has the opposite sense: true means the widgets are not stored, so it
    // receives the negation.
    w.editor()->set_current_child_index(index, !store_previous);
    w.set_current_child(index);
    w.wizard()->show_child(index);
    if (!save_step_id.isEmpty()) w.request_local_save(save_step_id);
}

// The current index is -1 when no child is on screen, so it must pass this test before it is used
// on the children array.
bool valid_child(ReportScreen& w) {
    return w.current_child() >= 0 && w.current_child() < w.model().get_child_count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure rules

Json without_pending_removals(const Json& roster, const Json& pending_disabled_children) {
    // Entries are matched by trimmed id only. With roster ids 3, 7 and one entry without an id,
    // and 7 pending, the result keeps 3 and the entry without an id; entries that are not objects
    // are dropped.
    QStringList pending;
    if (pending_disabled_children.is_array())
        for (const Json& record : pending_disabled_children)
            if (record.is_object()) {
                const QString id = json_text(record, "child_id").trimmed();
                if (!id.isEmpty()) pending << id;
            }
    Json out = Json::array();
    if (!roster.is_array()) return out;
    for (const Json& entry : roster) {
        if (!entry.is_object()) continue;
        const QString id = json_text(entry, "child_id").trimmed();
        if (!id.isEmpty() && pending.contains(id)) continue;
        out.push_back(entry);
    }
    return out;
}

int roster_position(const Json& roster, const QString& child_id, const QString& name) {
    if (!roster.is_array()) return -1;
    const QString id = child_id.trimmed();
    const QString n = name.trimmed();
    // The id first: two children may share a name, and an earlier namesake must not stand in
    // for the child on screen (navigation would never get past it).
    for (const char* key : {"child_id", "name"}) {
        // The comparison goes through string_view to compare the text and not the pointers. The
        // name pass runs only when the id is empty or matched nothing: for id 7 and name Mia in a
        // roster of Mia (3) and Mia (7) the result is 1, not 0.
        const QString& wanted = key == std::string_view("child_id") ? id : n;
        if (wanted.isEmpty()) continue;
        for (size_t i = 0; i < roster.size(); ++i) {
            const Json& entry = roster[i];
            if (entry.is_object() && json_text(entry, key).trimmed() == wanted)
                return static_cast<int>(i);
        }
    }
    return -1;
}

int find_child_report_index(const ReportModel& model, const QString& child_id,
                            const QString& name) {
    const QString id = child_id.trimmed();
    const QString n = name.trimmed();
    // Without an id and a name there is nothing to search for, and -1 is the same answer as for a
    // child not found.
    if (id.isEmpty() && n.isEmpty()) return -1;
    return editor::find_report_child(model, id, n);
}

// The order matters: the roster read takes the school from element 1 and the class from element 2
// of this list.
QStringList roster_cache_key(const QString& uid, const ReportModel& model) {
    return {uid.trimmed(), editor::common_text(model, "school_id"),
            editor::common_text(model, "class_id")};
}

}  // namespace wh::roster_navigator

namespace wh {

using namespace roster_navigator;
// ---------------------------------------------------------------------------------------------
// Lists

void RosterNavigator::set_source(std::shared_ptr<RosterSource> source) {
    // A cached roster belongs to the source it was read from, and the key does not include the
    // source, so the cache has to go with it.
    source_ = std::move(source);
    invalidate_cache();
}

void RosterNavigator::forget_class_reads() {
    ReportModel& model = screen_.model();
    // Two layers are emptied, the source's reads of this class and the roster held here. Clearing
    // only the source would leave the old roster in use, as its key has not changed.
    if (source_)
        source_->forget_class_reads(json_text(model.common, "school_id").trimmed(),
                                    json_text(model.common, "class_id").trimmed());
    invalidate_cache();
}

RosterSource* RosterNavigator::active_source() {
    ReportScreen& w = screen_;
    // Null means either no source or no session. Callers that list something check
    // lists_withheld() first, so for them null leaves only the window without a source.
    if (!w.session() || !source_) return nullptr;
    return source_.get();
}

// A window that reads the school database shows no list while nobody is signed in: the
// signed-out state has empty selectors, so the last teacher's class, name and children are
// gone from the screen. Only a window without a database source lists the report's own.
bool RosterNavigator::lists_withheld() const {
    return source_ && !screen_.session();
}

std::optional<Json> RosterNavigator::class_options() {
    ReportScreen& w = screen_;
    // An empty optional tells the caller that the list is withheld, which differs from an empty
    // array: a list that was read and has no classes.
    if (lists_withheld()) return std::nullopt;
    RosterSource* source = active_source();
    if (!source) return editor::report_class_options(w.model());
    Json options = source->list_allowed_classes(w.session().get());
    return options.is_array() ? options : Json::array();
}

std::optional<QStringList> RosterNavigator::teacher_options(const QString& school_id,
                                                            const QString& class_id) {
    ReportScreen& w = screen_;
    if (lists_withheld()) return std::nullopt;
    RosterSource* source = active_source();
    if (!source) return editor::report_teacher_names(w.model());
    return source->list_selectable_teacher_nicknames(w.session().get(), school_id.trimmed(),
                                                     class_id.trimmed());
}

Json RosterNavigator::list_allowed_roster_children() {
    ReportScreen& w = screen_;
    if (lists_withheld()) return Json::array();
    RosterSource* source = active_source();
    Json roster;
    if (!source) {
        // The report's own children: they change with every add and remove, so no cache.
        roster = editor::report_children_entries(w.model());
    } else {
        const QStringList key = roster_cache_key(w.session()->uid, w.model());
        // A new teacher, school or class changes the key and forces a fresh read; otherwise the
        // cached roster is used.
        if (!cache_key_ || *cache_key_ != key) {
            Json fresh;
            try {
                fresh = source->list_allowed_children(w.session().get(), key[1], key[2]);
            } catch (const std::exception& e) {
                qCWarning(lcMainWindow).noquote() << "Reading the class roster failed:" << e.what();
            }
            // A failed read is stored as an empty roster under the same key, so it is not tried
            // again on every call while that key stays valid.
            cache_ = fresh.is_array() ? fresh : Json::array();
            cache_key_ = key;
        }
        roster = cache_;
    }
    // The filter runs on the way out and not before caching, so marking or unmarking a child shows
    // at once without another read.
    return without_pending_removals(roster, w.model().pending_disabled_children);
}

// ---------------------------------------------------------------------------------------------
// Navigation

std::pair<int, int> RosterNavigator::roster_nav_position(const std::optional<Json>& roster_in) {
    ReportScreen& w = screen_;
    const int count_children = w.model().get_child_count();
    const bool valid = valid_child(w);
    // In the read-only history the position counts the report's own children, because the opened
    // version may differ from today's roster.
    if (w.history_read_only()) return {valid ? w.current_child() : -1, count_children};
    // A caller that already holds the roster passes it in, so that the position and the caller's
    // own index refer to the same list.
    const Json roster = roster_in ? *roster_in : list_allowed_roster_children();
    if (!roster.is_array() || roster.empty()) return {-1, 0};
    QString id;
    QString name;
    if (valid) {
        const Json& child = w.model().children[static_cast<size_t>(w.current_child())];
        id = json_text(child, "child_id").trimmed();
        name = json_text(child, "child_name").trimmed();
    }
    // Without a valid child on screen both id and name are empty, which gives position -1 beside
    // the real roster size.
    return {roster_position(roster, id, name), static_cast<int>(roster.size())};
}

bool RosterNavigator::select_report_child_for_view(int index) {
    ReportScreen& w = screen_;
    if (index < 0 || index >= w.model().get_child_count()) return false;
    // Nothing is stored and no save is requested, which is what lets the read-only history use
    // this to change the child on screen.
    show_child(w, index, false, QString());
    return true;
}

bool RosterNavigator::navigate_roster_child(int delta) {
    ReportScreen& w = screen_;
    if (w.history_read_only()) {
        const int count = w.model().get_child_count();
        if (count == 0) return false;
        // With no child on screen a step forward starts at the first child and a step back at the
        // last. A target outside the report is refused by the call below, so there is no wrapping.
        const int target = valid_child(w) ? w.current_child() + delta : (delta > 0 ? 0 : count - 1);
        return select_report_child_for_view(target);
    }
    const Json roster = list_allowed_roster_children();
    if (roster.empty()) return false;
    const int position = roster_nav_position(roster).first;
    const int last = static_cast<int>(roster.size()) - 1;
    // In a roster of 3, position 2 with delta 1 gives 3 and returns false; position -1 with delta
    // -1 gives 2, the last child.
    const int target = position < 0 ? (delta > 0 ? 0 : last) : position + delta;
    if (target < 0 || target > last) return false;
    return select_roster_child(roster[static_cast<size_t>(target)]);
}

bool RosterNavigator::select_roster_child(const Json& entry) {
    ReportScreen& w = screen_;
    if (!entry.is_object()) return false;
    const QString name = json_text(entry, "name").trimmed();
    if (name.isEmpty()) return false;
    const QString id = json_text(entry, "child_id").trimmed();
    const int index = find_child_report_index(w.model(), id, name);
    // The roster can hold children the report does not have yet, so navigating to one adds it; the
    // wizard then moves to the new child's name step.
    if (index < 0) {
        const QString gender =
            normalize_child_gender(entry.contains("gender") ? entry["gender"] : Json());
        return add_child(name, id, gender, false, true) >= 0;
    }
    // Already on screen counts as success, without storing the widgets or requesting a save.
    if (index == w.current_child()) return true;
    show_child(w, index, true, QStringLiteral("children[%1].roster_nav").arg(index));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The first permitted child after a sign-in change

void RosterNavigator::apply_roster_child_at_combo_index(int combo_index) {
    ReportScreen& w = screen_;
    QComboBox* combo = w.editor()->child_name_combo;
    if (combo_index < 0 || combo_index >= combo->count()) return;
    {
        // The selector's change signal is held back, since the rest of this method does the switch
        // itself and would otherwise compete with the handler of that signal.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(combo_index);
    }
    const Json entry = editor::entry_of_item_data(combo->itemData(combo_index));
    const QString name = combo->itemText(combo_index).trimmed();
    const QString id = json_text(entry, "child_id").trimmed();
    const QString gender =
        normalize_child_gender(entry.contains("gender") ? entry["gender"] : Json());
    const int index = find_child_report_index(w.model(), id, name);
    if (index < 0) {
        add_child(name, id, gender, true, false);
        return;
    }
    // A gender that cannot be stored is only logged; the child is still shown.
    if (const std::optional<QString> failed = w.editor()->store_roster_gender(index, entry))
        qCWarning(lcMainWindow).noquote() << "Storing the roster gender failed:" << *failed;
    // This is the screen's own show_child, which also saves the selection, not the helper at the
    // top.
    if (index != w.current_child()) w.show_child(index);
}

void RosterNavigator::init_first_allowed_child_from_editor() {
    ReportScreen& w = screen_;
    if (w.history_read_only() || !w.editor() || !w.wizard()) return;
    QComboBox* combo = w.editor()->child_name_combo;
    if (combo->count() == 0) {
        // An empty selector means no child may be shown, so a child left on screen is cleared from
        // all three places, and its widgets are not stored.
        if (w.current_child() >= 0) {
            w.set_current_child(-1);
            w.editor()->set_current_child_index(-1, true);
            w.wizard()->show_child(-1);
        }
        return;
    }
    if (valid_child(w)) {
        const Json& child = w.model().children[static_cast<size_t>(w.current_child())];
        const QString id = json_text(child, "child_id").trimmed();
        const QString name = json_text(child, "child_name").trimmed();
        for (int i = 0; i < combo->count(); ++i) {
            const Json entry = editor::entry_of_item_data(combo->itemData(i));
            const QString entry_id = json_text(entry, "child_id").trimmed();
            // A child with an id is matched by id alone, so a namesake in the selector does not
            // keep it on screen; the name decides only for a child without an id.
            const bool match = !id.isEmpty()
                                   ? entry_id == id
                                   : (!name.isEmpty() && combo->itemText(i).trimmed() == name);
            if (match) {
                // The child is already on screen and only the selector has to follow, so its
                // signal is blocked to avoid a second switch.
                const QSignalBlocker blocker(combo);
                combo->setCurrentIndex(i);
                return;
            }
        }
    }
    // Reached when no valid child is on screen or the selector does not list it: the first entry
    // takes its place.
    apply_roster_child_at_combo_index(0);
}

// ---------------------------------------------------------------------------------------------
// Adding and removing children

int RosterNavigator::add_child(const QString& child_name, const QString& child_id,
                               const QString& gender, bool refresh_children_list,
                               bool sync_wizard) {
    ReportScreen& w = screen_;
    const QString normalized = normalize_child_gender(gender);
    const QString name = child_name.trimmed();
    const QString id = child_id.trimmed();
    if (name.isEmpty()) return -1;
    const int existing = find_child_report_index(w.model(), id, name);
    if (existing >= 0) {
        // A child that is in the report must not stay pending removal, or the roster filter would
        // keep hiding it. The existing index is returned without changing the child on screen.
        if (!id.isEmpty()) w.model().unmark_child_pending_disabled(id);
        return existing;
    }
    const int index = w.model().add_child(name, id, normalized);
    if (index < 0) return -1;
    if (!id.isEmpty()) w.model().unmark_child_pending_disabled(id);
    // The list is refreshed before the new index is selected, so that the selectors already hold
    // the child when the editor switches to it.
    if (refresh_children_list) w.editor()->refresh_children_list();
    w.editor()->set_current_child_index(index);
    w.set_current_child(index);
    w.wizard()->show_child(index);
    if (sync_wizard) w.wizard()->select_step_by_target_path(name_step(index));
    // Requested last, when the model, both panels and the current index agree on the new child.
    w.request_local_save(name_step(index));
    return index;
}

bool RosterNavigator::remove_child_by_index(int index) {
    ReportScreen& w = screen_;
    ReportModel& model = w.model();
    if (index < 0 || index >= model.get_child_count()) return false;
    const QString name = model.get_child_name(index);
    const auto answer = message_box::question(
        w.dialog_parent(), texts::get(texts::DIALOGS_EDITOR, "confirm_delete_child_title"),
        texts::fill(texts::DIALOGS_EDITOR, "confirm_delete_child_body", {{"name", name}}),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    // Name and id are read before the removal, because afterwards the same index belongs to the
    // next child or to none.
    const QString child_id =
        json_text(model.children[static_cast<size_t>(index)], "child_id").trimmed();
    // The pending record is what keeps the child out of the roster list after the removal. It is
    // matched by id, so a child without one gets no record.
    if (!child_id.isEmpty())
        model.mark_child_pending_disabled(child_id, name, editor::common_text(model, "school_id"),
                                          editor::common_text(model, "class_id"));
    if (!model.remove_child(index)) {
        // Nothing was removed, so nothing is pending removal either.
        if (!child_id.isEmpty()) model.unmark_child_pending_disabled(child_id);
        return false;
    }
    const int left = model.get_child_count();
    // The child that moves into the gap is shown, or the new last one. Of 4 children, removing
    // index 1 shows index 1 again, now the former third child; removing index 3 shows 2; removing
    // an only child gives -1.
    const int next = left == 0 ? -1 : (index < left ? index : left - 1);
    w.editor()->refresh_children_list();
    // The editor must not store its widgets here: they still hold the removed child's content,
    // which would land in a neighbour that now has that index.
    w.editor()->set_current_child_index(next, true);
    w.set_current_child(next);
    if (left == 0) w.wizard()->refresh_level2_list();
    w.wizard()->show_child(next);
    if (next >= 0) w.wizard()->select_step_by_target_path(name_step(next));
    // The step id carries the index the child had before the removal, not the one shown now.
    w.request_local_save(QStringLiteral("children[%1].removed").arg(index));
    return true;
}

}  // namespace wh
