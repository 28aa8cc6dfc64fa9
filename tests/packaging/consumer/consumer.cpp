// A program of an integrator's own, built against an installed tree: each
// installed library once, through its public header only. Prints one line per
// check; the install test compares them. Built with CONSUMER_WITHOUT_KORVAN it
// does not link the serial library itself, so the driver must find it alone.
#include "KasixProj.h"
#include "automation/com.h"
#include "kasix/Kasix.h"
#include "korvan/korvan.h"
#include "listar/listar.h"
#include "platform/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const std::u16string &s) {
    return std::string(s.begin(), s.end()); // ASCII texts only
}

} // namespace

int main() {
    // The port names a device that does not exist: the serial library says
    // so, called directly and through the driver, which loads it by name from
    // wherever the installed tree put it.
    setenv("KORVAN_PORT1", "/nonexistent/tty", 1);
#ifndef CONSUMER_WITHOUT_KORVAN
    std::printf("korvan InitComm %d\n", int(InitComm(1)));
#endif

    kasix::Kasix driver;
    std::printf("kasix version %s\n", narrow(driver.VerzijaKasix()).c_str());
    std::printf("kasix LNStr %s\n", narrow(driver.LNStr(42, 5)).c_str());
    try {
        std::printf("kasix InicirajPort %d\n", int(driver.InicirajPort(1)));
    } catch (const platform::Failure &f) {
        std::printf("kasix failure 0x%08X %s\n", unsigned(f.code()), f.what());
    }

    listar::Listar draft(platform::printer::systemPrinterService());
    float x = -1.0f;
    draft.PozicijaPoX(x);
    std::printf("listar x %.1f\n", double(x));

    BSTR text = SysAllocString(u"Kasa");
    std::printf("automation SysStringLen %u\n", unsigned(SysStringLen(text)));
    SysFreeString(text);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"KasixProj.Kasix", &clsid);
    std::printf("automation KasixProj.Kasix %s\n",
                hr == S_OK ? (IsEqualCLSID(clsid, CLSID_Kasix) ? "registered" : "other class")
                           : "not registered");
    return 0;
}
