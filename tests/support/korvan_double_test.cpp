// The serial-library test double: what it records of each call, the answers it
// plays (queued ones first, then its script) and the builds without
// WriteCommand.
#include "support/korvan_double.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

using InitFn = int32_t (*)(uint8_t);
using InitSettingsFn = int32_t (*)(const char *);
using WriteFn = int16_t (*)(int32_t, uint8_t, char *, char *, char *);
using CloseFn = int16_t (*)(int32_t);

// Drives the serial-library double through the C entry points a real caller would use. SetUp loads
// the build that path() names, resolves its functions and resets it, so that a test starts with no
// recorded calls and no queued answers. A test then queues answers with answer(), makes exchanges
// with send() or the raw pointers, and reads the recorded calls back through at(). The reset
// matters because the fixture does not unload the library: opening it again gives the same
// instance with the state the previous test left.
class KorvanDouble : public ::testing::Test, protected KorvanDoubleControls {
protected:
    // Virtual so that a derived fixture runs the same SetUp against another build; gtest calls
    // SetUp after construction, when the override is already in effect.
    virtual const char *path() const { return KORVAN_DOUBLE_PATH; }
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL
        // keeps the exported names out of the global scope, since several builds exporting the
        // same names are loaded by this program.
        lib = dlopen(path(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        init = sym<InitFn>("InitComm");
        initSettings = sym<InitSettingsFn>("InitCommWithSettings");
        write = sym<WriteFn>("WriteCommand");
        close = sym<CloseFn>("CloseComm");
        ASSERT_TRUE(lookUp(lib));
        // A fatal failure in SetUp keeps the test's body from running, so no test calls through a
        // null pointer.
        ASSERT_TRUE(init && initSettings && write && close);
        reset();
    }
    // Gives null for a symbol the library lacks; the caller has to check it.
    template <typename Fn>
    Fn sym(const char *symbol) {
        return reinterpret_cast<Fn>(dlsym(lib, symbol));
    }
    // Expects the record to exist but goes on without it, because gtest's ASSERT macros cannot be
    // used in a function that returns a value; the comparisons then see a zeroed record.
    KorvanDoubleCall at(size_t index) {
        KorvanDoubleCall c{};
        EXPECT_EQ(call(index, &c), 1) << "no call " << index;
        return c;
    }
    // Lengths are passed explicitly, so an answer may hold zero bytes, such as "AB\0C" with length
    // 4.
    void answer(int16_t result, const std::string &data, const std::string &status) {
        push(result, data.data(), data.size(), status.data(), status.size());
    }

    // One WriteCommand with fresh zeroed buffers.
    struct Exchange {
        int16_t result;
        // Includes the terminating zero, so "X" comes back as two bytes.
        std::string command; // the caller's text afterwards
        std::string data;    // all 512 bytes
        std::string status;
    };
    // Works on a copy because the call may write into the command text. The buffers are returned
    // whole, which lets a test check the bytes after an answer as well as the answer itself.
    Exchange send(int32_t handle, uint8_t seq, const std::string &command) {
        std::string text = command;
        text.push_back('\0');
        std::string data(512, '\0'), status(512, '\0');
        const int16_t rc = write(handle, seq, text.data(), data.data(), status.data());
        return {rc, text, data, status};
    }

    void *lib = nullptr;
    InitFn init = nullptr;
    InitSettingsFn initSettings = nullptr;
    WriteFn write = nullptr;
    CloseFn close = nullptr;
};

TEST_F(KorvanDouble, RecordsEveryCallWithItsArgumentsAndTheBuffersAsTheyArrived) {
    EXPECT_STREQ(name(), "korvan-test-double");
    EXPECT_EQ(init(3), 1);
    std::string command("J\x01x", 3);
    command.push_back('\0');
    std::string data(512, '\0'), status(512, '\0');
    write(7, 0x2A, command.data(), data.data(), status.data());
    data[511] = 'x'; // the last byte counts
    write(7, 0x2B, command.data(), data.data(), status.data());
    // 612 is 100 + 512: the second buffer starts 100 bytes into the first and ends exactly at the
    // string's end, so 412 bytes are shared without running past the storage.
    std::string shared(612, '\0'); // the two buffers overlap
    write(8, 0x2C, command.data(), shared.data(), shared.data() + 100);
    EXPECT_EQ(close(7), 0);

    ASSERT_EQ(count(), 5u);
    KorvanDoubleCall c = at(0);
    EXPECT_EQ(c.kind, KD_INIT);
    EXPECT_EQ(c.argument, 3);
    c = at(1);
    EXPECT_EQ(c.kind, KD_WRITE);
    EXPECT_EQ(c.argument, 7);
    EXPECT_EQ(c.seq, 0x2A);
    EXPECT_EQ(std::string(c.command, c.command_length), std::string("J\x01x", 3));
    EXPECT_EQ(c.data_zeroed, 1);
    EXPECT_EQ(c.status_zeroed, 1);
    EXPECT_EQ(c.buffers_distinct, 1);
    c = at(2);
    EXPECT_EQ(c.seq, 0x2B);
    // The first exchange replaced the caller's "J" with "#", and the same text was sent again, so
    // the second record starts with "#".
    EXPECT_EQ(std::string(c.command, c.command_length), "#\x01x") << "the overwritten text";
    EXPECT_EQ(c.data_zeroed, 0);
    EXPECT_EQ(c.status_zeroed, 1);
    c = at(3);
    EXPECT_EQ(c.argument, 8);
    EXPECT_EQ(c.buffers_distinct, 0);
    c = at(4);
    EXPECT_EQ(c.kind, KD_CLOSE);
    EXPECT_EQ(c.argument, 7);
    KorvanDoubleCall none{};
    // Index 5 is one past the last of five records, and asking for it reports 0.
    EXPECT_EQ(call(5, &none), 0);

    reset();
    EXPECT_EQ(count(), 0u);
}

// The settings block is kept as it came, so that a test reads back what a
// caller configured; the opening answers as InitComm does.
TEST_F(KorvanDouble, RecordsTheSettingsBlockAndAnswersAsInitComm) {
    const std::string block = "KORVAN_PORT=tcp://10.0.0.9:9100\r\nKORVAN_TRACE=/tmp/t\n";
    EXPECT_EQ(initSettings(block.c_str()), 1);
    setInit(-22);
    EXPECT_EQ(initSettings(""), -22);
    EXPECT_EQ(initSettings(nullptr), -22);
    // Openings answered with an error are recorded like the successful one.
    ASSERT_EQ(count(), 3u);
    KorvanDoubleCall c = at(0);
    EXPECT_EQ(c.kind, KD_INIT_SETTINGS);
    EXPECT_EQ(c.argument, 0);
    EXPECT_EQ(std::string(c.command, c.command_length), block);
    c = at(1);
    EXPECT_EQ(c.kind, KD_INIT_SETTINGS);
    EXPECT_EQ(c.command_length, 0u);
    EXPECT_EQ(c.argument, 0);
    EXPECT_EQ(at(2).argument, -1); // a null pointer
}

// Results set for opening and closing hold until reset(), while each queued answer serves one
// exchange.
TEST_F(KorvanDouble, PlaysQueuedAnswersInOrderThenNothing) {
    setInit(-4);
    setClose(12);
    EXPECT_EQ(init(1), -4);
    EXPECT_EQ(close(1), 12);

    answer(5, std::string("AB\0C", 4), "S");
    answer(-2, "", std::string(600, 'z')); // cut at the buffer's end
    Exchange e = send(7, 0x20, "X");
    EXPECT_EQ(e.result, 5);
    EXPECT_EQ(e.data, std::string("AB\0C", 4) + std::string(508, '\0'));
    EXPECT_EQ(e.status, "S" + std::string(511, '\0'));
    EXPECT_EQ(e.command, std::string("#\0", 2)); // the library may overwrite it
    e = send(7, 0x21, "X");
    EXPECT_EQ(e.result, -2);
    EXPECT_EQ(e.data, std::string(512, '\0'));
    // The cut status fills all 512 bytes and leaves no room for a terminating zero.
    EXPECT_EQ(e.status, std::string(512, 'z'));
    e = send(7, 0x22, "X");
    // With the queue empty, the exchange answers 0 and leaves both buffers as they were.
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.data, std::string(512, '\0'));
    EXPECT_EQ(e.status, std::string(512, '\0'));

