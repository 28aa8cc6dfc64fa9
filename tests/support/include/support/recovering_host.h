// A point-of-sale host that survives a faulty line: it sells receipts through
// Kasix and, when an exchange is reported as failed, asks the printer's status
// what became of that step before sending it again. Every exchange reported as
// a success must carry the answer of that very step; one that does not ends
// the run with an error. Shared by the fault tests and the soak benchmark.
#pragma once

#include <kasix/Kasix.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace emu::test {

inline kasix::Text ascii16(const std::string &s) {
    return kasix::Text(s.begin(), s.end());
}

inline std::string ascii8(const kasix::Text &t) {
    std::string out;
    for (char16_t c : t) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

struct SoakResult {
    long receipts = 0;  // receipts the printer closed for us
    int64_t groupA = 0; // what they should add up to, hundredths
    int64_t groupB = 0;
    long failedExchanges = 0; // reported failed, then looked up
    std::string error;        // empty unless a success carried a wrong answer
};

class RecoveringHost {
public:
    explicit RecoveringHost(kasix::Kasix &k) : k_(k) {}

    // Sells `count` receipts numbered from `first`: two articles (groups А and
    // Б, prices from `seed`), paid in cash, closed.
    SoakResult sell(long first, long count, uint32_t seed) {
        SoakResult res;
        std::mt19937 rng(seed);
        for (long n = first; n < first + count && res.error.empty(); ++n) {
            char want[32];
            std::snprintf(want, sizeof want, "%06ld,", n);
            int priceA = 100 + static_cast<int>(rng() % 900);
            int priceB = 100 + static_cast<int>(rng() % 900);
            bool ok =
                step(
                    res, [&] { return k_.PocniSmetka(r_, s_); },
                    [&](const Open &o) { return o.mode == 1 && o.receipt == n; },
                    [&] { return ascii8(r_).rfind(want, 0) == 0; }) &&
                step(
                    res,
                    [&] {
                        return k_.PecatiRed(ascii16("Artikal A"), 1, priceA / 100.0f, 18, r_, s_);
                    },
                    [&](const Open &o) { return o.lines == 1; },
                    [&] { return ascii8(r_).rfind("0001,", 0) == 0; }) &&
                step(
                    res,
                    [&] {
                        return k_.PecatiRed(ascii16("Artikal B"), 1, priceB / 100.0f, 5, r_, s_);
                    },
                    [&](const Open &o) { return o.lines == 2; },
                    [&] { return ascii8(r_).rfind("0002,", 0) == 0; }) &&
                step(
                    res, [&] { return k_.PlakanjeNaSmetka(ascii16(""), ascii16(""), r_, s_); },
                    [&](const Open &o) { return o.paid > 0; },
                    [&] { return ascii8(r_) == "R,0000000000.00"; }) &&
                step(
                    res, [&] { return k_.ZatvaranjeNaSmetka(r_, s_); },
                    [&](const Open &o) { return o.mode == 0 && o.receipt == n; },
                    [&] { return ascii8(r_).rfind(want, 0) == 0; });
            if (!ok) {
                break;
            }
            ++res.receipts;
            res.groupA += priceA;
            res.groupB += priceB;
        }
        return res;
    }

    // The open receipt as the printer's status answer tells it.
    struct Open {
        int mode = -1;
        long receipt = -1, lines = -1;
        double total = 0, paid = 0;
    };

    static Open parseOpen(const kasix::Text &rezultat) {
        Open o;
        std::string s = ascii8(rezultat);
        if (s.size() < 7) {
            return o;
        }
        std::istringstream in(s.substr(7));
        char comma = 0;
        in >> o.mode >> comma >> o.receipt >> comma >> o.lines >> comma >> o.total >> comma >>
            o.paid;
        return o;
    }

private:
    bool status(Open &o) {
        kasix::Text rr, ss;
        for (int i = 0; i < 100; ++i) {
            if (k_.PratiKomandaSoRezultatFlex(ascii16("J"), rr, ss)) {
                o = parseOpen(rr);
                return true;
            }
        }
        return false;
    }

    bool step(SoakResult &res, const std::function<bool()> &send,
              const std::function<bool(const Open &)> &done,
              const std::function<bool()> &answerOk) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (send()) {
                if (!answerOk()) {
                    res.error =
                        "an exchange reported as a success carried a wrong answer: " + ascii8(r_);
                    return false;
                }
                return true;
            }
            if (ascii8(r_) != "Neuspeshno prakjanje/primanje na podatoci") {
                res.error = "a failed exchange left an unexpected text: " + ascii8(r_);
                return false;
            }
            ++res.failedExchanges;
            Open o;
            if (!status(o)) {
                res.error = "the status request never got through";
                return false;
            }
            if (done(o)) {
                return true;
            }
        }
        res.error = "a step never got done";
        return false;
    }

    kasix::Kasix &k_;
    kasix::Text r_, s_;
};

} // namespace emu::test
