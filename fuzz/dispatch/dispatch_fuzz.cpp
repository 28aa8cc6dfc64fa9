// libFuzzer target: IDispatch::Invoke of the real components with whatever a
// host could pass.
//
// The components are created the way a host creates them: registered through
// their own DllRegisterServer into a temporary registry, then CoCreateInstance
// by the ProgID's CLSID, on a fresh apartment thread for each input (Listar's
// printer state belongs to the thread, so no input inherits another's). Kasix
// talks to the serial library's test double (loaded before the driver asks
// for libKorvan.so, so no device is touched); Listar prints on the built-in
// PDF printer into the temporary folder, and the print system's address leads
// nowhere, so no real printer is asked either.
//
// Each call checks what a host relies on:
//   - the result is one of the codes Invoke documents: a DISPID the component
//     does not have gives DISP_E_MEMBERNOTFOUND, a riid other than IID_NULL
//     DISP_E_UNKNOWNINTERFACE, a well-formed call to a member with the wrong
//     number of arguments DISP_E_BADPARAMCOUNT (and with the right number
//     never a dispatch error of the call's shape), E_INVALIDARG only for a
//     missing argument array, DISP_E_TYPEMISMATCH and DISP_E_OVERFLOW with
//     the index of an argument, DISP_E_PARAMNOTOPTIONAL only when an argument
//     is missing (VT_ERROR);
//   - DISP_E_EXCEPTION fills EXCEPINFO with a source, a description and one
//     of the components' failure codes; any other result leaves it empty;
//   - success gives a result of the member's return type; failure leaves the
//     result empty;
//   - the argument array itself is never written; what an argument refers to
//     is written only on success and only where the interface says it may be
//     (the answer texts and the [in, out] numbers of Kasix, the positions of
//     PozicijaPoX/PozicijaPoY), and whatever was written is a valid value;
//   - every object's reference count returns to zero (arguments of
//     VT_DISPATCH and VT_UNKNOWN hold the object itself), nothing leaks (the
//     sanitizer's leak check), nothing crashes.
//
// The input is read from the front, byte by byte (past its end every read is
// zero, which picks the plain, well-formed choice):
//   component  byte % 2: 0 Kasix, 1 Listar
//   then up to 16 calls, each
//     member  byte: below 0xE0 the component's member (byte % count) with its
//             own call kind; else an arbitrary DISPID (4 bytes, little-endian)
//             called as a method
//     form    byte: bits 0-2 nonzero: the call kind flags instead (1 method, 2
//             get, 4 put, or a mix); bit 3 a riid other than IID_NULL; bit 4
//             no result variant; bit 5 no EXCEPINFO; bit 6 no argument-error
//             index; bit 7 no argument array (with the count below)
//     count   byte: bit 7 clear: the member's own number of arguments; set:
//             bits 0-3
//     named   byte: bit 7 clear: the member's own (DISPID_PROPERTYPUT for a
//             property put, none otherwise); set: bits 0-1 named arguments,
//             each one byte (0 DISPID_PROPERTYPUT, else that signed byte)
//     then each argument, in the natural order (the first one first), as
//     fuzz/variants/variants.h reads it
// The corpus in corpus/ (fuzz/make_corpus.py) has well-formed calls of each
// kind to start from, and the shapes hosts get wrong.
#include "KasixProj.h"
#include "ListarLib.h"
#include "platform/failure.h"
#include "platform/printer.h"
#include "variants.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fuzz::Arg;
using fuzz::Input;
using fuzz::require;
using fuzz::Snapshot;

// ---- the interfaces, as their headers and type libraries declare them ------

struct Member {
    DISPID id;
    WORD kind;      // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
    UINT args;      // arguments, the [out, retval] one not counted
    VARTYPE ret;    // the [out, retval] type; VT_EMPTY for none
    uint16_t wrote; // arguments (bit i = the i-th, natural order) written on success
};

constexpr WORD M = DISPATCH_METHOD;
constexpr uint16_t kAnswer(unsigned first) {
    return uint16_t(3u << first); // the answer pair Rezultat, IzlezenStatus
}

