/*
 * Turns JSON values into text and truth values, reads JSON files into a result holding either a
 * value or an error text, and replaces files on disk through a temporary sibling. Parse errors
 * pass through json_parser_message before they reach the result. Saving JSON runs from dump_pretty
 * to bytes and then into write_file_atomic, which has one branch of Unix system calls and one
 * built on QSaveFile. In both, the target is replaced only after the new bytes are written without
 * error.
 */
#include "utils/json_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "utils/private_folders.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace wh {
namespace {

// The shortest text that reads back to the same double, written the way Python's repr()
// writes floats: positional between 1e-4 and 1e16 (whole numbers keep a ".0"), otherwise
// scientific with a signed exponent of at least two digits ("1e+21", "1.5e-07").
QString shortest_float_text(double d) {
    // NaN and infinity have no mantissa and no 'e', which the digit handling below relies on, so
    // they leave first.
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double,
    // whatever the locale. That text is at most about 24 characters, so the buffer suffices and
    // the error code is not looked at.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const std::string sci(buffer, result.ptr);  // "-1.2345e+02"
    const auto e = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    const int exponent = std::atoi(sci.c_str() + e + 1);

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // Digits that stand before the decimal point. 123.45 has digits "12345" and exponent
            // 2, so three go in front: "123.45". 1500 has digits "15" and exponent 3, so two zeros
            // are added: "1500.0".
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits + std::string(whole - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, whole) + "." + digits.substr(whole);
            }
        } else {
            // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        // 1.5e-7 has digits "15" and exponent -7 and becomes "1.5e-07"; a three-digit exponent is
        // not padded, as in "1e+100".
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int magnitude = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
    return QString::fromStdString(out);
}

}  // namespace

QString json_parser_message(const std::exception& e) {
    std::string what = e.what();
    static const std::string marker = "; last read: '";
    // The first match is the parser's own marker, since the echoed fragment comes after it; a
    // marker inside the fragment cannot move the cut.
    const auto start = what.find(marker);
    if (start == std::string::npos) return QString::fromUtf8(what);
    // What follows the fragment is "; expected " and one of the parser's token names. Only
    // such a known tail is kept: the fragment itself may contain any text, quotes included.
    static const char* const expected_names[] = {"<uninitialized>",
                                                 "true literal",
                                                 "false literal",
                                                 "null literal",
                                                 "string literal",
                                                 "number literal",
                                                 "'['",
                                                 "'{'",
                                                 "']'",
                                                 "'}'",
                                                 "':'",
                                                 "','",
                                                 "<parse error>",
                                                 "end of input",
                                                 "'[', '{', or a literal",
                                                 "unknown token"};
    std::string tail;
    for (const char* name : expected_names) {
        const std::string candidate = std::string("'; expected ") + name;
        // The size test keeps the tail from overlapping the marker and keeps the subtraction below
        // from wrapping around.
        if (what.size() >= start + marker.size() + candidate.size() &&
            what.compare(what.size() - candidate.size(), candidate.size(), candidate) == 0) {
            // Drops the quote that closed the fragment: a message ending in "; last read: 'abc';
            // expected '}'" ends in "; expected '}'" afterwards. When no known tail matches,
            // everything from the marker on is dropped.
            tail = candidate.substr(1);
            break;
        }
    }
    return QString::fromUtf8(what.substr(0, start) + tail);
}

QString json_as_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return QString::fromStdString(value.get<std::string>());
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::null:
            return QStringLiteral("None");
        case Json::value_t::number_integer:
            return QString::number(value.get<long long>());
        // Kept apart from signed integers because values above the signed 64-bit maximum would
        // come out negative.
        case Json::value_t::number_unsigned:
            return QString::number(value.get<unsigned long long>());
        case Json::value_t::number_float:
            return shortest_float_text(value.get<double>());
        default:
            // Uses the default strict handling, so invalid UTF-8 inside an array or object throws
            // here, unlike in dump_pretty.
            return QString::fromStdString(value.dump(-1, ' ', false));
    }
}

