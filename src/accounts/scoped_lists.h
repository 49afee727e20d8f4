#pragma once
// The class, child and teacher-name lists of the school database, cut to what the signed-in
// account may see. They never raise: a failure logs a warning and gives the list described
// for it (often empty). They block the calling thread for the database reads, made with the
// session's own token (the database's rules allow only its scope; what it may not list whole
// it reads document by document) or, in service-account mode, by the admin client.
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "accounts/teacher_session.h"

namespace wh {

struct ClassOption {
    QString school_id;
    QString class_id;  // the class document id
    QString name;      // name, else class_name, else the document id
};

struct ChildOption {
    QString child_id;
    QString name;    // name, else the document id
    QString gender;  // "auto", "male" or "female"
};

// Absent session (nullptr) -> empty lists.
std::vector<ClassOption> list_allowed_classes(const TeacherSession* session);
std::vector<ChildOption> list_allowed_children(const TeacherSession* session,
                                               const QString& school_id, const QString& class_id);
// The classes (as list_allowed_classes) and, for a scope of one class whose children the
// session lists by id, that class's children (as list_allowed_children) by "school|class",
// read in one wave of batched reads. A scope listed whole, or the admin client, gives the
// classes alone.
struct ClassesWithChildren {
    std::vector<ClassOption> classes;
    std::map<QString, std::vector<ChildOption>> children;
};
ClassesWithChildren list_allowed_classes_with_children(const TeacherSession* session);
QStringList list_selectable_teacher_nicknames(const TeacherSession* session,
                                              const QString& school_id = {},
                                              const QString& class_id = {});

// Text, trimmed; empty values and exact repeats dropped (the first stays); sorted by Unicode
// case folding, equal keys keeping their order.
QStringList _dedupe_sorted_names(const QStringList& values);

}  // namespace wh
