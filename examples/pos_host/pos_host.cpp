// pos_host: what a point-of-sale application does with the fiscal printer,
// late bound, as a script host would: the object is created by its ProgID and
// every method is called by name through IDispatch (GetIDsOfNames + Invoke).
// Variables are passed by reference as VT_BYREF|VT_VARIANT, the way script
// hosts pass them; the answer pair (Rezultat, IzlezenStatus) comes back in
// those variables.
//
//   pos_host [port]        (default port 1; the serial library maps port N to
//                           the device of KORVAN_PORT<N>)
//
// The component must be registered first (regsvr libKasix.so). Every step is
// printed with its result; the program ends with status 1 at the first step
// that fails (a failure code, a false result, or a status the printer raises
// when it refuses a command), 2 when the object cannot be created.
#include "automation/com.h"
#include "platform/utf.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- texts ---------------------------------------------------------------

std::u16string widen(const char *s) {
    std::u16string out;
    for (; *s != 0; ++s)
        out.push_back(char16_t(static_cast<unsigned char>(*s)));
    return out;
}

// UTF-16 to UTF-8 for the terminal; control characters are shown as \xNN,
// except line breaks, which are kept.
std::string show(const std::u16string &t) {
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        const platform::utf::Decoded d = platform::utf::decodeUtf16(t, i);
        i += d.length;
        if (d.value == '\r')
            continue;
        if (d.value < 0x20 && d.value != '\n') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(d.value));
            out += buf;
        } else {
            platform::utf::appendUtf8(out, d.value);
        }
    }
    return out;
}

std::u16string textOf(const VARIANT &v) {
    VARIANT s;
    VariantInit(&s);
    std::u16string out;
    if (SUCCEEDED(VariantChangeType(&s, &v, VARIANT_ALPHABOOL, VT_BSTR)) && s.bstrVal != nullptr)
        out.assign(s.bstrVal, SysStringLen(s.bstrVal));
    VariantClear(&s);
    return out;
}

// ---- variables and arguments ---------------------------------------------

// A host variable, as a script would hold it.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(const char *text) : Var() {
        std::u16string t = widen(text);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
    }
    explicit Var(double d) : Var() {
        v.vt = VT_R8;
        v.dblVal = d;
    }
    explicit Var(int i) : Var() {
        v.vt = VT_I4;
        v.lVal = i;
    }
    ~Var() { VariantClear(&v); }
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
    std::u16string text() const { return textOf(v); }
};

// One argument of a call: a variable by reference, or a variable's value.
struct Arg {
    Var *var;
    bool byRef;
};
Arg ref(Var &v) {
    return {&v, true};
}
Arg val(Var &v) {
    return {&v, false};
}

// ---- calling by name -------------------------------------------------------

class LateBound {
public:
    explicit LateBound(IDispatch *d) : d_(d) {}

    // Calls the method `name`; the result goes into `result`. On failure
    // `error` tells why.
    HRESULT call(const char *name, const std::vector<Arg> &args, Var &result, std::string &error) {
        std::u16string wname = widen(name);
        LPOLESTR names[] = {wname.data()};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            error = "no method of that name";
            return hr;
        }
        // DISPPARAMS holds the arguments last-first.
        std::vector<VARIANT> argv(args.size());
        std::size_t k = args.size();
        for (const Arg &a : args) {
            VARIANT &slot = argv[--k];
            VariantInit(&slot);
            if (a.byRef) {
                slot.vt = VT_BYREF | VT_VARIANT;
                slot.pvarVal = &a.var->v;
            } else {
                VariantCopy(&slot, &a.var->v);
            }
        }
        DISPPARAMS params{argv.data(), nullptr, UINT(argv.size()), 0};
        EXCEPINFO excep{};
        UINT argErr = 0;
        VariantClear(&result.v);
        hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v,
                        &excep, &argErr);
        for (VARIANT &slot : argv)
            VariantClear(&slot);
        if (hr == DISP_E_EXCEPTION) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(excep.scode));
            error =
                std::string("failed with ") + code + ": " +
                show(std::u16string(excep.bstrDescription == nullptr ? u"" : excep.bstrDescription,
                                    SysStringLen(excep.bstrDescription)));
            SysFreeString(excep.bstrSource);
            SysFreeString(excep.bstrDescription);
            SysFreeString(excep.bstrHelpFile);
        } else if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
            error = std::string("Invoke failed with ") + code + " (argument " +
                    std::to_string(argErr + 1 > args.size() ? 0 : args.size() - argErr) + ")";
        }
        return hr;
    }

private:
    IDispatch *d_;
};

// ---- the sale ----------------------------------------------------------------

class Register {
public:
    explicit Register(IDispatch *d) : kasa_(d) {}

    bool failed() const { return failed_; }

