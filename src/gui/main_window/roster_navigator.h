#pragma once
// The window's class roster: the children of the report's class that the signed-in teacher may
// see (read through the roster source, cached per teacher, school and class, minus the children
// pending removal), moving along it, and adding and removing report children. With a roster
// source and nobody signed in the lists are empty; a window without a roster source (no school
// database) lists the report's own children, class and teacher.
// The window's entry points call these.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "utils/json_util.h"

namespace wh {

class MainWindow;
class ReportModel;
class RosterSource;

namespace roster_navigator {

// ---- pure rules ----
// `roster` without the entries whose trimmed child_id is among the model's pending removals.
Json without_pending_removals(const Json& roster, const Json& pending_disabled_children);
// The first roster index whose trimmed child_id equals a non-empty `child_id`; when none has it,
// the first whose trimmed name equals a non-empty `name`; -1 if none.
int roster_position(const Json& roster, const QString& child_id, const QString& name);
// The first report child with that trimmed child_id or, when `child_id` is empty, that
// non-empty trimmed name; -1 when none.
int find_child_report_index(const ReportModel& model, const QString& child_id, const QString& name);
// The cache key: (teacher uid, school id, class id), all trimmed.
QStringList roster_cache_key(const QString& uid, const ReportModel& model);

// ---- the window's roster ----
// The source to ask, or null when nobody is signed in or the window has none.
RosterSource* active_source(MainWindow& window);
// The editor's class and teacher options; absent while the lists are withheld (signed out).
std::optional<Json> class_options(MainWindow& window);
std::optional<QStringList> teacher_options(MainWindow& window, const QString& school_id,
                                           const QString& class_id);
Json list_allowed_roster_children(MainWindow& window);
std::pair<int, int> roster_nav_position(MainWindow& window, const std::optional<Json>& roster);
bool navigate_roster_child(MainWindow& window, int delta);
bool select_roster_child(MainWindow& window, const Json& entry);
bool select_report_child_for_view(MainWindow& window, int index);
void init_first_allowed_child_from_editor(MainWindow& window);
void apply_roster_child_at_combo_index(MainWindow& window, int combo_index);
int add_child(MainWindow& window, const QString& child_name, const QString& child_id,
              const QString& gender, bool refresh_children_list, bool sync_wizard);
bool remove_child_by_index(MainWindow& window, int index);

}  // namespace roster_navigator
}  // namespace wh
