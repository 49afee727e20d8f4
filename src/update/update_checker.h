#pragma once
// The release manifest (latest.json): where it lives, how it is fetched and read into a
// LatestRelease for this platform, and the version rules that decide whether the installed
// build is outdated. Free functions without state; the fetch blocks its caller.
#include <QString>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/http.h"
#include "utils/json_util.h"
#include "utils/resource_path.h"

namespace wh {

// One release as the manifest describes it for this platform.
struct LatestRelease {
    QString version;
    QString release_date;  // empty when missing
    QString download_url;  // trimmed
    bool force_update = false;
    QString min_supported_version;  // empty when missing
    QString sha256;                 // lower-case hex without blanks, possibly empty
    QString notes;                  // empty when missing
    Json raw = Json::object();      // the whole manifest in effect
};

// An unusable manifest; what() is the text shown to the teacher ("manifest missing version").
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The manifest body is not valid JSON; what() is "invalid JSON: " plus the parser's message.
class ManifestJsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The manifest body is not valid UTF-8; what() is the decoder's message.
class ManifestEncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Network outcomes of the update requests, kept apart so each gets its own text.
// The server answered with an error status; what() is "HTTP " followed by the code.
class UpdateHttpError : public std::runtime_error {
  public:
    explicit UpdateHttpError(long status);
    long status() const { return _status; }

  private:
    long _status;
};
// The address could not be reached (name look-up, connection, TLS); what() is the reason.
class UpdateNetworkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The network time-out ran out; what() is "timed out".
class UpdateTimeoutError : public std::runtime_error {
  public:
    UpdateTimeoutError() : std::runtime_error("timed out") {}
};

inline constexpr double MANIFEST_TIMEOUT_SEC = 25.0;
inline const char* const DEFAULT_UPDATE_APP_ID = "desktop";

// Address of latest.json: WRENHOLLOW_UPDATE_MANIFEST_URL (trimmed) when not blank, else the
// trimmed manifest_url of configs/config_update.json; absent when neither gives one.
std::optional<QString> get_manifest_url();

// configs/config_update.json as an object; an empty object when the file is missing, and
// (with a warning) when it cannot be read or parsed.
Json load_update_settings();

// "Wrenhollow-Desktop/" followed by the installed version.
QString update_user_agent();
// GET + parse; throws on any failure (HTTP status, transport, time-out, encoding, JSON,
// unusable manifest). `cancel`, when given and raised, stops the request ("cancelled").
LatestRelease fetch_manifest_json(const QString& url, double timeout_sec = MANIFEST_TIMEOUT_SEC,
                                  const std::atomic_bool* cancel = nullptr,
                                  http::Transport& transport = http::default_transport());

struct ManifestFetchResult {
    std::optional<LatestRelease> release;
    QString error;  // empty on success
};
// Never throws: each failure becomes the error text the update flow shows.
ManifestFetchResult fetch_manifest_safe(const QString& url,
                                        double timeout_sec = MANIFEST_TIMEOUT_SEC,
                                        const std::atomic_bool* cancel = nullptr,
                                        http::Transport& transport = http::default_transport());

// Reads a manifest (the decoded JSON root) into the release of this platform; throws
// ManifestError on an unusable manifest.
LatestRelease parse_latest_manifest(const Json& data);
// The same for an explicit platform key ("windows", "mac" or "linux").
LatestRelease parse_latest_manifest(const Json& data, const QString& platform_key);

// The version rules: "v1.2" -> 1, 2, 0; "1.2.3-beta.4.5" -> 1, 2, 3, 4. Numbers are kept as
// digit texts without leading zeros so that any length compares correctly.
std::vector<QString> version_numbers(const QString& version);
// -1, 0 or 1 as the number lists of `a` and `b` compare.
int compare_versions(const QString& a, const QString& b);
bool is_remote_newer(const QString& remote_version, const QString& current_version);
bool is_below_min_supported(const QString& current_version, const QString& min_supported_version);

// The system the update is for ("windows", "mac", "linux"). Tests may pretend another one.
Platform update_platform();
QString platform_key(Platform platform);
QString update_platform_key();
void set_update_platform_for_tests(std::optional<Platform> platform);

// Checks that `bytes` are valid UTF-8; on failure gives a decoder message naming the first
// bad byte and its position.
bool validate_utf8(const QByteArray& bytes, QString* message);

}  // namespace wh
