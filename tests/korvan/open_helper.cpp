// Opens a port from a process of its own, optionally as another user, and
// exits with the negated result code (0 when the open succeeded).
// Usage: korvan_open_helper <port> [uid]     exit 100: could not change user.
#include "korvan/korvan.h"

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        return 99;
    }
    if (argc > 2) {
        const auto uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || setuid(0) == 0) {
            return 100;
        }
    }
    const int32_t h = InitComm(static_cast<uint8_t>(std::atoi(argv[1])));
    std::printf("%d\n", static_cast<int>(h));
    if (h > 0) {
        CloseComm(h);
        return 0;
    }
    return -h;
}
