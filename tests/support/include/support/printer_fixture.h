// What the printer service's tests in tests/listar and tests/escp share: the
// failure a call throws, the one file a printer wrote, and a suite of tests
// against one private cupsd (test_support::PrivateCupsd).
#pragma once

#include "listar/listar.h"
#include "platform/failure.h"
#include "support/files.h"
#include "support/pdf_reader.h"
#include "support/print_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace listar_test {

// The platform::Failure that `f` throws; a test failure when it throws none.
template <class F>
platform::Failure failureOf(F &&f) {
    try {
        f();
    } catch (const platform::Failure &failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure";
    return platform::Failure(0u, "");
}

// The path of the one file in `dir`; a test failure when there is not one.
inline std::string onlyFile(const test_support::TempDir &dir) {
    const auto files = test_support::filesIn(dir.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : (dir / files.back()).string();
}

// Removes every file of `dir`.
inline void emptyFolder(const test_support::TempDir &dir) {
    for (const auto &name : test_support::filesIn(dir.path())) {
        ::unlink((dir / name).c_str());
    }
}

// Tests against one private cupsd for the whole suite, started as root (cupsd
// runs a queue's backend only when root owns it; each test is skipped
// otherwise); each test sees the jobs that came after its start.
class CupsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            return; // each test says why it is skipped
        }
        cupsd = new test_support::PrivateCupsd();
        if (cupsd->running()) {
            ::setenv("CUPS_SERVER", cupsd->server().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete cupsd;
        cupsd = nullptr;
    }
    void SetUp() override {
        if (cupsd == nullptr) {
            GTEST_SKIP() << "needs root: cupsd runs a queue's backend only when root owns it";
        }
        ASSERT_TRUE(cupsd->running()) << "the private cupsd did not start";
        ::setenv("HOME", home.path().c_str(), 1);
        jobsBefore = cupsd->jobs();
        jobListBefore = cupsd->jobList();
    }

    // A row printed on `queue` while the queue rejects jobs: the failure of
    // the document's end (the queue accepts jobs again afterwards).
    platform::Failure refusedDocument(listar::Listar &l, const std::u16string &queue) {
        const std::string name(queue.begin(), queue.end());
        run("cupsreject -h " + cupsd->server() + " " + name);
        l.PostaviPrinter(queue, -1, -1);
        l.PecatiRed(0.0f, u"REFUSED");
        std::u16string none;
        platform::Failure failure = failureOf([&] { l.ZavrsiPrinter(0.0f, none); });
        run("cupsaccept -h " + cupsd->server() + " " + name);
        return failure;
    }

    static inline test_support::PrivateCupsd *cupsd = nullptr;
    std::vector<std::string> jobsBefore;
    std::string jobListBefore;
    TempDir home{"cups-home"};
    TempDir scratch{"cups-scratch"};
};

} // namespace listar_test
