// Listar through the ESC/P printers of the real POSIX printer service: the
// built-in file printers and device files, read back with the tests' own
// ESC/P interpreter. The same documents on the PDF printer give the layout
// the ESC/P output must agree with, within one dot of the dialect.
#include "escp_reader.h"
#include "listar/listar.h"
#include "platform/escp_setting.h"
#include "platform/printer.h"
#include "platform/utf.h"
#include "support/documents.h"
#include "support/pdf_reader.h"
#include "support/picture_files.h"
#include "support/printer_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using escp_test::Pins;
using escp_test::Reader;
using listar::Listar;
using listar_test::emptyFolder;
using listar_test::failureOf;
using listar_test::onlyFile;
using test_support::TempDir;

constexpr uint32_t kNoPrinter = 0x80040501u;
constexpr uint32_t kRefusedValue = 0x80040502u;
constexpr uint32_t kOutputFailed = 0x80040505u;
constexpr double kMmPerInch = 25.4;

std::string errorsOf(const escp_test::Job &job) {
    return escp_test::joined(job.errors);
}

std::string utf8(const std::u16string &s) {
    return platform::utf::toUtf8(s);
}

class EscpPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LISTAR_PDF_DIR", pdfDir.path().c_str(), 1);
        ::setenv("LISTAR_ESCP_DIR", prnDir.path().c_str(), 1);
        ::setenv("LISTAR_ESCP_TRACE", (scratch / "trace").c_str(), 1);
        ::setenv("CUPS_SERVER", "127.0.0.1:9", 1); // no print server
        ::setenv("HOME", scratch.path().c_str(), 1);
        ::unsetenv("LISTAR_ESCP");
        ::unsetenv("LISTAR_ESCP_WRITE_TIMEOUT_MS");
    }

    // The thread's printers keep their fonts from one test to the next.
    void freshFont(const std::u16string &printer) {
        listar.PostaviPrinter(printer, -1, -1);
        listar.PostaviNeDraftFont(u"Draft 10cpi", 12);
        listar.PostaviFont(u"");
        std::u16string none;
        listar.ZavrsiPrinter(0.0f, none);
        emptyFolder(prnDir);
        emptyFolder(pdfDir);
    }

    TempDir pdfDir{"escp-pdf"};
    TempDir prnDir{"escp-prn"};
    TempDir scratch{"escp-scratch"};
    Listar listar{platform::printer::systemPrinterService()};
};

struct Target {
    const char16_t *printer;
    Pins pins;
    double dotMm;
};
const Target kTargets[] = {{u"ESC/P", Pins::Nine, kMmPerInch / 60},
                           {u"ESC/P2", Pins::TwentyFour, kMmPerInch / 180}};

// Every word of the PDF has its twin on the paper, within one dot.
void expectSameLayout(const listar_test::TextLayout &pdf, const escp_test::Job &job, double dotMm) {
    const auto words = job.words();
    EXPECT_EQ(words.size(), pdf.words.size());
    for (const listar_test::Word &w : pdf.words) {
        const std::u16string text = escp_test::fromUtf8(w.text);
        double best = 1e9;
        const escp_test::Word *twin = nullptr;
        for (const auto &e : words) {
            if (e.page == w.page - 1 && e.text == text) {
                const double d = std::hypot(e.x * kMmPerInch - w.x, e.y * kMmPerInch - w.y);
                if (d < best) {
                    best = d;
                    twin = &e;
                }
            }
        }
        ASSERT_NE(twin, nullptr) << "\"" << w.text << "\" is not on page " << w.page;
        EXPECT_NEAR(twin->x * kMmPerInch, w.x, dotMm) << w.text;
        EXPECT_NEAR(twin->y * kMmPerInch, w.y, dotMm) << w.text;
    }
}

