#pragma once
// The report workspace as its suites run it: ticks every 20 ms, a backup 200 ms after the last
// change, a fixed today, and the devserver's report service. Callers add what they vary.
#include <QDate>
#include <chrono>

#include "support/report_service_control.h"
#include "workspace/report_workspace_core.h"

namespace wh::test {

inline WorkspaceOptions quick_workspace_options(const DevserverProcess& server, QDate today) {
    WorkspaceOptions options;
    options.tick_interval = std::chrono::milliseconds(20);
    options.backup_delay = std::chrono::milliseconds(200);
    options.today = [today] { return today; };
    options.api_base_url = report_api_url(server);
    return options;
}

}  // namespace wh::test
