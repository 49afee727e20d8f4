#pragma once
// Lower-case hex SHA-256 through OpenSSL: an expected digest worked out independently of the
// code under test (which has a digest of its own).
#include <openssl/sha.h>

#include <QByteArray>
#include <QString>

namespace wh::test {

inline QString sha256_hex_of(const QByteArray& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()),
           static_cast<size_t>(bytes.size()), digest);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex());
}

}  // namespace wh::test
