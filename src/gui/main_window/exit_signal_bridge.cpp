/*
 * Turns SIGTERM, SIGINT and the normal process end into Qt signals of the one active bridge. The
 * handler writes a byte into a socket pair, the notifier wakes the event loop, and _read_signals()
 * drains the pair and emits. The pair and the at-exit registration outlive a bridge, so a later
 * one reuses them.
 */
#include "gui/main_window/exit_signal_bridge.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "gui/main_window/logging.h"

namespace wh {

namespace {

// [0] written by the handler, [1] read by the notifier. Created once and kept open for the
// whole process, since a handler may run at any time.
int g_signal_fds[2] = {-1, -1};
ExitSignalBridge* g_active_bridge = nullptr;
bool g_atexit_registered = false;

extern "C" void wh_write_signal_number(int signal_number) {
#ifdef Q_OS_UNIX
    // The handler can interrupt code that is about to read errno, so the value write() may leave
    // there must not leak out.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (g_signal_fds[0] >= 0) {
        const ssize_t written = ::write(g_signal_fds[0], &byte, 1);
        (void)written;
    }
    errno = saved_errno;
#else
    (void)signal_number;
#endif
}

void restore_default_signal_handlers() {
#ifdef Q_OS_UNIX
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
}

#ifdef Q_OS_UNIX
bool ensure_socket_pair() {
    if (g_signal_fds[0] >= 0) return true;
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCInfo(lcMainWindow).noquote() << "No signal channel:" << strerror(errno);
        return false;
    }
    // Without O_NONBLOCK a full channel would hang the handler, and the read loop would block
    // after the last byte instead of ending.
    for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    g_signal_fds[1] = fds[1];
    // Set last, because the handler and the check above take a valid [0] as the sign that the pair
    // is ready.
    g_signal_fds[0] = fds[0];
    return true;
}
#endif

}  // namespace

ExitSignalBridge::ExitSignalBridge(QObject* parent) : QObject(parent) {
    if (g_active_bridge) {
        // Two notifiers would compete for the same bytes, so the earlier bridge loses its own; the
        // bridge object itself stays with its owner.
        delete g_active_bridge->_notifier;
        g_active_bridge->_notifier = nullptr;
        g_active_bridge->_signals_installed = false;
    }
    g_active_bridge = this;
    if (!g_atexit_registered) {
        g_atexit_registered = std::atexit(&ExitSignalBridge::_at_exit) == 0;
        if (!g_atexit_registered) qCInfo(lcMainWindow).noquote() << "The exit hook was refused.";
    }
#ifdef Q_OS_UNIX
    if (!ensure_socket_pair()) return;
    _notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { _read_signals(); });
    struct sigaction action {};
    action.sa_handler = wh_write_signal_number;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Starts true and falls to false on a single refusal, although the other handler may then
    // still be installed.
    _signals_installed = true;
    for (int number : {SIGTERM, SIGINT}) {
        if (sigaction(number, &action, nullptr) != 0) {
            qCInfo(lcMainWindow).noquote() << "The handler for signal" << number << "was refused.";
            _signals_installed = false;
        }
    }
#else
    qCInfo(lcMainWindow).noquote() << "Signal handlers are not installed on this platform.";
#endif
}

ExitSignalBridge::~ExitSignalBridge() {
    // A replaced bridge must leave the handlers alone, since they now serve its successor.
    if (g_active_bridge != this) return;
    g_active_bridge = nullptr;
    // Nobody reads the socket pair any more: signals end the process the default way.
    restore_default_signal_handlers();
}

void ExitSignalBridge::_read_signals() {
#ifdef Q_OS_UNIX
    unsigned char buffer[16];
    int received = 0;
    for (;;) {
        const ssize_t n = ::read(g_signal_fds[1], buffer, sizeof buffer);
        if (n <= 0) break;
        // Waiting signals are merged and the latest wins: bytes 2 and 15 read together give one
        // signal_received(15).
        received = buffer[n - 1];
    }
    if (received > 0) emit signal_received(received);
#endif
}

void ExitSignalBridge::_at_exit() {
    // The hook cannot be unregistered, so it may run after the last bridge is gone; the pointer is
    // null then and nothing is emitted.
    if (g_active_bridge) emit g_active_bridge->process_exiting();
}

}  // namespace wh
