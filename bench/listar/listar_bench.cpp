// listar_bench: a table document through Listar on the PDF printer against a
// Debian text-to-PDF converter on the same text (enscript piped into ps2pdf,
// and paps piped into ps2pdf when installed), in one run, as a ratio of wall
// times (goal: Listar at least 3 times faster); and Listar's peak memory for
// 1000 pages against 10 pages, each in a fresh process of its own (goal: at
// most 1.2 times).
//
//   listar_bench [pages] [--paps]     (default 200 pages; paps, which takes
//                                      about a minute for 200 pages, on request)
//
// enscript, paps and ps2pdf (ghostscript) are needed by this benchmark only;
// no test uses them.
#include "listar/listar.h"
#include "support/print_server.h"
#include "support/temp_dir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Both documents use this count, so Listar and the converters print the same number of rows.
constexpr int kRowsPerPage = 56;

// The row depends on its running number alone, so every run and both documents get the same text.
// Page 2, row 1 is n = 57: code 10057, "Envelopes DL", quantity 1 + 20 = 21, price 3.10 + 57 *
// 7.25 = 416.35, amount 8743.35.
std::string rowText(int page, int row) {
    static const char *const names[] = {
        "Paper A4 80 g", "Printer toner", "Binder wide",  "Binder narrow",  "Pen blue",
        "Pen red",       "Envelopes C5",  "Envelopes DL", "Till roll 57mm", "Till roll 80mm"};
    const int n = (page - 1) * kRowsPerPage + row;
    const int qty = 1 + n % 37;
    const double price = 3.10 + (n % 101) * 7.25;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%5d  %05d  %-24s %5d %10.2f %12.2f", n, 10000 + n % 9000,
                  names[n % 10], qty, price, qty * price);
    return buf;
}

// Each byte becomes one UTF-16 unit, which is right for ASCII only; the texts passed here are
// ASCII.
std::u16string wide(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

// Each call makes a new Listar and finishes its document, so a timed run includes the printer's
// setup and the closing of the output. platform::Failure passes through to the caller, which turns
// it into a failed run.
void listarDocument(int pages) {
    listar::Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"PDF", -1, -1);
    for (int page = 1; page <= pages; ++page) {
        l.PostaviFont(u"Zdebeleni");
        l.PecatiZaglavie(15.0f, 10.0f, 5.0f, u"LISTAR TRADING LTD", u"12 Partizanska Street",
                         wide("1000 Skopje                         page " + std::to_string(page)));
        l.PostaviFont(u"Condensed");
        l.PecatiNaslTablica(
            15.0f, u"    No  Code   Article                   Qty      Price       Amount");
        for (int row = 1; row <= kRowsPerPage; ++row) {
            l.PecatiRed(15.0f, wide(rowText(page, row)));
        }
        // A new page is started only between pages; textDocument places its form feeds by the same
        // rule, so neither asks for a page after the last.
        if (page < pages) {
            l.NovaStrana();
        }
    }
    std::u16string total;
    l.ZavrsiPrinter(0.0f, total);
}

// The plain-text counterpart of listarDocument, built once before any timing; its rows come from
// the same rowText calls.
std::string textDocument(int pages) {
    std::string text;
    for (int page = 1; page <= pages; ++page) {
        text += "LISTAR TRADING LTD\n12 Partizanska Street\n1000 Skopje"
                "                         page " +
                std::to_string(page) + "\n\n";
        text += "    No  Code   Article                   Qty      Price       Amount\n";
        text += std::string(60, '_') + "\n";
        for (int row = 1; row <= kRowsPerPage; ++row) {
            text += rowText(page, row) + "\n";
        }
        if (page < pages) {
            text += "\f";
        }
    }
    return text;
}

