/*
 * Drives the owner's callbacks from key events and a single-shot timer, whose running state is the
 * only record of a pending release. A press calls on_press unless the timer runs; a release merely
 * starts the timer, and its timeout calls on_release. The timeout needs a running Qt event loop.
 */
#include "gui/wizard/space_key_filter.h"

#include <QKeyEvent>
#include <QTimer>

namespace wh {

SpaceKeyFilter::SpaceKeyFilter(std::function<void()> on_press, std::function<void()> on_release,
                               std::function<bool()> is_held, QObject* parent)
    : QObject(parent),
      _on_press(std::move(on_press)),
      _on_release(std::move(on_release)),
      _is_held(std::move(is_held)) {
    _release_timer = new QTimer(this);
    _release_timer->setSingleShot(true);
    _release_timer->setInterval(RELEASE_DEFER_MS);
    connect(_release_timer, &QTimer::timeout, this, [this] { _release_now(); });
}

bool SpaceKeyFilter::handle(const QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (event->isAutoRepeat()) return true;
    if (event->type() == QEvent::KeyPress)
        _press();
    else
        _release();
    return true;
}

bool SpaceKeyFilter::release_pending() const {
    return _release_timer->isActive();
}

void SpaceKeyFilter::reset() {
    // The stopped release is lost, not postponed: on_release is not called for it.
    _release_timer->stop();
}

void SpaceKeyFilter::_press() {
    if (_release_timer->isActive()) {
        // A release followed at once by a press: the key is still held.
        _release_timer->stop();
        // Neither callback runs here: a release and a press 30 ms apart count as one unbroken
        // hold.
        return;
    }
    if (_on_press) _on_press();
}

void SpaceKeyFilter::_release() {
    if (_is_held && !_is_held()) return;
    _release_timer->start();
}

void SpaceKeyFilter::_release_now() {
    if (_on_release) _on_release();
}

}  // namespace wh
