/*
 * Runs an httplib server on a background thread and finds ports for refused connections. start()
 * binds on the calling thread, so port_ is set before the listener thread exists and url() can be
 * used once it succeeds. stop() ends the listening loop and joins that thread before server_ is
 * destroyed.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace wh::test {

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackHttpServer::LoopbackHttpServer(const QString& cert_path, const QString& key_path)
    : server_(std::make_unique<httplib::SSLServer>(cert_path.toStdString().c_str(),
                                                   key_path.toStdString().c_str())),
      tls_(true) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

bool LoopbackHttpServer::start() {
    // False for the TLS form when the certificate or key could not be loaded.
    if (!server_->is_valid()) return false;
    // A kept-alive connection occupies its worker, so 16 clients can stay connected at once;
    // httplib deletes the pool.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Clients keep their connections: stopping waits for idle ones for at most a second, and
    // a connection carries any number of requests.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(1000);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The flag is raised on the listener thread, so poll for up to 5 s.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server_->is_running();
}

void LoopbackHttpServer::stop() {
    // Not joinable when start() never got to the thread or stop() already ran, so repeated calls
    // do nothing.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 1;
    // Binding port 0 lets the kernel choose; getsockname reads the choice back. On failure port 1
    // is returned.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace wh::test