const Member kKasix[] = {
    {DISPID_Kasix_VnesPari, M, 3, VT_BOOL, kAnswer(1)},
    {DISPID_Kasix_VerzijaKasix, M, 0, VT_BSTR, 0},
    {DISPID_Kasix_PecatiRed, M, 6, VT_BOOL, kAnswer(4)},
    {DISPID_Kasix_PecatiRedMK, M, 6, VT_BOOL, kAnswer(4)},
    {DISPID_Kasix_PocniSmetka, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_PocniStornoSmetka, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_PlakanjeNaSmetka, M, 4, VT_BOOL, kAnswer(2)},
    {DISPID_Kasix_PlakanjeNaSmetkaSoNacin, M, 6, VT_BOOL, uint16_t(kAnswer(4) | 1u << 3)},
    {DISPID_Kasix_ZatvaranjeNaSmetka, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_ZatvaranjeNaStornoSmetka, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_PecatiBezNuliranje, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_PecatiSoNuliranje, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_DijagnostikaEkran, M, 2, VT_BSTR, kAnswer(0)},
    {DISPID_Kasix_DijagnostikaPrevedi, M, 1, VT_BSTR, 0},
    {DISPID_Kasix_DijagnostikaPrinter, M, 2, VT_BOOL, kAnswer(0)},
    {DISPID_Kasix_InicirajPort, M, 1, VT_I4, 0},
    {DISPID_Kasix_ZatvoriPort, M, 0, VT_I2, 0},
    {DISPID_Kasix_Procitaj_DatumCas, M, 2, VT_BSTR, kAnswer(0)},
    {DISPID_Kasix_Namesti_DatumCas, M, 4, VT_BOOL, kAnswer(2)},
    {DISPID_Kasix_FinIzvEkran, M, 9, VT_BSTR, uint16_t(0x7Fu << 2)}, // five sums, the answer
    {DISPID_Kasix_FinIzvPrnSkraten, M, 4, VT_BOOL, kAnswer(2)},
    {DISPID_Kasix_FinIzvPrnDetalen, M, 4, VT_BOOL, kAnswer(2)},
    {DISPID_Kasix_FinIzvPrnSkrSm, M, 4, VT_BOOL, 0x0F}, // the two numbers, the answer
    {DISPID_Kasix_FinIzvPrnDetSm, M, 4, VT_BOOL, 0x0F},
    {DISPID_Kasix_PostNaslovSka, M, 4, VT_BOOL, uint16_t(kAnswer(2) | 1u << 1)},
    {DISPID_Kasix_LNStr, M, 2, VT_BSTR, 0x03},
    {DISPID_Kasix_PratiSirovaKomanda, M, 1, VT_BOOL, 0},
    {DISPID_Kasix_PratiKomandaSoRezultatFlex, M, 3, VT_BOOL, kAnswer(1)},
    {DISPID_Kasix_DnevenEkran, M, 5, VT_BSTR, 0x1F}, // three sums, the answer
};

const Member kListar[] = {
    {DISPID_Listar_xx, DISPATCH_PROPERTYGET, 0, VT_R4, 0},
    {DISPID_Listar_xx, DISPATCH_PROPERTYPUT, 1, VT_EMPTY, 0},
    {DISPID_Listar_yy, DISPATCH_PROPERTYGET, 0, VT_R4, 0},
    {DISPID_Listar_yy, DISPATCH_PROPERTYPUT, 1, VT_EMPTY, 0},
    {DISPID_Listar_PostaviPrinter, M, 3, VT_EMPTY, 0},
    {DISPID_Listar_PecatiZaglavie, M, 6, VT_EMPTY, 0},
    {DISPID_Listar_PecatiNaslTablica, M, 2, VT_EMPTY, 0},
    {DISPID_Listar_PecatiRed, M, 2, VT_EMPTY, 0},
    {DISPID_Listar_DodajProred, M, 1, VT_EMPTY, 0},
    {DISPID_Listar_SkokniRed, M, 0, VT_EMPTY, 0},
    {DISPID_Listar_NovaStrana, M, 0, VT_EMPTY, 0},
    {DISPID_Listar_PecXY0, M, 3, VT_EMPTY, 0},
    {DISPID_Listar_PostaviY, M, 1, VT_EMPTY, 0},
    {DISPID_Listar_ZavrsiPrinter, M, 2, VT_EMPTY, 0},
    {DISPID_Listar_PostaviFont, M, 1, VT_EMPTY, 0},
    {DISPID_Listar_PostaviNeDraftFont, M, 2, VT_EMPTY, 0},
    {DISPID_Listar_PecatiLogo, M, 3, VT_EMPTY, 0},
    {DISPID_Listar_PozicijaPoX, M, 1, VT_EMPTY, 0x01},
    {DISPID_Listar_PozicijaPoY, M, 1, VT_EMPTY, 0x01},
};

