// Helpers of the rendering and CUPS tests: running the poppler tools, and
// reading what they report about a PDF (word boxes from `pdftotext -bbox`,
// images from `pdfimages -list`, dark pixels from `pdftoppm`), in millimetres.
// Temporary folders and whole files are test_support's.
#pragma once

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace listar_test {

// A point is 1/72 inch and an inch 25.4 mm, so 72 pt become 25.4 mm.
constexpr double kMmPerPt = 25.4 / 72.0;

using test_support::filesIn;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;

// Runs a shell command; its standard output, or "" with a test failure.
inline std::string run(const std::string &command) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t n = 0;
    // Reads up to end of file before pclose: closing the pipe earlier could kill a command that is
    // still writing and cut its output short.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    const int status = ::pclose(p);
    // WEXITSTATUS only means something after a normal exit, so WIFEXITED is asked first. The
    // failure is not fatal: whatever was read is still returned and the caller goes on with it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
}

// Single quotes keep spaces and characters such as $ from the shell that run() starts, for a path
// with no single quote of its own.
inline std::string quoted(const std::string &path) {
    return "'" + path + "'";
}

// Positions count from the top left corner of the page, y growing downwards.
struct Word {
    int page;                   // from 1
    double x, y, right, bottom; // mm
    std::string text;
    double width() const { return right - x; }
    double height() const { return bottom - y; }
};

// Stays in points, unlike the word boxes; multiply by kMmPerPt before comparing the two.
struct PageSize {
    double width, height; // pt
};

struct TextLayout {
    std::vector<PageSize> pages;
    std::vector<Word> words;
    // The first word with this text, or a failure.
    const Word &find(const std::string &text, int page = 0) const {
        // Page 0 searches all pages. The result refers into `words`, so it is valid only while
        // this layout lives unchanged.
        for (const Word &w : words) {
            if (w.text == text && (page == 0 || w.page == page)) {
                return w;
            }
        }
        ADD_FAILURE() << "no word \"" << text << "\" on the page";
        // Static, so the reference outlives the call. The test runs on after the failure, with a
        // position far off any page.
        static const Word none{0, -1000, -1000, -1000, -1000, ""};
        return none;
    }
    int count(const std::string &text) const {
        int n = 0;
        for (const Word &w : words) {
            n += w.text == text ? 1 : 0;
        }
        return n;
    }
};

// The &amp; entry must stay last: "&amp;lt;" stands for the text "&lt;", and decoding &amp; first
// would turn it into "<".
inline std::string unescape(std::string s) {
    const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[from, to] : entities) {
        // The search resumes behind the character just put in, so "&amp;amp;" becomes "&amp;" and
        // is not decoded twice.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
            s.replace(at, std::strlen(from), to);
        }
    }
    return s;
}

inline TextLayout readText(const std::string &pdf) {
    TextLayout layout;
    std::istringstream lines(run("pdftotext -bbox " + quoted(pdf) + " -"));
    std::string line;
    while (std::getline(lines, line)) {
        double a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(line.c_str(), " <page width=\"%lf\" height=\"%lf\"", &a, &b) == 2) {
            // A page's line comes before those of its words, so the number of pages seen so far is
            // the page number of each word that follows.
            layout.pages.push_back({a, b});
        } else if (std::sscanf(line.c_str(),
                               " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &a,
                               &b, &c, &d) == 4) {
            // The first '>' ends the opening tag, as one within the text is written &gt;.
            const size_t open = line.find('>') + 1;
            const size_t close = line.rfind("</word>");
            layout.words.push_back(Word{static_cast<int>(layout.pages.size()), a * kMmPerPt,
                                        b * kMmPerPt, c * kMmPerPt, d * kMmPerPt,
                                        unescape(line.substr(open, close - open))});
        }
    }
    return layout;
}

struct ImageEntry {
    int page;
    std::string type; // "image", "smask"
    int width, height;
    int xPpi, yPpi;
    std::string encoding;
};

inline std::vector<ImageEntry> readImages(const std::string &pdf) {
    std::vector<ImageEntry> images;
    std::istringstream lines(run("pdfimages -list " + quoted(pdf)));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        ImageEntry e{};
        int num = 0;
        std::string color, interp, comp, bpc, object, id;
        // The heading and the dashed rule fail at the first number and are skipped. Columns that
        // are not kept are still read, to reach the resolutions behind them.
        if (f >> e.page >> num >> e.type >> e.width >> e.height >> color >> comp >> bpc >>
            e.encoding >> interp >> object >> id >> e.xPpi >> e.yPpi) {
            images.push_back(e);
        }
    }
    return images;
}

// The box of the dark pixels of one page rendered at 254 dpi (0.1 mm a
// pixel), in mm: {left, top, right, bottom}; all -1 when the page is blank.
struct Box {
    double left = -1, top = -1, right = -1, bottom = -1;
};
inline Box darkBox(const std::string &pdf, int page, const std::string &scratchDir) {
    const std::string prefix = scratchDir + "/page";
    // With -singlefile the output is named page.pgm without a page number; each call overwrites
    // the last one in the same folder.
    run("pdftoppm -r 254 -gray -f " + std::to_string(page) + " -l " + std::to_string(page) +
        " -singlefile " + quoted(pdf) + " " + quoted(prefix));
    const std::string pgm = readFile(prefix + ".pgm");
    std::istringstream head(pgm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    // After the largest grey value exactly one whitespace byte precedes the pixels.
    const size_t start = static_cast<size_t>(head.tellg()) + 1;
    Box box;
    // Starts inside out, so the first dark pixel sets all four limits.
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // One byte a pixel, row by row. Without the cast a signed char would make light values
            // of 128 and above negative, and so dark.
            if (static_cast<unsigned char>(pgm[start + static_cast<size_t>(y) * w + x]) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX >= 0) {
        // The +1 takes in the last pixel's full width: a single dark pixel in column 100 gives
        // left 10.0 and right 10.1.
        box = Box{minX * 0.1, minY * 0.1, (maxX + 1) * 0.1, (maxY + 1) * 0.1};
    }
    return box;
}

} // namespace listar_test
