// The Space key filter: one press and one release per hold, auto-repeat swallowed, and a
// release followed at once by a press (X11 auto-repeat) counted as a held key.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QObject>
#include <QTest>

#include "gui/wizard/space_key_filter.h"
#include "support/eventually.h"

using namespace wh;

namespace {

struct Counts {
    int presses = 0;
    int releases = 0;
    bool held = false;
};

bool send(SpaceKeyFilter& filter, QEvent::Type type, Qt::Key key = Qt::Key_Space,
          bool autorepeat = false) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autorepeat);
    return filter.handle(&event);
}

TEST(SpaceKeyFilter, OneHoldGivesOnePressAndOneDeferredRelease) {
    QObject owner;
    Counts c;
    SpaceKeyFilter filter([&] { ++c.presses, c.held = true; },
                          [&] { ++c.releases, c.held = false; }, [&] { return c.held; }, &owner);
    EXPECT_FALSE(send(filter, QEvent::KeyPress, Qt::Key_A));
    EXPECT_TRUE(send(filter, QEvent::KeyPress));
    EXPECT_TRUE(send(filter, QEvent::KeyPress, Qt::Key_Space, true));
    EXPECT_TRUE(send(filter, QEvent::KeyRelease, Qt::Key_Space, true));
    // The release + press pair of X11 auto-repeat.
    EXPECT_TRUE(send(filter, QEvent::KeyRelease));
    EXPECT_TRUE(filter.release_pending());
    EXPECT_TRUE(send(filter, QEvent::KeyPress));
    EXPECT_FALSE(filter.release_pending());
    QTest::qWait(SpaceKeyFilter::RELEASE_DEFER_MS * 2);
    EXPECT_EQ(c.presses, 1);
    EXPECT_EQ(c.releases, 0);

    send(filter, QEvent::KeyRelease);
    EXPECT_EQ(c.releases, 0);  // held back
    EXPECT_TRUE(wh::test::eventually([&] { return c.releases == 1; }));
    EXPECT_EQ(c.presses, 1);
}

TEST(SpaceKeyFilter, ARefusedPressLetsTheNextPressThrough) {
    QObject owner;
    Counts c;
    SpaceKeyFilter filter([&] { ++c.presses; }, [&] { ++c.releases; }, [&] { return c.held; },
                          &owner);
    send(filter, QEvent::KeyPress);  // the owner did not take it (held stays false)
    send(filter, QEvent::KeyRelease);
    EXPECT_FALSE(filter.release_pending());
    send(filter, QEvent::KeyPress);
    EXPECT_EQ(c.presses, 2);
    EXPECT_EQ(c.releases, 0);
}

}  // namespace
