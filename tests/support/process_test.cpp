// launch() and runToExit() on /bin/sh: the streams, the environment and the
// exit codes the tests read.
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::readFile;
using test_support::runToExit;

TEST(Process, StreamsGoToTheirFilesAndOneFileHoldsBothInOrder) {
    test_support::TempDir dir{"process-test"};
    const std::string in = (dir / "in").string(), out = (dir / "out").string(),
                      err = (dir / "err").string(), both = (dir / "both").string();
    test_support::writeFile(in, "from stdin\n");
    // The exit code 3 is one that neither cat nor echo would give by itself, so it must have come
    // through from the shell.
    const std::string script = "cat; echo to-err >&2; exit 3";
    EXPECT_EQ(runToExit({.args = {"/bin/sh", "-c", script}, .in = in, .out = out, .err = err}), 3);
    EXPECT_EQ(readFile(out), "from stdin\n");
    EXPECT_EQ(readFile(err), "to-err\n");

    const std::string twice = "echo one; echo two >&2; echo three";
    // One path for both streams has to end up as one shared file position. With two separate ones
    // the lines would overwrite each other instead of following in order.
    EXPECT_EQ(runToExit({.args = {"/bin/sh", "-c", twice}, .out = both, .err = both}), 0);
    EXPECT_EQ(
        runToExit(
            {.args = {"/bin/sh", "-c", "echo four"}, .out = both, .err = both, .append = true}),
        0);
    // The first three lines come from one run and the fourth from the appending one, so append has
    // kept what was there.
    EXPECT_EQ(readFile(both), "one\ntwo\nthree\nfour\n");
    // Without append the file is replaced.
    EXPECT_EQ(runToExit({.args = {"/bin/sh", "-c", "echo five"}, .out = both, .err = both}), 0);
    EXPECT_EQ(readFile(both), "five\n");
}

TEST(Process, TheChildsEnvironmentOnly) {
    test_support::TempDir dir{"process-test"};
    const std::string out = (dir / "out").string();
    // Set in the parent first, so that the empty brackets in the output prove the removal and not
    // a variable that never existed.
    setenv("PROCESS_TEST_GONE", "here", 1);
    EXPECT_EQ(
        runToExit({.args = {"/bin/sh", "-c", "echo \"[$PROCESS_TEST_GONE][$PROCESS_TEST_SET]\""},
                   .out = out,
                   .unset = {"PROCESS_TEST_GONE"},
                   .set = {"PROCESS_TEST_SET=a=b"}}),
        0);
    // Only the first equals sign parts name from value: PROCESS_TEST_SET=a=b gives the value a=b.
    EXPECT_EQ(readFile(out), "[][a=b]\n");
    // The changes are meant for the child alone, so the parent still has its own value and never
    // sees the new one.
    EXPECT_STREQ(std::getenv("PROCESS_TEST_GONE"), "here");
    EXPECT_EQ(std::getenv("PROCESS_TEST_SET"), nullptr);
    unsetenv("PROCESS_TEST_GONE");
}

TEST(Process, FailuresOfTheChildHaveTheirCodes) {
    test_support::TempDir dir{"process-test"};
    // A file that cannot be opened: 126; a program that cannot run: 127;
    // killed by a signal: -1.
    EXPECT_EQ(runToExit({.args = {"/bin/true"}, .in = (dir / "missing").string()}), 126);
    // The folder is newly made for this test, so the name in it cannot exist.
    EXPECT_EQ(runToExit({.args = {(dir / "no-such-program").string()}}), 127);
    // The shell puts its own process id for $$ and so kills itself, which leaves no exit code to
    // report.
    EXPECT_EQ(runToExit({.args = {"/bin/sh", "-c", "kill -9 $$"}}), -1);
}

} // namespace
