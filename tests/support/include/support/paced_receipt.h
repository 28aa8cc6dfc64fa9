// A whole 10-line receipt through the serial library's C functions on an open
// handle, with the bytes that crossed the line counted from the framing and
// the time it took. Shared by the paced-line test and the line benchmark.
#pragma once

#include "korvan/korvan.h"
#include "support/emulator_process.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvan::test {

struct ReceiptRun {
    bool ok = false;
    std::string failure; // the command that failed and its code
    size_t bytes = 0;    // requests and answers, as framed on the line
    double seconds = 0;
};

// Request: 01 LEN SEQ text 05 BCC*4 03; answer: 01 LEN SEQ CMD data 04 S*6
// 05 BCC*4 03.
inline size_t requestBytes(const std::string &text) {
    return text.size() + 9;
}
inline size_t answerBytes(const std::string &data) {
    return data.size() + 17;
}

// Sequence numbers from `seq` on (never the printer's last one, so no status
// request of the guard goes in between); `seq` is left after the last used.
inline ReceiptRun runReceipt(int32_t handle, uint8_t &seq) {
    std::vector<std::string> commands = {"01,5823,1"};
    for (int i = 1; i <= 10; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        commands.push_back("1Article " + n + "\t\xC0+1" + n + ".50*1");
    }
    commands.push_back("5\tP+2000.00");
    commands.push_back("8");
    ReceiptRun run;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::string &c : commands) {
        char data[512] = {};
        char status[512] = {};
        const std::string text = c;
        const int16_t rc = WriteCommand(handle, seq, c.data(), data, status);
        seq = seq >= 0x7D ? 0x20 : static_cast<uint8_t>(seq + 1);
        if (rc != KORVAN_OK) {
            run.failure = text.substr(0, 1) + " gave " + std::to_string(rc);
            return run;
        }
        if ((static_cast<uint8_t>(status[0]) & 0x20) != 0) {
            run.failure = text.substr(0, 1) + " refused by the printer";
            return run;
        }
        run.bytes += requestBytes(text) + answerBytes(data);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.ok = true;
    return run;
}

// `receipts` receipts one after another on a fresh fiscal-emulator `program`
// with `options`, on a pty or (`tcp`) listening on loopback; false with
// `failure` set when one of them or the set-up failed.
inline bool receiptsOnEmulator(const std::string &program, bool tcp,
                               const std::vector<std::string> &options, int receipts,
                               std::vector<ReceiptRun> &runs, std::string &failure) {
    test_support::EmulatorProcess emu{program};
    emu.writeState = false;
    if (tcp) {
        emu.listenOn = "127.0.0.1:0";
    }
    if (!emu.start(options)) {
        failure = "the emulator did not start: " + emu.log();
        return false;
    }
    const std::string port = tcp ? emu.address() : emu.link();
    setenv("KORVAN_PORT1", port.c_str(), 1);
    const int32_t h = InitComm(1);
    if (h <= 0) {
        failure = "InitComm on " + port + " gave " + std::to_string(h);
        return false;
    }
    uint8_t seq = 0x20;
    for (int i = 0; i < receipts; ++i) {
        runs.push_back(runReceipt(h, seq));
        if (!runs.back().ok) {
            failure =
                "receipt " + std::to_string(i + 1) + " on " + port + ": " + runs.back().failure;
            CloseComm(h);
            return false;
        }
    }
    CloseComm(h);
    return true;
}

} // namespace korvan::test
