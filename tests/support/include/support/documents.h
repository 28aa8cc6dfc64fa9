// Documents the ESC/P tests and the benchmark print through Listar: the
// delivery note (the calls of examples/delivery_note, through the native
// API) with its logo, and a long table.
#pragma once

#include "listar/listar.h"
#include "support/picture_files.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace escp_test {

// The delivery note's logo: a 96 x 48 bitmap at 150 dpi with a frame, an L
// and bars, in a dark blue.
inline void writeLogo(const std::string &path) {
    // Both sizes are constants initialised from literals, so the lambda below can read them
    // without a capture; run-time sizes would need one.
    const int w = 96, h = 48;
    listar_test::writeBmp(path, w, h, 5906, [](int x, int top) -> uint32_t {
        const bool frame = x < 3 || x >= w - 3 || top < 3 || top >= h - 3;
        const bool letterL = (x >= 14 && x < 22 && top >= 10 && top < 38) ||
                             (x >= 14 && x < 38 && top >= 30 && top < 38);
        // Bars are four rows high with gaps of four, cut by the top and bottom limits: rows 10-11,
        // 16-19, 24-27 and 32-35. Row 36 gives 36 / 4 = 9, which is odd, so it stays blank.
        const bool bars = x >= 46 && x < 84 && top >= 10 && top < 38 && (top / 4) % 2 == 0;
        return frame || letterL || bars ? 0x103080 : 0xFFFFFF;
    });
}

