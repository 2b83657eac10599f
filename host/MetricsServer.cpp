#include "host/MetricsServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kelthar {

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

std::uint16_t portNumber(const std::string& text, const std::string& whole) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        throw std::invalid_argument("--metrics " + whole + ": porta inválida (de 0 a 65535)");
    return static_cast<std::uint16_t>(std::stoul(text));
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 std::string_view contentType) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(contentType).c_str());
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// The library's access handler: one call with the headers, then (for a request with no body) the call that
// answers it.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, std::size_t* uploadSize, void** state) {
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
    if (kPath != url) return queue(connection, MHD_HTTP_NOT_FOUND, "As métricas estão em /metrics\n", kText);
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    const Exposition format = expositionFor(accept ? accept : "");
    const std::string body = static_cast<MetricsServer*>(self)->scrape(format);
    if (body.empty())
        return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "O programa ainda não deu seus números\n", kText);
    return queue(connection, MHD_HTTP_OK, body, contentType(format));
}

}  // namespace

MetricsAddress parseMetricsAddress(const std::string& text) {
    MetricsAddress address{"127.0.0.1", 0};
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        address.port = portNumber(text, text);
        return address;
    }
    std::string host = text.substr(0, colon);
    address.port = portNumber(text.substr(colon + 1), text);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
    if (inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(address.port);
        bindTo = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        bindTo = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("métricas: endereço inválido: " + address.host);
    }
    daemon_ = MHD_start_daemon(
        flags, address.port, nullptr, nullptr, &answer, this,
        MHD_OPTION_SOCK_ADDR, bindTo, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits_.connectionTimeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        limits_.connections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("métricas: não foi possível escutar em " + address.host + ":" +
                                 std::to_string(address.port) + " (porta em uso ou endereço que não é desta máquina?)");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : address.port;
}

MetricsServer::~MetricsServer() {
    if (daemon_) MHD_stop_daemon(daemon_);  // joins the server's thread
}

std::string MetricsServer::scrape(Exposition format) {
    std::unique_lock lock(board_->mutex);
    const std::uint64_t before = board_->generation;
    if (!board_->asked) {
        board_->asked = true;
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
            board_->asked = false;
            return board_->last ? metricsText(*board_->last, format) : std::string();
        }
    }
    board_->published.wait_for(lock, limits_.freshWait, [&] { return board_->generation != before; });
    if (!board_->last) return {};
    const MetricsSnapshot snapshot = *board_->last;
    lock.unlock();
    return metricsText(snapshot, format);
}

}  // namespace kelthar
