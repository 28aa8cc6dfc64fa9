// delivery_note: prints a sample delivery note through Listar on the built-in
// PDF printer, the way an invoicing application does: the object created by
// ProgID, every call late bound through IDispatch by name. A header block, a
// logo (a small bitmap this program draws itself), the document title, a
// table title with its underline, rows over two pages in the condensed draft
// font and totals in the bold one. Says where the PDF is.
//
// ListarLib.Listar must be registered (regsvr <build>/lib/libListar.so); the
// PDF goes to $LISTAR_PDF_DIR, else the current folder.
#include "automation/com.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---- a late-bound Listar ------------------------------------------------------

class Arg {
public:
    Arg(const char16_t *text) { // NOLINT: implicit on purpose, like a host's variants
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocString(text);
    }
    Arg(const std::u16string &text) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    }
    // A float such as tableX lands here too, since promotion to double ranks above conversion to
    // int.
    Arg(double number) {
        VariantInit(&v_);
        v_.vt = VT_R8; // coerced to the parameter's float by Invoke
        v_.dblVal = number;
    }
    Arg(int number) {
        VariantInit(&v_);
        v_.vt = VT_I4;
        v_.lVal = number;
    }
    // A deep copy: VariantCopy gives the new object its own BSTR, so both destructors can call
    // VariantClear. Filling a std::vector<Arg> from a braced list copies the elements, so the
    // calls in printNote depend on this.
    Arg(const Arg &other) {
        VariantInit(&v_);
        VariantCopy(&v_, &other.v_);
    }
    Arg &operator=(const Arg &) = delete;
    ~Arg() { VariantClear(&v_); }
    VARIANT v_;
};

std::string narrow(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(c < 0x80 ? char(c) : '?');
    }
    return out;
}

// Owns the one reference it is given and releases it in the destructor, so copying is disabled.
// call() and get() both go through invoke(), which looks the name up each time and turns a failed
// HRESULT into a std::runtime_error for main to report.
class Listar {
public:
    explicit Listar(IDispatch *d) : d_(d) {}
    ~Listar() { d_->Release(); }
    Listar(const Listar &) = delete;
    Listar &operator=(const Listar &) = delete;

    void call(const char16_t *name, std::vector<Arg> args = {}) {
        invoke(name, DISPATCH_METHOD, std::move(args), nullptr);
    }
    float get(const char16_t *name) {
        VARIANT result;
        VariantInit(&result);
        invoke(name, DISPATCH_PROPERTYGET, {}, &result);
        // A result of another type reads as 0, which in printNote does not exceed lastRowY and so
        // starts no new page.
        const float value = result.vt == VT_R4 ? result.fltVal : 0.0f;
        VariantClear(&result);
        return value;
    }

private:
    void invoke(const char16_t *name, WORD flags, std::vector<Arg> args, VARIANT *result) {
        std::u16string copy(name);
        LPOLESTR names[] = {copy.data()};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            throw std::runtime_error("Listar has no member " + narrow(copy));
        }
        // DISPPARAMS takes the arguments last first. The VARIANTs are copied as plain structs and
        // still point at strings owned by args, so they must not be cleared here, and args has to
        // outlive Invoke.
        std::vector<VARIANT> reversed;
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            reversed.push_back(it->v_);
        }
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          UINT(reversed.size()), 0};
        EXCEPINFO excep{};
        UINT argErr = 0;
        hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &argErr);
        if (FAILED(hr)) {
            std::string why = narrow(copy) + " failed";
            // With DISP_E_EXCEPTION the details are in excep and its strings belong to the caller.
            // The description is copied into text before they are freed.
            if (hr == DISP_E_EXCEPTION) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08X", unsigned(excep.scode));
                std::u16string text =
                    excep.bstrDescription != nullptr
                        ? std::u16string(excep.bstrDescription, SysStringLen(excep.bstrDescription))
                        : u"";
                why += std::string(" (") + code + "): " + narrow(text);
                SysFreeString(excep.bstrSource);
                SysFreeString(excep.bstrDescription);
                SysFreeString(excep.bstrHelpFile);
            }
            throw std::runtime_error(why);
        }
    }
    IDispatch *d_;
};

// ---- the logo: a 96 x 48 bitmap at 150 dpi, written by this program ---------

