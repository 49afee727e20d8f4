#pragma once
// Staff account registration with an invitation code, and the password-reset e-mail.
// Registration creates the Authentication user (accounts:signUp), reads the code and the grant
// it binds, checks the teacher scope of that grant, then writes the affiliation, the code
// marked used and the profile in one write (all or nothing) and sets the display name; a
// failure after the user exists deletes that user again, and nothing else was written.
// In teacher-token mode the new user does all of it with its own token, under the database's
// rules; in service-account mode the admin client does. Blocks the calling (GUI) thread;
// failures raise AccountError with the teacher-facing text.
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "accounts/teacher_auth.h"
#include "utils/json_util.h"

namespace wh {

struct RegisterAccountRequest {
    QString email;
    QString password;
    QString first_name;
    QString last_name;
    QString phone;
    QString affiliation_code;
    QString address;
    QString nick_name;
};

inline const QStringList TEACHER_REGISTER_ALLOWED_ROLES = ALLOWED_DESKTOP_ROLES;

// Returns the resolved role.
QString register_teacher_account(const QString& email, const QString& password,
                                 const QString& first_name, const QString& last_name,
                                 const QString& phone, const QString& affiliation_code,
                                 const QString& address = {}, const QString& nick_name = {});

using AffiliationScopeParser = std::function<AffiliationScope(const Json&)>;
// The work behind register_teacher_account, with its policy as parameters.
QString register_with_affiliation_code(const QString& api_key,
                                       const RegisterAccountRequest& request,
                                       const QStringList& allowed_roles, bool reject_parent_role,
                                       bool validate_teacher_scope,
                                       const AffiliationScopeParser& parse_affiliation_scope);

void send_password_reset_email(const QString& email);

// The registration / reset refusal texts for an Identity Toolkit message.
QString _registration_error_text(const QString& service_message);

}  // namespace wh
