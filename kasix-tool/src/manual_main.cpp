// Writes kasix-tool's manual page: the template with its marking comment
// replaced by the sections made from the table of commands.
#include "commands.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: kasix_tool_manual TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    const std::string mark = ".\\\" (the sections made from the table of commands)\n";
    const size_t at = page.find(mark);
    if (!in || at == std::string::npos) {
        std::cerr << "kasix_tool_manual: " << argv[1] << " has no line for the sections\n";
        return 1;
    }
    page.replace(at, mark.size(), tool::manualSections());
    std::ofstream out(argv[2]);
    out << page;
    return out ? 0 : 1;
}
