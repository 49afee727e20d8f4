// SIGINT and SIGTERM reach the GUI thread as a Qt signal through the bridge; a newer bridge
// takes over from an older one. The signals are raised in this very process: without a working
// bridge the default action would end the test program.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <csignal>
#include <memory>

#include "gui/main_window/exit_signal_bridge.h"
#include "support/eventually.h"

using namespace wh;

namespace {

#ifdef Q_OS_UNIX
TEST(ExitSignalBridgeTest, SignalsArriveOnTheEventLoop) {
    ExitSignalBridge bridge;
    ASSERT_TRUE(bridge.signals_installed());
    QSignalSpy received(&bridge, &ExitSignalBridge::signal_received);
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        received.clear();
        ASSERT_EQ(::raise(number), 0);
        EXPECT_EQ(received.count(), 0) << "nothing happens inside the low-level handler";
        ASSERT_TRUE(test::eventually([&] { return received.count() > 0; }, 5000));
        EXPECT_EQ(received.count(), 1);
        EXPECT_EQ(received.at(0).at(0).toInt(), number);
    }
}

TEST(ExitSignalBridgeTest, ANewerBridgeTakesOver) {
    auto older = std::make_unique<ExitSignalBridge>();
    QSignalSpy older_received(older.get(), &ExitSignalBridge::signal_received);
    {
        ExitSignalBridge newer;
        EXPECT_FALSE(older->signals_installed());
        QSignalSpy newer_received(&newer, &ExitSignalBridge::signal_received);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(test::eventually([&] { return newer_received.count() > 0; }, 5000));
        EXPECT_EQ(older_received.count(), 0);
    }
    // Destroying the older bridge, no longer the active one, leaves the handlers alone.
    older.reset();
    ExitSignalBridge again;
    QSignalSpy again_received(&again, &ExitSignalBridge::signal_received);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(test::eventually([&] { return again_received.count() > 0; }, 5000));
}
#endif

}  // namespace
