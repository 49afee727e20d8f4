#pragma once
// How the account operations reach Firebase: as the signed-in account itself, or as the admin.
//
// Teacher-token mode (the default): every read and write goes with the account's own ID token,
// and the school database's security rules (firebase/firestore.rules) decide what that account
// may read and write. The user record comes from the ID token and accounts:lookup; the
// registration's display name and roll-back use the new user's own token. No admin credential
// is read or needed.
//
// Service-account mode: only when a service account is configured (WRENHOLLOW_FIREBASE_KEY_PATH,
// or a service-account file in the credential folders). The process's admin client reads and
// writes everything; the access scope is then checked by this program alone. Meant for schools
// that have not deployed the rules yet; one warning at start says so.
#include <QString>
#include <memory>

#include "accounts/teacher_session.h"
#include "platform/firebase_admin.h"
#include "platform/firestore_client.h"
#include "platform/http.h"

namespace wh {

enum class FirebaseAccessMode { teacher_token, service_account };

// Service account when one is configured, else teacher token.
FirebaseAccessMode firebase_access_mode();

// Once per process (at start): the emulator variables' warnings and, in service-account mode,
// the warning that this desktop holds an admin credential (where it came from, never its text).
void announce_firebase_configuration();

// Parts of Firebase the account operations use, reached as one account or as the admin.
class FirebaseAccess {
  public:
    virtual ~FirebaseAccess() = default;
    // True for the admin client (it reads every document; lists may be listed and picked).
    virtual bool admin() const = 0;
    virtual firebase::FirestoreClient& firestore() = 0;
    // The Authentication user record: custom claims, disabled flag, display name.
    virtual firebase::UserRecord get_user(const QString& uid) = 0;
    virtual void update_display_name(const QString& uid, const QString& display_name) = 0;
    virtual void delete_user(const QString& uid) = 0;
};

// The admin client (service-account mode); null until _ensure_firebase_admin() made it.
std::shared_ptr<FirebaseAccess> admin_access();
// As the account signed in with these tokens (teacher-token mode). The web API key renews the
// ID token after a first 401.
std::shared_ptr<FirebaseAccess> account_access(const QString& web_api_key, const QString& id_token,
                                               const QString& refresh_token);
// As the session's account in teacher-token mode (the tokens it signed in with, kept here and
// renewed as needed), else the admin client; null when neither can be had.
std::shared_ptr<FirebaseAccess> access_for(const TeacherSession& session);

// The transport of the sign-in and of every account access made from now on (the pooled
// default one unless set; null sets the default back). For tests that script or count the
// exchanges.
void set_account_transport(std::shared_ptr<http::Transport> transport);
std::shared_ptr<http::Transport> account_transport();

// The account access of a sign-in, kept for the session's reads (by uid) from then on;
// forgotten at sign-out.
void remember_session_access(const QString& uid, std::shared_ptr<FirebaseAccess> access);
void forget_session_tokens();

}  // namespace wh
