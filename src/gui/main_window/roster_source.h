#pragma once
// Where the window and the editor read the access-scoped lists: the classes of the signed-in
// account, the children of one class and the teacher names that may go on a report. The real
// source reads the school database; tests plug in an in-memory one. Without a source, or with
// nobody signed in, the lists come from the report itself (see roster_navigator).
#include <QString>
#include <QStringList>

#include "utils/json_util.h"

namespace wh {

struct TeacherSession;

class RosterSource {
  public:
    virtual ~RosterSource() = default;
    // Class options: maps with school_id, class_id and name, in display order.
    virtual Json list_allowed_classes(const TeacherSession* session) = 0;
    // Child options of one class: maps with child_id, name and gender, in display order.
    virtual Json list_allowed_children(const TeacherSession* session, const QString& school_id,
                                       const QString& class_id) = 0;
    // Display names that may be put on a report of that class.
    virtual QStringList list_selectable_teacher_nicknames(const TeacherSession* session,
                                                          const QString& school_id,
                                                          const QString& class_id) = 0;
    // A source that keeps what it read reads it again from now on: everything, or the
    // children and teacher names of one class (after a publish changed them).
    virtual void forget_reads() {}
    virtual void forget_class_reads(const QString& school_id, const QString& class_id) {
        Q_UNUSED(school_id);
        Q_UNUSED(class_id);
    }
};

}  // namespace wh
