/*
 * Answers GET, POST and PATCH on any path with one fixed status and body, except for GETs whose
 * path contains the marker. One handler serves all three methods and counts each request before
 * choosing the answer.
 */
#include "support/firestore_failure_stub.h"

namespace wh::test {

FirestoreFailureStub::FirestoreFailureStub(int status, std::string body,
                                           std::string missing_marker) {
    // Status, body and marker are captured by value because the constructor's parameters are gone
    // when requests arrive.
    auto answer = [this, status, body, missing_marker](const httplib::Request& request,
                                                       httplib::Response& response) {
        ++requests_;
        // Dropping these four characters turns "/v1/projects/p" into the document name
        // "projects/p".
        const std::string prefix = "/v1/";
        if (request.method == "GET" && request.path.find(missing_marker) != std::string::npos) {
            // The service names the document it did not find.
            const std::string name = request.path.substr(prefix.size());
            response.status = 404;
            response.set_content(R"({"error":{"code":404,"message":"Document \")" + name +
                                     R"(\" not found.","status":"NOT_FOUND"}})",
                                 "application/json");
            return;
        }
        response.status = status;
        // rfind with position 0 tests only the start, so a body beginning with '{' is sent as
        // JSON.
        response.set_content(body, body.rfind('{', 0) == 0 ? "application/json" : "text/html");
    };
    server_.server().Get(".*", answer);
    server_.server().Post(".*", answer);
    server_.server().Patch(".*", answer);
}

QString FirestoreFailureStub::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(server_.port());
}

}  // namespace wh::test
