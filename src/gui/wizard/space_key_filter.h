#pragma once
// Turns the Space key into one press and one release per hold. Auto-repeated events are
// swallowed. A release is held back for RELEASE_DEFER_MS and a press that follows within that
// time cancels it: X11 delivers key auto-repeat as a release immediately followed by a press,
// without the auto-repeat flag.
#include <QObject>
#include <functional>

class QKeyEvent;
class QTimer;

namespace wh {

class SpaceKeyFilter : public QObject {
    Q_OBJECT
  public:
    static constexpr int RELEASE_DEFER_MS = 80;

    // `is_held` tells whether the owner took the last press; a release without one is
    // dropped at once, so it cannot swallow the next press.
    SpaceKeyFilter(std::function<void()> on_press, std::function<void()> on_release,
                   std::function<bool()> is_held, QObject* parent);

    // A Space press or release (auto-repeated or not): handled, and true. Other keys: false.
    bool handle(const QKeyEvent* event);
    // A held-back release is waiting.
    bool release_pending() const;
    // Drops a held-back release.
    void reset();

  private:
    void _press();
    void _release();
    void _release_now();

    std::function<void()> _on_press;
    std::function<void()> _on_release;
    std::function<bool()> _is_held;
    QTimer* _release_timer = nullptr;
};

}  // namespace wh
