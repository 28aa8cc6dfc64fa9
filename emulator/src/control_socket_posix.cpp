#include "control_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace emu {
namespace {

constexpr size_t kMaxLine = 512;
constexpr size_t kMaxClients = 16;

bool sendAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // gone, or not reading its replies
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

ControlSocket::~ControlSocket() {
    close();
}

bool ControlSocket::open(const std::string &path, std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "the control socket path must be 1 to " + std::to_string(sizeof addr.sun_path - 1) +
                " bytes: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error =
                "cannot make the control socket " + path + ": a file that is no socket is there";
            return false;
        }
        unlink(path.c_str());
    }
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        error = std::string("cannot make the control socket: ") + std::strerror(errno);
        return false;
    }
    const mode_t old = umask(077);
    const int bound = bind(listen_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (bound != 0 || ::listen(listen_, 16) != 0) {
        error = "cannot make the control socket " + path + ": " + std::strerror(errno);
        ::close(listen_);
        listen_ = -1;
        return false;
    }
    path_ = path;
    return true;
}

void ControlSocket::pollFds(std::vector<pollfd> &fds) const {
    if (listen_ < 0) {
        return;
    }
    fds.push_back({listen_, POLLIN, 0});
    for (const auto &c : clients_) {
        fds.push_back({c.fd, POLLIN, 0});
    }
}

bool ControlSocket::lines(Client &c, bool atEnd,
                          const std::function<std::string(std::string_view)> &answer) {
    static const std::string tooLong =
        "error line longer than " + std::to_string(kMaxLine) + " bytes\n";
    size_t start = 0;
    for (size_t lf; (lf = c.in.find('\n', start)) != std::string::npos; start = lf + 1) {
        if (lf - start > kMaxLine) {
            sendAll(c.fd, tooLong);
            return false;
        }
        std::string reply = answer(std::string_view(c.in).substr(start, lf - start));
        if (!reply.empty() && !sendAll(c.fd, reply + "\n")) {
            return false;
        }
    }
    c.in.erase(0, start);
    if (atEnd && !c.in.empty() && c.in.size() <= kMaxLine) { // a last line without its LF
        std::string reply = answer(c.in);
        c.in.clear();
        if (!reply.empty()) {
            sendAll(c.fd, reply + "\n");
        }
    }
    if (c.in.size() > kMaxLine) {
        sendAll(c.fd, tooLong);
        return false;
    }
    return true;
}

void ControlSocket::serve(std::span<const pollfd> fds,
                          const std::function<std::string(std::string_view)> &answer) {
    if (listen_ < 0 || fds.empty()) {
        return;
    }
    // The clients first, in the order pollFds() gave them.
    std::vector<Client> kept;
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client &c = clients_[i];
        const short ev = i + 1 < fds.size() ? fds[i + 1].revents : 0;
        bool keep = true;
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
            char buf[1024];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.in.append(buf, static_cast<size_t>(n));
                keep = lines(c, false, answer);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                lines(c, true, answer);
                keep = false;
            }
        }
        if (keep) {
            kept.push_back(std::move(c));
        } else {
            ::close(c.fd);
        }
    }
    clients_ = std::move(kept);
    if (fds[0].revents & POLLIN) {
        for (;;) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            if (clients_.size() >= kMaxClients) {
                ::close(fd);
                continue;
            }
            clients_.push_back(Client{fd, {}});
        }
    }
}

void ControlSocket::close() {
    for (auto &c : clients_) {
        ::close(c.fd);
    }
    clients_.clear();
    if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
        unlink(path_.c_str());
    }
}

} // namespace emu
