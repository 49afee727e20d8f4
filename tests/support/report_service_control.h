#pragma once
// Steering the devserver's report service from a test: demo sign-in tokens, expiring them,
// seeding classes, rosters and published reports, and reading back what it stores.
#include <QString>
#include <QStringList>

#include "support/devserver_process.h"
#include "utils/json_util.h"

namespace wh::test {

struct DemoTokens {
    QString id_token;
    QString refresh_token;
};

// base_url() + "/portal/api": the report service address for the client.
QString report_api_url(const DevserverProcess& server);
// The school of the tests' scopes.
inline const QString TEST_SCHOOL_ID = QStringLiteral("s1");
// Issues a demo ID token and refresh token for `uid`, an account of `schools` (empty tokens on
// failure). The service answers media information only to accounts of the media's school.
DemoTokens issue_demo_tokens(const DevserverProcess& server, const QString& uid,
                             const QStringList& schools = {TEST_SCHOOL_ID});
// Every ID token issued or seen so far is refused from now on.
bool expire_all_id_tokens(const DevserverProcess& server);
// Published reports, drafts ("uid|school|class|date" → {draft, updatedAt}), rosters, media.
Json report_records(const DevserverProcess& server);
// Merges "classes", "rosters", "published" and "members" into the service's data.
bool seed_report_service(const DevserverProcess& server, const Json& seed);

}  // namespace wh::test
