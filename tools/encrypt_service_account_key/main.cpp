// encrypt_service_account_key: scrambles a credential file (the service-account JSON, an API
// key) into the token that the application's credential loaders read, or unscrambles such a
// token back into its text.
//
//   encrypt_service_account_key [--decrypt] INPUT [OUTPUT]
//
// The secret is WRENHOLLOW_SECRET_KEY, else the deployment's default secret
// (`default_secret_key` of configs/config_deployment.json). OUTPUT is created readable by its
// owner only; without OUTPUT the result goes to standard output. Exit codes: 0 done, 2 error
// (nothing written).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

#include "utils/secret_manager.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 2;

const char* const USAGE =
    "usage: encrypt_service_account_key [--decrypt] INPUT [OUTPUT]\n"
    "\n"
    "Scrambles the text of INPUT (for example serviceAccountKey.json or an API key file) into\n"
    "a token for serviceAccountKey_encrypted.txt and the other *_encrypted.txt credential\n"
    "files; with --decrypt, turns such a token back into its text.\n"
    "The result goes to OUTPUT (created readable by its owner only) or to standard output.\n"
    "\n"
    "The secret comes from WRENHOLLOW_SECRET_KEY, else from default_secret_key in\n"
    "configs/config_deployment.json. Exit code 2 on any error; nothing is written then.\n";

void print_error(const QString& message) {
    const QByteArray bytes = ("encrypt_service_account_key: " + message + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

std::optional<QString> read_utf8_file(const QString& path, QString* error) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(path, info.isDir() ? QStringLiteral("it is a folder")
                                             : QStringLiteral("no such file"));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *error = QStringLiteral("cannot read %1: the file is not UTF-8 text").arg(path);
        return std::nullopt;
    }
    return text;
}

#ifndef _WIN32
// Creates the target's folder when missing, then writes through a temporary file beside the
// target that is created owner-only (mkstemp
// creates it with mode 0600), synced, then renamed over the target.
bool write_private_file(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    const QByteArray pattern =
        QFile::encodeName(QDir(info.absolutePath()).filePath("." + info.fileName() + ".XXXXXX"));
    std::string temp(pattern.constData(), size_t(pattern.size()));
    auto fail = [&](int why) {
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(why)));
        return false;
    };
    if (!QDir().mkpath(info.absolutePath())) return fail(ENOENT);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(errno);
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    int why = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            why = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        left -= size_t(written);
    }
    if (why == 0 && ::fsync(fd) != 0) why = errno;
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0 &&
        ::rename(temp.c_str(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0)
        why = errno;
    if (why != 0) {
        ::unlink(temp.c_str());
        return fail(why);
    }
    return true;
}
#else
bool write_private_file(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    bool decrypt = false;
    QStringList positional;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (arg == QLatin1String("--decrypt")) {
            decrypt = true;
        } else if (arg.startsWith('-') && arg != QLatin1String("-")) {
            print_error(QStringLiteral("unknown option %1").arg(arg));
            std::fputs(USAGE, stderr);
            return EXIT_ERROR;
        } else {
            positional << arg;
        }
    }
    if (positional.isEmpty() || positional.size() > 2) {
        std::fputs(USAGE, stderr);
        return EXIT_ERROR;
    }

    const wh::SecretText secret = wh::resolve_secret_text();
    if (secret.text.isEmpty()) {
        print_error(QStringLiteral(
            "no secret configured: set WRENHOLLOW_SECRET_KEY or default_secret_key in "
            "configs/config_deployment.json"));
        return EXIT_ERROR;
    }

    QString error;
    const std::optional<QString> input = read_utf8_file(positional.at(0), &error);
    if (!input) {
        print_error(error);
        return EXIT_ERROR;
    }

    // A byte-order mark left by an editor is never part of a key, a document or a token.
    QString input_text = *input;
    if (input_text.startsWith(QChar(0xFEFF))) input_text.remove(0, 1);

    QByteArray output;
    if (decrypt) {
        const std::optional<QString> text = wh::decrypt_text(input_text.trimmed(), secret.text);
        if (!text) {
            print_error(
                QStringLiteral("%1 does not hold a token that unscrambles with the secret from %2")
                    .arg(positional.at(0), secret.source));
            return EXIT_ERROR;
        }
        output = text->toUtf8();
    } else {
        // Surrounding white space is never part of a key or a JSON document; a trailing
        // line feed left in would end up inside an API key.
        output = (wh::encrypt_text(input_text.trimmed(), secret.text) + '\n').toUtf8();
    }

    if (positional.size() == 2) {
        if (!write_private_file(positional.at(1), output, &error)) {
            print_error(error);
            return EXIT_ERROR;
        }
        const QByteArray note = QStringLiteral("wrote %1 (secret from %2)\n")
                                    .arg(positional.at(1), secret.source)
                                    .toUtf8();
        std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
    } else {
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
        std::fflush(stdout);
    }
    return EXIT_OK;
}
