#include "utils/json_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cmath>
#include <sstream>

namespace wh {

QString json_as_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return QString::fromStdString(value.get<std::string>());
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::null: return QStringLiteral("None");
        case Json::value_t::number_integer: return QString::number(value.get<long long>());
        case Json::value_t::number_unsigned: return QString::number(value.get<unsigned long long>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
                return QString::number(d, 'f', 1);
            return QString::number(d, 'g', 17);
        }
        default: return QString::fromStdString(value.dump(-1, ' ', false));
    }
}

QString json_text(const Json& object, const std::string& key, const QString& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return json_as_text(*it);
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<long long>() != 0;
        case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

bool json_truthy(const Json& object, const std::string& key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && json_truthy(*it);
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

JsonReadResult read_json_file(const QString& path) {
    JsonReadResult result;
    QFile file(path);
    if (!file.exists()) {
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
        result.value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception& e) {
        result.error = QStringLiteral("invalid JSON in %1: %2").arg(path, QString::fromUtf8(e.what()));
    }
    return result;
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error,
                       bool owner_only) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error) *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // Set on the temporary file before any byte is written, so the secret is never readable
    // by others, not even for a moment.
    if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // A short write while flushing (disk full, file size limit) must cancel the save:
    // commit() alone would rename the truncated file over the target.
    if (!file.flush()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // QSaveFile syncs and renames over the target on commit.
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool write_json_file_atomic(const QString& path, const Json& value, QString* error,
                            bool owner_only) {
    const std::string text = dump_pretty(value);
    return write_file_atomic(path, QByteArray::fromStdString(text), error, owner_only);
}

}  // namespace wh
