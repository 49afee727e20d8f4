#pragma once
// Credential files and the light scrambling that keeps secrets from lying on disk as
// readable text (the OpenAI API key, the Firebase web API key, the Firebase service
// account, the stored sender password and the saved teacher login).
//
// Scrambling: key = SHA-256 of the secret text (UTF-8); the UTF-8 plaintext is XORed with the
// key bytes repeated; the result is URL-safe Base64 with "=" padding. This is obfuscation,
// not strong encryption.
//
// The secret text: the one passed by the caller when not empty; else WRENHOLLOW_SECRET_KEY
// when set and not empty; else the deployment's default, the `default_secret_key` entry of
// configs/config_deployment.json (through the config resolver; empty when missing).
//
// Every function is stateless and may run on any thread. Secrets are never logged; the
// loaders report only where a value came from ("env:NAME", "encrypted_file:PATH",
// "plaintext_file:PATH", or "" when nothing was found).
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/json_util.h"

namespace wh {

inline constexpr const char* SECRET_KEY_ENV = "WRENHOLLOW_SECRET_KEY";
inline constexpr const char* OPENAI_API_KEY_ENV = "OPENAI_API_KEY";
inline constexpr const char* FIREBASE_WEB_API_KEY_ENV = "WRENHOLLOW_FIREBASE_WEB_API_KEY";
inline constexpr const char* FIREBASE_KEY_PATH_ENV = "WRENHOLLOW_FIREBASE_KEY_PATH";
// Deployment settings file and the entry holding the default scrambling secret.
inline constexpr const char* DEPLOYMENT_CONFIG_RELATIVE = "configs/config_deployment.json";
inline constexpr const char* DEFAULT_SECRET_KEY_ENTRY = "default_secret_key";
// The deployment entry naming an OpenAI-compatible service (OPENAI_BASE_URL wins).
inline constexpr const char* OPENAI_BASE_URL_ENTRY = "openai_base_url";

// Raised by encrypt_text for an absent plaintext ("待加密内容不能为空").
class SecretError : public std::runtime_error {
  public:
    explicit SecretError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

  private:
    QString message_;
};

// Raised by load_firebase_service_account when a credential file exists but cannot be read
// at all (for example for lack of permission).
class CredentialReadError : public std::runtime_error {
  public:
    explicit CredentialReadError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

  private:
    QString message_;
};

// The secret text in force and where it came from ("argument", "env:WRENHOLLOW_SECRET_KEY",
// "deployment:<path>", or "" when none is configured, in which case `text` is empty).
struct SecretText {
    QString text;
    QString source;
};
SecretText resolve_secret_text(const std::optional<QString>& secret = std::nullopt);
// The deployment's default secret (empty when the setting or its file is missing).
QString deployment_default_secret();
// A text entry of configs/config_deployment.json (through the config resolver); empty when the
// entry or the file is missing or not text.
QString deployment_setting(const char* entry);
// Start-up check: logs one warning when neither WRENHOLLOW_SECRET_KEY nor the deployment's
// `default_secret_key` gives a secret, since every scrambled value is then scrambled with an
// empty secret. Returns true when a secret is configured. Never logs the secret itself.
bool warn_if_no_secret_configured();

QString encrypt_text(const std::optional<QString>& plaintext,
                     const std::optional<QString>& secret = std::nullopt);
// Absent when the token cannot be unscrambled (bad Base64, bytes that are not UTF-8); never
// raises. With a wrong secret the result is absent or garbled text.
std::optional<QString> decrypt_text(const QString& token,
                                    const std::optional<QString>& secret = std::nullopt);

// Credential file names.
inline constexpr const char* OPENAI_KEY_ENCRYPTED_FILE = "chatGPT_API_key_encrypted.txt";
inline constexpr const char* OPENAI_KEY_PLAIN_FILE = "chatGPT_API_key.txt";
inline constexpr const char* FIREBASE_WEB_KEY_ENCRYPTED_FILE = "firebase_web_api_key_encrypted.txt";
inline constexpr const char* FIREBASE_WEB_KEY_PLAIN_FILE = "firebase_web_api_key.txt";
inline constexpr const char* SERVICE_ACCOUNT_ENCRYPTED_FILE = "serviceAccountKey_encrypted.txt";
inline constexpr const char* SERVICE_ACCOUNT_PLAIN_FILE = "serviceAccountKey.json";

// Where a credential file is: credentials/, setup/, assets/Encryption/ of the user data folder,
// then the same folders of the packaged resources; when none holds it, the (missing) path
// under credentials/ of the packaged resources.
QString find_credential_file(const QString& file_name);

struct KeyWithSource {
    std::optional<QString> key;
    QString source;
};
std::optional<QString> load_api_key(const std::optional<QString>& secret = std::nullopt);
KeyWithSource load_api_key_with_source(const std::optional<QString>& secret = std::nullopt);
std::optional<QString> load_firebase_web_api_key(
    const std::optional<QString>& secret = std::nullopt);
KeyWithSource load_firebase_web_api_key_with_source(
    const std::optional<QString>& secret = std::nullopt);

// On success `account` holds the service-account object and `source` where it came from; on
// failure `account` is absent and `message` is the text for the teacher. Throws
// CredentialReadError only for a file that exists but cannot be read.
struct ServiceAccountResult {
    std::optional<Json> account;
    QString source;
    QString message;
};
ServiceAccountResult load_firebase_service_account(
    const std::optional<QString>& secret = std::nullopt);

// When config.sender holds a non-empty `password_encrypted` and no non-empty `password`,
// unscrambles it into sender.password (in memory only). Returns the completed copy.
Json decrypt_sender_password(Json config, const std::optional<QString>& secret = std::nullopt);

}  // namespace wh