struct Component {
    const char16_t *progId;
    CLSID clsid;
    const Member *members;
    size_t count;
};

const Component kComponents[] = {
    {KASIX_PROGID, CLSID_Kasix, kKasix, sizeof kKasix / sizeof kKasix[0]},
    {LISTAR_PROGID, CLSID_Listar, kListar, sizeof kListar / sizeof kListar[0]},
};

// What a failing method may report through EXCEPINFO: the driver's failure
// codes, the printer service's, and the automation layer's own.
bool isFailureCode(HRESULT hr) {
    using platform::FailureCode;
    using platform::printer::PrinterCode;
    const uint32_t c = uint32_t(hr);
    return c == uint32_t(FailureCode::InvalidArgument) || c == uint32_t(FailureCode::Overflow) ||
           c == uint32_t(FailureCode::LibraryNotFound) ||
           c == uint32_t(FailureCode::EntryPointNotFound) ||
           (c >= uint32_t(PrinterCode::NoPrinter) && c <= uint32_t(PrinterCode::DrawingFailed)) ||
           hr == E_POINTER || hr == E_OUTOFMEMORY || hr == RPC_E_WRONG_THREAD;
}

// ---- one call -----------------------------------------------------------------

// DISPATCH_FUZZ_TRACE set: every call and its code on stderr (for reading
// what an input does, with the replay program or the fuzz program).
bool trace = false;

constexpr UINT kNoIndex = 0xDEADBEEFu;
constexpr IID kOtherIid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

