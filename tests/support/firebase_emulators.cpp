/*
 * Runs the Auth, Firestore and Storage emulators as child processes and gives tests helpers to
 * seed, read and empty them over HTTP. The first use of FirebaseEmulators::shared() launches all
 * three, polls Auth and Firestore until they answer, then waits for Storage and takes over its
 * error, so one check covers the set. Hosts found at start are exported as environment variables
 * and reused by the helpers, which open a new client per request. The test base at the end exports
 * the hosts again and empties the emulators before each test.
 */
#include "firebase_emulators.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include "support/free_port.h"

namespace wh::test {

namespace {

// Auth and Firestore share one such period, counted from the start of their polling loop. Storage
// has its own, counted from its launch, so the time spent waiting for the other two is part of it.
constexpr int START_TIMEOUT_MS = 90000;  // a loaded two-core machine needs ~20 s for each
const QString FIRESTORE_JAR = QStringLiteral(
    "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar");

// The macro has to expand to a string literal, because the compiler joins it with the suffix.
QString _emulators_dir() {
    return QStringLiteral(WRENHOLLOW_SOURCE_DIR "/tools/emulators");
}

// The emulators die with the test program, even when it is killed or crashes.
void _die_with_parent(QProcess& process) {
    // Runs in the child between fork and exec, where little more than plain system calls is
    // allowed. The setting survives the exec, so it holds for node and java too. It has to be
    // installed before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Reads the file anew at each call, since an emulator may still be writing to it. A file that
// cannot be opened gives an empty string, which the polling loops take as "no port printed yet".
// The cut is made in bytes, so the first character may be a broken one.
QString _tail(const QString& path, int bytes = 1500) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return QString::fromUtf8(all.right(bytes));
}

// `host` is "address:port" without a scheme, the form in which the hosts are stored and exported.
std::unique_ptr<httplib::Client> _client(const QString& host) {
    auto client = std::make_unique<httplib::Client>("http://" + host.toStdString());
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(30, 0);
    return client;
}

// The Firebase emulators take the bearer token "owner" as administrator access, so requests
// carrying it are not held to the security rules. Tests can thus seed and inspect data that the
// rules would refuse to a signed-in user.
const httplib::Headers OWNER{{"Authorization", "Bearer owner"}};

Json _json(const httplib::Result& result) {
    // Integer division keeps the whole 2xx range: 204 / 100 is 2, 404 / 100 is 4. No connection,
    // an error status and an unreadable body all end as null, so callers need a single is_object()
    // check.
    if (!result || result->status / 100 != 2) return nullptr;
    // The last argument turns parse exceptions off; a bad body then comes back as a discarded
    // value, which is mapped to null below.
    Json parsed = Json::parse(result->body, nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::string _documents_path(const QString& project) {
    return "/v1/projects/" + project.toStdString() + "/databases/(default)/documents";
}

// Each path segment percent-encoded (document ids may hold blanks or non-ASCII letters).
std::string _encode_path(const QString& path) {
    // Slashes separate segments and are kept, while empty segments are dropped: "classes//a b"
    // becomes "/classes/a%20b". The result starts with a slash, so it can be appended directly to
    // _documents_path().
    std::string out;
    for (const QString& segment : path.split('/', Qt::SkipEmptyParts)) {
        out += '/';
        out += QUrl::toPercentEncoding(segment).toStdString();
    }
    return out;
}

}  // namespace

// ---- lifetime -------------------------------------------------------------------------------

namespace {

// Stops the emulators when the test run ends, passed or failed.
class StopAtEnd : public ::testing::Environment {
  public:
    void TearDown() override { FirebaseEmulators::shared().stop(); }
};

}  // namespace

FirebaseEmulators& FirebaseEmulators::shared() {
    // The static initialiser runs once, on the first call, so a failed start is not tried again:
    // later callers get the same object with its error. The object is never deleted, so the
    // registered environment, not the destructor, ends its processes.
    static FirebaseEmulators* instance = [] {
        auto* emulators = new FirebaseEmulators();
        ::testing::AddGlobalTestEnvironment(new StopAtEnd);
        // Runs inside the initialiser of the static above, so nothing reached from start() may
        // call FirebaseEmulators::shared().
        emulators->start();
        return emulators;
    }();
    return *instance;
}

FirebaseEmulators::FirebaseEmulators() = default;

FirebaseEmulators::~FirebaseEmulators() {
    stop();
}

// 0 stands for "no process": before a launch, after stop(), or when a requirement was missing.
qint64 FirebaseEmulators::auth_pid() const {
    return auth_ ? auth_->processId() : 0;
}
qint64 FirebaseEmulators::firestore_pid() const {
    return firestore_ ? firestore_->processId() : 0;
}

// Requirements are checked before anything is launched, so a missing one leaves error_ set and no
// process behind. After the launch, a failure is collected in error_ and handled in one place near
// the end, which stops what was started; the hosts are exported only when error_ is still empty
// there.
void FirebaseEmulators::start() {
    const QString launcher = _emulators_dir() + QStringLiteral("/auth_emulator.js");
    const QString package = _emulators_dir() + QStringLiteral("/node_modules/firebase-tools");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (node.isEmpty() || !QFileInfo::exists(package)) {
        error_ = QStringLiteral("the Firebase emulators are not installed (%1); run scripts/setup")
                     .arg(node.isEmpty() ? QStringLiteral("node missing") : package);
        return;
    }
    if (!QFileInfo::exists(rules_path())) {
        error_ = QStringLiteral("the school database's rules are missing: %1").arg(rules_path());
        return;
    }
    if (java.isEmpty() || !QFileInfo::exists(FIRESTORE_JAR)) {
        error_ =
            QStringLiteral("the Cloud Firestore emulator needs java and %1").arg(FIRESTORE_JAR);
        return;
    }
    if (!work_dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the emulators");
        return;
    }
    const QString config_home = work_dir_.filePath(QStringLiteral("config"));
    QDir().mkpath(config_home);
    // The Storage emulator starts alongside; it is waited for after the other two.
    StorageEmulator::launched();

    // Both start at once; the Auth emulator picks its own port and prints it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These entries go to the child's copy of the environment; this process keeps its own
    // unchanged until export_hosts().
    env.insert(QStringLiteral("CI"), QStringLiteral("true"));
    env.insert(QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1"));
    // Sends the tool's settings folder into the temporary directory, away from the settings of the
    // user running the tests.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    // Output and errors go to separate files because they serve different ends: the first is
    // searched for the port, the second is quoted when the start fails.
    const QString auth_log = work_dir_.filePath(QStringLiteral("auth.log"));
    const QString auth_err = work_dir_.filePath(QStringLiteral("auth.err"));
    auth_ = std::make_unique<QProcess>();
    auth_->setProcessEnvironment(env);
    auth_->setStandardOutputFile(auth_log);
    auth_->setStandardErrorFile(auth_err);
    _die_with_parent(*auth_);
    QElapsedTimer auth_timer;
    auth_timer.start();
    auth_->start(node, {launcher, QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--project"), project_id()});

    const QString firestore_log = work_dir_.filePath(QStringLiteral("firestore.log"));
    int firestore_port = 0;
    QElapsedTimer firestore_timer;
    // Used for the first launch and for retries. Each call replaces the process object, takes a
    // new port and restarts the timer, so the time reported at the end covers the last attempt and
    // not the ones before it.
    auto launch_firestore = [&] {
        // The port is free when it is asked for but not reserved, so another program can take it
        // before java binds it.
        firestore_port = free_loopback_port();
        firestore_ = std::make_unique<QProcess>();
        firestore_->setStandardOutputFile(firestore_log);
        // Merging puts errors into the same log as the output, so one tail is enough for the
        // failure message.
        firestore_->setProcessChannelMode(QProcess::MergedChannels);
        _die_with_parent(*firestore_);
        firestore_timer.start();
        firestore_->start(
            java, {"-Xms64m", "-Xmx512m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-cp",
                   FIRESTORE_JAR, "com.google.cloud.datastore.emulator.firestore.CloudFirestore",
                   "--host", "127.0.0.1", "--port", QString::number(firestore_port), "--project_id",
                   project_id(), "--single_project_mode", "true", "--rules", rules_path()});
    };
    launch_firestore();

    // The first capture is the port: a line ending in ":41873" gives "41873".
    static const QRegularExpression listening(
        QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // Counts the launch already made. The check below increments first, so 1 to 2 and 2 to 3
    // relaunch while 3 to 4 gives up: three launches at most.
    int firestore_attempts = 1;
    QElapsedTimer overall;
    overall.start();
    // Each round looks only at the emulators whose host is still empty, so a host that has been
    // set stays as it is. An error leaves the loop at once instead of using up the remaining time.
    while (overall.elapsed() < START_TIMEOUT_MS &&
           (auth_host_.isEmpty() || firestore_host_.isEmpty())) {
        if (auth_host_.isEmpty()) {
            if (auth_->state() == QProcess::NotRunning) {
                error_ =
                    QStringLiteral("the Auth emulator ended at start: %1").arg(_tail(auth_err));
                break;
            }
            const auto match = listening.match(_tail(auth_log));
            if (match.hasMatch()) {
                const QString host = QStringLiteral("127.0.0.1:") + match.captured(1);
                const Json root = _json(_client(host)->Get("/"));
                // A printed port is not enough; the root page must also report the emulator as
                // ready. The is_object() test comes first because value() throws on the null that
                // a failed request gives, and a missing entry counts as false.
                if (root.is_object() && root.value("/authEmulator/ready"_json_pointer, false)) {
                    auth_host_ = host;
                    auth_start_ms_ = auth_timer.elapsed();
                }
            }
        }
        if (firestore_host_.isEmpty()) {
            if (firestore_->state() == QProcess::NotRunning) {
                // Most likely the port was taken meanwhile: try another one.
                if (++firestore_attempts > 3) {
                    error_ = QStringLiteral("the Firestore emulator ended at start: %1")
                                 .arg(_tail(firestore_log));
                    break;
                }
                launch_firestore();
            } else {
                const QString host = QStringLiteral("127.0.0.1:%1").arg(firestore_port);
                auto client = _client(host);
                // Shorter than the usual 5 s, so that a probe of a server that is not up yet does
                // not hold back the polling of the other one.
                client->set_connection_timeout(1, 0);
                const auto result = client->Get("/");
                // find() == 0 means that the body begins with "Ok"; text after it does not matter.
                if (result && result->status == 200 && result->body.find("Ok") == 0) {
                    firestore_host_ = host;
                    firestore_start_ms_ = firestore_timer.elapsed();
                }
            }
        }
        QThread::msleep(100);
    }
    // Reached without an error only when time ran out, so a more exact message from the loop is
    // kept. The text names the side that is missing: a host that was found is shown, the other
    // reads "not ready".
    if (error_.isEmpty() && (auth_host_.isEmpty() || firestore_host_.isEmpty()))
        error_ =
            QStringLiteral(
                "the Firebase emulators did not answer within %1 s (auth: %2, "
                "firestore: %3)")
                .arg(START_TIMEOUT_MS / 1000)
                .arg(auth_host_.isEmpty() ? QStringLiteral("not ready") : auth_host_,
                     firestore_host_.isEmpty() ? QStringLiteral("not ready") : firestore_host_);
    if (error_.isEmpty()) {
        // Storage was launched before the other two, so much of its start has usually passed by
        // now. shared() blocks until it is ready or has failed, and its error becomes the error of
        // this object.
        const StorageEmulator& storage = StorageEmulator::shared();
        if (!storage.ok()) error_ = storage.error();
    }
    // error_ already holds the log excerpts it needs, which matters because stop() removes the
    // folder with the logs.
    if (!error_.isEmpty()) {
        stop();
        return;
    }
    export_hosts();
    std::fprintf(stderr, "[emulators] auth %s ready after %lld ms, firestore %s after %lld ms\n",
                 qPrintable(auth_host_), static_cast<long long>(auth_start_ms_),
                 qPrintable(firestore_host_), static_cast<long long>(firestore_start_ms_));
}

// Can be called again, since a process already released is skipped. Each emulator gets 5 s to end
// after SIGTERM and another 5 s after SIGKILL, so the waits add up to at most 20 s for the two.
void FirebaseEmulators::stop() {
    for (auto* process : {&auth_, &firestore_}) {
        if (!*process) continue;
        if ((*process)->state() != QProcess::NotRunning) {
            (*process)->terminate();  // SIGTERM to that PID only
            if (!(*process)->waitForFinished(5000)) {
                (*process)->kill();
                (*process)->waitForFinished(5000);
            }
        }
        // Released only after the waits above, because destroying a QProcess that still runs kills
        // it abruptly.
        process->reset();
    }
    // The shared instance lives until the program ends; its logs and data go with the stop.
    work_dir_.remove();
}

// Changes this process's own environment, where clients under test look for the emulators and from
// which processes started later inherit. SetUp repeats the call, so a test that altered a variable
// does not affect the next one.
void FirebaseEmulators::export_hosts() const {
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", auth_host_.toUtf8());
    qputenv("FIRESTORE_EMULATOR_HOST", firestore_host_.toUtf8());
    StorageEmulator::shared().export_host();
}

QString FirebaseEmulators::storage_host() const {
    return StorageEmulator::shared().host();
}

// Both deletes are sent before either answer is checked, so a failure in Auth does not keep
// Firestore from being emptied. The && chain then goes on to the email setting and Storage only
// when both returned 200.
bool FirebaseEmulators::reset() const {
    if (!ok()) return false;
    const std::string project = project_id().toStdString();
    const auto auth = _client(auth_host_)->Delete("/emulator/v1/projects/" + project + "/accounts");
    const auto store =
        _client(firestore_host_)
            ->Delete("/emulator/v1/projects/" + project + "/databases/(default)/documents");
    return auth && auth->status == 200 && store && store->status == 200 &&
           set_email_privacy(false) && StorageEmulator::shared().reset();
}

// ---- Authentication -------------------------------------------------------------------------

std::optional<QString> FirebaseEmulators::create_user(const QString& email, const QString& password,
                                                      const QString& display_name,
                                                      const QString& uid) const {
    // Optional fields are sent only when they are filled. With an empty uid the emulator picks the
    // id, so callers should use the returned one. A refused request, such as one for an email
    // already registered, gives nullopt.
    Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    if (!display_name.isEmpty()) body["displayName"] = display_name.toStdString();
    if (!uid.isEmpty()) body["localId"] = uid.toStdString();
    const Json answer = _json(_client(auth_host_)
                                  ->Post("/identitytoolkit.googleapis.com/v1/projects/" +
                                             project_id().toStdString() + "/accounts",
                                         OWNER, body.dump(), "application/json"));
    if (!answer.is_object() || !answer.contains("localId")) return std::nullopt;
    return QString::fromStdString(answer["localId"].get<std::string>());
}

std::optional<QString> FirebaseEmulators::id_token(const QString& email,
                                                   const QString& password) const {
    // Signs in as an ordinary client, without the owner header, so the token stands for the user
    // and the security rules apply to requests made with it.
    const Json body = {{"email", email.toStdString()},
                       {"password", password.toStdString()},
                       {"returnSecureToken", true}};
    const Json answer = _json(_client(auth_host_)
                                  ->Post("/identitytoolkit.googleapis.com/v1/"
                                         "accounts:signInWithPassword?key=any-key",
                                         body.dump(), "application/json"));
    if (!answer.is_object() || !answer.contains("idToken")) return std::nullopt;
    return QString::fromStdString(answer["idToken"].get<std::string>());
}

// Used both for the check before the launch and for the launch itself, so the two cannot disagree
// about the file.
QString FirebaseEmulators::rules_path() {
    return QStringLiteral(WRENHOLLOW_SOURCE_DIR "/firebase/firestore.rules");
}

namespace {
// Shared by the two setters below. `body` must carry "localId", which names the account to change.
bool _update_user(const QString& host, const QString& project, const Json& body) {
    const auto result = _client(host)->Post(
        "/identitytoolkit.googleapis.com/v1/projects/" + project.toStdString() + "/accounts:update",
        OWNER, body.dump(), "application/json");
    return result && result->status == 200;
}
}  // namespace

// The service takes the claims as JSON text inside a string, hence dump(): {"role": "admin"} is
// sent as one quoted string, not as a nested object. Tokens issued earlier keep their old claims,
// so fetch a new one with id_token() afterwards.
bool FirebaseEmulators::set_custom_claims(const QString& uid, const Json& claims) const {
    return _update_user(auth_host_, project_id(),
                        {{"localId", uid.toStdString()}, {"customAttributes", claims.dump()}});
}

bool FirebaseEmulators::set_disabled(const QString& uid, bool disabled) const {
    return _update_user(auth_host_, project_id(),
                        {{"localId", uid.toStdString()}, {"disableUser", disabled}});
}

Json FirebaseEmulators::lookup_user(const QString& uid) const {
    // The lookup takes a list of ids; one id is sent, so the first entry of the answer is the
    // user.
    const Json body = {{"localId", Json::array({uid.toStdString()})}};
    const Json answer = _json(_client(auth_host_)
                                  ->Post("/identitytoolkit.googleapis.com/v1/projects/" +
                                             project_id().toStdString() + "/accounts:lookup",
                                         OWNER, body.dump(), "application/json"));
    // The order of the checks matters: [] on a constant object needs an existing key, so
    // contains() has to come first. An unknown uid ends here as null.
    if (!answer.is_object() || !answer.contains("users") || answer["users"].empty()) return nullptr;
    return answer["users"][0];
}

Json FirebaseEmulators::list_users() const {
    const Json answer = _json(_client(auth_host_)
                                  ->Post("/identitytoolkit.googleapis.com/v1/projects/" +
                                             project_id().toStdString() + "/accounts:query",
                                         OWNER, "{}", "application/json"));
    // A failed request gives an empty list, the same answer as an emulator without accounts.
    if (!answer.is_object()) return Json::array();
    return answer.value("userInfo", Json::array());
}

// Lists the codes that the emulator keeps instead of sending mail, for example for a password
// reset, so a test can follow such a flow without a mailbox.
Json FirebaseEmulators::oob_codes() const {
    const Json answer =
        _json(_client(auth_host_)
                  ->Get("/emulator/v1/projects/" + project_id().toStdString() + "/oobCodes"));
    if (!answer.is_object()) return Json::array();
    return answer.value("oobCodes", Json::array());
}

// With this setting on, Firebase no longer tells a client whether an email address is registered.
// It belongs to the project, not to an account, which is why reset() turns it off separately.
bool FirebaseEmulators::set_email_privacy(bool enabled) const {
    const Json body = {{"emailPrivacyConfig", {{"enableImprovedEmailPrivacy", enabled}}}};
    const auto result =
        _client(auth_host_)
            ->Patch("/emulator/v1/projects/" + project_id().toStdString() + "/config", body.dump(),
                    "application/json");
    return result && result->status == 200;
}

// ---- Firestore -----------------------------------------------------------------------------

Json FirebaseEmulators::to_firestore_value(const Json& plain) {
    if (plain.is_null()) return {{"nullValue", nullptr}};
    if (plain.is_boolean()) return {{"booleanValue", plain.get<bool>()}};
    // Has to come before is_number(), which is true for integers as well. Firestore's REST format
    // carries integers as text, so 3 becomes {"integerValue": "3"} while 3.5 becomes
    // {"doubleValue": 3.5}.
    if (plain.is_number_integer())
        return {{"integerValue", std::to_string(plain.get<std::int64_t>())}};
    if (plain.is_number()) return {{"doubleValue", plain.get<double>()}};
    if (plain.is_string()) return {{"stringValue", plain.get<std::string>()}};
    if (plain.is_array()) {
        Json values = Json::array();
        for (const Json& item : plain) values.push_back(to_firestore_value(item));
        return {{"arrayValue", {{"values", values}}}};
    }
    // After the cases above the value is taken as an object. Its members are converted
    // recursively, so nested maps and lists may be mixed freely.
    Json fields = Json::object();
    for (const auto& [key, value] : plain.items()) fields[key] = to_firestore_value(value);
    return {{"mapValue", {{"fields", fields}}}};
}

Json FirebaseEmulators::from_firestore_value(const Json& value) {
    // A Firestore value is an object whose single key names the type, so the first key decides:
    // {"integerValue": "42"} gives the number 42. A timestamp comes back as plain text, so
    // converting it again yields a stringValue. A nullValue and kinds not listed here end as null.
    if (!value.is_object() || value.empty()) return nullptr;
    const auto first = value.begin();
    const std::string kind = first.key();
    const Json& inner = first.value();
    if (kind == "stringValue" || kind == "timestampValue" || kind == "referenceValue") return inner;
    if (kind == "booleanValue") return inner;
    if (kind == "integerValue")
        return inner.is_string() ? Json(std::stoll(inner.get<std::string>())) : inner;
    if (kind == "doubleValue") return inner;
    if (kind == "arrayValue") {
        Json out = Json::array();
        // An empty list may arrive without "values", so the default keeps it an empty list instead
        // of failing.
        const Json values = inner.value("values", Json::array());
        for (const Json& item : values) out.push_back(from_firestore_value(item));
        return out;
    }
    if (kind == "mapValue") {
        Json out = Json::object();
        // Held in a local on purpose of lifetime: items() refers to the object it is called on,
        // and a temporary would be gone before the loop body runs.
        const Json fields = inner.value("fields", Json::object());
        for (const auto& [key, item] : fields.items()) out[key] = from_firestore_value(item);
        return out;
    }
    return nullptr;
}

bool FirebaseEmulators::put_document(const QString& path, const Json& plain_fields) const {
    // A document's top level is a bare set of fields, not a mapValue, so the fields are converted
    // one by one: {"age": 7} becomes {"age": {"integerValue": "7"}}.
    Json fields = Json::object();
    for (const auto& [key, value] : plain_fields.items()) fields[key] = to_firestore_value(value);
    return put_document_fields(path, fields);
}

// Takes fields already in Firestore's form, for types that to_firestore_value() does not produce,
// such as timestampValue. The PATCH has no update mask, so it creates the document or replaces its
// whole content; fields left out are removed.
bool FirebaseEmulators::put_document_fields(const QString& path,
                                            const Json& firestore_fields) const {
    const Json body = {{"fields", firestore_fields}};
    const auto result = _client(firestore_host_)
                            ->Patch(_documents_path(project_id()) + _encode_path(path), OWNER,
                                    body.dump(), "application/json");
    return result && result->status == 200;
}

Json FirebaseEmulators::get_document_fields(const QString& path) const {
    const Json answer = _json(
        _client(firestore_host_)->Get(_documents_path(project_id()) + _encode_path(path), OWNER));
    // Keeps two cases apart: a document that does not exist gives null, one without fields gives
    // an empty object.
    if (!answer.is_object()) return nullptr;
    return answer.value("fields", Json::object());
}

Json FirebaseEmulators::get_document(const QString& path) const {
    const Json fields = get_document_fields(path);
    if (fields.is_null()) return nullptr;
    // Wrapping the fields in a mapValue lets the general conversion handle the whole document in
    // one call.
    return from_firestore_value({{"mapValue", {{"fields", fields}}}});
}

// ---- Cloud Storage ---------------------------------------------------------------------------

namespace {

class StopStorageAtEnd : public ::testing::Environment {
  public:
    void TearDown() override { StorageEmulator::shared().stop(); }
};

}  // namespace

// Launches without waiting, so the start can overlap with that of the other emulators. Storage
// registers its own environment, so it is also stopped in a program that never uses
// FirebaseEmulators.
StorageEmulator& StorageEmulator::launched() {
    static StorageEmulator* instance = [] {
        auto* emulator = new StorageEmulator();
        ::testing::AddGlobalTestEnvironment(new StopStorageAtEnd);
        emulator->launch();
        return emulator;
    }();
    return *instance;
}

// The entry for callers that need a settled state: on return, either the host or the error is set.
StorageEmulator& StorageEmulator::shared() {
    StorageEmulator& emulator = launched();
    emulator.wait_until_ready();
    return emulator;
}

StorageEmulator::StorageEmulator() = default;

StorageEmulator::~StorageEmulator() {
    stop();
}

qint64 StorageEmulator::pid() const {
    return process_ ? process_->processId() : 0;
}

// Leaves either error_ set or a process started. wait_until_ready() relies on this when it uses
// process_ after checking error_.
void StorageEmulator::launch() {
    const QString launcher = _emulators_dir() + QStringLiteral("/storage_emulator.js");
    const QString package = _emulators_dir() + QStringLiteral("/node_modules/firebase-tools");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(package)) {
        error_ = QStringLiteral("the Firebase emulators are not installed (%1); run scripts/setup")
                     .arg(node.isEmpty() ? QStringLiteral("node missing") : package);
        return;
    }
    if (!work_dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the storage emulator");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CI"), QStringLiteral("true"));
    env.insert(QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work_dir_.filePath(QStringLiteral("config")));
    const QString log = work_dir_.filePath(QStringLiteral("storage.log"));
    const QString err = work_dir_.filePath(QStringLiteral("storage.err"));
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setStandardOutputFile(log);
    process_->setStandardErrorFile(err);
    _die_with_parent(*process_);
    // Started just before the process, so it serves both as the deadline and as the reported start
    // time.
    timer_.start();
    process_->start(
        node, {launcher, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--project"),
               QString::fromLatin1(EMULATOR_PROJECT_ID), QStringLiteral("--data-dir"),
               work_dir_.filePath(QStringLiteral("data"))});
}

void StorageEmulator::wait_until_ready() {
    // The outcome is settled once; later calls return here at once, which keeps the repeated use
    // of shared() cheap.
    if (!host_.isEmpty() || !error_.isEmpty()) return;
    // The two names must match those in launch(), which directs the process's output to these
    // files.
    const QString log = work_dir_.filePath(QStringLiteral("storage.log"));
    const QString err = work_dir_.filePath(QStringLiteral("storage.err"));
    static const QRegularExpression listening(
        QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    while (timer_.elapsed() < START_TIMEOUT_MS) {
        if (process_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("the Storage emulator ended at start: %1").arg(_tail(err));
            break;
        }
        const auto match = listening.match(_tail(log));
        if (match.hasMatch()) {
            const QString host = QStringLiteral("127.0.0.1:") + match.captured(1);
            // A listing of the demo bucket (the bucket listing would look up the project).
            const auto answer = _client(host)->Get(
                "/storage/v1/b/" + std::string(EMULATOR_PROJECT_ID) + ".appspot.com/o");
            if (answer && answer->status == 200) {
                host_ = host;
                start_ms_ = timer_.elapsed();
                break;
            }
        }
        QThread::msleep(100);
    }
    if (error_.isEmpty() && host_.isEmpty())
        error_ = QStringLiteral("the Storage emulator did not answer within %1 s: %2")
                     .arg(START_TIMEOUT_MS / 1000)
                     .arg(_tail(err));
    if (!error_.isEmpty()) {
        stop();
        return;
    }
    export_host();
    std::fprintf(stderr, "[emulators] storage %s ready after %lld ms\n", qPrintable(host_),
                 static_cast<long long>(start_ms_));
}

// A second call finds no process and returns. The data folder lies inside work_dir_, so the stored
// objects go with the logs.
void StorageEmulator::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();  // SIGTERM to that PID only
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
    work_dir_.remove();
}

void StorageEmulator::export_host() const {
    // Without a host the variable stays as it was, rather than being set to an empty value.
    if (!host_.isEmpty()) qputenv("FIREBASE_STORAGE_EMULATOR_HOST", host_.toUtf8());
}

bool StorageEmulator::reset() const {
    if (!ok()) return false;
    const auto answer = _client(host_)->Post("/internal/reset", "", "text/plain");
    return answer && answer->status == 200;
}

// Bucket and name each have to be one path segment, so slashes are encoded too: "reports/a.pdf"
// becomes "reports%2Fa.pdf". This differs from _encode_path(), which keeps them as separators. The
// result is the object's metadata, or null when it does not exist.
Json StorageEmulator::object(const QString& bucket, const QString& name) const {
    if (!ok()) return nullptr;
    return _json(_client(host_)->Get("/storage/v1/b/" +
                                         QUrl::toPercentEncoding(bucket).toStdString() + "/o/" +
                                         QUrl::toPercentEncoding(name).toStdString(),
                                     OWNER));
}

std::optional<QByteArray> StorageEmulator::object_bytes(const QString& bucket,
                                                        const QString& name) const {
    if (!ok()) return std::nullopt;
    // "alt=media" asks for the content instead of the metadata. The bytes are returned unparsed,
    // so binary files and empty ones come through; nullopt means that the object could not be
    // fetched.
    const auto answer =
        _client(host_)->Get("/storage/v1/b/" + QUrl::toPercentEncoding(bucket).toStdString() +
                                "/o/" + QUrl::toPercentEncoding(name).toStdString() + "?alt=media",
                            OWNER);
    if (!answer || answer->status != 200) return std::nullopt;
    return QByteArray::fromStdString(answer->body);
}

// ---- test base ------------------------------------------------------------------------------

void FirebaseEmulatorTest::SetUp() {
    // The first test of the program pays for the start. A failed assertion here keeps the test
    // body from running, so when the emulators are down each test reports the start error itself
    // instead of later failures that follow from it.
    FirebaseEmulators& shared = FirebaseEmulators::shared();
    ASSERT_TRUE(shared.ok()) << shared.error().toStdString();
    shared.export_hosts();
    ASSERT_TRUE(shared.reset()) << "could not empty the emulators";
}

}  // namespace wh::test
