#pragma once
// The metrics endpoint (--metrics ADDR:PORT): answers GET /metrics over HTTP with the program's figures in the
// exposition format the scraper asks for (host/Metrics.h).
//
// The HTTP side is libmicrohttpd: maintained, packaged in Debian (libmicrohttpd12) and small. It runs on a
// thread of the server's own, which polls the library's sockets, so that a slow or hostile client is cut off
// and never reaches the relay:
// - a connection idle for `connectionTimeout` is closed by the library;
// - every connection has a deadline, `deadline` after it was accepted, however slowly it keeps sending: its
//   socket is then shut down. Each answer closes its connection, so the deadline is the request's;
// - at most `connections` at once, and at most `perAddress` of them from one address, so that one client
//   never takes every place.
//
// The figures are the relay's. A scrape asks for a fresh snapshot through `request`, which hands the work to
// the relay's thread and returns at once; the relay hands the snapshot back through `publish`, which only
// stores it. At most one request is outstanding, however many scrapes come, so scrapes never pile work on the
// relay. A scrape waits at most kFreshWait for it and otherwise serves the last snapshot (its age is one of
// the figures); with none yet, it answers 503.
//
// Owns the daemon and its thread, and the last snapshot (behind a mutex, shared with the publish callbacks,
// which may outlive the server). Made and destroyed on one thread; `publish` may be called from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Metrics.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace kelthar {

// Where the endpoint listens: "PORT", ":PORT" or "ADDR:PORT" ("[ADDR]:PORT" for IPv6). Without an address
// it is the loopback 127.0.0.1; any other address must be given ("0.0.0.0:9464" for every IPv4 interface,
// "[::]:9464" for every interface, IPv4 and IPv6).
struct MetricsAddress {
    std::string host;  // numeric
    std::uint16_t port = 0;
};
// Throws std::invalid_argument with the reason, in Portuguese.
MetricsAddress parseMetricsAddress(const std::string& text);

class MetricsServer {
public:
    using Publish = std::function<void(MetricsSnapshot)>;
    // Hands `publish` to the relay's thread, which calls it with a snapshot; must not wait for it. False when
    // no relay takes the work now (not yet started, or closing).
    using Request = std::function<bool(Publish publish)>;

    struct Limits {
        std::chrono::seconds connectionTimeout{5};  // a connection idle this long is closed
        std::chrono::milliseconds deadline{5000};   // a connection is cut this long after it was accepted
        unsigned connections = 16;                   // at once; more are refused
        unsigned perAddress = 4;                     // at once from one client address; more are refused
        std::chrono::milliseconds freshWait{1000};   // for a fresh snapshot, before the last is served
    };

    // Listens at once; throws std::runtime_error with the reason, in Portuguese, when it cannot.
    MetricsServer(const MetricsAddress& address, Request request, Limits limits);
    MetricsServer(const MetricsAddress& address, Request request) : MetricsServer(address, std::move(request), Limits{}) {}
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on (the one given, or the one the system chose for port 0).
    std::uint16_t port() const { return port_; }

    // The answer's body for a scrape, on the server's thread; empty when there is no snapshot at all.
    std::string scrape(Exposition format);

    struct Board;  // the last snapshot, shared with the publish callbacks

    // The library's notices of a connection opened and closed, on the server's thread.
    void opened(MHD_Connection* connection);
    void closed(MHD_Connection* connection);

private:
    // A connection open now, and when it is cut. Only the server's thread touches them.
    struct Open {
        MHD_Connection* connection;
        int fd;
        std::chrono::steady_clock::time_point deadline;
        bool cut = false;
    };

    void run();
    // Shuts down the sockets whose deadline has passed; the time left until the next one, or -1 for none.
    int cutOverdue(std::chrono::steady_clock::time_point now);

    Request request_;
    Limits limits_;
    std::shared_ptr<Board> board_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    int wake_ = -1;  // an eventfd that wakes the server's thread to end
    std::atomic<bool> stopping_{false};
    std::vector<Open> open_;
    std::thread thread_;
};

}  // namespace kelthar