TEST_F(EscpPrinterTest, TheDeliveryNoteStandsWhereThePdfPutsIt) {
    const std::string logo = scratch / "logo.bmp";
    escp_test::writeLogo(logo);
    ::setenv("LISTAR_ESCP", "ESC/P=pc855; ESC/P2=pc855", 1);
    for (const Target &d : kTargets) {
        SCOPED_TRACE(utf8(d.printer));
        freshFont(d.printer);
        freshFont(u"PDF");
        escp_test::printDeliveryNote(listar, u"PDF", logo);
        escp_test::printDeliveryNote(listar, d.printer, logo);
        const std::string pdf = onlyFile(pdfDir);
        const std::string prn = onlyFile(prnDir);
        ASSERT_EQ(prn.substr(prn.size() - 4), ".prn");
        const escp_test::Job job = Reader(d.pins).read(test_support::readFile(prn));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        const listar_test::TextLayout layout = listar_test::readText(pdf);
        ASSERT_EQ(layout.pages.size(), 2u);
        ASSERT_EQ(job.pages.size(), 2u);
        EXPECT_EQ(job.formFeeds, 2);
        EXPECT_NEAR(job.formInches, 297.0 / kMmPerInch, 1.0 / 216);
        expectSameLayout(layout, job, d.dotMm);

        // Macedonian letters through PC855; bold where the note has it.
        const auto name = job.find("ТРГОВИЈА", 0);
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->bold);
        const auto total = job.find("плаќање:", 1);
        ASSERT_TRUE(total);
        EXPECT_TRUE(total->bold);
        const auto title = job.find("ИСПРАТНИЦА", 0);
        ASSERT_TRUE(title);
        EXPECT_FALSE(title->bold);
        EXPECT_NEAR(title->cpi, 12.0, 1e-6);

        // The logo as graphics at its place and size (96 x 48 pixels at 150
        // dpi), within a dot.
        ASSERT_FALSE(job.pages[0].dots.empty());
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (const auto &dot : job.pages[0].dots) {
            left = std::min(left, dot.x);
            top = std::min(top, dot.y);
            right = std::max(right, dot.x);
            bottom = std::max(bottom, dot.y);
        }
        const double dpiX = d.pins == Pins::Nine ? 72 : 180;
        EXPECT_NEAR(left * kMmPerInch, 160.0, d.dotMm * 2.5);
        EXPECT_NEAR(top * kMmPerInch, 10.0, d.dotMm * 2.5);
        EXPECT_NEAR((right + 1 / dpiX) * kMmPerInch, 160.0 + 96 / 150.0 * kMmPerInch,
                    d.dotMm * 2.5);
        EXPECT_NEAR((bottom + 1 / dpiX) * kMmPerInch, 10.0 + 48 / 150.0 * kMmPerInch,
                    d.dotMm * 2.5);
        EXPECT_TRUE(job.pages[1].dots.empty());
        emptyFolder(pdfDir);
        emptyFolder(prnDir);
    }
}

// Fonts other than the draft fonts advance the line the cairo backend's way,
// so the rows after them stand where the PDF puts them.
TEST_F(EscpPrinterTest, NamedFontsAdvanceLikeThePdf) {
    for (const Target &d : kTargets) {
        SCOPED_TRACE(utf8(d.printer));
        freshFont(u"PDF");
        freshFont(d.printer);
        const auto print = [&](const std::u16string &printer) {
            listar.PostaviPrinter(printer, -1, -1);
            listar.PostaviY(20.0f);
            listar.PostaviNeDraftFont(u"Sans", 10);
            listar.PecatiRed(10.0f, u"SANS10 ROW");
            listar.PostaviNeDraftFont(u"Serif", 18);
            listar.PecatiRed(10.0f, u"SERIF18 ROW");
            listar.PostaviNeDraftFont(u"Draft 12cpi", 12);
            listar.PecatiRed(30.0f, u"AFTER");
            listar.PecatiRed(30.0f, u"LAST");
            std::u16string none;
            listar.ZavrsiPrinter(0.0f, none);
        };
        print(u"PDF");
        print(d.printer);
        const listar_test::TextLayout pdf = listar_test::readText(onlyFile(pdfDir));
        const escp_test::Job job = Reader(d.pins).read(test_support::readFile(onlyFile(prnDir)));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        for (const char *word : {"AFTER", "LAST"}) {
            const auto w = job.find(word);
            ASSERT_TRUE(w) << word;
            EXPECT_NEAR(w->y * kMmPerInch, pdf.find(word).y, d.dotMm) << word;
            EXPECT_NEAR(w->x * kMmPerInch, pdf.find(word).x, d.dotMm) << word;
        }
        const auto sans = job.find("SANS10");
        ASSERT_TRUE(sans);
        EXPECT_NEAR(sans->y * kMmPerInch, 20.0, d.dotMm);
        EXPECT_NEAR(sans->cpi, 12.0, 1e-6); // the pitch nearest 10 points
        emptyFolder(pdfDir);
    }
}

