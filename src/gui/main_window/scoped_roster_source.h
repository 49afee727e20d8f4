#pragma once
// The roster source of a real run: the access-scoped class, child and teacher lists of the
// school database (accounts/scoped_lists), turned into the option maps the window and the
// editor read.
//
// Nothing is read twice for one signed-in session: the class list, and the teacher names and
// children of the class last asked about, are kept until forgotten. The class list is read
// together with the children of every class that lists them by id (one wave); those serve the
// first children asked for, whichever class the report opens with. Asking about another
// class reads that class (a class switch reads afresh); a new session (sign-in, switch of
// account) and forget_reads() read everything again, forget_class_reads() that class's
// children and names (after a publish changed them). Calls may come from any thread.
#include <QString>
#include <map>
#include <mutex>
#include <optional>

#include "gui/main_window/roster_source.h"

namespace wh {

class ScopedListsRosterSource : public RosterSource {
  public:
    Json list_allowed_classes(const TeacherSession* session) override;
    Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                               const QString& class_id) override;
    QStringList list_selectable_teacher_nicknames(const TeacherSession* session,
                                                  const QString& school_id,
                                                  const QString& class_id) override;
    void forget_reads() override;
    void forget_class_reads(const QString& school_id, const QString& class_id) override;

  private:
    // Clears what was kept for another session; the caller holds the lock.
    void _follow(const TeacherSession* session);

    std::mutex mutex_;
    const TeacherSession* session_ = nullptr;
    QString uid_;
    std::optional<Json> classes_;
    QString children_key_;  // "school|class" of `children_`
    std::optional<Json> children_;
    QString teachers_key_;  // "school|class" of `teachers_`
    std::optional<QStringList> teachers_;
    // Read with the class list, until the first children are asked for: "school|class" -> list.
    std::map<QString, Json> prefetched_;
};

}  // namespace wh
