// The line protocol on the printer's side: framing, the duplicate rule, NAK,
// and the seeded fault injection.
#include "line_session.h"
#include "support/emulator_fakes.h"

#include <gtest/gtest.h>

#include <random>

namespace emu::test {
namespace {

namespace kf = korvan::frame;

Bytes request(uint8_t seq, const std::string &cmd) {
    Bytes out;
    EXPECT_TRUE(kf::buildRequest(seq, bytes(cmd), out));
    return out;
}

// What a host makes of the printer's bytes.
struct Seen {
    std::vector<kf::Response> packets;
    size_t malformed = 0, naks = 0, busy = 0, skipped = 0;
};

Seen host(const std::vector<Reply> &replies) {
    Seen s;
    kf::Deframer d(kf::Deframer::Expect::Responses);
    for (const auto &r : replies) {
        s.busy += r.busyMs > 0 ? 1 : 0;
        std::vector<kf::Event> ev;
        d.feed(r.bytes, ev);
        for (const auto &e : ev) {
            if (e.kind == kf::EventKind::Packet) {
                s.packets.push_back(e.response);
            } else if (e.kind == kf::EventKind::Malformed) {
                ++s.malformed;
            } else if (e.kind == kf::EventKind::Nak) {
                ++s.naks;
            }
        }
    }
    s.skipped = d.skipped();
    return s;
}

class LineSessionTest : public ::testing::Test {
protected:
    MemoryFiscalMemory fm;
    StringPaper paper;
    FixedClock clock;
    FiscalPrinter printer{fm, paper, clock};
};

TEST_F(LineSessionTest, AnswerEchoesSequenceAndCommandAndCarriesDataAndStatus) {
    LineSession s(printer);
    Seen seen = host(s.receive(request(0x41, "01,5823,1")));
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(seen.packets[0].seq, 0x41);
    EXPECT_EQ(seen.packets[0].cmd, '0');
    EXPECT_EQ(str(seen.packets[0].data), "000001,0001");
    EXPECT_EQ(seen.packets[0].status, printer.status());
}

TEST_F(LineSessionTest, PacketUnderTheLastExecutedNumberIsAnsweredAgainWithoutExecuting) {
    LineSession s(printer);
    s.receive(request(0x30, "01,5823,1"));
    auto first = s.receive(request(0x31, "1Sok\t\xC0+10.00"));
    auto again = s.receive(request(0x31, "1Sok\t\xC0+10.00"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(first[0].bytes, again[0].bytes);
    EXPECT_EQ(printer.openLines(), 1u);
    EXPECT_EQ(s.duplicates(), 1u);
    // Even a different command under that number is not executed.
    s.receive(request(0x31, "1Other\t\xC0+99.00"));
    EXPECT_EQ(printer.openLines(), 1u);
    // A new number is.
    s.receive(request(0x32, "1Sok\t\xC0+10.00"));
    EXPECT_EQ(printer.openLines(), 2u);
    EXPECT_EQ(s.executed(), 3u);
}

// The answer is committed with the command; a printer started again on the
// same memory answers the packet sent again from there and executes nothing,
// whether the last packet changed the state or only read it.
TEST_F(LineSessionTest, AfterARestartThePacketSentAgainIsAnsweredNotExecutedAgain) {
    for (const std::string last : {"1Sok\t\xC0+10.00", "A"}) {
        MemoryFiscalMemory memory;
        std::vector<Reply> first;
        {
            FiscalPrinter p(memory, paper, clock);
            LineSession s(p);
            s.receive(request(0x30, "01,5823,1"));
            first = s.receive(request(0x31, last));
            s.flush(); // as the program does once the replies are sent
            ASSERT_EQ(first.size(), 1u);
            ASSERT_TRUE(memory.saved.exchange);
            EXPECT_EQ(memory.saved.exchange->seq, 0x31);
            EXPECT_EQ(memory.saved.exchange->packet, first[0].bytes);
        }
        FiscalPrinter p(memory, paper, clock);
        LineSession s(p);
        EXPECT_EQ(s.lastSeq(), 0x31);
        const size_t commits = memory.stateCommits + memory.exchangeCommits;
        auto again = s.receive(request(0x31, last));
        ASSERT_EQ(again.size(), 1u) << last;
        EXPECT_EQ(again[0].bytes, first[0].bytes) << last;
        EXPECT_EQ(s.duplicates(), 1u);
        EXPECT_EQ(s.executed(), 0u);
        EXPECT_EQ(memory.stateCommits + memory.exchangeCommits, commits);
        EXPECT_EQ(p.openLines(), last == "A" ? 0u : 1u);
        s.receive(request(0x32, "1Leb\t\xC0+5.00"));
        EXPECT_EQ(p.openLines(), last == "A" ? 1u : 2u);
    }
}

// One transaction per executed packet: with the state, before the reply, for
// a command that changes it; the exchange alone, once the reply is out, for
// one that reads.
TEST_F(LineSessionTest, EachExecutedPacketIsOneCommit) {
    LineSession s(printer);
    struct Step {
        uint8_t seq;
        const char *cmd;
        size_t state;    // state commits once the replies are there
        size_t exchange; // exchange commits then, and after flush()
        size_t flushed;
    } steps[] = {{0x30, "01,5823,1", 1, 0, 0},
                 {0x31, "J", 1, 0, 1},
                 {0x32, "1Sok\t\xC0+1.00", 2, 1, 1},
                 {0x32, "1Sok\t\xC0+1.00", 2, 1, 1},
                 {0x33, "X", 2, 1, 2},
                 {0x34, "5\t", 3, 2, 2},
                 {0x35, "A", 3, 2, 3},
                 {0x36, "8", 4, 3, 3}};
    for (const auto &st : steps) {
        s.receive(request(st.seq, st.cmd));
        EXPECT_EQ(fm.stateCommits, st.state) << st.cmd;
        EXPECT_EQ(fm.exchangeCommits, st.exchange) << st.cmd;
        s.flush();
        EXPECT_EQ(fm.exchangeCommits, st.flushed) << st.cmd;
        EXPECT_EQ(fm.saved.exchange->seq, st.seq) << st.cmd;
    }
}

// When the memory cannot be written the packet is answered with the refusal
// and the write error, and the memory keeps the exchange before it.
TEST_F(LineSessionTest, FailedCommitAnswersTheRefusalAndKeepsTheEarlierExchange) {
    LineSession s(printer);
    s.receive(request(0x30, "01,5823,1"));
    const LastExchange before = *fm.saved.exchange;
    fm.failCommits = true;
    Seen seen = host(s.receive(request(0x31, "1Sok\t\xC0+10.00")));
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(str(seen.packets[0].data), "F");
    EXPECT_EQ(seen.packets[0].status[4] & 0x21, 0x21);
    EXPECT_EQ(printer.openLines(), 0u);
    EXPECT_EQ(fm.saved.exchange, before);
    // The same packet again is the same refusal; a new one, written, goes in.
    EXPECT_EQ(str(host(s.receive(request(0x31, "1Sok\t\xC0+10.00"))).packets.at(0).data), "F");
    fm.failCommits = false;
    s.receive(request(0x32, "1Sok\t\xC0+10.00"));
    EXPECT_EQ(printer.openLines(), 1u);
    EXPECT_EQ(fm.saved.exchange->seq, 0x32);
}

TEST_F(LineSessionTest, BrokenPacketIsNotAcknowledgedAndNotExecuted) {
    LineSession s(printer);
    Bytes bad = request(0x30, "01,5823,1");
    bad[bad.size() - 2] ^= 0x01; // checksum
    Seen seen = host(s.receive(bad));
    EXPECT_EQ(seen.naks, 1u);
    EXPECT_TRUE(seen.packets.empty());
    EXPECT_EQ(s.executed(), 0u);
    EXPECT_EQ(printer.mode(), Mode::Closed);
    // Garbage in front of a good packet is skipped.
    Bytes noisy = {0x55, 0xAA, 0x03};
    Bytes good = request(0x30, "01,5823,1");
    noisy.insert(noisy.end(), good.begin(), good.end());
    seen = host(s.receive(noisy));
    EXPECT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(printer.mode(), Mode::Sale);
}

TEST_F(LineSessionTest, PacketSplitAcrossReadsIsAnsweredOnce) {
    LineSession s(printer);
    Bytes p = request(0x30, "A");
    EXPECT_TRUE(s.receive(std::span(p).first(3)).empty());
    EXPECT_EQ(host(s.receive(std::span(p).subspan(3))).packets.size(), 1u);
}

// Noise that looks like the start of a long packet (01 FF 30) swallows
// nothing for good: once the line has been quiet for the gap the false
// packet is dropped without an answer (a NAK to noise would make a host
// resend for nothing), and a command among its bytes is executed then; a
// command that comes later is answered at once. A new connection forgets an
// unfinished packet.
TEST_F(LineSessionTest, NoiseThatStopsArrivingIsDroppedAndWhatFollowsIsAnswered) {
    const Bytes noise = {0x01, 0xFF, 0x30};
    const int64_t gap = kf::kFrameGapMs;
    LineSession s(printer);
    std::vector<Reply> out;
    // Noise, then quiet: dropped at the gap, nothing answered.
    s.receive(noise, 1000, out);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(s.deadline(), 1000 + gap);
    s.expire(1000 + gap - 1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.dropped(), 0u);
    s.expire(1000 + gap, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.dropped(), 1u);
    EXPECT_FALSE(s.deadline());
    // The next command: answered as it arrives.
    s.receive(request(0x30, "01,5823,1"), 5000, out);
    EXPECT_EQ(host(out).packets.size(), 1u);
    EXPECT_EQ(printer.mode(), Mode::Sale);

    // Noise and a command in one read: executed once the line is quiet.
    Bytes both = noise;
    const Bytes line = request(0x31, "1Sok\t\xC0+10.00");
    both.insert(both.end(), line.begin(), line.end());
    s.receive(both, 6000, out);
    EXPECT_TRUE(out.empty());
    s.expire(6000 + gap, out);
    Seen seen = host(out);
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(seen.packets[0].seq, 0x31);
    EXPECT_EQ(seen.naks, 0u);
    EXPECT_EQ(printer.openLines(), 1u);
    EXPECT_EQ(s.dropped(), 2u);
    EXPECT_EQ(s.malformed(), 0u);

    // Half a packet from a client that went away is forgotten with it.
    const Bytes next = request(0x32, "1Sok\t\xC0+10.00");
    s.receive(std::span(next).first(5), 7000, out);
    s.restartLine();
    EXPECT_FALSE(s.deadline());
    s.receive(next, 7001, out);
    EXPECT_EQ(host(out).packets.size(), 1u);
    EXPECT_EQ(printer.openLines(), 2u);
}

TEST_F(LineSessionTest, ReportsMakeThePrinterBusyFirst) {
    LineSession s(printer);
    auto r = s.receive(request(0x30, "E2"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(r[0].busyMs, 0);
    EXPECT_EQ(host(r).packets.size(), 1u);
}

struct FaultCase {
    const char *name;
    FaultRates rates;
    bool executed;
    size_t packets;
    size_t malformed;
    size_t naks;
    bool busy;
    int skipped; // -1: either way
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class Faults : public LineSessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EachFaultDoesWhatItsNameSays) {
    const FaultCase &c = GetParam();
    FaultOptions f;
    f.rates = c.rates;
    f.busyMs = 1500;
    LineSession s(printer, f);
    Seen seen = host(s.receive(request(0x30, "01,5823,1")));
    EXPECT_EQ(printer.mode() == Mode::Sale, c.executed);
    EXPECT_EQ(seen.packets.size(), c.packets);
    EXPECT_EQ(seen.malformed, c.malformed);
    EXPECT_EQ(seen.naks, c.naks);
    EXPECT_EQ(seen.busy > 0, c.busy);
    if (c.skipped >= 0) {
        EXPECT_EQ(seen.skipped > 0, c.skipped == 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(FaultCase{"None", {}, true, 1, 0, 0, false, 0},
                      FaultCase{"Lost", {.lost = 1}, true, 0, 0, 0, false, 0},
                      FaultCase{"Corrupt", {.corrupt = 1}, true, 0, 1, 0, false, -1},
                      FaultCase{"Nak", {.nak = 1}, false, 0, 0, 1, false, 0},
                      FaultCase{"Busy", {.busy = 1}, true, 1, 0, 0, true, 0},
                      FaultCase{"Garbage", {.garbage = 1}, true, 1, 0, 0, false, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Also when the replies go into one reused vector, whose spare elements carry
// the bytes of earlier replies, and some reads hold two packets.
TEST_F(LineSessionTest, SameSeedGivesTheSameFaults) {
    auto trace = [&](uint64_t seed, bool reuse) {
        MemoryFiscalMemory m;
        StringPaper p;
        FiscalPrinter pr(m, p, clock);
        FaultOptions f;
        f.seed = seed;
        f.rates = {0.1, 0.1, 0.1, 0.1, 0.1};
        LineSession s(pr, f);
        std::vector<Bytes> out;
        std::vector<Reply> replies;
        for (int i = 0; i < 200; ++i) {
            Bytes in = request(static_cast<uint8_t>(0x20 + i % 90), "A");
            if (i % 7 == 3) {
                Bytes second = request(static_cast<uint8_t>(0x20 + (i + 1) % 90), "J");
                in.insert(in.end(), second.begin(), second.end());
            }
            if (reuse) {
                s.receive(in, replies);
            } else {
                replies = s.receive(in);
            }
            for (const auto &r : replies) {
                out.push_back(r.bytes);
                out.push_back(Bytes{static_cast<uint8_t>(r.busyMs > 0)});
            }
        }
        return out;
    };
    EXPECT_EQ(trace(7, false), trace(7, false));
    EXPECT_EQ(trace(7, false), trace(7, true));
    EXPECT_NE(trace(7, false), trace(8, false));
}

TEST_F(LineSessionTest, FaultRatesAreKeptRoughly) {
    FaultOptions f;
    f.rates = {0.05, 0.05, 0.05, 0.05, 0.05};
    LineSession s(printer, f);
    for (int i = 0; i < 4000; ++i) {
        s.receive(request(static_cast<uint8_t>(0x20 + i % 90), "A"));
    }
    for (uint64_t n : {s.faults().lost, s.faults().corrupt, s.faults().nak, s.faults().busy,
                       s.faults().garbage}) {
        EXPECT_GT(n, 120u);
        EXPECT_LT(n, 290u);
    }
}

TEST_F(LineSessionTest, DeadLineAnswersNothingAfterItsCount) {
    FaultOptions f;
    f.deadAfter = 2;
    LineSession s(printer, f);
    EXPECT_EQ(s.receive(request(0x30, "A")).size(), 1u);
    EXPECT_EQ(s.receive(request(0x31, "A")).size(), 1u);
    EXPECT_TRUE(s.receive(request(0x32, "01,5823,1")).empty());
    EXPECT_TRUE(s.dead());
    EXPECT_EQ(printer.mode(), Mode::Closed);
    Bytes bad = request(0x33, "A");
    bad[3] ^= 1;
    EXPECT_TRUE(s.receive(bad).empty()); // not even a NAK
    s.setDead(false);
    f.deadAfter = -1;
    EXPECT_EQ(LineSession(printer, f).receive(request(0x34, "A")).size(), 1u);
}

// Any byte stream: no crash, every answer well framed, bit 7 of every status
// byte set, and the state stays consistent.
TEST_F(LineSessionTest, HostileBytesNeverBreakThePrinter) {
    std::mt19937_64 rng(99);
    LineSession s(printer);
    const std::string codes = "0U158VF+EAsO^_I>=JGX";
    size_t answers = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes chunk;
        if (rng() % 3 == 0) {
            chunk.resize(rng() % 40);
            for (auto &b : chunk) {
                b = static_cast<uint8_t>(rng());
            }
        } else {
            std::string cmd(1, codes[rng() % codes.size()]);
            size_t n = rng() % 30;
            for (size_t k = 0; k < n; ++k) {
                static const char alphabet[] = "0123456789.,+-*@\t\n\xC0\xC1\xC2\xC5 -:AP";
                cmd += alphabet[rng() % (sizeof alphabet - 1)];
            }
            chunk = request(static_cast<uint8_t>(0x20 + rng() % 96), cmd);
        }
        for (const auto &r : s.receive(chunk)) {
            Seen seen = host({r});
            for (const auto &p : seen.packets) {
                ++answers;
                for (uint8_t b : p.status) {
                    ASSERT_EQ(b & 0x80, 0x80);
                }
            }
        }
        ASSERT_TRUE(printer.mode() != Mode::Closed || printer.openLines() == 0);
        for (size_t g = 0; g < kGroups; ++g) {
            ASSERT_GE(printer.ram().day.sales[g], 0);
            ASSERT_GE(printer.ram().day.storno[g], 0);
        }
        ASSERT_GE(printer.ram().drawer, 0);
    }
    EXPECT_GT(answers, 5000u);
    EXPECT_GT(s.malformed(), 0u);
}

} // namespace
} // namespace emu::test
