/*
 * Decides whether Firebase is reached with a configured service account or with each teacher's own
 * tokens, and hides the choice behind the FirebaseAccess interface. access_for is the usual way
 * in: with a service account it returns the admin's access, otherwise the one remembered for the
 * session's uid, or a new one built from the session's tokens and then remembered. The transport,
 * the remembered sessions and the last announced source are shared by the process, each behind its
 * own mutex.
 */
#include "accounts/firebase_access.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <map>
#include <mutex>
#include <optional>

#include "platform/emulator_hosts.h"
#include "platform/firebase_auth.h"
#include "utils/secret_manager.h"

Q_LOGGING_CATEGORY(lcFirebaseAccess, "accounts.firebase_access")

namespace wh {

namespace {

// Where a configured service account is, without reading it: the variable, else the file in
// the credential folders; empty when none is configured.
QString _service_account_source() {
    // A non-empty variable settles it, even when a credential file exists too. The path is not
    // checked here, and the result names the variable, not its value.
    const QString env_path = qEnvironmentVariable(FIREBASE_KEY_PATH_ENV).trimmed();
    if (!env_path.isEmpty())
        return QStringLiteral("env:%1").arg(QLatin1String(FIREBASE_KEY_PATH_ENV));
    for (const char* name : {SERVICE_ACCOUNT_ENCRYPTED_FILE, SERVICE_ACCOUNT_PLAIN_FILE}) {
        const QString path = find_credential_file(QString::fromLatin1(name));
        // isFile() is false for an empty path and for a folder, so neither counts as a configured
        // account.
        if (QFileInfo(path).isFile()) return QStringLiteral("file:%1").arg(path);
    }
    return {};
}

// ---- as the admin ----------------------------------------------------------------------------

class AdminAccess : public FirebaseAccess {
  public:
    // Shares ownership, so the admin client lives at least as long as an access that uses it.
    explicit AdminAccess(std::shared_ptr<firebase::FirebaseAdmin> admin)
        : admin_(std::move(admin)) {}
    bool admin() const override { return true; }
    firebase::FirestoreClient& firestore() override { return admin_->firestore(); }
    firebase::UserRecord get_user(const QString& uid) override { return admin_->get_user(uid); }
    void update_display_name(const QString& uid, const QString& name) override {
        admin_->update_display_name(uid, name);
    }
    void delete_user(const QString& uid) override { admin_->delete_user(uid); }

  private:
    std::shared_ptr<firebase::FirebaseAdmin> admin_;
};

// ---- as the account itself --------------------------------------------------------------------

class AccountAccess : public FirebaseAccess {
  public:
    AccountAccess(QString web_api_key, const QString& id_token, const QString& refresh_token,
                  std::shared_ptr<http::Transport> transport)
        : key_(std::move(web_api_key)),
          transport_(std::move(transport)),
          tokens_(std::make_shared<firebase::UserTokenCredentials>(key_, id_token, refresh_token,
                                                                   transport_)),
          // A Firebase ID token's audience is the project it was issued for.
          firestore_(json_text(firebase::id_token_claims(id_token), "aud"), tokens_, std::nullopt,
                     transport_) {}

    bool admin() const override { return false; }
    firebase::FirestoreClient& firestore() override { return firestore_; }

    // Can only answer for the account the tokens belong to: the lookup goes by token, and another
    // uid ends in the error below.
    firebase::UserRecord get_user(const QString& uid) override {
        // Taken once, so that the lookup and the claims used as a fallback further down come from
        // the same token.
        const QString token = tokens_->id_token();
        const firebase::AuthResult answer = firebase::lookup_account(key_, token, *transport_);
        if (!answer.ok)
            throw firebase::FirebaseError(
                QStringLiteral("Reading the user record failed: %1").arg(answer.message),
                answer.status);
        // A missing or empty user list becomes an empty object, which leaves the decision to the
        // localId comparison.
        const Json users = answer.body.value("users", Json::array());
        const Json user = users.is_array() && !users.empty() ? users[0] : Json::object();
        if (json_text(user, "localId") != uid)
            throw firebase::FirebaseError(
                QStringLiteral("No user record found for the provided user ID: %1.").arg(uid));
        firebase::UserRecord record;
        record.uid = uid;
        record.email = json_text(user, "email");
        record.display_name = json_text(user, "displayName");
        record.disabled = user.value("disabled", false) == true;
        // The custom claims as the service keeps them; the ID token carries the same ones.
        const Json stored =
            Json::parse(json_text(user, "customAttributes").toStdString(), nullptr, false);
        // The attributes are JSON text inside a string, parsed with exceptions off: broken text
        // gives a discarded value, which is no object, and the token's claims are used instead.
        if (stored.is_object()) {
            record.custom_claims = stored;
        } else {
            // Only these two are copied, because a token also carries standard claims such as its
            // audience, which are not custom ones.
            const Json claims = firebase::id_token_claims(token);
            for (const char* key : {"role", "status"})
                if (claims.contains(key)) record.custom_claims[key] = claims[key];
        }
        return record;
    }

