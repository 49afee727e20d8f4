/*
 * Makes a throwaway RSA identity for a service account and plays the token server that accepts it.
 * The constructor runs the openssl command twice and keeps both PEM texts in memory; account() and
 * install() put the private one into a JSON key document. TokenEndpoint is built from a public
 * key, checks each POST to /token with verify_rs256_jwt and then checks the claims itself. Its
 * handler runs on server threads, so the last token and refusal are guarded by a mutex and the
 * numbers are atomics.
 */
#include "support/firebase_service_account.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QUrlQuery>

namespace wh::test {

namespace {

// A file that cannot be opened reads as an empty string, which for the private key leaves ok()
// false.
QString _read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// JWT segments use the URL-safe alphabet without '=' padding. With Qt's default options '-' and
// '_' would be skipped as invalid characters, giving wrong bytes.
QByteArray _unbase64url(const std::string& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text),
                                  QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

TestServiceAccount::TestServiceAccount(const QString& project_id, const QString& token_uri)
    : project_id_(project_id), token_uri_(token_uri) {
    const QString private_path = dir_.filePath(QStringLiteral("key.pem"));
    const QString public_path = dir_.filePath(QStringLiteral("key.pub.pem"));
    QProcess openssl;
    // Merged so that readAll() in the error texts below also carries what openssl wrote to
    // standard error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                              "rsa_keygen_bits:2048", "-out", private_path});
    // waitForFinished() is also false when the program could not be started or needs longer than
    // 60 seconds, so the output added to the error may be empty.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        error_ = QStringLiteral("openssl genpkey failed: ") + QString::fromUtf8(openssl.readAll());
        return;
    }
    // The first run has ended, so the same QProcess can be started again; this run derives the
    // public half from the private key file.
    openssl.start(QStringLiteral("openssl"),
                  {"pkey", "-in", private_path, "-pubout", "-out", public_path});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        error_ = QStringLiteral("openssl pkey failed: ") + QString::fromUtf8(openssl.readAll());
        return;
    }
    // Assigned only after both commands succeeded, so ok() can look at the private text alone.
    // After an early return both stay empty.
    public_pem_ = _read(public_path);
    private_pem_ = _read(private_path);
}

Json TestServiceAccount::account(const QString& token_uri) const {
    // The argument wins over the constructor's value, and a fixed loopback address serves when
    // both are empty.
    const QString uri = !token_uri.isEmpty()    ? token_uri
                        : !token_uri_.isEmpty() ? token_uri_
                                                : QStringLiteral("http://127.0.0.1:9/token");
    return {{"type", "service_account"},
            {"project_id", project_id_.toStdString()},
            {"private_key_id", "test-key-1"},
            {"private_key", private_pem_.toStdString()},
            {"client_email", client_email().toStdString()},
            {"client_id", "1"},
            {"token_uri", uri.toStdString()}};
}

QString TestServiceAccount::install(const QString& token_uri) const {
    const QString path = dir_.filePath(QStringLiteral("serviceAccountKey.json"));
    // The file lives in the temporary folder, which is removed with this object, so keep the
    // object alive while anything still reads the path from the environment.
    write_json_file_atomic(path, account(token_uri), nullptr, /*owner_only=*/true);
    qputenv("WRENHOLLOW_FIREBASE_KEY_PATH", path.toUtf8());
    return path;
}

// Goes through split, header, signature and payload, and stops at the first that fails with a
// reason in `why`. `claims` is written only on success, so a refusal leaves the caller's value
// untouched. Parsing runs with exceptions off: broken JSON gives a value for which is_object() is
// false.
bool verify_rs256_jwt(const std::string& jwt, const QString& public_pem, Json* claims,
                      QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const auto first = jwt.find('.');
    // Starting again at 0 when there is no first dot avoids computing npos + 1. For "aa.bb.cc"
    // first is 2 and second is 5, so the header is "aa", the payload "bb" and the signature "cc".
    const auto second = jwt.find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return fail("not a JWT");
    const Json header =
        Json::parse(_unbase64url(jwt.substr(0, first)).toStdString(), nullptr, false);
    if (!header.is_object() || header.value("alg", "") != "RS256") return fail("alg is not RS256");
    // The signature covers the encoded text with its inner dot ("aa.bb" in the example), not the
    // decoded JSON.
    const std::string signing_input = jwt.substr(0, second);
    const QByteArray signature = _unbase64url(jwt.substr(second + 1));
    const QByteArray pem = public_pem.toUtf8();
    // The BIO reads straight from this buffer without copying it, so `pem` has to stay alive until
    // the key has been parsed.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return fail("bad public key");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL reports errors with other values, some of them negative,
    // which would count as true in a plain test.
    const bool valid =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(signing_input.data()),
                         signing_input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!valid) return fail("bad signature");
    const Json payload = Json::parse(
        _unbase64url(jwt.substr(first + 1, second - first - 1)).toStdString(), nullptr, false);
    if (!payload.is_object()) return fail("payload is not JSON");
    if (claims) *claims = payload;
    return true;
}

TokenEndpoint::TokenEndpoint(QString public_pem, QString issuer)
    : public_pem_(std::move(public_pem)), issuer_(std::move(issuer)) {
    server_.server().Post("/token", [this](const httplib::Request& request,
                                           httplib::Response& response) {
        // A form body has the syntax of a URL query. FullyDecoded turns escapes such as %3A in the
        // grant type back into colons before the comparison.
        const QUrlQuery form(QString::fromStdString(request.body));
        const QString grant = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
        const std::string assertion =
            form.queryItemValue(QStringLiteral("assertion"), QUrl::FullyDecoded).toStdString();
        Json claims;
        QString why;
        // A wrong grant type skips the signature check and leaves `why` empty, which the refusal
        // branch below records as "grant_type".
        bool valid = grant == QLatin1String("urn:ietf:params:oauth:grant-type:jwt-bearer") &&
                     verify_rs256_jwt(assertion, public_pem_, &claims, &why);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // With now = 1000, exp 1000 passes and 999 is refused, while iat may be up to 1060 to
        // allow for clock differences. A missing exp counts as 0 and is refused. The audience must
        // equal url() exactly, including the port bound at start.
        if (valid &&
            (claims.value("iss", "") != issuer_.toStdString() || claims.value("aud", "") != url() ||
             claims.value("exp", 0LL) < now || claims.value("iat", 0LL) > now + 60)) {
            valid = false;
            why = QStringLiteral("claims: ") + QString::fromStdString(claims.dump());
        }
        if (!valid) {
            ++refused_;
            std::lock_guard lock(mutex_);
            last_refusal_ = why.isEmpty() ? QStringLiteral("grant_type") : why;
            response.status = 400;
            response.set_content(R"({"error":"invalid_grant","error_description":"bad assertion"})",
                                 "application/json");
            return;
        }
        // The incremented value is kept in a local so that concurrent requests get different
        // tokens; the first is test-access-1.
        const int number = ++issued_;
        const QString token = QStringLiteral("test-access-%1").arg(number);
        {
            std::lock_guard lock(mutex_);
            last_token_ = token;
        }
        const Json answer = {{"access_token", token.toStdString()},
                             {"expires_in", expires_in_.load()},
                             {"token_type", "Bearer"}};
        response.set_content(answer.dump(), "application/json");
    });
}

// Copies under the lock, since a server thread may be assigning the string; empty until a token
// has been issued.
QString TokenEndpoint::last_token() const {
    std::lock_guard lock(mutex_);
    return last_token_;
}

QString TokenEndpoint::last_refusal() const {
    std::lock_guard lock(mutex_);
    return last_refusal_;
}

}  // namespace wh::test
