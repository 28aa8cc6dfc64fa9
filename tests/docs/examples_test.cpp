// The C++ examples of docs/examples, built as they stand and run against the
// printer emulator: each must end with status 0, and the emulator's paper
// roll and state and the PDF printer's file must show what the example sold
// and printed.
#include "support/emulator_process.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The exit code stays -1 until a program has really ended, so an unfilled result cannot pass for
// status 0.
struct Finished {
    int exitCode = -1;
    std::string out;
};

// Runs `args` with these settings added to the environment; stdout and
// stderr together into `outFile`.
Finished run(const std::vector<std::string> &args, const Environment &env,
             const std::string &outFile) {
    std::vector<std::string> set;
    for (const auto &[name, value] : env) {
        set.push_back(name + "=" + value);
    }
    Finished r;
    // Both streams go to the same file, so a failed check can print all that the program said.
    r.exitCode =
        test_support::runToExit({.args = args, .out = outFile, .err = outFile, .set = set});
    r.out = test_support::readFile(outFile);
    return r;
}

// The text of the one PDF the example wrote into `dir`.
std::string pdfText(const test_support::TempDir &dir) {
    // Trouble is returned as a text in brackets instead of failing here; the caller's search then
    // misses and prints that text as the reason.
    std::vector<std::string> pdfs;
    for (const std::string &name : test_support::filesIn(dir.path())) {
        // Longer than 4, so a file named just ".pdf" does not count.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) {
            pdfs.push_back(name);
        }
    }
    if (pdfs.size() != 1) {
        return "(" + std::to_string(pdfs.size()) + " PDF files)";
    }
    // The text and the log land in the same folder as the PDF; neither name ends in .pdf, so they
    // would not be counted as PDFs.
    const std::string text = (dir / "text.txt").string();
    Finished r = run({PDFTOTEXT_PATH, "-layout", (dir / pdfs[0]).string(), text}, {},
                     (dir / "pdftotext.log").string());
    return r.exitCode == 0 ? test_support::readFile(text) : "(pdftotext failed)";
}

// GoogleTest builds a new fixture for each test, so each has its own emulator and folders, and the
// counts it checks start from zero.
class DocsExample : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no example runs without its printer.
    void SetUp() override { ASSERT_TRUE(emulator.start()) << emulator.log(); }

    // The settings every example runs with: port 1 is the emulator.
    Environment settings() const {
        // The port must stay the first entry: the test of a port that cannot open replaces it by
        // index.
        return {{"KORVAN_PORT1", emulator.link()},
                {"LISTAR_PDF_DIR", pdfDir.path().string()},
                {"KASIX_CODEPAGE", "1251"}};
    }

    test_support::EmulatorProcess emulator{EMULATOR_PATH};
    test_support::TempDir pdfDir{"docs-example-pdf"};
    test_support::TempDir work{"docs-example"};
};

TEST_F(DocsExample, NativeApiSellsAndPrintsTheDraft) {
    Finished r = run({NATIVE_SALE_PATH, "1"}, settings(), (work / "out.txt").string());
    ASSERT_EQ(r.exitCode, 0) << r.out << emulator.log();
    EXPECT_NE(r.out.find("day totals: 179.50 (group A 89.50, group B 90.00)"), std::string::npos)
        << r.out;

    const std::string paper = emulator.paper();
    // These are regular expressions: " +" means one or more spaces, not a printed plus, so the
    // column widths may change. The change is 200.00 - 179.50 = 20.50.
    for (const char *line :
         {"\nLeb integralen\n  2.000 x 45.00 +90.00 Б\n", "\nSok od portokal 1l +89.50 А\n",
          "\nVKUPNO +179.50\n", "\nGOTOVINA +200.00\n", "\nVRATENO +20.50\n"}) {
        EXPECT_TRUE(std::regex_search(paper, std::regex(line))) << line << "\n" << paper;
    }
    auto state = emulator.state();
    EXPECT_EQ(state["receipts"], "1");
    // Sums per tax group in hundredths: 8950 is the 89.50 of group A, 9000 is 2 x 45.00 in group
    // B.
    EXPECT_EQ(state["sales"], "[8950,9000,0]");

    const std::string text = pdfText(pdfDir);
    for (const char *line : {"MARKET KAJ BORO", "Ispratnica br. 17", "Vkupno"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(DocsExample, NativeApiReportsAPortThatCannotOpen) {
    Environment env = settings();
    // A path in the fresh work folder that nothing creates, so opening it must fail.
    env[0].second = (work / "no-such-device").string();
    Finished r = run({NATIVE_SALE_PATH, "1"}, env, (work / "out.txt").string());
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("port 1 not opened: KORVAN_E_NO_DEVICE -20"), std::string::npos) << r.out;
    // The emulator is running all the while; no receipt shows that the example did not reach it
    // some other way.
    EXPECT_EQ(emulator.state()["receipts"], "0");
}

TEST_F(DocsExample, AutomationRuntimeSellsAndPrintsTheDraft) {
    Environment env = settings();
    // Registration goes into a folder of this test. The same `env` is passed to the registering
    // tool and to the example, or the example would not find what was registered.
    env.emplace_back("AUTOMATION_REGISTRY", (work / "registry").string());
    for (const char *library : {KASIX_LIBRARY_PATH, LISTAR_LIBRARY_PATH}) {
        Finished reg = run({REGSVR_PATH, "-s", library}, env, (work / "regsvr.txt").string());
        ASSERT_EQ(reg.exitCode, 0) << library << "\n" << reg.out;
    }
    Finished r = run({AUTOMATION_SALE_PATH, "1"}, env, (work / "out.txt").string());
    ASSERT_EQ(r.exitCode, 0) << r.out << emulator.log();

    const std::string paper = emulator.paper();
    for (const char *line : {"\nMleko 1l\n  3.000 x 62.00 +186.00 Б\n", "\nVKUPNO +186.00\n"}) {
        EXPECT_TRUE(std::regex_search(paper, std::regex(line))) << line << "\n" << paper;
    }
    auto state = emulator.state();
    EXPECT_EQ(state["receipts"], "1");
    // All of the sale is in group B: 3 x 62.00 = 186.00, or 18600 hundredths.
    EXPECT_EQ(state["sales"], "[0,18600,0]");

    const std::string text = pdfText(pdfDir);
    for (const char *line : {"Priemnica br. 5", "Mleko 1l"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(DocsExample, AutomationRuntimeEndsWith2WhenNotRegistered) {
    Environment env = settings();
    // Nothing is registered in this folder, so the lookup by name has to fail.
    env.emplace_back("AUTOMATION_REGISTRY", (work / "empty-registry").string());
    Finished r = run({AUTOMATION_SALE_PATH, "1"}, env, (work / "out.txt").string());
    EXPECT_EQ(r.exitCode, 2) << r.out;
    // 0x800401F3 is COM's CO_E_CLASSSTRING: the program name could not be turned into a class id.
    EXPECT_NE(r.out.find("KasixProj.Kasix: failed with 0x800401F3"), std::string::npos) << r.out;
}

} // namespace
