/*
 * Runs a private D-Bus session bus and an AT-SPI accessibility bus for tests, and reads the
 * accessibility tree of a running program through them. start() has to succeed first, because
 * environment() hands out the session address it obtained. The tested program is launched with
 * that environment, and read_tree() then runs a Python script with the same settings and turns its
 * JSON into nodes. stop() ends both processes in reverse order.
 */
#include "support/accessibility_bus.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

namespace wh::test {

namespace {

// Debian's interpreter: python3-gi and the AT-SPI typelib are installed for it, not for a
// python3 that a version manager may put first on PATH.
const char* const SYSTEM_PYTHON = "/usr/bin/python3";
// The macro must expand to a string literal, since the path is joined at compile time. The script
// is run from the source tree.
const char* const TREE_SCRIPT = WRENHOLLOW_SOURCE_DIR "/tests/support/atspi_tree.py";

// The location differs between distributions. The first executable one wins, and an empty result
// makes start() fail.
QString bus_launcher() {
    for (const char* path :
         {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return {};
}

// Asks politely first and kills after 5 seconds. A process that never ran is left alone, so stop()
// also works after a partial start or when called twice.
void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A value that is not an array gives an empty list.
QStringList strings(const QJsonValue& value) {
    QStringList out;
    for (const auto& item : value.toArray()) out << item.toString();
    return out;
}

}  // namespace

QString AccessibleNode::describe() const {
    // One arg() call with all four values fills the markers in a single pass, so a "%1" inside a
    // name is not replaced in turn.
    return QStringLiteral("%1 '%2' in '%3' at %4").arg(role, name, window, path);
}

// The first match in the reader's order, returned as a copy that stays valid without the tree.
std::optional<AccessibleNode> AccessibleTree::find(
    const std::function<bool(const AccessibleNode&)>& match) const {
    for (const AccessibleNode& node : nodes)
        if (match(node)) return node;
    return std::nullopt;
}

QStringList AccessibleTree::windows() const {
    QStringList out;
    for (const AccessibleNode& node : nodes)
        if (node.depth == 1) out << node.name;
    return out;
}

// Each failure returns false and writes a reason to error, which must not be null. On true both
// buses are running.
bool AccessibilityBus::start(const QString& display, QString* error) {
    display_ = display;
    const QString launcher = bus_launcher();
    if (launcher.isEmpty() || QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
        QStandardPaths::findExecutable("dbus-send").isEmpty() ||
        !QFileInfo(QString::fromLatin1(SYSTEM_PYTHON)).isExecutable()) {
        *error = QStringLiteral(
            "dbus-daemon, dbus-send, at-spi-bus-launcher or /usr/bin/python3 is missing "
            "(packages dbus, at-spi2-core, python3-gi, gir1.2-atspi-2.0; run scripts/setup)");
        return false;
    }
    if (!runtime_.isValid()) {
        *error = QStringLiteral("no temporary folder for the buses");
        return false;
    }
    ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);

    // The session bus: it prints its address once it accepts connections.
    session_bus_.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon our direct child, so stop() can end it. The address goes to
    // standard output.
    session_bus_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    session_bus_.start();
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    // The address may arrive in pieces and is complete only at the newline. The short waits let an
    // early exit be noticed.
    while (waited.elapsed() < 10000 && !out.contains('\n')) {
        if (session_bus_.state() == QProcess::NotRunning) break;
        session_bus_.waitForReadyRead(200);
        out += session_bus_.readAllStandardOutput();
    }
    session_address_ = QString::fromLocal8Bit(out).section('\n', 0, 0).trimmed();
    if (session_address_.isEmpty()) {
        *error = QStringLiteral("dbus-daemon did not start: %1")
                     .arg(QString::fromLocal8Bit(session_bus_.readAllStandardError()));
        stop();
        return false;
    }

    // The accessibility bus, started here (not activated by the session bus) so that this
    // test owns it. Its sockets go to the private runtime folder.
    QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    env.insert("XDG_RUNTIME_DIR", runtime_.path());
    launcher_.setProcessEnvironment(env);
    launcher_.setProgram(launcher);
    // Brings the accessibility bus up at once rather than on the first request for it.
    launcher_.setArguments({"--launch-immediately"});
    launcher_.setProcessChannelMode(QProcess::MergedChannels);
    // Nobody reads this output, so both channels are discarded.
    launcher_.setStandardOutputFile(QProcess::nullDevice());
    launcher_.start();
    if (!launcher_.waitForStarted(10000)) {
        *error = QStringLiteral("at-spi-bus-launcher did not start: ") + launcher_.errorString();
        stop();
        return false;
    }
    // Ready once it owns its name on the session bus; an application asking earlier would
    // have the session bus activate a second launcher.
    waited.restart();
    // The 15 seconds are checked between queries, so a slow last one can run past them. A launcher
    // that has died ends the wait early.
    while (waited.elapsed() < 15000 && launcher_.state() != QProcess::NotRunning) {
        QProcess ask;
        ask.setProcessEnvironment(env);
        ask.start(QStringLiteral("dbus-send"),
                  {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                   "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"});
        if (ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true"))
            return true;
        QThread::msleep(100);
    }
    *error = QStringLiteral("the accessibility bus never came up");
    stop();
    return false;
}

void AccessibilityBus::stop() {
    // The launcher ends its accessibility bus (and with it the registry) on the way out.
    end(launcher_);
    end(session_bus_);
    session_address_.clear();
}

// Needs a started bus. An inherited AT_SPI_BUS_ADDRESS is removed because it would lead to the
// desktop's accessibility bus instead of this one.
QProcessEnvironment AccessibilityBus::environment(QProcessEnvironment base) const {
    base.insert("DBUS_SESSION_BUS_ADDRESS", session_address_);
    base.insert("DISPLAY", display_);
    base.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    base.remove("AT_SPI_BUS_ADDRESS");
    return base;
}

AccessibleTree AccessibilityBus::read_tree(qint64 pid, int wait_s) const {
    AccessibleTree tree;
    QProcess reader;
    reader.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    reader.start(QString::fromLatin1(SYSTEM_PYTHON),
                 {QString::fromLatin1(TREE_SCRIPT), QString::number(pid), "--wait",
                  QString::number(wait_s)});
    // The script gets wait_s for its own waiting and 90 seconds more for the rest: with 10 the
    // limit is 100 seconds.
    if (!reader.waitForFinished((wait_s + 90) * 1000)) {
        reader.kill();
        reader.waitForFinished(5000);
        tree.error = QStringLiteral("the AT-SPI reader hung");
        return tree;
    }
    const QByteArray out = reader.readAllStandardOutput();
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    // Output that is not JSON parses to an empty object and lands here too. The script's own error
    // is preferred, then the last 2000 characters of its error output.
    if (!root.value("ok").toBool()) {
        tree.error = root.value("error").toString();
        if (tree.error.isEmpty())
            tree.error = QStringLiteral("the AT-SPI reader failed: ") +
                         QString::fromLocal8Bit(reader.readAllStandardError()).right(2000);
        return tree;
    }
    for (const auto& value : root.value("nodes").toArray()) {
        const QJsonObject o = value.toObject();
        // Fields missing from the JSON become empty strings, empty lists or 0.
        AccessibleNode node;
        node.window = o.value("window").toString();
        node.path = o.value("path").toString();
        node.role = o.value("role").toString();
        node.name = o.value("name").toString();
        node.description = o.value("description").toString();
        node.labelled_by = strings(o.value("labelled_by"));
        node.states = strings(o.value("states"));
        node.x = o.value("x").toInt();
        node.y = o.value("y").toInt();
        node.width = o.value("width").toInt();
        node.height = o.value("height").toInt();
        node.depth = o.value("depth").toInt();
        tree.nodes << node;
    }
    tree.ok = true;
    return tree;
}

}  // namespace wh::test
