#pragma once
// Reading an application the way a screen reader does: a private D-Bus session bus with the
// AT-SPI accessibility bus on it (at-spi-bus-launcher, from at-spi2-core), and the accessible
// tree of one process walked through AT-SPI by tests/support/atspi_tree.py (Debian's python3
// with python3-gi and gir1.2-atspi-2.0).
//
// An application joins the bus when it starts with environment() applied: the session bus
// address and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (Qt's bridge stays off otherwise). It must use
// the xcb platform: offscreen has no accessibility bridge.
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace wh::test {

// One node of the accessible tree as AT-SPI reports it.
struct AccessibleNode {
    QString window;  // name of the top-level window it is in
    QString path;    // "/role[name]/role[name]..." from the window down
    QString role;    // AT-SPI role name: "push button", "combo box", "text", "list", ...
    QString name;
    QString description;
    QStringList labelled_by;  // names of the labels tied to it (the "labelled-by" relation)
    QStringList states;       // "showing", "focusable", "editable", "enabled", ...
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    int depth = 0;

    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
    QPoint centre() const { return {x + width / 2, y + height / 2}; }
    // "push button 'OK' in Teacher Login at /dialog[...]/..." for failure messages.
    QString describe() const;
};

struct AccessibleTree {
    bool ok = false;
    QString error;
    QList<AccessibleNode> nodes;

    std::optional<AccessibleNode> find(
        const std::function<bool(const AccessibleNode&)>& match) const;
    // The top-level windows (frames and dialogs) by name.
    QStringList windows() const;
};

class AccessibilityBus {
  public:
    ~AccessibilityBus() { stop(); }
    // Starts the session bus and the accessibility bus for the X display `display`; false with
    // the reason when a program is missing or does not start.
    bool start(const QString& display, QString* error);
    void stop();
    // What a program needs to join these buses (and nothing of the caller's own session).
    QProcessEnvironment environment(QProcessEnvironment base) const;
    // The tree of process `pid` (waiting up to `wait_s` seconds for it to join the bus).
    AccessibleTree read_tree(qint64 pid, int wait_s = 20) const;

  private:
    QString display_;
    QString session_address_;
    QTemporaryDir runtime_;
    QProcess session_bus_;
    QProcess launcher_;
};

}  // namespace wh::test
