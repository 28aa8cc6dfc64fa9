// Golden frames of the wire protocol, each beside broken twins, and the
// deframer against hostile input.
#include "korvan/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace korvan::frame;

namespace {

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::vector<Event> feedAll(Deframer &d, const Bytes &bytes) {
    std::vector<Event> ev;
    d.feed(bytes, ev);
    return ev;
}

// Feeding one byte at a time must give the same events as one big feed.
std::vector<Event> feedByteWise(Deframer &d, const Bytes &bytes) {
    std::vector<Event> ev;
    for (uint8_t b : bytes) {
        d.feed(std::span<const uint8_t>(&b, 1), ev);
    }
    return ev;
}

// Status request "J", sequence 0x30.
const Bytes kGoldenStatusRequest = {
    0x01,                   // start
    0x24,                   // LEN: 0x20 + 4 (LEN SEQ CMD 05)
    0x30,                   // SEQ
    0x4A,                   // CMD 'J', no data
    0x05,                   // end of the checksummed part
    0x30, 0x30, 0x3A, 0x33, // BCC: 0x24+0x30+0x4A+0x05 = 0x00A3 -> nibbles 0 0 A 3, each + 0x30
    0x03,                   // end
};

// Opening command "0" with data "1,5823,1", sequence 0x25.
const Bytes kGoldenOpenRequest = {
    0x01,                                           // start
    0x2C,                                           // LEN: 0x20 + 3 + 9 (CMD and 8 data bytes)
    0x25,                                           // SEQ
    0x30,                                           // CMD '0'
    0x31, 0x2C, 0x35, 0x38, 0x32, 0x33, 0x2C, 0x31, // DATA "1,5823,1" (sum 0x018C)
    0x05,                                           // end of the checksummed part
    0x30, 0x32, 0x31, 0x32, // BCC: 0x2C+0x25+0x30+0x018C+0x05 = 0x0212 -> 0 2 1 2
    0x03,                   // end
};

// Answer to "A", sequence 0x30, data "12", six status bytes 0x80.
const Bytes kGoldenResponse = {
    0x01,                               // start
    0x2D,                               // LEN: 0x20 + 11 + 2 data bytes
    0x30,                               // SEQ (echoes the request's)
    0x41,                               // CMD 'A' (echoes the request's)
    0x31, 0x32,                         // DATA "12"
    0x04,                               // data ends, status follows
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, // S0..S5 (sum 0x0300)
    0x05,                               // end of the checksummed part
    0x30, 0x34, 0x30, 0x3A, // BCC: 0x2D+0x30+0x41+0x31+0x32+0x04+0x300+0x05 = 0x040A -> 0 4 0 A
    0x03,                   // end
};

} // namespace

TEST(FrameChecksum, SumAndNibbles) {
    EXPECT_EQ(checksum(Bytes{}), 0);
    EXPECT_EQ(checksum(Bytes{0xFF, 0xFF, 0x02}), 0x0200);
    // The sum wraps at 16 bits.
    Bytes many(300, 0xFF);
    EXPECT_EQ(checksum(many), static_cast<uint16_t>(300 * 0xFF));
    EXPECT_EQ(encodeChecksum(0xABCD), (std::array<uint8_t, 4>{0x3A, 0x3B, 0x3C, 0x3D}));
    EXPECT_EQ(encodeChecksum(0x0000), (std::array<uint8_t, 4>{0x30, 0x30, 0x30, 0x30}));
    EXPECT_EQ(encodeChecksum(0xF00F), (std::array<uint8_t, 4>{0x3F, 0x30, 0x30, 0x3F}));
}

TEST(FrameBuild, GoldenRequests) {
    Bytes out;
    ASSERT_TRUE(buildRequest(0x30, bytesOf("J"), out));
    EXPECT_EQ(out, kGoldenStatusRequest);
    ASSERT_TRUE(buildRequest(0x25, bytesOf("01,5823,1"), out));
    EXPECT_EQ(out, kGoldenOpenRequest);
}

