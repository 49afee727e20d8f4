/*
 * Wraps the devserver's /_control/report endpoints as plain functions: the arguments become a JSON
 * body, and the JSON answer becomes tokens, a bool or the raw records. No state is kept here; it
 * lives in the server passed in.
 */
#include "support/report_service_control.h"

namespace wh::test {

QString report_api_url(const DevserverProcess& server) {
    return server.base_url() + QStringLiteral("/portal/api");
}

DemoTokens issue_demo_tokens(const DevserverProcess& server, const QString& uid,
                             const QStringList& schools) {
    Json school_ids = Json::array();
    for (const QString& school : schools) school_ids.push_back(school.toStdString());
    const Json answer = server.control_post(QStringLiteral("/_control/report/token"),
                                            {{"uid", uid.toStdString()}, {"schools", school_ids}});
    // Any answer that is not an object, null included, gives two empty strings.
    if (!answer.is_object()) return {};
    return {json_text(answer, "idToken"), json_text(answer, "refreshToken")};
}

bool expire_all_id_tokens(const DevserverProcess& server) {
    // Only a null answer counts as failure.
    return !server.control_post(QStringLiteral("/_control/report/expire_tokens"), Json::object())
                .is_null();
}

Json report_records(const DevserverProcess& server) {
    return server.control_get(QStringLiteral("/_control/report/records"));
}

bool seed_report_service(const DevserverProcess& server, const Json& seed) {
    return !server.control_post(QStringLiteral("/_control/report/seed"), seed).is_null();
}

}  // namespace wh::test
