// Listar's support log (KASIX_LOG): one line per method call, with its
// arguments and its result, or the printer service's failure code and text;
// calls inside another are not written; nothing without the setting.
#include "listar/listar.h"
#include "recording_printer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using listar::Listar;
using listar_test::FakeService;

// The code the fake printer is told to fail with; it must reappear in the log line as 0x80040502.
constexpr uint32_t kInjected = 0x80040502u;

class ListarLog : public ::testing::Test {
protected:
    // Only the path is built. The file is not created here, because one test expects the folder to
    // stay empty.
    void SetUp() override { file = (dir / "listar.log").string(); }
    void TearDown() override { unsetenv("KASIX_LOG"); }
    // The lines without their time stamps and object names.
    std::vector<std::string> lines() const {
        // If no log was written the stream yields nothing and the result is empty.
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // A line is cut at its first two spaces: "T Listar#1 call X -> done 3 ms" leaves "call
            // X -> done 3 ms".
            const size_t first = line.find(' ');
            const size_t second = line.find(' ', first + 1);
            EXPECT_EQ(line.substr(first + 1, 7), "Listar#") << line;
            std::string text = line.substr(second + 1);
            // The time taken closes every line: "<number> ms".
            const size_t ms = text.rfind(" ms");
            EXPECT_EQ(ms, text.size() - 3) << line;
            // The search starts just before " ms", so it finds the space in front of the number
            // and "call X -> done" remains.
            out.push_back(text.substr(0, text.rfind(' ', ms - 1)));
        }
        return out;
    }

    test_support::TempDir dir{"listar-log"};
    std::string file;
    FakeService service{{"LPT", "PDF"}};
};

TEST_F(ListarLog, OneLinePerCallWithArgumentsResultsAndFailures) {
    setenv("KASIX_LOG", file.c_str(), 1);
    Listar l{service};
    l.PostaviPrinter(u"PDF", -1, 2100);
    l.PecatiZaglavie(10, 20, 5, u"Firma \"Dom\"", u"Ul. 1", u"Skopje");
    const float yy = l.yy;
    float x = -1;
    l.PozicijaPoX(x);
    // Makes the next printed line fail. The failure must be logged and still reach the caller.
    service.log.failOn("printLine", kInjected);
    EXPECT_THROW(l.PecatiRed(12.5f, u"Red 1"), platform::Failure);
    // The whole list is compared, so an extra line from a nested call, or from reading yy, would
    // fail the test.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "call PostaviPrinter KojPrinter=\"PDF\" KojaVisina=-1 KojaSirina=2100 "
                           "-> done",
                           "call PecatiZaglavie x=10 y=20 VertOff=5 sIme=\"Firma \\\"Dom\\\"\" "
                           "sAdresa=\"Ul. 1\" sMesto=\"Skopje\" -> yy=" +
                               listar_test::num(yy),
                           "call PozicijaPoX -> xPos=" + listar_test::num(x),
                           "call PecatiRed x=12.5 sText=\"Red 1\" failed 0x80040502 \"injected "
                           "failure of printLine\"",
                       }));
}

TEST_F(ListarLog, NothingIsWrittenWithoutTheSetting) {
    // Also covers a setting inherited from the environment the tests were started in.
    unsetenv("KASIX_LOG");
    Listar l{service};
    l.PostaviPrinter(u"PDF", -1, -1);
    l.PecatiRed(1, u"x");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
