// The control socket's I/O (--control PATH): a Unix stream socket that any
// number of clients (up to 16 at once) connect to, send control lines on and
// read one reply line for each. What a line does is control_commands.h's.
#pragma once

#include <functional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

class ControlSocket {
public:
    ControlSocket() = default;
    ~ControlSocket();
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    // Listens at `path`, readable and writable by this user only. A socket
    // left there by an earlier run is replaced; any other file is an error.
    bool open(const std::string &path, std::string &error);
    // Appends the descriptors to wait on (none when not open).
    void pollFds(std::vector<pollfd> &fds) const;
    // With the results of the wait for the descriptors pollFds() appended:
    // takes in new clients, reads their lines and sends each line's reply
    // from `answer` (none when it is empty). A client that sends a line
    // longer than 512 bytes, or does not read its replies, is dropped.
    void serve(std::span<const pollfd> fds,
               const std::function<std::string(std::string_view)> &answer);
    // Closes every connection and removes the socket.
    void close();

private:
    struct Client {
        int fd = -1;
        std::string in; // bytes of a line not ended yet
    };
    // Answers the complete lines in `c.in` (all of it at the end of input);
    // false when the client is to be dropped.
    bool lines(Client &c, bool atEnd, const std::function<std::string(std::string_view)> &answer);

    int listen_ = -1;
    std::string path_;
    std::vector<Client> clients_;
};

} // namespace emu
