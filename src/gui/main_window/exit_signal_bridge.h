#pragma once
// SIGINT and SIGTERM, and the normal process end, as Qt signals on the GUI thread. The low-level
// signal handler only writes the signal number into a socket pair; a socket notifier reads it
// on the GUI thread, where the saving can run safely.
#include <QObject>

class QSocketNotifier;

namespace wh {

class ExitSignalBridge : public QObject {
    Q_OBJECT
  public:
    // Becomes the process's one active bridge (an earlier one stops listening), installs the
    // handlers for SIGTERM and SIGINT and registers the at-exit hook once per process. A platform
    // that refuses a handler is logged and ignored.
    explicit ExitSignalBridge(QObject* parent = nullptr);
    // The active bridge gives the signals back to their default handling.
    ~ExitSignalBridge() override;

    // Whether SIGTERM and SIGINT now reach this bridge.
    bool signals_installed() const { return _signals_installed; }

  signals:
    // A SIGTERM or SIGINT arrived (delivered on the GUI thread).
    void signal_received(int signal_number);
    // The process is ending normally (the at-exit hook; runs after the event loop).
    void process_exiting();

  private:
    void _read_signals();
    static void _at_exit();

    QSocketNotifier* _notifier = nullptr;
    bool _signals_installed = false;
};

}  // namespace wh
