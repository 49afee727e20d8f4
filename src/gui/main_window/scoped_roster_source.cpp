/*
 * Adapts the account module's scoped lists to the `RosterSource` interface, turning option structs
 * into the JSON maps its callers read and passing teacher names through unchanged.
 */
#include "gui/main_window/scoped_roster_source.h"

#include "accounts/scoped_lists.h"

namespace wh {

Json ScopedListsRosterSource::list_allowed_classes(const TeacherSession* session) {
    // Starts as an array, so that no options gives an empty list and not null.
    Json out = Json::array();
    // The `wh::` is needed: inside the class the bare name finds this method and hides the free
    // function.
    for (const ClassOption& option : wh::list_allowed_classes(session))
        out.push_back({{"school_id", to_std(option.school_id)},
                       {"class_id", to_std(option.class_id)},
                       {"name", to_std(option.name)}});
    return out;
}

Json ScopedListsRosterSource::list_allowed_children(const TeacherSession* session,
                                                    const QString& school_id,
                                                    const QString& class_id) {
    Json out = Json::array();
    for (const ChildOption& option : wh::list_allowed_children(session, school_id, class_id))
        out.push_back({{"child_id", to_std(option.child_id)},
                       {"name", to_std(option.name)},
                       {"gender", to_std(option.gender)}});
    return out;
}

QStringList ScopedListsRosterSource::list_selectable_teacher_nicknames(
    const TeacherSession* session, const QString& school_id, const QString& class_id) {
    return wh::list_selectable_teacher_nicknames(session, school_id, class_id);
}

}  // namespace wh
