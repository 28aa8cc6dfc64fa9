// The emulator process helper: starts the program in a folder of its own,
// reports its pid, stops it by that pid (politely or not) and leaves nothing
// behind; a program that cannot start is reported as such.
#include "support/emulator_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using test_support::EmulatorProcess;

std::string firstLine(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

TEST(EmulatorProcess, StartsReportsItsPidAndStopsByIt) {
    fs::path folder;
    {
        EmulatorProcess emu(EMULATOR_PROGRAM);
        folder = fs::path(emu.path("x")).parent_path();
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(emu.pid(), -1);
        EXPECT_EQ(emu.stop(), -1); // nothing to stop

        ASSERT_TRUE(emu.start()) << emu.log();
        const pid_t pid = emu.pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(alive(pid));
        EXPECT_EQ(firstLine(emu.path("emulator.pid")), std::to_string(pid));
        EXPECT_TRUE(fs::is_symlink(emu.link())) << emu.link();
        EXPECT_TRUE(fs::exists(emu.path("state.json")));
        EXPECT_FALSE(emu.state().empty());

        const int status = emu.stop();
        EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << status;
        EXPECT_EQ(emu.pid(), -1);
        errno = 0;
        EXPECT_FALSE(alive(pid));
        EXPECT_EQ(errno, ESRCH) << "the process was not reaped";

        // Started again in the same folder; killed outright.
        ASSERT_TRUE(emu.start()) << emu.log();
        const pid_t second = emu.pid();
        EXPECT_NE(second, pid);
        const int killed = emu.kill9();
        EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
        EXPECT_FALSE(alive(second));

        // Left running: the destructor stops it.
        ASSERT_TRUE(emu.start()) << emu.log();
        EXPECT_TRUE(alive(emu.pid()));
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST(EmulatorProcess, AProgramThatCannotStartIsReportedAsNotStarted) {
    struct Case {
        const char *name;
        std::string program;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"no such program", "/nonexistent/fiscal-emulator", {}},
        {"an option the program refuses", EMULATOR_PROGRAM, {"--no-such-option"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorProcess emu(c.program);
        EXPECT_FALSE(emu.start(c.extra));
        EXPECT_EQ(emu.pid(), -1);
        EXPECT_EQ(emu.stop(), -1);
    }
}

} // namespace
