// Opens a port from a process of its own, optionally as another user, and
// exits with the negated result code (0 when the open succeeded).
//   korvan_open_helper <port> [uid]            InitComm itself; prints its result
//   korvan_open_helper --driver <port> [uid]   through the driver (Kasix); prints
//                                              the last code, its name and meaning
// Exit 100: could not change user.
#include "kasix/Kasix.h"
#include "korvan/korvan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const bool driver = argc > 1 && std::strcmp(argv[1], "--driver") == 0;
    if (driver) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        return 99;
    }
    if (argc > 2) {
        const auto uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || setuid(0) == 0) {
            return 100;
        }
    }
    const auto port = static_cast<uint8_t>(std::atoi(argv[1]));
    if (driver) {
        kasix::Kasix k;
        const int32_t h = k.InicirajPort(port);
        const kasix::SerialCode code = k.lastSerialCode();
        std::printf("%d %s %s\n", static_cast<int>(code.code), code.name.c_str(),
                    code.meaning.c_str());
        if (h > 0) {
            k.ZatvoriPort();
        }
        return h > 0 ? 0 : -h;
    }
    const int32_t h = InitComm(port);
    std::printf("%d\n", static_cast<int>(h));
    if (h > 0) {
        CloseComm(h);
        return 0;
    }
    return -h;
}