void callOnce(Input &in, IDispatch *object, const Component &c) {
    // the member and the call's shape
    const uint8_t pick = in.byte();
    DISPID id;
    WORD flags;
    const Member *own = nullptr;
    if (pick < 0xE0) {
        own = &c.members[pick % c.count];
        id = own->id;
        flags = own->kind;
    } else {
        id = DISPID(uint32_t(in.bytes(4)));
        flags = DISPATCH_METHOD;
    }
    const uint8_t form = in.byte();
    if ((form & 0x07) != 0)
        flags = WORD(form & 0x07);
    const bool otherIid = (form & 0x08) != 0;
    const bool noResult = (form & 0x10) != 0;
    const bool noExcep = (form & 0x20) != 0;
    const bool noArgErr = (form & 0x40) != 0;
    const bool noArray = (form & 0x80) != 0;

    const uint8_t count = in.byte();
    const UINT cArgs = (count & 0x80) == 0 ? (own != nullptr ? own->args : 0) : (count & 0x0F);

    std::vector<DISPID> named;
    const uint8_t n = in.byte();
    if ((n & 0x80) == 0) {
        if (own != nullptr && own->kind == DISPATCH_PROPERTYPUT && flags == own->kind)
            named.push_back(DISPID_PROPERTYPUT);
    } else {
        for (unsigned i = 0; i < (n & 0x03u); ++i) {
            const int8_t b = int8_t(in.byte());
            named.push_back(b == 0 ? DISPID_PROPERTYPUT : DISPID(b));
        }
    }

    // the arguments, natural order; rgvarg holds them last-first
    std::vector<std::unique_ptr<Arg>> args;
    for (UINT i = 0; i < cArgs; ++i)
        args.push_back(fuzz::readArg(in, object));
    std::vector<VARIANT> rgvarg;
    for (UINT i = 0; i < cArgs; ++i)
        rgvarg.push_back(args[cArgs - 1 - i]->v);
    std::vector<Snapshot> before;
    for (const auto &a : args)
        before.emplace_back(*a);
    bool missing = false;
    for (const auto &a : args)
        missing = missing || (a->value().vt & VT_TYPEMASK) == VT_ERROR;

    DISPPARAMS params{noArray || rgvarg.empty() ? nullptr : rgvarg.data(),
                      named.empty() ? nullptr : named.data(), cArgs, UINT(named.size())};
    const bool nullArray = params.rgvarg == nullptr && cArgs > 0;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep;
    std::memset(&excep, 0, sizeof excep);
    UINT argErr = kNoIndex;

    const HRESULT hr = object->Invoke(id, otherIid ? kOtherIid : IID_NULL, LOCALE_USER_DEFAULT,
                                      flags, &params, noResult ? nullptr : &result,
                                      noExcep ? nullptr : &excep, noArgErr ? nullptr : &argErr);

    if (trace)
        std::fprintf(stderr, "Invoke(0x%08X, flags %u, %u arguments, %zu named) = 0x%08X\n",
                     unsigned(id), unsigned(flags), cArgs, named.size(), unsigned(hr));

    // the code, against the call's shape
    bool known = false;
    const Member *addressed = nullptr; // the member of this DISPID and exactly this call kind
    for (size_t i = 0; i < c.count; ++i) {
        if (c.members[i].id == id) {
            known = true;
            if (c.members[i].kind == flags)
                addressed = &c.members[i];
        }
    }
    switch (hr) {
    case S_OK:
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_NONAMEDARGS:
    case DISP_E_PARAMNOTFOUND:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_EXCEPTION:
    case DISP_E_UNKNOWNINTERFACE:
    case E_OUTOFMEMORY:
        break;
    case DISP_E_PARAMNOTOPTIONAL:
        require(missing, "DISP_E_PARAMNOTOPTIONAL with no argument missing");
        break;
    case E_INVALIDARG:
        require(nullArray, "E_INVALIDARG for a call with its argument array");
        break;
    default:
        std::fprintf(stderr, "dispatch fuzz: Invoke(0x%08X, flags %u) returned 0x%08X\n",
                     unsigned(id), unsigned(flags), unsigned(hr));
        require(false, "Invoke returned a code it does not document");
    }
    const bool invalidArray = nullArray && hr == E_INVALIDARG;
    if (otherIid)
        require(hr == DISP_E_UNKNOWNINTERFACE || invalidArray,
                "a riid other than IID_NULL was not refused with DISP_E_UNKNOWNINTERFACE");
    else if (!known)
        require(hr == DISP_E_MEMBERNOTFOUND || invalidArray,
                "a DISPID the component does not have did not give DISP_E_MEMBERNOTFOUND");
    const bool namedOk =
        addressed != nullptr && (addressed->kind == DISPATCH_PROPERTYPUT
                                     ? named.size() == 1 && named[0] == DISPID_PROPERTYPUT
                                     : named.empty());
    if (!otherIid && namedOk && !nullArray) {
        if (cArgs != addressed->args) {
            require(hr == DISP_E_BADPARAMCOUNT, "a wrong argument count did not give "
                                                "DISP_E_BADPARAMCOUNT");
        } else {
            require(hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_BADPARAMCOUNT &&
                        hr != DISP_E_NONAMEDARGS && hr != DISP_E_PARAMNOTFOUND &&
                        hr != DISP_E_UNKNOWNINTERFACE && hr != E_INVALIDARG,
                    "a well-formed call was refused for its shape");
        }
    }
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) && !noArgErr)
        require(argErr < cArgs, "DISP_E_TYPEMISMATCH/DISP_E_OVERFLOW without the argument's index");

    // EXCEPINFO
    if (hr == DISP_E_EXCEPTION && !noExcep) {
        require(FAILED(excep.scode) && isFailureCode(excep.scode),
                "EXCEPINFO carries a code no component documents");
        require(excep.bstrSource != nullptr && SysStringLen(excep.bstrSource) > 0,
                "EXCEPINFO has no source");
        require(excep.bstrDescription != nullptr && SysStringLen(excep.bstrDescription) > 0,
                "EXCEPINFO has no description");
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    } else {
        require(excep.bstrSource == nullptr && excep.bstrDescription == nullptr &&
                    excep.bstrHelpFile == nullptr && excep.scode == 0,
                "EXCEPINFO filled for a call that did not fail in its method");
    }

    // the result
    if (hr == S_OK && !noResult) {
        bool expected = false;
        for (size_t i = 0; i < c.count; ++i)
            if (c.members[i].id == id && (c.members[i].kind & flags) != 0 &&
                c.members[i].ret == result.vt)
                expected = true;
        require(expected, "the result is not of the member's return type");
        if (result.vt == VT_BSTR)
            (void)fuzz::textOf(result.bstrVal);
        require(VariantClear(&result) == S_OK, "VariantClear of the result failed");
    } else if (!noResult) {
        VARIANT empty;
        VariantInit(&empty);
        require(std::memcmp(&result, &empty, sizeof result) == 0,
                "a failed call wrote into the result");
    }

    // the arguments: the array is never written; what they refer to only on
    // success, only where the interface allows, and then with valid values
    for (UINT i = 0; i < cArgs; ++i) {
        require(std::memcmp(&rgvarg[i], &args[cArgs - 1 - i]->v, sizeof(VARIANT)) == 0,
                "the callee wrote into the argument array");
    }
    // (a mixed call kind, as VB's METHOD|PROPERTYGET, may reach any member of its kinds)
    uint16_t mayWrite = 0;
    for (size_t i = 0; i < c.count && hr == S_OK; ++i)
        if (c.members[i].id == id && (c.members[i].kind & flags) != 0)
            mayWrite |= c.members[i].wrote;
    for (UINT i = 0; i < cArgs; ++i) {
        const bool writable = i < 16 && (mayWrite & (1u << i)) != 0;
        if (!writable) {
            require(before[i].sameTargets(*args[i]),
                    hr == S_OK ? "a call wrote through a reference its interface only reads"
                               : "a failed call wrote through a by-reference argument");
        } else {
            before[i].checkWritten(*args[i]);
        }
        require(before[i].sameVariant(*args[i]), "an argument's variant changed");
    }
    for (auto &a : args)
        fuzz::release(*a);
}

