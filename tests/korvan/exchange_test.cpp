// The exchange, the duplicate-number guard, the settings and the trace
// formatting over an in-memory line with a virtual clock.
#include "exchange.h"
#include "fake_line.h"
#include "korvan/codes.h"
#include "korvan/korvan.h"
#include "korvan/password_field.h"
#include "settings.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace korvan;
using korvan::test::FakeLine;
using Bytes = frame::Bytes;

namespace {

const frame::Status kSt = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Runs the real deframer over one packet. A wrong event count is only an EXPECT, since a function
// that returns a value cannot use ASSERT; with no event an empty Request comes back instead of a
// read past the end of the vector.
frame::Request decode(const Bytes &packet) {
    frame::Deframer d(frame::Deframer::Expect::Requests);
    std::vector<frame::Event> ev;
    d.feed(packet, ev);
    EXPECT_EQ(ev.size(), 1u);
    return ev.empty() ? frame::Request{} : ev[0].request;
}

// Number and command come from the packet just written, so the exchange takes the result as the
// answer to its own request. A test that needs a mismatch calls buildResponse itself.
Bytes answerTo(const Bytes &packet, Bytes data) {
    auto r = decode(packet);
    Bytes out;
    frame::buildResponse(r.seq, r.cmd, data, kSt, out);
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

struct Fixture {
    FakeLine line;
    Timing timing;
    Tracer tracer{nullptr};
    ExchangeAnswer answer;
    int run(uint8_t seq, const std::string &cmd) {
        return exchange(line, timing, tracer, seq, text(cmd), false, answer);
    }
};

} // namespace

TEST(Exchange, BusyRestartsTheWaitUpToTheOverallLimit) {
    // Busy every 60 ms for 290 s of virtual time, then the answer: well past
    // any fixed multiple of the answer wait, within the overall limit.
    Fixture f;
    // Runs inside the line's write, so l.now is the moment of sending. Each gap of 60 ms is far
    // below the answer wait of 500 ms. The last busy byte is due at 289980 ms and the answer 20 ms
    // later, so a single transmission is enough.
    f.line.onWrite = [](FakeLine &l, const Bytes &w) {
        for (int64_t t = 60; t < 290000; t += 60) {
            l.deliver(l.now + t, {frame::kBusy});
        }
        l.deliver(l.now + 290000, answerTo(w, text("Z")));
    };
    ASSERT_EQ(f.run(0x30, "E"), KORVAN_OK);
    EXPECT_EQ(f.answer.data, text("Z"));
    EXPECT_EQ(f.line.writes.size(), 1u);

    // Busy for ever: the overall limit ends it, and says so.
    Fixture g;
    // These busy bytes go on until 399960 ms, well past the limit, so the exchange cannot end
    // because they ran out.
    g.line.onWrite = [](FakeLine &l, const Bytes &) {
        for (int64_t t = 60; t < 400000; t += 60) {
            l.deliver(l.now + t, {frame::kBusy});
        }
    };
    EXPECT_EQ(g.run(0x30, "E"), KORVAN_E_BUSY_LIMIT);
    EXPECT_GE(g.line.now, 300000);
    // The limit may be overshot by less than one answer wait of 500 ms.
    EXPECT_LT(g.line.now, 300000 + 500);
    EXPECT_EQ(g.line.writes.size(), 1u);
}

TEST(Exchange, BusyGapLongerThanTheAnswerWaitResends) {
    Fixture f;
    // The busy byte at 100 ms moves the end of the wait to 600 ms. Nothing arrives by then, so the
    // packet goes out again at 600 and is answered at 610, before the second busy byte is due at
    // 700.
    f.line.onWrite = [](FakeLine &l, const Bytes &w) {
        if (l.writes.size() == 1) {
            l.deliver(l.now + 100, {frame::kBusy});
            l.deliver(l.now + 700, {frame::kBusy}); // 600 ms after the last: too late
        } else {
            l.deliver(l.now + 10, answerTo(w, {}));
        }
    };
    ASSERT_EQ(f.run(0x30, "E"), KORVAN_OK);
    EXPECT_EQ(f.line.writes.size(), 2u);
    // The second packet must match the first byte for byte, number included: a printer that did
    // execute the first one then sees a repeat and does not execute it twice.
    EXPECT_EQ(f.line.writes[0], f.line.writes[1]);
}

// Retries count the transmissions after the first, so 3 retries give 4 writes. Answers of "not
// acknowledged" have their own limit: with nakRetries 2 there are 3 writes, although retries would
// allow 4. Broken or mismatched answers count against retries and end as a framing error, not as a
// timeout.
TEST(Exchange, FailuresAfterTheConfiguredRetries) {
    struct Case {
        const char *name;
        std::function<void(FakeLine &, const Bytes &)> peer;
        int retries;
        int nakRetries;
        int expected;
        size_t writes;
    };
    const std::vector<Case> cases = {
        {"silence", nullptr, 3, 3, KORVAN_E_TIMEOUT, 4},
        {"silence, no retries", nullptr, 0, 3, KORVAN_E_TIMEOUT, 1},
        {"always not acknowledged",
         [](FakeLine &l, const Bytes &) { l.deliver(l.now + 5, {frame::kNak}); }, 3, 2,
         KORVAN_E_NOT_ACKNOWLEDGED, 3},
        {"always a bad checksum",
         [](FakeLine &l, const Bytes &w) {
             Bytes a = answerTo(w, text("x"));
             // The second byte from the end is the last checksum digit, just before the end byte.
             // Flipping its lowest bit keeps it within 0x30 to 0x3F, so the packet fails on the
             // sum alone.
             a[a.size() - 2] ^= 1;
             l.deliver(l.now + 5, a);
         },
         2, 3, KORVAN_E_FRAMING, 3},
        {"always the wrong command",
         [](FakeLine &l, const Bytes &w) {
             Bytes a;
             frame::buildResponse(decode(w).seq, 'Q', {}, kSt, a);
             l.deliver(l.now + 5, a);
         },
         1, 3, KORVAN_E_FRAMING, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.timing.retries = c.retries;
        f.timing.nakRetries = c.nakRetries;
        // A null peer leaves onWrite empty; the line then records the write and nothing ever
        // arrives.
        f.line.onWrite = c.peer;
        EXPECT_EQ(f.run(0x30, "A"), c.expected);
        EXPECT_EQ(f.line.writes.size(), c.writes);
        for (const auto &w : f.line.writes) {
            EXPECT_EQ(w, f.line.writes[0]);
        }
    }
}

// The first transmission and two retries wait 250 ms each, 3 * 250 = 750 on the virtual clock. An
// exact match also shows that no extra pause lies between them.
TEST(Exchange, TimeoutAfterTheAnswerWaitOfEachTransmission) {
    Fixture f;
    f.timing.answerTimeoutMs = 250;
    f.timing.retries = 2;
    EXPECT_EQ(f.run(0x30, "A"), KORVAN_E_TIMEOUT);
    EXPECT_EQ(f.line.now, 750);
}

// A failing read or write must not be reported as a timeout, which would look like a silent
// printer.
TEST(Exchange, LineFailuresAreLineErrors) {
    Fixture f;
    f.line.failWrites = true;
    EXPECT_EQ(f.run(0x30, "A"), KORVAN_E_LINE);
    Fixture g;
    g.line.failReads = true;
    EXPECT_EQ(g.run(0x30, "A"), KORVAN_E_LINE);
}

// Noise on the line that looks like the start of a long answer (01 FF 30)
// does not cost the answer behind it a resend: the false packet is dropped
// once the line is quiet for the gap, and an answer that came with it is
// found among its bytes. Virtual time: the answer wait is the default 500 ms.
TEST(Exchange, NoiseLikeAPacketStartCostsNoResend) {
    const Bytes noise = {0x01, 0xFF, 0x30};
    struct Case {
        const char *name;
        int64_t noiseAt, answerAt;
        int64_t doneAt; // when the exchange returns
    } cases[] = {
        {"noise, then the answer later", 1, 300, 300},
        {"noise right before the answer", 1, 2, 2 + frame::kFrameGapMs},
        {"the answer right after noise at once", 0, 0, frame::kFrameGapMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.line.onWrite = [&c, &noise](FakeLine &l, const Bytes &w) {
            l.deliver(l.now + c.noiseAt, noise);
            l.deliver(l.now + c.answerAt, answerTo(w, text("ok")));
        };
        ASSERT_EQ(f.run(0x30, "A"), KORVAN_OK);
        EXPECT_EQ(f.answer.data, text("ok"));
        EXPECT_EQ(f.line.writes.size(), 1u);
        EXPECT_EQ(f.line.now, c.doneAt);
    }
}

TEST(Exchange, StaleBytesFromEarlierAreDropped) {
    Fixture f;
    // The late answer of an earlier exchange with the same number and command
    // sits in the input before this exchange starts.
    Bytes stale;
    frame::buildResponse(0x30, 'A', text("old"), kSt, stale);
    // Due at time 0, so it has already arrived when the exchange starts. Number and command match
    // the coming request, so only the discard before sending keeps "old" from being taken as the
    // answer.
    f.line.deliver(0, stale);
    f.line.onWrite = [](FakeLine &l, const Bytes &w) {
        l.deliver(l.now + 5, answerTo(w, text("new")));
    };
    ASSERT_EQ(f.run(0x30, "A"), KORVAN_OK);
    EXPECT_EQ(f.answer.data, text("new"));
}

TEST(Exchange, InputKeptOnlyAfterAnExchangeThatEndedClean) {
    // What the first exchange meets, and whether the line counts as quiet
    // after it. Only a quiet line skips the discard before the next exchange.
    struct Case {
        const char *name;
        std::function<void(FakeLine &, const Bytes &)> peer;
        bool quietAfter;
    };
    // In the late case the first answer comes at 600 ms, after the resend at 500. It is accepted,
    // but the answer to the resend is still due at 1100, so the line is not quiet even though the
    // exchange succeeded.
    const std::vector<Case> cases = {
        {"answer at once",
         [](FakeLine &l, const Bytes &w) { l.deliver(l.now + 5, answerTo(w, text("x"))); }, true},
        {"busy bytes, then the answer",
         [](FakeLine &l, const Bytes &w) {
             l.deliver(l.now + 60, {frame::kBusy});
             l.deliver(l.now + 120, answerTo(w, text("x")));
         },
         true},
        {"answer too late: sent again",
         [](FakeLine &l, const Bytes &w) { l.deliver(l.now + 600, answerTo(w, text("x"))); },
         false},
        {"not acknowledged once",
         [](FakeLine &l, const Bytes &w) {
             if (l.writes.size() == 1) {
                 l.deliver(l.now + 5, {frame::kNak});
             } else {
                 l.deliver(l.now + 5, answerTo(w, text("x")));
             }
         },
         false},
        {"garbage before the answer",
         [](FakeLine &l, const Bytes &w) {
             // Neither byte is a start, busy or NAK byte, so the deframer skips both and still
             // finds the answer behind them.
             Bytes a{0x7A, 0x33};
             const Bytes ans = answerTo(w, text("x"));
             a.insert(a.end(), ans.begin(), ans.end());
             l.deliver(l.now + 5, a);
         },
         false},
        {"bytes behind the answer",
         [](FakeLine &l, const Bytes &w) {
             Bytes a = answerTo(w, text("x"));
             // A lone start byte opens a packet that never completes. Left in the input, it could
             // swallow the beginning of the next answer.
             a.push_back(frame::kStart);
             l.deliver(l.now + 5, a);
         },
         false},
        {"another answer before this one",
         [](FakeLine &l, const Bytes &w) {
             // A well-formed answer, but under 0x31 while 0x30 is awaited. It shows that answers
             // to something else are still on their way.
             Bytes other;
             frame::buildResponse(0x31, 'A', {}, kSt, other);
             l.deliver(l.now + 5, other);
             l.deliver(l.now + 10, answerTo(w, text("x")));
         },
         false},
        {"no answer at all", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // One retry lets the late and the not acknowledged case succeed on the second
        // transmission, and ends the silent case after 1000 ms.
        f.timing.retries = 1;
        f.line.onWrite = c.peer;
        LineState state;
        state.quiet = true;
        // The result is not checked here, because the silent case fails by design; only the state
        // left behind matters.
        exchange(f.line, f.timing, f.tracer, 0x30, text("A"), false, f.answer, state);
        EXPECT_EQ(f.line.discards, 0); // the caller said the line was quiet
        EXPECT_EQ(state.quiet, c.quietAfter);

        // Whatever the printer still sends for the first exchange has arrived;
        // an answer under the next number and command sits in the input too.
        f.line.now += 1000;
        Bytes stale;
        frame::buildResponse(0x31, 'B', text("old"), kSt, stale);
        f.line.deliver(f.line.now, stale);
        f.line.onWrite = [](FakeLine &l, const Bytes &w) {
            l.deliver(l.now + 5, answerTo(w, text("new")));
        };
        ASSERT_EQ(exchange(f.line, f.timing, f.tracer, 0x31, text("B"), false, f.answer, state),
                  KORVAN_OK);
        // The first exchange made no discard, so the count belongs to the second one alone.
        EXPECT_EQ(f.line.discards, c.quietAfter ? 0 : 1);
        // After a quiet line nothing is discarded, and the planted answer, due 5 ms before the new
        // one, is read first. The data is therefore compared only where a discard had to happen.
        if (!c.quietAfter) {
            EXPECT_EQ(f.answer.data, text("new"));
        }
    }
}

namespace {

// The printer's rule about repeated numbers, over the fake line.
struct Printer {
    // No packet carries -1, so the first request is executed whatever its number.
    int last = -1;
    Bytes lastAnswer;
    std::vector<frame::Request> executed;
    std::vector<frame::Request> seen;
    void attach(FakeLine &line) {
        // The handler keeps a pointer to this Printer, which must outlive every write on the line.
        line.onWrite = [this](FakeLine &l, const Bytes &w) {
            auto r = decode(w);
            seen.push_back(r);
            // A repeated number executes nothing and gets the previous answer again, even if the
            // command is different. This is the case the guard has to prevent.
            if (r.seq != last) {
                // The answer repeats the command with its data, so a test can tell from the answer
                // which command was really executed.
                Bytes data{r.cmd};
                data.insert(data.end(), r.data.begin(), r.data.end());
                frame::buildResponse(r.seq, r.cmd, data, kSt, lastAnswer);
                last = r.seq;
                executed.push_back(r);
            }
            l.deliver(l.now + 5, lastAnswer);
        };
    }
};

} // namespace

TEST(Guard, StatusRequestWhenTheNumberRepeatsOrIsUnknown) {
    auto line = std::make_unique<FakeLine>();
    FakeLine &l = *line;
    Printer p;
    p.last = 0x41; // left by an earlier program
    p.attach(l);
    PortSession s(std::move(line), Timing{}, Tracer{nullptr});
    ExchangeAnswer a;
    // Unknown before the probe: a status request goes first.
    ASSERT_EQ(s.command(0x41, text("A"), a), KORVAN_OK);
    EXPECT_EQ(a.data, text("A"));
    ASSERT_EQ(p.seen.size(), 2u);
    EXPECT_EQ(p.seen[0].cmd, 'J');
    EXPECT_EQ(s.printerLast(), 0x41);

    // The next number: straight through.
    ASSERT_EQ(s.command(0x42, text("B"), a), KORVAN_OK);
    EXPECT_EQ(p.seen.size(), 3u);

    // The same number again: status request under another number first.
    ASSERT_EQ(s.command(0x42, text("C"), a), KORVAN_OK);
    EXPECT_EQ(a.data, text("C"));
    ASSERT_EQ(p.seen.size(), 5u);
    EXPECT_EQ(p.seen[3].cmd, 'J');
    EXPECT_NE(p.seen[3].seq, 0x42);

    // The status requests' own number works too.
    ASSERT_EQ(s.probe(), KORVAN_OK);
    EXPECT_EQ(s.printerLast(), 0x7F);
    ASSERT_EQ(s.command(0x7F, text("D"), a), KORVAN_OK);
    EXPECT_EQ(a.data, text("D"));
    EXPECT_EQ(p.seen[p.seen.size() - 2].seq, 0x7E);

    // Every command was executed exactly once.
    std::string order;
    for (const auto &r : p.executed) {
        order += static_cast<char>(r.cmd);
    }
    EXPECT_EQ(order, "JABJCJJD");
}

TEST(Guard, RefusedCommandSendsNothing) {
    auto line = std::make_unique<FakeLine>();
    FakeLine &l = *line;
    PortSession s(std::move(line), Timing{}, Tracer{nullptr});
    ExchangeAnswer a;
    EXPECT_EQ(s.command(0x30, Bytes(KORVAN_MAX_COMMAND + 1, 'x'), a), KORVAN_E_TOO_LONG);
    EXPECT_EQ(s.command(0x30, {}, a), KORVAN_E_BAD_ARGUMENT);
    EXPECT_TRUE(l.writes.empty());
}

TEST(Settings, DefaultsAndOverrides) {
    std::map<std::string, std::string> env;
    Lookup lookup = [&env](const char *name) -> const char * {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    auto s = readSettings(1, lookup);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->device, defaultDeviceName(1));
    EXPECT_EQ(s->baud, 9600);
    EXPECT_EQ(s->timing.answerTimeoutMs, 500);
    EXPECT_GE(s->timing.overallLimitMs, 120000); // a daily report fits
    EXPECT_TRUE(s->traceFile.empty());

    env = {{"KORVAN_PORT7", "/dev/ttyUSB3"},
           {"KORVAN_BAUD", "115200"},
           {"KORVAN_ANSWER_TIMEOUT_MS", "800"},
           {"KORVAN_OVERALL_LIMIT_MS", "600000"},
           {"KORVAN_RETRIES", "0"},
           {"KORVAN_NAK_RETRIES", "5"},
           {"KORVAN_WRITE_TIMEOUT_MS", "100"},
           {"KORVAN_TRACE", "/tmp/x"}};
    s = readSettings(7, lookup);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->device, "/dev/ttyUSB3");
    EXPECT_EQ(s->baud, 115200);
    EXPECT_EQ(s->timing.answerTimeoutMs, 800);
    EXPECT_EQ(s->timing.overallLimitMs, 600000);
    EXPECT_EQ(s->timing.retries, 0);
    EXPECT_EQ(s->timing.nakRetries, 5);
    EXPECT_EQ(s->timing.writeTimeoutMs, 100);
    EXPECT_EQ(s->traceFile, "/tmp/x");
    // KORVAN_PORT7 is port 7's only.
    EXPECT_EQ(readSettings(1, lookup)->device, defaultDeviceName(1));

    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"KORVAN_BAUD", "9601"},
             {"KORVAN_ANSWER_TIMEOUT_MS", "0"},
             {"KORVAN_ANSWER_TIMEOUT_MS", " 500"},
             {"KORVAN_OVERALL_LIMIT_MS", "99999999999999999999"},
             {"KORVAN_RETRIES", "3x"},
             {"KORVAN_NAK_RETRIES", "+1"},
             {"KORVAN_PORT1", ""}}) {
        env = {{k, v}};
        EXPECT_FALSE(readSettings(1, lookup)) << k << "=" << v;
    }
}

