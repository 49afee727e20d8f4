/*
 * Finds the address of the release manifest, fetches it, reads it into a LatestRelease for one
 * platform and compares version texts. A fetch passes through transport, UTF-8 check, JSON parse
 * and parse_latest_manifest in that order, and fetch_manifest_safe turns the exceptions of these
 * stages into an error text. Parsing first settles which members apply to this application and
 * then picks the URL and digest by platform key. The one piece of mutable state is the platform
 * override, which changes the key and so the members that are read.
 */
#include "update/update_checker.h"

#include <QLoggingCategory>
#include <algorithm>
#include <chrono>

#include "platform/http.h"
#include "utils/override_slot.h"
#include "utils/resource_path.h"
#include "utils/version_info.h"

Q_LOGGING_CATEGORY(lcUpdateChecker, "update.update_checker")

namespace wh {
namespace {

constinit OverrideSlot<Platform> injected_platform;

// A member's value as trimmed text; empty when missing or null.
QString trimmed_text(const Json& object, const char* key) {
    return json_text(object, key).trimmed();
}

// The manifest that applies to this application: the top level, or with an `apps` object the
// shared top-level members overlaid by the application's own entry.
Json select_manifest_in_effect(const Json& data) {
    auto apps = data.find("apps");
    if (apps == data.end() || !apps->is_object()) return data;

    QString app_id = qEnvironmentVariable("WRENHOLLOW_UPDATE_APP_ID").trimmed();
    if (app_id.isEmpty()) app_id = QString::fromLatin1(DEFAULT_UPDATE_APP_ID);
    const std::string id = to_std(app_id);

    auto entry = apps->find(id);
    // An apps object without an entry for this id is an error; the shared members alone are not
    // used as a fallback.
    if (entry == apps->end() || !entry->is_object()) {
        throw ManifestError("latest.json has no app manifest for '" + id + "'");
    }
    Json merged = Json::object();
    for (auto it = data.begin(); it != data.end(); ++it) {
        // Shared members named with a leading underscore are dropped here, while the application's
        // own entry below is copied unfiltered.
        if (it.key() == "apps" || (!it.key().empty() && it.key().front() == '_')) continue;
        merged[it.key()] = it.value();
    }
    // Copied after the shared members so that the entry wins: a shared version 1.0 and an entry
    // version 1.1 give 1.1. The id goes in last and replaces an app_id from either source.
    for (auto it = entry->begin(); it != entry->end(); ++it) merged[it.key()] = it.value();
    merged["app_id"] = id;
    return merged;
}

// Only removes white space and lowers the case, so "AB CD" becomes "abcd"; length and hex digits
// are not checked until verify_installer_sha256.
QString normalised_digest(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out.toLower();
}

// Looks in up to four places and takes the first truthy value. For key "mac" these are sha256.mac,
// sha256.mac_sha256, sha256 itself when it is not an object, and the top-level mac_sha256. An
// empty result means no digest and does not make parsing fail.
QString choose_digest(const Json& manifest, const QString& key) {
    const std::string pk = to_std(key);
    const std::string pk_sha = pk + "_sha256";
    Json chosen;  // null
    auto sha = manifest.find("sha256");
    if (sha != manifest.end()) {
        if (sha->is_object()) {
            auto own = sha->find(pk);
            auto alt = sha->find(pk_sha);
            if (own != sha->end() && json_truthy(*own))
                chosen = *own;
            else if (alt != sha->end() && json_truthy(*alt))
                chosen = *alt;
        } else if (json_truthy(*sha)) {
            chosen = *sha;
        }
    }
    if (!json_truthy(chosen)) {
        auto top = manifest.find(pk_sha);
        if (top != manifest.end() && json_truthy(*top)) chosen = *top;
    }
    if (!json_truthy(chosen)) return {};
    return normalised_digest(json_as_text(chosen));
}

// One piece of a version: its leading decimal digits without leading zeros ("0" for none).
QString leading_number(const QString& piece) {
    const QString p = piece.trimmed();
    int end = 0;
    while (end < p.size() && p[end] >= QLatin1Char('0') && p[end] <= QLatin1Char('9')) ++end;
    // Stops one digit before the end so that "000" keeps a final "0", while "007-rc" gives "7".
    int start = 0;
    while (start < end - 1 && p[start] == QLatin1Char('0')) ++start;
    if (end == 0) return QStringLiteral("0");
    return p.mid(start, end - start);
}

// Relies on both texts having no leading zeros: the longer one is then the larger number, as "10"
// against "9", and texts of equal length order the same way as their values. Nothing is converted
// to an integer, so nothing can overflow.
int compare_numbers(const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = QString::compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Platform update_platform() {
    if (const std::optional<Platform> injected = injected_platform.get()) return *injected;
    return current_platform();
}

// The returned word is the prefix of manifest members, as in "mac_url" and "mac_sha256", so
// changing one changes which members a manifest must carry.
QString platform_key(Platform platform) {
    switch (platform) {
        case Platform::Windows:
            return QStringLiteral("windows");
        case Platform::MacOS:
            return QStringLiteral("mac");
        case Platform::Linux:
            break;
    }
    return QStringLiteral("linux");
}

QString update_platform_key() {
    return platform_key(update_platform());
}

void set_update_platform_for_tests(std::optional<Platform> platform) {
    injected_platform.set(platform);
}

// Hands back an object in the failure cases too, so callers can look up members without testing
// the type. A missing file is silent; an unreadable one or a root such as [] logs a warning.
Json load_update_settings() {
    const QString path = get_config_path(QStringLiteral("configs/config_update.json"));
    const JsonReadResult read = read_json_file(path);
    if (read.missing) return Json::object();
    if (!read.value) {
        qCWarning(lcUpdateChecker).noquote() << "Failed to load config_update.json: " + read.error;
        return Json::object();
    }
    if (!read.value->is_object()) {
        qCWarning(lcUpdateChecker).noquote()
            << "Failed to load config_update.json: the file does not hold a JSON object";
        return Json::object();
    }
    return *read.value;
}

std::optional<QString> get_manifest_url() {
    const QString from_env = qEnvironmentVariable("WRENHOLLOW_UPDATE_MANIFEST_URL").trimmed();
    if (!from_env.isEmpty()) return from_env;
    const Json settings = load_update_settings();
    const QString from_file = json_text(settings, "manifest_url").trimmed();
    if (from_file.isEmpty()) return std::nullopt;
    return from_file;
}

QString update_user_agent() {
    return QStringLiteral("Wrenhollow-Desktop/") + get_app_version();
}

LatestRelease fetch_manifest_json(const QString& url, double timeout_sec,
                                  const std::atomic_bool* cancel, http::Transport& transport) {
    // The lower bound of 0.001 s turns a zero or negative time-out into 1 ms, because a limit of 0
    // would mean no limit to the transport; the default 25.0 becomes 25000 ms.
    const auto limit =
        std::chrono::milliseconds(static_cast<qint64>(std::max(0.001, timeout_sec) * 1000.0));
    http::Request request;
    request.url = to_std(url);
    request.headers = {{"User-Agent", to_std(update_user_agent())}};
    request.connect_timeout = limit;
    request.timeout = limit;
    request.cancel = cancel;
    // The manifest names the installer and its digest: it must come over an authenticated
    // connection, redirects included.
    request.https_only = true;
    const http::Response response = transport.perform(request);
    switch (response.error) {
        case http::ErrorKind::none:
            break;
        case http::ErrorKind::status:
            throw UpdateHttpError(response.status);
        case http::ErrorKind::timeout:
            throw UpdateTimeoutError();
        case http::ErrorKind::transport:
        case http::ErrorKind::cancelled:
            throw UpdateNetworkError(response.reason);
    }
    const QByteArray body = QByteArray::fromStdString(response.body);
    QString decode_error;
    // Runs before the parser so that bad bytes surface as ManifestEncodingError with a position
    // rather than as a JSON syntax error.
    if (!validate_utf8(body, &decode_error)) throw ManifestEncodingError(to_std(decode_error));
    Json data;
    try {
        data = Json::parse(response.body);
    } catch (const Json::parse_error& e) {
        throw ManifestJsonError(std::string("invalid JSON: ") + e.what());
    }
    if (!data.is_object()) throw ManifestError("latest.json must be a JSON object");
    return parse_latest_manifest(data);
}

ManifestFetchResult fetch_manifest_safe(const QString& url, double timeout_sec,
                                        const std::atomic_bool* cancel,
                                        http::Transport& transport) {
    ManifestFetchResult result;
    try {
        result.release = fetch_manifest_json(url, timeout_sec, cancel, transport);
    } catch (const UpdateHttpError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const UpdateTimeoutError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const UpdateNetworkError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const ManifestJsonError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const ManifestEncodingError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const ManifestError& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        // Reached by exceptions other than those above, which derive from std::runtime_error and
        // so must be listed first; just these unexpected ones are logged.
        result.error = QString::fromUtf8(e.what());
        qCWarning(lcUpdateChecker).noquote() << "manifest fetch failed: " + result.error;
    }
    if (!result.error.isEmpty()) result.release.reset();
    return result;
}

LatestRelease parse_latest_manifest(const Json& data) {
    return parse_latest_manifest(data, update_platform_key());
}

LatestRelease parse_latest_manifest(const Json& data, const QString& key) {
    if (!data.is_object()) throw ManifestError("latest.json must be a JSON object");
    const Json manifest = select_manifest_in_effect(data);

    LatestRelease release;
    release.version = trimmed_text(manifest, "version");
    if (release.version.isEmpty()) throw ManifestError("manifest missing version");

    const std::string url_key = to_std(key) + "_url";
    Json url;
    auto own_url = manifest.find(url_key);
    // The platform's own member wins over the shared download_url once it is truthy. The type and
    // blank checks below then apply to the one chosen, without a second try.
    if (own_url != manifest.end() && json_truthy(*own_url)) {
        url = *own_url;
    } else if (auto fallback = manifest.find("download_url"); fallback != manifest.end()) {
        url = *fallback;
    }
    if (!url.is_string() || QString::fromStdString(url.get<std::string>()).trimmed().isEmpty()) {
        throw ManifestError("manifest has no download URL for this platform");
    }
    release.download_url = QString::fromStdString(url.get<std::string>()).trimmed();
    if (!http::is_https_url(release.download_url))
        throw ManifestError("manifest download URL must use https");

    // Nothing from here on rejects the manifest: a missing digest just leaves sha256 empty.
    release.sha256 = choose_digest(manifest, key);
    release.release_date = trimmed_text(manifest, "release_date");
    release.notes = json_text(manifest, "notes");
    release.force_update = json_truthy(manifest, "force_update");
    release.min_supported_version = trimmed_text(manifest, "min_supported_version");
    release.raw = manifest;
    return release;
}

std::vector<QString> version_numbers(const QString& version) {
    QString v = version.trimmed().toLower();
    if (v.startsWith(QLatin1Char('v'))) v.remove(0, 1);
    std::vector<QString> numbers;
    for (const QString& piece : v.split(QLatin1Char('.'))) {
        // Pieces past the fourth are ignored and the padding below brings short versions to three,
        // so a list has three or four numbers. An empty text gives 0, 0, 0.
        if (numbers.size() == 4) break;
        numbers.push_back(leading_number(piece));
    }
    while (numbers.size() < 3) numbers.push_back(QStringLiteral("0"));
    return numbers;
}

int compare_versions(const QString& a, const QString& b) {
    const auto x = version_numbers(a);
    const auto y = version_numbers(b);
    const size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common; ++i) {
        if (const int c = compare_numbers(x[i], y[i]); c != 0) return c;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

// Equal versions are not newer, and a text without digits reads as 0, 0, 0, so a remote version
// "latest" does not beat 1.0.0.
bool is_remote_newer(const QString& remote_version, const QString& current_version) {
    return compare_versions(remote_version, current_version) > 0;
}

// A blank minimum means there is none; a version equal to the minimum counts as supported.
bool is_below_min_supported(const QString& current_version, const QString& min_supported_version) {
    if (min_supported_version.trimmed().isEmpty()) return false;
    return compare_versions(current_version, min_supported_version) < 0;
}

// Walks the bytes one character at a time: the start byte fixes how many continuation bytes follow
// and can narrow the range of the first of them. Positions in messages point to the start byte,
// also when a later byte is the bad one.
bool validate_utf8(const QByteArray& bytes, QString* message) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    auto fail = [&](qsizetype pos, const char* reason) {
        if (message) {
            *message = QStringLiteral("invalid UTF-8: can't decode byte 0x%1 in position %2: %3")
                           .arg(p[pos], 2, 16, QLatin1Char('0'))
                           .arg(pos)
                           .arg(QString::fromLatin1(reason));
        }
        return false;
    };
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // F0 needs 90 or more after it to avoid overlong forms, and F4 stops at 8F because
            // U+10FFFF is the highest code point.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return fail(i, "invalid start byte");
        }
        for (int k = 1; k <= extra; ++k) {
            // For E2 82 at the end of the input, k = 2 finds no byte and the failure is reported
            // at the position of E2.
            if (i + k >= n) return fail(i, "unexpected end of data");
            const unsigned char b = p[i + k];
            const unsigned char min = (k == 1) ? lo : 0x80;
            const unsigned char max = (k == 1) ? hi : 0xBF;
            if (b < min || b > max) return fail(i, "invalid continuation byte");
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace wh