// Every font keyword: the pitch keeps each character in the PDF's column,
// bold where the keyword says; "CondProba" is text like any other.
TEST_F(EscpPrinterTest, EveryFontKeyword) {
    const struct {
        const char16_t *keyword;
        double cpi;
        bool bold;
    } cases[] = {{u"Ogromni", 8, false},    {u"OgrBold", 8, true},  {u"Zdebeleni", 10, true},
                 {u"Elt", 12, false},       {u"EltBold", 12, true}, {u"Cond15", 15, false},
                 {u"Condensed", 17, false}, {u"Cond20", 20, false}, {u"other", 10, false}};
    for (const Target &d : kTargets) {
        SCOPED_TRACE(utf8(d.printer));
        freshFont(d.printer);
        listar.PostaviPrinter(d.printer, -1, -1);
        float y = 10.0f;
        for (const auto &c : cases) {
            listar.PostaviFont(c.keyword);
            listar.PostaviY(y);
            listar.PecatiRed(5.0f, u"K" + std::u16string(40, u'W'));
            y += 6.0f;
        }
        listar.PostaviFont(u"CondProba");
        std::u16string none;
        listar.ZavrsiPrinter(0.0f, none);
        const escp_test::Job job = Reader(d.pins).read(test_support::readFile(onlyFile(prnDir)));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        ASSERT_EQ(job.pages.size(), 1u);
        const auto words = job.words();
        ASSERT_EQ(words.size(), std::size(cases) + 1);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto &w = words[i];
            SCOPED_TRACE(utf8(cases[i].keyword));
            EXPECT_EQ(w.bold, cases[i].bold);
            EXPECT_NEAR(w.y * kMmPerInch, 10.0 + 6.0 * i, d.dotMm);
            EXPECT_NEAR(w.x * kMmPerInch, 5.0, d.dotMm);
            // The last character where the PDF's pitch puts it.
            double lastX = 0;
            for (const auto &g : job.pages[0].glyphs) {
                if (std::fabs(g.y - w.y) < 1e-6) {
                    lastX = std::max(lastX, g.x);
                }
            }
            EXPECT_NEAR(lastX * kMmPerInch, 5.0 + 40 / cases[i].cpi * kMmPerInch, d.dotMm);
        }
        EXPECT_TRUE(words.back().text == u"/(s17.00H");
        ::unlink(onlyFile(prnDir).c_str());
    }
}

// A long table over many forms of continuous paper: one form feed a page,
// each page's rows on its own form from the top.
TEST_F(EscpPrinterTest, ALongDocumentAcrossForms) {
    freshFont(u"ESC/P");
    escp_test::printTable(listar, u"ESC/P", 50);
    const escp_test::Job job = Reader(Pins::Nine).read(test_support::readFile(onlyFile(prnDir)));
    EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
    EXPECT_EQ(job.formFeeds, 50);
    ASSERT_EQ(job.pages.size(), 50u);
    const double line = 12.0 / 72 * kMmPerInch;
    for (int p = 0; p < 50; ++p) {
        const auto title = job.find(std::to_string(p + 1), p);
        ASSERT_TRUE(title) << p;
        EXPECT_NEAR(title->y * kMmPerInch, 10.0, 0.2);
        const auto row = job.find("100007", p); // the first row's code
        ASSERT_TRUE(row) << p;
        EXPECT_NEAR(row->y * kMmPerInch, 10.0 + 2 * line, 0.2) << p;
    }
}