// One input against a fresh object of one component, on a thread of its own.
void runComponent(Input &in, const Component &c) {
    require(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK, "CoInitializeEx failed");
    IDispatch *object = nullptr;
    require(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void **>(&object)) == S_OK &&
                object != nullptr,
            "CoCreateInstance failed");
    for (int call = 0; call < 16 && !in.empty(); ++call)
        callOnce(in, object, c);
    require(object->Release() == 0, "the object's reference count did not return to zero");
    CoUninitialize();
}

// ---- set-up -----------------------------------------------------------------------

std::filesystem::path workDir;
std::filesystem::path pdfDir;

void removeWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(workDir, ec);
}

void registerLibrary(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    require(lib != nullptr, "a component library could not be loaded");
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    require(reg != nullptr && reg() == S_OK, "DllRegisterServer failed");
    // The library stays loaded: CoCreateInstance finds it by the same path.
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string name =
        (std::filesystem::temp_directory_path() / "kl-dispatch-fuzz.XXXXXX").string();
    require(mkdtemp(name.data()) != nullptr, "no temporary folder");
    workDir = name;
    pdfDir = workDir / "pdf";
    std::filesystem::create_directories(pdfDir);
    std::atexit(removeWorkDir);
    setenv("AUTOMATION_REGISTRY", (workDir / "registry").c_str(), 1);
    setenv("LISTAR_PDF_DIR", pdfDir.c_str(), 1);
    // No print server answers there: the printer list is the PDF printer.
    setenv("CUPS_SERVER", (workDir / "no-print-server.sock").c_str(), 1);
    setenv("KASIX_OPERATOR_PASSWORD", "5823", 1);
    setenv("KASIX_CODEPAGE", "1251", 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("KORVAN_TRACE");
    trace = getenv("DISPATCH_FUZZ_TRACE") != nullptr;

    // The serial library's test double, loaded first: the driver's
    // dlopen("libKorvan.so") then finds it by its name and never searches.
    void *serial = dlopen(KORVAN_DOUBLE_PATH, RTLD_NOW | RTLD_GLOBAL);
    require(serial != nullptr, "the serial library's test double could not be loaded");
    require(dlopen("libKorvan.so", RTLD_NOW | RTLD_NOLOAD) == serial,
            "libKorvan.so does not name the test double");

    registerLibrary(KASIX_LIBRARY_PATH);
    registerLibrary(LISTAR_LIBRARY_PATH);
    for (const Component &c : kComponents) {
        CLSID clsid{};
        require(CLSIDFromProgID(c.progId, &clsid) == S_OK && IsEqualCLSID(clsid, c.clsid),
                "a ProgID does not name its class");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const Component &c = kComponents[in.byte() % 2];
    std::thread worker([&] { runComponent(in, c); });
    worker.join();
    // Each document Listar finished went into a PDF file of its own.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(pdfDir, ec))
        std::filesystem::remove(e.path(), ec);
    return 0;
}
