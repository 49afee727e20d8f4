/*
 * Reads the emulator variables and decides whether the host one names may be used. emulator_host
 * reads the environment afresh on each call, tests the trimmed value for loopback, fills in an
 * error when a remote host is not allowed, and hands the result to _warn_once. That keeps the last
 * value logged per variable in a map shared between threads under a mutex.
 */
#include "platform/emulator_hosts.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <map>
#include <mutex>
#include <string>

Q_LOGGING_CATEGORY(lcEmulatorHosts, "platform.emulator_hosts")

namespace wh::firebase {

namespace {

// The host part of "host:port", "[v6]:port" or a bare host.
QString _host_part(const QString& value) {
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:9099" gives "::1". A
    // missing "]" gives an empty host, which then counts as not loopback.
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        return close < 0 ? QString() : value.mid(1, close - 1);
    }
    const qsizetype colon = value.lastIndexOf(':');
    return colon < 0 ? value : value.left(colon);
}

bool _remote_allowed() {
    // Only "1" allows it; "true" or "yes" does not.
    return qEnvironmentVariable(ALLOW_REMOTE_EMULATOR_ENV).trimmed() == QLatin1String("1");
}

// The value each variable was last announced with.
std::mutex announced_mutex;
std::map<std::string, QString> announced;

void _warn_once(const char* variable, const EmulatorHost& host) {
    std::lock_guard lock(announced_mutex);
    // A new entry is empty and an empty host never gets here, so the first value is logged. Only
    // the latest value is kept: A, then B, then A again warns three times.
    QString& last = announced[variable];
    if (last == host.host) return;
    last = host.host;
    if (!host.error.isEmpty()) {
        qCWarning(lcEmulatorHosts).noquote() << host.error;
        return;
    }
    qCWarning(lcEmulatorHosts).noquote()
        << QStringLiteral(
               "%1 is set: these Firebase calls go over plain http to the emulator at "
               "%2%3, not to the real service.")
               .arg(QLatin1String(variable), host.host,
                    is_loopback_host(host.host)
                        ? QString()
                        : QStringLiteral(" (a remote host, allowed by %1=1)")
                              .arg(QLatin1String(ALLOW_REMOTE_EMULATOR_ENV)));
}

}  // namespace

bool is_loopback_host(const QString& host_and_port) {
    const QString host = _host_part(host_and_port.trimmed());
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // 127.0.0.0/8, or the IPv6 loopback written short or long.
    static const QRegularExpression v4(
        QStringLiteral("^127\\.(25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.(25[0-5]|2[0-4]\\d|1?\\d?\\d)\\."
                       "(25[0-5]|2[0-4]\\d|1?\\d?\\d)$"));
    // Takes "::1", "0:0:0:0:0:0:0:1" and its zero-padded form.
    static const QRegularExpression v6(QStringLiteral("^(::|(0{1,4}:){7}0{0,3})1$"));
    return v4.match(host).hasMatch() || v6.match(host).hasMatch();
}

EmulatorHost emulator_host(const char* variable) {
    EmulatorHost result;
    result.host = qEnvironmentVariable(variable).trimmed();
    if (result.host.isEmpty()) return result;
    // A refused host stays in the result: set() is true but usable() is false, so callers must
    // look at the error before they use the host.
    if (!is_loopback_host(result.host) && !_remote_allowed())
        result.error =
            QStringLiteral(
                "%1 names %2, which is not this computer: refused, because %3 would cross the "
                "network unencrypted. Point it at an emulator on this computer, or set %4=1 to "
                "allow a remote emulator.")
                .arg(QLatin1String(variable), result.host,
                     qstrcmp(variable, STORAGE_EMULATOR_HOST_ENV) == 0
                         ? QStringLiteral("the children's photos and videos")
                         : QStringLiteral("passwords and tokens"),
                     QLatin1String(ALLOW_REMOTE_EMULATOR_ENV));
    _warn_once(variable, result);
    return result;
}

void announce_emulator_hosts() {
    emulator_host(AUTH_EMULATOR_HOST_ENV);
    emulator_host(FIRESTORE_EMULATOR_HOST_ENV);
    emulator_host(STORAGE_EMULATOR_HOST_ENV);
}

}  // namespace wh::firebase
