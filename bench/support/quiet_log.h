#pragma once
// Benchmarks print only their figures: the program's own log lines (one per Word export, the
// connection errors of a stand-in that is not there) stay off the output. Failures of a
// benchmark show through benchmark::State::SkipWithError instead.
#include <QLoggingCategory>

namespace wh::bench {

inline void keep_log_lines_off_the_figures() {
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

}  // namespace wh::bench
