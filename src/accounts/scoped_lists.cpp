#include "accounts/scoped_lists.h"

#include <QLoggingCategory>
#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "accounts/firebase_access.h"
#include "accounts/name_order.h"
#include "accounts/teacher_auth.h"
#include "utils/child_gender.h"

Q_LOGGING_CATEGORY(lcScopedLists, "accounts.scoped_lists")

namespace wh {

namespace {

using firebase::Document;
using firebase::FirebaseError;

// A missing or null status counts as active, because _normalize_status gives "active" for all but
// its few disabling words. So {} is kept and {"status": " Paused "} is left out.
bool _active(const Json& fields) {
    const bool has = fields.is_object() && fields.contains("status") && !fields["status"].is_null();
    return _normalize_status(has ? fields["status"] : Json()) == QLatin1String("active");
}

// Missing, null and non-object input all give an empty string, so callers chain their fallbacks on
// isEmpty() alone. The key is tested before it is read because indexing a const Json with an
// absent key is undefined.
QString _field(const Json& fields, const char* key) {
    if (!fields.is_object() || !fields.contains(key) || fields[key].is_null()) return {};
    return json_as_text(fields[key]).trimmed();
}

// Works for any option type with a `name`. The sort is stable, so options whose names fold alike
// stay in the order they were read.
template <typename T>
void _sort_by_name(std::vector<T>& options) {
    std::stable_sort(options.begin(), options.end(),
                     [](const T& a, const T& b) { return folded_less(a.name, b.name); });
}

// Empty ids fail even for a session with every school and class, since they could not form a
// document path. School and class are tested separately: class_ids hold bare class ids without
// their school.
bool _class_in_scope(const TeacherSession& session, const QString& school_id,
                     const QString& class_id) {
    if (school_id.isEmpty() || class_id.isEmpty()) return false;
    if (!session.all_schools && !session.school_ids.contains(school_id)) return false;
    if (!session.all_classes && !session.class_ids.contains(class_id)) return false;
    return true;
}

QString _class_path(const QString& school_id, const QString& class_id) {
    return QStringLiteral("schools/%1/classes/%2").arg(school_id, class_id);
}

// The access of the session, or null with the reason in `error`.
std::shared_ptr<FirebaseAccess> _access(const TeacherSession& session, QString* error) {
    // Must run before access_for: in service-account mode it creates the shared admin client on
    // first use, and in teacher-token mode it succeeds at once.
    const AdminStatus status = _ensure_firebase_admin();
    if (!status.ok) {
        *error = status.error;
        return nullptr;
    }
    // A good status does not promise an access, so null is handled here as well and callers have a
    // reason to log.
    auto access = access_for(session);
    if (!access) *error = QStringLiteral("Firebase Admin is not initialized.");
    return access;
}

void _log_refused(const QString& path) {
    qCInfo(lcScopedLists).noquote()
        << QStringLiteral("%1 is outside what the school database lets this account read")
               .arg(path);
}

// Documents named in one batched read.
constexpr qsizetype NAMED_READ_BATCH = 100;
// Classes read in one batch at most (school × class pairs of a scope).
constexpr qsizetype MAX_PREFETCHED_CLASSES = 20;

// The documents at `paths`, in that order: a missing one not existing, one the rules keep
// from the account absent. Read in batches of up to NAMED_READ_BATCH documents, the batches at
// the same time. The rules refuse a batch whole when they refuse one of its documents: that
// batch alone is then read document by document, so the account sees what it may see.
std::vector<std::optional<Document>> _read_named(FirebaseAccess& access, const QStringList& paths) {
    std::vector<std::future<std::vector<std::optional<Document>>>> batches;
    for (qsizetype start = 0; start < paths.size(); start += NAMED_READ_BATCH) {
        const QStringList batch = paths.mid(start, NAMED_READ_BATCH);
        const auto read = [&access, batch] {
            std::vector<std::optional<Document>> documents;
            try {
                for (Document& document : access.firestore().batch_get(batch))
                    documents.emplace_back(std::move(document));
                return documents;
            } catch (const FirebaseError& error) {
                if (!error.permission_denied()) throw;
            }
            documents.clear();
            for (const QString& path : batch) {
                try {
                    documents.emplace_back(access.firestore().get_document(path));
                } catch (const FirebaseError& error) {
                    if (!error.permission_denied()) throw;
                    _log_refused(path);
                    documents.emplace_back(std::nullopt);
                }
            }
            return documents;
        };
        // The first batch on this thread, any further ones beside it.
        batches.push_back(start == 0 ? std::async(std::launch::deferred, read)
                                     : std::async(std::launch::async, read));
    }
    std::vector<std::optional<Document>> documents;
    std::exception_ptr failure;
    for (auto& batch : batches) {
        try {
            for (auto& document : batch.get()) documents.push_back(std::move(document));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return documents;
}

// The documents of `collection`, all of them (`ids` null) or those named by `ids`, in the
// service's order (by id). The admin lists the collection and picks. An account reading with
// its own token may list only what the database's rules open to it whole, so it reads the named
// documents (batched); a missing one, or one the rules keep from it, is left out.
void _each_document(FirebaseAccess& access, const QString& collection, const QStringList* ids,
                    const std::function<void(const Document&)>& each) {
    if (!ids || access.admin()) {
        access.firestore().list_documents(collection, [&](const Document& document) {
            if (!ids || ids->contains(document.id)) each(document);
        });
        return;
    }
    QStringList wanted = *ids;
    wanted.removeDuplicates();
    std::sort(wanted.begin(), wanted.end());
    QStringList paths;
    for (const QString& id : wanted)
        if (!id.isEmpty() && !id.contains('/')) paths << collection + '/' + id;
    for (const std::optional<Document>& document : _read_named(access, paths))
        if (document && document->exists) each(*document);
}

void _add_class_option(std::vector<ClassOption>& options,
                       std::set<std::pair<QString, QString>>& seen, const QString& school_id,
                       const Document& klass) {
    if (!_active(klass.fields)) return;
    if (!seen.insert({school_id, klass.id}).second) return;
    QString name = _field(klass.fields, "name");
    if (name.isEmpty()) name = _field(klass.fields, "class_name");
    if (name.isEmpty()) name = klass.id;
    options.push_back(ClassOption{school_id, klass.id, name});
}

void _add_child_option(std::vector<ChildOption>& options, const Document& child) {
    if (!_active(child.fields)) return;
    const QString name = _field(child.fields, "name");
    const Json gender = child.fields.is_object() ? child.fields.value("gender", Json()) : Json();
    options.push_back(
        ChildOption{child.id, name.isEmpty() ? child.id : name, normalize_child_gender(gender)});
}

// The children worth looking up in a class, or absent when the session may see every child
// of it (a listing).
std::optional<QStringList> _listed_children(const TeacherSession& session, const QString& school_id,
                                            const QString& class_id) {
    const auto scope_it = session.child_scope_by_class.find(school_id + '|' + class_id);
    const QStringList class_scope =
        scope_it == session.child_scope_by_class.end() ? QStringList() : scope_it->second;
    const bool every_child = session.all_children || session.child_ids.contains("*") ||
                             (class_scope.size() == 1 && class_scope.front() == "*");
    if (every_child) return std::nullopt;
    // Ids the affiliation places in other classes are never granted here: not looked up.
    return session.unplaced_child_ids.value_or(session.child_ids) + class_scope;
}

}  // namespace

// Repeats are compared exactly after trimming, not by folded text: {" Ann ", "ann", "Ann"} gives
// {"Ann", "ann"}, the two differing only in case and so keeping their order.
QStringList _dedupe_sorted_names(const QStringList& values) {
    QStringList kept;
    for (const QString& value : values) {
        const QString text = value.trimmed();
        if (!text.isEmpty() && !kept.contains(text)) kept << text;
    }
    stable_sort_folded(kept);
    return kept;
}

std::vector<ClassOption> list_allowed_classes(const TeacherSession* session) {
    if (!session) return {};
    QString unavailable;
    const auto access = _access(*session, &unavailable);
    if (!access) {
        qCWarning(lcScopedLists).noquote()
            << QStringLiteral("Cannot list class options: %1").arg(unavailable);
        return {};
    }

    QStringList schools;
    if (!session->all_schools) {
        schools = session->school_ids;
    } else {
        try {
            for (const Document& school :
                 access->firestore().list_documents(QStringLiteral("schools")))
                if (_active(school.fields)) schools << school.id;
        } catch (const FirebaseError& error) {
            qCWarning(lcScopedLists).noquote()
                << QStringLiteral("Failed to list schools for class dropdown: %1")
                       .arg(error.message());
            schools.clear();
        }
    }

    std::vector<ClassOption> options;
    std::set<std::pair<QString, QString>> seen;
    for (const QString& school_id : schools) {
        try {
            _each_document(
                *access, QStringLiteral("schools/%1/classes").arg(school_id),
                session->all_classes ? nullptr : &session->class_ids,
                [&](const Document& klass) { _add_class_option(options, seen, school_id, klass); });
        } catch (const FirebaseError& error) {
            qCWarning(lcScopedLists).noquote()
                << QStringLiteral("Failed to list classes for school %1: %2")
                       .arg(school_id, error.message());
        }
    }
    _sort_by_name(options);
    return options;
}

std::vector<ChildOption> list_allowed_children(const TeacherSession* session,
                                               const QString& school_id, const QString& class_id) {
    if (!session || !_class_in_scope(*session, school_id, class_id)) return {};
    QString unavailable;
    const auto access = _access(*session, &unavailable);
    if (!access) {
        qCWarning(lcScopedLists).noquote()
            << QStringLiteral("Cannot list child options: %1").arg(unavailable);
        return {};
    }

    const std::optional<QStringList> allowed = _listed_children(*session, school_id, class_id);

    std::vector<ChildOption> options;
    try {
        _each_document(*access, _class_path(school_id, class_id) + QStringLiteral("/children"),
                       allowed ? &*allowed : nullptr,
                       [&](const Document& child) { _add_child_option(options, child); });
    } catch (const FirebaseError& error) {
        qCWarning(lcScopedLists).noquote()
            << QStringLiteral("Failed to list children for %1|%2: %3")
                   .arg(school_id, class_id, error.message());
    }
    _sort_by_name(options);
    return options;
}

ClassesWithChildren list_allowed_classes_with_children(const TeacherSession* session) {
    ClassesWithChildren lists;
    if (!session) return lists;
    QString unavailable;
    const auto access = _access(*session, &unavailable);
    // What is listed whole, or read by the admin, goes the usual way.
    const qsizetype pairs = session->school_ids.size() * session->class_ids.size();
    if (!access || access->admin() || session->all_schools || session->all_classes || pairs == 0 ||
        pairs > MAX_PREFETCHED_CLASSES) {
        lists.classes = list_allowed_classes(session);
        return lists;
    }
    // One wave: every class document and, for a scope of one class (which the report then
    // opens with), its listed children, batched. With several classes only the one chosen is
    // worth reading: its children are read once it is known.
    QStringList paths;
    std::vector<std::pair<QString, QString>> classes;  // (school, class) per class path
    std::map<QString, QStringList> listed;             // "school|class" -> child ids
    for (const QString& school_id : session->school_ids) {
        for (const QString& class_id : session->class_ids) {
            if (class_id.isEmpty() || class_id.contains('/') || school_id.contains('/')) continue;
            classes.emplace_back(school_id, class_id);
            paths << _class_path(school_id, class_id);
            std::optional<QStringList> ids = _listed_children(*session, school_id, class_id);
            if (!ids) continue;
            ids->removeDuplicates();
            std::sort(ids->begin(), ids->end());
            QStringList& wanted = listed[school_id + '|' + class_id];
            for (const QString& id : *ids)
                if (!id.isEmpty() && !id.contains('/')) wanted << id;
        }
    }
    const qsizetype class_paths = paths.size();
    if (class_paths != 1) listed.clear();
    for (const auto& [key, ids] : listed) {
        const QString school_id = key.section('|', 0, 0);
        const QString class_id = key.section('|', 1);
        for (const QString& id : ids)
            paths << _class_path(school_id, class_id) + QStringLiteral("/children/") + id;
    }
    std::vector<std::optional<Document>> documents;
    try {
        documents = _read_named(*access, paths);
    } catch (const FirebaseError& error) {
        // The usual reads say what failed, in their own words.
        qCInfo(lcScopedLists).noquote()
            << QStringLiteral("Reading the classes and children together failed: %1")
                   .arg(error.message());
        lists.classes = list_allowed_classes(session);
        return lists;
    }
    std::set<std::pair<QString, QString>> seen;
    for (qsizetype i = 0; i < class_paths; ++i) {
        const std::optional<Document>& klass = documents[static_cast<size_t>(i)];
        if (klass && klass->exists)
            _add_class_option(lists.classes, seen, classes[static_cast<size_t>(i)].first, *klass);
    }
    _sort_by_name(lists.classes);
    std::size_t next = static_cast<size_t>(class_paths);
    for (const auto& [key, ids] : listed) {
        std::vector<ChildOption>& options = lists.children[key];
        for (qsizetype j = 0; j < ids.size(); ++j, ++next) {
            const std::optional<Document>& child = documents[next];
            if (child && child->exists) _add_child_option(options, *child);
        }
        _sort_by_name(options);
    }
    return lists;
}

namespace {

// The profiles of `ids` in that order ({} for a missing one), in one batched read. For an
// account with its own token a profile the rules keep from it counts as missing: the rules
// refuse a missing id and a profile out of reach alike, so the two cannot be told apart.
std::vector<std::optional<Json>> _profiles(FirebaseAccess& access, const QStringList& ids) {
    QStringList paths;
    for (const QString& id : ids) paths << QStringLiteral("user_profiles/") + id;
    std::vector<std::optional<Json>> profiles;
    if (access.admin()) {
        for (const Document& document : access.firestore().batch_get(paths))
            profiles.emplace_back(document.fields);
        profiles.resize(static_cast<size_t>(ids.size()), Json::object());
        return profiles;
    }
    for (const std::optional<Document>& document : _read_named(access, paths))
        profiles.emplace_back(document ? document->fields : Json::object());
    return profiles;
}

// Resolves the class's teacher ids to display names. Errors other than a refused profile go up to
// the caller, which then returns an empty list.
QStringList _class_teacher_names(FirebaseAccess& access, const TeacherSession& session,
                                 const QString& school_id, const QString& class_id) {
    if (!_class_in_scope(session, school_id, class_id)) return {};
    const Document klass = access.firestore().get_document(_class_path(school_id, class_id));
    if (!_active(klass.fields)) return {};

    // Teacher ids may stand in any of three fields, so all are merged and an id found in several
    // is looked up once.
    QStringList ids = _text_list(klass.fields, "class_teacher_ids");
    const QString single = _field(klass.fields, "class_teacher_id");
    if (!single.isEmpty()) ids << single;
    ids += _text_list(klass.fields, "teacher_user_ids");
    ids.removeDuplicates();
    // The order must be final before the profiles are read, since profiles[i] belongs to ids[i].
    stable_sort_folded(ids);
    if (ids.isEmpty()) return {};

    const std::vector<std::optional<Json>> profiles = _profiles(access, ids);
    QStringList names;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString& id = ids[i];
        const std::optional<Json>& profile = profiles[static_cast<size_t>(i)];
        // The signed-in account's own name comes from the session first. It is added even if its
        // profile was refused or is inactive.
        if (id == session.uid) {
            names << (!session.display_name.isEmpty()
                          ? session.display_name
                          : _display_nickname(profile.value_or(Json::object()), session.email));
            continue;
        }
        if (!profile || !_active(*profile)) continue;
        const QString email = _field(*profile, "email");
        // Without a nickname the email is shown, and without an email the id, so an active teacher
        // does not vanish for lack of a name.
        names << _display_nickname(*profile, email.isEmpty() ? id : email);
    }
    // Two teachers with exactly the same name become one entry here.
    return _dedupe_sorted_names(names);
}

}  // namespace

QStringList list_selectable_teacher_nicknames(const TeacherSession* session,
                                              const QString& school_id, const QString& class_id) {
    if (!session) return {};
    QString unavailable;
    const auto access = _access(*session, &unavailable);
    if (!access) {
        qCWarning(lcScopedLists).noquote()
            << QStringLiteral("Cannot list teacher options: %1").arg(unavailable);
        return session->display_name.isEmpty() ? QStringList() : QStringList{session->display_name};
    }

    if (session->role == QLatin1String("teacher")) {
        // The sign-in made the name from the profile it read: nothing to read again.
        if (session->display_name_from_profile && !session->display_name.isEmpty())
            return QStringList{session->display_name};
        const QString fallback =
            !session->display_name.isEmpty() ? session->display_name : session->email;
        try {
            const Document own =
                access->firestore().get_document(QStringLiteral("user_profiles/") + session->uid);
            const QString name = _display_nickname(own.fields, fallback);
            return name.isEmpty() ? QStringList() : QStringList{name};
        } catch (const FirebaseError& error) {
            qCWarning(lcScopedLists).noquote()
                << QStringLiteral("Failed to fetch signed-in teacher nickname: %1")
                       .arg(error.message());
            return fallback.isEmpty() ? QStringList() : QStringList{fallback};
        }
    }

    const QString school = school_id.trimmed();
    const QString klass = class_id.trimmed();
    if (school.isEmpty() || klass.isEmpty()) return {};
    try {
        return _class_teacher_names(*access, *session, school, klass);
    } catch (const FirebaseError& error) {
        qCWarning(lcScopedLists).noquote()
            << QStringLiteral("Failed to list class teacher nicknames for %1|%2: %3")
                   .arg(school, klass, error.message());
        return {};
    }
}

}  // namespace wh
