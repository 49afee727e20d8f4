// wrenhollow-devserver [--port N] [--tls-cert FILE --tls-key FILE] [--state FILE] [--verbose]
//
// Serves the stand-in endpoints on 127.0.0.1 only. With --port 0 (the default) a free port
// is chosen. The first line on standard output is "listening on http://127.0.0.1:PORT" once the
// server accepts connections. SIGINT and SIGTERM stop it.
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "devserver.h"

namespace {

void _usage() {
    // Usage goes to standard error even for --help, which leaves standard output to the listening
    // line.
    std::fprintf(stderr,
                 "usage: wrenhollow-devserver [--port N] [--tls-cert FILE --tls-key FILE] "
                 "[--state FILE] [--verbose]\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wh::devserver;
    int port = 0;
    std::string cert_path, key_path, state_path;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the option's argument and advances `i`, so the loop does not read it as an option.
        // An option at the end of the line without its argument exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                _usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const std::string text = value();
            char* end = nullptr;
            const long parsed = std::strtol(text.c_str(), &end, 10);
            // Rejects empty text, trailing characters as in `80x`, and numbers outside 0 to 65535;
            // strtol clamps overflowing input to a limit of long, which the range test also
            // catches.
            if (end == text.c_str() || *end != '\0' || parsed < 0 || parsed > 65535) {
                std::fprintf(stderr, "devserver: bad port %s\n", text.c_str());
                return 2;
            }
            port = static_cast<int>(parsed);
        } else if (arg == "--tls-cert") {
            cert_path = value();
        } else if (arg == "--tls-key") {
            key_path = value();
        } else if (arg == "--state") {
            state_path = value();
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            _usage();
            return 0;
        } else {
            std::fprintf(stderr, "devserver: unknown argument %s\n", arg.c_str());
            _usage();
            return 2;
        }
    }
    // True when exactly one of the two is given; with neither, the server speaks plain HTTP.
    if (cert_path.empty() != key_path.empty()) {
        std::fprintf(stderr, "devserver: --tls-cert and --tls-key go together\n");
        return 2;
    }

    // Stop signals are taken by a thread of their own (blocked here before any thread starts).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads started later inherit this mask, including the server's workers. Without it a stop
    // signal could take its default action and end the process before sigwait() receives it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (!cert_path.empty()) {
        server = std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "devserver: cannot set up the server (certificate or key?)\n");
        return 1;
    }

    State state(state_path);
    state.verbose = verbose;
    Router control;
    Router routes;
    setup_control_routes(control, state);
    // Modules add to `routes`, not `control`, so their own control operations are reached only
    // after the built-in ones have failed to match.
    for (const ModuleEntry& module : modules()) module.setup(routes, state);

    // The server takes ownership of the pool. A delayed answer holds its worker for the whole
    // delay, so the size limits how many requests can wait at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server->set_read_timeout(30, 0);
    server->set_write_timeout(30, 0);
    server->set_keep_alive_max_count(100);
    const auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        handle_request(state, control, routes, req, res);
    };
    // The same handler serves every registered method, as the real routing happens in
    // handle_request(); the library passes HEAD requests to the GET handlers.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // An exception from a route, such as a Json type error, becomes a 500 answer with its message;
    // one not derived from std::exception keeps the generic text.
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "internal error";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            reply_json(res, 500, {{"error", {{"message", what}, {"type", "server_error"}}}});
        });

    const std::string host = "127.0.0.1";
    if (port == 0) {
        port = server->bind_to_any_port(host);
        if (port <= 0) {
            std::fprintf(stderr, "devserver: cannot bind a port on %s\n", host.c_str());
            return 1;
        }
    } else if (!server->bind_to_port(host, port)) {
        std::fprintf(stderr, "devserver: cannot bind %s:%d\n", host.c_str(), port);
        return 1;
    }
    // The port is known only after binding, so module setup functions still see 0 here; handlers
    // run later and see the real one.
    state.port = port;

    std::thread signal_thread([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        // Waking the sleeping handlers before stop() lets their workers finish, instead of holding
        // up the end of listening for the rest of a delay.
        state.shutdown();
        server->stop();
    });
    // Detached rather than joined: if listening ends without a signal, sigwait() would still be
    // blocking and a join would hang.
    signal_thread.detach();

    std::printf("listening on %s://%s:%d\n", cert_path.empty() ? "http" : "https", host.c_str(),
                port);
    // Output to a pipe is normally buffered, so without the flush a parent process waiting for
    // this line might not get it while the server runs.
    std::fflush(stdout);
    const bool ok = server->listen_after_bind();
    // Covers the case where listening ended without a signal; after one, it only sets the same
    // flag again.
    state.shutdown();
    return ok ? 0 : 1;
}