TEST(FrameBuild, GoldenResponse) {
    Bytes out;
    Status st;
    st.fill(0x80);
    ASSERT_TRUE(buildResponse(0x30, 'A', bytesOf("12"), st, out));
    EXPECT_EQ(out, kGoldenResponse);
}

TEST(FrameBuild, OutputBufferReusedAndInputInsideIt) {
    // A longer packet before: its bytes must not survive in the next one.
    Bytes out(300, 0xAA);
    ASSERT_TRUE(buildRequest(0x30, bytesOf("J"), out));
    EXPECT_EQ(out, kGoldenStatusRequest);
    Status st;
    st.fill(0x80);
    ASSERT_TRUE(buildResponse(0x30, 'A', bytesOf("12"), st, out));
    EXPECT_EQ(out, kGoldenResponse);

    // The text to frame lies in the buffer the packet is built into.
    Bytes self = bytesOf("01,5823,1");
    ASSERT_TRUE(buildRequest(0x25, self, self));
    EXPECT_EQ(self, kGoldenOpenRequest);
    Bytes data = bytesOf("x12");
    ASSERT_TRUE(buildResponse(0x30, 'A', std::span<const uint8_t>(data).subspan(1), st, data));
    EXPECT_EQ(data, kGoldenResponse);
}

TEST(FrameBuild, RefusesWhatCannotBeFramed) {
    const Bytes sentinel = {0xEE};
    Bytes out = sentinel;
    EXPECT_FALSE(buildRequest(0x30, Bytes{}, out)) << "empty command";
    EXPECT_FALSE(buildRequest(0x1F, bytesOf("J"), out)) << "seq below 0x20";
    EXPECT_FALSE(buildRequest(0x80, bytesOf("J"), out)) << "seq above 0x7F";
    EXPECT_FALSE(buildRequest(0x30, Bytes(kMaxCommand + 1, 'x'), out)) << "LEN would pass 0xFF";
    Status st{};
    EXPECT_FALSE(buildResponse(0x30, 'A', Bytes(kMaxResponseData + 1, 'x'), st, out));
    EXPECT_FALSE(buildResponse(0x80, 'A', Bytes{}, st, out));
    EXPECT_EQ(out, sentinel) << "a refused build leaves out untouched";

    // The bounds themselves are framed, with LEN exactly 0xFF.
    ASSERT_TRUE(buildRequest(0x20, Bytes(kMaxCommand, 'x'), out));
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out.size(), kMaxCommand + 9);
    ASSERT_TRUE(buildRequest(0x7F, bytesOf("J"), out));
    st.fill(0x81);
    ASSERT_TRUE(buildResponse(0x7F, 'A', Bytes(kMaxResponseData, 'y'), st, out));
    EXPECT_EQ(out[1], 0xFF);
}

namespace {

struct Twin {
    const char *name;
    Bytes bytes;
    bool packet; // recognised as a well-formed packet
    uint8_t seq;
    uint8_t cmd;
};

Bytes withByte(Bytes b, size_t i, uint8_t v) {
    b[i] = v;
    return b;
}

// A copy with one byte changed and the checksum made right again: a
// well-formed packet that differs only in that field.
Bytes reframed(const Bytes &golden, size_t i, uint8_t v) {
    Bytes b = withByte(golden, i, v);
    const size_t body = b[1] - 0x20;
    auto bcc = encodeChecksum(checksum(std::span<const uint8_t>(b).subspan(1, body)));
    std::copy(bcc.begin(), bcc.end(), b.begin() + static_cast<std::ptrdiff_t>(body) + 1);
    return b;
}

} // namespace

