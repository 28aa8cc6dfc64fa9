// ESC/P jobs through a private cupsd (test_support::PrivateCupsd): its
// queues are raw queues (no driver, the device a file), which the service
// detects and gives the ESC/P backend. A job arrives byte for byte as the
// backend produced it; a queue that refuses jobs fails the document.
#include "escp_reader.h"
#include "listar/listar.h"
#include "support/documents.h"
#include "support/pdf_reader.h"
#include "support/print_server.h"
#include "support/printer_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using escp_test::Pins;
using listar::Listar;
using namespace listar_test;
class EscpCupsTest : public CupsSuite {
protected:
    void SetUp() override {
        CupsSuite::SetUp();
        ::setenv("LISTAR_ESCP_DIR", prn.path().c_str(), 1);
        ::setenv("LISTAR_PDF_DIR", prn.path().c_str(), 1);
        ::unsetenv("LISTAR_ESCP");
    }

    TempDir prn{"escp-cups-prn"};
};

TEST_F(EscpCupsTest, ARawQueueGetsTheBackendsBytesUnchanged) {
    const std::string logo = scratch / "logo.bmp";
    escp_test::writeLogo(logo);
    Listar l{platform::printer::systemPrinterService()};
    // The raw queue and the built-in ESC/P2 file printer share the defaults
    // (24-pin, PC866): the same document gives the same bytes.
    escp_test::printDeliveryNote(l, u"KlTest", logo);
    escp_test::printDeliveryNote(l, u"ESC/P2", logo);
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 1);
    ASSERT_EQ(jobs.size(), 1u) << cupsd->log();
    const auto files = filesIn(prn.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string sent = readFile(jobs[0]);
    const std::string made = readFile(prn / files[0]);
    ASSERT_GT(made.size(), 1000u);
    EXPECT_TRUE(sent == made) << sent.size() << " bytes arrived, " << made.size() << " made";
    const escp_test::Job job = escp_test::Reader(Pins::TwentyFour).read(sent);
    EXPECT_TRUE(job.errors.empty());
    EXPECT_EQ(job.pages.size(), 2u);
    EXPECT_TRUE(job.find("ИСПРАТНИЦА", 0));
    // PC866 has no Ј: the Latin J of the same glyph stands for it.
    EXPECT_TRUE(job.find("ТРГОВИJА", 0));
}

TEST_F(EscpCupsTest, TheSettingChoosesTheDialectOrKeepsThePdf) {
    ::setenv("LISTAR_ESCP", "KlTest=escp,pc852;Other=pdf", 1);
    Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"KlTest", -1, -1);
    l.PecatiRed(10.0f, u"Čačak");
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
    l.PostaviPrinter(u"Other", -1, -1);
    l.PecatiRed(10.0f, u"KAOPDF");
    l.ZavrsiPrinter(0.0f, none);
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 2);
    ASSERT_EQ(jobs.size(), 2u) << cupsd->log();
    for (const std::string &path : jobs) {
        const std::string bytes = readFile(path);
        if (path.find(cupsd->jobsDir() + "/klt-") == 0) {
            const escp_test::Job job = escp_test::Reader(Pins::Nine).read(bytes);
            EXPECT_TRUE(job.errors.empty());
            EXPECT_EQ(job.tableName, "IBM852");
            EXPECT_TRUE(job.find("Čačak"));
        } else {
            EXPECT_EQ(bytes.compare(0, 5, "%PDF-"), 0);
            EXPECT_EQ(readText(path).count("KAOPDF"), 1);
        }
    }
}

// The print server's default queue is raw: a thread that never selects a
// printer prints ESC/P there.
TEST_F(EscpCupsTest, TheRawDefaultQueueIsTheDefaultPrinter) {
    std::thread([] {
        Listar fresh{platform::printer::systemPrinterService()};
        fresh.PecatiRed(0.0f, u"TODEFAULT");
        std::u16string none;
        fresh.ZavrsiPrinter(0.0f, none);
    }).join();
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 1);
    ASSERT_EQ(jobs.size(), 1u) << cupsd->log();
    EXPECT_EQ(jobs[0].find(cupsd->jobsDir() + "/klt-"), 0u);
    const escp_test::Job job = escp_test::Reader(Pins::TwentyFour).read(readFile(jobs[0]));
    EXPECT_TRUE(job.errors.empty());
    EXPECT_TRUE(job.startsWithReset);
    EXPECT_TRUE(job.find("TODEFAULT"));
}

TEST_F(EscpCupsTest, AQueueThatRefusesTheJobFailsTheDocument) {
    Listar l{platform::printer::systemPrinterService()};
    const platform::Failure f = refusedDocument(l, u"Other");
    EXPECT_EQ(f.code(), 0x80040506u);
    EXPECT_NE(f.description().find("\"Other\""), std::string::npos) << f.description();
    EXPECT_EQ(cupsd->jobs(), jobsBefore);
}

} // namespace
