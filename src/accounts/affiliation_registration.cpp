/*
 * Turns an invitation code and a filled-in form into an account with a role and a grant, and asks
 * for password-reset mails. register_teacher_account fixes the staff policy and passes it to
 * register_with_affiliation_code, which cleans the input, creates the user, gets a Binding from
 * _read_affiliation_code and commits it. The user has to come first: the Binding carries the uid,
 * and outside service-account mode the code is read with the new user's own tokens. From then on a
 * failure runs through one handler, which tries to delete the user and passes the error on.
 */
#include "accounts/affiliation_registration.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include "accounts/firebase_access.h"
#include "platform/firebase_admin.h"
#include "platform/firebase_auth.h"
#include "utils/secret_manager.h"

Q_LOGGING_CATEGORY(lcRegistration, "accounts.affiliation_registration")

namespace wh {

namespace {

using firebase::FirebaseError;

const QString WILDCARD = QStringLiteral("*");
// A code whose role is missing or not in this list is treated as a parent code.
const QStringList KNOWN_ROLES = {QStringLiteral("owner"), QStringLiteral("admin"),
                                 QStringLiteral("teacher"), QStringLiteral("parent")};

// The star counts only when it stands alone: ["*"] is a wildcard, ["*", "s1"] is not, and there
// the star is dropped later so that s1 remains.
bool _is_wildcard(const QStringList& list) {
    return list.size() == 1 && list.front() == WILDCARD;
}

// A missing key, a null and a value that is no object all give an empty string, so callers test
// isEmpty() and need no separate check for presence.
QString _trimmed(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    return json_as_text(object[key]).trimmed();
}

bool _scope_all(const Json& object, const char* key) {
    return _trimmed(object, key).toLower() == QLatin1String("all");
}

// A name as registration compares names: lower case, without any whitespace at all (every
// Unicode White_Space character: a full-width space from an input method or a pasted no-break
// space counts like a blank). The database's rules compare with the same set.
QString _name_key(const QString& name) {
    // Static, so the pattern is compiled once. "Mary Ann", "mary ann" and "MaryAnn" all give the
    // key "maryann".
    static const QRegularExpression whitespace(QStringLiteral(
        "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
        "\\x{202F}\\x{205F}\\x{3000}]"));
    return name.toLower().remove(whitespace);
}

// Starts from an explicit array so that an empty list is stored as [] and not as null.
Json _json_list(const QStringList& list) {
    Json out = Json::array();
    for (const QString& entry : list) out.push_back(entry.toStdString());
    return out;
}

// What binding a code writes: the role it resolves to, the affiliation (without its time
// stamp) and the code document's fields marking it used.
struct Binding {
    QString role;
    Json affiliation;
    QString code_path;
    // Has to go into the same commit as the affiliation; written alone, it would use up the code
    // without granting anything.
    Json code_used;
};

// One child with its place in the school. A row is built only when all three ids are present.
struct Row {
    QString school_id, class_id, child_id;
};

// Reads the code and what binding it writes; writes nothing.
Binding _read_affiliation_code(FirebaseAccess& access, const QString& code, const QString& uid,
                               const RegisterAccountRequest& request,
                               const QStringList& allowed_roles, bool reject_parent_role) {
    // The code becomes a path segment as it is; the caller has already upper-cased it and refused
    // slashes and dot segments.
    const QString code_path = QStringLiteral("parent_affiliation_codes/") + code;
    firebase::Document document;
    try {
        document = access.firestore().get_document(code_path);
    } catch (const FirebaseError& error) {
        // The database's rules keep a code that was used (and who used it) from a new account.
        if (!error.permission_denied()) throw;
        throw AccountError(QStringLiteral("Affiliation code has already been used."));
    }
    const Json& c = document.fields;
    // Only "disabled" and "used" stop a code here; another status, or none, leaves the decision to
    // the checks below.
    const QString status = _trimmed(c, "status").toLower();
    if (!document.exists || c.empty() || status == QLatin1String("disabled"))
        throw AccountError(QStringLiteral("Affiliation code is invalid or unavailable."));
    // Reached when the reader is allowed to see a used code, as opposed to the refused read above;
    // both cases give the same text.
    if (status == QLatin1String("used"))
        throw AccountError(QStringLiteral("Affiliation code has already been used."));

    // The grant.
    QStringList school_ids = _text_list(c, "school_ids");
    QStringList class_ids = _grant_class_entries(c);
    std::vector<Row> rows;
    if (c.contains("children") && c["children"].is_array()) {
        for (const Json& item : c["children"]) {
            if (!item.is_object()) continue;
            Row row{_trimmed(item, "school_id"), _trimmed(item, "class_id"),
                    _trimmed(item, "child_id")};
            // An incomplete row is skipped and does not refuse the code: an item with a school and
            // a child but no class adds nothing.
            if (!row.school_id.isEmpty() && !row.class_id.isEmpty() && !row.child_id.isEmpty())
                rows.push_back(row);
        }
    }
    QStringList child_ids = _text_list(c, "child_ids");

    // Full access can be expressed in three ways: a list of just the star, a boolean flag or a
    // scope field reading "all". One of them is enough, and each level (school, class, child) is
    // decided by itself.
    const bool all_schools = _is_wildcard(school_ids) || _true_boolean(c, "all_schools") ||
                             _scope_all(c, "school_scope");
    const bool all_classes =
        _is_wildcard(class_ids) || _true_boolean(c, "all_classes") || _scope_all(c, "class_scope");
    const bool all_children =
        _is_wildcard(child_ids) || _true_boolean(c, "all_children") || _scope_all(c, "child_scope");
    // The pairs hold pointers, so the loop changes the lists themselves although it copies the
    // pairs. A full grant empties its list because a star is written in its place; otherwise a
    // stray star is removed so that it is not stored beside real ids.
    for (auto [all, list] :
         {std::pair{all_schools, &school_ids}, std::pair{all_classes, &class_ids},
          std::pair{all_children, &child_ids}}) {
        if (all)
            list->clear();
        else
            list->removeAll(WILDCARD);
    }
    const QString single_school = _trimmed(c, "school_id");
    const QString single_class = _trimmed(c, "class_id");
    const QString single_child = _trimmed(c, "child_id");
    // The single fields are a fallback for an empty list: with school_ids ["s1"] and school_id
    // "s2" the result stays s1. A list just emptied by a full grant may be filled again here,
    // without effect, because the star is written instead.
    if (school_ids.isEmpty() && !single_school.isEmpty()) school_ids << single_school;
    if (class_ids.isEmpty() && !single_class.isEmpty()) class_ids << single_class;
    // The single fields make a row only when the children list gave no complete one and all three
    // are set.
    if (rows.empty() && !single_school.isEmpty() && !single_class.isEmpty() &&
        !single_child.isEmpty())
        rows.push_back(Row{single_school, single_class, single_child});
    // Without a list of their own the child ids are taken from the rows, so that child_ids and
    // children name the same children.
    if (!all_children && child_ids.isEmpty())
        for (const Row& row : rows) child_ids << row.child_id;

    // Only missing schools are refused here. A grant without classes passes, and the caller's
    // scope check refuses it when that check is switched on.
    if (!all_schools && school_ids.isEmpty())
        throw AccountError(QStringLiteral("Affiliation code data is incomplete."));

    // The name the code was issued for.
    const QString first = _name_key(request.first_name);
    const QString last = _name_key(request.last_name);
    const QString code_first = _name_key(_trimmed(c, "parent_first_name"));
    const QString code_last = _name_key(_trimmed(c, "parent_last_name"));
    const QString code_full = _name_key(_trimmed(c, "parent_name"));
    const QString mismatch = QStringLiteral("Affiliation code does not match the registered name.");
    // The separate first and last names decide when the code has both; otherwise the full name
    // does. A code with neither is not tied to a name.
    if (!code_first.isEmpty() && !code_last.isEmpty()) {
        if (code_first != first || code_last != last) throw AccountError(mismatch);
    } else if (!code_full.isEmpty()) {
        // Both orders are accepted, since a full name may be written either way: for first name
        // Ann and last name Lee, "Lee Ann" and "Ann Lee" both match.
        if (code_full != last + first && code_full != first + last) throw AccountError(mismatch);
    }

    QString role = _trimmed(c, "role").toLower();
    if (!KNOWN_ROLES.contains(role)) role = QStringLiteral("parent");
    // Tested before the general role check so that parents get the hint about the mobile app.
    // Codes with an unknown role end here too, having just become parent codes.
    if (role == QLatin1String("parent") && reject_parent_role)
        throw AccountError(QStringLiteral(
            "This affiliation code is for parent accounts. Use the mobile app to register."));
    if (!allowed_roles.contains(role))
        throw AccountError(
            QStringLiteral("This affiliation code cannot be used here (role: %1).").arg(role));

    // Stays empty when the grant covers all children; child_ids then carries the star alone.
    Json children = Json::array();
    if (!all_children)
        for (const Row& row : rows)
            children.push_back({{"school_id", row.school_id.toStdString()},
                                {"class_id", row.class_id.toStdString()},
                                {"child_id", row.child_id.toStdString()}});
    // The same one-entry form that _is_wildcard recognises when it reads a grant.
    const Json star = Json::array({"*"});
    const QString email = request.email.trimmed();
    // The caller adds updated_at just before the commit, so the scope parser sees the grant
    // without it.
    const Json affiliation = {{"uid", uid.toStdString()},
                              {"email", email.toStdString()},
                              {"school_ids", all_schools ? star : _json_list(school_ids)},
                              {"class_ids", all_classes ? star : _json_list(class_ids)},
                              {"child_ids", all_children ? star : _json_list(child_ids)},
                              {"children", children},
                              {"bound_from_affiliation_code", code.toStdString()}};
    // server_timestamp() leaves the time to the database, so a wrong clock on this desktop does
    // not matter.
    return {role, affiliation, code_path,
            Json{{"status", "used"},
                 {"bound_user_id", uid.toStdString()},
                 {"bound_email", email.toStdString()},
                 {"bound_role", role.toStdString()},
                 {"bound_at", firebase::server_timestamp()}}};
}

// A missing key and an empty one are the same error, so callers can use the result without testing
// it.
QString _web_api_key() {
    const auto key = load_firebase_web_api_key();
    if (!key || key->isEmpty()) throw AccountError(missing_web_api_key_text());
    return *key;
}

// An Identity Toolkit answer that is not ok: HTTP refusals mapped, transport text as it is.
[[noreturn]] void _raise(const firebase::AuthResult& result) {
    throw AccountError(result.status != 0 ? _registration_error_text(result.message)
                                          : result.message);
}

}  // namespace

// Searches for the service's code inside the message, because Identity Toolkit may add an
// explanation after it, as in "WEAK_PASSWORD : ...". A wrong password and an unknown address share
// one text. A message with no known code is returned unchanged.
QString _registration_error_text(const QString& service_message) {
    const QString upper = service_message.toUpper();
    if (upper.contains("INVALID_LOGIN_CREDENTIALS") || upper.contains("INVALID_PASSWORD") ||
        upper.contains("EMAIL_NOT_FOUND"))
        return QStringLiteral("Email or password is incorrect.");
    if (upper.contains("EMAIL_EXISTS"))
        return QStringLiteral("An account with this email already exists.");
    if (upper.contains("WEAK_PASSWORD"))
        return QStringLiteral("Password must be at least 6 characters.");
    if (upper.contains("USER_DISABLED")) return QStringLiteral("This account is disabled.");
    if (upper.contains("TOO_MANY_ATTEMPTS_TRY_LATER"))
        return QStringLiteral("Too many attempts. Please try again later.");
    return service_message;
}

// The input checks come before sign_up, so a form they refuse leaves no user behind. The role and
// scope rules are parameters and apply only once the code has been read, when the user already
// exists.
QString register_with_affiliation_code(const QString& api_key, const RegisterAccountRequest& raw,
                                       const QStringList& allowed_roles, bool reject_parent_role,
                                       bool validate_teacher_scope,
                                       const AffiliationScopeParser& parse_affiliation_scope) {
    RegisterAccountRequest request = raw;
    // The password is left out on purpose of this list: blanks at its ends are part of it and must
    // reach the service unchanged.
    for (QString* field : {&request.email, &request.first_name, &request.last_name, &request.phone,
                           &request.address, &request.nick_name})
        *field = field->trimmed();
    // Upper-cased because document ids are case-sensitive: " ab12 " looks up AB12.
    const QString code = request.affiliation_code.trimmed().toUpper();
    if (code.isEmpty()) throw AccountError(QStringLiteral("Affiliation code is required."));
    if (request.password.size() < 6)
        throw AccountError(QStringLiteral("Password must be at least 6 characters."));
    // The code names one document; a typed "/" (or a dot segment) would name another path.
    if (code.contains('/') || code == QLatin1String(".") || code == QLatin1String(".."))
        throw AccountError(QStringLiteral("Affiliation code is invalid or unavailable."));
    // Read once and used for both the check below and the choice of access, so the two cannot
    // disagree if the configuration changes in between.
    const bool as_admin = firebase_access_mode() == FirebaseAccessMode::service_account;
    // Checked before sign_up, since without the admin client the steps after it could not run and
    // the new user would have been made for nothing.
    if (as_admin && !admin_access())
        throw AccountError(QStringLiteral("Firebase Admin is not initialized."));

    const firebase::AuthResult created =
        firebase::sign_up(api_key, request.email, request.password);
    if (!created.ok) _raise(created);
    const QString uid = json_text(created.body, "localId").trimmed();
    if (uid.isEmpty())
        throw AccountError(QStringLiteral("Firebase sign-up did not return a user id."));
    // The new user writes its own account under the database's rules (or the admin does).
    const std::shared_ptr<FirebaseAccess> access =
        as_admin ? admin_access()
                 : account_access(api_key, json_text(created.body, "idToken"),
                                  json_text(created.body, "refreshToken"));

    // From here on the user exists, so a step that fails has to throw and not return, or the
    // handler below would not undo it.
    try {
        const Binding binding =
            _read_affiliation_code(*access, code, uid, request, allowed_roles, reject_parent_role);
        // The grant's scope is checked before anything is written, so a refused code stays
        // usable once the school has fixed it.
        if (validate_teacher_scope) {
            // Parses the very object that is about to be stored, so the check judges what a later
            // sign-in would find.
            const AffiliationScope scope = parse_affiliation_scope(binding.affiliation);
            if (!scope.all_schools && scope.school_ids.isEmpty())
                throw AccountError(
                    QStringLiteral("This affiliation code has no school access configured."));
            if (!scope.all_classes && scope.class_ids.isEmpty())
                throw AccountError(QStringLiteral(
                    "This affiliation code has no class access configured. Ask an administrator to "
                    "assign classes."));
        }
        // The nickname wins, else "Ann Lee". The trim removes the joining blank when one of the
        // two names is empty.
        const QString display_name = !request.nick_name.isEmpty()
                                         ? request.nick_name
                                         : (request.first_name + ' ' + request.last_name).trimmed();
        Json affiliation = binding.affiliation;
        affiliation["updated_at"] = firebase::server_timestamp();
        // The affiliation, the code marked used and the profile in one write: all or nothing
        // (the database's rules accept none of them without the others).
        access->firestore().commit({{QStringLiteral("user_affiliations/") + uid, affiliation},
                                    {binding.code_path, binding.code_used},
                                    {QStringLiteral("user_profiles/") + uid,
                                     {{"uid", uid.toStdString()},
                                      {"role", binding.role.toStdString()},
                                      {"status", "active"},
                                      {"first_name", request.first_name.toStdString()},
                                      {"last_name", request.last_name.toStdString()},
                                      {"display_name", display_name.toStdString()},
                                      {"email", request.email.toStdString()},
                                      {"phone", request.phone.toStdString()},
                                      {"address", request.address.toStdString()},
                                      {"updated_at", firebase::server_timestamp()}}}});
        // The commit is done by now and the code is spent. Letting a FirebaseError out here would
        // delete a user whose affiliation and profile are already stored, so it is only logged.
        try {
            access->update_display_name(uid, display_name);
        } catch (const FirebaseError& error) {
            qCWarning(lcRegistration).noquote()
                << QStringLiteral("Failed to set Auth display name for %1: %2")
                       .arg(uid, error.message());
        }
        qCInfo(lcRegistration).noquote()
            << QStringLiteral("Registered account: uid=%1 email=%2 role=%3")
                   .arg(uid, request.email, binding.role);
        return binding.role;
    } catch (...) {
        // Only the new user is undone: nothing else was written (the one write is the last step
        // that can fail).
        try {
            // A FirebaseError from the deletion is logged and goes no further; otherwise it would
            // replace the error that made the registration fail.
            access->delete_user(uid);
        } catch (const FirebaseError& error) {
            qCWarning(lcRegistration).noquote()
                << QStringLiteral("Failed to roll back user %1: %2").arg(uid, error.message());
        }
        // The bare throw raises the outer handler's exception again, the one from the
        // registration, because the deletion's own handler has ended. It is sorted by type so that
        // callers get an AccountError for it: an AccountError keeps its text, and other standard
        // exceptions are wrapped with theirs.
        try {
            throw;
        } catch (const AccountError&) {
            throw;
        } catch (const FirebaseError& error) {
            throw AccountError(error.message());
        } catch (const std::exception& error) {
            throw AccountError(QString::fromUtf8(error.what()));
        }
    }
}

// Applies the staff policy: only the desktop roles, no parent codes, and a grant that names
// schools and classes or covers them all.
QString register_teacher_account(const QString& email, const QString& password,
                                 const QString& first_name, const QString& last_name,
                                 const QString& phone, const QString& affiliation_code,
                                 const QString& address, const QString& nick_name) {
    const AdminStatus admin = _ensure_firebase_admin();
    if (!admin.ok) throw AccountError(admin.error);
    const QString key = _web_api_key();
    // The request is filled by position and its fields are all QString, so a wrong order would
    // still compile. affiliation_code comes before address, as in the struct.
    return register_with_affiliation_code(
        key,
        RegisterAccountRequest{email, password, first_name, last_name, phone, affiliation_code,
                               address, nick_name},
        TEACHER_REGISTER_ALLOWED_ROLES, /*reject_parent_role=*/true,
        /*validate_teacher_scope=*/true, _parse_affiliation_scope);
}

// The key is loaded before the address is looked at, so a missing key is reported first; an empty
// address is refused without a request.
void send_password_reset_email(const QString& email) {
    const QString key = _web_api_key();
    const QString address = email.trimmed();
    if (address.isEmpty()) throw AccountError(QStringLiteral("Email is required."));
    const firebase::AuthResult result = firebase::send_password_reset(key, address);
    if (!result.ok) _raise(result);
    qCInfo(lcRegistration).noquote()
        << QStringLiteral("Password reset e-mail requested for %1").arg(address);
}

}  // namespace wh