TEST(FrameDeframe, RequestTwins) {
    const Bytes &g = kGoldenStatusRequest;
    const std::vector<Twin> twins = {
        {"golden", g, true, 0x30, 'J'},
        {"bad checksum (last nibble)", withByte(g, 8, 0x34), false, 0, 0},
        {"bad checksum (first nibble)", withByte(g, 5, 0x31), false, 0, 0},
        {"bad end byte", withByte(g, 9, 0x04), false, 0, 0},
        {"bad postamble", withByte(g, 4, 0x06), false, 0, 0},
        {"wrong sequence", reframed(g, 2, 0x31), true, 0x31, 'J'},
        {"wrong command", reframed(g, 3, 'G'), true, 0x30, 'G'},
        {"length too small", withByte(g, 1, 0x23), false, 0, 0},
        {"sequence out of range", reframed(g, 2, 0x1F), false, 0, 0},
    };
    for (const auto &t : twins) {
        SCOPED_TRACE(t.name);
        Deframer d(Deframer::Expect::Requests);
        auto ev = feedAll(d, t.bytes);
        ASSERT_FALSE(ev.empty());
        if (t.packet) {
            ASSERT_EQ(ev.size(), 1u);
            ASSERT_EQ(ev[0].kind, EventKind::Packet);
            EXPECT_EQ(ev[0].request.seq, t.seq);
            EXPECT_EQ(ev[0].request.cmd, t.cmd);
            EXPECT_TRUE(ev[0].request.data.empty());
        } else {
            EXPECT_EQ(ev[0].kind, EventKind::Malformed);
            for (const auto &e : ev) {
                EXPECT_NE(e.kind, EventKind::Packet);
            }
        }
        Deframer d2(Deframer::Expect::Requests);
        auto ev2 = feedByteWise(d2, t.bytes);
        ASSERT_EQ(ev2.size(), ev.size());
        for (size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev2[i].kind, ev[i].kind);
        }
    }
}

TEST(FrameDeframe, ResponseTwins) {
    const Bytes &g = kGoldenResponse;
    const std::vector<Twin> twins = {
        {"golden", g, true, 0x30, 'A'},
        {"bad checksum", withByte(g, 17, 0x3B), false, 0, 0},
        {"wrong sequence", reframed(g, 2, 0x2F), true, 0x2F, 'A'},
        {"wrong command", reframed(g, 3, 'J'), true, 0x30, 'J'},
        {"status separator missing", reframed(g, 6, 0x33), false, 0, 0},
        {"request shape where an answer is due", kGoldenStatusRequest, false, 0, 0},
    };
    for (const auto &t : twins) {
        SCOPED_TRACE(t.name);
        Deframer d(Deframer::Expect::Responses);
        auto ev = feedAll(d, t.bytes);
        ASSERT_FALSE(ev.empty());
        if (t.packet) {
            ASSERT_EQ(ev.size(), 1u);
            ASSERT_EQ(ev[0].kind, EventKind::Packet);
            EXPECT_EQ(ev[0].response.seq, t.seq);
            EXPECT_EQ(ev[0].response.cmd, t.cmd);
            EXPECT_EQ(ev[0].response.data, bytesOf("12"));
            EXPECT_EQ(ev[0].response.status, (Status{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
        } else {
            EXPECT_EQ(ev[0].kind, EventKind::Malformed);
            for (const auto &e : ev) {
                EXPECT_NE(e.kind, EventKind::Packet);
            }
        }
    }
}

TEST(FrameDeframe, ShortPacketWaitsThenGivesWayToTheNextOne) {
    // The golden answer without its last byte: nothing yet, a packet is open.
    Bytes shortOne(kGoldenResponse.begin(), kGoldenResponse.end() - 1);
    Deframer d(Deframer::Expect::Responses);
    EXPECT_TRUE(feedAll(d, shortOne).empty());
    EXPECT_TRUE(d.inPacket());
    // The next whole answer completes the short one's length: that packet is
    // broken, and the deframer finds the whole answer behind it.
    auto ev = feedAll(d, kGoldenResponse);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, EventKind::Malformed);
    EXPECT_EQ(ev[1].kind, EventKind::Packet);
    EXPECT_FALSE(d.inPacket());
    // reset() forgets an open packet.
    feedAll(d, shortOne);
    d.reset();
    EXPECT_FALSE(d.inPacket());
    ev = feedAll(d, kGoldenResponse);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, EventKind::Packet);
}

TEST(FrameDeframe, SingleBytesAndGarbage) {
    Deframer d(Deframer::Expect::Responses);
    Bytes stream = {'x', 0x16, 0x00, 0x15, 0xFF, 0x16};
    stream.insert(stream.end(), kGoldenResponse.begin(), kGoldenResponse.end());
    stream.push_back(0x16);
    auto ev = feedAll(d, stream);
    std::vector<EventKind> kinds;
    for (auto &e : ev) {
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::Busy, EventKind::Nak, EventKind::Busy,
                                             EventKind::Packet, EventKind::Busy}));
    EXPECT_EQ(d.skipped(), 3u);
}