// A device file takes the job as it is; the ones that cannot give the
// service's failure codes with the printer, the device and the cause.
TEST_F(EscpPrinterTest, DeviceFiles) {
    const std::string good = scratch / "lp0";
    test_support::writeFile(good, "");
    const std::string missing = scratch / "lp9";
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("LISTAR_ESCP",
             ("Kasa=device=" + good + ",escp; Nema=device=" + missing + "; Cev=device=" + fifo +
              "; Papka=device=" + scratch.path().string())
                 .c_str(),
             1);

    freshFont(u"Kasa");
    listar.PostaviPrinter(u"Kasa", -1, -1);
    listar.PecatiRed(10.0f, u"NA KASA");
    std::u16string none;
    listar.ZavrsiPrinter(0.0f, none);
    const escp_test::Job job = Reader(Pins::Nine).read(test_support::readFile(good));
    EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
    EXPECT_TRUE(job.find("KASA"));

    const struct {
        const char16_t *printer;
        uint32_t code;
        const char *cause;
    } cases[] = {{u"Nema", kNoPrinter, "No such file"},
                 {u"Cev", kOutputFailed, "not connected"},
                 {u"Papka", kOutputFailed, "Is a directory"}};
    for (const auto &c : cases) {
        const platform::Failure f = failureOf([&] { listar.PostaviPrinter(c.printer, -1, -1); });
        EXPECT_EQ(f.code(), c.code) << utf8(c.printer);
        EXPECT_NE(f.description().find("\"" + utf8(c.printer) + "\""), std::string::npos)
            << f.description();
        EXPECT_NE(f.description().find(c.cause), std::string::npos) << f.description();
    }
    EXPECT_TRUE(test_support::filesIn(prnDir.path()).empty());
}

// A device that stops taking data (a pipe nobody reads) fails the page with
// what it took, and the printer is usable again afterwards.
TEST_F(EscpPrinterTest, ADeviceThatStopsTakingDataFailsThePage) {
    const std::string fifo = scratch / "full";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::setenv("LISTAR_ESCP", ("Puno=device=" + fifo).c_str(), 1);
    ::setenv("LISTAR_ESCP_WRITE_TIMEOUT_MS", "200", 1);
    const std::string picture = scratch / "black.bmp";
    listar_test::writeBmp(picture, 600, 600, 3780); // 6.3 inches of black, 96 dpi
    listar.PostaviPrinter(u"Puno", -1, -1);
    listar.PecatiLogo(std::u16string(picture.begin(), picture.end()), 10.0f, 10.0f);
    std::u16string none;
    const platform::Failure f = failureOf([&] { listar.ZavrsiPrinter(0.0f, none); });
    EXPECT_EQ(f.code(), kOutputFailed);
    EXPECT_NE(f.description().find("\"Puno\""), std::string::npos) << f.description();
    EXPECT_NE(f.description().find("took no data for 200 ms"), std::string::npos)
        << f.description();
    // Drained, the same printer prints the next document.
    std::string drained;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) {
        drained.append(buf, static_cast<size_t>(n));
    }
    EXPECT_GT(drained.size(), 60000u);
    listar.PecatiRed(0.0f, u"AGAIN");
    listar.ZavrsiPrinter(0.0f, none);
    std::string next;
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) {
        next.append(buf, static_cast<size_t>(n));
    }
    ::close(reader);
    const escp_test::Job job = Reader(Pins::TwentyFour).read(next);
    EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
    EXPECT_TRUE(job.find("AGAIN"));
}

// A device file the process may not write: as root, the check runs in a
// child that has given up root.
TEST_F(EscpPrinterTest, ADeviceWithoutPermission) {
    const std::string device = scratch / "lp-locked";
    test_support::writeFile(device, "");
    ::chmod(device.c_str(), 0600);
    ::chmod(scratch.path().c_str(), 0755);
    ::setenv("LISTAR_ESCP", ("Zaklucen=device=" + device).c_str(), 1);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0) {
                ::_exit(3);
            }
        } else {
            ::chmod(device.c_str(), 0);
        }
        std::string said = "none";
        try {
            Listar l{platform::printer::systemPrinterService()};
            l.PostaviPrinter(u"Zaklucen", -1, -1);
        } catch (const platform::Failure &f) {
            said = std::to_string(f.code()) + " " + f.description();
        }
        if (::write(pipeFds[1], said.data(), said.size()) < 0) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buf[1024];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) {
        said.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said.rfind(std::to_string(kOutputFailed) + " ", 0), 0u) << said;
    EXPECT_NE(said.find("\"Zaklucen\""), std::string::npos) << said;
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
}

