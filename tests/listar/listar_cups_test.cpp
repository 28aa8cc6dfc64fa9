// Listar printing through CUPS to a private cupsd started by the test: the
// queues appear in the printer list by name, a document arrives as one job
// with all its bytes, a name that differs only in case selects nothing, and
// the server's default is the default printer.
#include "listar/listar.h"
#include "support/pdf_reader.h"
#include "support/picture_files.h"
#include "support/print_server.h"
#include "support/printer_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using listar::Listar;
using namespace listar_test;
class CupsTest : public CupsSuite {
protected:
    static void SetUpTestSuite() {
        CupsSuite::SetUpTestSuite();
        // The test queues are raw queues (no driver), which take ESC/P unless
        // the setting keeps them on PDF, as these tests need.
        ::setenv("LISTAR_ESCP", "KlTest=pdf;Other=pdf", 1);
    }
    void SetUp() override {
        CupsSuite::SetUp();
        ::setenv("LISTAR_PDF_DIR", out.path().c_str(), 1);
    }

    // Prints the same three-page document, with a picture too large for one
    // write, on the current printer.
    void printDocument(Listar &l, const std::string &logo) {
        l.PostaviFont(u"Condensed");
        for (int page = 1; page <= 3; ++page) {
            l.PecatiLogo(std::u16string(logo.begin(), logo.end()), 120.0f, 10.0f);
            l.PostaviY(20.0f);
            for (int row = 1; row <= 40; ++row) {
                const std::string text = "P" + std::to_string(page) + "R" + std::to_string(row);
                l.PecatiRed(10.0f, std::u16string(text.begin(), text.end()));
            }
            if (page < 3) {
                l.NovaStrana();
            }
        }
        std::u16string none;
        l.ZavrsiPrinter(0.0f, none);
    }

    std::string noisyLogo() {
        const std::string file = scratch / "noise.bmp";
        writeBmp(file, 240, 240, 11811);
        std::string bytes = readFile(file);
        std::mt19937 random(42);
        for (size_t i = 54; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(random());
        }
        writeFile(file, bytes);
        return file;
    }

    static std::string withoutDates(std::string pdf) {
        for (const char *key : {"/CreationDate (", "/ModDate ("}) {
            for (size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
                const size_t end = pdf.find(')', at);
                pdf.replace(at, end - at, key);
            }
        }
        return pdf;
    }

    TempDir out{"listar-cups-out"};
};

TEST_F(CupsTest, TheQueuesAppearByNameBeforeThePdfPrinter) {
    const auto list = platform::printer::systemPrinterService().printers();
    std::vector<std::u16string> names;
    for (const auto &p : list) {
        names.push_back(p.deviceName);
    }
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"KlTest", u"Other", u"PDF", u"ESC/P", u"ESC/P2"}));
}

TEST_F(CupsTest, ADocumentArrivesAsOneJobWithAllItsBytes) {
    const std::string logo = noisyLogo();
    Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"KlTest", -1, -1);
    printDocument(l, logo);
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 1);
    ASSERT_EQ(jobs.size(), 1u) << cupsd->log();
    EXPECT_TRUE(filesIn(out.path()).empty()); // nothing went to the PDF printer
    const std::string job = readFile(jobs[0]);
    ASSERT_GT(job.size(), 200000u); // several writes' worth
    EXPECT_EQ(job.compare(0, 5, "%PDF-"), 0);

    // The same document on the PDF printer: the same bytes but for the dates.
    l.PostaviPrinter(u"PDF", -1, -1);
    printDocument(l, logo);
    const auto files = filesIn(out.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(withoutDates(job) == withoutDates(readFile(out / files[0])))
        << "the job differs from the document";

    const TextLayout text = readText(jobs[0]);
    EXPECT_EQ(text.pages.size(), 3u);
    EXPECT_EQ(text.count("P3R40"), 1);
    EXPECT_EQ(readImages(jobs[0]).size(), 3u);
    EXPECT_EQ(jobs[0].find(cupsd->jobsDir() + "/klt-"), 0u);
}

TEST_F(CupsTest, ANameThatDiffersOnlyInCaseKeepsThePreviousPrinter) {
    Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"PDF", -1, -1);
    for (const char16_t *name : {u"kltest", u"KLTEST", u"KlTest ", u"other"}) {
        l.PostaviPrinter(name, -1, -1);
    }
    l.PecatiRed(0.0f, u"STILLPDF");
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
    const auto files = filesIn(out.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readText(out / files[0]).count("STILLPDF"), 1);
    // The job submission is synchronous: a job would be known by now.
    EXPECT_EQ(cupsd->jobList(), jobListBefore);
    EXPECT_EQ(cupsd->jobs(), jobsBefore);
}

TEST_F(CupsTest, ThePrintServersDefaultIsTheDefaultPrinterAndOtherQueuesWork) {
    std::thread([] {
        Listar fresh{platform::printer::systemPrinterService()};
        fresh.PecatiRed(0.0f, u"TODEFAULT");
        std::u16string none;
        fresh.ZavrsiPrinter(0.0f, none);
    }).join();
    Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"Other", -1, -1);
    l.PecatiRed(0.0f, u"TOOTHER");
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 2);
    ASSERT_EQ(jobs.size(), 2u) << cupsd->log();
    for (const std::string &job : jobs) {
        const bool toDefault = job.find(cupsd->jobsDir() + "/klt-") == 0;
        EXPECT_EQ(readText(job).count(toDefault ? "TODEFAULT" : "TOOTHER"), 1) << job;
    }
}

TEST_F(CupsTest, AQueueThatRefusesJobsFailsTheEndOfTheDocumentClearly) {
    Listar l{platform::printer::systemPrinterService()};
    const platform::Failure f = refusedDocument(l, u"Other");
    EXPECT_EQ(f.code(), 0x80040506u);
    EXPECT_NE(f.description().find("Other"), std::string::npos) << f.description();
    // The failed document is gone; the next one is printed.
    std::u16string none;
    l.PecatiRed(0.0f, u"ACCEPTED");
    l.ZavrsiPrinter(0.0f, none);
    const auto jobs = cupsd->waitForNewJobs(jobsBefore, 1);
    ASSERT_EQ(jobs.size(), 1u) << cupsd->log();
    EXPECT_EQ(readText(jobs[0]).count("ACCEPTED"), 1);
    EXPECT_EQ(readText(jobs[0]).count("REFUSED"), 0);
}

} // namespace
