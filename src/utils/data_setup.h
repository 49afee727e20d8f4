#pragma once
// Preparation of the user data folder at every start: migration of data that older Windows
// installations kept beside the executable, refresh of the packaged JSON configuration
// files, creation of the report and version folders, and seeding of missing configuration
// files. Each step may throw; the start-up code runs each through run_startup_step, so one
// failing step is logged and the next one still runs.
#include <QString>
#include <functional>

#include "utils/json_util.h"

namespace wh {

inline constexpr const char* LEGACY_MIGRATION_MARKER = ".migrated_from_legacy_exe_dir";

// Windows only (decided by the path environment): copies the missing parts of configs,
// reports, data, credentials and assets from the executable's folder into the user data
// folder, never overwriting, then writes the marker so it never runs again.
void migrate_windows_user_data_if_needed();

// Packaged builds only: replaces the user's JSON configuration files by the packaged
// copies, except config_settings.json, which holds the teacher's own settings.
void sync_packaged_json_configs_on_startup();

// Creates reports/ and data/ under the user data folder; warns when they are not writable.
void init_version_data_dir();

// Seeds configs/config_sender.json, config_word.json and config_content.json when missing.
void init_config_files();

// Writes `relative` under the user data folder when no file is there: the packaged copy
// when it parses to a non-empty value, else `fallback`. True when a file was written.
bool ensure_config_file(const QString& relative, const Json& fallback);

// The start-up step guard: runs `step`; a failure is logged as a warning naming the step and
// the error, and false is returned. Never throws.
bool run_startup_step(const QString& name, const std::function<void()>& step);

// The four steps above, in order, each through the guard.
void prepare_user_data_on_startup();

// Copies `source` to `target` with its content, timestamps and permission bits. With
// `replace` false an existing target is left alone and false is returned; with `replace`
// true the target is replaced atomically. Throws std::runtime_error when copying fails.
bool copy_file_with_metadata(const QString& source, const QString& target, bool replace);

}  // namespace wh