TEST_F(EscpPrinterTest, TheSettingNamesPrintersAndIsCheckedWhole) {
    ::setenv("LISTAR_ESCP", "Kasa 2=device=/dev/usb/lp7,escp,pc852;  Izvestai=file=/tmp", 1);
    const auto list = platform::printer::systemPrinterService().printers();
    std::vector<std::u16string> names;
    for (const auto &p : list) {
        if (p.deviceName.rfind(u"/dev/", 0) != 0) {
            names.push_back(p.deviceName);
        }
    }
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"PDF", u"Kasa 2", u"Izvestai", u"ESC/P", u"ESC/P2"}));

    for (const char *bad :
         {"Kasa=escp3", "Kasa=device=", "=escp", "Kasa=device=/x,file=/y", "A=escp;B=pcl",
          "Kasa=pdf,device=/x", "Kasa=carriage=100", "Kasa=carriage=", "Kasa=carriage"}) {
        ::setenv("LISTAR_ESCP", bad, 1);
        const platform::Failure f =
            failureOf([] { platform::printer::systemPrinterService().printers(); });
        EXPECT_EQ(f.code(), kRefusedValue) << bad;
        EXPECT_NE(f.description().find("LISTAR_ESCP"), std::string::npos) << bad;
    }
    ::unsetenv("LISTAR_ESCP");
}

TEST(EscpSetting, ParsesEntriesAndOptions) {
    using namespace platform::printer::escp;
    const ParsedSetting s = parseSetting(
        " Kasa = device=/dev/usb/lp0 , escp , pc852 , reverse \nRaw1=escp2;;Laser=pdf\n"
        "Datoteki=file=/var/spool/listar,pc855,carriage = 136");
    EXPECT_EQ(s.badEntry, 0);
    ASSERT_EQ(s.entries.size(), 4u);
    const SettingEntry *kasa = s.find("Kasa");
    ASSERT_NE(kasa, nullptr);
    EXPECT_EQ(kasa->device, "/dev/usb/lp0");
    EXPECT_EQ(kasa->dialect, Dialect::Pin9);
    EXPECT_EQ(kasa->table, CharTable::Pc852);
    EXPECT_TRUE(kasa->reverseFeed);
    EXPECT_EQ(s.find("Raw1")->dialect, Dialect::Pin24);
    EXPECT_FALSE(s.find("Raw1")->table);
    EXPECT_TRUE(s.find("Laser")->keepPdf);
    EXPECT_EQ(s.find("Datoteki")->folder, "/var/spool/listar");
    EXPECT_EQ(s.find("Datoteki")->table, CharTable::Pc855);
    EXPECT_EQ(s.find("Datoteki")->carriageColumns, 136);
    EXPECT_FALSE(kasa->carriageColumns);
    // What an entry leaves out keeps its default: 80 columns, PC866.
    const StreamOptions wide = streamOptions(*s.find("Datoteki"), Dialect::Pin9);
    EXPECT_EQ(wide.dialect, Dialect::Pin9);
    EXPECT_EQ(wide.carriageColumns, kWideCarriage);
    const StreamOptions raw = streamOptions(*s.find("Raw1"), Dialect::Pin9);
    EXPECT_EQ(raw.dialect, Dialect::Pin24);
    EXPECT_EQ(raw.table, CharTable::Pc866);
    EXPECT_EQ(raw.carriageColumns, kNarrowCarriage);
    EXPECT_EQ(parseSetting("A=escp;B=nine;C=escp2").badEntry, 2);
    EXPECT_EQ(parseSetting("A=escp;B=nine;C=escp2").entries.size(), 2u);
}

