#pragma once
// The window's class roster: the children of the report's class that the signed-in teacher may
// see (read through the roster source, cached per teacher, school and class, minus the children
// pending removal), moving along it, and adding and removing report children. With a roster
// source and nobody signed in the lists are empty; a window without a roster source (no school
// database) lists the report's own children, class and teacher.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "utils/json_util.h"

namespace wh {

class ReportModel;
class ReportScreen;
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

}  // namespace roster_navigator

// The report's class roster as the screen walks it. Owns the roster source and the cache of
// the children read through it.
class RosterNavigator {
  public:
    explicit RosterNavigator(ReportScreen& screen) : screen_(screen) {}

    // Where the access-scoped lists come from (null: the report's own lists). Setting it
    // empties the cache.
    const std::shared_ptr<RosterSource>& source() const { return source_; }
    void set_source(std::shared_ptr<RosterSource> source);
    // The children read for (teacher, school, class) are read again on the next listing.
    void invalidate_cache() {
        cache_key_.reset();
        cache_ = Json::array();
    }
    // The key of the children cached so far; absent when nothing is cached.
    const std::optional<QStringList>& cache_key() const { return cache_key_; }
    // After a publish: the source reads the report's class again, and so does the cache.
    void forget_class_reads();

    // The source to ask, or null when nobody is signed in or there is none.
    RosterSource* active_source();
    // The editor's class and teacher options; absent while the lists are withheld (signed out).
    std::optional<Json> class_options();
    std::optional<QStringList> teacher_options(const QString& school_id, const QString& class_id);
    Json list_allowed_roster_children();
    std::pair<int, int> roster_nav_position(const std::optional<Json>& roster);
    bool navigate_roster_child(int delta);
    bool select_roster_child(const Json& entry);
    bool select_report_child_for_view(int index);
    void init_first_allowed_child_from_editor();
    void apply_roster_child_at_combo_index(int combo_index);
    int add_child(const QString& child_name, const QString& child_id = QString(),
                  const QString& gender = QStringLiteral("auto"), bool refresh_children_list = true,
                  bool sync_wizard = true);
    bool remove_child_by_index(int index);

  private:
    bool lists_withheld() const;

    ReportScreen& screen_;
    std::shared_ptr<RosterSource> source_;
    std::optional<QStringList> cache_key_;
    Json cache_ = Json::array();
};

}  // namespace wh
