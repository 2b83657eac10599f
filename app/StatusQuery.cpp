#include "app/StatusQuery.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/StatusFolder.h"
#include "host/RuntimeFolder.h"

namespace kelthar {

namespace {

struct Asked {
    pid_t pid;
    int fd = -1;
    std::string answer;
    bool complete = false;  // the program wrote its answer and closed
};

// Connects without waiting; -1 when no program listens there (the socket is stale) or it cannot be reached.
int connectTo(const std::string& path, bool& stale) {
    stale = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS)
        return fd;
    stale = errno == ECONNREFUSED || errno == ENOENT;
    ::close(fd);
    return -1;
}

// Reads every answer until each program has closed its end or the time is up.
void collect(std::vector<Asked>& asked, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::vector<pollfd> fds;
        std::vector<Asked*> owners;
        for (Asked& a : asked) {
            if (a.fd < 0) continue;
            fds.push_back({a.fd, POLLIN, 0});
            owners.push_back(&a);
        }
        if (fds.empty()) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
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

}  // namespace

int queryStatus(std::ostream& out, std::ostream& err, std::chrono::milliseconds limit) {
    // Every program that answers in this user's folder or the service's.
    std::vector<Asked> asked;
    std::string looked;  // the folders looked in, for the message when no one answers
    for (const std::string& folder : statusFolders()) {
        bool missing = false;
        if (const auto problem = runtimeFolderProblem(folder, missing)) {
            if (!missing && folder != kServiceFolder) {
                err << "kelthar: " << *problem << std::endl;
                return 1;
            }
            continue;  // the service's folder is another user's, or absent: nothing to ask there
        }
        looked += (looked.empty() ? "" : ", ") + folder;
        for (const pid_t pid : statusSocketPids(folder)) {
            const std::string path = statusSocketPath(folder, pid);
            bool stale = processEnded(pid);
            Asked a{pid, -1, {}, false};
            if (!stale) a.fd = connectTo(path, stale);
            if (stale) {
                ::unlink(path.c_str());  // its program has ended
                continue;
            }
            asked.push_back(std::move(a));
        }
    }
    if (looked.empty()) {
        err << "kelthar: nenhum programa Kelthar em execução (não há " << statusFolders().front() << ")"
            << std::endl;
        return 1;
    }
    if (asked.empty()) {
        err << "kelthar: nenhum programa Kelthar em execução (nenhum responde em " << looked << ")" << std::endl;
        return 1;
    }

    collect(asked, limit);
    int code = 0;
    bool first = true;
    for (Asked& a : asked) {
        if (a.fd >= 0) ::close(a.fd);
        if (!a.complete || a.answer.empty()) {
            err << "kelthar: o programa " << a.pid << " não respondeu em "
                << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s" << std::endl;
            code = 1;
            continue;
        }
        if (!first) out << '\n';
        first = false;
        out << a.answer;
    }
    out << std::flush;
    return code;
}

}  // namespace kelthar
