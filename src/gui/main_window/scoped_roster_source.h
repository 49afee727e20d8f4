#pragma once
// The roster source of a real run: the access-scoped class, child and teacher lists of the
// school database (accounts/scoped_lists), turned into the option maps the window and the
// editor read. The reads block the GUI thread; the window's roster cache keeps them rare.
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
};

}  // namespace wh
