#pragma once
// The teacher's own settings, configs/config_settings.json: the recording mode ("overwrite" or
// "append") and, written by the sign-in, the saved teacher login. Every save writes back the
// whole object, so entries of other owners survive.
//
// Reading goes through the config resolver (the user data folder's copy first, the packaged
// one otherwise). Writing always goes to the user data folder: the packaged resources may lie
// in a read-only install folder, and the refresh at start never touches this file there.
#include <QString>

#include "utils/json_util.h"

namespace wh {

inline constexpr const char* SETTINGS_RELATIVE_PATH = "configs/config_settings.json";
inline constexpr const char* RECORDING_MODE_OVERWRITE = "overwrite";
inline constexpr const char* RECORDING_MODE_APPEND = "append";

// Where the settings are read from (the config resolver's answer).
QString get_settings_path();
// Where the settings are written: configs/config_settings.json of the user data folder.
QString get_user_settings_path();
// A fresh copy of the built-in defaults ({"recording_mode": "append"}).
Json get_default_settings();
// Never fails: a missing file is created with the defaults; an unreadable or malformed one
// gives the defaults; missing default keys are filled in (in memory only).
Json load_settings();
// Writes the whole object (indent 2, UTF-8, crash-safe); false (and an error log) on failure.
bool save_settings(const Json& settings);
// "overwrite" or "append", read from the file at every call; anything else counts as
// "overwrite".
QString get_recording_mode();

}  // namespace wh
