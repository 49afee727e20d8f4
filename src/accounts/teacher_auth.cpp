/*
 * Turns an e-mail address and password into a TeacherSession, and keeps an optional encrypted copy
 * of that login in the user's settings file. Sign-in checks the configuration, then the password,
 * then reads the user record beside two Firestore documents, and fills the session once role,
 * status and scope have passed. The helpers above it read loosely typed JSON, so an absent or null
 * field reads as empty instead of throwing. The scope parsers feed both the access checks and the
 * session, so a change to their fallbacks changes who gets in. The Firebase admin client is
 * process-wide and is created under a lock.
 */
#include "accounts/teacher_auth.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <tuple>

#include "accounts/firebase_access.h"
#include "platform/firebase_admin.h"
#include "platform/firebase_auth.h"
#include "utils/private_folders.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"
#include "utils/settings_manager.h"

Q_LOGGING_CATEGORY(lcTeacherAuth, "accounts.teacher_auth")

namespace wh {

namespace {

const QString WILDCARD = QStringLiteral("*");
constexpr const char* LOGIN_ENTRY = "teacher_login";

// The star must stand alone: ["*"] matches, while ["*", "s1"] does not, and the scope parser then
// drops the star and keeps "s1".
bool _is_wildcard(const QStringList& list) {
    return list.size() == 1 && list.front() == WILDCARD;
}

// Works on its own copy, so the caller's list keeps its stars. A list such as ["*", "*"], which
// _is_wildcard rejects for its size, comes out empty here.
QStringList _without_wildcards(QStringList list) {
    list.removeAll(WILDCARD);
    return list;
}

// The sort compares text, not numbers, so "10" comes before "9".
QStringList _unique_sorted(const QStringList& list) {
    QStringList out = list;
    out.removeDuplicates();
    std::sort(out.begin(), out.end());
    return out;
}

// The order of the tests matters: on a const Json, operator[] with an absent key is undefined
// behaviour, so contains() must come before object[key]. A parent that is not an object counts as
// having no fields.
bool _missing(const Json& object, const char* key) {
    return !object.is_object() || !object.contains(key) || object[key].is_null();
}

// The text of a field, trimmed; empty when missing.
QString _trimmed(const Json& object, const char* key) {
    return _missing(object, key) ? QString() : json_as_text(object[key]).trimmed();
}

// Case and surrounding blanks are ignored, so " ALL " counts. Other text just leaves the decision
// to the list and the boolean flag of the same level.
bool _scope_all(const Json& object, const char* key) {
    return _trimmed(object, key).toLower() == QLatin1String("all");
}

QStringList _sorted_field_names(const Json& object) {
    QStringList names;
    if (object.is_object())
        for (const auto& item : object.items()) names << QString::fromStdString(item.key());
    std::sort(names.begin(), names.end());
    return names;
}

// The saved login's settings file; its folder is created whenever the path is taken.
QString _settings_path() {
    const QString path = get_user_settings_path();
    make_private_folder(QFileInfo(path).absolutePath());
    return path;
}

}  // namespace

// ---- small rules ------------------------------------------------------------------------------

QStringList _text_list(const Json& object, const char* key) {
    QStringList out;
    if (_missing(object, key) || !object[key].is_array()) return out;
    for (const Json& entry : object[key]) {
        // A null entry is skipped before the conversion, so it can never turn into an id.
        if (entry.is_null()) continue;
        const QString text = json_as_text(entry).trimmed();
        if (!text.isEmpty()) out << text;
    }
    return out;
}

// The type test guards get<bool>(), which throws on other types. A field holding the text "true"
// or the number 1 therefore gives false, not an exception.
bool _true_boolean(const Json& object, const char* key) {
    return !_missing(object, key) && object[key].is_boolean() && object[key].get<bool>();
}

// An empty value, which is what the Json overload passes for null, comes out as "active".
QString _normalize_status(const QString& value) {
    const QString status = value.trimmed().toLower();
    if (status == QLatin1String("paused") || status == QLatin1String("disabled") ||
        status == QLatin1String("disable") || status == QLatin1String("blocked"))
        return QStringLiteral("disabled");
    return QStringLiteral("active");
}

QString _normalize_status(const Json& value) {
    return _normalize_status(value.is_null() ? QString() : json_as_text(value));
}

QString _display_nickname(const Json& profile, const QString& fallback) {
    for (const char* key : {"nick_name", "nickname", "display_name", "name"}) {
        const QString value = _trimmed(profile, key);
        if (!value.isEmpty()) return value;
    }
    // Reached when the four name fields are all blank. "Ann" and "Lee" give "Ann Lee"; with one of
    // the two missing, the other stands alone without a stray space.
    QStringList parts;
    for (const char* key : {"first_name", "last_name"}) {
        const QString value = _trimmed(profile, key);
        if (!value.isEmpty()) parts << value;
    }
    if (!parts.isEmpty()) return parts.join(' ');
    return fallback.trimmed();
}

// Searches for the code inside the message, because the service can add an explanation after it. A
// wrong password and an unknown e-mail share one text, so the answer does not tell which of them
// was wrong. Unrecognised messages pass through unchanged.
QString _sign_in_error_text(const QString& service_message) {
    const QString upper = service_message.toUpper();
    if (upper.contains("INVALID_LOGIN_CREDENTIALS") || upper.contains("INVALID_PASSWORD") ||
        upper.contains("EMAIL_NOT_FOUND"))
        return QStringLiteral("Email or password is incorrect.");
    if (upper.contains("USER_DISABLED")) return QStringLiteral("This account is disabled.");
    if (upper.contains("TOO_MANY_ATTEMPTS_TRY_LATER"))
        return QStringLiteral("Too many attempts. Please try again later.");
    return service_message;
}

// ---- affiliation scope ------------------------------------------------------------------------

QStringList _grant_class_entries(const Json& grant) {
    // The two fields are alternatives and are not merged: class_refs is read when class_ids has no
    // usable entry, which includes a list of blanks.
    QStringList entries = _text_list(grant, "class_ids");
    if (entries.isEmpty()) entries = _text_list(grant, "class_refs");
    QStringList cut;
    for (const QString& entry : entries) {
        // "s1|c7" gives "c7", a plain "c7" stays as it is, and "s1|" leaves nothing and is
        // dropped. Later bars belong to the id, so "s1|a|b" gives "a|b".
        const qsizetype bar = entry.indexOf('|');
        const QString id = bar >= 0 ? entry.mid(bar + 1).trimmed() : entry;
        if (!id.isEmpty()) cut << id;
    }
    return cut;
}

// Resolves the scope from the widest level down. All schools implies all classes and children, and
// all classes implies all children, so the lists below a granted level are returned empty. An
// empty list therefore means "everything" when its flag is true and "nothing" when it is false;
// test the flag first. For example, school_ids ["s1"] with class_scope "all" gives the flags
// false, true, true and the single school "s1".
AffiliationScope _parse_affiliation_scope(const Json& affiliation) {
    const Json& a = affiliation;
    QStringList school_ids = _text_list(a, "school_ids");
    QStringList class_ids = _unique_sorted(_grant_class_entries(a));
    const QStringList child_list = _text_list(a, "child_ids");

    AffiliationScope scope;
    scope.all_schools = _is_wildcard(school_ids) || _true_boolean(a, "all_schools") ||
                        _scope_all(a, "school_scope");
    scope.all_classes =
        _is_wildcard(class_ids) || _true_boolean(a, "all_classes") || _scope_all(a, "class_scope");
    scope.all_children = _is_wildcard(child_list) || _true_boolean(a, "all_children") ||
                         _scope_all(a, "child_scope");

    if (scope.all_schools) {
        return AffiliationScope{true, true, true, {}, {}, {}};
    }
    // Stars mixed in with real ids are dropped here. The single school_id field counts only when
    // no id is left, and the document's order is kept.
    school_ids = _without_wildcards(school_ids);
    if (school_ids.isEmpty()) {
        const QString single = _trimmed(a, "school_id");
        if (!single.isEmpty()) school_ids << single;
    }
    // Comes after the schools are settled, because an all-classes grant is still bounded by the
    // school list it returns.
    if (scope.all_classes) {
        return AffiliationScope{false, true, true, school_ids, {}, {}};
    }
    // The list was sorted and made unique above, and removing stars keeps that order.
    class_ids = _without_wildcards(class_ids);
    if (class_ids.isEmpty()) {
        const QString single = _trimmed(a, "class_id");
        if (!single.isEmpty()) class_ids << single;
    }
    // Collects the child ids from the list and from the rows without regard to class;
    // _read_child_scope_by_class keeps the placement. Under all_children the list stays empty.
    // There is no fallback to a single field as there is for schools and classes.
    QStringList child_ids;
    if (!scope.all_children) {
        child_ids = _without_wildcards(child_list);
        if (!_missing(a, "children") && a["children"].is_array()) {
            for (const Json& row : a["children"]) {
                const QString child = _trimmed(row, "child_id");
                if (!child.isEmpty() && child != WILDCARD) child_ids << child;
            }
        }
        child_ids = _unique_sorted(child_ids);
    }
    return AffiliationScope{false, false, scope.all_children, school_ids, class_ids, child_ids};
}

// Merges two sources under one key form: the ready-made map first, then the child rows, which add
// to it. With "s1|c1": ["k2"] in the map and a row for s1, c1 and k1, the result for "s1|c1" is
// ["k1", "k2"].
std::map<QString, QStringList> _read_child_scope_by_class(const Json& affiliation) {
    std::map<QString, QStringList> scope;
    if (!_missing(affiliation, "child_scope_by_class") &&
        affiliation["child_scope_by_class"].is_object()) {
        for (const auto& [raw_key, value] : affiliation["child_scope_by_class"].items()) {
            const QString key = QString::fromStdString(raw_key).trimmed();
            if (!key.contains('|')) continue;
            // Wrapping the value in a small object lets _text_list apply its trimming and null
            // rules to it. A value that is not a list gives no ids, and the class gets no entry.
            const QStringList ids = _text_list(Json{{"v", value}}, "v");
            if (ids.isEmpty()) continue;
            scope[key] =
                _is_wildcard(ids) ? QStringList{WILDCARD} : _unique_sorted(_without_wildcards(ids));
        }
    }
    if (!_missing(affiliation, "children") && affiliation["children"].is_array()) {
        for (const Json& row : affiliation["children"]) {
            if (!row.is_object()) continue;
            const QString school = _trimmed(row, "school_id");
            const QString klass = _trimmed(row, "class_id");
            const QString child = _trimmed(row, "child_id");
            if (school.isEmpty() || klass.isEmpty() || child.isEmpty()) continue;
            const QString key = school + '|' + klass;
            // operator[] creates the entry for a class seen for the first time. The check above
            // must stay ahead of it, or incomplete rows would leave entries under broken keys.
            QStringList& ids = scope[key];
            // Once a class is open to every child, a later row naming one child must not narrow
            // it. In the other direction, a star row replaces the ids gathered so far.
            if (_is_wildcard(ids)) continue;
            if (child == WILDCARD) {
                ids = QStringList{WILDCARD};
                continue;
            }
            ids = _unique_sorted(ids + QStringList{child});
        }
    }
    return scope;
}

// Complements _read_child_scope_by_class: a row with a child id but no school or no class is
// skipped there and picked up here. A star without a place is ignored, so it does not open any
// class.
QStringList _unplaced_child_ids(const Json& affiliation) {
    QStringList ids = _without_wildcards(_text_list(affiliation, "child_ids"));
    if (!_missing(affiliation, "children") && affiliation["children"].is_array()) {
        for (const Json& row : affiliation["children"]) {
            if (!row.is_object()) continue;
            const QString child = _trimmed(row, "child_id");
            if (child.isEmpty() || child == WILDCARD) continue;
            if (_trimmed(row, "school_id").isEmpty() || _trimmed(row, "class_id").isEmpty())
                ids << child;
        }
    }
    return _unique_sorted(ids);
}

// ---- admin client ------------------------------------------------------------------------------

AdminStatus _ensure_firebase_admin() {
    // Each account reads with its own token: there is no admin client to make.
    if (firebase_access_mode() == FirebaseAccessMode::teacher_token) return {true, {}};
    // The lock spans both the check and the creation, so two threads arriving together cannot each
    // load the account and build a client. An existing client is accepted without reading the
    // credentials again.
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (firebase::FirebaseAdmin::default_client()) return {true, {}};
    ServiceAccountResult loaded;
    // A read error, an absent account and a refused account all come back as an AdminStatus with a
    // text; sign_in_teacher turns that into an AccountError. No failure is remembered, so the next
    // call starts over.
    try {
        loaded = load_firebase_service_account();
    } catch (const CredentialReadError& error) {
        return {false, error.message()};
    }
    if (!loaded.account) return {false, loaded.message};
    try {
        firebase::FirebaseAdmin::set_default_client(
            std::make_shared<firebase::FirebaseAdmin>(*loaded.account));
    } catch (const firebase::AdminError& error) {
        return {false, QStringLiteral("Failed to initialize Firebase Admin: ") + error.message()};
    }
    qCInfo(lcTeacherAuth).noquote()
        << QStringLiteral("Firebase Admin initialized for teacher auth: %1").arg(loaded.source);
    return {true, {}};
}

// ---- sign-in ------------------------------------------------------------------------------------

QString missing_web_api_key_text() {
    return is_packaged_mode() ? INSTALLED_MISSING_WEB_API_KEY_TEXT : MISSING_WEB_API_KEY_TEXT;
}

// Each check throws before remember_session_access near the end, so a refused account leaves no
// access object behind for the lists. Keep new checks above that call.
TeacherSession sign_in_teacher(const QString& email, const QString& password) {
    announce_firebase_configuration();
    const KeyWithSource key = load_firebase_web_api_key_with_source();
    if (!key.key || key.key->isEmpty()) throw AccountError(missing_web_api_key_text());
    const AdminStatus admin_status = _ensure_firebase_admin();
    if (!admin_status.ok) throw AccountError(admin_status.error);

    // The database's connection opens while the password is checked.
    if (const firebase::FirestoreTarget target = firebase::FirestoreTarget::from_environment();
        target.refusal.isEmpty())
        account_transport()->warm_up(target.base);
    const firebase::AuthResult answer =
        firebase::sign_in_with_password(*key.key, email, password, *account_transport());
    if (!answer.ok) {
        // HTTP refusals are mapped; transport failures keep their own text.
        throw AccountError(answer.status != 0 ? _sign_in_error_text(answer.message)
                                              : answer.message);
    }
    // The id becomes the last part of both document paths below. An empty one would leave
    // "user_profiles/", which names no document.
    const QString uid = json_text(answer.body, "localId").trimmed();
    if (uid.isEmpty())
        throw AccountError(QStringLiteral("Firebase sign-in did not return a user id."));
    const QString id_token = json_text(answer.body, "idToken");
    const QString refresh_token = json_text(answer.body, "refreshToken");

    // As the account itself (the database's rules decide), or as the admin client.
    const std::shared_ptr<FirebaseAccess> access =
        firebase_access_mode() == FirebaseAccessMode::teacher_token
            ? account_access(*key.key, id_token, refresh_token)
            : admin_access();
    if (!access) throw AccountError(QStringLiteral("Firebase Admin is not initialized."));

    firebase::UserRecord record;
    Json profile;
    Json affiliation;
    try {
        // One wave: the user record beside one batched read of the profile and the
        // affiliation. When the rules refuse the batch, the two are read one by one (and the
        // refusal of either says so as it always did).
        const QString profile_path = QStringLiteral("user_profiles/") + uid;
        const QString affiliation_path = QStringLiteral("user_affiliations/") + uid;
        // launch::async forces a real thread; a deferred task would not start until get(), after
        // the user record had been read. The lambda holds its own copies of the access pointer and
        // the paths.
        auto documents = std::async(std::launch::async, [access, profile_path, affiliation_path] {
            try {
                // The results are taken by position, so the order of the paths here must match
                // at(0) for the profile and at(1) for the affiliation.
                const auto both = access->firestore().batch_get({profile_path, affiliation_path});
                return std::make_pair(both.at(0).fields, both.at(1).fields);
            } catch (const firebase::FirebaseError& error) {
                // Only a refusal by the rules leads on to the single reads. Other errors are
                // carried by the future and surface at documents.get().
                if (!error.permission_denied()) throw;
            }
            return std::make_pair(access->firestore().get_document(profile_path).fields,
                                  access->firestore().get_document(affiliation_path).fields);
        });
        try {
            record = access->get_user(uid);
        } catch (const firebase::FirebaseError&) {
            documents.wait();  // the user record's failure is the one reported
            throw;
        }
        // get() rethrows what the reading thread threw, so the catch below covers the document
        // reads as well as the user record.
        std::tie(profile, affiliation) = documents.get();
    } catch (const firebase::FirebaseError& error) {
        // The service failed (a missing database included): its own text, never a refusal.
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("Reading the account of uid=%1 failed: %2").arg(uid, error.message());
        throw AccountError(error.message());
    }

    // A field counts as missing only when absent or null: a blank role in the profile is a
    // blank role, not a reason to trust an older claim.
    const Json& claims = record.custom_claims;
    const Json role_value = !_missing(profile, "role")  ? profile["role"]
                            : !_missing(claims, "role") ? claims["role"]
                                                        : Json();
    // The allowed roles are stored in lower case and compared exactly, so " Teacher " has to
    // become "teacher" first. A role found nowhere ends up empty and is refused.
    const QString role =
        role_value.is_null() ? QString() : json_as_text(role_value).trimmed().toLower();
    // Unlike the role, a status found in neither place counts as active.
    const Json status_value = !_missing(profile, "status")  ? profile["status"]
                              : !_missing(claims, "status") ? claims["status"]
                                                            : Json("active");
    const QString status = _normalize_status(status_value);

    if (!ALLOWED_DESKTOP_ROLES.contains(role))
        throw AccountError(
            QStringLiteral("This desktop app is available to teacher/admin accounts only."));
    // Either mark is enough to refuse: the status from the profile or claims, or the disabled flag
    // on the authentication record.
    if (status != QLatin1String("active") || record.disabled)
        throw AccountError(QStringLiteral("This account is not active."));

    // A null affiliation parses to false flags and empty lists, so it is refused by the school
    // check below.
    const AffiliationScope scope = _parse_affiliation_scope(affiliation);
    std::map<QString, QStringList> child_scope;
    if (!scope.all_children) child_scope = _read_child_scope_by_class(affiliation);

    // The flag has to be looked at before the list, because a grant for all schools carries an
    // empty list.
    if (!scope.all_schools && scope.school_ids.isEmpty()) {
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("No school access for uid=%1; affiliation fields: %2")
                   .arg(uid, _sorted_field_names(affiliation).join(QStringLiteral(", ")));
        throw AccountError(QStringLiteral("This account has no school access configured."));
    }
    if (!scope.all_classes && scope.class_ids.isEmpty()) {
        // The replace handler keeps dump() from throwing on text that is not valid UTF-8, so the
        // refusal below is still the error raised.
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("No class access for uid=%1; affiliation fields: %2; affiliation: %3")
                   .arg(uid, _sorted_field_names(affiliation).join(QStringLiteral(", ")),
                        QString::fromStdString(
                            affiliation.dump(-1, ' ', false, Json::error_handler_t::replace)));
        throw AccountError(
            QStringLiteral("This account has no class access configured. Ask an administrator to "
                           "assign classes in "
                           "the admin assistant."));
    }

    const QString record_name = record.display_name.trimmed();
    TeacherSession session;
    session.uid = uid;
    const QString answered_email = json_text(answer.body, "email");
    session.email = (answered_email.trimmed().isEmpty() ? email : answered_email).trimmed();
    // The name falls back in steps: the profile's names, the user record's display name, then the
    // e-mail as typed.
    session.display_name = _display_nickname(profile, record_name.isEmpty() ? email : record_name);
    session.role = role;
    session.id_token = id_token;
    session.refresh_token = refresh_token;
    session.all_schools = scope.all_schools;
    session.all_classes = scope.all_classes;
    session.all_children = scope.all_children;
    session.school_ids = scope.school_ids;
    session.class_ids = scope.class_ids;
    session.child_ids = scope.child_ids;
    session.child_scope_by_class = child_scope;
    // Under all_children the optional stays unset, so an absent value must not be read as an empty
    // grant.
    if (!scope.all_children) session.unplaced_child_ids = _unplaced_child_ids(affiliation);
    session.display_name_from_profile = true;
    // The account's lists read with these tokens from now on (teacher-token mode).
    if (!access->admin()) remember_session_access(uid, access);
    qCInfo(lcTeacherAuth).noquote()
        << QStringLiteral("Teacher signed in: uid=%1 email=%2 (web API key from %3)")
               .arg(uid, session.email, key.source);
    return session;
}

// ---- saved login ----------------------------------------------------------------------------

std::optional<std::pair<QString, QString>> load_saved_login_credentials() {
    const QString path = _settings_path();
    if (!QFileInfo::exists(path)) return std::nullopt;
    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("Failed to load saved teacher login: %1").arg(read.error);
        return std::nullopt;
    }
    const Json& settings = *read.value;
    if (!settings.is_object() || !settings.contains(LOGIN_ENTRY) ||
        !settings[LOGIN_ENTRY].is_object())
        return std::nullopt;
    const Json& login = settings[LOGIN_ENTRY];
    // An entry without auto_login counts as switched on; it takes a real boolean false to stop the
    // automatic sign-in.
    if (login.contains("auto_login") && login["auto_login"] == false) return std::nullopt;
    const auto email = decrypt_text(json_text(login, "email_encrypted"));
    const auto password = decrypt_text(json_text(login, "password_encrypted"));
    // Both halves must decrypt to something non-empty, so a caller never receives an e-mail
    // without its password.
    if (!email || email->isEmpty() || !password || password->isEmpty()) return std::nullopt;
    return std::make_pair(*email, *password);
}

