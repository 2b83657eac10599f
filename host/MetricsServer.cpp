/*
 * Serves the program's figures over HTTP from one thread, which polls the library's epoll
 * descriptor, an eventfd for the end, and the nearest connection deadline. A request travels from
 * run() through the library into answer(), then scrape(), which asks for a fresh snapshot and
 * turns it, or the last one held, into text. The library's connection notices keep the list of
 * open sockets that cutOverdue() goes through before each poll. The snapshot sits on a shared
 * Board, which the callback handed out with each request keeps alive. The constructor starts the
 * thread last, and the destructor joins it before stopping the daemon.
 */
#include "host/MetricsServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kelthar {

// The mutex guards every field. A scrape notes the generation before it asks and waits for it to
// change, so a snapshot published before the wait begins still counts.
struct MetricsServer::Board {
    std::mutex mutex;
    std::condition_variable published;
    std::optional<MetricsSnapshot> last;
    std::uint64_t generation = 0;  // goes up with each snapshot published
    bool asked = false;            // a request is with the relay and has not come back
};

namespace {

constexpr std::string_view kPath = "/metrics";
// A request line and headers bigger than this are refused by the library (it answers 431 and closes).
constexpr std::size_t kConnectionMemory = 32 * 1024;

// The length and digit checks come first, so std::stoul sees at most 99999 and can neither throw
// nor overflow: "70000" passes them and fails the range test. `whole` is the full argument, for
// the message alone.
std::uint16_t portNumber(const std::string& text, const std::string& whole) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        throw std::invalid_argument("--metrics " + whole + ": porta inválida (de 0 a 65535)");
    return static_cast<std::uint16_t>(std::stoul(text));
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 std::string_view contentType) {
    // The library sends after this function has returned, when `body` may already be gone, so it
    // must take its own copy.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(contentType).c_str());
    // One request per connection: its deadline is then the request's (a scraper opens one per scrape).
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Drops this function's own reference; a queued response is kept by the library until it has
    // been sent.
    MHD_destroy_response(response);
    return queued;
}

// The library's access handler: one call with the headers, then (for a request with no body) the call that
// answers it.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, std::size_t* uploadSize, void** state) {
    // Only its address matters: a non-null *state tells the later calls of a request from the
    // first, which carries headers alone. Answering with MHD_YES and no queued response asks the
    // library to go on.
    static int headersSeen;
    if (*state == nullptr) {
        *state = &headersSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) {  // a body is not wanted: dropped as it comes
        *uploadSize = 0;
        return MHD_YES;
    }
    constexpr std::string_view kText = "text/plain; charset=utf-8";
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Só GET e HEAD\n", kText);
    // The library passes the path without its query, so "/metrics?x=1" matches too.
    if (kPath != url) return queue(connection, MHD_HTTP_NOT_FOUND, "As métricas estão em /metrics\n", kText);
    // Null when the header is absent, which then counts as an empty one.
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    const Exposition format = expositionFor(accept ? accept : "");
    const std::string body = static_cast<MetricsServer*>(self)->scrape(format);
    if (body.empty())
        return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "O programa ainda não deu seus números\n", kText);
    return queue(connection, MHD_HTTP_OK, body, contentType(format));
}

void notice(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<MetricsServer*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) server->opened(connection);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) server->closed(connection);
}

}  // namespace

MetricsAddress parseMetricsAddress(const std::string& text) {
    MetricsAddress address{"127.0.0.1", 0};
    // The last colon, since an IPv6 address has its own: "[::1]:9464" gives "[::1]" and 9464, and
    // the brackets then come off for inet_pton.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        address.port = portNumber(text, text);
        return address;
    }
    std::string host = text.substr(0, colon);
    address.port = portNumber(text.substr(colon + 1), text);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // ":9464" keeps the loopback address set above.
    if (host.empty()) return address;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        throw std::invalid_argument("--metrics " + text + ": endereço inválido (use um endereço numérico, como "
                                    "127.0.0.1:9464 ou [::1]:9464)");
    address.host = host;
    return address;
}

