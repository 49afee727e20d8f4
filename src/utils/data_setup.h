#pragma once
// Preparation of the user data folder at every start: migration of data that older Windows
// installations kept beside the executable, refresh of the packaged JSON configuration
// files, creation of the report and version folders, and seeding of missing configuration
// files. Each step may throw; the start-up code runs each through run_startup_step, so one
// failing step is logged and the next one still runs.
#include <QDateTime>
#include <QString>
#include <functional>

#include "utils/json_util.h"

namespace wh {

inline constexpr const char* LEGACY_MIGRATION_MARKER = ".migrated_from_legacy_exe_dir";

// Windows only (decided by the path environment): copies the missing parts of configs,
// reports, data, credentials and assets from the executable's folder into the user data
// folder, never overwriting, then writes the marker so it never runs again.
void migrate_windows_user_data_if_needed();

// Packaged builds only: replaces the user's JSON configuration files by what the school
// ships: the packaged copy, with the school's own copy in the system settings folder
// (configs/ there) laid over it entry by entry. The teacher's own files are never replaced.
void sync_packaged_json_configs_on_startup();
// The files the teacher edits through the program (config_settings.json, config_sender.json,
// compared lower-cased): seeded when missing, never refreshed.
bool is_teachers_own_config(const QString& file_name);

// Creates reports/ and data/ under the user data folder; warns when they are not writable.
void init_version_data_dir();

// Seeds configs/config_sender.json, config_word.json and config_content.json when missing.
void init_config_files();

// Writes `relative` under the user data folder when no file is there: the school's copy, else
// the packaged copy, when it parses to a non-empty value, else `fallback`. True when a file
// was written.
bool ensure_config_file(const QString& relative, const Json& fallback);

// Removes what saves killed half-way left behind, when older than `cutoff`: the temporary
// files of our atomic writer (is_atomic_write_leftover_name) directly in the version data
// folder, in its dated folders (yyyy-MM-dd) and in its report-recovery folder; and, in the
// dated folders only, the names earlier builds gave them where the rest of the name is a
// version file's ("Version-2025-01-15-0830-Saved.json.AbCdEf"). Nothing else is touched: a
// "tmp.json.backup" a person made stays. Logs one line when something was removed; returns
// how many files were.
int remove_interrupted_save_leftovers(const QDateTime& cutoff);
// The same with the process's start as the cutoff, so no save of this run is touched.
void remove_interrupted_save_leftovers_on_startup();
// True for the names of such leftovers (see above) in a folder of that kind.
bool is_interrupted_save_name(const QString& file_name, bool in_dated_folder = false);

// Makes a data folder an earlier build left open to others owner-only: every folder 0700,
// every file without its group and other bits (symbolic links are not followed, entries of
// other owners are left alone). The whole folder only where it is the program's own per-user
// folder (packaged mode, …/Wrenhollow); elsewhere (a source tree in development, a folder
// named by WRENHOLLOW_DATA_DIR, the executable's folder) only reports/, data/ and credentials/.
void tighten_user_data_folder();

// The start-up step guard: runs `step`; a failure is logged as a warning naming the step and
// the error, and false is returned. Never throws.
bool run_startup_step(const QString& name, const std::function<void()>& step);

// The four steps above, in order, each through the guard, then the tightening of the data
// folder and the removal of leftovers of interrupted saves.
void prepare_user_data_on_startup();

// Copies `source` to `target` with its content, timestamps and permission bits. With
// `replace` false an existing target is left alone and false is returned; with `replace`
// true the target is replaced atomically. With `owner_only` the copy is never readable by
// others, whatever the source's bits. Throws std::runtime_error when copying fails.
bool copy_file_with_metadata(const QString& source, const QString& target, bool replace,
                             bool owner_only = false);

}  // namespace wh
