#pragma once
// Waiting in GoogleTest tests. Qt's QTRY_* macros report to QTest, not to GoogleTest, so a
// failing QTRY_* check would pass silently here: wait with `eventually` and assert its result.
#include <QTest>
#include <functional>

namespace wh::test {

// Processes events until `condition` holds; false after `timeout_ms`.
inline bool eventually(const std::function<bool()>& condition, int timeout_ms = 5000) {
    return QTest::qWaitFor(condition, timeout_ms);
}

}  // namespace wh::test
