// Opens a port through the driver from a process of its own, optionally as
// another user, and prints the last code of the serial library with its name.
// Exits with the negated result (0 when the open succeeded).
// Usage: korvan_driver_open_helper <port> [uid]     exit 100: could not change user.
#include "kasix/Kasix.h"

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
    kasix::Kasix k;
    const int32_t h = k.InicirajPort(static_cast<uint8_t>(std::atoi(argv[1])));
    const kasix::SerialCode code = k.lastSerialCode();
    std::printf("%d %s %s\n", static_cast<int>(code.code), code.name.c_str(), code.meaning.c_str());
    if (h > 0) {
        k.ZatvoriPort();
        return 0;
    }
    return -h;
}
