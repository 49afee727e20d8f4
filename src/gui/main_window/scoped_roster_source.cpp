/*
 * Answers requests for classes, children and teacher names from what is kept, and reads the school
 * database only when nothing kept fits. The three list methods check under the lock, release it
 * for the slow read, then lock again to store the result if the source still follows the same
 * session. The class read also brings children for several classes, which the next uncached
 * request for children uses up.
 */
#include "gui/main_window/scoped_roster_source.h"

#include "accounts/scoped_lists.h"
#include "gui/main_window/answering_wait.h"

namespace wh {

namespace {

// School "s1" and class "c2" give "s1|c2". The class read's own child keys go into prefetched_
// unchanged, so they must have this same form to be found.
QString _class_key(const QString& school_id, const QString& class_id) {
    return school_id + '|' + class_id;
}

}  // namespace

// The uid is compared as well as the pointer, because a new session can be allocated at the
// address of a freed one. List methods call this before looking at anything kept.
void ScopedListsRosterSource::_follow(const TeacherSession* session) {
    const QString uid = session ? session->uid : QString();
    if (session == session_ && uid == uid_) return;
    session_ = session;
    uid_ = uid;
    classes_.reset();
    children_.reset();
    teachers_.reset();
    prefetched_.clear();
}

void ScopedListsRosterSource::forget_reads() {
    const std::lock_guard lock(mutex_);
    classes_.reset();
    children_.reset();
    teachers_.reset();
    prefetched_.clear();
}

void ScopedListsRosterSource::forget_class_reads(const QString& school_id,
                                                 const QString& class_id) {
    const std::lock_guard lock(mutex_);
    const QString key = _class_key(school_id.trimmed(), class_id.trimmed());
    // Only the value is reset; the key stays behind, so a matching key counts only while its
    // optional holds a value.
    if (children_key_ == key) children_.reset();
    if (teachers_key_ == key) teachers_.reset();
    prefetched_.erase(key);
}

namespace {

Json _children_json(const std::vector<ChildOption>& options) {
    Json out = Json::array();
    for (const ChildOption& option : options)
        out.push_back({{"child_id", to_std(option.child_id)},
                       {"name", to_std(option.name)},
                       {"gender", to_std(option.gender)}});
    return out;
}

// `read` of a copy of the session (it outlives anything the window does meanwhile), off the
// GUI thread while the window keeps answering.
template <typename Read>
auto _read_for(const TeacherSession* session, Read&& read) {
    // A null session leaves the copy empty, and the read is then handed null again.
    std::optional<TeacherSession> copy;
    if (session) copy = *session;
    return run_answering([copy = std::move(copy), read = std::forward<Read>(read)] {
        return read(copy ? &*copy : nullptr);
    });
}

}  // namespace

Json ScopedListsRosterSource::list_allowed_classes(const TeacherSession* session) {
    {
        const std::lock_guard lock(mutex_);
        _follow(session);
        if (classes_) return *classes_;
    }
    // The lock is free here: the window keeps answering during the read and may call in again, and
    // std::mutex is not recursive.
    const ClassesWithChildren lists = _read_for(
        session, [](const TeacherSession* s) { return wh::list_allowed_classes_with_children(s); });
    Json out = Json::array();
    for (const ClassOption& option : lists.classes)
        out.push_back({{"school_id", to_std(option.school_id)},
                       {"class_id", to_std(option.class_id)},
                       {"name", to_std(option.name)}});
    const std::lock_guard lock(mutex_);
    // Another call may have switched the session during the read; the caller still gets its list,
    // but it is not kept.
    if (session == session_) {
        classes_ = out;
        prefetched_.clear();
        for (const auto& [key, options] : lists.children)
            prefetched_[key] = _children_json(options);
    }
    return out;
}

Json ScopedListsRosterSource::list_allowed_children(const TeacherSession* session,
                                                    const QString& school_id,
                                                    const QString& class_id) {
    const QString key = _class_key(school_id, class_id);
    {
        const std::lock_guard lock(mutex_);
        _follow(session);
        if (children_ && children_key_ == key) return *children_;
        // The first children asked for after the class list: read with it. Any later class
        // (a switch) is read afresh.
        const auto it = prefetched_.find(key);
        // With "s1|c1" and "s1|c2" prefetched, asking for c1 keeps c1 and drops c2, so c2 is read
        // from the database later. An empty prefetched list also counts as found.
        if (it != prefetched_.end()) {
            children_key_ = key;
            children_ = it->second;
            prefetched_.clear();
            return *children_;
        }
        prefetched_.clear();
    }
    const Json out =
        _children_json(_read_for(session, [school_id, class_id](const TeacherSession* s) {
            return wh::list_allowed_children(s, school_id, class_id);
        }));
    const std::lock_guard lock(mutex_);
    if (session == session_) {
        children_key_ = key;
        children_ = out;
    }
    return out;
}

QStringList ScopedListsRosterSource::list_selectable_teacher_nicknames(
    const TeacherSession* session, const QString& school_id, const QString& class_id) {
    const QString key = _class_key(school_id, class_id);
    {
        const std::lock_guard lock(mutex_);
        _follow(session);
        // Names of one class are kept at a time: asking for A, B, then A reads three times.
        if (teachers_ && teachers_key_ == key) return *teachers_;
    }
    const QStringList names = _read_for(session, [school_id, class_id](const TeacherSession* s) {
        return wh::list_selectable_teacher_nicknames(s, school_id, class_id);
    });
    const std::lock_guard lock(mutex_);
    if (session == session_) {
        teachers_key_ = key;
        teachers_ = names;
    }
    return names;
}

}  // namespace wh
