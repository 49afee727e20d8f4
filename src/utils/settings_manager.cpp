/*
 * Reads the settings from the path the resolver gives and writes them whole to the user data
 * folder, so the two paths can differ until a first save. load_settings turns a missing,
 * unreadable or non-object file into the built-in defaults, and get_recording_mode builds on it,
 * so neither hands an error to its caller. Nothing is cached here: each call goes back to the
 * file.
 */
#include "utils/settings_manager.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include "utils/default_configs.h"
#include "utils/resource_path.h"

Q_LOGGING_CATEGORY(lcSettings, "utils.settings_manager")

namespace wh {

QString get_settings_path() {
    return get_config_path(QString::fromLatin1(SETTINGS_RELATIVE_PATH));
}

QString get_user_settings_path() {
    return join_path(get_user_data_path(), QString::fromLatin1(SETTINGS_RELATIVE_PATH));
}

Json get_default_settings() {
    return DEFAULT_CONFIG_SETTINGS();
}

Json load_settings() {
    const Json defaults = get_default_settings();
    const QString path = get_settings_path();
    if (!QFileInfo::exists(path)) {
        // The defaults are returned whether or not this save works; save_settings logs its own
        // failure.
        if (save_settings(defaults))
            qCInfo(lcSettings).noquote()
                << "Created default settings file:" << get_user_settings_path();
        return defaults;
    }
    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        qCCritical(lcSettings).noquote() << "Failed to load settings:" << read.error;
        return defaults;
    }
    if (!read.value->is_object()) {
        qCCritical(lcSettings).noquote()
            << "Failed to load settings: the content of" << path << "is not a JSON object";
        return defaults;
    }
    Json settings = *read.value;
    // Only top-level keys are compared, so a nested object from the file is kept as it is even
    // when it lacks entries. A file holding {} gains recording_mode here, and the next load has to
    // fill it again unless a caller saves the result.
    for (const auto& [key, value] : defaults.items()) {
        if (settings.contains(key)) continue;
        settings[key] = value;
        qCWarning(lcSettings).noquote()
            << QStringLiteral("Missing setting '%1', using default value: %2")
                   .arg(QString::fromStdString(key), json_as_text(value));
    }
    return settings;
}

bool save_settings(const Json& settings) {
    const QString path = get_user_settings_path();
    // Checked before the write, so that a wrong value cannot replace a good file.
    if (!settings.is_object()) {
        qCCritical(lcSettings).noquote() << "Failed to save settings: not a JSON object";
        return false;
    }
    QString error;
    // The file may hold the scrambled saved login: readable by its owner only.
    if (!write_json_file_atomic(path, settings, &error, /*owner_only=*/true)) {
        qCCritical(lcSettings).noquote() << "Failed to save settings to" << path << ":" << error;
        return false;
    }
    qCInfo(lcSettings).noquote() << "Settings saved to:" << path;
    return true;
}

QString get_recording_mode() {
    const Json settings = load_settings();
    const auto it = settings.find("recording_mode");
    if (it == settings.end()) return QString::fromLatin1(RECORDING_MODE_OVERWRITE);
    // The comparison is exact: "Append" or 3 logs the warning and gives "overwrite". A missing key
    // ends differently, because load_settings has already filled it from the defaults.
    if (it->is_string()) {
        const QString mode = QString::fromStdString(it->get<std::string>());
        if (mode == QLatin1String(RECORDING_MODE_OVERWRITE) ||
            mode == QLatin1String(RECORDING_MODE_APPEND))
            return mode;
    }
    qCWarning(lcSettings).noquote()
        << QStringLiteral("Unknown recording mode '%1', using 'overwrite'").arg(json_as_text(*it));
    return QString::fromLatin1(RECORDING_MODE_OVERWRITE);
}

}  // namespace wh
