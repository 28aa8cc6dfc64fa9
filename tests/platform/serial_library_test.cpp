// The serial-library loader (platform::systemSerialLibrary) on this platform,
// against the test double under the real name: every function reaches the
// library found by the loader's search, a settings block arrives as it was
// given, and a library that lacks a function or cannot be found fails with
// the loader's codes, call after call (nothing is kept after a failure).
// Which library the search finds is this program's environment
// (tests/platform/CMakeLists.txt): the double, the double of an older
// release without InitCommWithSettings, or none.
#include "platform/failure.h"
#include "platform/serial_library.h"
#include "support/korvan_double.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

using platform::Failure;
using platform::FailureCode;

// The code of the failure `call` throws, and its description.
template <typename Call>
std::pair<uint32_t, std::string> failureOf(Call call) {
    try {
        call();
    } catch (const Failure &f) {
        return {f.code(), f.description()};
    }
    return {0, "no failure"};
}

TEST(SerialLibraryLoader, EveryFunctionReachesTheLibraryAndTheBlockArrivesAsGiven) {
    platform::SerialLibrary &korvan = platform::systemSerialLibrary();
    KorvanDoubleControls ctl;
    ASSERT_EQ(korvan.CloseComm(1), 0); // loads the library
    ASSERT_TRUE(ctl.lookUp(dlopen(platform::serialLibraryName(), RTLD_NOW | RTLD_NOLOAD)));
    ctl.reset();
    ctl.setInit(7);
    const std::string block = "KORVAN_PORT=/dev/ttyUSB0\nKORVAN_BAUD=19200\n";
    EXPECT_EQ(korvan.InitCommWithSettings(block.c_str()), 7);
    EXPECT_EQ(korvan.InitComm(3), 7);
    char command[] = "J";
    char data[512] = {}, status[512] = {};
    EXPECT_EQ(korvan.WriteCommand(7, 0x30, command, data, status), 0);
    EXPECT_EQ(korvan.CloseComm(7), 0);
    ASSERT_EQ(ctl.count(), 4u);
    KorvanDoubleCall c{};
    ASSERT_EQ(ctl.call(0, &c), 1);
    EXPECT_EQ(c.kind, KD_INIT_SETTINGS);
    EXPECT_EQ(std::string(c.command, c.command_length), block);
    ASSERT_EQ(ctl.call(1, &c), 1);
    EXPECT_EQ(c.kind, KD_INIT);
    EXPECT_EQ(c.argument, 3);
    ASSERT_EQ(ctl.call(2, &c), 1);
    EXPECT_EQ(c.kind, KD_WRITE);
    ASSERT_EQ(ctl.call(3, &c), 1);
    EXPECT_EQ(c.kind, KD_CLOSE);
}

TEST(SerialLibraryLoaderOlderLibrary, TheMissingFunctionIsNamedAndTheOthersWork) {
    platform::SerialLibrary &korvan = platform::systemSerialLibrary();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto [code, text] =
            failureOf([&] { korvan.InitCommWithSettings("KORVAN_PORT=/dev/ttyS0"); });
        EXPECT_EQ(code, static_cast<uint32_t>(FailureCode::EntryPointNotFound));
        EXPECT_EQ(text, std::string("The serial library ") + platform::serialLibraryName() +
                            " has no function InitCommWithSettings");
    }
    EXPECT_EQ(korvan.InitComm(2), 1);
    EXPECT_EQ(korvan.CloseComm(1), 0);
}

TEST(SerialLibraryLoaderNoLibrary, EveryFunctionFailsAsLibraryNotFound) {
    platform::SerialLibrary &korvan = platform::systemSerialLibrary();
    char command[] = "J";
    char data[512] = {}, status[512] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto &[code, text] : {
                 failureOf([&] { korvan.InitCommWithSettings("KORVAN_PORT=/dev/ttyS0"); }),
                 failureOf([&] { korvan.InitComm(1); }),
                 failureOf([&] { korvan.WriteCommand(1, 0x30, command, data, status); }),
                 failureOf([&] { korvan.CloseComm(1); }),
             }) {
            EXPECT_EQ(code, static_cast<uint32_t>(FailureCode::LibraryNotFound)) << text;
            EXPECT_EQ(text, std::string("The serial library ") + platform::serialLibraryName() +
                                " could not be loaded");
        }
    }
}

} // namespace