void writeLogo(const std::string &path) {
    const int w = 96, h = 48;
    // BMP rows must be a multiple of four bytes long. 96 * 3 = 288 already is, so no padding is
    // written; another width may need it.
    const int rowBytes = w * 3;
    std::vector<uint8_t> b(54 + size_t(rowBytes) * h, 0xFF); // white
    std::fill(b.begin(), b.begin() + 54, 0);
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    // Header numbers are little-endian, which put32 spells out byte by byte. The file size is 54 +
    // 288 * 48 = 13878 bytes, and the pixels start at 54, after a 14-byte file header and a
    // 40-byte info header.
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    put32(34, uint32_t(rowBytes * h));
    // The field is in pixels per metre: 150 / 0.0254 is 5905.5, rounded up. The 96 pixels are then
    // about 16 mm wide.
    put32(38, 5906); // 150 pixels per inch
    put32(42, 5906);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int top = h - 1 - y; // bitmaps run bottom-up
            const bool frame = x < 3 || x >= w - 3 || top < 3 || top >= h - 3;
            // top counts down from the upper edge, so y = 0 is the lowest row, top 47. The second
            // rectangle, top 30 to 37, is therefore the foot of the L.
            const bool letterL = (x >= 14 && x < 22 && top >= 10 && top < 38) ||
                                 (x >= 14 && x < 38 && top >= 30 && top < 38);
            // Drawn where top / 4 is even: rows 16-19, 24-27 and 32-35, plus 10 and 11, the part
            // of band 8-11 inside the limits.
            const bool bars = x >= 46 && x < 84 && top >= 10 && top < 38 && (top / 4) % 2 == 0;
            if (frame || letterL || bars) {
                uint8_t *p = &b[54 + size_t(y) * rowBytes + size_t(x) * 3];
                p[0] = 0x80; // blue, green, red: a dark blue
                p[1] = 0x30;
                p[2] = 0x10;
            }
        }
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, since buffered bytes may be written only then.
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        throw std::runtime_error("cannot write the logo file");
    }
}

// main compares a listing taken before printing with one taken after. A folder that cannot be
// opened gives an empty set. The suffix test is case-sensitive and passes over a file named just
// ".pdf".
std::set<std::string> pdfsIn(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0)
                names.insert(n);
        }
        closedir(d);
    }
    return names;
}

struct Item {
    const char16_t *code;
    const char16_t *name;
    int quantity;
    double price;
};