// What cannot be printed as asked is reported in the trace, naming the
// printer, the edge and what was cut. The right margin is the carriage's (80
// columns unless the setting says 136) or the paper's, whichever is nearer.
TEST_F(EscpPrinterTest, CutTextIsReportedInTheTrace) {
    const struct {
        const char *setting;
        int carriage;
        const char *printed;
        const char *trace;
    } cases[] = {
        {"", 80, "01234",
         "printer \"ESC/P2\": 11 characters past the right margin (the carriage's 80 "
         "columns, 8.000 inches) were not printed: \"56789ABCDEF\""},
        {"ESC/P2=carriage=136", 136, "0123456",
         "printer \"ESC/P2\": 9 characters past the right margin (the paper's width, 8.200 "
         "inches) were not printed: \"789ABCDEF\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        ::setenv("LISTAR_ESCP", c.setting, 1);
        ::unlink((scratch / "trace").c_str());
        freshFont(u"ESC/P2");
        listar.PostaviPrinter(u"ESC/P2", -1, -1);
        listar.PostaviY(20.0f);
        listar.PecatiRed(190.0f, u"0123456789ABCDEF");
        listar.PostaviY(400.0f); // below the A4 form
        listar.PecatiRed(10.0f, u"BELOW");
        std::u16string none;
        listar.ZavrsiPrinter(0.0f, none);
        const std::string prn = onlyFile(prnDir);
        const escp_test::Job job =
            Reader(Pins::TwentyFour, c.carriage).read(test_support::readFile(prn));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        EXPECT_TRUE(job.find(c.printed));
        EXPECT_FALSE(job.find("BELOW"));
        const std::string trace = test_support::readFile(scratch / "trace");
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_NE(trace.find("text \"BELOW\" outside the form"), std::string::npos) << trace;
        ::unlink(prn.c_str());
    }
    ::unsetenv("LISTAR_ESCP");
}

// The demo's delivery note on the default table (PC866, which lacks the
// Macedonian letters): every word readable, the letters it lacks as what the
// table offers for them.
TEST_F(EscpPrinterTest, TheDeliveryNoteIsReadableOnTheDefaultTable) {
    const std::string logo = scratch / "logo.bmp";
    escp_test::writeLogo(logo);
    freshFont(u"ESC/P2");
    escp_test::printDeliveryNote(listar, u"ESC/P2", logo);
    const escp_test::Job job =
        Reader(Pins::TwentyFour).read(test_support::readFile(onlyFile(prnDir)));
    EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
    for (const char *word : {"ТРГОВИJА", "Хартиjа", "Скопjе", "плакьанье:", "ИСПРАТНИЦА"}) {
        EXPECT_TRUE(job.find(word)) << word;
    }
    for (const auto &w : job.words()) {
        EXPECT_EQ(w.text.find(u'?'), std::u16string::npos) << utf8(w.text);
    }
}

// A paper size set while a page holds output applies from the next form on,
// and the text there stands where the PDF puts it.
TEST_F(EscpPrinterTest, APaperSizeChangeAppliesFromTheNextForm) {
    for (const Target &d : kTargets) {
        SCOPED_TRACE(utf8(d.printer));
        freshFont(u"PDF");
        freshFont(d.printer);
        for (const char16_t *printer : {u"PDF", d.printer}) {
            listar.PostaviPrinter(printer, 8640, 11520); // 6 x 8 inches
            listar.PostaviY(140.0f);
            listar.PecatiRed(20.0f, u"SMALL");
            listar.NovaStrana();
            listar.PostaviY(140.0f);
            listar.PecatiRed(20.0f, u"STILL");
            listar.PostaviPrinter(printer, 16838, 11906); // A4, from the next page on
            listar.NovaStrana();
            listar.NovaStrana(); // a blank page
            listar.PostaviY(280.0f);
            listar.PecatiRed(20.0f, u"A4");
            std::u16string none;
            listar.ZavrsiPrinter(0.0f, none);
        }
        const listar_test::TextLayout pdf = listar_test::readText(onlyFile(pdfDir));
        const escp_test::Job job = Reader(d.pins).read(test_support::readFile(onlyFile(prnDir)));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        ASSERT_EQ(job.pages.size(), pdf.pages.size());
        ASSERT_EQ(job.pages.size(), 4u);
        EXPECT_TRUE(job.pages[2].glyphs.empty());
        EXPECT_NEAR(job.formInches, 297.0 / kMmPerInch, 1.0 / 216);
        expectSameLayout(pdf, job, d.dotMm);
        EXPECT_TRUE(job.find("A4", 3));
        freshFont(d.printer);
        freshFont(u"PDF");
    }
}

// A small picture whose declared resolution (1 pixel a metre) makes it 630
// inches wide is made only where it can land on the form: it fills the form
// from its corner to the right margin and the form's end, the trace says it
// was cut, and it costs no more than the paper.
TEST_F(EscpPrinterTest, APictureFarLargerThanThePaperPrintsOnlyItsPartOnTheForm) {
    const std::string picture = scratch / "huge.bmp";
    listar_test::writeBmp(picture, 16, 16, 1); // black, 0.0254 dpi
    for (const Target &d : kTargets) {
        SCOPED_TRACE(utf8(d.printer));
        ::unlink((scratch / "trace").c_str());
        freshFont(d.printer);
        listar.PostaviPrinter(d.printer, -1, -1);
        listar.PecatiLogo(std::u16string(picture.begin(), picture.end()), 100.0f, 250.0f);
        std::u16string none;
        listar.ZavrsiPrinter(0.0f, none);
        const escp_test::Job job = Reader(d.pins).read(test_support::readFile(onlyFile(prnDir)));
        EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
        ASSERT_EQ(job.pages.size(), 1u);
        double left = 1e9, top = 1e9, right = 0, bottom = 0;
        for (const auto &dot : job.pages[0].dots) {
            left = std::min(left, dot.x);
            top = std::min(top, dot.y);
            right = std::max(right, dot.x);
            bottom = std::max(bottom, dot.y);
        }
        EXPECT_NEAR(left * kMmPerInch, 100.0, 2 * d.dotMm);
        EXPECT_NEAR(top * kMmPerInch, 250.0, 2 * d.dotMm);
        // The last dots end at the carriage's right margin and the form's end.
        const double dot = 1.0 / (d.pins == Pins::Nine ? 72 : 180);
        EXPECT_NEAR(right + dot, 8.0, dot);
        EXPECT_NEAR(bottom + dot, job.formInches, dot);
        const std::string trace = test_support::readFile(scratch / "trace");
        EXPECT_NE(trace.find("reaches far past the form; only the part on it is printed"),
                  std::string::npos)
            << trace;
        ::unlink(onlyFile(prnDir).c_str());
    }
}

// A document still open when its thread ends is finished and written whole.
TEST_F(EscpPrinterTest, ADocumentOpenAtThreadEndIsFinished) {
    std::thread([] {
        Listar l{platform::printer::systemPrinterService()};
        l.PostaviPrinter(u"ESC/P2", -1, -1);
        l.PecatiRed(10.0f, u"UNFINISHED");
        l.NovaStrana();
        l.PecatiRed(10.0f, u"SECOND");
    }).join();
    const escp_test::Job job =
        Reader(Pins::TwentyFour).read(test_support::readFile(onlyFile(prnDir)));
    EXPECT_TRUE(job.errors.empty()) << errorsOf(job);
    EXPECT_EQ(job.formFeeds, 2);
    EXPECT_TRUE(job.find("UNFINISHED", 0));
    EXPECT_TRUE(job.find("SECOND", 1));
}

TEST_F(EscpPrinterTest, AFormLongerThanThePrinterTakesIsRefused) {
    freshFont(u"ESC/P");
    const platform::Failure f = failureOf([&] { listar.PostaviPrinter(u"ESC/P", 32000, -1); });
    EXPECT_EQ(f.code(), kRefusedValue);
    EXPECT_NE(f.description().find("22 inches"), std::string::npos) << f.description();
    listar.PostaviPrinter(u"ESC/P", 16838, 11906); // back to A4
    std::u16string none;
    listar.ZavrsiPrinter(0.0f, none);
}

} // namespace