    // A method returning Boolean with the answer pair as its last two
    // arguments; other arguments first.
    void fiscal(const char *title, const char *name, std::vector<Arg> args) {
        if (failed_)
            return;
        args.push_back(ref(rezultat_));
        args.push_back(ref(status_));
        Var result;
        std::string error;
        HRESULT hr = invoke(name, args, result, error);
        std::printf("%-34s %s", title, name);
        if (FAILED(hr)) {
            std::printf(": %s\n", error.c_str());
            failed_ = true;
            return;
        }
        bool ok = result.v.vt == VT_BOOL && result.v.boolVal == VARIANT_TRUE;
        std::printf(" -> %s\n", ok ? "True" : "False");
        showAnswer();
        if (!ok) {
            std::printf("    the exchange with the printer did not complete\n");
            failed_ = true;
            return;
        }
        checkStatus();
    }

    // A method returning text, with the answer pair (and maybe by-reference
    // numbers before it).
    std::u16string report(const char *title, const char *name, std::vector<Arg> args) {
        if (failed_)
            return {};
        args.push_back(ref(rezultat_));
        args.push_back(ref(status_));
        Var result;
        std::string error;
        HRESULT hr = invoke(name, args, result, error);
        std::printf("%-34s %s", title, name);
        if (FAILED(hr)) {
            std::printf(": %s\n", error.c_str());
            failed_ = true;
            return {};
        }
        std::u16string text = result.text();
        std::printf("\n");
        if (text == u"GRESKA VO KOMUNIKACIJA SO PRINTEROT") {
            std::printf("    %s\n", show(text).c_str());
            failed_ = true;
        }
        return text;
    }

    bool open(int port) {
        Var portNum(port), handle;
        std::string error;
        HRESULT hr = invoke("InicirajPort", {val(portNum)}, handle, error);
        std::printf("%-34s InicirajPort(%d)", "Open the port", port);
        if (FAILED(hr)) {
            std::printf(": %s\n", error.c_str());
            failed_ = true;
            return false;
        }
        std::printf(" -> handle %s\n", show(handle.text()).c_str());
        if (handle.v.vt != VT_I4 || handle.v.lVal <= 0) {
            std::printf("    the port could not be opened\n");
            failed_ = true;
            return false;
        }
        return true;
    }

    void close() {
        Var result;
        std::string error;
        HRESULT hr = invoke("ZatvoriPort", {}, result, error);
        std::printf("%-34s ZatvoriPort", "Close the port");
        if (FAILED(hr)) {
            std::printf(": %s\n", error.c_str());
            failed_ = true;
            return;
        }
        std::printf(" -> %s\n", show(result.text()).c_str());
        if (result.v.vt != VT_I2 || result.v.iVal < 0)
            failed_ = true;
    }

    void printLines(const std::u16string &text) {
        std::string s = show(text);
        std::size_t start = 0;
        while (start < s.size()) {
            std::size_t end = s.find('\n', start);
            if (end == std::string::npos)
                end = s.size();
            std::printf("    | %s\n", s.substr(start, end - start).c_str());
            start = end + 1;
        }
        if (s.empty())
            std::printf("    | (no message)\n");
    }

    void showAnswer() { std::printf("    Rezultat: \"%s\"\n", show(rezultat_.text()).c_str()); }

private:
    HRESULT invoke(const char *name, const std::vector<Arg> &args, Var &result,
                   std::string &error) {
        return kasa_.call(name, args, result, error);
    }

    // The printer's six status bytes come back in IzlezenStatus; the driver
    // translates them. Flags that mean the command was refused end the run.
    void checkStatus() {
        Var lines;
        std::string error;
        HRESULT hr = kasa_.call("DijagnostikaPrevedi", {val(status_)}, lines, error);
        if (FAILED(hr)) {
            std::printf("    status not readable: %s\n", error.c_str());
            failed_ = true;
            return;
        }
        std::u16string text = lines.text();
        if (text.empty())
            return;
        for (const char16_t *refused : {u"0.0 ", u"0.1 ", u"0.4 ", u"1.0 ", u"1.1 ", u"2.0 "}) {
            std::u16string r(refused);
            if (text.compare(0, r.size(), r) == 0 || text.find(u"\n" + r) != std::u16string::npos) {
                printLines(text);
                std::printf("    the printer refused the command\n");
                failed_ = true;
                return;
            }
        }
    }

    LateBound kasa_;
    Var rezultat_{""}, status_{""};
    bool failed_ = false;
};

double number(const Var &v) {
    VARIANT d;
    VariantInit(&d);
    double out = 0;
    if (SUCCEEDED(VariantChangeType(&d, &v.v, 0, VT_R8)))
        out = d.dblVal;
    return out;
}