    // The uid is ignored: the request changes whichever account the token belongs to.
    void update_display_name(const QString&, const QString& display_name) override {
        const auto answer = firebase::update_account_display_name(key_, tokens_->id_token(),
                                                                  display_name, *transport_);
        if (!answer.ok)
            throw firebase::FirebaseError(
                QStringLiteral("Updating the user failed: %1").arg(answer.message), answer.status);
    }

    // Here too the token picks the account. When a registration is rolled back, this is the new
    // user deleting itself.
    void delete_user(const QString&) override {
        const auto answer = firebase::delete_account(key_, tokens_->id_token(), *transport_);
        if (!answer.ok)
            throw firebase::FirebaseError(
                QStringLiteral("Deleting the user failed: %1").arg(answer.message), answer.status);
    }

  private:
    // The order of these members matters, since they are initialised in it: tokens_ is built from
    // key_ and transport_, and firestore_ from tokens_ and transport_. Moving one up would hand it
    // members that do not exist yet.
    QString key_;
    std::shared_ptr<http::Transport> transport_;
    std::shared_ptr<firebase::UserTokenCredentials> tokens_;
    firebase::FirestoreClient firestore_;
};

std::mutex transport_mutex;
std::shared_ptr<http::Transport> transport_in_use;  // null: the default one

std::mutex sessions_mutex;
std::map<QString, std::shared_ptr<FirebaseAccess>> sessions;  // by uid

std::mutex announced_mutex;
// Unset differs from "": the first call announces even when no service account is configured.
std::optional<QString> announced;  // the service account's source last announced ("": none)

}  // namespace

// Worked out again on each call and not kept here, so a credential added or removed while the
// program runs can change the mode.
FirebaseAccessMode firebase_access_mode() {
    return _service_account_source().isEmpty() ? FirebaseAccessMode::teacher_token
                                               : FirebaseAccessMode::service_account;
}

void announce_firebase_configuration() {
    firebase::announce_emulator_hosts();
    const QString source = _service_account_source();
    // Comparing and storing happen under one lock, so two threads cannot both announce the same
    // source. Going from none to a file and back to none logs three times.
    std::lock_guard lock(announced_mutex);
    if (announced && *announced == source) return;
    announced = source;
    if (source.isEmpty()) {
        qCInfo(lcFirebaseAccess).noquote()
            << "Firebase access: each teacher's own sign-in; the school database's rules decide "
               "what it may read and write.";
        return;
    }
    qCWarning(lcFirebaseAccess).noquote()
        << QStringLiteral(
               "A Firebase service account is configured (%1): this desktop holds an admin "
               "credential for the whole Firebase project, every school's data included, and the "
               "teachers' access is checked only by this program. Deploy the school database's "
               "rules (firebase/firestore.rules) and remove the service account to use each "
               "teacher's own sign-in instead.")
               .arg(source);
}

// Null when there is no default admin client, so callers have to test the result.
std::shared_ptr<FirebaseAccess> admin_access() {
    auto admin = firebase::FirebaseAdmin::default_client();
    return admin ? std::make_shared<AdminAccess>(std::move(admin)) : nullptr;
}

std::shared_ptr<FirebaseAccess> account_access(const QString& web_api_key, const QString& id_token,
                                               const QString& refresh_token) {
    // The transport is picked up now and kept; a later set_account_transport does not reach an
    // access that already exists.
    return std::make_shared<AccountAccess>(web_api_key, id_token, refresh_token,
                                           account_transport());
}

void set_account_transport(std::shared_ptr<http::Transport> transport) {
    std::lock_guard lock(transport_mutex);
    transport_in_use = std::move(transport);
}

std::shared_ptr<http::Transport> account_transport() {
    std::lock_guard lock(transport_mutex);
    return http::transport_or_default(transport_in_use);
}

// Replaces an earlier access for the same uid; code that still holds the old one keeps it alive.
void remember_session_access(const QString& uid, std::shared_ptr<FirebaseAccess> access) {
    std::lock_guard lock(sessions_mutex);
    sessions[uid] = std::move(access);
}

// Drops only the references held here. An access already handed out keeps working with its tokens
// until its last holder lets go.
void forget_session_tokens() {
    std::lock_guard lock(sessions_mutex);
    sessions.clear();
}

// With a service account the remembered sessions are not consulted, and the result may be null, as
// from admin_access.
std::shared_ptr<FirebaseAccess> access_for(const TeacherSession& session) {
    if (firebase_access_mode() == FirebaseAccessMode::service_account) return admin_access();
    {
        // The inner block releases the lock before the rest runs: remember_session_access takes
        // the same mutex, which is not recursive, so holding it any longer would lock this thread
        // against itself.
        std::lock_guard lock(sessions_mutex);
        const auto it = sessions.find(session.uid);
        if (it != sessions.end()) return it->second;
    }
    // A session that did not sign in here (made elsewhere): its own tokens, from now on.
    const auto key = load_firebase_web_api_key();
    // A missing key is not an error at this point; the access is built with an empty one.
    auto access =
        account_access(key ? key->trimmed() : QString(), session.id_token, session.refresh_token);
    remember_session_access(session.uid, access);
    return access;
}

}  // namespace wh