TEST(FrameDeframe, ControlBytesInsideDataAreData) {
    // Busy, NAK, start and end bytes inside the data part do not end the packet.
    Bytes data = {0x16, 0x15, 0x01, 0x03, 0x04, 0x05, 0x00};
    Status st;
    st.fill(0xA0);
    Bytes pkt;
    ASSERT_TRUE(buildResponse(0x40, 'G', data, st, pkt));
    Deframer d(Deframer::Expect::Responses);
    auto ev = feedByteWise(d, pkt);
    ASSERT_EQ(ev.size(), 1u);
    ASSERT_EQ(ev[0].kind, EventKind::Packet);
    EXPECT_EQ(ev[0].response.data, data);
    EXPECT_EQ(ev[0].response.status, st);
}

TEST(FrameDeframe, GoodPacketHiddenBehindFalseStart) {
    // A stray start byte whose "length" swallows the real packet's start.
    Bytes stream = {0x01, 0x3A, 0x22};
    stream.insert(stream.end(), kGoldenStatusRequest.begin(), kGoldenStatusRequest.end());
    stream.insert(stream.end(), 20, 0x55); // enough to complete the false packet
    Deframer d(Deframer::Expect::Requests);
    auto ev = feedAll(d, stream);
    size_t packets = 0;
    for (auto &e : ev) {
        if (e.kind == EventKind::Packet) {
            ++packets;
            EXPECT_EQ(e.request.seq, 0x30);
            EXPECT_EQ(e.request.cmd, 'J');
        }
    }
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(ev.front().kind, EventKind::Malformed);
}

TEST(FrameDeframe, EveryGoodPacketSurvivesRandomGarbage) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> byte(0, 255), gap(0, 40);
    Bytes stream;
    std::vector<uint8_t> seqs;
    for (int i = 0; i < 300; ++i) {
        for (int g = gap(rng); g > 0; --g) {
            uint8_t b = static_cast<uint8_t>(byte(rng));
            if (b == 0x16 || b == 0x15) {
                b = 0x01; // keep the busy/NAK count out of it; start bytes are the hard case
            }
            stream.push_back(b);
        }
        uint8_t seq = static_cast<uint8_t>(0x20 + i % 0x60);
        Bytes pkt;
        Status st;
        st.fill(static_cast<uint8_t>(0x80 | i));
        ASSERT_TRUE(buildResponse(seq, 'A', Bytes(static_cast<size_t>(i % 50), 'd'), st, pkt));
        stream.insert(stream.end(), pkt.begin(), pkt.end());
        seqs.push_back(seq);
    }
    // A trailing run long enough to close any false packet still open.
    stream.insert(stream.end(), 300, 0x00);
    for (int bytewise = 0; bytewise < 2; ++bytewise) {
        Deframer d(Deframer::Expect::Responses);
        auto ev = bytewise ? feedByteWise(d, stream) : feedAll(d, stream);
        std::vector<uint8_t> got;
        for (auto &e : ev) {
            if (e.kind == EventKind::Packet) {
                got.push_back(e.response.seq);
            }
        }
        EXPECT_EQ(got, seqs);
        EXPECT_FALSE(d.inPacket());
    }
}