namespace {

// The value of a numeric setting as the library took it.
int64_t numberOf(SettingId id, Settings s) {
    return *numberField(id, s);
}

} // namespace

// Every row of the table, through the environment and through a block: the
// default when not set or empty, both ends of the range (every speed of the
// list) taken, a value just outside refused.
TEST(Settings, EveryRowIsReadWithItsDefaultAndItsRange) {
    std::map<std::string, std::string> env;
    Lookup lookup = [&env](const char *name) -> const char * {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    const std::string port = "KORVAN_PORT=/dev/ttyUSB0\n";
    for (const SettingRow &row : kSettings) {
        SCOPED_TRACE(row.key);
        if (row.kind != SettingKind::Number && row.kind != SettingKind::Speed) {
            continue;
        }
        const std::string name = environmentName(row, 2);
        env = {};
        EXPECT_EQ(numberOf(row.id, *readSettings(2, lookup)), row.defaultValue);
        EXPECT_EQ(numberOf(row.id, *readSettingsBlock(port.c_str())), row.defaultValue);
        env = {{name, ""}};
        EXPECT_EQ(numberOf(row.id, *readSettings(2, lookup)), row.defaultValue);
        EXPECT_EQ(numberOf(row.id, *readSettingsBlock((port + row.key + "=").c_str())),
                  row.defaultValue);
        std::vector<int64_t> good, bad;
        if (row.kind == SettingKind::Number) {
            good = {row.min, row.max};
            bad = {row.max + 1};
            if (row.min > 0) {
                bad.push_back(row.min - 1);
            }
        } else {
            good.assign(std::begin(kBaudRates), std::end(kBaudRates));
            bad = {0, 9601, 230400};
        }
        for (int64_t v : good) {
            env = {{name, std::to_string(v)}};
            const auto fromEnv = readSettings(2, lookup);
            const auto fromBlock =
                readSettingsBlock((port + row.key + "=" + std::to_string(v)).c_str());
            ASSERT_TRUE(fromEnv && fromBlock) << v;
            EXPECT_EQ(numberOf(row.id, *fromEnv), v);
            EXPECT_EQ(numberOf(row.id, *fromBlock), v);
        }
        for (int64_t v : bad) {
            env = {{name, std::to_string(v)}};
            EXPECT_FALSE(readSettings(2, lookup)) << v;
            EXPECT_FALSE(readSettingsBlock((port + row.key + "=" + std::to_string(v)).c_str()))
                << v;
        }
        // The table's text of the values names the range.
        const std::string values = allowedValues(row);
        EXPECT_NE(values.find(std::to_string(good.front())), std::string::npos) << values;
        EXPECT_NE(values.find(std::to_string(good.back())), std::string::npos) << values;
    }
    // Per port: KORVAN_PORT2 and KORVAN_BAUD2 are port 2's names, the others
    // the same for every port.
    EXPECT_EQ(environmentName(setting(SettingId::Port), 2), "KORVAN_PORT2");
    EXPECT_EQ(environmentName(setting(SettingId::Baud), 17), "KORVAN_BAUD17");
    EXPECT_EQ(environmentName(setting(SettingId::Retries), 2), "KORVAN_RETRIES");
}

TEST(Settings, BlocksTakeTheirOwnLinesAndRefuseAnythingElse) {
    // Taken.
    auto s = readSettingsBlock("KORVAN_PORT=tcp://10.0.0.7:9100\r\n"
                               "KORVAN_RETRIES=7\r\n"
                               "KORVAN_TRACE=/tmp/t x.txt\r\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->device, "tcp://10.0.0.7:9100");
    EXPECT_EQ(s->timing.retries, 7);
    EXPECT_EQ(s->traceFile, "/tmp/t x.txt");
    EXPECT_EQ(s->timing.answerTimeoutMs, 500); // not named: the default
    s = readSettingsBlock("KORVAN_BAUD=2400\nKORVAN_PORT=/dev/a=b");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->device, "/dev/a=b"); // the first '=' ends the name
    EXPECT_EQ(s->baud, 2400);

    const std::string longest = "KORVAN_PORT=/dev/" + std::string(kMaxSettingsBlock - 17, 'x');
    ASSERT_EQ(longest.size(), kMaxSettingsBlock);
    EXPECT_TRUE(readSettingsBlock(longest.c_str()));

    // Refused.
    const std::string tooLong = longest + "x";
    const char *bad[] = {
        nullptr,
        "",
        "\n",
        "KORVAN_BAUD=9600",                               // no port
        "KORVAN_PORT=",                                   // an empty port
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_PORT=/dev/ttyS1", // a name twice
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_BAUD=9600\nKORVAN_BAUD=",
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_PORT1=/dev/ttyS1", // a name with a port number
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_BAUD1=9600",
        "KORVAN_PORT=/dev/ttyS0\nkorvan_baud=9600",  // names are what the table says
        "KORVAN_PORT=/dev/ttyS0\n KORVAN_BAUD=9600", // nothing around them
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_BAUD =9600",
        "KORVAN_PORT=/dev/ttyS0\nKASIX_LOG=/tmp/x",   // another component's setting
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_BAUD",        // no '='
        "KORVAN_PORT=/dev/ttyS0\n\nKORVAN_BAUD=9600", // an empty line
        "KORVAN_PORT=/dev/ttyS0\n\n",                 // two line breaks at the end
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_RETRIES=3 ",
        "KORVAN_PORT=/dev/ttyS0\nKORVAN_ANSWER_TIMEOUT_MS=0",
        tooLong.c_str(),
    };
    for (const char *block : bad) {
        EXPECT_FALSE(readSettingsBlock(block)) << (block ? block : "(null)");
    }
}

// The checksum is a plain sum over the packet, so showing it beside the other bytes would give
// away the sum of the masked digits. Both are therefore masked.
TEST(Trace, PasswordFieldAndChecksumOfOpeningCommandsOnly) {
    Bytes pkt;
    ASSERT_TRUE(frame::buildRequest(0x30, text("U1,5823,1"), pkt));
    EXPECT_EQ(formatBytes('>', pkt, secretBytes(pkt)),
              "> 01 2C 30 55 31 2C ** ** ** ** 2C 31 05 ** ** ** ** 03 |.,0U1,****,1.****.|");
    // A field of another length is masked whole.
    ASSERT_TRUE(frame::buildRequest(0x30, text("01,12,1"), pkt));
    EXPECT_EQ(formatBytes('>', pkt, secretBytes(pkt)),
              "> 01 2A 30 30 31 2C ** ** 2C 31 05 ** ** ** ** 03 |.*001,**,1.****.|");
    // Other commands are shown whole.
    ASSERT_TRUE(frame::buildRequest(0x30, text("11,5823,1"), pkt));
    for (bool m : secretBytes(pkt)) {
        EXPECT_FALSE(m);
    }
    // Non-printing bytes show as dots in the text column.
    EXPECT_EQ(formatBytes('<', Bytes{0x16, 0x41, 0xC0}, {}), "< 16 41 C0 |.A.|");
}

TEST(Trace, PasswordFieldOfTheOpeningCommandsOnly) {
    struct Case {
        std::string command;
        size_t begin, end; // begin == end: no field
    };
    const Case cases[] = {
        {"01,5823,1", 3, 7}, {"U1,5823,1", 3, 7}, {"01,12,1", 3, 5},
        {"01,5823", 3, 7},   {"01,,1", 3, 3},     {"01", 0, 0},
        {"11,5823,1", 0, 0}, {"", 0, 0},          {"0,5823,1", 2, 6},
    };
    for (const Case &c : cases) {
        const TextRange r = passwordField(c.command.data(), c.command.size());
        EXPECT_EQ(r.begin == r.end, c.begin == c.end) << c.command;
        if (c.begin != c.end) {
            EXPECT_EQ(r.begin, c.begin) << c.command;
            EXPECT_EQ(r.end, c.end) << c.command;
        }
        // The same field in UTF-16 text.
        const std::u16string wide(c.command.begin(), c.command.end());
        const TextRange w = passwordField(wide.data(), wide.size());
        EXPECT_EQ(w.begin, r.begin) << c.command;
        EXPECT_EQ(w.end, r.end) << c.command;
    }
}

TEST(Trace, EveryCodeHasItsOwnRowAndUnknownCodesSaySo) {
    for (int32_t code :
         {KORVAN_E_TIMEOUT, KORVAN_E_LINE, KORVAN_E_FRAMING, KORVAN_E_TOO_LONG, KORVAN_E_BAD_HANDLE,
          KORVAN_E_BAD_ARGUMENT, KORVAN_E_NOT_ACKNOWLEDGED, KORVAN_E_BUSY_LIMIT, KORVAN_E_INTERNAL,
          KORVAN_E_CONNECTION_LOST, KORVAN_E_NO_DEVICE, KORVAN_E_NO_PERMISSION, KORVAN_E_PORT_BUSY,
          KORVAN_E_BAD_SETTINGS, KORVAN_E_CONNECT_TIMEOUT, KORVAN_E_DEVICE_REFUSED}) {
        EXPECT_EQ(codeMeaning(code).code, code);
        size_t rows = 0;
        for (const CodeMeaning &row : kCodeMeanings) {
            rows += row.code == code;
        }
        EXPECT_EQ(rows, 1u) << code;
    }
    // A handle or any completed call reads as completed; an undocumented
    // negative value as unknown, never as another code's meaning.
    EXPECT_STREQ(codeMeaning(7).name, "KORVAN_OK");
    EXPECT_STREQ(codeMeaning(-11).name, kUnknownCode.name);
    EXPECT_STREQ(codeMeaning(-32768).name, kUnknownCode.name);
}
