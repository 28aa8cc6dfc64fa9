// listar_input_bench: what bad input costs Listar on the PDF printer, each
// case in a fresh process of its own: the wall time, the peak resident
// memory, and what the call answered.
//
//   listar_input_bench
//
// The cases: a small JPEG whose header claims 16000 x 16000 pixels, one that
// claims 65500 x 65500 (run under a 4 GiB address-space limit, so that a
// process that tries to decode it fails instead of taking the machine's
// memory), a 16 x 16 JPEG followed by 256 MiB of zeros (and the size of the
// PDF it gives), a FIFO without a writer as the picture (given 10 s), a
// 4 x 4 and a 16 x 16 bitmap that declare 1 pixel a metre (157 and 630 inches
// wide) on the built-in ESC/P2 printer (the larger under the same limit), and
// many
// fonts in one document (the resident memory still held once the document has
// ended, against one font): 300 fonts of a file each (links to FreeSerif of
// fonts-freefont-ttf under 300 family names, given by a fontconfig
// configuration of the benchmark's own, as on a machine with many fonts
// installed), and 20000 names that no installed font has.
#include "listar/listar.h"
#include "support/files.h"
#include "support/picture_files.h"
#include "support/print_server.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr int kFifoSeconds = 10;
constexpr rlim_t kAddressSpace = rlim_t{4} << 30;