// Turns each byte into one UTF-16 unit without decoding, which is right for ASCII such as
// formatted numbers. Cyrillic text has to come from u"" literals instead.
inline std::u16string widen(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

// Right-aligned in at least ten characters, so 245 becomes four spaces and "245.00". A longer
// amount is not cut to ten but pushes the rest of its line to the right.
inline std::u16string money(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10.2f", v);
    return widen(buf);
}

// Cuts as well as fills: text longer than `width` loses its end, so the columns after it stay in
// place.
inline std::u16string pad(std::u16string s, size_t width) {
    s.resize(width, u' ');
    return s;
}

// The delivery note on `printer`: header, logo, title, a table over two
// pages in the condensed font, totals in bold.
inline void printDeliveryNote(listar::Listar &l, const std::u16string &printer,
                              const std::string &logo) {
    struct Item {
        const char16_t *code;
        const char16_t *name;
        int quantity;
        double price;
    };
    static const Item catalogue[] = {
        {u"10012", u"Хартија A4, 80 g", 5, 245.00},   {u"10044", u"Тонер за печатач", 1, 3890.00},
        {u"20310", u"Регистратор широк", 12, 95.50},  {u"20311", u"Регистратор тесен", 8, 89.00},
        {u"30105", u"Пенкало сино", 50, 18.00},       {u"30106", u"Пенкало црвено", 20, 18.00},
        {u"40220", u"Коверти C5", 100, 4.20},         {u"40221", u"Коверти DL", 200, 3.10},
        {u"50001", u"Ролна за каса 57mm", 30, 32.00}, {u"50002", u"Ролна за каса 80mm", 30, 54.00},
    };
    const int rows = 64;
    const float tableX = 15.0f;
    const float lastRowY = 265.0f;

    l.PostaviPrinter(printer, -1, -1);
    l.PostaviFont(u"Zdebeleni");
    l.PecatiZaglavie(15.0f, 12.0f, 5.5f, u"ТРГОВИЈА ЛИСТАР ДООЕЛ", u"ул. Партизанска бр. 12",
                     u"1000 Скопје");
    l.PecatiLogo(std::u16string(logo.begin(), logo.end()), 160.0f, 10.0f);
    l.PostaviFont(u"Elt");
    l.PostaviY(45.0f);
    l.PecatiRed(tableX, u"ИСПРАТНИЦА бр. 0042/2026          Датум: 22.12.2026");
    l.PecatiRed(tableX, u"Купувач: Книжарница Азбука, Битола");
    l.DodajProred(4.0f);
    // The widths must match those of the rows below: 6 + 7 + 26 + 5 + 10 + 10 = 64 characters.
    // Changing one column means changing it in both places.
    const std::u16string title = pad(u"Рб", 6) + pad(u"Шифра", 7) + pad(u"Артикал", 26) + u" Кол." +
                                 u"      Цена" + u"     Износ";
    // Sets the font itself because the page break switches to another one; the rows that follow
    // rely on the condensed font it leaves selected.
    auto tableTitle = [&] {
        l.PostaviFont(u"Condensed");
        l.PecatiNaslTablica(tableX, title);
    };
    tableTitle();
    double total = 0;
    for (int i = 0; i < rows; ++i) {
        // The ten articles repeat: 64 rows are six full passes of 11853.00 and the first four
        // articles again (6973.00), so the total comes to 78091.00.
        const Item &it = catalogue[i % std::size(catalogue)];
        const double amount = it.quantity * it.price;
        total += amount;
        char num[16];
        std::snprintf(num, sizeof num, "%3d", i + 1);
        char qty[16];
        std::snprintf(qty, sizeof qty, "%5d", it.quantity);
        l.PecatiRed(tableX, widen(num) + u"   " + pad(it.code, 7) + pad(it.name, 26) + widen(qty) +
                                money(it.price) + money(amount));
        // Tested after a row is printed, so the continuation note follows that row on the old
        // page. The check on `i + 1` keeps the last row from opening a page that would hold a
        // heading and no rows.
        if (l.yy > lastRowY && i + 1 < rows) {
            l.PostaviFont(u"Elt");
            l.PecatiRed(tableX, u"            продолжува на следната страна");
            l.NovaStrana();
            l.PostaviY(15.0f);
            l.PecatiRed(tableX, u"ИСПРАТНИЦА бр. 0042/2026 (продолжение)");
            l.DodajProred(3.0f);
            tableTitle();
        }
    }
    l.DodajProred(3.0f);
    l.PostaviFont(u"Zdebeleni");
    l.PecatiRed(tableX, u"Вкупно за плаќање:" + money(total) + u" ден.");
    l.PostaviFont(u"Elt");
    l.SkokniRed();
    l.DodajProred(10.0f);
    l.PecatiRed(tableX, u"Издал: ______________          Примил: ______________");
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
}

// A table of `pages` pages of 60 rows in the condensed font, a title on each.
inline void printTable(listar::Listar &l, const std::u16string &printer, int pages) {
    // The printer is set up once and finished once around all pages; with `pages` at 0 the loop is
    // skipped and no row is printed.
    l.PostaviPrinter(printer, -1, -1);
    for (int p = 1; p <= pages; ++p) {
        l.PostaviFont(u"Elt");
        l.PostaviY(10.0f);
        l.PecatiNaslTablica(10.0f, u"Страна " + widen(std::to_string(p)) +
                                       u"   Шифра   Артикал                Кол.     Износ");
        l.PostaviFont(u"Condensed");
        for (int r = 1; r <= 60; ++r) {
            char row[96];
            // The first number runs on across pages while the other columns depend on `r` alone
            // and repeat. Page 2, row 1 gives 61, 100007, 1, 2 and 12.50; at these widths a row
            // takes 57 characters of the buffer.
            std::snprintf(row, sizeof row, "%4d  %06d  Artikal broj %-10d %6d %12.2f",
                          (p - 1) * 60 + r, 100000 + r * 7, r, r % 17 + 1, r * 12.5);
            l.PecatiRed(10.0f, widen(row));
        }
        // Only between pages, so that no new page is begun after the last one.
        if (p < pages) {
            l.NovaStrana();
        }
    }
    std::u16string none;
    l.ZavrsiPrinter(0.0f, none);
}

} // namespace escp_test