void save_login_credentials(const QString& email, const QString& password, bool auto_login) {
    const QString path = _settings_path();
    // The content of a readable settings file is loaded first, so that writing the whole file back
    // changes just the login entry.
    Json settings = Json::object();
    if (QFileInfo::exists(path)) {
        const JsonReadResult read = read_json_file(path);
        if (read.value && read.value->is_object()) settings = *read.value;
    }
    QString email_token;
    QString password_token;
    try {
        // The e-mail is trimmed but the password is kept exactly, since blanks can be part of it.
        // Both are encrypted before the settings are touched, so a failure here leaves the file as
        // it was.
        email_token = encrypt_text(email.trimmed());
        password_token = encrypt_text(password);
    } catch (const SecretError& error) {
        throw AccountError(error.message());
    }
    settings[LOGIN_ENTRY] = Json{{"auto_login", auto_login},
                                 {"email_encrypted", email_token.toStdString()},
                                 {"password_encrypted", password_token.toStdString()}};
    if (!save_settings(settings))
        throw AccountError(QStringLiteral("Failed to save the login to %1.").arg(path));
}

void clear_saved_login_credentials() {
    const QString path = _settings_path();
    if (!QFileInfo::exists(path)) return;
    const JsonReadResult read = read_json_file(path);
    // A file that cannot be read is left alone and not overwritten.
    if (!read.value) {
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("Failed to clear saved teacher login: %1").arg(read.error);
        return;
    }
    Json settings = *read.value;
    // With no saved login there is nothing to remove, and the file is not rewritten.
    if (!settings.is_object() || !settings.contains(LOGIN_ENTRY)) return;
    settings.erase(LOGIN_ENTRY);
    if (!save_settings(settings))
        qCWarning(lcTeacherAuth).noquote()
            << QStringLiteral("Failed to clear saved teacher login: %1")
                   .arg(QStringLiteral("cannot write ") + path);
}

void sign_out_teacher(bool clear_saved_credentials) {
    // Nothing is sent anywhere; the tokens kept for the lists are dropped from memory.
    forget_session_tokens();
    if (clear_saved_credentials) clear_saved_login_credentials();
}

}  // namespace wh
