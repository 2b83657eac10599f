/*
 * Opens a loopback TCP connection, sends a request as given and turns what comes back into a
 * status, a header block and a body. httpGet builds the request text and hands it to httpExchange,
 * which connects, sends, reads to the end and only then parses. The end of an answer is the server
 * closing the connection, so a request has to make it close. HeldConnection uses the same connect,
 * send and read steps on a socket that stays open between calls.
 */
#include "tests/support/HttpGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <stdexcept>

namespace kelthar::testing {

namespace {

// Binding before connecting is what makes the server see `from` as the client's address; the
// source port stays 0, so the system picks one.
int connectTo(std::uint16_t port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes; false when `limit` passes with nothing coming.
bool readToEnd(int fd, std::string& into, std::chrono::milliseconds limit) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit starts afresh for each piece, so a slow but steady answer may take longer than
        // `limit` in all.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        // A reset also counts as the peer closing; what was read before it stays in `into`.
        if (n < 0) return errno == ECONNRESET;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string lower(std::string text) {
    // Works byte by byte, so the length is kept and header() can use positions found in the
    // lowered copy on the original text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A body sent in chunks (a large answer of a Go server, say), joined; what cannot be read ends it.
std::string unchunked(const std::string& body) {
    std::string joined;
    std::size_t at = 0;
    for (;;) {
        const auto eol = body.find("\r\n", at);
        if (eol == std::string::npos) break;
        std::size_t size = 0;
        try {
            size = std::stoul(body.substr(at, eol - at), nullptr, 16);
        } catch (const std::exception&) {
            break;
        }
        if (size == 0 || eol + 2 + size > body.size()) break;
        joined.append(body, eol + 2, size);
        // Skips the data and the line end after it. With "3\r\nabc\r\n0\r\n\r\n", eol is 1, the
        // data starts at 3 and the next size line at 8, where size 0 ends the loop.
        at = eol + 2 + size + 2;
    }
    return joined;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
    // The leading line end ties the name to the start of a line: "Length" does not match inside
    // "Content-Length:".
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string all = lower(headers);
    const auto at = all.find(wanted);
    if (at == std::string::npos) return {};
    auto from = at + wanted.size();
    while (from < headers.size() && headers[from] == ' ') ++from;
    const auto end = headers.find("\r\n", from);
    return headers.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

HttpAnswer httpExchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit,
                        const char* from) {
    HttpAnswer answer;
    const int fd = connectTo(port, from);
    if (fd < 0) return answer;
    std::string raw;
    const bool whole = sendAll(fd, request) && readToEnd(fd, raw, limit);
    ::close(fd);
    const auto split = raw.find("\r\n\r\n");
    // An answer cut short is dropped whole, leaving status 0. The prefix is 9 characters long, so
    // in "HTTP/1.1 200 OK" the code is the 3 characters from 9.
    if (!whole || split == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
    answer.status = std::stoi(raw.substr(9, 3));
    answer.headers = raw.substr(0, split);
    answer.body = raw.substr(split + 4);
    if (lower(answer.header("Transfer-Encoding")).find("chunked") != std::string::npos)
        answer.body = unchunked(answer.body);
    return answer;
}

HttpAnswer httpGet(std::uint16_t port, const std::string& target, const std::string& accept, const char* from) {
    // Without `Connection: close` the server could keep the connection open, and readToEnd would
    // run into its limit.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!accept.empty()) request += "Accept: " + accept + "\r\n";
    return httpExchange(port, request + "\r\n", std::chrono::seconds(20), from);
}

HeldConnection::HeldConnection(std::uint16_t port, const char* from) : fd_(connectTo(port, from)) {}

HeldConnection::~HeldConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeldConnection::send(const std::string& text) {
    return fd_ >= 0 && sendAll(fd_, text);
}

bool HeldConnection::closedByServer(std::chrono::milliseconds limit) {
    std::string dropped;
    return fd_ >= 0 && readToEnd(fd_, dropped, limit);
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    std::uint16_t port = 0;
    // getsockname tells which port the system chose for port 0; if either call fails, the result
    // is 0.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return port;
}

}  // namespace kelthar::testing
