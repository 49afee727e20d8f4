#pragma once
// Service calls the GUI thread must wait for, made without freezing the window: the call runs
// on a thread of its own while the GUI thread keeps handling paints, timers and the window
// system (so the window repaints and answers), but no keyboard or mouse input (it waits until
// the call is over, so nothing conflicting can start meanwhile); the busy cursor shows. Off the
// GUI thread, or without an application, the call simply runs. The call's result comes back,
// its exception is raised again here.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <future>
#include <utility>

namespace wh {

template <typename Work>
auto run_answering(Work&& work) -> decltype(work()) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return work();
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QApplication::restoreOverrideCursor();
    return result.get();
}

}  // namespace wh