QString json_text(const Json& object, const std::string& key, const QString& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    // Only a missing or null entry gives the fallback; an empty string is a value and is returned
    // as it is.
    if (it == object.end() || it->is_null()) return fallback;
    return json_as_text(*it);
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<long long>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            // Only the length counts: "0" and "false" are true.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

bool json_truthy(const Json& object, const std::string& key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && json_truthy(*it);
}

// Invalid UTF-8 is written as the replacement character instead of throwing, so one bad string
// does not stop a save.
std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

JsonReadResult read_json_file(const QString& path) {
    JsonReadResult result;
    QFile file(path);
    if (!file.exists()) {
        // Set only here, so a caller can tell an absent file from one that is unreadable or
        // broken.
        result.missing = true;
        result.error = QStringLiteral("file not found: %1").arg(path);
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    try {
        // An empty file is a parse error and leaves the value absent, while a file holding just
        // null gives a value that is present and null.
        result.value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception& e) {
        // Never the parser's echo of the text it read: the file may hold a password.
        result.error = QStringLiteral("invalid JSON in %1: %2").arg(path, json_parser_message(e));
    }
    return result;
}

// Must stay in step with the prefix and the six-character suffix built in write_file_atomic, or
// leftovers would no longer be recognised. ".config_word.json.wh-save-aB3dE9" matches.
bool is_atomic_write_leftover_name(const QString& file_name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.wh-save-[A-Za-z0-9]{6}$"));
    return pattern.match(file_name).hasMatch();
}

// The Unix branch creates, sets modes, writes, syncs, closes and renames, in that order. A failure
// at any step removes the temporary file, leaves the target as it was and returns false. `error`
// may be null and is not touched on success.
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error,
                       bool owner_only, const std::function<void(const QString&)>& before_rename) {
    const auto failed = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QFileInfo info(path);
    // Every folder made for our files is its owner's alone.
    if (!make_private_folder(info.absolutePath()))
        return failed(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));
#ifdef Q_OS_UNIX
    // The temporary file is created with the modes it will keep: owner-only before any byte is
    // written when asked for (a secret is never readable by others, not even for a moment),
    // else the process's ordinary modes (its umask applies), or the existing target's modes.
    mode_t create_mode = owner_only ? 0600 : 0666;
    struct stat existing {};
    // When nothing exists at the path, the stat fails and the new file keeps the modes it got at
    // creation.
    const bool keep_target_mode =
        !owner_only && ::stat(QFile::encodeName(path).constData(), &existing) == 0;
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems.
    const QString prefix =
        info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".wh-save-");
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString temporary;
    int fd = -1;
    // O_EXCL makes open fail on a name already taken, so another save's file is never written
    // into. Only that failure draws a new suffix; others, such as a folder without write
    // permission, end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        temporary = prefix + suffix;
        fd = ::open(QFile::encodeName(temporary).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray native_temporary = QFile::encodeName(temporary);
    // Takes the error code as an argument because close and unlink may overwrite errno before the
    // message is built.
    const auto give_up = [&](int code) {
        ::close(fd);
        ::unlink(native_temporary.constData());
        return failed(QString::fromLocal8Bit(std::strerror(code)));
    };
    // The umask has filtered the modes given to open: with umask 022 a 0664 target would come back
    // as 0644. The mask strips the file type bits from st_mode.
    if (keep_target_mode && ::fchmod(fd, existing.st_mode & 07777) != 0) return give_up(errno);
    // A short write (disk full, file size limit) fails the save before anything is renamed
    // over the target.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // A write may take only part of the bytes; the loop goes on with the rest, and a full disk
    // then shows as an error on a later pass.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is reported as a full disk.
        if (written <= 0) return give_up(written < 0 ? errno : ENOSPC);
        data += written;
        left -= written;
    }
    // The content must be on disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        // give_up is not used here: it would close the descriptor a second time, and by then the
        // number may belong to a file another thread opened.
        const int code = errno;
        ::unlink(native_temporary.constData());
        return failed(QString::fromLocal8Bit(std::strerror(code)));
    }
    if (before_rename) before_rename(temporary);
    // Readers that have the old file open keep its content. A symbolic link at this path is itself
    // replaced, not the file it points to.
    if (::rename(native_temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(native_temporary.constData());
        return failed(QString::fromLocal8Bit(std::strerror(code)));
    }
    return true;
#else
    // QSaveFile also writes to a temporary file; until commit the target stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failed(file.errorString());
    // Narrowed before the first byte is written.
    if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return failed(file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return failed(file.errorString());
    }
    // The hook gets an empty path because QSaveFile does not tell the name of its temporary file.
    if (before_rename) before_rename(QString());
    // QSaveFile syncs and renames over the target on commit.
    if (!file.commit()) return failed(file.errorString());
    return true;
#endif
}

bool write_json_file_atomic(const QString& path, const Json& value, QString* error,
                            bool owner_only) {
    const std::string text = dump_pretty(value);
    return write_file_atomic(path, QByteArray::fromStdString(text), error, owner_only);
}

}  // namespace wh