    reset(); // forgets queued answers and the set results
    answer(9, "Q", "");
    reset();
    // The answer with result 9 was queued before the second reset, so a 0 here shows that it was
    // dropped.
    EXPECT_EQ(send(7, 0x23, "X").result, 0);
    EXPECT_EQ(init(1), 1);
    EXPECT_EQ(close(1), 0);
}

// Repeats the fixture's setup on the build that answers from a script, without needing queued
// answers.
class KorvanDeviceDouble : public KorvanDouble {
protected:
    const char *path() const override { return KORVAN_DOUBLE_DEVICE_PATH; }
};

// A port from 1 to 199 opens as handle port + 40, so 1 gives 41 and 199 gives 239. Ports 0 and
// 200, and handles 40 and 240, lie just outside and get -1.
TEST_F(KorvanDeviceDouble, AnswersByHandleAndCommandCode) {
    EXPECT_EQ(init(1), 41);
    EXPECT_EQ(init(199), 239);
    EXPECT_EQ(init(0), -1);
    EXPECT_EQ(init(200), -1);
    EXPECT_EQ(close(41), 0);
    EXPECT_EQ(close(40), -1);
    EXPECT_EQ(close(240), -1);

    const std::string clear = "\x80\x80\x80\x80\x80\x80";
    struct Case {
        const char *command;
        int16_t result;
        std::string data; // up to its terminating zero
    };
    // The three "s" commands differ only in the middle number, which selects the form of the
    // answer. "!" fails with no data but still gets the status bytes, and the "U" command comes
    // back as its own text.
    const Case cases[] = {
        {"J", 0, "\x83\x80\x81\x80\x80\x80"},
        {"A5823", 0, "0000000279.70,0000000146.70,0000000133.00"},
        {"s010125,4,311225", 0, "0000000100.50,0000000200.25"},
        {"s010125,11,311225", 0, "0000000010.00,0000000020.00"},
        {"s010125,14,311225", 0, "0000000000042"},
        {"!", -1, ""},
        {"U1,5823,1", 0, "U1,5823,1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Exchange e = send(41, 0x30, c.command);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.data, c.data + std::string(512 - c.data.size(), '\0'));
        EXPECT_EQ(e.status, clear + std::string(506, '\0'));
    }
    // A text longer than the buffer comes back cut, with its terminating zero.
    const Exchange lengthy = send(41, 0x31, std::string(700, 'L'));
    EXPECT_EQ(lengthy.data, std::string(511, 'L') + '\0');

    // A bad handle: -5 and nothing written; a queued answer comes first otherwise.
    answer(3, "QUEUED", "");
    // The refused call does not use up the queued answer; the next exchange on handle 41 receives
    // it, and the one after that is back to the script.
    Exchange e = send(40, 0x32, "J");
    EXPECT_EQ(e.result, -5);
    EXPECT_EQ(e.data, std::string(512, '\0'));
    EXPECT_EQ(e.status, std::string(512, '\0'));
    e = send(41, 0x33, "J");
    EXPECT_EQ(e.result, 3);
    EXPECT_EQ(e.data.substr(0, 7), std::string("QUEUED\0", 7));
    EXPECT_EQ(send(41, 0x34, "J").data[0], '\x83');
    // Seven openings and closings, seven table rows, the long text and three exchanges make 18;
    // calls that were refused count too.
    EXPECT_EQ(count(), 7u + 7u + 1u + 3u) << "every call is recorded";
    reset(); // the script stays
    EXPECT_EQ(init(2), 42);

    // A block that names a device opens port 1's handle; one that does not
    // is bad settings.
    EXPECT_EQ(initSettings("KORVAN_PORT=/dev/ttyUSB0"), 41);
    EXPECT_EQ(initSettings("KORVAN_BAUD=9600\nKORVAN_PORT=COM3\n"), 41);
    // An empty value counts as no device, and the next line is not taken for it.
    EXPECT_EQ(initSettings("KORVAN_PORT=\nKORVAN_BAUD=9600"), -23);
    EXPECT_EQ(initSettings("KORVAN_BAUD=9600"), -23);
    // The key has to match from the start of its line, not somewhere inside it.
    EXPECT_EQ(initSettings("XKORVAN_PORT=/dev/ttyUSB0"), -23);
    EXPECT_EQ(initSettings(nullptr), -23);
}

// Uses no fixture, because SetUp insists on the very function this build leaves out.
TEST(KorvanDoubleWithoutSettings, HasEveryFunctionButInitCommWithSettings) {
    void *lib = dlopen(KORVAN_DOUBLE_NO_SETTINGS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, "InitCommWithSettings"), nullptr);
    for (const char *name : {"InitComm", "WriteCommand", "CloseComm"}) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
}

