#pragma once
// What the main window asks of the report workspace (the controller that keeps the report on
// screen in step with the school's report service and the local recovery store). The window
// holds it through this small interface so that the sign-in flow and the tests do not depend
// on the controller's network half. All calls are made on the GUI thread.
#include <memory>

namespace wh {

struct TeacherSession;

class ReportWorkspace {
  public:
    virtual ~ReportWorkspace() = default;
    // Saves what is on screen locally when it changed since the last save.
    virtual void save_local() = 0;
    // Asks for a private backup of the report on the service (later, off the GUI thread).
    virtual void queue_backup() = 0;
    // While loading, local saves are suppressed (the window sets it while it rebuilds the
    // report for another teacher; the next open ends it).
    virtual bool loading() const = 0;
    virtual void set_loading(bool loading) = 0;
    virtual bool publishing() const = 0;
    // A teacher signed in (or the account was switched): load the report of the class.
    virtual void signed_in(const std::shared_ptr<TeacherSession>& session) = 0;
    // Nobody is signed in: the report stays disabled until someone signs in.
    virtual void signed_out() = 0;
};

}  // namespace wh