std::u16string widen(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

// Right-aligned in ten characters so that the decimal points line up: 3890 gives three blanks and
// "3890.00". An amount above 9999999.99 would widen the column.
std::u16string money(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10.2f", v);
    return widen(buf);
}

// Cuts as well as fills, so a longer text cannot push the next columns aside.
std::u16string pad(std::u16string s, size_t width) {
    s.resize(width, u' ');
    return s;
}

// Works strictly in sequence: printer and font first, then heading, table and totals, with
// ZavrsiPrinter last. A failing call throws and skips the rest, ZavrsiPrinter included.
void printNote(Listar &l, const std::string &logo) {
    static const Item catalogue[] = {
        {u"10012", u"Хартија A4, 80 g", 5, 245.00},   {u"10044", u"Тонер за печатач", 1, 3890.00},
        {u"20310", u"Регистратор широк", 12, 95.50},  {u"20311", u"Регистратор тесен", 8, 89.00},
        {u"30105", u"Пенкало сино", 50, 18.00},       {u"30106", u"Пенкало црвено", 20, 18.00},
        {u"40220", u"Коверти C5", 100, 4.20},         {u"40221", u"Коверти DL", 200, 3.10},
        {u"50001", u"Ролна за каса 57mm", 30, 32.00}, {u"50002", u"Ролна за каса 80mm", 30, 54.00},
    };
    const int rows = 64; // enough for a second page
    const float tableX = 15.0f;
    const float lastRowY = 265.0f;

    l.call(u"PostaviPrinter", {u"PDF", -1, -1});
    l.call(u"PostaviFont", {u"Zdebeleni"});
    l.call(u"PecatiZaglavie",
           {15.0, 12.0, 5.5, u"ТРГОВИЈА ЛИСТАР ДООЕЛ", u"ул. Партизанска бр. 12", u"1000 Скопје"});
    l.call(u"PecatiLogo", {widen(logo), 160.0, 10.0});
    l.call(u"PostaviFont", {u"Elt"});
    l.call(u"PostaviY", {45.0});
    l.call(u"PecatiRed", {tableX, u"ИСПРАТНИЦА бр. 0042/2026          Датум: 22.12.2026"});
    l.call(u"PecatiRed", {tableX, u"Купувач: Книжарница Азбука, Битола"});
    l.call(u"DodajProred", {4.0});

    // The title in the rows' own font and columns, so that they line up.
    const std::u16string title = pad(u"Рб", 6) + pad(u"Шифра", 7) + pad(u"Артикал", 26) + u" Кол." +
                                 u"      Цена" + u"     Износ";
    // Sets the font together with the title, because the continuation lines switch to another one
    // and the rows after them need this one again.
    auto tableTitle = [&] {
        l.call(u"PostaviFont", {u"Condensed"});
        l.call(u"PecatiNaslTablica", {tableX, title});
    };
    tableTitle();
    double total = 0;
    for (int i = 0; i < rows; ++i) {
        // The 64 rows run through the ten items six times, 11853.00 a pass, and then take the
        // first four, 6973.00, so the total comes to 78091.00.
        const Item &it = catalogue[i % std::size(catalogue)];
        const double amount = it.quantity * it.price;
        total += amount;
        char num[16];
        std::snprintf(num, sizeof num, "%3d", i + 1);
        char qty[16];
        std::snprintf(qty, sizeof qty, "%5d", it.quantity);
        const std::u16string row = widen(num) + u"   " + pad(it.code, 7) + pad(it.name, 26) +
                                   widen(qty) + money(it.price) + money(amount);
        l.call(u"PecatiRed", {tableX, row});
        // yy is read after the row is printed, so the row that first passes 265 stays on the
        // current page. The i + 1 < rows test prevents a continuation page without rows.
        if (l.get(u"yy") > lastRowY && i + 1 < rows) {
            l.call(u"PostaviFont", {u"Elt"});
            l.call(u"PecatiRed", {tableX, u"            продолжува на следната страна"});
            l.call(u"NovaStrana");
            l.call(u"PostaviY", {15.0});
            l.call(u"PecatiRed", {tableX, u"ИСПРАТНИЦА бр. 0042/2026 (продолжение)"});
            l.call(u"DodajProred", {3.0});
            tableTitle();
        }
    }
    l.call(u"DodajProred", {3.0});
    l.call(u"PostaviFont", {u"Zdebeleni"});
    l.call(u"PecatiRed", {tableX, u"Вкупно за плаќање:" + money(total) + u" ден."});
    l.call(u"PostaviFont", {u"Elt"});
    l.call(u"SkokniRed");
    l.call(u"DodajProred", {10.0});
    l.call(u"PecatiRed", {tableX, u"Издал: ______________          Примил: ______________"});
    l.call(u"ZavrsiPrinter", {0.0, money(total)});
}

} // namespace

int main() {
    const char *dirSetting = std::getenv("LISTAR_PDF_DIR");
    const std::string pdfDir = dirSetting != nullptr && *dirSetting != '\0' ? dirSetting : ".";

    // The logo is drawn into a folder of its own, removed at the end.
    const char *tmp = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/delivery-note-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("delivery_note: mkdtemp");
        return 1;
    }
    const std::string logo = std::string(dir.data()) + "/logo.bmp";

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "delivery_note: the automation runtime did not start\n");
        return 1;
    }
    int status = 0;
    // Must be taken before printing, or the new file would already be in it.
    const auto before = pdfsIn(pdfDir);
    try {
        writeLogo(logo);
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(u"ListarLib.Listar", &clsid))) {
            throw std::runtime_error("ListarLib.Listar is not registered "
                                     "(register it with: regsvr <build>/lib/libListar.so)");
        }
        IDispatch *d = nullptr;
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                            reinterpret_cast<void **>(&d));
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
            throw std::runtime_error(std::string("ListarLib.Listar could not be created: ") + code);
        }
        // Declared inside the try block, so the object is released before CoUninitialize runs,
        // also when printNote throws.
        Listar listar(d);
        printNote(listar, logo);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "delivery_note: %s\n", e.what());
        status = 1;
    }
    CoUninitialize();
    // rmdir removes only an empty folder, so the file goes first. This point is reached after a
    // caught failure as well, and status is checked only afterwards.
    std::remove(logo.c_str());
    rmdir(dir.data());
    if (status != 0) {
        return status;
    }

    // Names come in sorted order, and the first one absent from the earlier listing is reported.
    // If realpath fails, the path is shown as built.
    for (const std::string &name : pdfsIn(pdfDir)) {
        if (before.count(name) == 0) {
            const std::string path = pdfDir + "/" + name;
            char full[PATH_MAX];
            std::printf("The delivery note (2 pages) is %s\n",
                        realpath(path.c_str(), full) != nullptr ? full : path.c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "delivery_note: no new PDF appeared\n");
    return 1;
}