MetricsServer::MetricsServer(const MetricsAddress& address, Request request, Limits limits)
    : request_(std::move(request)), limits_(limits), board_(std::make_shared<Board>()) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* bindTo = nullptr;
    // Polled by the server's own thread (run()), through the library's epoll descriptor.
    unsigned flags = MHD_USE_EPOLL;
    if (inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(address.port);
        bindTo = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        bindTo = reinterpret_cast<const sockaddr*>(&v6);
        // "[::]" is every interface, IPv4 ones included, as "0.0.0.0" is every IPv4 one.
        flags |= MHD_USE_DUAL_STACK;
    } else {
        throw std::runtime_error("métricas: endereço inválido: " + address.host);
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A throwing constructor never reaches the destructor, so each failure from here on has to
    // release by hand what is already open.
    if (wake_ < 0) throw std::runtime_error(std::string("métricas: eventfd: ") + std::strerror(errno));
    daemon_ = MHD_start_daemon(
        flags, address.port, nullptr, nullptr, &answer, this,
        MHD_OPTION_SOCK_ADDR, bindTo, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits_.connectionTimeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        limits_.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.perAddress,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &notice, this,
        MHD_OPTION_END);
    const MHD_DaemonInfo* epoll = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    if (!epoll) {
        if (daemon_) MHD_stop_daemon(daemon_);
        ::close(wake_);
        throw std::runtime_error("métricas: não foi possível escutar em " + address.host + ":" +
                                 std::to_string(address.port) + " (porta em uso ou endereço que não é desta máquina?)");
    }
    // Asked of the library because port 0 lets the system choose.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : address.port;
    // Last, because run() uses the daemon and the eventfd from its first turn.
    thread_ = std::thread([this] { run(); });
}

MetricsServer::~MetricsServer() {
    // Set before the write, so that the woken thread finds it true. The eventfd is never read and
    // so stays readable: a wake sent before the thread enters poll is not lost.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    // Only after the join, as run() drives the daemon. Closing connections brings closed() notices
    // on this thread, so open_ must still exist here.
    MHD_stop_daemon(daemon_);  // closes what is still open
    ::close(wake_);
}

void MetricsServer::run() {
    const int epoll = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    while (!stopping_) {
        int wait = cutOverdue(std::chrono::steady_clock::now());  // -1: no deadline to wait for
        MHD_UNSIGNED_LONG_LONG library = 0;  // until the library's next timeout, when it has one
        if (MHD_get_timeout(daemon_, &library) == MHD_YES) {
            const int mine = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(library, INT_MAX));
            // The sooner of the two: with 3200 ms to a deadline and 900 ms to the library's
            // timeout, poll waits 900.
            wait = wait < 0 ? mine : std::min(wait, mine);
        }
        pollfd fds[2] = {{epoll, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
        if (stopping_) break;
        // Run after a timeout or a signal as well, since the library closes idle connections in
        // its own turn.
        MHD_run(daemon_);
    }
}

int MetricsServer::cutOverdue(std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (Open& o : open_) {
        // A cut connection stays listed until its closed() notice; skipping it keeps its past
        // deadline from making every poll return at once.
        if (o.cut) continue;
        if (o.deadline <= now) {
            // The library sees the connection end at its next turn and closes it.
            ::shutdown(o.fd, SHUT_RDWR);
            o.cut = true;
            continue;
        }
        if (!next || o.deadline < *next) next = o.deadline;
    }
    if (!next) return -1;
    // Rounded up, so that the deadline has passed when the poll returns.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

void MetricsServer::opened(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    open_.push_back({connection, info->connect_fd, std::chrono::steady_clock::now() + limits_.deadline});
}

void MetricsServer::closed(MHD_Connection* connection) {
    std::erase_if(open_, [&](const Open& o) { return o.connection == connection; });
}

std::string MetricsServer::scrape(Exposition format) {
    std::unique_lock lock(board_->mutex);
    const std::uint64_t before = board_->generation;
    if (!board_->asked) {
        board_->asked = true;
        // Released during the call because publishing takes the same mutex, possibly before
        // request_ returns.
        lock.unlock();
        const bool taken = request_([board = board_](MetricsSnapshot snapshot) {
            {
                const std::lock_guard guard(board->mutex);
                board->last = std::move(snapshot);
                ++board->generation;
                board->asked = false;
            }
            board->published.notify_all();
        });
        lock.lock();
        if (!taken) {  // no relay to ask: the last snapshot, if any, is served at once
            // No callback will clear the flag for a refused request; left set, it would stop later
            // scrapes from asking.
            board_->asked = false;
            return board_->last ? metricsText(*board_->last, format) : std::string();
        }
    }
    // The result is not needed: after a timeout the last snapshot serves. `asked` then stays set,
    // and the next scrape waits for that same request instead of making another. The wait holds
    // the server's thread, so freshWait also bounds how long other connections stand still here.
    board_->published.wait_for(lock, limits_.freshWait, [&] { return board_->generation != before; });
    if (!board_->last) return {};
    // Copied so that the text is written without the lock, and a publisher never waits for the
    // formatting.
    const MetricsSnapshot snapshot = *board_->last;
    lock.unlock();
    return metricsText(snapshot, format);
}

}  // namespace kelthar
