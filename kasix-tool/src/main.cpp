// kasix-tool: finds fiscal printers and reads their state, for support staff.
#include "commands.h"
#include "kl_version.h"
#include "ports.h"
#include "printer.h"
#include "system.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// z-report: a person must say yes on a terminal.
bool confirmClosure() {
    // Without a terminal the answer is no, so a script has to pass --yes to close the day.
    if (!tool::interactiveInput()) {
        return false;
    }
    std::fputs("Print the Z report and close the fiscal day? This cannot be undone. [y/N] ",
               stdout);
    // The prompt has no line break at its end, so a buffered stdout might hold it back while
    // getline waits.
    std::fflush(stdout);
    std::string answer;
    // End of input counts as no.
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    // The whole line must match: "Yes" or "y " cancels.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

int run(const std::vector<std::string> &words) {
    std::string error;
    const auto inv = tool::parse(words, error);
    if (!inv) {
        std::fprintf(stderr, "kasix-tool: %s\n(kasix-tool --help lists the commands)\n",
                     error.c_str());
        return tool::kUsage;
    }
    // Version wins when --help is given too. Both must be handled before the command is used,
    // since parse may leave it null with either of them.
    if (inv->version) {
        std::printf("kasix-tool %s\n", KL_VERSION);
        return tool::kOk;
    }
    if (inv->help) {
        std::fputs(tool::helpText(inv->command).c_str(), stdout);
        return tool::kOk;
    }
    if (inv->command->kind == tool::Kind::Ports) {
        std::fputs(tool::describePorts(tool::listPorts()).c_str(), stdout);
        return tool::kOk;
    }
    // The question is asked only for z-report without --yes, and before printerCommand is called.
    if (std::string(inv->command->name) == "z-report" && !inv->yes && !confirmClosure()) {
        std::fputs("kasix-tool: z-report not confirmed, nothing sent (--yes confirms it)\n",
                   stderr);
        return tool::kNotConfirmed;
    }
    std::string out, err;
    int code = 0;
    // out and err live outside the try, so text gathered before an exception is still printed
    // below.
    try {
        code = inv->command->kind == tool::Kind::Probe ? tool::probe(*inv, out, err)
                                                       : tool::printerCommand(*inv, out, err);
    } catch (const std::exception &e) {
        // The driver's settings (the operator password, the code page) are
        // not valid.
        err += std::string("kasix-tool: ") + e.what() + "\n";
        code = tool::kUsage;
    }
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return code;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &e) {
        // Catches what run does not handle itself, such as an exception while the ports are being
        // listed.
        std::fprintf(stderr, "kasix-tool: %s\n", e.what());
        return tool::kNoPort;
    }
}
