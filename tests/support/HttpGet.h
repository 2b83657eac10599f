#pragma once
// A bare HTTP/1.1 client over a loopback TCP connection, for the tests of the metrics endpoint and of a real
// scraper's API: sends one request as given and reads the answer until the server closes (a body sent in
// chunks is joined).
#include <chrono>
#include <cstdint>
#include <string>

namespace kelthar::testing {

struct HttpAnswer {
    int status = 0;        // 0: no answer (refused, cut off or nothing within the limit)
    std::string headers;   // the status line and the headers, as sent
    std::string body;
    std::string header(const std::string& name) const;  // the first header of that name (any case), or ""
};

// The loopback address a test connects from, unless it names another one (any of 127.0.0.0/8 is the
// loopback: "127.0.0.2" is another client to the server).
inline constexpr const char* kLoopback = "127.0.0.1";

// Sends `request` (written whole, "\r\n"s included) to 127.0.0.1:`port` from `from` and reads until the
// server closes, waiting at most `limit` for each piece.
HttpAnswer httpExchange(std::uint16_t port, const std::string& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(20), const char* from = kLoopback);
// GET `target` with `Connection: close` and, when not empty, an Accept header.
HttpAnswer httpGet(std::uint16_t port, const std::string& target, const std::string& accept = "",
                   const char* from = kLoopback);

// A TCP connection to 127.0.0.1:`port` from `from` that the test holds open (or -1); closed by the destructor.
class HeldConnection {
public:
    explicit HeldConnection(std::uint16_t port, const char* from = kLoopback);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    bool send(const std::string& text);
    // Whether the server closes the connection within `limit` (reading and dropping anything it sends).
    bool closedByServer(std::chrono::milliseconds limit);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A loopback TCP port free now (the system's choice for port 0, released).
std::uint16_t freeLoopbackPort();

}  // namespace kelthar::testing
