/*
 * Relays TCP connections through queues that hold each chunk until its due time. The accept loop
 * makes a Link per client; the link's setup thread connects to the target and then starts a reader
 * and a writer for each direction, which share only a Pipe and the link's `done` flag. Closing
 * travels through the same queue as an empty chunk, so it can't overtake data. Shutdown runs from
 * the outside in: first the acceptor ends, then each link joins its threads before closing its
 * sockets.
 */
#include "delay_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>

namespace wh::test {

namespace {

using Clock = std::chrono::steady_clock;

bool _starts_a_request(const char* data, std::size_t size) {
    static const char* methods[] = {"GET ",    "POST ", "PUT ",    "PATCH ",
                                    "DELETE ", "HEAD ", "OPTIONS "};
    // The space after each name is part of the match. Only the start of a chunk is looked at, so
    // two requests arriving in one chunk count once.
    for (const char* method : methods) {
        const std::size_t n = std::strlen(method);
        if (size >= n && std::memcmp(data, method, n) == 0) return true;
    }
    return false;
}

void _write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the program.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

// One direction of a link: a reader that stamps each chunk with its due time, a writer that
// sends it then.
struct Pipe {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<Clock::time_point, std::string>> queue;  // empty string: closed
};

struct DelayRelay::Link {
    int client = -1;
    int server = -1;
    std::thread setup;
    std::thread threads[4];
    Pipe up;    // client -> server
    Pipe down;  // server -> client
    std::atomic_bool done{false};

    ~Link() {
        // The setup thread goes first because it fills in `server` and `threads`; after its join
        // both can be read without a lock. The shutdowns then wake threads blocked in recv() or
        // send().
        done = true;
        if (setup.joinable()) setup.join();
        up.wake.notify_all();
        down.wake.notify_all();
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
        if (server >= 0) ::shutdown(server, SHUT_RDWR);
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
        // Closed only after the joins, so no thread can touch a descriptor number that has been
        // reused.
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

namespace {

void _read_into(int from, Pipe& pipe, std::chrono::milliseconds delay, std::atomic_bool& done,
                std::atomic<std::uint64_t>* requests) {
    char buffer[65536];
    while (!done) {
        const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
        // Due times count from each chunk's own arrival, so delays don't add up: with 50 ms,
        // chunks read at 0 and 10 ms leave at 50 and 60 ms.
        const auto due = Clock::now() + delay;
        const std::lock_guard lock(pipe.mutex);
        if (n <= 0) {
            pipe.queue.emplace_back(due, std::string());
            pipe.wake.notify_all();
            return;
        }
        if (requests && _starts_a_request(buffer, static_cast<std::size_t>(n))) ++*requests;
        pipe.queue.emplace_back(due, std::string(buffer, static_cast<std::size_t>(n)));
        pipe.wake.notify_all();
    }
}

void _write_from(Pipe& pipe, int to, std::atomic_bool& done) {
    while (true) {
        std::pair<Clock::time_point, std::string> item;
        {
            std::unique_lock lock(pipe.mutex);
            pipe.wake.wait(lock, [&] { return done || !pipe.queue.empty(); });
            // Empty here means `done` woke the wait; chunks still queued are sent first.
            if (pipe.queue.empty()) return;
            item = std::move(pipe.queue.front());
            pipe.queue.pop_front();
        }
        // Sleeps without the lock, so the reader can go on queueing and stamping.
        std::this_thread::sleep_until(item.first);
        if (item.second.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        _write_all(to, item.second);
    }
}

}  // namespace

DelayRelay::DelayRelay(std::string target_host, int target_port, std::chrono::milliseconds one_way)
    : target_host_(std::move(target_host)), target_port_(target_port), delay_(one_way) {}

DelayRelay::~DelayRelay() {
    stop();
}

bool DelayRelay::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return false;
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The port stays 0, which lets the system pick a free one; getsockname() then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { _accept_loop(); });
    return true;
}

void DelayRelay::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). The flag is
    // never reset, so a relay serves one start.
    if (stopping_.exchange(true)) return;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined before the descriptor is closed and the links are cleared, so no link can be added
    // afterwards.
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    const std::lock_guard lock(links_mutex_);
    links_.clear();  // each link stops its threads and closes its sockets
}

void DelayRelay::_accept_loop() {
    while (!stopping_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        if (client < 0) continue;
        auto link = std::make_shared<Link>();
        link->client = client;
        // A raw pointer is enough, as ~Link joins this thread. A shared one could make the thread
        // destroy its own link and join itself.
        Link* l = link.get();
        // Connecting takes a round trip on a real network: the client's SYN and the answer.
        // Made beside the accepting, so connections opened together wait together.
        l->setup = std::thread([this, l] {
            // With 50 ms one way, reading starts after 100 ms, so the first answer on a new
            // connection takes at least 200 ms.
            std::this_thread::sleep_for(delay_ * 2);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(static_cast<uint16_t>(target_port_));
            ::inet_pton(AF_INET, target_host_.c_str(), &target.sin_addr);
            if (server < 0 || l->done ||
                ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
                // Not yet stored in the link, so it is closed here; the client's descriptor is
                // left to ~Link.
                if (server >= 0) ::close(server);
                ::shutdown(l->client, SHUT_RDWR);
                return;
            }
            // Without this, Nagle's algorithm could hold small chunks back and add to the chosen
            // delay.
            const int yes = 1;
            ::setsockopt(l->client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            l->server = server;
            ++connections_;
            l->threads[0] = std::thread(_read_into, l->client, std::ref(l->up), delay_,
                                        std::ref(l->done), &requests_);
            l->threads[1] = std::thread(_write_from, std::ref(l->up), server, std::ref(l->done));
            l->threads[2] = std::thread(_read_into, server, std::ref(l->down), delay_,
                                        std::ref(l->done), nullptr);
            l->threads[3] =
                std::thread(_write_from, std::ref(l->down), l->client, std::ref(l->done));
        });
        const std::lock_guard lock(links_mutex_);
        links_.push_back(std::move(link));
    }
}

}  // namespace wh::test
