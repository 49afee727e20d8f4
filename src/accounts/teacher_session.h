#pragma once
// The signed-in teacher: identity, the two Firebase tokens and the access scope. Held by the
// main window (at most one at a time); after sign-in only the two tokens change, replaced by
// the report service client after a renewal (from its worker thread, under its lock).
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace wh {

struct TeacherSession {
    QString uid;
    QString email;
    QString display_name;
    QString role;  // "owner", "admin" or "teacher", lower case
    QString id_token;
    QString refresh_token;
    bool all_schools = false;
    bool all_classes = false;
    bool all_children = false;
    QStringList school_ids;  // document order
    QStringList class_ids;   // sorted
    QStringList child_ids;   // sorted
    // "school_id|class_id" -> sorted child ids, or the single entry "*" for every child.
    std::map<QString, QStringList> child_scope_by_class;
    // The child ids the affiliation grants in every class it grants (its own child_ids list and
    // the rows naming no class), sorted: with the class's own scope, the only ids worth looking
    // up in a class. Absent for a session not made by the sign-in: then every id of child_ids.
    std::optional<QStringList> unplaced_child_ids;
    // display_name was made from the profile the sign-in read (so it is the profile's nickname).
    bool display_name_from_profile = false;

    // "Ann Lee (teacher, 2 class(es))": name (else e-mail), role (else "teacher"), scope.
    QString summary() const;
};

}  // namespace wh
