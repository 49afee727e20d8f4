#pragma once
// Where the program reads its packaged resources and keeps the teacher's data.
//
// Development mode (the default build) reads resources from the source tree and keeps
// the user data there too. A packaged build (configured with -DWRENHOLLOW_PACKAGED=ON)
// reads resources shipped beside the executable and keeps user data in the per-user
// folder of the system. WRENHOLLOW_DATA_DIR, when set, names the user data folder.
//
// A packaged build also reads the school's own settings from a folder the administrator keeps
// (on Linux /etc/wrenhollow, shipped as conffiles; WRENHOLLOW_SYSTEM_CONFIG_DIR names another),
// laid out like the data folder (configs/, credentials/). It sits between the teacher's copy
// and the packaged one: user data folder, then the school's folder, then the packaged resources.
#include <QDate>
#include <QString>
#include <optional>

namespace wh {

enum class Platform { Linux, MacOS, Windows };

// Everything the path rules depend on. Tests inject their own to exercise the rules of
// another mode or system.
struct PathEnvironment {
    bool packaged = false;
    Platform platform = Platform::Linux;
    QString executable_dir;
    QString source_root;  // development mode's resources and data
    QString home;
    QString appdata;            // Windows APPDATA
    QString xdg_data_home;      // Linux XDG data folder (…/.local/share)
    QString data_dir_override;  // WRENHOLLOW_DATA_DIR
    QString system_config_dir;  // the school's settings (packaged mode only); empty: none
};

PathEnvironment current_path_environment();
// Replaces the detected environment (tests); std::nullopt goes back to detection.
void set_path_environment_for_tests(std::optional<PathEnvironment> env);

bool is_packaged_mode();
Platform current_platform();
QString platform_name();  // "Darwin", "Windows" or "Linux"

QString packaged_resources_dir();
QString resource_path(const QString& relative);
QString get_user_data_path();
QString get_legacy_windows_user_data_path();
QString get_config_path(const QString& relative);
// The school's settings folder: empty in development mode or when the system has none.
QString get_system_config_dir();
// `relative` in the school's settings folder when a file is there, else the empty text.
QString get_school_config_path(const QString& relative);
// What the school ships for `relative`: its own copy when there is one, else the packaged one.
QString get_school_or_packaged_path(const QString& relative);
QString get_version_data_dir();
QString get_temp_data_dir();
QString get_permanent_data_dir(const QDate& date = QDate::currentDate());

// Joins path parts with '/', tolerating empty parts and duplicated separators.
QString join_path(const QString& a, const QString& b);

}  // namespace wh