TEST(KorvanDoubleWithoutWrite, EachScriptHasEveryFunctionButWriteCommand) {
    struct Case {
        const char *path;
        // 1 is the plain double's default result; 42 is the device script's port 2 + 40.
        int32_t handle; // what InitComm(2) answers
    };
    for (const Case &c :
         {Case{KORVAN_DOUBLE_NO_WRITE_PATH, 1}, Case{KORVAN_DOUBLE_DEVICE_NO_WRITE_PATH, 42}}) {
        SCOPED_TRACE(c.path);
        void *lib = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        EXPECT_EQ(dlsym(lib, "WriteCommand"), nullptr);
        auto init = reinterpret_cast<InitFn>(dlsym(lib, "InitComm"));
        auto close = reinterpret_cast<CloseFn>(dlsym(lib, "CloseComm"));
        auto count =
            reinterpret_cast<korvan_double_call_count_fn>(dlsym(lib, "korvan_double_call_count"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(close, nullptr);
        ASSERT_NE(count, nullptr);
        // Nothing resets the library here, so the check is on the two calls added, not on the
        // total.
        const size_t before = count();
        EXPECT_EQ(init(2), c.handle);
        EXPECT_EQ(close(c.handle), 0);
        EXPECT_EQ(count(), before + 2);
    }
}

} // namespace
