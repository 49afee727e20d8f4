#pragma once
// A small HTTP(S) server on 127.0.0.1 running in a thread of the test process, for tests of
// clients that need precise control over the answers (slow, streamed, malformed). Register
// the handlers on server() before start(); the destructor stops it.
#include <httplib.h>

#include <QString>
#include <memory>
#include <string>
#include <thread>

namespace wh::test {

class LoopbackHttpServer {
  public:
    LoopbackHttpServer();                                                   // plain HTTP
    LoopbackHttpServer(const QString& cert_path, const QString& key_path);  // HTTPS
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Binds a free port on 127.0.0.1 and serves in a thread; false when that fails.
    bool start();
    void stop();
    int port() const { return port_; }
    bool tls() const { return tls_; }
    // "http://127.0.0.1:PORT" + path (https with TLS).
    std::string url(const std::string& path = "/") const;

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
};

// A loopback port that nothing listens on (bound, then released), for refused connections.
int unused_loopback_port();

}  // namespace wh::test