// Line noise that looks like the start of a long packet (01, a length of
// 0xFF, a valid number) must not swallow what follows: once the line has
// been quiet for kFrameGapMs the false packet is dropped and what came after
// its start byte is looked at again. Times are the caller's (milliseconds).
TEST(FrameDeframe, NoiseThatStopsArrivingIsDroppedAfterTheGap) {
    const Bytes noise = {0x01, 0xFF, 0x30};
    struct Arrival {
        int64_t at;
        Bytes bytes;
    };
    struct Case {
        const char *name;
        std::vector<Arrival> arrivals;
        // The events, and when the last of them came (the packet, at once or
        // after the gap).
        std::vector<EventKind> kinds;
        int64_t lastAt;
    };
    Bytes noiseThenRequest = noise;
    noiseThenRequest.insert(noiseThenRequest.end(), kGoldenStatusRequest.begin(),
                            kGoldenStatusRequest.end());
    Bytes twoFalseStarts = noiseThenRequest;
    twoFalseStarts.insert(twoFalseStarts.end(), {0x01, 0xFE});
    const Bytes firstHalf(kGoldenStatusRequest.begin(), kGoldenStatusRequest.begin() + 5);
    const Bytes secondHalf(kGoldenStatusRequest.begin() + 5, kGoldenStatusRequest.end());
    const std::vector<Case> cases = {
        {"noise, then the packet a second later: read at once",
         {{0, noise}, {1000, kGoldenStatusRequest}},
         {EventKind::Dropped, EventKind::Packet},
         1000},
        {"noise and the packet together: the packet once the line is quiet",
         {{0, noiseThenRequest}},
         {EventKind::Dropped, EventKind::Packet},
         kFrameGapMs},
        {"a second false start behind the packet is dropped too",
         {{0, twoFalseStarts}},
         {EventKind::Dropped, EventKind::Packet, EventKind::Dropped},
         kFrameGapMs},
        {"a packet with a pause shorter than the gap is whole",
         {{0, firstHalf}, {kFrameGapMs - 1, secondHalf}},
         {EventKind::Packet},
         kFrameGapMs - 1},
        {"a packet whose bytes cross the gap is dropped",
         {{0, firstHalf}, {kFrameGapMs + 50, secondHalf}},
         {EventKind::Dropped},
         kFrameGapMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Deframer d(Deframer::Expect::Requests);
        std::vector<std::pair<EventKind, int64_t>> seen;
        std::vector<Event> ev;
        auto note = [&](int64_t at) {
            for (const Event &e : ev) {
                seen.emplace_back(e.kind, at);
            }
            ev.clear();
        };
        // As a host does: between arrivals it waits until the deadline and
        // calls expire() when the wait brought nothing.
        for (const Arrival &a : c.arrivals) {
            while (d.deadline() && *d.deadline() <= a.at) {
                const int64_t due = *d.deadline();
                d.expire(due - 1, ev); // not yet
                EXPECT_TRUE(ev.empty());
                d.expire(due, ev);
                note(due);
            }
            d.feed(a.bytes, a.at, ev);
            note(a.at);
        }
        while (d.deadline()) {
            const int64_t due = *d.deadline();
            d.expire(due, ev);
            note(due);
        }
        std::vector<EventKind> kinds;
        for (const auto &[kind, at] : seen) {
            kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, c.kinds);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().second, c.lastAt);
        for (const auto &[kind, at] : seen) {
            if (kind == EventKind::Packet) {
                EXPECT_EQ(at, c.lastAt);
            }
        }
        EXPECT_FALSE(d.inPacket());
    }
}

// Only a quiet line drops a packet: bytes that a slow reader takes in long
// after they arrived still complete it, and a feed without a time keeps the
// time of the last one.
TEST(FrameDeframe, LateReadsDoNotDropAPacket) {
    Deframer d(Deframer::Expect::Responses);
    std::vector<Event> ev;
    const Bytes firstHalf(kGoldenResponse.begin(), kGoldenResponse.begin() + 6);
    const Bytes secondHalf(kGoldenResponse.begin() + 6, kGoldenResponse.end());
    d.feed(firstHalf, 1000, ev);
    EXPECT_EQ(d.deadline(), 1000 + kFrameGapMs);
    d.feed(secondHalf, 9000, ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, EventKind::Packet);
    EXPECT_FALSE(d.deadline());

    ev.clear();
    d.feed(firstHalf, ev);
    EXPECT_EQ(d.deadline(), 9000 + kFrameGapMs);
    d.expire(9000 + kFrameGapMs - 1, ev);
    EXPECT_TRUE(ev.empty());
    d.feed(secondHalf, ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, EventKind::Packet);
}
