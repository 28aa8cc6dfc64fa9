// The text form of a class record.
#include "registry.h"

#include "automation/registration.h"

#include <sstream>

namespace automation::registry {

// The key names must stay the same as those `parse` compares against, or written records no longer
// read back.
std::string format(const Record &r) {
    std::string s;
    s += "ProgID=" + r.progId + "\n";
    s += "CLSID=" + guidToString(r.clsid) + "\n";
    s += "Path=" + r.path + "\n";
    s += "ThreadingModel=" + r.threadingModel + "\n";
    return s;
}

// Unknown keys and lines without '=' are skipped, and a repeated key overrides the earlier one.
// ThreadingModel may be absent; the other three keys are required.
std::optional<Record> parse(const std::string &text) {
    Record r;
    bool haveProgId = false, haveClsid = false, havePath = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Splitting at the first '=' keeps later ones in the value: "Path=/a=b" yields "/a=b".
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ProgID") {
            r.progId = value;
            haveProgId = !value.empty();
        } else if (key == "CLSID") {
            haveClsid = guidFromString(value, r.clsid);
        } else if (key == "Path") {
            r.path = value;
            // A relative path leaves `havePath` false, which rejects the whole record.
            havePath = !value.empty() && value[0] == '/';
        } else if (key == "ThreadingModel") {
            r.threadingModel = value;
        }
    }
    if (!haveProgId || !haveClsid || !havePath)
        return std::nullopt;
    return r;
}

} // namespace automation::registry
