// A scripted printer on the far side of a real pseudo-terminal: reads request
// packets with the deframer and answers as the test's handler says. By
// default it behaves like the printer: a packet under the number of the last
// executed one is not executed again, its last answer is sent once more.
#pragma once

#include "korvan/frame.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvan::test {

using frame::Bytes;
using frame::Request;
using frame::Status;

inline const Status kPeerStatus = {0x80, 0x81, 0x82, 0x83, 0x84, 0x88};

class PtyPeer {
public:
    using Handler = std::function<void(const Request &, PtyPeer &)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &device() const { return slaveName_; }
    void setHandler(Handler h);
    // Executes every command but `cmd`, which it never answers.
    void neverAnswer(uint8_t cmd);

    // For handlers (they run on the peer's thread).
    void send(const Bytes &bytes);
    void respond(const Request &r, const Bytes &data, const Status &st = kPeerStatus);
    // The printer's own behaviour: execute (answer data "<cmd><data>", or the
    // six status bytes for "J"), or repeat the last answer for a repeated number.
    void execute(const Request &r);
    // Executes like execute() but the answer is lost on the way.
    void executeLosingAnswer(const Request &r);
    // Executes and sends the answer with one checksum byte broken.
    void executeBreakingChecksum(const Request &r);
    void busyFor(int ms, int everyMs = 60);
    static void sleepMs(int ms);
    void hangUp(); // closes the terminal's master side

    std::vector<Request> requests() const;
    Bytes raw() const;
    // Requests the printer model executed (not repeated answers).
    std::vector<Request> executed() const;

private:
    void run();
    Bytes executeOnly(const Request &r);

    int master_ = -1;
    int slaveHold_ = -1;
    std::string slaveName_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<Request> executed_;
    Bytes raw_;
    int lastSeq_ = -1;
    Bytes lastAnswer_;
    std::thread thread_;
};

} // namespace korvan::test
