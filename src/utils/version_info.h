#pragma once
// The application version, read once from configs/config_update.json.
#include <QString>

namespace wh {

inline constexpr const char* BUILTIN_APP_VERSION = "1.0.2";

// The version text (APP_VERSION): `app_version` of configs/config_update.json, trimmed, as
// text; "1.0.2" when the file is missing, unreadable, not an object or holds no version.
// A packaged build always reads its packaged copy; a development build goes through the
// config resolver. Computed on the first call and kept for the process.
QString get_app_version();

// Reads the file again, without the cache.
QString read_app_version();

// Forgets the cached version (tests).
void reset_app_version_cache_for_tests();

}  // namespace wh
