/*
 * Looks up credentials in the environment, then in scrambled and plain files, and offers the
 * reversible XOR and Base64 scrambling those files use. Every scramble and unscramble goes through
 * resolve_secret_text, so both directions must run under the same secret text to match. The API
 * key loaders share load_key, which moves on to the next place when one gives nothing; the service
 * account loader instead stops at the first place it finds and reports what failed there. No state
 * is kept between calls: environment, deployment settings and files are consulted anew each time.
 */
#include "utils/secret_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

#include "utils/resource_path.h"

Q_LOGGING_CATEGORY(lcSecret, "utils.secret_manager")

namespace wh {
namespace {

// Tried in this order under each root, so a file in credentials/ hides one of the same name in
// setup/ or assets/Encryption/.
const char* const CREDENTIAL_DIRS[] = {"credentials", "setup", "assets/Encryption"};

// An unset variable and one set to nothing both come back as empty text, so callers treat them
// alike and go on to the next source.
QString env_text(const char* name) {
    return qEnvironmentVariable(name);
}

// Gives 32 raw bytes whatever the length of the secret. An empty secret also hashes to 32 bytes,
// so xor_with_key never divides by a key size of zero.
QByteArray key_stream(const QString& secret) {
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

// XOR is its own inverse, so this one function both scrambles and unscrambles. The key repeats:
// with 32 key bytes, byte 31 of the text meets key[31] and byte 32 meets key[0] again. The output
// has the length of the input.
QByteArray xor_with_key(QByteArray bytes, const QByteArray& key) {
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

// Strict UTF-8: incomplete sequences, surrogates and overlong forms are errors; a leading
// byte-order mark is kept as a character, like any other.
std::optional<QString> strict_utf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error; a stateful decoder
    // would wait for the rest in a later call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    // decode() returns a lazy object, and storing it in a QString is what runs the conversion.
    // hasError() means something only after that, so the variable must not become `auto`.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

enum class ReadStatus { Ok, Missing, Unreadable };

// `error` is filled only for Unreadable; with Missing both texts stay empty.
struct TextFile {
    ReadStatus status = ReadStatus::Missing;
    QString text;
    QString error;
};

// Reads a credential file as UTF-8 text without a leading byte-order mark (editors on
// Windows like to add one, and it is never part of a key or token).
TextFile read_text_file(const QString& path) {
    TextFile result;
    QFile file(path);
    // A folder of that name counts as Missing too, not as Unreadable, because only regular files
    // pass this test.
    if (!QFileInfo(path).isFile()) return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = ReadStatus::Unreadable;
        result.error = file.errorString();
        return result;
    }
    // Unlike strict_utf8, this does not reject invalid bytes: they turn into replacement
    // characters, and the token or JSON check of the caller has to notice them.
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    result.status = ReadStatus::Ok;
    result.text = text;
    return result;
}

// The key search of one credential: environment first, then the scrambled file, then the
// plain file.
KeyWithSource load_key(const char* env_name, const char* encrypted_name, const char* plain_name,
                       const std::optional<QString>& secret) {
    KeyWithSource result;
    // The variable's value is taken exactly as set, without the trimming that the file contents
    // get below.
    const QString from_env = env_text(env_name);
    if (!from_env.isEmpty()) {
        result.key = from_env;
        result.source = QStringLiteral("env:") + QString::fromLatin1(env_name);
        return result;
    }
    const QString encrypted_path = find_credential_file(QString::fromLatin1(encrypted_name));
    const QString plain_path = find_credential_file(QString::fromLatin1(plain_name));

    // find_credential_file returns a path even when no folder holds the file, so the existence
    // test has to be repeated here and for the plain file.
    if (QFileInfo(encrypted_path).isFile()) {
        result.source = QStringLiteral("encrypted_file:") + encrypted_path;
        const TextFile file = read_text_file(encrypted_path);
        if (file.status == ReadStatus::Ok) {
            // Trimming matters: a 44-character token followed by a line break would be 45
            // characters, and decrypt_text rejects lengths that are not a multiple of four.
            result.key = decrypt_text(file.text.trimmed(), secret);
            // An empty key is no key: the plain file may still hold one.
            if (result.key && result.key->isEmpty()) result.key.reset();
            if (!result.key)
                qCWarning(lcSecret).noquote()
                    << "Could not unscramble" << encrypted_path << "; trying the plain file";
        } else {
            qCWarning(lcSecret).noquote()
                << "Could not read" << encrypted_path << ":" << file.error;
        }
    }
    // Also reached when the scrambled file exists but could not be read or gave no key, so a
    // damaged one does not hide a usable plain one.
    if (!result.key && QFileInfo(plain_path).isFile()) {
        const TextFile file = read_text_file(plain_path);
        if (file.status == ReadStatus::Ok) {
            const QString key = file.text.trimmed();
            result.source = QStringLiteral("plaintext_file:") + plain_path;
            if (!key.isEmpty()) result.key = key;
        } else {
            qCWarning(lcSecret).noquote() << "Could not read" << plain_path << ":" << file.error;
        }
    }
    return result;
}

// Parses from UTF-8 bytes and turns the parser's exception into an absent result. `error` must not
// be null; it is written only on failure.
std::optional<Json> parse_json(const QString& text, QString* error) {
    const QByteArray bytes = text.toUtf8();
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception& e) {
        // Never the parser's echo of the text read: it may be a piece of the private key.
        *error = json_parser_message(e);
        return std::nullopt;
    }
}

// Logs the same text the teacher will see and leaves `account` absent, which is how callers
// recognise a failure.
ServiceAccountResult failure(const QString& message) {
    ServiceAccountResult result;
    result.message = message;
    qCWarning(lcSecret).noquote() << "Firebase service account not loaded:" << message;
    return result;
}

// Only the source goes to the log, never anything from the account object, since that holds the
// private key.
ServiceAccountResult success(Json account, const QString& source) {
    ServiceAccountResult result;
    result.account = std::move(account);
    result.source = source;
    qCInfo(lcSecret).noquote() << "Firebase service account loaded from" << source;
    return result;
}

// Callers test for the file first, so Missing here means it vanished in between. That throws as
// well, with an empty reason, since no open was tried.
QString read_or_throw(const QString& path) {
    const TextFile file = read_text_file(path);
    if (file.status != ReadStatus::Ok)
        throw CredentialReadError(QStringLiteral("无法读取文件 %1: %2").arg(path, file.error));
    return file.text;
}

// Expands only a leading "~" that stands alone or is followed by a separator. With home /home/t,
// "~/keys/a.json" keeps "/keys/a.json" from position 1 and becomes /home/t/keys/a.json;
// "~other/a.json" is returned as it is. The injected environment's home comes first, so tests can
// redirect it.
QString expand_user(const QString& path) {
    QString home = current_path_environment().home;
    if (home.isEmpty()) home = QDir::homePath();
    if (path == QLatin1String("~")) return home;
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        return home + path.mid(1);
    return path;
}

// Loads the account from the file the variable names. A relative path counts from the working
// folder, and the cleaned absolute path is the one shown in messages and in `source`.
ServiceAccountResult load_from_env_path(const QString& raw_path,
                                        const std::optional<QString>& secret) {
    const QString path = QDir::cleanPath(QFileInfo(expand_user(raw_path)).absoluteFilePath());
    if (!QFileInfo(path).isFile())
        return failure(QStringLiteral("WRENHOLLOW_FIREBASE_KEY_PATH 指向的文件不存在: ") + path);
    QString text = read_or_throw(path);
    // The file name alone decides whether the content is unscrambled, in any letter case:
    // "Key_Encrypted.TXT" is treated as a token, "key.txt" as plain JSON.
    if (QFileInfo(path).fileName().toLower().endsWith(QLatin1String("_encrypted.txt"))) {
        const std::optional<QString> plain = decrypt_text(text.trimmed(), secret);
        if (!plain)
            return failure(
                QStringLiteral(
                    "无法解密服务账号文件（请确认 WRENHOLLOW_SECRET_KEY 与加密时一致）: ") +
                path);
        text = *plain;
    }
    QString error;
    const std::optional<Json> value = parse_json(text, &error);
    if (!value)
        return failure(QStringLiteral("Firebase 服务账号 JSON 无效（") + path +
                       QStringLiteral("）: ") + error);
    if (!value->is_object())
        return failure(QStringLiteral("Firebase 服务账号 JSON 根类型必须是 JSON 对象。"));
    return success(*value, QStringLiteral("env:") + path);
}

}  // namespace

// A missing file, malformed JSON, a root that is no object, an absent entry and a value that is
// not text all give the same empty result, so callers need one test only.
QString deployment_setting(const char* entry) {
    const QString path = get_config_path(QString::fromLatin1(DEPLOYMENT_CONFIG_RELATIVE));
    const JsonReadResult read = read_json_file(path);
    if (!read.value || !read.value->is_object()) return QString();
    const auto it = read.value->find(entry);
    if (it == read.value->end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

QString deployment_default_secret() {
    return deployment_setting(DEFAULT_SECRET_KEY_ENTRY);
}

// Picks the first non-empty text: argument, environment, deployment file. An empty argument counts
// as not given and falls through. `source` is empty exactly when no secret was found, which
// warn_if_no_secret_configured relies on.
SecretText resolve_secret_text(const std::optional<QString>& secret) {
    if (secret && !secret->isEmpty()) return {*secret, QStringLiteral("argument")};
    const QString from_env = env_text(SECRET_KEY_ENV);
    if (!from_env.isEmpty())
        return {from_env, QStringLiteral("env:") + QString::fromLatin1(SECRET_KEY_ENV)};
    const QString deployed = deployment_default_secret();
    if (!deployed.isEmpty())
        return {deployed, QStringLiteral("deployment:") +
                              get_config_path(QString::fromLatin1(DEPLOYMENT_CONFIG_RELATIVE))};
    return {};
}

bool warn_if_no_secret_configured() {
    if (!resolve_secret_text().source.isEmpty()) return true;
    qCWarning(lcSecret).noquote()
        << QStringLiteral(
               "No scrambling secret is configured (neither %1 nor \"%2\" in %3): credential "
               "files, the sender password and the saved login are scrambled without a secret.")
               .arg(QString::fromLatin1(SECRET_KEY_ENV),
                    QString::fromLatin1(DEFAULT_SECRET_KEY_ENTRY),
                    QString::fromLatin1(DEPLOYMENT_CONFIG_RELATIVE));
    return false;
}

// Only an absent plaintext is refused; an empty one is valid and yields an empty token. The secret
// is resolved at call time, so changing the configured secret makes earlier tokens unreadable or
// garbled.
QString encrypt_text(const std::optional<QString>& plaintext,
                     const std::optional<QString>& secret) {
    if (!plaintext) throw SecretError(QStringLiteral("待加密内容不能为空"));
    const QByteArray key = key_stream(resolve_secret_text(secret).text);
    const QByteArray scrambled = xor_with_key(plaintext->toUtf8(), key);
    return QString::fromLatin1(scrambled.toBase64(QByteArray::Base64UrlEncoding));
}

std::optional<QString> decrypt_text(const QString& token, const std::optional<QString>& secret) {
    const QByteArray ascii = token.toUtf8();
    // Tokens are always padded to a multiple of four characters.
    const auto decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder also accepts input without padding, so the length is checked separately: "QUI="
    // passes, while "QUI" is refused although it holds the same two bytes. An empty token passes
    // both tests and gives an empty text, not an absent one.
    if (ascii.size() % 4 != 0 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        qCWarning(lcSecret).noquote()
            << QStringLiteral("解密失败: ") + QStringLiteral("invalid URL-safe Base64 token");
        return std::nullopt;
    }
    const QByteArray key = key_stream(resolve_secret_text(secret).text);
    // The token carries no checksum, so the UTF-8 check is the only sign of a wrong secret here.
    // Bytes that happen to be valid UTF-8 come back as garbled text, and callers must check the
    // content themselves.
    std::optional<QString> text = strict_utf8(xor_with_key(decoded.decoded, key));
    if (!text) {
        qCWarning(lcSecret).noquote()
            << QStringLiteral("解密失败: ") +
                   QStringLiteral("unscrambled bytes are not valid UTF-8");
        return std::nullopt;
    }
    return text;
}

// Searches every folder of the user data before the config resolver is asked about any, so a
// user's file in assets/Encryption/ still wins over a shipped one in credentials/. The result may
// name a file that does not exist.
QString find_credential_file(const QString& file_name) {
    const QString user_root = get_user_data_path();
    for (const char* dir : CREDENTIAL_DIRS) {
        const QString candidate =
            join_path(join_path(user_root, QString::fromLatin1(dir)), file_name);
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    for (const char* dir : CREDENTIAL_DIRS) {
        const QString candidate = get_config_path(QString::fromLatin1(dir) + '/' + file_name);
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return resource_path(QStringLiteral("credentials/") + file_name);
}

KeyWithSource load_api_key_with_source(const std::optional<QString>& secret) {
    return load_key(OPENAI_API_KEY_ENV, OPENAI_KEY_ENCRYPTED_FILE, OPENAI_KEY_PLAIN_FILE, secret);
}

std::optional<QString> load_api_key(const std::optional<QString>& secret) {
    return load_api_key_with_source(secret).key;
}

KeyWithSource load_firebase_web_api_key_with_source(const std::optional<QString>& secret) {
    return load_key(FIREBASE_WEB_API_KEY_ENV, FIREBASE_WEB_KEY_ENCRYPTED_FILE,
                    FIREBASE_WEB_KEY_PLAIN_FILE, secret);
}

std::optional<QString> load_firebase_web_api_key(const std::optional<QString>& secret) {
    return load_firebase_web_api_key_with_source(secret).key;
}

ServiceAccountResult load_firebase_service_account(const std::optional<QString>& secret) {
    // Once this variable is set, the credential folders are not searched, even if the file it
    // names is missing or invalid.
    const QString env_path = env_text(FIREBASE_KEY_PATH_ENV).trimmed();
    if (!env_path.isEmpty()) return load_from_env_path(env_path, secret);

    const QString encrypted_path =
        find_credential_file(QString::fromLatin1(SERVICE_ACCOUNT_ENCRYPTED_FILE));
    if (QFileInfo(encrypted_path).isFile()) {
        const std::optional<QString> plain =
            decrypt_text(read_or_throw(encrypted_path).trimmed(), secret);
        // Failing here ends the search without trying the plain file, so a wrong secret is
        // reported instead of being covered up by another copy. A wrong secret that still gives
        // valid UTF-8 normally shows up at the JSON parsing below.
        if (!plain)
            return failure(QStringLiteral("无法解密 ") + encrypted_path +
                           QStringLiteral("（请确认 WRENHOLLOW_SECRET_KEY 与加密时一致）。"));
        QString error;
        const std::optional<Json> value = parse_json(*plain, &error);
        if (!value) return failure(QStringLiteral("解密后的服务账号 JSON 无效: ") + error);
        if (!value->is_object())
            return failure(QStringLiteral("解密后的服务账号内容不是 JSON 对象。"));
        return success(*value, QStringLiteral("encrypted_file:") + encrypted_path);
    }

    const QString plain_path =
        find_credential_file(QString::fromLatin1(SERVICE_ACCOUNT_PLAIN_FILE));
    if (QFileInfo(plain_path).isFile()) {
        QString error;
        const std::optional<Json> value = parse_json(read_or_throw(plain_path), &error);
        if (!value)
            return failure(QStringLiteral("Firebase 服务账号 JSON 无效（") + plain_path +
                           QStringLiteral("）: ") + error);
        if (!value->is_object())
            return failure(QStringLiteral("Firebase 服务账号 JSON 根类型必须是 JSON 对象。"));
        return success(*value, QStringLiteral("plaintext_file:") + plain_path);
    }

    // Reached only when neither file was found, so encrypted_path is the fallback path of
    // find_credential_file and its folder is the packaged credentials/ folder.
    return failure(
        QStringLiteral(
            "未找到 Firebase 服务账号。请将 serviceAccountKey_encrypted.txt（推荐，可用 "
            "tools/encrypt_service_account_key 从明文生成）或明文 serviceAccountKey.json 放在 ") +
        QFileInfo(encrypted_path).path() + QStringLiteral("、") +
        resource_path(QStringLiteral("assets/Encryption")) +
        QStringLiteral(" 等目录，或设置 WRENHOLLOW_FIREBASE_KEY_PATH。"));
}

// `config` is taken by value, so the unscrambled password ends up only in the returned copy. A
// config without a sender object, or with a password already in it, comes back unchanged.
Json decrypt_sender_password(Json config, const std::optional<QString>& secret) {
    if (!config.is_object()) return config;
    auto sender = config.find("sender");
    if (sender == config.end() || !sender->is_object()) return config;
    if (!json_truthy(*sender, "password_encrypted") || json_truthy(*sender, "password"))
        return config;
    const std::optional<QString> password =
        decrypt_text(json_as_text((*sender)["password_encrypted"]), secret);
    // When unscrambling fails or gives empty text, no password is set, and the caller sees the
    // config as it was.
    if (password && !password->isEmpty()) (*sender)["password"] = password->toStdString();
    return config;
}

}  // namespace wh
