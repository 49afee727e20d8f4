#pragma once
// A stand-in Cloud Firestore on 127.0.0.1 that answers what the real emulator never does: the
// real service's refusals when the database itself does not exist (or has another name). Every
// request gets the status and JSON body it was made with; a request for a document path that
// contains `missing_marker` gets the service's "document not found" answer instead, so a test
// can tell the two 404s apart. It counts what it was asked.
#include <QString>
#include <atomic>
#include <string>

#include "support/loopback_http_server.h"

namespace wh::test {

// The real service's answer for a project without its "(default)" database.
inline constexpr const char* MISSING_DATABASE_BODY =
    R"({"error":{"code":404,"message":"The database (default) does not exist for project demo-wh Please visit https://console.cloud.google.com/datastore/setup?project=demo-wh to add a Cloud Datastore or Cloud Firestore database. ","status":"NOT_FOUND"}})";
// Another shape of the same refusal (a database of another name).
inline constexpr const char* MISSING_PROJECT_OR_DATABASE_BODY =
    R"({"error":{"code":404,"message":"Project 'demo-wh' or database '(default)' does not exist.","status":"NOT_FOUND"}})";

class FirestoreFailureStub {
  public:
    explicit FirestoreFailureStub(int status = 404, std::string body = MISSING_DATABASE_BODY,
                                  std::string missing_marker = "missing-doc");
    bool start() { return server_.start(); }
    // "127.0.0.1:PORT", for FIRESTORE_EMULATOR_HOST.
    QString host() const;
    // "http://127.0.0.1:PORT/v1", the base of Firestore REST.
    std::string base() const { return server_.url("/v1"); }
    int requests() const { return requests_; }

  private:
    LoopbackHttpServer server_;
    std::atomic_int requests_{0};
};

}  // namespace wh::test
