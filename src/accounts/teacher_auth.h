#pragma once
// Teacher sign-in: the password check with Firebase Authentication, the account's profile and
// affiliation from Cloud Firestore (read with the account's own token, or through the admin
// client in service-account mode; see accounts/firebase_access), the desktop access rules and
// the access scope that makes the TeacherSession. Also the optional saved login for the
// automatic sign-in at start, and the process's Firebase admin client.
//
// Everything blocks the calling (GUI) thread. Failures meant for the teacher raise
// AccountError; its text is shown as it is. No password, token or key is ever logged.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "accounts/teacher_session.h"
#include "utils/json_util.h"

namespace wh {

class AccountError : public std::runtime_error {
  public:
    explicit AccountError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

  private:
    QString message_;
};

inline const QStringList ALLOWED_DESKTOP_ROLES = {QStringLiteral("owner"), QStringLiteral("admin"),
                                                  QStringLiteral("teacher")};

inline const QString MISSING_WEB_API_KEY_TEXT = QStringLiteral(
    "Firebase Web API key is not configured. Set WRENHOLLOW_FIREBASE_WEB_API_KEY or add "
    "credentials/firebase_web_api_key_encrypted.txt.");
// An installed build says it to the teacher plainly; the school's administrator finds how to
// configure the key in the manual page.
inline const QString INSTALLED_MISSING_WEB_API_KEY_TEXT = QStringLiteral(
    "Signing in is not set up on this computer yet. Please ask your school's IT support to "
    "configure Wrenhollow for your school.");
// The text for a missing web API key: the plain one in an installed build.
QString missing_web_api_key_text();

// Signs in and builds the session; raises AccountError with the teacher-facing text.
TeacherSession sign_in_teacher(const QString& email, const QString& password);

// The saved e-mail and password, or absent (no file, no entry, auto_login false, unreadable).
std::optional<std::pair<QString, QString>> load_saved_login_credentials();
// Writes the scrambled login into the settings file (owner-only); a write failure raises
// AccountError.
void save_login_credentials(const QString& email, const QString& password, bool auto_login = true);
// Removes the saved login, keeping the rest of the file; failures only log.
void clear_saved_login_credentials();
// Sign-out sends nothing anywhere; the tokens kept for the lists are forgotten, and with the
// flag the saved login is cleared.
void sign_out_teacher(bool clear_saved_credentials = true);

// ---- shared with the lists and the registration -------------------------------------------

struct AdminStatus {
    bool ok = false;
    QString error;
};
// Service-account mode: creates the process's admin client from the service account on first
// use. Teacher-token mode needs no admin client: always ok.
AdminStatus _ensure_firebase_admin();

struct AffiliationScope {
    bool all_schools = false;
    bool all_classes = false;
    bool all_children = false;
    QStringList school_ids;
    QStringList class_ids;
    QStringList child_ids;
};
AffiliationScope _parse_affiliation_scope(const Json& affiliation);
// "school|class" -> sorted child ids, or ["*"] for every child of that class.
std::map<QString, QStringList> _read_child_scope_by_class(const Json& affiliation);

// The child ids granted in every granted class: the affiliation's child_ids (without "*") and
// the child rows that name no school or no class; sorted, unique.
QStringList _unplaced_child_ids(const Json& affiliation);
// The first non-blank of nick_name, nickname, display_name, name; else first and last name;
// else the trimmed fallback.
QString _display_nickname(const Json& profile, const QString& fallback);
// "disabled" for paused/disabled/disable/blocked (any case, trimmed), else "active".
QString _normalize_status(const Json& value);
QString _normalize_status(const QString& value);

// A list field as the account documents are read: not a list -> empty; entries as text,
// trimmed, empty ones dropped.
QStringList _text_list(const Json& object, const char* key);
// The class entries of a grant: `class_ids`, else `class_refs`, each cut to the text after its
// first vertical bar; empty results dropped, order kept.
QStringList _grant_class_entries(const Json& grant);
// A field that counts only when it is a real boolean true.
bool _true_boolean(const Json& object, const char* key);

// The sign-in refusal texts for an Identity Toolkit message (the service's code).
QString _sign_in_error_text(const QString& service_message);

}  // namespace wh
