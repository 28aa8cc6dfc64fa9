// libFuzzer target: the deframer against any byte stream. The first input
// byte picks the direction and how the rest is cut into feed() calls; every
// packet found must survive a rebuild and a second deframing unchanged, and
// feeding in pieces must find what one big feed finds. The same pieces with
// the line falling quiet after each (expire() at the deadline, as a host does
// when its wait brings nothing) must end with no packet open and find only
// packets that survive a rebuild.
#include "korvan/frame.h"

#include <cstdlib>
#include <vector>

using namespace korvan::frame;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<Event> run(Deframer::Expect expect, const uint8_t *data, size_t size, size_t piece) {
    Deframer d(expect);
    std::vector<Event> events;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        d.feed(std::span<const uint8_t>(data + at, n), events);
    }
    check(d.skipped() <= size);
    return events;
}

// Pieces with a quiet line after each: every partial packet is dropped.
std::vector<Event> runQuiet(Deframer::Expect expect, const uint8_t *data, size_t size,
                            size_t piece) {
    Deframer d(expect);
    std::vector<Event> events;
    int64_t now = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        d.feed(std::span<const uint8_t>(data + at, n), now, events);
        if (const auto due = d.deadline()) {
            now = *due;
            d.expire(now, events);
        }
        check(!d.inPacket());
        ++now;
    }
    check(d.skipped() <= size);
    return events;
}

bool rebuilds(const Event &e, bool responses) {
    Bytes again;
    if (responses) {
        const Response &r = e.response;
        return buildResponse(r.seq, r.cmd, r.data, r.status, again);
    }
    Bytes command{e.request.cmd};
    command.insert(command.end(), e.request.data.begin(), e.request.data.end());
    return buildRequest(e.request.seq, command, again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool responses = (data[0] & 1) != 0;
    const size_t piece = 1 + (data[0] >> 1);
    const auto expect = responses ? Deframer::Expect::Responses : Deframer::Expect::Requests;
    const auto whole = run(expect, data + 1, size - 1, size);
    const auto pieces = run(expect, data + 1, size - 1, piece);
    check(whole.size() == pieces.size());
    size_t packets = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        check(whole[i].kind == pieces[i].kind);
        if (whole[i].kind != EventKind::Packet) {
            continue;
        }
        ++packets;
        Bytes again;
        if (responses) {
            const Response &r = whole[i].response;
            check(r.data == pieces[i].response.data && r.seq == pieces[i].response.seq);
            check(r.data.size() <= kMaxResponseData);
            check(buildResponse(r.seq, r.cmd, r.data, r.status, again));
        } else {
            const Request &r = whole[i].request;
            check(r.data == pieces[i].request.data && r.seq == pieces[i].request.seq);
            Bytes command{r.cmd};
            command.insert(command.end(), r.data.begin(), r.data.end());
            check(command.size() <= kMaxCommand);
            check(buildRequest(r.seq, command, again));
        }
        Deframer d(expect);
        std::vector<Event> ev;
        d.feed(again, ev);
        check(ev.size() == 1 && ev[0].kind == EventKind::Packet);
        if (responses) {
            check(ev[0].response.data == whole[i].response.data &&
                  ev[0].response.status == whole[i].response.status &&
                  ev[0].response.cmd == whole[i].response.cmd);
        } else {
            check(ev[0].request.data == whole[i].request.data &&
                  ev[0].request.cmd == whole[i].request.cmd);
        }
    }
    // Every packet needs at least ten bytes of input.
    check(packets * 10 <= size);
    size_t quietPackets = 0;
    for (const Event &e : runQuiet(expect, data + 1, size - 1, piece)) {
        if (e.kind == EventKind::Packet) {
            ++quietPackets;
            check(rebuilds(e, responses));
        }
    }
    check(quietPackets * 10 <= size);
    return 0;
}
