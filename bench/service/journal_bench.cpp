// What the journal costs a receipt, write by write, on the folder given (the
// disk the service would use; /dev/shm for the same without the disk):
// the look-ups before it, the entry (durable at once, and written now but
// put on the disk by the journal's thread while the commands go out), the
// 13 step records, the receipt's event and the result.
//
//   journal_bench [receipts, default 500] [folder, default a new one in /tmp]
#include "journal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char **argv) {
    const int receipts = argc > 1 ? std::atoi(argv[1]) : 500;
    std::filesystem::path dir = argc > 2 ? argv[2]
                                         : std::filesystem::temp_directory_path() /
                                               ("journal-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir / "p1.sqlite");
    std::filesystem::create_directories(dir);
    std::map<std::string, std::pair<double, int>> micros; // total, times
    {
        service::Journal j((dir / "p1.sqlite").string());
        auto timed = [&](const char *what, auto f) {
            const auto t0 = Clock::now();
            f();
            auto &m = micros[what];
            m.first += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            ++m.second;
        };
        for (int i = 0; i < 2 * receipts; ++i) {
            const bool later = i % 2 == 1;
            const std::string id = "r" + std::to_string(i);
            timed("find and unfinished", [&] {
                j.find("p1", id);
                j.unfinished("p1", "receipt");
            });
            service::JournalRequest r;
            r.printer = "p1";
            r.id = id;
            r.kind = "receipt";
            r.hash = "0123456789abcdef";
            r.state = "running";
            r.summary = std::string(400, 's');
            r.baseReceipt = i;
            std::shared_future<void> synced;
            if (later) {
                timed("entry, on the disk later", [&] { synced = j.insertThenSync(r); });
            } else {
                timed("entry, on the disk now", [&] { j.insert(r); });
            }
            timed("13 step records", [&] {
                for (int k = 0; k < 13; ++k) {
                    j.step("p1", id, {k, "line", "confirmed", "000001,0001", ""});
                }
            });
            if (later) {
                timed("wait for the disk before the closing", [&] { synced.get(); });
            }
            timed("event", [&] { j.addEvent("receipt-closed", std::string(200, 'e')); });
            timed("result", [&] { j.finish("p1", id, "done", 200, std::string(900, 'a')); });
        }
    }
    std::printf("journal in %s, %d receipts each way, microseconds per receipt:\n",
                dir.string().c_str(), receipts);
    for (const auto &[what, m] : micros) {
        std::printf("  %-40s %8.1f\n", what.c_str(), m.first / m.second);
    }
    if (argc <= 2) {
        std::filesystem::remove_all(dir);
    }
    return 0;
}
