/*
 * Builds the one-line text for a signed-in teacher from the session's own fields, naming just the
 * widest scope that applies: all schools, else all classes of the listed schools, else the listed
 * classes.
 */
#include "accounts/teacher_session.h"

namespace wh {

QString TeacherSession::summary() const {
    const QString name = display_name.isEmpty() ? email : display_name;
    const QString shown_role = role.isEmpty() ? QStringLiteral("teacher") : role;
    QString scope;
    if (all_schools)
        scope = QStringLiteral("all schools");
    else if (all_classes)
        scope = QString::number(school_ids.size()) + QStringLiteral(" school(s), all classes");
    else
        scope = QString::number(class_ids.size()) + QStringLiteral(" class(es)");
    return name + QStringLiteral(" (") + shown_role + QStringLiteral(", ") + scope +
           QStringLiteral(")");
}

}  // namespace wh