int run(IDispatch *kasa, int port) {
    Register r(kasa);
    if (!r.open(port))
        return 1;

    // Header lines of the receipt.
    Var naslov1("MARKET KAJ BORO"), naslov2("ul. Partizanska 12, Bitola");
    Var red1(1), red2(2);
    r.fiscal("Header line 1", "PostNaslovSka", {ref(naslov1), ref(red1)});
    r.fiscal("Header line 2", "PostNaslovSka", {ref(naslov2), ref(red2)});

    // A sale: three articles in two tax groups, paid in cash.
    r.fiscal("Open a sale receipt", "PocniSmetka", {});
    struct Article {
        const char *opis;
        double kolic, cena, danok;
    } articles[] = {
        {"Leb beli 500g", 2, 35.50, 5},
        {"Mleko 1l", 1, 62.00, 5},
        {"Sapun za race", 3, 48.90, 18},
    };
    double total = 0;
    for (const Article &a : articles) {
        Var opis(a.opis), kolic(a.kolic), cena(a.cena), danok(a.danok);
        std::string title = std::string("Sale line: ") + a.opis;
        r.fiscal(title.c_str(), "PecatiRed", {val(opis), val(kolic), val(cena), val(danok)});
        total += a.kolic * a.cena;
    }
    Var poraka1("Vi blagodarime"), poraka2("Dojdete pak"), nacin("P"), iznos(500.0);
    std::printf("    (total %.2f, paid 500.00 in cash)\n", total);
    r.fiscal("Payment in cash", "PlakanjeNaSmetkaSoNacin",
             {ref(poraka1), ref(poraka2), ref(nacin), ref(iznos)});
    r.fiscal("Close the sale receipt", "ZatvaranjeNaSmetka", {});

    // A refund of one article.
    r.fiscal("Open a refund receipt", "PocniStornoSmetka", {});
    {
        Var opis("Mleko 1l"), kolic(1.0), cena(62.00), danok(5.0);
        r.fiscal("Refund line: Mleko 1l", "PecatiRed",
                 {val(opis), val(kolic), val(cena), val(danok)});
    }
    Var nema(""), vraceno(62.0);
    r.fiscal("Refund paid back in cash", "PlakanjeNaSmetkaSoNacin",
             {ref(nema), ref(nema), ref(nacin), ref(vraceno)});
    r.fiscal("Close the refund receipt", "ZatvaranjeNaStornoSmetka", {});

    // Cash put into the drawer.
    Var pari(1000.0);
    r.fiscal("Cash entry 1000.00", "VnesPari", {val(pari)});

    // The printer's status lines.
    std::u16string lines = r.report("Status of the printer", "DijagnostikaEkran", {});
    if (!r.failed())
        r.printLines(lines);

    // The X report (no reset of the day's totals).
    r.fiscal("X report", "PecatiBezNuliranje", {});

    // The day's totals.
    Var vkProd, vkProdA, vkProdB; // empty variables, as a script declares them
    std::u16string answer =
        r.report("Day's totals", "DnevenEkran", {ref(vkProd), ref(vkProdA), ref(vkProdB)});
    if (!r.failed()) {
        std::printf("    total sales %.2f, group A %.2f, group B %.2f\n", number(vkProd),
                    number(vkProdA), number(vkProdB));
        if (!answer.empty())
            std::printf("    %s\n", show(answer).c_str());
    }

    bool failedBefore = r.failed();
    r.close();
    if (failedBefore || r.failed()) {
        std::printf("A step failed.\n");
        return 1;
    }
    std::printf("All steps done.\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int port = 1;
    if (argc > 2 || (argc == 2 && (std::atoi(argv[1]) < 1 || std::atoi(argv[1]) > 255))) {
        std::fprintf(stderr, "usage: pos_host [port 1-255]\n");
        return 2;
    }
    if (argc == 2)
        port = std::atoi(argv[1]);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "pos_host: CoInitializeEx failed (0x%08X)\n", unsigned(hr));
        return 2;
    }
    CLSID clsid;
    hr = CLSIDFromProgID(u"KasixProj.Kasix", &clsid);
    if (FAILED(hr)) {
        std::fprintf(stderr,
                     "pos_host: KasixProj.Kasix is not registered (0x%08X); register it with "
                     "regsvr libKasix.so\n",
                     unsigned(hr));
        CoUninitialize();
        return 2;
    }
    IDispatch *kasa = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void **>(&kasa));
    if (FAILED(hr)) {
        std::fprintf(stderr, "pos_host: KasixProj.Kasix cannot be created (0x%08X)\n",
                     unsigned(hr));
        CoUninitialize();
        return 2;
    }
    Var version;
    std::string error;
    LateBound lb(kasa);
    if (SUCCEEDED(lb.call("VerzijaKasix", {}, version, error)))
        std::printf("Kasix %s on port %d\n", show(version.text()).c_str(), port);

    int status = run(kasa, port);
    kasa->Release();
    CoUninitialize();
    return status;
}