std::u16string wide(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

std::string pdfDir;

// The one PDF the document wrote, its size in bytes (-1 when there is none).
long pdfBytes() {
    long total = -1;
    for (const std::string &name : test_support::filesIn(pdfDir)) {
        struct stat st {};
        if (::stat((pdfDir + "/" + name).c_str(), &st) == 0) {
            total = static_cast<long>(st.st_size);
        }
        ::unlink((pdfDir + "/" + name).c_str());
    }
    return total;
}

// A logo on `printer` (the PDF printer, or the built-in ESC/P2 file printer):
// what PecatiLogo answered and the size of the file written.
std::string printLogo(const std::string &file, const std::u16string &printer = u"PDF") {
    listar::Listar l{platform::printer::systemPrinterService()};
    std::string said = "printed";
    l.PostaviPrinter(printer, -1, -1);
    try {
        l.PecatiLogo(wide(file), 10.0f, 10.0f);
    } catch (const platform::Failure &f) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", f.code());
        said = std::string("refused ") + code + " (" + f.description() + ")";
    }
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
    return said + ", " + (printer == u"PDF" ? "PDF " : "job ") + std::to_string(pdfBytes()) +
           " bytes";
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// One document with a row in each of `names` font names.
void fontDocument(int names) {
    listar::Listar l{platform::printer::systemPrinterService()};
    l.PostaviPrinter(u"PDF", -1, -1);
    for (int i = 0; i < names; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Bench Font %03d", i);
        l.PostaviNeDraftFont(wide(name), 12);
        l.PecatiRed(
            10.0f,
            u"Row in a font of its own: ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz "
            u"0123456789 АБВГДЃЕЖЗЅИЈКЛЉМНЊОПРСТЌУФХЦЧЏШ абвгдѓежзѕијклљмнњопрстќуфхцчџш");
    }
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
    pdfBytes();
}

constexpr const char *kFontFile = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";

// A fontconfig configuration: the system's fonts and `names` links to
// kFontFile (symbolic links: the system folder may be on another file
// system), each renamed to "Bench Font NNN" when fontconfig scans it.
void configureFonts(const std::string &dir, int names) {
    const std::string fonts = dir + "/fonts";
    ::mkdir(fonts.c_str(), 0700);
    std::ofstream conf(dir + "/fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
         << "<dir>" << fonts << "</dir>\n<cachedir>" << dir << "/cache</cachedir>\n";
    for (int i = 0; i < names; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "/font%03d.ttf", i);
        if (::symlink(kFontFile, (fonts + file).c_str()) != 0 && errno != EEXIST) {
            return;
        }
        char family[32];
        std::snprintf(family, sizeof family, "Bench Font %03d", i);
        conf << "<match target=\"scan\"><test name=\"file\"><string>" << fonts << file
             << "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>"
             << family << "</string></edit></match>\n";
    }
    conf << "</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
}

std::string fontDir;

// `count` font names in one document, each a font file of its own when
// `ownFiles`, else names no installed font has (the nearest font stands in).
std::string fontCase(int count, bool ownFiles) {
    if (ownFiles) {
        configureFonts(fontDir, count);
    }
    fontDocument(1);
    const long before = residentKiB();
    fontDocument(count);
    const long after = residentKiB();
    return std::to_string(after - before) + " KiB more held than after one font, once the "
                                            "document has ended";
}

struct Outcome {
    std::string said;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs `body` in a child; its answer comes back through a pipe.
Outcome inChild(const std::function<std::string()> &body, bool limitMemory, int alarmSeconds) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {"no pipe"};
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (limitMemory) {
            const rlimit limit{kAddressSpace, kAddressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (alarmSeconds > 0) {
            ::alarm(static_cast<unsigned>(alarmSeconds));
        }
        std::string said;
        try {
            said = body();
        } catch (const std::exception &e) {
            said = std::string("failed: ") + e.what();
        }
        if (::write(fds[1], said.data(), said.size()) < 0) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        out.said.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.peakKiB = usage.ru_maxrss;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        out.said = sig == SIGALRM ? "did not return within " + std::to_string(alarmSeconds) + " s"
                                  : "killed by signal " + std::to_string(sig);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.said += " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    return out;
}

std::string smallJpeg(const std::string &path) {
    if (!listar_test::writePixbuf(path, "jpeg", 16, 16, 0, 0x204080FF)) {
        return {};
    }
    return test_support::readFile(path);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::optional<test_support::RefusingPrintServer> refusing;
    std::optional<test_support::TempDir> folder;
    try {
        refusing.emplace();
        folder.emplace("listar-input-bench");
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "listar_input_bench: %s\n", e.what());
        return 1;
    }
    ::setenv("CUPS_SERVER", refusing->server().c_str(), 1);
    const std::string dir = folder->path().string();
    pdfDir = dir + "/pdf";
    ::mkdir(pdfDir.c_str(), 0700);
    ::setenv("LISTAR_PDF_DIR", pdfDir.c_str(), 1);
    ::setenv("LISTAR_ESCP_DIR", pdfDir.c_str(), 1);

    const std::string jpeg = smallJpeg(dir + "/small.jpg");
    if (jpeg.empty()) {
        std::fprintf(stderr, "listar_input_bench: cannot write a JPEG\n");
        return 1;
    }
    const std::string claims16000 = dir + "/claims-16000.jpg";
    test_support::writeFile(claims16000, listar_test::claimJpegSize(jpeg, 16000, 16000));
    const std::string claims65500 = dir + "/claims-65500.jpg";
    test_support::writeFile(claims65500, listar_test::claimJpegSize(jpeg, 65500, 65500));
    const std::string padded = dir + "/padded.jpg";
    {
        std::ofstream out(padded, std::ios::binary);
        out << jpeg;
        const std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 256; ++i) {
            out << zeros;
        }
    }
    fontDir = dir;
    const std::string wide = dir + "/wide.bmp";
    listar_test::writeBmp(wide, 16, 16, 1); // 1 pixel a metre: 630 inches wide
    const std::string lessWide = dir + "/less-wide.bmp";
    listar_test::writeBmp(lessWide, 4, 4, 1); // 157 inches wide
    const std::string fifo = dir + "/fifo";
    ::mkfifo(fifo.c_str(), 0600);

    struct Case {
        std::string name;
        std::function<std::string()> body;
        bool limitMemory;
        int alarmSeconds;
    };
    const Case cases[] = {
        {"JPEG claiming 16000 x 16000 (" + std::to_string(jpeg.size()) + " bytes)",
         [&] { return printLogo(claims16000); }, true, 0},
        {"JPEG claiming 65500 x 65500 (4 GiB address space)",
         [&] { return printLogo(claims65500); }, true, 0},
        {"16 x 16 JPEG + 256 MiB of zeros", [&] { return printLogo(padded); }, false, 0},
        {"FIFO without a writer", [&] { return printLogo(fifo); }, false, kFifoSeconds},
        {"4 x 4 BMP at 1 pixel a metre on ESC/P2", [&] { return printLogo(lessWide, u"ESC/P2"); },
         false, 0},
        {"16 x 16 BMP at 1 pixel a metre on ESC/P2 (4 GiB)",
         [&] { return printLogo(wide, u"ESC/P2"); }, true, 0},
        {"300 fonts, a file each, in one document", [] { return fontCase(300, true); }, false, 0},
        {"20000 font names no font has, in one document", [] { return fontCase(20000, false); },
         false, 0},
    };
    std::printf("%-52s %9s %12s  %s\n", "case", "wall s", "peak KiB", "answer");
    for (const Case &c : cases) {
        const Outcome o = inChild(c.body, c.limitMemory, c.alarmSeconds);
        std::printf("%-52s %9.3f %12ld  %s\n", c.name.c_str(), o.seconds, o.peakKiB,
                    o.said.c_str());
    }
    return 0;
}
