#include "app/StatusQuery.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "app/StatusFolder.h"
#include "host/RuntimeFolder.h"

namespace kelthar {

namespace {

struct Asked {
    pid_t pid = 0;
    std::string path;
    int fd = -1;
    bool waiting = false;   // the program's queue of connections is full: connecting again until the limit
    std::string answer;
    bool complete = false;  // the program wrote its answer and closed
};

// How often a program whose queue of connections is full is tried again.
constexpr std::chrono::milliseconds kConnectRetry{20};

enum class Connected { Yes, Stale, Full, Failed };

// Connects without waiting and sends the request. Stale: no program listens there; Full: its queue of
// connections is full for now.
Connected connectTo(Asked& a, std::string_view request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (a.path.size() >= sizeof address.sun_path) return Connected::Failed;
    std::memcpy(address.sun_path, a.path.c_str(), a.path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Connected::Failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN) return Connected::Full;
        return error == ECONNREFUSED || error == ENOENT ? Connected::Stale : Connected::Failed;
    }
    // A few bytes into an empty socket's buffer: this does not wait. A program that has gone by now is said
    // when its answer does not come.
    const std::string line = std::string(request) + "\n";
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    a.fd = fd;
    return Connected::Yes;
}

// Reads every answer until each program has closed its end or the time is up; programs whose queue was full
// are tried again meanwhile.
void collect(std::vector<Asked>& asked, std::string_view request, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::vector<pollfd> fds;
        std::vector<Asked*> owners;
        bool waiting = false;
        for (Asked& a : asked) {
            if (a.waiting) {
                const Connected c = connectTo(a, request);
                a.waiting = c == Connected::Full;
                waiting = waiting || a.waiting;
            }
            if (a.fd < 0) continue;
            fds.push_back({a.fd, POLLIN, 0});
            owners.push_back(&a);
        }
        if (fds.empty() && !waiting) return;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (waiting) left = std::min(left, kConnectRetry);
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Asked& a = *owners[i];
            char buffer[16384];
            const ssize_t n = ::read(a.fd, buffer, sizeof buffer);
            if (n > 0) {
                a.answer.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            a.complete = n == 0;
            ::close(a.fd);
            a.fd = -1;
        }
    }
}

// The health code on an answer's first line ("kelthar-status 1"), or -1 for an answer without it.
int answerCode(const std::string& answer) {
    const std::size_t eol = answer.find('\n');
    if (eol == std::string::npos || answer.compare(0, kStatusAnswerHead.size(), kStatusAnswerHead) != 0) return -1;
    const std::string code = answer.substr(kStatusAnswerHead.size(), eol - kStatusAnswerHead.size());
    if (code.size() != 1 || code[0] < '0' || code[0] > '2') return -1;
    return code[0] - '0';
}

}  // namespace

int queryStatus(std::ostream& out, std::ostream& err, bool json, std::chrono::milliseconds limit) {
    return queryStatus(out, err, json, limit, statusFolders());
}

int queryStatus(std::ostream& out, std::ostream& err, bool json, std::chrono::milliseconds limit,
                const std::vector<std::string>& folders) {
    const std::string_view request = json ? kStatusJsonRequest : std::string_view("texto");
    // Every program that answers in this user's folder or the service's.
    std::vector<Asked> asked;
    std::string looked;  // the folders looked in, for the message when no one answers
    std::string absent;  // the folders that do not exist, for the same message
    for (const std::string& folder : folders) {
        bool missing = false;
        if (const auto problem = runtimeFolderProblem(folder, missing)) {
            if (missing) {
                if (!folder.empty()) absent += (absent.empty() ? "" : " nem ") + folder;
            } else if (folder != kServiceFolder) {
                // Not ours: whatever listens there could be anyone's. The service's folder is root's (or the
                // service user's), and not being able to enter it is the rule for everyone else.
                err << "kelthar: " << *problem << "; pasta ignorada" << std::endl;
            }
            continue;
        }
        looked += (looked.empty() ? "" : ", ") + folder;
        for (const pid_t pid : statusSocketPids(folder)) {
            Asked a;
            a.pid = pid;
            a.path = statusSocketPath(folder, pid);
            const Connected c = processEnded(pid) ? Connected::Stale : connectTo(a, request);
            if (c == Connected::Stale) {
                ::unlink(a.path.c_str());  // its program has ended
                continue;
            }
            a.waiting = c == Connected::Full;
            asked.push_back(std::move(a));
        }
    }
    if (looked.empty()) {
        err << "kelthar: nenhum programa Kelthar em execução"
            << (absent.empty() ? std::string() : " (não há " + absent + ")") << std::endl;
        return kStatusCritical;
    }
    if (asked.empty()) {
        err << "kelthar: nenhum programa Kelthar em execução (nenhum responde em " << looked << ")" << std::endl;
        return kStatusCritical;
    }

    collect(asked, request, limit);
    int code = kStatusOk;
    bool first = true;
    for (Asked& a : asked) {
        if (a.fd >= 0) ::close(a.fd);
        const int health = a.complete ? answerCode(a.answer) : -1;
        if (health < 0) {
            err << "kelthar: o programa " << a.pid
                << (a.waiting ? " não aceitou a conexão em " : " não respondeu em ")
                << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s" << std::endl;
            code = kStatusCritical;
            continue;
        }
        code = std::max(code, health);
        if (!first && !json) out << '\n';
        first = false;
        out << a.answer.substr(a.answer.find('\n') + 1);
    }
    out << std::flush;
    return code;
}

}  // namespace kelthar
