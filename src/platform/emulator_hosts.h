#pragma once
// The Firebase emulator variables (FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST,
// FIREBASE_STORAGE_EMULATOR_HOST = host:port, the Firebase SDKs' own convention). With one set,
// that service is reached over plain http at the named host, and the admin calls go with the
// emulators' owner token; the storage one makes media addresses on that origin acceptable over
// http. That is meant for an emulator on this computer: a host that is not a loopback address
// is refused unless WRENHOLLOW_ALLOW_REMOTE_EMULATOR=1 allows it, since passwords, tokens or
// the children's photos would then cross the network unencrypted.
//
// The first time a variable is read with a value (and again when that value changes), one
// warning line names the variable and the host. Values are host and port only; nothing secret
// is ever logged.
#include <QString>

namespace wh::firebase {

inline constexpr const char* AUTH_EMULATOR_HOST_ENV = "FIREBASE_AUTH_EMULATOR_HOST";
inline constexpr const char* FIRESTORE_EMULATOR_HOST_ENV = "FIRESTORE_EMULATOR_HOST";
inline constexpr const char* STORAGE_EMULATOR_HOST_ENV = "FIREBASE_STORAGE_EMULATOR_HOST";
inline constexpr const char* ALLOW_REMOTE_EMULATOR_ENV = "WRENHOLLOW_ALLOW_REMOTE_EMULATOR";

struct EmulatorHost {
    QString host;   // the trimmed value ("127.0.0.1:9099"); empty when the variable is unset
    QString error;  // why the value is refused; empty when it may be used
    bool set() const { return !host.isEmpty(); }
    bool usable() const { return set() && error.isEmpty(); }
};

// The variable's value and whether it may be used (see above); logs the warning.
EmulatorHost emulator_host(const char* variable);

// True for "127.x.x.x:port", "localhost:port" and "[::1]:port" (the port may be missing).
bool is_loopback_host(const QString& host_and_port);

// Reads the variables now, so that their warnings appear at start.
void announce_emulator_hosts();

}  // namespace wh::firebase