double seconds(const std::chrono::steady_clock::time_point &since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs f three times and returns the middle time in seconds, so one slow run does not count: 0.9,
// 0.5 and 0.6 give 0.6. The first run that returns false ends the measurement with -1, which no
// real time can be.
template <class F>
double medianOf3(F &&f) {
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!f()) {
            return -1.0;
        }
        t.push_back(seconds(start));
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

// The name goes unquoted into a shell command, so it must be a plain program name. The shell's
// "command -v" exits with 0 only when it finds the program.
bool have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The peak resident memory (KiB) of a fresh process printing `pages`.
long peakOfChild(const char *self, int pages) {
    // The child runs this program again with "--child", which makes main print one document and
    // exit. Exit code 127 marks a failed exec, and like any other nonzero exit it comes back to
    // the caller as -1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string n = std::to_string(pages);
        ::execl(self, self, "--child", n.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 hands over the usage of this one child; the total for all children would mix in the
    // converters run earlier.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    // No print server is consulted: a loopback port that refuses connections.
    std::optional<test_support::RefusingPrintServer> refusing;
    try {
        refusing.emplace();
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "listar_bench: %s\n", e.what());
        return 1;
    }
    ::setenv("CUPS_SERVER", refusing->server().c_str(), 1);

    if (argc == 3 && std::string(argv[1]) == "--child") {
        try {
            listarDocument(std::atoi(argv[2]));
        } catch (const platform::Failure &f) {
            std::fprintf(stderr, "listar_bench: %s\n", f.what());
            return 1;
        }
        return 0;
    }
    int pages = 200;
    bool withPaps = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--paps") {
            withPaps = true;
        } else {
            pages = std::atoi(argv[i]);
        }
    }
    if (pages < 1) {
        std::fprintf(stderr, "usage: listar_bench [pages] [--paps]\n");
        return 2;
    }

    std::optional<test_support::TempDir> folder;
    try {
        folder.emplace("listar-bench");
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "listar_bench: %s\n", e.what());
        return 1;
    }
    const std::string dir = folder->path().string();
    ::setenv("LISTAR_PDF_DIR", dir.c_str(), 1);
    const std::string textFile = dir + "/document.txt";
    std::ofstream(textFile) << textDocument(pages);

    std::printf("A %d-page table document (%d rows a page), median of 3 runs each:\n", pages,
                kRowsPerPage);
    const double listarTime = medianOf3([&] {
        try {
            listarDocument(pages);
            return true;
        } catch (const platform::Failure &f) {
            std::fprintf(stderr, "listar_bench: %s\n", f.what());
            return false;
        }
    });
    std::printf("  Listar to PDF:            %8.3f s\n", listarTime);
    int status = listarTime > 0 ? 0 : 1;

    struct Converter {
        const char *name;
        const char *program;
        std::string command;
    };
    const Converter converters[] = {
        {"enscript | ps2pdf", "enscript",
         "enscript -q -B -f Courier9 -p - '" + textFile + "' | ps2pdf - '" + dir +
             "/enscript.pdf'"},
        {"paps | ps2pdf", "paps",
         "paps --font='Monospace 9' '" + textFile + "' 2>/dev/null | ps2pdf - '" + dir +
             "/paps.pdf'"},
    };
    for (const Converter &c : converters) {
        if (std::string(c.program) == "paps" && !withPaps) {
            std::printf("  %-24s  skipped (add --paps)\n", c.name);
            continue;
        }
        if (!have(c.program) || !have("ps2pdf")) {
            std::printf("  %-24s  not installed\n", c.name);
            continue;
        }
        const double t = medianOf3([&] { return std::system(c.command.c_str()) == 0; });
        if (t < 0) {
            std::printf("  %-24s  failed\n", c.name);
            status = 1;
            continue;
        }
        std::printf("  %-24s  %8.3f s   Listar is %.1f times faster (goal: at least 3)\n", c.name,
                    t, t / listarTime);
    }

    const long small = peakOfChild("/proc/self/exe", 10);
    const long large = peakOfChild("/proc/self/exe", 1000);
    if (small <= 0 || large <= 0) {
        std::printf("Peak memory: a child run failed\n");
        status = 1;
    } else {
        std::printf("Peak memory, each in a fresh process: 10 pages %ld KiB, 1000 pages %ld KiB: "
                    "%.3f times (goal: at most 1.2)\n",
                    small, large, double(large) / double(small));
    }
    return status;
}
