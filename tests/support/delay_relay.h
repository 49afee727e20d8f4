#pragma once
// A TCP relay on 127.0.0.1 that delays every chunk by a fixed time each way: a loopback
// stand-in for a school's real network in benchmarks (50 ms each way is a 100 ms round trip).
// Each accepted connection opens one to the target; bytes keep their order, a close is passed
// on after the bytes before it. It counts the connections and the HTTP requests that pass
// (a chunk from the client that starts with a method name).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wh::test {

class DelayRelay {
  public:
    DelayRelay(std::string target_host, int target_port, std::chrono::milliseconds one_way);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Listens on a free port; false when that fails.
    bool start();
    void stop();
    int port() const { return port_; }
    // "127.0.0.1:PORT".
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    std::uint64_t connections() const { return connections_.load(); }
    std::uint64_t requests() const { return requests_.load(); }
    void reset_counts() {
        connections_ = 0;
        requests_ = 0;
    }

    struct Link;  // one relayed connection (both directions)

  private:
    void _accept_loop();

    std::string target_host_;
    int target_port_;
    std::chrono::milliseconds delay_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic_bool stopping_{false};
    std::thread acceptor_;
    std::mutex links_mutex_;
    std::vector<std::shared_ptr<Link>> links_;
    std::atomic<std::uint64_t> connections_{0};
    std::atomic<std::uint64_t> requests_{0};
};

}  // namespace wh::test
