// escp_bench: what a dot-matrix printer receives for the delivery note and a
// long table, through the raster path (Listar on the PDF printer, then a CUPS
// queue with the print server's own 9-pin and 24-pin dot-matrix drivers:
// PDF -> raster -> bit-image graphics) against Listar's ESC/P backend (the
// built-in "ESC/P" and "ESC/P2" file printers), in one run: bytes sent to the
// printer and the time to produce them, as ratios (goal: at least 20 times
// fewer bytes and at least 10 times faster).
//
//   escp_bench [pages]      (default 50: the table's pages)
//
// The raster queues run in a private cupsd (the tests' helper), which needs
// root; the drivers and filters are the packages cups, cups-common and
// cups-filters (scripts/packages.txt). The 9-pin queue prints at its default
// 120x72 dpi, the 24-pin one at 180 dpi (the backend's picture resolutions are
// 72 and 180 dpi). The raster time runs from the first Listar call to the job
// written by the queue's device, the ESC/P time from the first call to the
// file written; each is the best of three runs.
#include "listar/listar.h"
#include "platform/printer.h"
#include "support/documents.h"
#include "support/pdf_reader.h"
#include "support/print_server.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;
using test_support::TempDir;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string onlyNewFile(const std::string &dir, std::vector<std::string> &seen) {
    for (const auto &name : test_support::filesIn(dir)) {
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            return dir + "/" + name;
        }
    }
    return {};
}

struct Result {
    size_t bytes = 0;
    double seconds = 1e9;
};

} // namespace

int main(int argc, char **argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    TempDir pdfDir{"escp-bench-pdf"};
    TempDir prnDir{"escp-bench-prn"};
    TempDir scratch{"escp-bench"};
    ::setenv("LISTAR_PDF_DIR", pdfDir.path().c_str(), 1);
    ::setenv("LISTAR_ESCP_DIR", prnDir.path().c_str(), 1);
    ::setenv("HOME", scratch.path().c_str(), 1);
    ::setenv("LISTAR_ESCP", "KlTest=pdf;Other=pdf", 1); // the helper's raw queues stay out
    const std::string logo = scratch / "logo.bmp";
    escp_test::writeLogo(logo);

    std::unique_ptr<test_support::PrivateCupsd> cupsd;
    if (::geteuid() == 0) {
        cupsd = std::make_unique<test_support::PrivateCupsd>();
    }
    const bool raster = cupsd && cupsd->running();
    if (raster) {
        ::setenv("CUPS_SERVER", cupsd->server().c_str(), 1);
        for (const auto &[queue, ppd] :
             {std::pair{"Dot9", "epson9.ppd"}, {"Dot24", "epson24.ppd"}}) {
            const std::string cmd = "lpadmin -h " + cupsd->server() + " -p " + queue +
                                    " -v kltest:" + cupsd->jobsDir() + "/" + queue +
                                    " -m drv:///sample.drv/" + ppd + " -E -o media=A4" +
                                    (std::string(queue) == "Dot24" ? " -o Resolution=180dpi" : "");
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "cannot add the queue %s\n", queue);
                return 1;
            }
        }
    } else {
        ::setenv("CUPS_SERVER", "127.0.0.1:9", 1);
        std::printf("no private print server (needs root and cupsd): the raster path is skipped\n");
    }

    listar::Listar l{platform::printer::systemPrinterService()};
    const struct {
        const char *name;
        std::function<void(const std::u16string &)> print;
    } documents[] = {
        {"delivery note",
         [&](const std::u16string &p) { escp_test::printDeliveryNote(l, p, logo); }},
        {"table", [&](const std::u16string &p) { escp_test::printTable(l, p, pages); }},
    };
    const struct {
        const char *label;
        const char16_t *printer;
        const char *queue;
    } dialects[] = {{"9-pin", u"ESC/P", "Dot9"}, {"24-pin", u"ESC/P2", "Dot24"}};

    std::vector<std::string> seenPrn;
    std::vector<std::string> seenPdf;
    std::printf("%-15s %-7s %14s %12s %8s %12s %10s %8s\n", "document", "printer", "raster bytes",
                "ESC/P bytes", "ratio", "raster s", "ESC/P s", "ratio");
    for (const auto &doc : documents) {
        for (const auto &d : dialects) {
            Result escp;
            Result ras;
            for (int run = 0; run < 3; ++run) {
                const auto start = Clock::now();
                doc.print(d.printer);
                const double t = secondsSince(start);
                const std::string file = onlyNewFile(prnDir.path(), seenPrn);
                escp.bytes = test_support::readFile(file).size();
                escp.seconds = std::min(escp.seconds, t);

                if (!raster) {
                    continue;
                }
                const auto before = cupsd->jobs();
                const auto rasterStart = Clock::now();
                doc.print(u"PDF");
                const std::string pdf = onlyNewFile(pdfDir.path(), seenPdf);
                const std::string lp = "lp -h " + cupsd->server() + " -d " + d.queue + " " +
                                       listar_test::quoted(pdf) + " >/dev/null";
                if (std::system(lp.c_str()) != 0) {
                    std::fprintf(stderr, "the queue %s refused the job\n", d.queue);
                    return 1;
                }
                const auto jobs = cupsd->waitForNewJobs(before, 1, 300);
                if (jobs.size() != 1) {
                    std::fprintf(stderr, "no job from %s:\n%s\n", d.queue, cupsd->log().c_str());
                    return 1;
                }
                ras.seconds = std::min(ras.seconds, secondsSince(rasterStart));
                ras.bytes = test_support::readFile(jobs[0]).size();
            }
            std::string docName = doc.name;
            if (std::string(doc.name) == "table") {
                docName += " " + std::to_string(pages) + "p";
            }
            if (raster) {
                std::printf("%-15s %-7s %14zu %12zu %8.1f %12.3f %10.4f %8.1f\n", docName.c_str(),
                            d.label, ras.bytes, escp.bytes,
                            static_cast<double>(ras.bytes) / escp.bytes, ras.seconds, escp.seconds,
                            ras.seconds / escp.seconds);
            } else {
                std::printf("%-15s %-7s %14s %12zu %8s %12s %10.4f %8s\n", docName.c_str(), d.label,
                            "-", escp.bytes, "-", "-", escp.seconds, "-");
            }
        }
    }
    return 0;
}
